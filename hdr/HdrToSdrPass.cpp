// The tables and the per-block walk; see HdrToSdrPass.h.
#include "hdr/HdrToSdrPass.h"

#include <algorithm>
#include <cmath>

#include "hdr/ColourVolume.h"

namespace {

std::uint8_t ToByte(float value)
{
    return static_cast<std::uint8_t>(std::clamp(std::lround(value), 0L, 255L));
}

float FourthRoot(float v)
{
    return std::sqrt(std::sqrt(std::max(v, 0.0f)));
}

const float kBt2020To709[3][3] = {{1.660491f, -0.587641f, -0.072850f},
                                  {-0.124550f, 1.132900f, -0.008349f},
                                  {-0.018151f, -0.100579f, 1.118730f}};

}  // namespace

void CHdrToSdrPass::Prepare(const HdrSignal& wanted)
{
    if (prepared && wanted == signal)
        return;
    signal = wanted;
    const double range = signal.fullRange ? 1023.0 : 876.0;
    lumaOffset = signal.fullRange ? 0.0f : 64.0f;
    lumaScale = static_cast<float>(1.0 / range);
    chromaScale = static_cast<float>(1.0 / (signal.fullRange ? 1023.0 : 896.0));
    const RgbFromYcbcr k = CoefficientsOf(signal.matrix);
    crToR = static_cast<float>(k.crToR);
    cbToG = static_cast<float>(k.cbToG);
    crToG = static_cast<float>(k.crToG);
    cbToB = static_cast<float>(k.cbToB);
    hlg = signal.transfer == HdrTransfer::Hlg;
    const LinearRgb red{1, 0, 0}, green{0, 1, 0}, blue{0, 0, 1};
    sceneWeights[0] = static_cast<float>(SceneLuminance(red, signal.bt2020Primaries));
    sceneWeights[1] = static_cast<float>(SceneLuminance(green, signal.bt2020Primaries));
    sceneWeights[2] = static_cast<float>(SceneLuminance(blue, signal.bt2020Primaries));
    largestLight = static_cast<float>(hlg ? HlgSystemScale(1.0) : LightOf(signal.transfer, 1.0));

    const double peak = PeakNitsOf(signal);
    light.resize(kTableSteps + 1);
    hlgScale.resize(kTableSteps + 1);
    toneScale.resize(kTableSteps + 1);
    bt1886.resize(kTableSteps + 1);
    for (int i = 0; i <= kTableSteps; ++i) {
        const double x = static_cast<double>(i) / kTableSteps;
        light[i] = static_cast<float>(LightOf(signal.transfer, x));
        hlgScale[i] = static_cast<float>(HlgSystemScale(x * x));
        toneScale[i] = static_cast<float>(ToneScale(largestLight * x * x * x * x, peak));
        bt1886[i] = static_cast<float>(Bt1886Signal(x * x * x * x));
    }
    for (int code = 0; code < 1024; ++code)
        greyLuma[static_cast<std::size_t>(code)] = MapToSdr(signal, code, 512, 512).y;
    prepared = true;
}

float CHdrToSdrPass::Lookup(const Table& table, float position)
{
    const float scaled = std::clamp(position, 0.0f, 1.0f) * kTableSteps;
    const int index = std::min(static_cast<int>(scaled), kTableSteps - 1);
    const float fraction = scaled - static_cast<float>(index);
    return table[static_cast<std::size_t>(index)] +
           fraction * (table[static_cast<std::size_t>(index) + 1] - table[static_cast<std::size_t>(index)]);
}

float CHdrToSdrPass::GreyLumaAt(float y) const
{
    const float clamped = std::clamp(y, 0.0f, 1023.0f);
    const int index = std::min(static_cast<int>(clamped), 1022);
    const float fraction = clamped - static_cast<float>(index);
    return greyLuma[static_cast<std::size_t>(index)] +
           fraction * (greyLuma[static_cast<std::size_t>(index) + 1] - greyLuma[static_cast<std::size_t>(index)]);
}

