// The console's Ctrl+C and SIGTERM handling, in child processes: the first signal only clears
// the running flag, the second, of either kind, ends the program.
#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>
#include <cstring>
#include <string>

#include "console/InterruptHandler.h"

namespace {

TEST(InterruptHandler, FirstSignalClearsTheFlagSecondEndsTheProgram)
{
    const struct {
        int first;
        int second;
    } cases[] = {{SIGINT, SIGINT}, {SIGTERM, SIGTERM}, {SIGTERM, SIGINT}, {SIGINT, SIGTERM}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(strsignal(c.first)) + " then " + strsignal(c.second));
        EXPECT_EXIT(
            {
                std::atomic<bool> running{true};
                InstallInterruptHandler(&running);
                raise(c.first);
                if (running.load())
                    _exit(3);
                raise(c.second);
                _exit(4);
            },
            testing::KilledBySignal(c.second), "");
    }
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
