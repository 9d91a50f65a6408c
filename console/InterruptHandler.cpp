#include "console/InterruptHandler.h"

#include <csignal>

namespace {

// The running flag of the one job; null while no job exists. Read by the handler, which may
// run on any thread of the process (x264 and FFmpeg start their own).
std::atomic<std::atomic<bool>*> g_pRunFlag{nullptr};
static_assert(std::atomic<std::atomic<bool>*>::is_always_lock_free);

constexpr int kStopSignals[] = {SIGINT, SIGTERM};

void RestoreDefaultActions()
{
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (int signal : kStopSignals)
        sigaction(signal, &action, nullptr);   // async-signal-safe
}

void OnInterrupt(int)
{
    // The signal that arrived is already back to its default; the other one follows it.
    RestoreDefaultActions();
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
    for (int signal : kStopSignals)
        sigaddset(&action.sa_mask, signal);
    action.sa_flags = SA_RESETHAND;
    for (int signal : kStopSignals)
        sigaction(signal, &action, nullptr);
}

void DetachInterruptHandler()
{
    g_pRunFlag.store(nullptr);
}