CHdrToSdrPass::Output CHdrToSdrPass::BlockColour(float y, float cb, float cr) const
{
    const float luma = (y - lumaOffset) * lumaScale;
    const float blue = (cb - 512.0f) * chromaScale;
    const float red = (cr - 512.0f) * chromaScale;
    float r = Lookup(light, luma + crToR * red);
    float g = Lookup(light, luma + cbToG * blue + crToG * red);
    float b = Lookup(light, luma + cbToB * blue);
    if (hlg) {
        const float scale = Lookup(hlgScale, std::sqrt(sceneWeights[0] * r + sceneWeights[1] * g + sceneWeights[2] * b));
        r *= scale, g *= scale, b *= scale;
    }
    const float tone = Lookup(toneScale, FourthRoot(std::max({r, g, b}) / largestLight));
    r *= tone, g *= tone, b *= tone;
    if (signal.bt2020Primaries) {
        const float r709 = kBt2020To709[0][0] * r + kBt2020To709[0][1] * g + kBt2020To709[0][2] * b;
        const float g709 = kBt2020To709[1][0] * r + kBt2020To709[1][1] * g + kBt2020To709[1][2] * b;
        const float b709 = kBt2020To709[2][0] * r + kBt2020To709[2][1] * g + kBt2020To709[2][2] * b;
        r = r709, g = g709, b = b709;
    }
    const float luminance = 0.2126f * r + 0.7152f * g + 0.0722f * b;
    const float smallest = std::min({r, g, b});
    if (signal.bt2020Primaries && luminance - smallest > static_cast<float>(kGamutKnee) * luminance) {
        const LinearRgb mapped = GamutMapped({r, g, b}, true);
        r = static_cast<float>(mapped.r), g = static_cast<float>(mapped.g), b = static_cast<float>(mapped.b);
    }
    if (const float largest = std::max({r, g, b}); largest > 1.0f)
        r /= largest, g /= largest, b /= largest;
    const float rs = Lookup(bt1886, FourthRoot(r));
    const float gs = Lookup(bt1886, FourthRoot(g));
    const float bs = Lookup(bt1886, FourthRoot(b));
    const SdrSample s = Bt709Codes(rs, gs, bs);
    return {s.y, s.cb, s.cr};
}

void CHdrToSdrPass::Convert(const std::uint16_t* const source[3], const int sourceStrides[3], int width, int height,
                            std::uint8_t* const target[3], const int targetStrides[3]) const
{
    if (!prepared)
        return;
    const auto row = [](const std::uint16_t* plane, int stride, int y) {
        return reinterpret_cast<const std::uint16_t*>(reinterpret_cast<const std::uint8_t*>(plane) +
                                                      static_cast<std::ptrdiff_t>(y) * stride);
    };
    for (int blockRow = 0; blockRow < (height + 1) / 2; ++blockRow) {
        const int rows = std::min(2, height - 2 * blockRow);
        const std::uint16_t* luma[2] = {row(source[0], sourceStrides[0], 2 * blockRow),
                                        row(source[0], sourceStrides[0], 2 * blockRow + rows - 1)};
        std::uint8_t* lumaOut[2] = {target[0] + static_cast<std::ptrdiff_t>(2 * blockRow) * targetStrides[0],
                                    target[0] + static_cast<std::ptrdiff_t>(2 * blockRow + rows - 1) * targetStrides[0]};
        const std::uint16_t* cbRow = row(source[1], sourceStrides[1], blockRow);
        const std::uint16_t* crRow = row(source[2], sourceStrides[2], blockRow);
        std::uint8_t* cbOut = target[1] + static_cast<std::ptrdiff_t>(blockRow) * targetStrides[1];
        std::uint8_t* crOut = target[2] + static_cast<std::ptrdiff_t>(blockRow) * targetStrides[2];
        for (int column = 0; column < (width + 1) / 2; ++column) {
            // A last odd row or column is read twice and written twice: the same values.
            const int x0 = 2 * column;
            const int x1 = std::min(x0 + 1, width - 1);
            const int y00 = luma[0][x0] & 1023, y01 = luma[0][x1] & 1023;
            const int y10 = luma[1][x0] & 1023, y11 = luma[1][x1] & 1023;
            const float mean = 0.25f * static_cast<float>(y00 + y01 + y10 + y11);
            const Output colour = BlockColour(mean, static_cast<float>(cbRow[column] & 1023),
                                              static_cast<float>(crRow[column] & 1023));
            const float offset = colour.y - GreyLumaAt(mean);
            lumaOut[0][x0] = ToByte(greyLuma[static_cast<std::size_t>(y00)] + offset);
            lumaOut[0][x1] = ToByte(greyLuma[static_cast<std::size_t>(y01)] + offset);
            lumaOut[1][x0] = ToByte(greyLuma[static_cast<std::size_t>(y10)] + offset);
            lumaOut[1][x1] = ToByte(greyLuma[static_cast<std::size_t>(y11)] + offset);
            cbOut[column] = ToByte(colour.cb);
            crOut[column] = ToByte(colour.cr);
        }
    }
}
