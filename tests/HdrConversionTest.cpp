// HDR sources as phones (HLG) and HDR10 releases (PQ) bring them, converted by QuillmarDOS and
// read back with ffprobe and the ffmpeg CLI. The pictures must come out as SDR BT.709 that looks
// like the SDR original: an SDR card brought into PQ and HLG with its white at HDR's reference
// white (203 nits), by zscale and by the formulas alone, converts to what the SDR card itself
// converts to, up to reference white; PQ's highlights keep their order up to the peak the stream
// announces; BT.2020 colours BT.709 cannot show keep their hue; a fine HLG ramp stays smooth and
// on BT.2100's curve. No output is tagged HDR or BT.2020.
//
// The pictures are written here sample by sample and encoded losslessly, so every code the
// converter reads is known.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <numbers>
#include <sstream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "MediaChecks.h"
#include "TestSupport.h"

namespace {

using testsupport::ProcessResult;
using testsupport::RunProcess;
using testsupport::TempDir;

constexpr int kRate = 5;    // pictures a second; the fixtures last one second

// ---------------------------------------------------------------------------------------------
// Pictures in Y'CbCr 4:2:0, as codes of the picture's own depth.

struct Rect {
    int x, y, width, height;    // even, so that chroma samples fall wholly inside

    // The middle of the patch, away from its edges, where neither chroma subsampling nor x264's
    // blocks across the edge reach.
    Rect Inner() const
    {
        const int marginX = width / 4 / 2 * 2, marginY = height / 4 / 2 * 2;
        return {x + marginX, y + marginY, width - 2 * marginX, height - 2 * marginY};
    }
};

struct YCbCr {
    double y, cb, cr;
};

class Picture {
public:
    Picture(int width, int height, YCbCr background)
        : width(width), height(height), luma(static_cast<std::size_t>(width) * height),
          cb(luma.size() / 4), cr(luma.size() / 4)
    {
        Fill({0, 0, width, height}, background);
    }

    void Fill(const Rect& r, YCbCr value)
    {
        for (int row = r.y; row < r.y + r.height; ++row)
            for (int column = r.x; column < r.x + r.width; ++column)
                luma[static_cast<std::size_t>(row) * width + column] = Code(value.y);
        for (int row = r.y / 2; row < (r.y + r.height) / 2; ++row)
            for (int column = r.x / 2; column < (r.x + r.width) / 2; ++column) {
                cb[static_cast<std::size_t>(row) * (width / 2) + column] = Code(value.cb);
                cr[static_cast<std::size_t>(row) * (width / 2) + column] = Code(value.cr);
            }
    }
    void SetLumaColumn(int column, int top, int rows, double value)
    {
        for (int row = top; row < top + rows; ++row)
            luma[static_cast<std::size_t>(row) * width + column] = Code(value);
    }

    // Raw yuv420p (one byte a sample) or yuv420p10le (two).
    std::string Raw(int bitDepth) const
    {
        std::string bytes;
        for (const auto* plane : {&luma, &cb, &cr})
            for (const std::uint16_t sample : *plane) {
                if (bitDepth == 8) {
                    bytes.push_back(static_cast<char>(sample));
                } else {
                    bytes.push_back(static_cast<char>(sample & 0xFF));
                    bytes.push_back(static_cast<char>(sample >> 8));
                }
            }
        return bytes;
    }

    const int width, height;

private:
    static std::uint16_t Code(double value) { return static_cast<std::uint16_t>(std::lround(value)); }

