// Measurements of the MP4 writer.
//
//   quillmar_mp4_bench overhead IN.yuv WIDTH HEIGHT OUT.mp4
//       Encodes the pictures with the console's lower preset and a second of 48 kHz stereo per
//       30 pictures with the AAC adapter, then writes the encoded samples into OUT.mp4 as the
//       transcode loop does. Prints the encode and write times and the writer's share.
//   quillmar_mp4_bench optimize MEGABYTES OUT.mp4
//       Writes a file of about MEGABYTES of samples, closes it, and times the optimise pass.
//   quillmar_mp4_bench large GIGABYTES OUT.mp4
//       Writes a file larger than 4 GiB of 1 MiB samples, each stamped with its number, then
//       reads every sample back through libavformat and checks its stamp, and reports whether
//       the index uses 64-bit chunk offsets.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "BenchInput.h"
#include "ffmpeg/FfmpegHandles.h"
#include "encoders/H264Encoder.h"
#include "mp4out/Mp4Writer.h"
#include "testing/EncoderMaterial.h"

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Sample {
    std::vector<std::uint8_t> bytes;
    std::int64_t duration = 0;
    bool sync = false;
};

struct Material {
    std::vector<Sample> video;
    std::vector<Sample> audio;
    std::vector<std::uint8_t> sps;
    std::vector<std::uint8_t> pps;
    std::vector<std::uint8_t> audioConfig;
    double encodeSeconds = 0;
};

bool EncodeVideo(const char* path, int width, int height, Material& material)
{
    const VideoSettings video = bench::PresetSettings("console-lower", width, height);
    std::FILE* in = std::fopen(path, "rb");
    if (!in)
        return false;
    CH264Encoder encoder;
    encoder.Configure(video);
    if (!encoder.Open()) {
        std::fclose(in);
        return false;
    }
    material.sps.assign(encoder.Sps(), encoder.Sps() + encoder.SpsSize());
    material.pps.assign(encoder.Pps(), encoder.Pps() + encoder.PpsSize());
    auto take = [&] {
        if (encoder.LastNalSize() > 0)
            material.video.push_back({{encoder.Data(), encoder.Data() + encoder.Size()}, 3003, encoder.FrameType() == FrameType::kIdr});
    };
    for (int i = 0; bench::ReadPicture(in, *encoder.InputPicture(), width, height); ++i) {
        encoder.InputPicture()->i_pts = i;
        encoder.Encode();
        take();
    }
    while (encoder.DelayedFrames() > 0 && encoder.Flush())
        take();
    encoder.Close();
    std::fclose(in);
    return !material.video.empty();
}

// A 440 Hz tone as long as the pictures last, as the transcode loop encodes it.
bool EncodeAudio(std::size_t pictures, Material& material)
{
    const testsupport::AacMaterial tone = testsupport::EncodeTone(pictures * 1601);   // 48000 * 1001 / 30000
    if (tone.config.empty())
        return false;
    material.audioConfig = tone.config;
    for (std::size_t i = 0; i < tone.frames.size(); ++i)
        material.audio.push_back({tone.frames[i], tone.durations[i], true});
    return true;
}

// False when a track cannot be added: the figures of such a file would mean nothing.
bool PrepareWriter(CMp4Writer& writer, const std::string& path, const Material& material,
                   CMp4Writer::OptimizePass pass)
{
    writer.Reset(pass);
    writer.Create(path);
    writer.SetTimeScale(90000);
    writer.SetStartDelay(0);
    bool added = writer.AddVideoTrack(material.sps.data(), static_cast<std::int32_t>(material.sps.size()), 720, 480,
                                      90000);
    added = writer.AddSps(material.sps.data(), static_cast<std::int32_t>(material.sps.size())) && added;
    added = writer.AddPps(material.pps.data(), static_cast<std::int32_t>(material.pps.size())) && added;
    if (!material.audioConfig.empty()) {
        *writer.AudioConfigData() = const_cast<unsigned char*>(material.audioConfig.data());
        *writer.AudioConfigSize() = material.audioConfig.size();
        added = writer.AddAudioTrack(48000) && added;
    }
    if (!added)
        std::fprintf(stderr, "cannot add the tracks to %s\n", path.c_str());
    return added;
}

// The whole file: the tracks, video and audio interleaved by time as the transcode loop writes
// them, and the close. A refused sample is counted by the writer, and its Close then fails; false
// (with a line on standard error) when the file is not complete.
bool WriteWholeFile(CMp4Writer& writer, const std::string& path, const Material& material)
{
    if (!PrepareWriter(writer, path, material, CMp4Writer::OptimizePass::Never))
        return false;
    const auto writeAudio = [&](const Sample& frame) {
        (void)writer.WriteAudioSample(frame.bytes.data(), static_cast<std::int64_t>(frame.bytes.size()), frame.duration);
    };
    std::size_t a = 0;
    for (std::size_t v = 0; v < material.video.size(); ++v) {
        const Sample& picture = material.video[v];
        (void)writer.WriteVideoFrame(picture.bytes.data(), static_cast<std::int64_t>(picture.bytes.size()),
                                     picture.duration, picture.sync);
        for (; a < material.audio.size() && a * 1024 * 30000 <= (v + 1) * 48000 * 1001; ++a)
            writeAudio(material.audio[a]);
    }
    for (; a < material.audio.size(); ++a)
        writeAudio(material.audio[a]);
    if (!writer.Close()) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}

