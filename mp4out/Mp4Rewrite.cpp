#include "mp4out/Mp4Rewrite.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "common/FileUrl.h"
#include "ffmpeg/FfmpegError.h"
#include "ffmpeg/FfmpegHandles.h"
#include "mp4out/Mp4Chapters.h"
#include "mp4out/Mp4Header.h"

namespace {

std::string Describe(const char* step, const std::string& file, int code)
{
    return std::string(step) + " " + file + ": " + FfmpegErrorText(code).text;
}

// Packets come out as stored: no parser looks into them and no missing field is filled in.
FormatContextPtr OpenForReading(const std::string& file, std::string& error)
{
    AVFormatContext* raw = avformat_alloc_context();
    if (!raw) {
        error = "out of memory";
        return nullptr;
    }
    raw->flags |= AVFMT_FLAG_NOPARSE | AVFMT_FLAG_NOFILLIN;
    const int result = avformat_open_input(&raw, FileUrl(file).c_str(), nullptr, nullptr);
    if (result < 0) {
        error = Describe("cannot open", file, result);
        return nullptr;
    }
    return FormatContextPtr(raw);
}

// The writer's tracks. A chapter track is none of them: the demuxer shows it as a data stream
// whose packets it never reads, and the muxer makes it anew from the chapters.
bool IsMedia(const AVStream& stream)
{
    return stream.codecpar->codec_type == AVMEDIA_TYPE_VIDEO || stream.codecpar->codec_type == AVMEDIA_TYPE_AUDIO;
}

// The muxer puts the chapter track behind the media tracks, so a copy of a file the writer made
// has the tracks in the same order, and the same numbers, as its source.
OutputContextPtr CreateCopyOf(const AVFormatContext& input, const std::string& file, std::string& error)
{
    AVFormatContext* raw = nullptr;
    int result = avformat_alloc_output_context2(&raw, nullptr, "mp4", FileUrl(file).c_str());
    if (result < 0) {
        error = Describe("cannot set up", file, result);
        return nullptr;
    }
    OutputContextPtr output(raw);
    for (unsigned i = 0; i < input.nb_streams; ++i) {
        if (!IsMedia(*input.streams[i]))
            continue;
        if (i != output->nb_streams) {
            error = "a track of " + file + " comes behind its chapter track";
            return nullptr;
        }
        AVStream* stream = avformat_new_stream(output.get(), nullptr);
        if (!stream || avcodec_parameters_copy(stream->codecpar, input.streams[i]->codecpar) < 0) {
            error = "cannot set up the tracks of " + file;
            return nullptr;
        }
        stream->codecpar->codec_tag = 0;
        stream->time_base = input.streams[i]->time_base;
        // The demuxer puts the pixel aspect box on the stream only; the muxer writes it from
        // the codec parameters and the track header's width from the stream.
        stream->sample_aspect_ratio = input.streams[i]->sample_aspect_ratio;
        if (stream->codecpar->sample_aspect_ratio.num == 0)
            stream->codecpar->sample_aspect_ratio = input.streams[i]->sample_aspect_ratio;
        // The demuxer gives a language only to a track that has one ("und" is none).
        const AVDictionaryEntry* language = av_dict_get(input.streams[i]->metadata, "language", nullptr, 0);
        if (language && av_dict_set(&stream->metadata, "language", language->value, 0) < 0) {
            error = "out of memory";
            return nullptr;
        }
    }
    result = avio_open(&output->pb, FileUrl(file).c_str(), AVIO_FLAG_WRITE);
    if (result < 0) {
        error = Describe("cannot create", file, result);
        return nullptr;
    }
    return output;
}

// One sample as the index of the file has it, in the time base of the source's track.
struct Sample {
    std::int64_t dts = 0;
    std::int64_t pts = 0;
    std::int64_t duration = 0;
    int size = 0;
    bool sync = false;
    bool operator==(const Sample&) const = default;
};
using SampleTables = std::vector<std::vector<Sample>>;   // per track, in decode order

// The duration of every sample from the demuxer's index: the next sample's decode time, or the
// track's duration after the last one. The demuxer leaves the duration of a track with
// composition offsets to the filling-in that is turned off here, and the muxer would take
// that 0 for the last sample.
std::vector<std::int64_t> SampleDurations(AVStream& stream)
{
    const int count = avformat_index_get_entries_count(&stream);
    std::vector<std::int64_t> durations(static_cast<std::size_t>(count), 0);
    for (int i = 0; i < count; ++i) {
        const std::int64_t start = avformat_index_get_entry(&stream, i)->timestamp;
        const std::int64_t next =
            i + 1 < count ? avformat_index_get_entry(&stream, i + 1)->timestamp : stream.duration;
        durations[static_cast<std::size_t>(i)] = std::max<std::int64_t>(0, next - start);
    }
    return durations;
}

// Reads every packet of `input`, gives it the duration its index says and hands it to `take`
// with the sample it stands for, in the time bases of `reference`'s tracks.
template <typename Take>
bool ReadSamples(AVFormatContext& input, const AVFormatContext& reference, const std::string& file,
                 std::string& error, Take take)
{
    PacketPtr packet(av_packet_alloc());
    if (!packet) {
        error = "out of memory";
        return false;
    }
    std::vector<std::vector<std::int64_t>> durations;
    for (unsigned i = 0; i < input.nb_streams; ++i)
        durations.push_back(SampleDurations(*input.streams[i]));
    std::vector<std::size_t> read(input.nb_streams, 0);
    int result = 0;
    while ((result = av_read_frame(&input, packet.get())) >= 0) {
        const auto index = static_cast<unsigned>(packet->stream_index);
        if (read[index] < durations[index].size())
            packet->duration = durations[index][read[index]];
        ++read[index];
        const AVRational from = input.streams[index]->time_base;
        const AVRational to = index < reference.nb_streams ? reference.streams[index]->time_base : from;
        const auto rescale = [&](std::int64_t ticks) {
            return av_rescale_q_rnd(ticks, from, to,
                                    static_cast<AVRounding>(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
        };
        const Sample sample{rescale(packet->dts), rescale(packet->pts), rescale(packet->duration), packet->size,
                            (packet->flags & AV_PKT_FLAG_KEY) != 0};
        const bool taken = take(*packet, sample);
        av_packet_unref(packet.get());
        if (!taken)
            return false;
    }
    if (result != AVERROR_EOF) {
        error = Describe("cannot read", file, result);
        return false;
    }
    return true;
}

bool CopyPackets(AVFormatContext& input, AVFormatContext& output, SampleTables& copied, const std::string& source,
                 const std::string& destination, std::string& error)
{
    copied.assign(input.nb_streams, {});
    return ReadSamples(input, input, source, error, [&](AVPacket& packet, const Sample& sample) {
        const int index = packet.stream_index;
        if (static_cast<unsigned>(index) >= output.nb_streams)
            return true;   // a chapter track's sample: the muxer writes its own
        av_packet_rescale_ts(&packet, input.streams[index]->time_base, output.streams[index]->time_base);
        packet.pos = -1;
        const int result = av_write_frame(&output, &packet);
        if (result < 0) {
            error = Describe("cannot write", destination, result);
            return false;
        }
        copied[static_cast<std::size_t>(index)].push_back(sample);
        return true;
    });
}

// The chapters, as the demuxer read them, go in where the writer puts them, before the trailer.
bool CopyChapters(const AVFormatContext& input, AVFormatContext& output, std::string& error)
{
    for (unsigned i = 0; i < input.nb_chapters; ++i) {
        const AVChapter& chapter = *input.chapters[i];
        const AVDictionaryEntry* title = av_dict_get(chapter.metadata, "title", nullptr, 0);
        if (!AddChapters(output, {{chapter.start, chapter.end, title ? title->value : ""}}, chapter.time_base)) {
            error = "out of memory";
            return false;
        }
    }
    return true;
}

bool Finish(AVFormatContext& output, const std::string& file, std::string& error)
{
    int result = av_write_trailer(&output);
    const int closed = avio_closep(&output.pb);
    if (result >= 0)
        result = closed;
    if (result < 0) {
        error = Describe("cannot finish", file, result);
        return false;
    }
    return true;
}

bool SameChapters(const AVFormatContext& source, const AVFormatContext& copy)
{
    if (copy.nb_chapters != source.nb_chapters)
        return false;
    for (unsigned i = 0; i < source.nb_chapters; ++i) {
        const AVChapter& was = *source.chapters[i];
        const AVChapter& now = *copy.chapters[i];
        const AVDictionaryEntry* wasTitle = av_dict_get(was.metadata, "title", nullptr, 0);
        const AVDictionaryEntry* nowTitle = av_dict_get(now.metadata, "title", nullptr, 0);
        if (av_compare_ts(was.start, was.time_base, now.start, now.time_base) != 0 ||
            av_compare_ts(was.end, was.time_base, now.end, now.time_base) != 0 || !wasTitle != !nowTitle ||
            (wasTitle && std::string(wasTitle->value) != nowTitle->value))
            return false;
    }
    return true;
}

// Reads the new file back and compares its sample tables with those of the source, sample by
// sample: decode and composition times, durations, sizes and sync flags; and its chapters.
bool SameSamples(const AVFormatContext& source, const SampleTables& copied, const std::string& file,
                 std::string& error)
{
    const FormatContextPtr written = OpenForReading(file, error);
    if (!written)
        return false;
    if (written->nb_streams != source.nb_streams) {
        error = file + " has " + std::to_string(written->nb_streams) + " tracks instead of " +
                std::to_string(source.nb_streams);
        return false;
    }
    SampleTables reread(written->nb_streams);
    const bool read = ReadSamples(*written, source, file, error, [&](const AVPacket& packet, const Sample& sample) {
        reread[static_cast<std::size_t>(packet.stream_index)].push_back(sample);
        return true;
    });
    if (!read)
        return false;
    if (!SameChapters(source, *written)) {
        error = file + " does not have the " + std::to_string(source.nb_chapters) + " chapters of the source";
        return false;
    }
    for (unsigned i = 0; i < source.nb_streams; ++i) {
        if (!IsMedia(*source.streams[i]))
            continue;
        if (reread[i] != copied[i] || static_cast<std::int64_t>(copied[i].size()) != source.streams[i]->nb_frames) {
            error = file + " track " + std::to_string(i + 1) + " does not hold the " +
                    std::to_string(source.streams[i]->nb_frames) + " samples of the source as they were";
            return false;
        }
    }
    return true;
}

}  // namespace

bool RewriteMp4(const std::string& source, const std::string& destination, const AVDictionary* muxerOptions,
                std::string& error)
{
    FormatContextPtr input = OpenForReading(source, error);
    if (!input)
        return false;
    OutputContextPtr output = CreateCopyOf(*input, destination, error);
    if (!output)
        return false;
    const int result = WriteMp4Header(*output, muxerOptions);
    if (result < 0) {
        error = Describe("cannot write the header of", destination, result);
        return false;
    }
    SampleTables copied;
    if (!CopyPackets(*input, *output, copied, source, destination, error) ||
        !CopyChapters(*input, *output, error) || !Finish(*output, destination, error))
        return false;
    return SameSamples(*input, copied, destination, error);
}