    std::vector<std::uint16_t> luma, cb, cr;
};

// ---------------------------------------------------------------------------------------------
// Colour arithmetic, from the definitions.

struct Rgb {
    double r, g, b;
};

struct Matrix {
    double kr, kb;
};
constexpr Matrix kBt709{0.2126, 0.0722};
constexpr Matrix kBt601{0.299, 0.114};
constexpr Matrix kBt2020{0.2627, 0.0593};

// Non-linear R'G'B' (0..1) to limited-range Y'CbCr codes of `bitDepth` bits.
YCbCr LimitedCodes(const Rgb& signal, Matrix m, int bitDepth)
{
    const double y = m.kr * signal.r + (1 - m.kr - m.kb) * signal.g + m.kb * signal.b;
    const double scale = bitDepth == 8 ? 1.0 : 4.0;
    return {scale * (16 + 219 * y), scale * (128 + 224 * (signal.b - y) / (2 * (1 - m.kb))),
            scale * (128 + 224 * (signal.r - y) / (2 * (1 - m.kr)))};
}

// 8-bit limited-range codes back to R'G'B' levels (0..255, unclamped).
Rgb Levels(const YCbCr& codes, Matrix m)
{
    const double y = (codes.y - 16) / 219, cb = (codes.cb - 128) / 224, cr = (codes.cr - 128) / 224;
    const double kg = 1 - m.kr - m.kb;
    const double r = y + 2 * (1 - m.kr) * cr;
    const double b = y + 2 * (1 - m.kb) * cb;
    const double g = y - 2 * (1 - m.kb) * m.kb / kg * cb - 2 * (1 - m.kr) * m.kr / kg * cr;
    return {255 * r, 255 * g, 255 * b};
}

// Light (0..1) BT.1886 shows for R'G'B' levels.
Rgb LightOf(const Rgb& levels)
{
    const auto light = [](double level) { return std::pow(std::clamp(level / 255, 0.0, 1.0), 2.4); };
    return {light(levels.r), light(levels.g), light(levels.b)};
}

// SMPTE ST 2084's inverse EOTF: the signal (0..1) for light in nits.
double PqSignal(double nits)
{
    const double m1 = 2610.0 / 16384, m2 = 2523.0 / 4096 * 128;
    const double c1 = 3424.0 / 4096, c2 = 2413.0 / 4096 * 32, c3 = 2392.0 / 4096 * 32;
    const double p = std::pow(nits / 10000, m1);
    return std::pow((c1 + c2 * p) / (1 + c3 * p), m2);
}

// The 8-bit code BT.1886 (gamma 2.4, black at zero) gives light relative to SDR's white.
double Bt1886Code(double light)
{
    return 16 + 219 * std::pow(light, 1 / 2.4);
}

struct Chromaticity {
    double x, y;
};
constexpr Chromaticity kD65{0.3127, 0.3290};

// Relative luminance of linear light in BT.709's or BT.2020's primaries.
double LuminanceOf(const Rgb& light, bool bt2020)
{
    const Matrix m = bt2020 ? kBt2020 : kBt709;
    return m.kr * light.r + (1 - m.kr - m.kb) * light.g + m.kb * light.b;
}

// CIE xy of linear light in BT.709's or BT.2020's primaries.
Chromaticity XyOf(const Rgb& light, bool bt2020)
{
    static constexpr double k709[3][3] = {
        {0.4124, 0.3576, 0.1805}, {0.2126, 0.7152, 0.0722}, {0.0193, 0.1192, 0.9505}};
    static constexpr double k2020[3][3] = {
        {0.6370, 0.1446, 0.1689}, {0.2627, 0.6780, 0.0593}, {0.0000, 0.0281, 1.0610}};
    const auto& t = bt2020 ? k2020 : k709;
    const double x = t[0][0] * light.r + t[0][1] * light.g + t[0][2] * light.b;
    const double y = t[1][0] * light.r + t[1][1] * light.g + t[1][2] * light.b;
    const double z = t[2][0] * light.r + t[2][1] * light.g + t[2][2] * light.b;
    return {x / (x + y + z), y / (x + y + z)};
}

// The hue as the dominant wavelength sees it: the angle of the colour around the white point.
double HueDegrees(Chromaticity c)
{
    return std::atan2(c.y - kD65.y, c.x - kD65.x) * 180 / std::numbers::pi;
}

double HueDifference(double a, double b)
{
    double d = std::fmod(a - b, 360.0);
    if (d > 180)
        d -= 360;
    if (d < -180)
        d += 360;
    return d;
}

// ---------------------------------------------------------------------------------------------
// Fixture movies: a picture held for a second with a tone, encoded by the ffmpeg CLI and kept in
// the tests' fixtures folder under a name that follows the picture and the recipe.

std::string Joined(const std::vector<std::string>& parts)
{
    std::string all;
    for (const std::string& part : parts)
        all += part + '\x1f';
    return all;
}

std::string MakeMovie(const std::string& name, const Picture& picture, int bitDepth,
                      const std::vector<std::string>& encoding)
{
    namespace fs = std::filesystem;
    const std::string input = "{picture}", output = "{output}";
    std::vector<std::string> arguments = {
        "ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "rawvideo",
        "-pix_fmt", bitDepth == 8 ? "yuv420p" : "yuv420p10le",
        "-s", std::to_string(picture.width) + "x" + std::to_string(picture.height),
        "-r", std::to_string(kRate), "-i", input,
        "-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=48000",
        "-map", "0:v", "-map", "1:a", "-t", "1", "-c:a", "aac"};
    arguments.insert(arguments.end(), encoding.begin(), encoding.end());
    arguments.push_back(output);

    const std::string raw = picture.Raw(bitDepth);
    std::ostringstream path;
    path << "fixtures/" << name << "-" << std::hex << std::hash<std::string>{}(raw + Joined(arguments)) << ".mp4";
    fs::create_directories("fixtures");
    const std::string done = fs::absolute(path.str()).string();
    if (fs::exists(done))
        return done;

    TempDir work;
    testsupport::WriteFile(work.File("picture.yuv"), raw);
    // Tests run in parallel processes: each makes its own copy and renames it into place.
    const std::string partial = done + ".part" + std::to_string(getpid()) + ".mp4";
    std::replace(arguments.begin(), arguments.end(), input, work.File("picture.yuv"));
    std::replace(arguments.begin(), arguments.end(), output, partial);
    const ProcessResult made = RunProcess(arguments);
    if (made.exitStatus != 0)
        throw std::runtime_error("ffmpeg could not make " + name + ": " + made.errors);
    fs::rename(partial, done);
    return done;
}

// The one picture, repeated for the second the fixture lasts.
const std::string kHold = "loop=loop=-1:size=1";

std::vector<std::string> Sdr709Encoding()
{
    return {"-vf", kHold, "-c:v", "libx264", "-qp", "0", "-pix_fmt", "yuv420p", "-color_primaries", "bt709",
            "-color_trc", "bt709", "-colorspace", "bt709", "-color_range", "tv"};
}

// 10-bit HEVC, lossless, with BT.2020 primaries and matrix and the given transfer, tagged in the
// stream and in the container. `filter` comes after the hold.
std::vector<std::string> HdrEncoding(const std::string& transfer, const std::string& filter,
                                     const std::string& x265Extra = "")
{
    return {"-vf", kHold + (filter.empty() ? "" : "," + filter), "-c:v", "libx265", "-preset", "ultrafast",
            "-x265-params", "log-level=error:lossless=1:colorprim=bt2020:transfer=" + transfer +
                                ":colormatrix=bt2020nc" + x265Extra,
            "-pix_fmt", "yuv420p10le", "-tag:v", "hvc1", "-color_primaries", "bt2020", "-color_trc", transfer,
            "-colorspace", "bt2020nc", "-color_range", "tv"};
}

// The standard conversion of an SDR BT.709 picture into HLG or PQ: SDR's white is HDR's
// reference white, 203 nits (PQ Y' 573 and HLG Y' 721 for SDR's 235).
std::string SdrToHdr(const std::string& transfer)
{
    return "setparams=range=tv:color_primaries=bt709:color_trc=bt709:colorspace=bt709,"
           "zscale=t=linear:npl=203,format=gbrpf32le,"
           "zscale=p=bt2020:t=" + transfer + ":m=bt2020nc:r=tv:npl=203,format=yuv420p10le";
}

// The fixture is what it claims to be: otherwise every check below would test the wrong thing.
void RequireTags(const std::string& file, const std::string& primaries, const std::string& transfer,
                 const std::string& matrix)
{
    const auto tags = mediachecks::StreamInfo(file, "v:0", "color_primaries,color_transfer,color_space,color_range");
    const std::map<std::string, std::string> wanted = {{"color_primaries", primaries},
                                                      {"color_transfer", transfer},
                                                      {"color_space", matrix},
                                                      {"color_range", "tv"}};
    if (tags != wanted)
        throw std::runtime_error(file + " is not tagged " + primaries + "/" + transfer + "/" + matrix);
}

// ---------------------------------------------------------------------------------------------
// The SDR card: greys, the six colours at 75 %, skin tones and a grey ramp, in limited-range
// BT.709, laid out in rows for any size.

struct Patch {
    const char* name;
    Rgb signal;    // R'G'B' levels, 0..255
};

const std::vector<int> kGreys = {16, 30, 50, 80, 100, 126, 150, 180, 200, 220, 235};
const std::vector<Patch> kColours = {
    {"red 75%", {191.25, 0, 0}},          {"green 75%", {0, 191.25, 0}},       {"blue 75%", {0, 0, 191.25}},
    {"cyan 75%", {0, 191.25, 191.25}},    {"magenta 75%", {191.25, 0, 191.25}}, {"yellow 75%", {191.25, 191.25, 0}},
    {"light skin", {224, 172, 138}},      {"medium skin", {198, 134, 103}},    {"dark skin", {141, 85, 56}},
    {"pale skin", {234, 196, 178}},
};

struct CardLayout {
    std::vector<Rect> greys, colours;
    Rect ramp;

