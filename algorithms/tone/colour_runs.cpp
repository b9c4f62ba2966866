#include "algorithms/tone/colour_runs.h"

#include <algorithm>
#include <cstdint>

#include "core/vector_clones.h"

// One copy of each loop per vector width; the loader picks the widest the processor offers.
#define DV_COLOUR_CLONES DV_VECTOR_CLONES("default", "avx2", "arch=x86-64-v4")

namespace {

// v / 65535.0 for every level, divided once: a table load replaces a division in the loops.
struct UnitLevels {
    double value[65536];
    UnitLevels()
    {
        for (int v = 0; v < 65536; ++v)
            value[v] = v / 65535.0;
    }
};

const double* Unit()
{
    static const UnitLevels levels;
    return levels.value;
}

inline double HueComponent(double p, double q, double t)
{
    t = t < 0.0 ? t + 1.0 : t;
    t = t > 1.0 ? t - 1.0 : t;
    const double rising = p + (q - p) * 6.0 * t;
    const double falling = p + (q - p) * (2.0 / 3.0 - t) * 6.0;
    return 6.0 * t < 1.0 ? rising : 2.0 * t < 1.0 ? q : 3.0 * t < 2.0 ? falling : p;
}

// v / 65535.0 computed: the value the table holds. Where the pixels come in, dividing beats
// gathering from the 512 KiB table (about twice as fast measured on AVX-512 and AVX2 machines).
inline double Level(uint16_t v)
{
    return static_cast<double>(v) / 65535.0;
}

struct Hsl16 {
    int32_t h, s, l;
};

// Hue, saturation and lightness of unit levels as RgbToHsl16 computes them. Of the three hue terms
// ((max - c) / 6 + delta / 2) / delta the sector needs two: they are picked before the divisions,
// which are the dearest steps, and each is still computed as it would be alone; the sector's offset
// is added first, as in (1 / 3 + dR) - dB (and 0 + dB = dB, the terms being at least +0).
inline Hsl16 HslOf(double b, double g, double r)
{
    const double maxValue = r > g ? (r > b ? r : b) : (g > b ? g : b);
    const double minValue = r < g ? (r < b ? r : b) : (g < b ? g : b);
    const double delta = maxValue - minValue;
    const double l = (maxValue + minValue) * 0.5;
    // A grey pixel has neither hue nor saturation; its divisions are made harmless and unused.
    const bool grey = delta == 0.0;
    const double divisor = grey ? 1.0 : delta;
    const double lowSum = grey ? 1.0 : maxValue + minValue;
    const double highSum = grey ? 1.0 : 2.0 - maxValue - minValue;
    const double s = delta / (l < 0.5 ? lowSum : highSum);
    const bool redMax = r == maxValue, greenMax = g == maxValue;
    // Red: dB - dG; green: 1/3 + dR - dB; blue: 2/3 + dG - dR.
    const double first = redMax ? b : greenMax ? r : g;
    const double second = redMax ? g : greenMax ? b : r;
    const double offset = redMax ? 0.0 : greenMax ? 1.0 / 3.0 : 2.0 / 3.0;
    const double dFirst = ((maxValue - first) / 6.0 + delta / 2.0) / divisor;
    const double dSecond = ((maxValue - second) / 6.0 + delta / 2.0) / divisor;
    double h = offset + dFirst - dSecond;
    h = h < 0.0 ? h + 1.0 : h;
    h = h > 1.0 ? h - 1.0 : h;
    return {static_cast<int32_t>((grey ? 0.0 : h) * 65535.0) & 0xffff,
            static_cast<int32_t>((grey ? 0.0 : s) * 65535.0) & 0xffff, static_cast<int32_t>(l * 65535.0) & 0xffff};
}

}  // namespace

DV_COLOUR_CLONES void RgbToHslRun(Bgra16Pixel* pixels, int count)
{
    for (int i = 0; i < count; ++i) {
        const Hsl16 hsl = HslOf(Level(pixels[i].b), Level(pixels[i].g), Level(pixels[i].r));
        pixels[i].r = static_cast<uint16_t>(hsl.h);
        pixels[i].g = static_cast<uint16_t>(hsl.s);
        pixels[i].b = static_cast<uint16_t>(hsl.l);
    }
}

