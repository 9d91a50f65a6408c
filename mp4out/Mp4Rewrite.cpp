#include "mp4out/Mp4Rewrite.h"

#include <cstdint>
#include <vector>

#include "decoder/FfmpegHandles.h"
#include "mp4out/FileUrl.h"
#include "mp4out/Mp4Header.h"

extern "C" {
#include <libavutil/error.h>
}

namespace {

std::string Describe(const char* step, const std::string& file, int code)
{
    char reason[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, reason, sizeof reason);
    return std::string(step) + " " + file + ": " + reason;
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
    }
    result = avio_open(&output->pb, FileUrl(file).c_str(), AVIO_FLAG_WRITE);
    if (result < 0) {
        error = Describe("cannot create", file, result);
        return nullptr;
    }
    return output;
}

bool CopyPackets(AVFormatContext& input, AVFormatContext& output, std::vector<std::int64_t>& copied,
                 const std::string& source, const std::string& destination, std::string& error)
{
    PacketPtr packet(av_packet_alloc());
    if (!packet) {
        error = "out of memory";
        return false;
    }
    copied.assign(input.nb_streams, 0);
    int result = 0;
    while ((result = av_read_frame(&input, packet.get())) >= 0) {
        const int index = packet->stream_index;
        av_packet_rescale_ts(packet.get(), input.streams[index]->time_base, output.streams[index]->time_base);
        packet->pos = -1;
        result = av_write_frame(&output, packet.get());
        av_packet_unref(packet.get());
        if (result < 0) {
            error = Describe("cannot write", destination, result);
            return false;
        }
        ++copied[index];
    }
    if (result != AVERROR_EOF) {
        error = Describe("cannot read", source, result);
        return false;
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

// The muxer's view of the sample count of every track.
bool SameSamples(const AVFormatContext& source, const std::vector<std::int64_t>& copied, const std::string& file,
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
    for (unsigned i = 0; i < source.nb_streams; ++i) {
        const std::int64_t expected = source.streams[i]->nb_frames;
        if (written->streams[i]->nb_frames != expected || copied[i] != expected) {
            error = file + " track " + std::to_string(i + 1) + " has " +
                    std::to_string(written->streams[i]->nb_frames) + " samples instead of " + std::to_string(expected);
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
    std::vector<std::int64_t> copied;
    if (!CopyPackets(*input, *output, copied, source, destination, error) || !Finish(*output, destination, error))
        return false;
    return SameSamples(*input, copied, destination, error);
}
