// Colour comparisons of the cut-out tools: a perceptual distance between two working-format
// colours and the recovery of a foreground colour from a known background and alpha. Pure
// functions; they read the transfer tables (BuildGammaTables must have run).
#pragma once

#include "core/pixel_buffer.h"

// Euclidean distance in an opponent-colour space of the 8-bit sRGB codes, whose luminance axis
// (Rec. 709 weights) counts half; in 8-bit code units.
double ColorDistance16(const Bgra16Pixel& a, const Bgra16Pixel& b);

// The foreground colour that, blended with background at alpha, would give observed, pulled back
// toward observed where the unmixing overshoots. The result's alpha is alpha * 65535 (except above
// 0.95, where observed is returned whole).
Bgra16Pixel UnmixForegroundColor(const Bgra16Pixel& background, const Bgra16Pixel& observed, double alpha);
