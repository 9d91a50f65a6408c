#include "mp4out/Mp4Rewrite.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "common/FileUrl.h"
#include "ffmpeg/FfmpegError.h"
#include "ffmpeg/FfmpegHandles.h"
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

// Reads the new file back and compares its sample tables with those of the source, sample by
// sample: decode and composition times, durations, sizes and sync flags.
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
    for (unsigned i = 0; i < source.nb_streams; ++i) {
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
    if (!CopyPackets(*input, *output, copied, source, destination, error) || !Finish(*output, destination, error))
        return false;
    return SameSamples(*input, copied, destination, error);
}
