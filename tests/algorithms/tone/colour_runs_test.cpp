// The vectorised HSL and YCbCr conversions give exactly what the engine's reference conversions give.
#include "algorithms/tone/colour_runs.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "algorithms/tone/colour_adjust.h"
#include "core/colour.h"
#include "core/random15.h"

namespace colour_runs_test {
namespace {

// Grey levels, extremes, ties between the largest channels, lightness around one half, and many
// random pixels.
std::vector<Bgra16Pixel> Samples()
{
    std::vector<Bgra16Pixel> pixels;
    const uint16_t levels[] = {0, 1, 2, 255, 256, 32767, 32768, 32769, 65534, 65535};
    for (uint16_t b : levels)
        for (uint16_t g : levels)
            for (uint16_t r : levels)
                pixels.push_back({b, g, r, 1234});
    Random15Generator random(77);
    auto next = [&random] { return static_cast<uint16_t>((random.Next() << 1) ^ (random.Next() >> 7)); };
    for (int i = 0; i < 300000; ++i)
        pixels.push_back({next(), next(), next(), next()});
    return pixels;
}

using RunConversion = void (*)(Bgra16Pixel*, int);

// Converts the samples once with the reference and once in odd-sized runs (which leave tails after
// the vector loops); every pixel must match.
void ExpectSameAsReference(const std::function<void(PixelBuffer*)>& reference, RunConversion run)
{
    const std::vector<Bgra16Pixel> input = Samples();
    std::vector<Bgra16Pixel> expected = input, actual = input;
    PixelBuffer whole = {nullptr, reinterpret_cast<uint8_t*>(expected.data()), static_cast<int32_t>(expected.size()), 1,
                         static_cast<int32_t>(expected.size() * 8), static_cast<int32_t>(expected.size())};
    reference(&whole);
    for (size_t at = 0; at < actual.size(); at += 509)
        run(actual.data() + at, static_cast<int>(std::min<size_t>(509, actual.size() - at)));
    for (size_t i = 0; i < input.size(); ++i) {
        const Bgra16Pixel& e = expected[i];
        const Bgra16Pixel& a = actual[i];
        ASSERT_TRUE(e.b == a.b && e.g == a.g && e.r == a.r && e.a == a.a)
            << "pixel " << i << ": " << input[i].b << " " << input[i].g << " " << input[i].r;
    }
}

TEST(ColourRuns, YccConversionsMatchTheReferenceBitForBit)
{
    ExpectSameAsReference(RgbToYcc16, RgbToYccRun);
    // Any three samples read as Y, Cb and Cr, far outside the colours too.
    ExpectSameAsReference(YccToRgb16, YccToRgbRun);
}

TEST(HslRuns, RgbToHslMatchesTheReferenceBitForBit)
{
    const std::vector<Bgra16Pixel> input = Samples();
    std::vector<Bgra16Pixel> expected = input, actual = input;
    RgbToHsl16(reinterpret_cast<uint16_t*>(expected.data()), static_cast<int>(expected.size()));
    // Odd run lengths leave tails after the vector loops.
    for (size_t at = 0; at < actual.size(); at += 509)
        RgbToHslRun(actual.data() + at, static_cast<int>(std::min<size_t>(509, actual.size() - at)));
    for (size_t i = 0; i < input.size(); ++i) {
        const Bgra16Pixel& e = expected[i];
        const Bgra16Pixel& a = actual[i];
        ASSERT_TRUE(e.b == a.b && e.g == a.g && e.r == a.r && e.a == a.a)
            << "pixel " << i << " b g r " << input[i].b << " " << input[i].g << " " << input[i].r;
    }
}

TEST(HslRuns, HslToRgbMatchesTheReferenceBitForBit)
{
    // Read as hue (R slot), saturation (G) and lightness (B): zero saturation included.
    const std::vector<Bgra16Pixel> input = Samples();
    std::vector<Bgra16Pixel> expected = input, actual = input;
    HslToRgb16(reinterpret_cast<uint16_t*>(expected.data()), static_cast<int>(expected.size()));
    for (size_t at = 0; at < actual.size(); at += 509)
        HslToRgbRun(actual.data() + at, static_cast<int>(std::min<size_t>(509, actual.size() - at)));
    for (size_t i = 0; i < input.size(); ++i) {
        const Bgra16Pixel& e = expected[i];
        const Bgra16Pixel& a = actual[i];
        ASSERT_TRUE(e.b == a.b && e.g == a.g && e.r == a.r && e.a == a.a)
            << "pixel " << i << " h s l " << input[i].r << " " << input[i].g << " " << input[i].b;
    }
}

// The fused pass of colour adjustment against the reference steps: to HSL, the three tables, back.
// Saturation -100 empties the saturation table, so every pixel takes the grey path.
TEST(HslRuns, AdjustHslRunMatchesTheReferenceStepsBitForBit)
{
    const std::vector<Bgra16Pixel> input = Samples();
    struct Setting {
        int hue, saturation, lightness;
    };
    for (const Setting& setting : {Setting{10, 25, 5}, Setting{-73, -40, -90}, Setting{100, -100, 60}}) {
        std::vector<uint16_t> hue(65536), saturation(65536), lightness(65536);
        CColorAdjust::BuildHueTable(hue.data(), setting.hue);
        CColorAdjust::BuildSaturationTable(saturation.data(), setting.saturation);
        CColorAdjust::BuildLightnessTable(lightness.data(), setting.lightness);
        std::vector<double> saturationUnit(65536), lightnessUnit(65536);
        FillUnitLevels(saturationUnit.data(), saturation.data());
        FillUnitLevels(lightnessUnit.data(), lightness.data());
        const std::vector<uint32_t> lightness32(lightness.begin(), lightness.end());
        const HslRunTables tables{setting.hue * 32768 / 100, saturationUnit.data(), lightnessUnit.data(),
                                  lightness32.data()};

        std::vector<Bgra16Pixel> expected = input, actual = input;
        RgbToHsl16(reinterpret_cast<uint16_t*>(expected.data()), static_cast<int>(expected.size()));
        for (Bgra16Pixel& p : expected) {
            p.r = hue[p.r];
            p.g = saturation[p.g];
            p.b = lightness[p.b];
        }
        HslToRgb16(reinterpret_cast<uint16_t*>(expected.data()), static_cast<int>(expected.size()));
        for (size_t at = 0; at < actual.size(); at += 509)
            AdjustHslRun(actual.data() + at, static_cast<int>(std::min<size_t>(509, actual.size() - at)), tables);
        for (size_t i = 0; i < input.size(); ++i) {
            const Bgra16Pixel& e = expected[i];
            const Bgra16Pixel& a = actual[i];
            ASSERT_TRUE(e.b == a.b && e.g == a.g && e.r == a.r && e.a == a.a)
                << "hue " << setting.hue << " saturation " << setting.saturation << " lightness " << setting.lightness
                << ", pixel " << i << " b g r " << input[i].b << " " << input[i].g << " " << input[i].r;
        }
    }
}

}  // namespace
}  // namespace colour_runs_test
