/*
 * Reads an MP4 file whole into memory and turns its box tree into a Movie with its tracks.
 * ReadMovie lists the top-level boxes, takes header fields from moov and hands each trak to
 * ReadTrack, which goes on to the sample tables and codec descriptors. Everything below works on
 * absolute offsets into the same byte vector: Children splits a range into boxes, Child and Path
 * pick boxes by type, and a Reader decodes the big-endian fields inside one. An unopenable file or
 * broken top-level layout gives no Movie, while a box that is absent further down leaves its
 * fields as they were.
 */
#include "Mp4Boxes.h"

#include <fstream>
#include <iterator>

namespace mp4boxes {

namespace {

using Bytes = std::vector<std::uint8_t>;

// A cursor over part of the file's bytes. Failure sticks: after one read past `end`, later reads
// return 0, so callers can decode several fields and test `failed` once afterwards. It only refers
// to the bytes, so they must outlive it.
struct Reader {
    const Bytes& data;
    std::size_t at;
    // One past the last readable byte, normally the end of the box being read, so a field can't be
    // taken from the box that follows.
    std::size_t end;
    bool failed = false;

    bool Has(std::size_t count) const { return !failed && at + count <= end; }
    std::uint64_t Read(int bytes)
    {
        if (!Has(static_cast<std::size_t>(bytes))) {
            failed = true;
            // Moving to the end also stops loops that run while `at` is below `end`.
            at = end;
            return 0;
        }
        std::uint64_t value = 0;
        // Most significant byte first: 00 00 02 D0 gives 0x2D0 = 720.
        for (int i = 0; i < bytes; ++i)
            value = (value << 8) | data[at++];
        return value;
    }
    void Skip(std::size_t count) { at = Has(count) ? at + count : (failed = true, end); }
};

struct Box {
    std::string type;
    std::size_t payload;   // first byte after the header
    std::size_t end;
};

// The boxes between `begin` and `end`; false when one runs past its parent.
bool Children(const Bytes& data, std::size_t begin, std::size_t end, std::vector<Box>& boxes)
{
    Reader reader{data, begin, end};
    while (reader.at < end) {
        const std::size_t start = reader.at;
        // The size counts the header too. 1 means that a 64-bit size follows the type, 0 that the
        // box reaches to the end of its parent.
        std::uint64_t size = reader.Read(4);
        std::string type;
        for (int i = 0; i < 4; ++i)
            type += static_cast<char>(reader.Read(1));
        if (size == 1)
            size = reader.Read(8);
        else if (size == 0)
            size = end - start;
        // A size smaller than the header just read is refused, as the loop would otherwise not get
        // past this box. Boxes found before a bad one stay in `boxes`, for callers that ignore the
        // result.
        if (reader.failed || size < reader.at - start || start + size > end)
            return false;
        boxes.push_back({type, reader.at, static_cast<std::size_t>(start + size)});
        reader.at = static_cast<std::size_t>(start + size);
    }
    return true;
}

// The first direct child of that type. `skip` passes over fixed fields that stand between the
// parent's header and its first child. One malformed sibling makes the whole lookup fail, even if
// the wanted box comes before it.
std::optional<Box> Child(const Bytes& data, const Box& parent, const std::string& type, std::size_t skip = 0)
{
    std::vector<Box> boxes;
    if (!Children(data, parent.payload + skip, parent.end, boxes))
        return std::nullopt;
    for (const Box& box : boxes)
        if (box.type == type)
            return box;
    return std::nullopt;
}

// Follows the types down one level at a time, taking the first match at each. It suits only plain
// containers, since it skips no fixed fields.
std::optional<Box> Path(const Bytes& data, Box box, std::initializer_list<const char*> types)
{
    for (const char* type : types) {
        const std::optional<Box> next = Child(data, box, type);
        if (!next)
            return std::nullopt;
        box = *next;
    }
    return box;
}

// An MPEG-4 descriptor length: up to four bytes of seven bits.
std::size_t DescriptorLength(Reader& reader)
{
    std::size_t length = 0;
    for (int i = 0; i < 4; ++i) {
        const auto byte = static_cast<std::uint8_t>(reader.Read(1));
        // The high bit says that another byte follows: 81 00 gives (1 << 7) | 0 = 128.
        length = (length << 7) | (byte & 0x7F);
        if (!(byte & 0x80))
            break;
    }
    return length;
}

// Walks the nested descriptors in their fixed order: tag 3 (elementary stream), tag 4 (decoder
// configuration), tag 5 (decoder specific info). An unexpected tag ends the walk and keeps what
// was stored so far.
void ReadEsds(const Bytes& data, const Box& esds, Track& track)
{
    Reader reader{data, esds.payload + 4, esds.end};
    if (reader.Read(1) != 0x03)
        return;
    DescriptorLength(reader);
    reader.Skip(2);
    // The flags tell which optional fields come before the next tag: a 2-byte stream id, a URL
    // with a length byte in front, a 2-byte clock reference id. Each must be skipped in this order
    // or the tag 4 test reads the wrong byte.
    const auto flags = reader.Read(1);
    if (flags & 0x80)
        reader.Skip(2);
    if (flags & 0x40)
        reader.Skip(reader.Read(1));
    if (flags & 0x20)
        reader.Skip(2);
    if (reader.Read(1) != 0x04)
        return;
    DescriptorLength(reader);
    track.objectTypeIndication = static_cast<std::uint8_t>(reader.Read(1));
    // Stream type (1), buffer size (3), maximum and average bit rate (4 each).
    reader.Skip(12);
    if (reader.Read(1) != 0x05)
        return;
    const std::size_t length = DescriptorLength(reader);
    for (std::size_t i = 0; i < length && reader.Has(1); ++i)
        track.decoderSpecificInfo.push_back(static_cast<std::uint8_t>(reader.Read(1)));
}

void ReadSampleDescription(const Bytes& data, const Box& stsd, Track& track)
{
    // The children start after version and flags (4 bytes) and the entry count (4). Only the first
    // entry is used.
    std::vector<Box> entries;
    if (!Children(data, stsd.payload + 8, stsd.end, entries) || entries.empty())
        return;
    const Box& entry = entries.front();
    track.sampleEntry = entry.type;
    if (entry.type == "avc1") {
        // A video sample entry has 78 bytes of fixed fields before its child boxes; an audio
        // entry, below, has 28.
        if (const auto avcC = Child(data, entry, "avcC", 78))
            track.avcConfiguration.assign(data.begin() + static_cast<long>(avcC->payload),
                                          data.begin() + static_cast<long>(avcC->end));
        if (const auto pasp = Child(data, entry, "pasp", 78)) {
            Reader reader{data, pasp->payload, pasp->end};
            track.pixelAspectH = static_cast<std::uint32_t>(reader.Read(4));
            track.pixelAspectV = static_cast<std::uint32_t>(reader.Read(4));
            track.hasPixelAspect = !reader.failed;
        }
    } else if (entry.type == "mp4a") {
        // The channel count follows 8 bytes common to all sample entries and 8 bytes of audio
        // fields.
        Reader reader{data, entry.payload + 16, entry.end};
        track.channelCount = static_cast<std::uint16_t>(reader.Read(2));
        if (const auto esds = Child(data, entry, "esds", 28))
            ReadEsds(data, *esds, track);
    }
}

void ReadSampleTables(const Bytes& data, const Box& stbl, Track& track)
{
    std::vector<Box> tables;
    Children(data, stbl.payload, stbl.end, tables);
    // The run-length tables are expanded to one value per sample: an stts entry with count 3 and
    // delta 512 appends 512 three times. The entry loops also stop at the first failed read, so an
    // entry count larger than the box holds doesn't keep them running.
    for (const Box& table : tables) {
        Reader reader{data, table.payload + 4, table.end};
        if (table.type == "stsd") {
            ReadSampleDescription(data, table, track);
        } else if (table.type == "stts") {
            for (auto entries = reader.Read(4); entries > 0 && !reader.failed; --entries) {
                const auto count = reader.Read(4);
                const auto delta = static_cast<std::uint32_t>(reader.Read(4));
                track.durations.insert(track.durations.end(), count, delta);
            }
        } else if (table.type == "ctts") {
            track.hasCompositionOffsets = true;
            // Version 1 offsets are signed: 0xFFFFFE00 is -512 there, but 4294966784 in version 0.
            const bool signedOffsets = data[table.payload] == 1;
            for (auto entries = reader.Read(4); entries > 0 && !reader.failed; --entries) {
                const auto count = reader.Read(4);
                const auto raw = static_cast<std::uint32_t>(reader.Read(4));
                const std::int64_t offset = signedOffsets ? std::int64_t{static_cast<std::int32_t>(raw)} : raw;
                track.compositionOffsets.insert(track.compositionOffsets.end(), count, offset);
            }
        } else if (table.type == "stss") {
            track.hasSyncTable = true;
            for (auto entries = reader.Read(4); entries > 0 && !reader.failed; --entries)
                track.syncSamples.push_back(static_cast<std::uint32_t>(reader.Read(4)));
        } else if (table.type == "stsz") {
            // A nonzero size applies to every sample and no table follows; zero means that one
            // size per sample is stored.
            const auto fixed = static_cast<std::uint32_t>(reader.Read(4));
            const auto count = reader.Read(4);
            for (std::uint64_t i = 0; i < count && !reader.failed; ++i)
                track.sampleSizes.push_back(fixed ? fixed : static_cast<std::uint32_t>(reader.Read(4)));
        } else if (table.type == "co64") {
            track.largeChunkOffsets = true;
        }
    }
}

Track ReadTrack(const Bytes& data, const Box& trak)
{
    Track track;
    if (const auto tkhd = Child(data, trak, "tkhd")) {
        const bool wide = data[tkhd->payload] == 1;
        // Version 1 has 64-bit times and duration, so 32 bytes instead of 20 lie between the
        // version word and the 52 bytes before the width. Width and height are 16.16 fixed point:
        // 0x02D00000 / 65536 = 720.
        Reader reader{data, tkhd->payload + (wide ? 4 + 32 : 4 + 20) + 52, tkhd->end};
        track.width = static_cast<double>(reader.Read(4)) / 65536.0;
        track.height = static_cast<double>(reader.Read(4)) / 65536.0;
        Reader durationReader{data, tkhd->payload + (wide ? 4 + 16 + 8 : 4 + 8 + 8), tkhd->end};
        track.trackDuration = durationReader.Read(wide ? 8 : 4);
    }
    std::vector<Box> parts;
    Children(data, trak.payload, trak.end, parts);
    for (const Box& part : parts)
        track.boxes.push_back(part.type);
    // Set by edts alone, so it can be true while `edits` is empty.
    track.hasEditList = Child(data, trak, "edts").has_value();
    if (const auto elst = Path(data, trak, {"edts", "elst"})) {
        const bool wide = data[elst->payload] == 1;
        Reader reader{data, elst->payload + 4, elst->end};
        for (auto entries = reader.Read(4); entries > 0 && !reader.failed; --entries) {
            Track::Edit edit;
            edit.segmentDuration = reader.Read(wide ? 8 : 4);
            const auto time = reader.Read(wide ? 8 : 4);
            // A 32-bit time must be sign-extended, since -1 marks an empty edit: 0xFFFFFFFF has to
            // become -1, not 4294967295.
            edit.mediaTime = wide ? static_cast<std::int64_t>(time) : std::int64_t{static_cast<std::int32_t>(time)};
            reader.Skip(4);   // rate
            track.edits.push_back(edit);
        }
    }
    if (const auto mdhd = Path(data, trak, {"mdia", "mdhd"})) {
        const bool wide = data[mdhd->payload] == 1;
        Reader reader{data, mdhd->payload + (wide ? 4 + 16 : 4 + 8), mdhd->end};
        track.mediaTimeScale = static_cast<std::uint32_t>(reader.Read(4));
        track.mediaDuration = reader.Read(wide ? 8 : 4);
    }
    // The four-character handler type comes after the version word and a 4-byte field; Movie::Find
    // compares against it.
    if (const auto hdlr = Path(data, trak, {"mdia", "hdlr"}))
        track.handler = std::string(data.begin() + static_cast<long>(hdlr->payload + 8),
                                    data.begin() + static_cast<long>(hdlr->payload + 12));
    if (const auto stbl = Path(data, trak, {"mdia", "minf", "stbl"}))
        ReadSampleTables(data, *stbl, track);
    return track;
}

// The profile-level indications of the initial object descriptor, in the order OD, scene,
// audio, visual, graphics.
void ReadObjectDescriptor(const Bytes& data, const Box& iods, Movie& movie)
{
    Reader reader{data, iods.payload + 4, iods.end};
    const auto tag = reader.Read(1);
    if (tag != 0x10 && tag != 0x02)
        return;
    DescriptorLength(reader);
    reader.Skip(2 + 2);   // descriptor id and flags, OD and scene profile levels
    movie.audioProfileLevel = static_cast<std::uint8_t>(reader.Read(1));
    movie.visualProfileLevel = static_cast<std::uint8_t>(reader.Read(1));
    movie.hasInitialObjectDescriptor = !reader.failed;
}

}  // namespace

// The first track with this handler, or null. The pointer goes into `tracks`, so it lasts only
// while that vector is unchanged.
const Track* Movie::Find(const std::string& handler) const
{
    for (const Track& track : tracks)
        if (track.handler == handler)
            return &track;
    return nullptr;
}

std::optional<Movie> ReadMovie(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return std::nullopt;
    const Bytes data{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    std::vector<Box> top;
    if (!Children(data, 0, data.size(), top))
        return std::nullopt;
    Movie movie;
    // Points into `top`, which must not grow from here on. With several moov boxes the last one is
    // used.
    const Box* moov = nullptr;
    for (const Box& box : top) {
        movie.topLevel.push_back(box.type);
        if (box.type == "moov")
            moov = &box;
    }
    // A well-formed file without moov still gives a Movie, holding just the top-level types; an
    // empty file ends here too.
    if (!moov)
        return movie;
    if (const auto mvhd = Child(data, *moov, "mvhd")) {
        const bool wide = data[mvhd->payload] == 1;
        Reader reader{data, mvhd->payload + (wide ? 4 + 16 : 4 + 8), mvhd->end};
        movie.timeScale = static_cast<std::uint32_t>(reader.Read(4));
        movie.duration = reader.Read(wide ? 8 : 4);
    }
    if (const auto iods = Child(data, *moov, "iods"))
        ReadObjectDescriptor(data, *iods, movie);
    std::vector<Box> boxes;
    Children(data, moov->payload, moov->end, boxes);
    for (const Box& box : boxes)
        if (box.type == "trak")
            movie.tracks.push_back(ReadTrack(data, box));
    return movie;
}

}  // namespace mp4boxes
