// The arithmetic of the mask view: zoom steps, best fit, the view-to-image mapping and the
// rendering of the shown part of a 16-bit image into the 8-bit display picture in one of the five
// view modes. Pure functions, shared by the view, the mask tools and the benchmarks.
#pragma once

#include <cstdint>

#include "core/pixel_buffer.h"
#include "platform/window_types.h"

// View modes.
constexpr int kMaskViewReference = 0;  // the untouched image over a grey checkerboard
constexpr int kMaskViewNormal = 1;     // the working image over a grey checkerboard
constexpr int kMaskViewBlackWhite = 2; // over a black and white checkerboard
constexpr int kMaskViewMask = 3;       // the mask alone as grey
constexpr int kMaskViewColour = 4;     // over the background colour
constexpr int kMaskViewModes = 5;

constexpr int kMaskZoomSteps = 16;
extern const double kMaskZoomStepScales[kMaskZoomSteps];

// The next zoom step in or out from scale; scale itself at either end.
double MaskZoomStep(double scale, bool zoomIn);
// The best-fit scale of an image in an area (10 pixels margin on the limiting side), at most 1.
double MaskFitScale(int areaWidth, int areaHeight, int imageWidth, int imageHeight);
// (int)((v - displayOrigin) / scale + 0.5) + sourceOrigin.
int MaskViewToImage(int v, int displayOrigin, double scale, int sourceOrigin);

// The display picture's size for a source rectangle at a scale: each side times the scale plus
// 0.5, truncated (the side itself at scale 1), at least 1.
void MaskDisplaySize(const RECT& source, double scale, int* width, int* height);

struct MaskRenderInput {
    const PixelBuffer* image = nullptr;  // Bgra16: the working or reference image
    RECT source{0, 0, 0, 0};             // shown part, right and bottom exclusive
    double scale = 1.0;
    int mode = kMaskViewNormal;
    Bgra16Pixel background{0, 0, 0, 0xFFFF};  // mode 4
};

// Renders into out (Bgra8, allocated at the display size; a buffer of that size is reused). Below
// 100 % four samples are averaged (colour = sum >> 2, alpha = sum >> 10), else the nearest pixel
// with its alpha's high byte; pixels outside the image count as 0. False when out cannot be
// allocated or the input is empty.
bool RenderMaskDisplay(const MaskRenderInput& input, PixelBuffer* out);

// Region tints of the inside/outside page over a rendered display picture: plane0 (surely
// inside) and plane1 (possibly inside) sampled at each display pixel's image point.
void TintMaskRegions(PixelBuffer* display, const RECT& source, double scale, const PixelBuffer* plane0,
                     const PixelBuffer* plane1);
// Stroke tints: value 3 green while showInside, value 1 blue while showOutside.
void TintMaskStrokes(PixelBuffer* display, const RECT& source, double scale, const PixelBuffer* strokes,
                     bool showInside, bool showOutside);
