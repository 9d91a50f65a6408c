// A small reader of MP4 box structure for the tests, written from ISO/IEC 14496-12/-14/-15 and
// independent of libavformat: the top-level box order, the movie and track headers, the sample
// tables expanded per sample, the sample descriptions' configuration records and the initial
// object descriptor.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mp4boxes {

struct Track {
    std::string handler;                    // "vide" or "soun"
    std::uint32_t mediaTimeScale = 0;
    std::uint64_t mediaDuration = 0;
    double width = 0;                       // track header, 16.16 fixed point
    double height = 0;
    std::string sampleEntry;                // "avc1", "mp4a"
    std::vector<std::uint8_t> avcConfiguration;       // avcC payload
    bool hasPixelAspect = false;                      // pasp in the visual sample entry
    std::uint32_t pixelAspectH = 0;                   // hSpacing
    std::uint32_t pixelAspectV = 0;                   // vSpacing
    std::uint8_t objectTypeIndication = 0;            // esds DecoderConfigDescriptor
    std::vector<std::uint8_t> decoderSpecificInfo;    // esds DecoderSpecificInfo
    std::uint16_t channelCount = 0;                   // audio sample entry
    std::vector<std::uint32_t> durations;   // stts, one per sample
    bool hasCompositionOffsets = false;     // ctts present
    std::vector<std::int64_t> compositionOffsets;     // one per sample when present
    bool hasSyncTable = false;              // stss present
    std::vector<std::uint32_t> syncSamples;           // 1-based sample numbers
    std::vector<std::uint32_t> sampleSizes;
    bool hasEditList = false;
    struct Edit {
        std::uint64_t segmentDuration = 0;  // movie time scale
        std::int64_t mediaTime = 0;         // media time scale; -1 for an empty edit
        friend bool operator==(const Edit&, const Edit&) = default;
    };
    std::vector<Edit> edits;                // elst entries
    std::uint64_t trackDuration = 0;        // track header, movie time scale
    std::vector<std::string> boxes;         // the track box's children, in file order
    bool largeChunkOffsets = false;         // co64 rather than stco
};

struct Movie {
    std::vector<std::string> topLevel;      // box types in file order
    std::uint32_t timeScale = 0;
    std::uint64_t duration = 0;             // movie header, movie time scale
    bool hasInitialObjectDescriptor = false;
    std::uint8_t audioProfileLevel = 0;
    std::uint8_t visualProfileLevel = 0;
    std::vector<Track> tracks;

    const Track* Find(const std::string& handler) const;
};

// Empty when the file cannot be read or its boxes do not nest properly.
std::optional<Movie> ReadMovie(const std::string& path);

}  // namespace mp4boxes
