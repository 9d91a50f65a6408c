#include "console/InterruptHandler.h"

#include <csignal>

namespace {

// The running flag of the one job; null while no job exists. Read by the handler, which may
// run on any thread of the process (x264 and FFmpeg start their own).
std::atomic<std::atomic<bool>*> g_pRunFlag{nullptr};
static_assert(std::atomic<std::atomic<bool>*>::is_always_lock_free);

void OnInterrupt(int)
{
    if (std::atomic<bool>* flag = g_pRunFlag.load())
        flag->store(false);
}

}  // namespace

// SA_RESETHAND restores the default action before the handler runs. Linux's signal() would
// keep the handler installed, and a second Ctrl+C would then not end the program.
void InstallInterruptHandler(std::atomic<bool>* runFlag)
{
    g_pRunFlag.store(runFlag);
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;
    sigaction(SIGINT, &action, nullptr);
}

void DetachInterruptHandler()
{
    g_pRunFlag.store(nullptr);
}
