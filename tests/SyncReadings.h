// Lip sync of a file whose pictures flash white as its sound beeps (tools/make-sync-clip.sh), as
// two players play it: the ffmpeg CLI (tools/sync-offset.sh), whose MP4 reader applies edit
// lists, and GStreamer (tools/sync-offset-gst.py), on the running time a sink synchronises to.
#pragma once

#include <ostream>
#include <string>

namespace syncreadings {

struct Reading {
    bool valid = false;
    int markers = 0;
    double median = 0;  // ms, sound minus picture
    double worst = 0;   // the offset furthest from 0
    std::string text;   // what the reader said, for the failure message
};

std::ostream& operator<<(std::ostream& out, const Reading& reading);

Reading ReadWithFfmpeg(const std::string& file);

// With the system's Python: GStreamer's bindings come as Debian packages, which a Python of the
// user's own does not see. Without them the reading fails, and so does the test.
Reading ReadWithGStreamer(const std::string& file);

// Both players read `markers` markers, within 5 ms at the median and 12 ms at worst (GoogleTest
// failures otherwise).
void ExpectInStep(const Reading& byFfmpeg, const Reading& byGStreamer, int markers);

}  // namespace syncreadings
