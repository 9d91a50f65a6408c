// The three plain records that carry everything one encode needs besides its components.
//
// They are filled in a fixed order on the thread that starts the encode: the job's constructor
// gives JobOptions its initial values, the front end's preset derives geometry and encoder
// parameters from the opened source, and CTranscodeJob::Configure copies the remaining source
// properties in. Afterwards they are only read. Flags are 8-bit values, 0 or 1, tested with == 1.
#pragma once

#include <algorithm>
#include <cstdint>

using Flag = std::uint8_t;

struct JobOptions {
    std::int32_t inputCount;        // inputs joined into one output; 0 and 1 both mean one
    const char** inputPaths;        // element i (i >= 1) is the path of input i + 1
    const char* outputPath;         // not owned; kept alive by the front end
    Flag highProfile;               // 8x8 transform on, source pixel shape kept
    std::int32_t sourceWidth;
    std::int32_t sourceHeight;
    Flag resize;                    // rescale every picture from source to output size
    std::int32_t outputWidth;
    std::int32_t outputHeight;
    std::int32_t deinterlace;       // 0 or 1
    Flag videoEnabled;
    Flag audioEnabled;
    Flag useBFrames;
    Flag colourBoost;
    Flag allFramesSync;
    std::int32_t startDelay;        // tenths of a second
    std::int32_t discTitle;         // a DVD's title to convert, from 1; 0: the disc's main title
};

// The coded values of VideoSettings' fields, one namespace per field, named after it (the
// fields stay plain integers), and the picture types of the encoded stream. MeMethod,
// BFrameAdaptive and FrameType are x264's numbers, handed over as they are; PassMode and RcMode
// are ours (x264 numbers its rate control methods otherwise).

namespace PassMode {
constexpr std::int32_t kSingle = 0;
constexpr std::int32_t kSecond = 1;         // reads the first pass's statistics
constexpr std::int32_t kFirst = 2;          // writes them and nothing else
}  // namespace PassMode

namespace RcMode {
constexpr std::int32_t kQuality = 0;        // rate factor within qpMin..qpMax
constexpr std::int32_t kBitRate = 1;
constexpr std::int32_t kConstantQp = 2;     // constantQp for every picture
}  // namespace RcMode

// x264's motion search methods (X264_ME_*).
namespace MeMethod {
constexpr std::int32_t kDiamond = 0;
constexpr std::int32_t kHexagon = 1;
constexpr std::int32_t kUnevenMultiHexagon = 2;
constexpr std::int32_t kExhaustive = 3;
}  // namespace MeMethod

// x264's B-frame placement (X264_B_ADAPT_*): kNone always uses maxBFrames.
namespace BFrameAdaptive {
constexpr std::int32_t kNone = 0;
constexpr std::int32_t kFast = 1;
constexpr std::int32_t kTrellis = 2;
}  // namespace BFrameAdaptive

// The type of the picture an access unit carries, as the H.264 adapter hands it to the job
// (x264's X264_TYPE_*): intra pictures are sync samples, and in B-frame mode the types decide
// the order and rendering offsets of the samples.
namespace FrameType {
constexpr std::int32_t kIdr = 1;
constexpr std::int32_t kI = 2;
constexpr std::int32_t kP = 3;
constexpr std::int32_t kBRef = 4;           // a B-frame other pictures refer to
constexpr std::int32_t kB = 5;
}  // namespace FrameType

struct VideoSettings {
    std::int32_t passMode;          // PassMode
    std::int32_t width;
    std::int32_t height;
    std::int32_t sarWidth;
    std::int32_t sarHeight;
    std::int32_t fpsNum;
    std::int32_t fpsDen;
    std::int32_t rcMode;            // RcMode
    std::int32_t rateFactor;
    std::int32_t constantQp;
    std::int32_t qpMin;
    std::int32_t qpMax;
    std::int32_t qpStep;
    std::int32_t noiseReduction;
    std::int32_t threads;           // slices per picture
    std::int32_t subpelRefine;      // x264's level of subpixel refinement, not a code
    std::int32_t refFrames;
    std::int32_t meMethod;          // MeMethod
    std::int32_t maxBFrames;
    std::int32_t deblockAlpha;
    std::int32_t deblockBeta;
    std::int32_t bFrameAdaptive;    // BFrameAdaptive
    std::int32_t psnr;
    std::int32_t weightedBipred;
    std::int32_t bidirMe;
    std::int32_t fastPSkip;
    std::int32_t transform8x8;
    std::int32_t keyintSeconds;
    const char* statsPath;
    Flag squarePixels;              // pictures were rescaled to square pixels: signal 1:1
    Flag timedByPictures;           // pictures are stamped with their own times, 90 kHz
    // The output pictures' colour, as H.264's VUI numbers them (FFmpeg uses the same); 0 leaves
    // x264's "unspecified". The range is always limited.
    std::int32_t colourPrimaries;
    std::int32_t colourTransfer;
    std::int32_t colourMatrix;
};

struct AudioSettings {
    std::int32_t sampleRate;        // Hz
    std::int32_t channels;
    std::int32_t bitrateKbps;       // all channels together
    std::int32_t useTns;
};

// x264's largest IDR distance ("infinite").
constexpr std::int64_t kLongestIdrDistance = 1 << 30;

// Longest distance between IDR pictures in pictures: keyintSeconds at the configured frame
// rate, in 64-bit integer arithmetic (30 s at 30000/1001 is 899 pictures, at 25/1 is 750),
// within 1 and x264's largest. An absurd rate in a damaged header (100000000/1) must not wrap
// round to a distance of one picture or less.
inline std::int32_t IdrDistancePictures(const VideoSettings& video)
{
    if (video.fpsDen <= 0)
        return 0;
    const std::int64_t pictures = static_cast<std::int64_t>(video.fpsNum) * video.keyintSeconds / video.fpsDen;
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(pictures, 1, kLongestIdrDistance));
}
