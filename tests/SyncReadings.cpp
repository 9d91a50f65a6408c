/*
 * Runs two external scripts that measure how far sound and picture are apart in a media file, and
 * turns the line each prints into a Reading. Parse serves both, so the scripts must share one
 * output format. A script that exits with an error yields an invalid Reading holding its text,
 * which ExpectInStep then reports.
 */
#include "SyncReadings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "TestSupport.h"

namespace syncreadings {

namespace {

const std::string kTools = QUILLMAR_SOURCE_DIR "/tools/";

// "markers=N median=+X.X worst=+Y.Y flashes=F beeps=B"
Reading Parse(const testsupport::ProcessResult& result)
{
    Reading reading;
    // Set before the early return, so that a failed script's error output reaches the test's
    // failure message.
    reading.text = result.output + result.errors;
    if (result.exitStatus != 0)
        return reading;
    std::istringstream words(result.output);
    std::string word;
    int found = 0;
    while (words >> word) {
        const auto equals = word.find('=');
        if (equals == std::string::npos)
            continue;
        const std::string key = word.substr(0, equals);
        const std::string value = word.substr(equals + 1);
        if (key == "markers") {
            reading.markers = std::stoi(value);
            ++found;
        } else if (key == "median") {
            reading.median = std::stod(value);
            ++found;
        } else if (key == "worst") {
            reading.worst = std::stod(value);
            ++found;
        }
    }
    // The flashes and beeps words are not counted: "markers=9 median=+1.5 worst=-4.0 flashes=9
    // beeps=9" gives 3.
    reading.valid = found == 3;
    return reading;
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const Reading& reading)
{
    return out << reading.text;
}

Reading ReadWithFfmpeg(const std::string& file)
{
    return Parse(testsupport::RunProcess({"bash", kTools + "sync-offset.sh", file}));
}

Reading ReadWithGStreamer(const std::string& file)
{
    return Parse(testsupport::RunProcess({"/usr/bin/python3", kTools + "sync-offset-gst.py", file}));
}

void ExpectInStep(const Reading& byFfmpeg, const Reading& byGStreamer, int markers)
{
    for (const Reading* reading : {&byFfmpeg, &byGStreamer}) {
        SCOPED_TRACE(reading == &byFfmpeg ? "ffmpeg CLI" : "GStreamer");
        // Leaves the function on failure, so the defaults of an invalid reading are not compared
        // with the limits.
        ASSERT_TRUE(reading->valid) << *reading;
        EXPECT_EQ(reading->markers, markers) << *reading;
        EXPECT_LE(std::abs(reading->median), 5.0) << *reading;
        EXPECT_LE(std::abs(reading->worst), 12.0) << *reading;
    }
}

}  // namespace syncreadings