DV_COLOUR_CLONES void HslToRgbRun(Bgra16Pixel* pixels, int count)
{
    const double* unit = Unit();
    for (int i = 0; i < count; ++i) {
        const uint16_t lightness = pixels[i].b;
        const bool grey = pixels[i].g == 0;
        const double h = unit[pixels[i].r], s = unit[pixels[i].g], l = unit[lightness];
        const double q = l < 0.5 ? l * (1.0 + s) : l + s - l * s;
        const double p = 2.0 * l - q;
        const auto r = static_cast<uint16_t>(static_cast<int32_t>(HueComponent(p, q, h + 1.0 / 3.0) * 65535.0));
        const auto g = static_cast<uint16_t>(static_cast<int32_t>(HueComponent(p, q, h) * 65535.0));
        const auto b = static_cast<uint16_t>(static_cast<int32_t>(HueComponent(p, q, h - 1.0 / 3.0) * 65535.0));
        pixels[i].r = grey ? lightness : r;
        pixels[i].g = grey ? lightness : g;
        pixels[i].b = grey ? lightness : b;
    }
}

DV_COLOUR_CLONES void AdjustHslRun(Bgra16Pixel* pixels, int count, const HslRunTables& tables)
{
    const double* unit = Unit();
    const int hueShift = tables.hueShift;
    const double* saturationUnit = tables.saturationUnit;
    const double* lightnessUnit = tables.lightnessUnit;
    const uint32_t* lightnessTable = tables.lightness;
    for (int i = 0; i < count; ++i) {
        // RgbToHslRun, step for step.
        const Hsl16 hsl = HslOf(Level(pixels[i].b), Level(pixels[i].g), Level(pixels[i].r));
        const int32_t hue16 = hsl.h, saturation16 = hsl.s, lightness16 = hsl.l;
        // The tables, then HslToRgbRun step for step on their values.
        const uint32_t lightness = lightnessTable[lightness16];
        const double hh = unit[(hue16 + hueShift) & 0xffff];
        const double ss = saturationUnit[saturation16];
        const double ll = lightnessUnit[lightness16];
        const bool flat = ss == 0.0;  // a saturation table entry of 0, the only level whose unit value is 0
        const double q = ll < 0.5 ? ll * (1.0 + ss) : ll + ss - ll * ss;
        const double p = 2.0 * ll - q;
        const auto outR = static_cast<uint16_t>(static_cast<int32_t>(HueComponent(p, q, hh + 1.0 / 3.0) * 65535.0));
        const auto outG = static_cast<uint16_t>(static_cast<int32_t>(HueComponent(p, q, hh) * 65535.0));
        const auto outB = static_cast<uint16_t>(static_cast<int32_t>(HueComponent(p, q, hh - 1.0 / 3.0) * 65535.0));
        // A blend by mask rather than a choice: the compiler would move the table load into the
        // branch that uses it and then give up on the vectors.
        const uint32_t keep = flat ? 0xffffu : 0u;
        pixels[i].r = static_cast<uint16_t>((outR & ~keep) | (lightness & keep));
        pixels[i].g = static_cast<uint16_t>((outG & ~keep) | (lightness & keep));
        pixels[i].b = static_cast<uint16_t>((outB & ~keep) | (lightness & keep));
    }
}

void FillUnitLevels(double* unitLevels, const uint16_t* table)
{
    const double* unit = Unit();
    for (int v = 0; v < 65536; ++v)
        unitLevels[v] = unit[table[v]];
}

DV_COLOUR_CLONES void RgbToYccRun(Bgra16Pixel* pixels, int count)
{
    for (int i = 0; i < count; ++i) {
        const int32_t b = pixels[i].b, g = pixels[i].g, r = pixels[i].r;
        const int32_t y = (601 * g + 306 * r + 117 * b) >> 10;
        const int32_t cb = std::clamp(((b - y) * 579 >> 10) + 32768, 0, 65535);
        const int32_t cr = std::clamp(((r - y) * 730 >> 10) + 32768, 0, 65535);
        pixels[i].r = static_cast<uint16_t>(y);
        pixels[i].g = static_cast<uint16_t>(cb);
        pixels[i].b = static_cast<uint16_t>(cr);
    }
}

// Every product stays below 2^31 (1812 x 32768 at most), so 32 bits hold what the reference
// computes in 64.
DV_COLOUR_CLONES void YccToRgbRun(Bgra16Pixel* pixels, int count)
{
    for (int i = 0; i < count; ++i) {
        const int32_t y = pixels[i].r, cb = pixels[i].g - 32768, cr = pixels[i].b - 32768;
        const int32_t r = y + ((1437 * cr) >> 10);
        const int32_t g = y - ((731 * cr + 352 * cb) >> 10);
        const int32_t b = y + ((1812 * cb) >> 10);
        pixels[i].r = static_cast<uint16_t>(std::clamp(r, 0, 65535));
        pixels[i].g = static_cast<uint16_t>(std::clamp(g, 0, 65535));
        pixels[i].b = static_cast<uint16_t>(std::clamp(b, 0, 65535));
    }
}