    CardLayout(int width, int height)
    {
        const int row = height / 5 / 2 * 2;
        const int greyWidth = width / static_cast<int>(kGreys.size()) / 2 * 2;
        const int colourWidth = width / static_cast<int>(kColours.size()) / 2 * 2;
        for (std::size_t i = 0; i < kGreys.size(); ++i)
            greys.push_back({static_cast<int>(i) * greyWidth, 0, greyWidth, row});
        for (std::size_t i = 0; i < kColours.size(); ++i)
            colours.push_back({static_cast<int>(i) * colourWidth, row, colourWidth, row});
        ramp = {0, 2 * row, width, row};
    }
};

// Y' of the ramp's column: 16 to 235 across the picture.
double RampCode(int column, int width)
{
    return 16 + 219.0 * column / (width - 1);
}

// The card with each R'G'B' signal (SDR BT.709, 0..1) turned into codes by `code`.
Picture Card(int width, int height, const std::function<YCbCr(const Rgb&)>& code)
{
    const CardLayout layout(width, height);
    const auto grey = [&](double level) {
        const double signal = (std::round(level) - 16) / 219;
        return code({signal, signal, signal});
    };
    Picture card(width, height, grey(16));
    for (std::size_t i = 0; i < kGreys.size(); ++i)
        card.Fill(layout.greys[i], grey(kGreys[i]));
    for (std::size_t i = 0; i < kColours.size(); ++i) {
        const Rgb& s = kColours[i].signal;
        card.Fill(layout.colours[i], code({s.r / 255, s.g / 255, s.b / 255}));
    }
    // Greys share one chroma value, the background's.
    for (int column = 0; column < width; ++column)
        card.SetLumaColumn(column, layout.ramp.y, layout.ramp.height, grey(RampCode(column, width)).y);
    return card;
}

YCbCr SdrCodes(const Rgb& signal)
{
    return LimitedCodes(signal, kBt709, 8);
}

// HLG for an SDR BT.709 signal shown with SDR's white at 203 nits on HLG's nominal 1000-nit
// display, by the formulas alone: BT.1886's light, in BT.2020's primaries, each channel through
// the inverse of the system gamma (1.2) and the OETF, as a camera's scene light would be coded.
YCbCr HlgCodes(const Rgb& sdr)
{
    const auto light = [](double v) { return std::pow(std::max(v, 0.0), 2.4) * 203 / 1000; };
    const Rgb l709{light(sdr.r), light(sdr.g), light(sdr.b)};
    const Rgb display{0.6274 * l709.r + 0.3293 * l709.g + 0.0433 * l709.b,
                      0.0691 * l709.r + 0.9195 * l709.g + 0.0114 * l709.b,
                      0.0164 * l709.r + 0.0880 * l709.g + 0.8956 * l709.b};
    const auto oetf = [](double v) {
        const double e = std::pow(std::max(v, 0.0), 1 / 1.2);
        const double a = 0.17883277, b = 1 - 4 * a, c = 0.5 - a * std::log(4 * a);
        return e <= 1.0 / 12 ? std::sqrt(3 * e) : a * std::log(12 * e - b) + c;
    };
    return LimitedCodes({oetf(display.r), oetf(display.g), oetf(display.b)}, kBt2020, 10);
}

std::string SdrCardMovie(int width, int height)
{
    const std::string file =
        MakeMovie("hdr-sdr-card-" + std::to_string(height), Card(width, height, SdrCodes), 8, Sdr709Encoding());
    RequireTags(file, "bt709", "bt709", "bt709");
    return file;
}

// The SDR card through zscale's conversion, `transfer` "arib-std-b67" or "smpte2084".
std::string ZscaleCardMovie(const std::string& transfer, int width, int height)
{
    const std::string file =
        MakeMovie("hdr-card-" + transfer + "-" + std::to_string(height), Card(width, height, SdrCodes), 8,
                  HdrEncoding(transfer, SdrToHdr(transfer)));
    RequireTags(file, "bt2020", transfer, "bt2020nc");
    return file;
}

// The SDR card in HLG by the formulas alone, written here in ten bits.
std::string Bt2100HlgCardMovie(int width, int height)
{
    const std::string file = MakeMovie("hdr-card-hlg-" + std::to_string(height),
                                       Card(width, height, HlgCodes), 10, HdrEncoding("arib-std-b67", ""));
    RequireTags(file, "bt2020", "arib-std-b67", "bt2020nc");
    return file;
}

// ---------------------------------------------------------------------------------------------
// The PQ card: greys at known light from black to 4000 nits, and BT.2020's primaries and
// secondaries at 100 nits in their channels, which BT.709 cannot show.

const std::vector<double> kPqGreyNits = {0, 20, 50, 100, 203, 400, 1000, 4000};

struct WideColour {
    const char* name;
    Rgb light;    // linear BT.2020, nits
};
const std::vector<WideColour> kWideColours = {
    {"BT.2020 red", {100, 0, 0}},      {"BT.2020 green", {0, 100, 0}},    {"BT.2020 blue", {0, 0, 100}},
    {"BT.2020 cyan", {0, 100, 100}},   {"BT.2020 magenta", {100, 0, 100}}, {"BT.2020 yellow", {100, 100, 0}},
};

constexpr int kPqRow = 144;

Rect PqGreyPatch(std::size_t i)
{
    const int width = 1280 / static_cast<int>(kPqGreyNits.size());
    return {static_cast<int>(i) * width, 0, width, kPqRow};
}

Rect WideColourPatch(std::size_t i)
{
    const int width = 1280 / static_cast<int>(kWideColours.size()) / 2 * 2;
    return {static_cast<int>(i) * width, kPqRow, width, kPqRow};
}

Picture PqCard()
{
    Picture card(1280, 720, {64, 512, 512});
    for (std::size_t i = 0; i < kPqGreyNits.size(); ++i) {
        const double signal = PqSignal(kPqGreyNits[i]);
        card.Fill(PqGreyPatch(i), LimitedCodes({signal, signal, signal}, kBt2020, 10));
    }
    for (std::size_t i = 0; i < kWideColours.size(); ++i) {
        const Rgb& l = kWideColours[i].light;
        card.Fill(WideColourPatch(i), LimitedCodes({PqSignal(l.r), PqSignal(l.g), PqSignal(l.b)}, kBt2020, 10));
    }
    return card;
}

// With the mastering display and content light level HDR10 carries (peak 4000 nits), or with
// neither, when the converter has to assume 1000 nits.
std::string PqCardMovie(bool withPeak)
{
    const std::string peak = withPeak ? ":master-display=G(13250,34500)B(7500,3000)R(34000,16000)WP(15635,16450)"
                                        "L(40000000,50):max-cll=4000,400"
                                      : "";
    const std::string file = MakeMovie(withPeak ? "hdr-pq-card-4000" : "hdr-pq-card-unknown-peak", PqCard(), 10,
                                       HdrEncoding("smpte2084", "", peak));
    RequireTags(file, "bt2020", "smpte2084", "bt2020nc");
    const auto probed = RunProcess({"ffprobe", "-v", "error", "-read_intervals", "%+#1", "-select_streams", "v:0",
                                    "-show_entries", "frame_side_data=side_data_type,max_content,max_luminance",
                                    "-of", "default=nw=1", file});
    const bool carriesPeak = probed.output.find("max_content=4000") != std::string::npos &&
                             probed.output.find("max_luminance=40000000/10000") != std::string::npos;
    if (carriesPeak != withPeak)
        throw std::runtime_error(file + (withPeak ? " lacks" : " has") + " HDR10 side data: " + probed.output);
    return file;
}

// A fine HLG grey ramp: the 10-bit code climbs from black (64) to HLG's peak (940) across the
// picture, one code every 1.5 columns.
std::string HlgRampMovie()
{
    Picture ramp(1280, 720, {64, 512, 512});
    for (int column = 0; column < ramp.width; ++column)
        ramp.SetLumaColumn(column, 0, ramp.height, 64 + 876.0 * column / (ramp.width - 1));
    const std::string file = MakeMovie("hdr-hlg-ramp", ramp, 10, HdrEncoding("arib-std-b67", ""));
    RequireTags(file, "bt2020", "arib-std-b67", "bt2020nc");
    return file;
}

// ---------------------------------------------------------------------------------------------
// The converted file, decoded by the ffmpeg CLI.

struct Conversion {
    TempDir dir;
    ProcessResult result;
    std::string output;