int Overhead(const char* pictures, int width, int height, const std::string& out)
{
    Material material;
    const auto encodeStart = Clock::now();
    if (!EncodeVideo(pictures, width, height, material) || !EncodeAudio(material.video.size(), material)) {
        std::fprintf(stderr, "cannot encode %s\n", pictures);
        return 1;
    }
    material.encodeSeconds = SecondsSince(encodeStart);
    const auto writeStart = Clock::now();
    {
        CMp4Writer writer;
        if (!WriteWholeFile(writer, out, material))
            return 1;
    }
    const double writeSeconds = SecondsSince(writeStart);
    std::printf("samples %zu video %zu audio\n", material.video.size(), material.audio.size());
    std::printf("encode %.3f s\nwrite %.4f s\nshare %.2f %%\n", material.encodeSeconds, writeSeconds,
                100.0 * writeSeconds / (material.encodeSeconds + writeSeconds));
    return 0;
}

// Samples of about 20 kB with made-up contents: the muxer copies bytes and never looks inside.
Material SyntheticMaterial(std::size_t pictures, std::size_t pictureBytes)
{
    Material material;
    material.sps = {0x67, 0x4D, 0x40, 0x1E, 0xAB, 0x40, 0x5A, 0x1E, 0xC8};
    material.pps = {0x68, 0xEE, 0x3C, 0x80};
    material.audioConfig = {0x11, 0x90};
    for (std::size_t i = 0; i < pictures; ++i) {
        Sample sample{std::vector<std::uint8_t>(pictureBytes, static_cast<std::uint8_t>(i)), 3003, i % 30 == 0};
        const auto length = static_cast<std::uint32_t>(pictureBytes - 4);
        sample.bytes[0] = static_cast<std::uint8_t>(length >> 24);
        sample.bytes[1] = static_cast<std::uint8_t>(length >> 16);
        sample.bytes[2] = static_cast<std::uint8_t>(length >> 8);
        sample.bytes[3] = static_cast<std::uint8_t>(length);
        std::memcpy(sample.bytes.data() + 4, &i, sizeof i);   // the stamp the large mode checks
        material.video.push_back(std::move(sample));
    }
    return material;
}

int Optimize(double megabytes, const std::string& out)
{
    const std::size_t pictureBytes = 20000;
    Material material = SyntheticMaterial(static_cast<std::size_t>(megabytes * 1e6 / pictureBytes), pictureBytes);
    for (std::size_t i = 0; i < material.video.size() * 1601 / 1024; ++i)
        material.audio.push_back({std::vector<std::uint8_t>(400, 0x21), 1024, true});
    CMp4Writer writer;
    if (!WriteWholeFile(writer, out, material))
        return 1;
    std::ifstream file(out, std::ios::binary | std::ios::ate);
    const auto start = Clock::now();
    const bool optimized = writer.Optimize();
    const double seconds = SecondsSince(start);
    std::printf("file %.1f MB\noptimize %s in %.3f s\n", static_cast<double>(file.tellg()) / 1e6,
                optimized ? "done" : "FAILED", seconds);
    return optimized ? 0 : 1;
}

// Whether the file's index holds a 'co64' box; the index is the last top-level box.
bool HasLargeOffsets(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::uint64_t at = 0;
    std::vector<char> header(16);
    for (;;) {
        file.seekg(static_cast<std::streamoff>(at));
        if (!file.read(header.data(), 16))
            return false;
        std::uint64_t size = 0;
        for (int i = 0; i < 4; ++i)
            size = (size << 8) | static_cast<std::uint8_t>(header[i]);
        if (size == 1)
            for (int i = 8; i < 16; ++i)
                size = (size << 8) | static_cast<std::uint8_t>(header[i]);
        if (std::string(header.data() + 4, 4) == "moov") {
            std::string moov(size, '\0');
            file.seekg(static_cast<std::streamoff>(at));
            file.read(moov.data(), static_cast<std::streamsize>(size));
            return moov.find("co64") != std::string::npos;
        }
        if (size < 8)
            return false;
        at += size;
    }
}

int Large(double gigabytes, const std::string& out)
{
    const std::size_t pictureBytes = 1 << 20;
    const auto pictures = static_cast<std::size_t>(gigabytes * 1073741824.0 / pictureBytes);
    Material material = SyntheticMaterial(pictures, pictureBytes);
    material.audioConfig.clear();
    const auto start = Clock::now();
    {
        CMp4Writer writer;
        if (!WriteWholeFile(writer, out, material))
            return 1;
    }
    std::printf("wrote %zu samples of 1 MiB in %.1f s\n", pictures, SecondsSince(start));
    AVFormatContext* raw = nullptr;
    if (avformat_open_input(&raw, out.c_str(), nullptr, nullptr) < 0)
        return 1;
    FormatContextPtr input(raw);
    PacketPtr packet(av_packet_alloc());
    std::size_t read = 0;
    std::size_t wrong = 0;
    while (av_read_frame(input.get(), packet.get()) >= 0) {
        std::size_t stamp = 0;
        if (packet->size >= 12)
            std::memcpy(&stamp, packet->data + 4, sizeof stamp);
        wrong += stamp != read || static_cast<std::size_t>(packet->size) != pictureBytes;
        ++read;
        av_packet_unref(packet.get());
    }
    std::printf("read back %zu samples, %zu wrong\n64-bit chunk offsets: %s\n", read, wrong,
                HasLargeOffsets(out) ? "yes" : "no");
    return read == pictures && wrong == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "overhead" && argc == 6)
        return Overhead(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), argv[5]);
    if (mode == "optimize" && argc == 4)
        return Optimize(std::atof(argv[2]), argv[3]);
    if (mode == "large" && argc == 4)
        return Large(std::atof(argv[2]), argv[3]);
    std::fprintf(stderr,
                 "usage: quillmar_mp4_bench overhead IN.yuv WIDTH HEIGHT OUT.mp4\n"
                 "       quillmar_mp4_bench optimize MEGABYTES OUT.mp4\n"
                 "       quillmar_mp4_bench large GIGABYTES OUT.mp4\n");
    return 2;
}
