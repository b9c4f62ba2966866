#include "tools/paint_brush.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "algorithms/filters/gauss_blur.h"
#include "core/resample8.h"
#include "ui/resource_manager.h"

PaintBrush::PaintBrush()
{
    InitPixelBuffer(&preview);
    InitPixelBuffer(&mask);
}

PaintBrush::~PaintBrush()
{
    FreePixelBuffer(&preview);
    FreePixelBuffer(&mask);
}

PaintBrush::PaintBrush(const PaintBrush& other) : PaintBrush()
{
    *this = other;
}

PaintBrush& PaintBrush::operator=(const PaintBrush& other)
{
    if (this == &other)
        return *this;
    size = other.size;
    softness = other.softness;
    opacity = other.opacity;
    FreePixelBuffer(&preview);
    FreePixelBuffer(&mask);
    // A failed copy leaves the buffer empty; both are rebuilt on demand.
    if (other.preview.data)
        CopyBgra8Buffer(&preview, &other.preview);
    if (other.mask.data && AllocPlane8Buffer(&mask, other.mask.width, other.mask.height))
        std::memcpy(mask.data, other.mask.data, static_cast<size_t>(other.mask.width) * other.mask.height);
    return *this;
}

void PaintBrush::Clamp()
{
    size = std::clamp(size, kBrushSizeMin, kBrushSizeMax);
    softness = std::clamp(softness, 0, kBrushSoftnessMax);
    opacity = std::clamp(opacity, kBrushOpacityMin, kBrushOpacityMax);
}

bool PaintBrush::BuildMask(bool capSize)
{
    const int32_t uncapped = std::max(size, kBrushSizeMin);
    Clamp();
    if (!capSize)
        size = uncapped;
    FreePixelBuffer(&mask);
    const double d = (softness / 80.0 + 1.0) * size;
    // In 64 bits: an uncapped size of a huge document would overflow the side's square.
    const int64_t wide = static_cast<int64_t>(d + 1.0);
    if (PixelBufferBytes(wide, wide, 1) < 0)
        return false;
    const int side = static_cast<int>(wide);
    const double c = d / 2.0;
    const double r = size / 2.0;
    ScopedPixelBuffer disc;
    if (!AllocPlane8Buffer(disc, side, side))
        return false;
    for (int i = 0; i < side; ++i) {
        uint8_t* row = disc->data + static_cast<size_t>(i) * side;
        for (int j = 0; j < side; ++j) {
            const double t = std::hypot(j - c, i - c);
            int v = 255;
            if (t > r + 0.5)
                v = 0;
            else if (t > r - 0.5)
                v = 255 - static_cast<int>((t - r + 0.5) * 255.0);
            row[j] = static_cast<uint8_t>(std::clamp(v, 0, 255));
        }
    }
    if (softness > 0) {
        CGaussBlur blur;
        if (!blur.BlurMask(disc, &mask, softness * size / 400.0)) {
            FreePixelBuffer(&mask);
            return false;
        }
    } else {
        if (!AllocPlane8Buffer(&mask, side, side))
            return false;
        std::memcpy(mask.data, disc->data, static_cast<size_t>(side) * side);
    }
    const size_t n = static_cast<size_t>(mask.width) * mask.height;
    for (size_t k = 0; k < n; ++k) {
        const int v = mask.data[k];
        if (v < 128) {
            const int t = 128 - v;
            mask.data[k] = static_cast<uint8_t>((128 - t * t / 128) * v / 128);
        }
    }
    return true;
}

bool PaintBrush::MakePreview(int n)
{
    if (n < 1)
        return false;
    if (!mask.data && !BuildMask())
        return false;
    const int side = mask.width;
    const int alphaScale = opacity + 10;
    auto pixelFor = [&](uint8_t m, uint8_t* out) {
        const int a = static_cast<int>(std::sqrt(m / 255.0) * 255.0) * alphaScale / 110;
        out[0] = out[1] = out[2] = 240;
        out[3] = static_cast<uint8_t>(std::clamp(a, 0, 255));
    };
    FreePixelBuffer(&preview);
    if (n >= side) {
        if (!AllocBgra8Buffer(&preview, n, n))
            return false;
        std::memset(preview.data, 0, static_cast<size_t>(preview.byteCount));
        const int offset = (n - side) / 2;
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x)
                pixelFor(mask.data[static_cast<size_t>(y) * side + x], Bgra8PixelAddress(&preview, x + offset, y + offset));
        return true;
    }
    ScopedPixelBuffer full;
    if (!AllocBgra8Buffer(full, side, side))
        return false;
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
            pixelFor(mask.data[static_cast<size_t>(y) * side + x], Bgra8PixelAddress(full, x, y));
    RectI32 whole{0, 0, 0, 0};
    if (!ScaleBgra8Buffer(full, &preview, n, n, 2, &whole))
        return false;
    const std::u16string label = [this] {
        const std::string digits = std::to_string(size);
        return std::u16string(digits.begin(), digits.end());
    }();
    const RECT corner{0, 0, n, n};
    // The number is a help, not part of the brush: a failed text render keeps the picture.
    Resources.painter.DrawTextAligned(&preview, label, 10, &corner, 0xC0C0C0, 0, 0);
    return true;
}

int LargestBrushSize(int width, int height)
{
    const int shorter = std::min(width, height);
    const int longer = std::max(width, height);
    return std::max(shorter / 8, longer / 20);
}

int SteppedBrushSize(int size, bool enlarge, int width, int height)
{
    if (enlarge) {
        const int limit = std::min(kBrushSizeMax, LargestBrushSize(width, height));
        return std::min(limit, static_cast<int>((4LL * size + 2) / 3));
    }
    return std::max(1, 2 * size / 3);
}
