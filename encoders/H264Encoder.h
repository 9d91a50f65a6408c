// CH264Encoder: wraps one x264 encoder. Turns a VideoSettings record into x264's parameters,
// keeps the stream's SPS and PPS for the MP4 decoder configuration and hands out each encoded
// picture as an access unit: its NAL units (SEI and slices; never SPS or PPS), each behind its
// length as a 4-byte big-endian number, the form an MP4 sample carries.
//
// x264 writes that form itself (Annex B off), all NAL units of a picture back to back in its
// own output buffer. The parameter sets it repeats in front of every IDR picture come first, so
// the access unit is normally the rest of that buffer and is handed out where it lies; only an
// unusual layout is compacted into a buffer of ours, which grows when a picture needs more.
//
// x264 may hold pictures back (B-frame decisions, its look-ahead, frame threads): Encode then
// gives no access unit, and Flush, called until DelayedFrames() is 0, hands them out at the end.
//
// A call x264 fails (it could not allocate a picture) leaves its state half changed, and a
// further call may crash inside it: after the first failure the encoder is not called again,
// Encode and Flush return false and DelayedFrames() is 0. Closing it stays safe.
//
// Its place in the pipeline, who owns which buffer and which thread runs what: the opening
// comment of engine/TranscodeJob.h.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

extern "C" {
#include <x264.h>
}

#include "common/EncodingSettings.h"

class CH264Encoder {
public:
    static constexpr std::size_t kAccessUnitBufferBytes = 1000000;

    CH264Encoder();
    ~CH264Encoder();
    CH264Encoder(const CH264Encoder&) = delete;
    CH264Encoder& operator=(const CH264Encoder&) = delete;

    bool Configure(const VideoSettings& settings);
    [[nodiscard]] bool Open();
    bool Close();

    const std::uint8_t* Sps() const { return sps.empty() ? nullptr : sps.data(); }
    std::int32_t SpsSize() const { return static_cast<std::int32_t>(sps.size()); }
    const std::uint8_t* Pps() const { return pps.empty() ? nullptr : pps.data(); }
    std::int32_t PpsSize() const { return static_cast<std::int32_t>(pps.size()); }

    // I420 with strides width and width / 2, filled by the caller before each Encode.
    x264_picture_t* InputPicture() { return hasInputPicture ? &inputPicture : nullptr; }
    bool Encode();
    bool Flush();
    // True once x264 failed a call: nothing more comes out of this encoder.
    bool Failed() const { return failed; }

    const std::uint8_t* Data() const { return accessUnitData; }
    std::int64_t Size() const { return accessUnitSize; }
    // The latest access unit's picture type, one of FrameType's codes.
    std::uint8_t FrameType() const { return static_cast<std::uint8_t>(outputPicture.i_type); }
    std::int32_t LastNalSize() const { return static_cast<std::int32_t>(lastNalSize); }

    // Pictures x264 holds now, and the most it can ever hold (B-frames, look-ahead, threads).
    std::int32_t DelayedFrames() const;
    std::int32_t MaximumDelayedFrames() const;
    const x264_param_t* Parameters() const { return parameters.get(); }

private:
    struct EncoderCloser {
        void operator()(x264_t* handle) const { x264_encoder_close(handle); }
    };

    void SetRateControl(const VideoSettings& settings);
    void SetKeptDefaults();
    void DescribeColour(const VideoSettings& settings);
    void LimitMemoryForLargePictures();
    void KeepBFrameEncodesReproducible();
    bool EncodePicture(x264_picture_t* input);
    void PackNals(const x264_nal_t* nals, int count);
    bool BuildParameterSet(const x264_nal_t& nal, std::vector<std::uint8_t>& record);

    std::unique_ptr<x264_t, EncoderCloser> encoder;
    x264_picture_t inputPicture{};
    bool hasInputPicture = false;
    x264_picture_t outputPicture{};
    std::unique_ptr<x264_param_t> parameters;
    std::int64_t lastNalSize = 0;
    bool failed = false;
    std::int64_t accessUnitSize = 0;
    const std::uint8_t* accessUnitData = nullptr;
    std::vector<std::uint8_t> accessUnit;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<std::uint8_t> sps;
    std::vector<std::uint8_t> pps;
};