    explicit Conversion(const std::string& input, const std::vector<std::string>& quality = {})
        : result(RunProcess(Arguments(input, quality), dir.Path(), 120)), output(dir.File("output.mp4"))
    {
    }

    static std::vector<std::string> Arguments(const std::string& input, const std::vector<std::string>& quality)
    {
        std::vector<std::string> arguments = {QUILLMAR_DOS_PATH, input};
        arguments.insert(arguments.end(), quality.begin(), quality.end());
        return arguments;
    }
};

// Every picture of a file as 8-bit 4:2:0 codes, as they are stored (the CLI converts nothing
// when the stream is yuv420p already).
class DecodedPictures {
public:
    explicit DecodedPictures(const std::string& file)
    {
        const auto info = mediachecks::StreamInfo(file, "v:0", "width,height");
        width = info.count("width") ? std::stoi(info.at("width")) : 0;
        height = info.count("height") ? std::stoi(info.at("height")) : 0;
        const auto decoded = RunProcess({"ffmpeg", "-nostdin", "-v", "error", "-i", file, "-map", "0:v:0",
                                         "-fps_mode", "passthrough", "-pix_fmt", "yuv420p", "-f", "rawvideo", "-"});
        bytes = decoded.output;
        const std::size_t pictureBytes = static_cast<std::size_t>(width) * height * 3 / 2;
        count = pictureBytes ? static_cast<int>(bytes.size() / pictureBytes) : 0;
    }

