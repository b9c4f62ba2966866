// The HSL and YCbCr conversions of core/colour (RgbToHsl16, HslToRgb16, RgbToYcc16, YccToRgb16)
// for runs of Bgra16 pixels, with the same arithmetic step for step and so the same results bit
// for bit, written as loops without branches that the compiler vectorises; the machine code for
// the processor at hand is chosen when the program starts. HSL: hue in the R slot, saturation in
// G, lightness in B. YCbCr: Y in R, Cb in G, Cr in B. Alpha is left alone.
#pragma once

#include <cstdint>

#include "core/pixel_buffer.h"

void RgbToHslRun(Bgra16Pixel* pixels, int count);
void HslToRgbRun(Bgra16Pixel* pixels, int count);
void RgbToYccRun(Bgra16Pixel* pixels, int count);

// Colour adjustment's change of hue, saturation and lightness in one pass over a run: the same as
// RgbToHslRun, then hue -> (hue + hueShift) & 0xffff, saturation and lightness through their
// 65536-entry tables, then HslToRgbRun, bit for bit, without storing the HSL values between.
// saturationUnit and lightnessUnit hold the tables' entries as unit values (FillUnitLevels);
// lightness is the lightness table widened to 32 bits (a grey result takes its level; the wide
// entries let the loop gather them as vectors).
struct HslRunTables {
    int hueShift;
    const double* saturationUnit;
    const double* lightnessUnit;
    const uint32_t* lightness;
};
void AdjustHslRun(Bgra16Pixel* pixels, int count, const HslRunTables& tables);
// unitLevels[v] = table[v] / 65535, as the conversions read levels.
void FillUnitLevels(double* unitLevels, const uint16_t* table);
void YccToRgbRun(Bgra16Pixel* pixels, int count);
