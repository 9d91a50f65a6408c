#include "mp4out/Mp4EditList.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

extern "C" {
#include <libavutil/dict.h>
#include <libavutil/mathematics.h>
}

namespace {

// 20 characters: a name box of 28 bytes in a user data box of 36, the size of an edit box with
// one 32-bit entry (8 + 8 + 4 + 4 + 12).
constexpr char kRoomText[] = "edit list goes here.";
constexpr std::size_t kRoomBytes = 36;
static_assert(sizeof kRoomText - 1 + 16 == kRoomBytes);
// A movie box larger than this is not one the writer made.
constexpr std::uint64_t kLargestMovieBox = 512ULL << 20;

std::uint32_t Read32(const std::uint8_t* at)
{
    return (std::uint32_t{at[0]} << 24) | (std::uint32_t{at[1]} << 16) | (std::uint32_t{at[2]} << 8) | at[3];
}

std::uint64_t Read64(const std::uint8_t* at)
{
    return (std::uint64_t{Read32(at)} << 32) | Read32(at + 4);
}

void Write32(std::uint8_t* at, std::uint64_t value)
{
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

void Write64(std::uint8_t* at, std::uint64_t value)
{
    Write32(at, value >> 32);
    Write32(at + 4, value & 0xFFFFFFFFu);
}

// One box inside a buffer: where it starts, where its contents start and where it ends.
struct Box {
    std::size_t start = 0;
    std::size_t body = 0;
    std::size_t end = 0;
    std::array<char, 4> type{};
    bool Is(const char* name) const { return std::memcmp(type.data(), name, 4) == 0; }
};

// The boxes directly inside [begin, end); empty when one of them does not fit.
std::vector<Box> Children(const std::vector<std::uint8_t>& bytes, std::size_t begin, std::size_t end)
{
    std::vector<Box> boxes;
    for (std::size_t at = begin; at < end;) {
        if (end - at < 8)
            return {};
        Box box;
        box.start = at;
        box.body = at + 8;
        std::uint64_t size = Read32(&bytes[at]);
        if (size == 1) {
            if (end - at < 16)
                return {};
            size = Read64(&bytes[at + 8]);
            box.body = at + 16;
        } else if (size == 0) {
            size = end - at;
        }
        if (size < box.body - at || size > end - at)
            return {};
        std::memcpy(box.type.data(), &bytes[at + 4], 4);
        box.end = at + static_cast<std::size_t>(size);
        boxes.push_back(box);
        at = box.end;
    }
    return boxes;
}

std::optional<Box> Child(const std::vector<std::uint8_t>& bytes, const Box& parent, const char* type)
{
    for (const Box& box : Children(bytes, parent.body, parent.end))
        if (box.Is(type))
            return box;
    return std::nullopt;
}

bool IsRoom(const std::vector<std::uint8_t>& bytes, const Box& box)
{
    if (!box.Is("udta") || box.end - box.start != kRoomBytes)
        return false;
    const std::vector<Box> inside = Children(bytes, box.body, box.end);
    return inside.size() == 1 && inside[0].Is("name") &&
           std::memcmp(&bytes[inside[0].body], kRoomText, sizeof kRoomText - 1) == 0;
}

// A full box's version, and the offset of a field that is 32 bits in version 0 and 64 in 1.
struct VersionedField {
    bool wide = false;
    std::size_t at = 0;
};

// The duration of a track or movie header; nullopt when the box is too short.
std::optional<VersionedField> DurationField(const std::vector<std::uint8_t>& bytes, const Box& header, bool movie)
{
    if (header.end - header.body < 4)
        return std::nullopt;
    const bool wide = bytes[header.body] == 1;
    // Versions, flags, two times, then the time scale (movie) or track number and a reserved word.
    const std::size_t offset = 4 + (wide ? 16 : 8) + (movie ? 4 : 8);
    if (header.end - header.body < offset + (wide ? 8 : 4))
        return std::nullopt;
    return VersionedField{wide, header.body + offset};
}

std::uint64_t ReadField(const std::vector<std::uint8_t>& bytes, const VersionedField& field)
{
    return field.wide ? Read64(&bytes[field.at]) : Read32(&bytes[field.at]);
}

void WriteField(std::vector<std::uint8_t>& bytes, const VersionedField& field, std::uint64_t value)
{
    if (field.wide)
        Write64(&bytes[field.at], value);
    else
        Write32(&bytes[field.at], std::min<std::uint64_t>(value, 0xFFFFFFFFu));
}

// The media time scale from the media header: after version and flags, two times of 32 or 64 bits.
std::uint32_t MediaTimeScale(const std::vector<std::uint8_t>& bytes, const Box& trak)
{
    const std::optional<Box> media = Child(bytes, trak, "mdia");
    const std::optional<Box> header = media ? Child(bytes, *media, "mdhd") : std::nullopt;
    if (!header || header->end - header->body < 24)
        return 0;
    return Read32(&bytes[header->body + (bytes[header->body] == 1 ? 20 : 12)]);
}

// The edit box with one entry, or a free box of the same size.
std::array<std::uint8_t, kRoomBytes> EditBox(std::uint64_t segmentDuration, std::int64_t mediaTime, bool present)
{
    std::array<std::uint8_t, kRoomBytes> box{};
    Write32(&box[0], kRoomBytes);
    if (!present) {
        std::memcpy(&box[4], "free", 4);
        return box;
    }
    std::memcpy(&box[4], "edts", 4);
    Write32(&box[8], kRoomBytes - 8);
    std::memcpy(&box[12], "elst", 4);
    Write32(&box[16], 0);                   // version 0, no flags
    Write32(&box[20], 1);                   // one entry
    Write32(&box[24], segmentDuration);
    Write32(&box[28], static_cast<std::uint64_t>(mediaTime));
    Write32(&box[32], 0x00010000);          // normal rate
    return box;
}

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// Where the movie box lies in the file, from the top-level box headers.
std::optional<std::pair<std::uint64_t, std::uint64_t>> FindMovieBox(std::FILE* file)
{
    std::uint64_t at = 0;
    std::uint8_t header[16];
    for (;;) {
        if (fseeko(file, static_cast<off_t>(at), SEEK_SET) != 0 || std::fread(header, 1, 8, file) != 8)
            return std::nullopt;
        std::uint64_t size = Read32(header);
        if (size == 1) {
            if (std::fread(header + 8, 1, 8, file) != 8)
                return std::nullopt;
            size = Read64(header + 8);
        }
        if (size < 8)
            return std::nullopt;   // a box to the end of the file, or a broken one
        if (std::memcmp(header + 4, "moov", 4) == 0)
            return std::make_pair(at, size);
        at += size;
    }
}

// Makes the change in the movie box held in `movie`; false with `error` when it has no room.
bool Rework(std::vector<std::uint8_t>& movie, const AudioEditList& edit, std::string& error)
{
    const std::vector<Box> top = Children(movie, 0, movie.size());
    if (top.size() != 1 || !top[0].Is("moov")) {
        error = "the movie box cannot be read";
        return false;
    }
    const Box& moov = top[0];
    const std::optional<Box> movieHeader = Child(movie, moov, "mvhd");
    const std::optional<VersionedField> movieDuration =
        movieHeader ? DurationField(movie, *movieHeader, true) : std::nullopt;
    if (!movieDuration) {
        error = "the movie header cannot be read";
        return false;
    }
    const std::uint32_t movieScale = Read32(&movie[movieDuration->at - 4]);
    bool placed = false;
    std::uint64_t longest = 0;
    for (const Box& trak : Children(movie, moov.body, moov.end)) {
        if (!trak.Is("trak"))
            continue;
        const std::vector<Box> parts = Children(movie, trak.body, trak.end);
        const std::optional<Box> trackHeader = Child(movie, trak, "tkhd");
        const std::optional<VersionedField> trackDuration =
            trackHeader ? DurationField(movie, *trackHeader, false) : std::nullopt;
        std::optional<Box> room;
        for (const Box& part : parts)
            if (IsRoom(movie, part))
                room = part;
        if (room && trackDuration && !placed && room->start >= trackHeader->end) {
            const std::uint32_t mediaScale = MediaTimeScale(movie, trak);
            const std::uint64_t segment =
                mediaScale ? static_cast<std::uint64_t>(av_rescale(edit.duration, movieScale, mediaScale)) : 0;
            const bool present = edit.duration > 0 && mediaScale > 0 && segment <= 0xFFFFFFFFu &&
                                 edit.mediaTime >= 0 && edit.mediaTime <= 0xFFFFFFFF;
            // The room moves to just behind the track header, where the edit box belongs; the
            // boxes in between move up by its size.
            const std::array<std::uint8_t, kRoomBytes> box = EditBox(segment, edit.mediaTime, present);
            const std::size_t behindHeader = trackHeader->end;
            std::memmove(&movie[behindHeader + kRoomBytes], &movie[behindHeader], room->start - behindHeader);
            std::memcpy(&movie[behindHeader], box.data(), kRoomBytes);
            if (present)
                WriteField(movie, *trackDuration, segment);
            placed = true;
        }
        if (trackDuration)
            longest = std::max(longest, ReadField(movie, *trackDuration));
    }
    if (!placed) {
        error = "no track has room for an edit list";
        return false;
    }
    WriteField(movie, *movieDuration, longest);
    return true;
}

}  // namespace

void ReserveEditListRoom(AVFormatContext& output)
{
    for (unsigned i = 0; i < output.nb_streams; ++i)
        if (output.streams[i]->codecpar->codec_id == AV_CODEC_ID_AAC)
            av_dict_set(&output.streams[i]->metadata, "title", kRoomText, 0);
}

bool PutAudioEditList(const std::string& path, const AudioEditList& edit, std::string& error)
{
    FilePtr file(std::fopen(path.c_str(), "r+b"));
    if (!file) {
        error = "cannot open " + path;
        return false;
    }
    const auto where = FindMovieBox(file.get());
    if (!where || where->second > kLargestMovieBox) {
        error = "no movie box in " + path;
        return false;
    }
    std::vector<std::uint8_t> movie(static_cast<std::size_t>(where->second));
    if (fseeko(file.get(), static_cast<off_t>(where->first), SEEK_SET) != 0 ||
        std::fread(movie.data(), 1, movie.size(), file.get()) != movie.size()) {
        error = "cannot read the movie box of " + path;
        return false;
    }
    if (!Rework(movie, edit, error))
        return false;
    if (fseeko(file.get(), static_cast<off_t>(where->first), SEEK_SET) != 0 ||
        std::fwrite(movie.data(), 1, movie.size(), file.get()) != movie.size() || std::fflush(file.get()) != 0) {
        error = "cannot write the movie box of " + path;
        return false;
    }
    if (std::fclose(file.release()) != 0) {
        error = "cannot close " + path;
        return false;
    }
    return true;
}