    // Mean codes over the rectangle of picture `index`; chroma from the chroma samples wholly
    // inside it (neutral when there is none, for a rectangle one column wide).
    YCbCr Mean(int index, const Rect& r) const
    {
        const std::size_t base = static_cast<std::size_t>(index) * width * height * 3 / 2;
        const std::size_t chromaPlane = static_cast<std::size_t>(width / 2) * (height / 2);
        double y = 0, cb = 0, cr = 0, chromaCount = 0;
        for (int row = r.y; row < r.y + r.height; ++row)
            for (int column = r.x; column < r.x + r.width; ++column)
                y += Sample(base + static_cast<std::size_t>(row) * width + column);
        const std::size_t cbBase = base + static_cast<std::size_t>(width) * height;
        for (int row = r.y / 2; row < (r.y + r.height) / 2; ++row)
            for (int column = r.x / 2; column < (r.x + r.width) / 2; ++column) {
                const std::size_t at = static_cast<std::size_t>(row) * (width / 2) + column;
                cb += Sample(cbBase + at);
                cr += Sample(cbBase + chromaPlane + at);
                ++chromaCount;
            }
        const double lumaCount = static_cast<double>(r.width) * r.height;
        if (chromaCount == 0)    // a rectangle narrower than a chroma sample: luma only
            return {y / lumaCount, 128, 128};
        return {y / lumaCount, cb / chromaCount, cr / chromaCount};
    }

    int width = 0, height = 0, count = 0;

private:
    double Sample(std::size_t at) const { return static_cast<unsigned char>(bytes[at]); }

