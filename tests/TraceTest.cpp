// The trace can be silenced for a whole process and brought back, without touching the
// descriptor, as the fuzzer and the benchmarks do.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "TestSupport.h"
#include "common/Trace.h"
#include "decoder/MediaDecoder.h"

namespace {

std::string TraceOfFailedOpen(const std::string& path)
{
    testing::internal::CaptureStderr();
    CMediaDecoder decoder;
    EXPECT_FALSE(decoder.OpenInput(path.c_str()));
    return testing::internal::GetCapturedStderr();
}

}  // namespace

TEST(Trace, SilencingStopsTheLinesAndUnsilencingBringsThemBack)
{
    testsupport::TempDir dir;
    const std::string missing = dir.File("missing.m2p");
    const std::string expected = "Couldn't open input file: " + missing + ": ";

    const std::string before = TraceOfFailedOpen(missing);
    EXPECT_EQ(before.rfind(expected, 0), 0u) << before;

    SilenceTrace(true);
    const std::string silenced = TraceOfFailedOpen(missing);
    SilenceTrace(false);
    EXPECT_EQ(silenced, "");

    EXPECT_EQ(TraceOfFailedOpen(missing), before);
}

// Whatever else writes to standard error is not the trace's to silence.
TEST(Trace, SilencingLeavesOtherWritesAlone)
{
    SilenceTrace(true);
    testing::internal::CaptureStderr();
    Trace("qlm: a line that must not appear %d\n", 1);
    std::fputs("not the trace\n", stderr);
    const std::string captured = testing::internal::GetCapturedStderr();
    SilenceTrace(false);
    EXPECT_EQ(captured, "not the trace\n");
}
