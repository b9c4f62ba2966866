// The HSL and YCbCr conversions of core/colour (RgbToHsl16, HslToRgb16, RgbToYcc16, YccToRgb16)
// for runs of Bgra16 pixels, with the same arithmetic step for step and so the same results bit
// for bit, written as loops without branches that the compiler vectorises; the machine code for
// the processor at hand is chosen when the program starts. HSL: hue in the R slot, saturation in
// G, lightness in B. YCbCr: Y in R, Cb in G, Cr in B. Alpha is left alone.
#pragma once

#include "core/pixel_buffer.h"

void RgbToHslRun(Bgra16Pixel* pixels, int count);
void HslToRgbRun(Bgra16Pixel* pixels, int count);
void RgbToYccRun(Bgra16Pixel* pixels, int count);
void YccToRgbRun(Bgra16Pixel* pixels, int count);