    std::string bytes;
};

// What every converted HDR file must be: a success, a whole file, SDR tags. False when there is
// no file to look into.
bool ExpectWholeSdrFile(const Conversion& conversion, const std::string& source, int height)
{
    EXPECT_EQ(conversion.result.exitStatus, 0) << testsupport::TraceTail(conversion.result.errors);
    if (conversion.result.exitStatus != 0 || !testsupport::FileExists(conversion.output))
        return false;
    EXPECT_EQ(mediachecks::DecodedFrameCount(conversion.output, "v:0"), mediachecks::DecodedFrameCount(source, "v:0"));
    std::string messages;
    EXPECT_TRUE(mediachecks::DecodesCleanly(conversion.output, &messages)) << messages;
    auto tags = mediachecks::StreamInfo(conversion.output, "v:0",
                                        "color_primaries,color_transfer,color_space,color_range,pix_fmt");
    EXPECT_EQ(tags["pix_fmt"], "yuv420p");
    EXPECT_EQ(tags["color_range"], "tv");
    // SD gets the tags an SD source that names no colours gets, whose matrix is BT.601's; the
    // mapped pictures' BT.709 primaries and BT.1886 curve are what SD players take them for.
    const std::string usual = height >= 720 ? "bt709" : "smpte170m";
    EXPECT_EQ(tags["color_primaries"], usual);
    EXPECT_EQ(tags["color_transfer"], usual);
    EXPECT_EQ(tags["color_space"], usual);
    for (const auto& [key, value] : tags)
        for (const char* hdr : {"bt2020", "smpte2084", "arib-std-b67"})
            EXPECT_EQ(value.find(hdr), std::string::npos) << key << "=" << value;
    return true;
}

// The largest of many readings and where it was, for one failure instead of hundreds.
struct Worst {
    double value = 0;
    int at = -1;
    void Take(double reading, int where)
    {
        if (at < 0 || reading > value)
            value = reading, at = where;
    }
};

// Failed checks so far in the running test: a case's loop over pictures stops at the first
// picture with a failure instead of repeating it for every picture.
int FailuresSoFar()
{
    const testing::TestResult* result = testing::UnitTest::GetInstance()->current_test_info()->result();
    int failed = 0;
    for (int i = 0; i < result->total_part_count(); ++i)
        failed += result->GetTestPartResult(i).failed() ? 1 : 0;
    return failed;
}

Matrix MatrixOf(const std::string& file)
{
    return mediachecks::StreamInfo(file, "v:0", "color_space").at("color_space") == "bt709" ? kBt709 : kBt601;
}

// ---------------------------------------------------------------------------------------------

struct CardCase {
    const char* name;
    int width, height;
    std::function<std::string(int width, int height)> source;
    // Whether the colour patches are held against the SDR card too, not the greys alone.
    bool colours;
};

// The SDR card, brought into HLG or PQ with its white at HDR's reference white, converts to what
// the SDR card converts to: both take the same colour boost and x264, so what differs is the
// mapping alone. Greys up to 90 % of SDR's signal come back; above it the shoulder that makes
// room for highlights lowers them a little, and SDR's white lands near 224.
TEST(HdrConversion, CardsComeBackAsTheSdrCardDoes)
{
    const auto hlg = [](int width, int height) { return Bt2100HlgCardMovie(width, height); };
    const CardCase cases[] = {
        {"PQ by zscale", 1280, 720, [](int w, int h) { return ZscaleCardMovie("smpte2084", w, h); }, true},
        {"HLG by formulas", 1280, 720, hlg, true},
        {"HLG by zscale", 1280, 720, [](int w, int h) { return ZscaleCardMovie("arib-std-b67", w, h); }, true},
        {"HLG by formulas, SD", 640, 360, hlg, true},
    };
    std::map<int, std::unique_ptr<DecodedPictures>> references;    // the SDR card's, for each size
    for (const CardCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto& reference = references[c.height];
        if (!reference) {
            const Conversion sdr(SdrCardMovie(c.width, c.height));
            ASSERT_EQ(sdr.result.exitStatus, 0) << testsupport::TraceTail(sdr.result.errors);
            reference = std::make_unique<DecodedPictures>(sdr.output);
        }
        const std::string source = c.source(c.width, c.height);
        Conversion conversion(source);
        if (!ExpectWholeSdrFile(conversion, source, c.height))
            continue;

        const DecodedPictures& expected = *reference;
        const DecodedPictures seen(conversion.output);
        ASSERT_EQ(seen.width, expected.width);
        ASSERT_EQ(seen.height, expected.height);
        ASSERT_GT(seen.count, 0);
        ASSERT_EQ(seen.count, expected.count);
        const Matrix matrix = MatrixOf(conversion.output);
        const CardLayout layout(seen.width, seen.height);

        const int failuresBefore = FailuresSoFar();
        for (int picture = 0; picture < seen.count && FailuresSoFar() == failuresBefore; ++picture) {
            SCOPED_TRACE("picture " + std::to_string(picture));
            for (std::size_t i = 0; i < kGreys.size(); ++i) {
                const int code = kGreys[i];
                const YCbCr want = expected.Mean(picture, layout.greys[i].Inner());
                const YCbCr got = seen.Mean(picture, layout.greys[i].Inner());
                SCOPED_TRACE("grey " + std::to_string(code));
                // Up to the knee (90 % of SDR's signal, code 213) nothing changes; above, the
                // shoulder lowers 220 by 2 and 235 by 11. x264 keeps flat patches to the level,
                // and the margins allow it one.
                if (code <= 200) {
                    EXPECT_NEAR(got.y, want.y, 1.0);
                } else if (code <= 220) {
                    EXPECT_NEAR(got.y, want.y - 2, 1.0);
                } else {
                    EXPECT_NEAR(got.y, want.y - 11, 1.5);
                }
                EXPECT_NEAR(got.cb, 128, 1.0);
                EXPECT_NEAR(got.cr, 128, 1.0);
            }
            // The ramp, two columns at a time down the band, alike up to Y' 200: within 2
            // levels, as x264 codes a ramp with a level skipped here and there.
            const Rect ramp = layout.ramp.Inner();
            Worst apart;
            for (int column = 0; column < seen.width && RampCode(column + 1, seen.width) <= 200; column += 2) {
                const Rect strip{column, ramp.y, 2, ramp.height};
                apart.Take(std::abs(seen.Mean(picture, strip).y - expected.Mean(picture, strip).y), column);
            }
            EXPECT_LT(apart.value, 2.5) << "ramp column " << apart.at;
            if (!c.colours)
                continue;
            for (std::size_t i = 0; i < kColours.size(); ++i) {
                SCOPED_TRACE(kColours[i].name);
                const Rgb want = Levels(expected.Mean(picture, layout.colours[i].Inner()), matrix);
                const Rgb got = Levels(seen.Mean(picture, layout.colours[i].Inner()), matrix);
                // The 75 % colours lie on BT.709's edge, inside the gamut knee: mixed in light
                // with the grey of their own luminance, their unlit channels rise from 0 by 3 to
                // 21 levels (most for green, cyan and yellow, whose unlit channels carry little
                // luminance) and the lit ones move by a few levels, most where the colour boost
                // then treats the lifted colour differently (75 % cyan's B' by up to 8). The skin
                // tones lie well inside the knee and come back as they were, within 2 levels at
                // 1280x720; at 640x360 the lower level's x264 (rate factor 25) moves a dark
                // patch's chroma by a little more, up to 4.
                const bool edge = std::min({want.r, want.g, want.b}) < 20;
                const double inside = seen.height < 720 ? 4.5 : 2.5;
                for (const auto& [name, w, g] : {std::tuple{"R'", want.r, got.r}, std::tuple{"G'", want.g, got.g},
                                                 std::tuple{"B'", want.b, got.b}}) {
                    if (edge && w < 20) {
                        EXPECT_GE(g, w - 1) << name;
                        EXPECT_LE(g, 25) << name;
                    } else {
                        EXPECT_NEAR(g, w, edge ? 8.5 : inside) << name;
                    }
                }
                // Luminance and hue stay. The hue is held against the card's own colour, not the
                // SDR card's output: the colour boost works on gamma-coded channels and turns
                // hues by itself, differently for a colour whose unlit channels were lifted (it
                // turns the SDR card's 75 % cyan by 6 degrees, the mapped one by 2).
                EXPECT_NEAR(LuminanceOf(LightOf(got), false) / LuminanceOf(LightOf(want), false), 1.0, 0.08);
                const Rgb& card = kColours[i].signal;
                EXPECT_NEAR(HueDifference(HueDegrees(XyOf(LightOf(got), false)), HueDegrees(XyOf(LightOf(card), false))),
                            0, 3.5);
            }
        }
    }
}

// Light above reference white is not clipped: 203, 400, 1000 and 4000 nits stay distinct steps
// in that order under SDR's white when the stream says its peak is 4000 nits; without the
// stream's word the converter assumes 1000 nits, and 1000 nits reaches the top. Below reference
// white, PQ's absolute light comes out as BT.1886 shows it with 203 nits as white.
TEST(HdrConversion, HighlightsStayDistinctUpToTheStreamsPeak)
{
    std::map<bool, std::vector<double>> lumaOf;    // by whether the peak was given: Y' per grey
    for (const bool withPeak : {true, false}) {
        SCOPED_TRACE(withPeak ? "peak 4000 nits" : "peak unknown");
        const std::string source = PqCardMovie(withPeak);
        Conversion conversion(source);
        if (!ExpectWholeSdrFile(conversion, source, 720))
            continue;
        const DecodedPictures seen(conversion.output);
        ASSERT_GT(seen.count, 0);
        std::vector<double>& luma = lumaOf[withPeak];
        const int failuresBefore = FailuresSoFar();
        for (int picture = 0; picture < seen.count && FailuresSoFar() == failuresBefore; ++picture) {
            SCOPED_TRACE("picture " + std::to_string(picture));
            luma.clear();
            for (std::size_t i = 0; i < kPqGreyNits.size(); ++i) {
                const YCbCr got = seen.Mean(picture, PqGreyPatch(i).Inner());
                luma.push_back(got.y);
                SCOPED_TRACE(std::to_string(kPqGreyNits[i]) + " nits");
                EXPECT_NEAR(got.cb, 128, 1.0);
                EXPECT_NEAR(got.cr, 128, 1.0);
                EXPECT_LE(got.y, 235.5);
                if (kPqGreyNits[i] <= 100) {
                    EXPECT_NEAR(got.y, Bt1886Code(kPqGreyNits[i] / 203), 1.0);
                }
            }
            EXPECT_NEAR(luma[4], 224, 2.0) << "reference white";
            for (std::size_t i = 1; i < luma.size(); ++i) {
                if (!withPeak && kPqGreyNits[i] > 1000) {
                    EXPECT_NEAR(luma[i], luma[i - 1], 0.5) << "beyond the peak, " << kPqGreyNits[i] << " nits";
                } else {
                    EXPECT_GE(luma[i], luma[i - 1] + 1) << kPqGreyNits[i] << " nits against " << kPqGreyNits[i - 1];
                }
            }
        }
    }
    // The peak decides where 1000 nits lands: SDR's white when it is the peak, below it when the
    // stream keeps room up to 4000.
    if (lumaOf[true].size() == kPqGreyNits.size() && lumaOf[false].size() == kPqGreyNits.size()) {
        EXPECT_GE(lumaOf[false][6], 234.5);
        EXPECT_LE(lumaOf[true][6], lumaOf[false][6] - 1.5);
        EXPECT_GE(lumaOf[true][7], 234.5);
    }
}

// BT.2020's primaries and secondaries, which BT.709 cannot show, are brought inside BT.709 toward
// the grey of their own luminance, so their hue (the angle around D65 in CIE xy) and luminance
// stay, and they stay strong colours. A channel clipped on its own would turn BT.2020 green some
// 13 degrees toward yellow and red some 5 toward orange.
TEST(HdrConversion, WideColoursKeepTheirHue)
{
    const std::string source = PqCardMovie(true);
    Conversion conversion(source);
    if (!ExpectWholeSdrFile(conversion, source, 720))
        return;
    const DecodedPictures seen(conversion.output);
    ASSERT_GT(seen.count, 0);
    const int failuresBefore = FailuresSoFar();
    for (int picture = 0; picture < seen.count && FailuresSoFar() == failuresBefore; ++picture) {
        SCOPED_TRACE("picture " + std::to_string(picture));
        for (std::size_t i = 0; i < kWideColours.size(); ++i) {
            const WideColour& colour = kWideColours[i];
            SCOPED_TRACE(colour.name);
            const Rgb levels = Levels(seen.Mean(picture, WideColourPatch(i).Inner()), kBt709);
            const Rgb output = LightOf(levels);
            const Chromaticity want = XyOf(colour.light, true);
            const Chromaticity got = XyOf(output, false);
            // The secondaries turn a little more than the primaries: the colour boost moves the
            // middle channel of a mixture (see CardsComeBackAsTheSdrCardDoes). The primaries land
            // close to BT.709's edge, where their unlit channels are a level or two above black
            // and eight bits and x264 decide the last degree.
            const bool primary = (colour.light.r > 0) + (colour.light.g > 0) + (colour.light.b > 0) == 1;
            EXPECT_NEAR(HueDifference(HueDegrees(got), HueDegrees(want)), 0, primary ? 2.0 : 3.5)
                << "xy " << got.x << ", " << got.y << " for " << want.x << ", " << want.y;
            EXPECT_LT(std::min({levels.r, levels.g, levels.b}), 0.3 * std::max({levels.r, levels.g, levels.b}));
            EXPECT_NEAR(LuminanceOf(output, false) / (LuminanceOf(colour.light, true) / 203), 1.0, 0.08);
        }
    }
}

// The SDR code BT.2100 gives an HLG grey of the 10-bit code `code` on the 1000-nit display, with
// 203 nits as SDR's white, before any shoulder.
double SdrCodeOfHlgGrey(double code)
{
    const double e = (code - 64) / 876;
    const double a = 0.17883277, b = 1 - 4 * a, c = 0.5 - a * std::log(4 * a);
    const double scene = e <= 0.5 ? e * e / 3 : (std::exp((e - c) / a) + b) / 12;
    return Bt1886Code(1000 * std::pow(scene, 1.2) / 203);
}

// A fine HLG ramp at the higher quality: the output follows BT.2100 up to the knee and climbs
// smoothly from black to white, never more than two levels from one column to the next (the
// ramp climbs a fraction of a level a column) and never back by more than x264's noise, so the
// tone curve and its tables have neither steps nor folds.
TEST(HdrConversion, FineHlgRampStaysSmooth)
{
    const std::string source = HlgRampMovie();
    Conversion conversion(source, {"x"});
    if (!ExpectWholeSdrFile(conversion, source, 720))
        return;
    const DecodedPictures seen(conversion.output);
    ASSERT_EQ(seen.width, 1280);
    ASSERT_GT(seen.count, 0);
    const int failuresBefore = FailuresSoFar();
    for (int picture = 0; picture < seen.count && FailuresSoFar() == failuresBefore; ++picture) {
        SCOPED_TRACE("picture " + std::to_string(picture));
        std::vector<double> columns;
        Worst apart;
        for (int column = 0; column < seen.width; ++column) {
            columns.push_back(seen.Mean(picture, {column, 0, 1, seen.height}).y);
            const double want = SdrCodeOfHlgGrey(std::round(64 + 876.0 * column / (seen.width - 1)));
            if (want <= 200)
                apart.Take(std::abs(columns.back() - want), column);
        }
        EXPECT_LE(apart.value, 1.5) << "from BT.2100 at column " << apart.at;
        EXPECT_NEAR(columns.front(), 16, 0.5);
        EXPECT_NEAR(columns.back(), 235, 0.5);
        Worst steepest, deepestFall;
        for (std::size_t i = 1; i < columns.size(); ++i) {
            steepest.Take(columns[i] - columns[i - 1], static_cast<int>(i));
            deepestFall.Take(columns[i - 1] - columns[i], static_cast<int>(i));
        }
        EXPECT_LT(steepest.value, 2.5) << "at column " << steepest.at;
        EXPECT_LE(deepestFall.value, 0.5) << "at column " << deepestFall.at;
    }
}

}  // namespace

