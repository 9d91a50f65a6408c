// The console's Ctrl+C handling, in child processes: the first interrupt only clears the
// running flag, the second ends the program.
#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>

#include "console/InterruptHandler.h"

namespace {

TEST(InterruptHandler, FirstInterruptClearsTheFlagSecondEndsTheProgram)
{
    EXPECT_EXIT(
        {
            std::atomic<bool> running{true};
            InstallInterruptHandler(&running);
            raise(SIGINT);
            if (running.load())
                _exit(3);
            raise(SIGINT);
            _exit(4);
        },
        testing::KilledBySignal(SIGINT), "");
}

TEST(InterruptHandler, DetachedHandlerTouchesNoFlag)
{
    EXPECT_EXIT(
        {
            std::atomic<bool> running{true};
            InstallInterruptHandler(&running);
            DetachInterruptHandler();
            raise(SIGINT);
            _exit(running.load() ? 0 : 5);
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace
