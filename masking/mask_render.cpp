#include "masking/mask_render.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/colour.h"
#include "core/parallel_rows.h"

const double kMaskZoomStepScales[kMaskZoomSteps] = {0.1, 0.25, 0.333333333, 0.5, 0.66666666666, 1, 2,  3,
                                                    4,   5,    6,           7,   8,             9, 10, 20};

double MaskZoomStep(double scale, bool zoomIn)
{
    if (zoomIn) {
        for (double step : kMaskZoomStepScales)
            if (step > scale)
                return step;
        return scale;
    }
    for (int i = kMaskZoomSteps - 1; i >= 0; --i)
        if (kMaskZoomStepScales[i] < scale)
            return kMaskZoomStepScales[i];
    return scale;
}

double MaskFitScale(int areaWidth, int areaHeight, int imageWidth, int imageHeight)
{
    if (imageWidth <= 0 || imageHeight <= 0)
        return 1.0;
    double scale;
    if (static_cast<int64_t>(areaWidth) * imageHeight >= static_cast<int64_t>(imageWidth) * areaHeight)
        scale = static_cast<double>(areaHeight - 20) / imageHeight;
    else
        scale = static_cast<double>(areaWidth - 20) / imageWidth;
    return std::clamp(scale, 0.01, 1.0);
}

int MaskViewToImage(int v, int displayOrigin, double scale, int sourceOrigin)
{
    return static_cast<int>((v - displayOrigin) / scale + 0.5) + sourceOrigin;
}

void MaskDisplaySize(const RECT& source, double scale, int* width, int* height)
{
    int w = source.right - source.left;
    int h = source.bottom - source.top;
    if (std::fabs(scale - 1.0) > 1e-10) {
        w = static_cast<int>(w * scale + 0.5);
        h = static_cast<int>(h * scale + 0.5);
    }
    *width = std::max(1, w);
    *height = std::max(1, h);
}

namespace {

struct Checker {
    uint8_t dark;
    uint8_t light;
};

inline uint8_t Over(int under, int channel, int alpha)
{
    return static_cast<uint8_t>((under * (255 - alpha) + channel * alpha) / 255);
}

}  // namespace

bool RenderMaskDisplay(const MaskRenderInput& input, PixelBuffer* out)
{
    const PixelBuffer* image = input.image;
    if (!image || !image->data || input.scale <= 0)
        return false;
    int outW, outH;
    MaskDisplaySize(input.source, input.scale, &outW, &outH);
    if (!(out->data && out->width == outW && out->height == outH && out->byteCount == outW * outH * 4) &&
        !AllocBgra8Buffer(out, outW, outH))
        return false;
    const int srcW = input.source.right - input.source.left;
    const int srcH = input.source.bottom - input.source.top;
    const double scale = input.scale;
    const bool average = scale < 1.0;
    const double half = 0.5 / scale;
    const int width = image->width;
    const int height = image->height;
    // Columns of the samples, -1 outside the image.
    std::vector<int> col0(static_cast<size_t>(outW)), col1(static_cast<size_t>(outW));
    for (int j = 0; j < outW; ++j) {
        const double x = static_cast<double>(j) * srcW / outW + input.source.left;
        const int a = static_cast<int>(x + 0.5);
        const int b = static_cast<int>(x + half + 0.5);
        col0[j] = a >= 0 && a < width ? a : -1;
        col1[j] = b >= 0 && b < width ? b : -1;
    }
    uint8_t background[4] = {0, 0, 0, 255};
    ConvertBgra16RunToBgra8(&input.background, background, 1);
    const int mode = input.mode;
    const Checker checker = mode == kMaskViewBlackWhite ? Checker{0, 255} : Checker{160, 240};
    ParallelRows(outH, 16, [&](int64_t first, int64_t end) {
        std::vector<Bgra16Pixel> row(static_cast<size_t>(outW));
        std::vector<uint8_t> alpha(static_cast<size_t>(outW));
        for (int i = static_cast<int>(first); i < static_cast<int>(end); ++i) {
            const double y = static_cast<double>(i) * srcH / outH + input.source.top + 0.5;
            const int r0 = static_cast<int>(y);
            const int r1 = static_cast<int>(y + half);
            const Bgra16Pixel* p0 = r0 >= 0 && r0 < height ? Bgra16Row(image, r0) : nullptr;
            const Bgra16Pixel* p1 = r1 >= 0 && r1 < height ? Bgra16Row(image, r1) : nullptr;
            for (int j = 0; j < outW; ++j) {
                if (average) {
                    uint32_t b = 0, g = 0, r = 0, a = 0;
                    auto add = [&](const Bgra16Pixel* rowPixels, int c) {
                        if (rowPixels && c >= 0) {
                            const Bgra16Pixel& p = rowPixels[c];
                            b += p.b;
                            g += p.g;
                            r += p.r;
                            a += p.a;
                        }
                    };
                    add(p0, col0[j]);
                    add(p0, col1[j]);
                    add(p1, col0[j]);
                    add(p1, col1[j]);
                    row[j] = {static_cast<uint16_t>(b >> 2), static_cast<uint16_t>(g >> 2),
                              static_cast<uint16_t>(r >> 2), 0};
                    alpha[j] = static_cast<uint8_t>(a >> 10);
                } else if (p0 && col0[j] >= 0) {
                    row[j] = p0[col0[j]];
                    alpha[j] = static_cast<uint8_t>(row[j].a >> 8);
                } else {
                    row[j] = {0, 0, 0, 0};
                    alpha[j] = 0;
                }
            }
            uint8_t* dst = out->data + static_cast<size_t>(i) * outW * 4;
            ConvertBgra16RunToBgra8(row.data(), dst, outW);
            for (int j = 0; j < outW; ++j) {
                uint8_t* px = dst + 4 * j;
                const int a = alpha[j];
                if (mode == kMaskViewMask) {
                    px[0] = px[1] = px[2] = static_cast<uint8_t>(a);
                } else if (a != 255) {
                    int under[3];
                    if (mode == kMaskViewColour) {
                        under[0] = background[0];
                        under[1] = background[1];
                        under[2] = background[2];
                    } else {
                        const int shade = ((j / 8) + (i / 8)) % 2 ? checker.dark : checker.light;
                        under[0] = under[1] = under[2] = shade;
                    }
                    px[0] = Over(under[0], px[0], a);
                    px[1] = Over(under[1], px[1], a);
                    px[2] = Over(under[2], px[2], a);
                }
                px[3] = 255;
            }
        }
    });
    return true;
}

namespace {

template <typename Fn>
void ForEachDisplayPixel(PixelBuffer* display, const RECT& source, double scale, const PixelBuffer* plane, Fn fn)
{
    if (!display || !display->data || !plane || !plane->data)
        return;
    const int srcW = source.right - source.left;
    const int srcH = source.bottom - source.top;
    for (int i = 0; i < display->height; ++i) {
        const int y = std::clamp(static_cast<int>(static_cast<double>(i) * srcH / display->height + source.top + 0.5), 0,
                                 plane->height - 1);
        uint8_t* dst = display->data + static_cast<size_t>(i) * display->width * 4;
        const uint8_t* planeRow = plane->data + static_cast<size_t>(y) * plane->width;
        for (int j = 0; j < display->width; ++j) {
            const int x = std::clamp(static_cast<int>(static_cast<double>(j) * srcW / display->width + source.left + 0.5),
                                     0, plane->width - 1);
            fn(dst + 4 * j, planeRow, x, y);
        }
    }
    (void)scale;
}

}  // namespace

void TintMaskRegions(PixelBuffer* display, const RECT& source, double scale, const PixelBuffer* plane0,
                     const PixelBuffer* plane1)
{
    if (!plane1 || !plane1->data || !plane0 || plane0->width != plane1->width || plane0->height != plane1->height)
        return;
    ForEachDisplayPixel(display, source, scale, plane0, [&](uint8_t* px, const uint8_t* row0, int x, int y) {
        const uint8_t v0 = row0[x];
        const uint8_t v1 = plane1->data[static_cast<size_t>(y) * plane1->width + x];
        // Index of the channel lifted: green inside, blue surely outside, red in between.
        const int lifted = v0 >= 129 ? 1 : v1 < 127 ? 0 : 2;
        for (int c = 0; c < 3; ++c) {
            const int kept = px[c] * 5 / 6;
            px[c] = static_cast<uint8_t>(c == lifted ? static_cast<int>(kept + 42.5) : kept);
        }
    });
}

void TintMaskStrokes(PixelBuffer* display, const RECT& source, double scale, const PixelBuffer* strokes,
                     bool showInside, bool showOutside)
{
    ForEachDisplayPixel(display, source, scale, strokes, [&](uint8_t* px, const uint8_t* row, int x, int) {
        const uint8_t v = row[x];
        if (v == 3 && showInside) {
            px[0] = static_cast<uint8_t>(px[0] / 2);
            px[1] = static_cast<uint8_t>((px[1] + 255) / 2);
            px[2] = static_cast<uint8_t>(px[2] / 2);
        } else if (v == 1 && showOutside) {
            px[0] = static_cast<uint8_t>((px[0] + 255) / 2);
            px[1] = static_cast<uint8_t>(px[1] / 2);
            px[2] = static_cast<uint8_t>(px[2] / 2);
        }
    });
}
