#include "algorithms/resample/free_rotation.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace {

// The dialogs convert degrees with this value, not a longer pi; stored steps depend on it.
constexpr double kDialogPi = 3.1415926;

// Positions far outside any image sample zeros; bounding them keeps the integer conversion defined.
constexpr double kPositionLimit = 1.0e9;

struct AxisTaps {
    int i0;
    int i1;
    unsigned f;  // weight of i1 in 1/256
};

AxisTaps SignedAxis(double s)
{
    s = std::clamp(s, -kPositionLimit, kPositionLimit);
    const double t = std::trunc(s);
    AxisTaps taps;
    taps.i0 = static_cast<int>(t);
    taps.i1 = s > 0 ? taps.i0 + 1 : taps.i0 - 1;
    taps.f = static_cast<unsigned>(std::fabs(s - t) * 256.0);
    return taps;
}

inline Bgra16Pixel FetchOrZero(const PixelBuffer* src, int x, int y, bool opaqueInside)
{
    if (x < 0 || y < 0 || x >= src->width || y >= src->height)
        return {0, 0, 0, 0};
    Bgra16Pixel p = Bgra16Row(src, y)[x];
    if (opaqueInside)
        p.a = 65535;
    return p;
}

inline uint16_t Mix(unsigned a, unsigned b, unsigned f)
{
    return static_cast<uint16_t>((a * (256 - f) + b * f) >> 8);
}

inline Bgra16Pixel MixPixels(const Bgra16Pixel& a, const Bgra16Pixel& b, unsigned f)
{
    return {Mix(a.b, b.b, f), Mix(a.g, b.g, f), Mix(a.r, b.r, f), Mix(a.a, b.a, f)};
}

// Moves a finished image into the destination record, freeing what the destination held.
void AdoptInto(PixelBuffer* destination, PixelBuffer* result)
{
    std::swap(*destination, *result);
    FreePixelBuffer(result);
}

bool HasPixels(const PixelBuffer* image)
{
    return image && image->data && image->width > 0 && image->height > 0;
}

}  // namespace

RotateParams MakeRotateParams(double radians, bool crop)
{
    RotateParams block{};
    block.size = sizeof(RotateParams);
    block.angle = radians;
    block.crop = crop ? 1 : 0;
    return block;
}

RotateParams MakeRotateParamsFromDegrees(int degrees, bool crop)
{
    return MakeRotateParams(degrees * kDialogPi / 180.0, crop);
}

BarrelDistortParams MakeBarrelDistortParams(double amount, bool crop)
{
    BarrelDistortParams block{};
    block.size = sizeof(BarrelDistortParams);
    block.amount = amount;
    block.crop = crop ? 1 : 0;
    return block;
}

bool RotateParamsValid(const RotateParams& block)
{
    return std::isfinite(block.angle);
}

bool BarrelDistortParamsValid(const BarrelDistortParams& block)
{
    return std::isfinite(block.amount) && std::fabs(block.amount) <= 1.0;
}

Bgra16Pixel SampleSignedBilinear(const PixelBuffer* src, double sx, double sy, bool opaqueInside)
{
    if (!std::isfinite(sx) || !std::isfinite(sy))
        return {0, 0, 0, 0};
    const AxisTaps tx = SignedAxis(sx);
    const AxisTaps ty = SignedAxis(sy);
    const Bgra16Pixel row0 = MixPixels(FetchOrZero(src, tx.i0, ty.i0, opaqueInside),
                                       FetchOrZero(src, tx.i1, ty.i0, opaqueInside), tx.f);
    const Bgra16Pixel row1 = MixPixels(FetchOrZero(src, tx.i0, ty.i1, opaqueInside),
                                       FetchOrZero(src, tx.i1, ty.i1, opaqueInside), tx.f);
    return MixPixels(row0, row1, ty.f);
}

CropRect CropCandidate(int width, int height, double e)
{
    const double d = std::sqrt(static_cast<double>(width) * width + static_cast<double>(height) * height);
    const double halfW = width / 2;
    const double halfH = height / 2;
    const double spanW = width * e / d;
    const double spanH = height * e / d;
    CropRect rect;
    rect.left = std::max(0, static_cast<int>(std::trunc(halfW - spanW + 0.5)));
    rect.top = std::max(0, static_cast<int>(std::trunc(halfH - spanH + 0.5)));
    rect.right = std::min(width, static_cast<int>(std::trunc(halfW + 0.5 + spanW)));
    rect.bottom = std::min(height, static_cast<int>(std::trunc(halfH + 0.5 + spanH)));
    return rect;
}

namespace {

bool CandidatePasses(const PixelBuffer* image, const CropRect& r, bool withEdgeMiddles)
{
    if (r.right <= r.left || r.bottom <= r.top)
        return false;
    auto opaque = [image](int x, int y) { return Bgra16Row(image, y)[x].a != 0; };
    if (!opaque(r.left, r.top) || !opaque(r.right - 1, r.top) || !opaque(r.left, r.bottom - 1) ||
        !opaque(r.right - 1, r.bottom - 1))
        return false;
    if (withEdgeMiddles) {
        const int midRow = (r.top + r.bottom) / 2;
        const int midColumn = (r.left + r.right) / 2;
        if (!opaque(r.left, midRow) || !opaque(r.right - 1, midRow) || !opaque(midColumn, r.top) ||
            !opaque(midColumn, r.bottom - 1))
            return false;
    }
    return true;
}

}  // namespace

bool FindOpaqueCrop(const PixelBuffer* image, bool withEdgeMiddles, CropRect* rect)
{
    if (!HasPixels(image))
        return false;
    const int w = image->width;
    const int h = image->height;
    const double d = std::sqrt(static_cast<double>(w) * w + static_cast<double>(h) * h);
    double lo = 0.0, hi = d, e = d / 2.0;
    bool found = false;
    // The bisection may end on a failing candidate; the last passing one is kept instead, so the
    // result never has a transparent corner.
    for (int round = 0; round < 200; ++round) {
        const CropRect candidate = CropCandidate(w, h, e);
        if (CandidatePasses(image, candidate, withEdgeMiddles)) {
            *rect = candidate;
            found = true;
            lo = e;
            e = (e + hi) / 2.0;
        } else {
            hi = e;
            e = (lo + e) / 2.0;
        }
        if (hi - lo <= 1.0)
            break;
    }
    return found;
}

bool CropBgra16InPlace(PixelBuffer* image, const CropRect& rect)
{
    if (!HasPixels(image) || rect.left < 0 || rect.top < 0 || rect.right > image->width ||
        rect.bottom > image->height || rect.right <= rect.left || rect.bottom <= rect.top)
        return false;
    if (rect.left == 0 && rect.top == 0 && rect.right == image->width && rect.bottom == image->height)
        return true;
    ScopedPixelBuffer cropped;
    const int w = rect.right - rect.left;
    const int h = rect.bottom - rect.top;
    if (!AllocBgra16Buffer(cropped, w, h))
        return false;
    for (int y = 0; y < h; ++y)
        std::memcpy(Bgra16Row(cropped, y), Bgra16Row(image, rect.top + y) + rect.left,
                    static_cast<size_t>(w) * sizeof(Bgra16Pixel));
    if (cropped->byteCount == image->byteCount) {
        image->width = w;
        image->height = h;
        image->pixelCount = w * h;
        std::memcpy(image->data, cropped->data, static_cast<size_t>(cropped->byteCount));
        return true;
    }
    AdoptInto(image, cropped.get());
    return true;
}

void CRotate::CanvasSize(int width, int height, double angle, int64_t* outWidth, int64_t* outHeight)
{
    const double s = std::sin(angle);
    const double c = std::cos(angle);
    // |c| + |s| >= 1, so a side can only reach 0 through rounding; keep at least one pixel.
    *outWidth = std::max<int64_t>(1, static_cast<int64_t>(std::fabs(width * c) + std::fabs(height * s)));
    *outHeight = std::max<int64_t>(1, static_cast<int64_t>(std::fabs(height * c) + std::fabs(width * s)));
}

int CRotate::Run()
{
    RotateParams copy{};
    if (!CopySizedParams(&copy, sizeof(copy), params) || !RotateParamsValid(copy))
        return 0;
    if (!HasPixels(source) || !destination)
        return 0;
    block = copy;

    if (block.angle == 0.0) {
        SetProgress(100);
        return CopyBgra16Buffer(destination, source) ? 1 : 0;
    }

    sine = std::sin(block.angle);
    cosine = std::cos(block.angle);
    int64_t outWidth = 0, outHeight = 0;
    CanvasSize(source->width, source->height, block.angle, &outWidth, &outHeight);
    if (PixelBufferBytes(outWidth, outHeight, sizeof(Bgra16Pixel)) < 0)
        return 0;
    ScopedPixelBuffer turned;
    if (!AllocBgra16Buffer(turned, static_cast<int>(outWidth), static_cast<int>(outHeight)))
        return 0;

    const int sourceCx = source->width / 2;
    const int sourceCy = source->height / 2;
    const int outCx = turned->width / 2;
    const int outCy = turned->height / 2;
    SetProgress(5);
    for (int y = 0; y < turned->height; ++y) {
        Bgra16Pixel* row = Bgra16Row(turned, y);
        const double dy = y - outCy;
        for (int x = 0; x < turned->width; ++x) {
            const double dx = x - outCx;
            const double sx = dx * cosine + dy * sine + sourceCx;
            const double sy = -dx * sine + dy * cosine + sourceCy;
            row[x] = SampleSignedBilinear(source, sx, sy, true);
        }
    }
    SetProgress(90);
    AdoptInto(destination, turned.get());
    if (block.crop != 0 && !CropToOpaque())
        return 0;
    SetProgress(100);
    return 1;
}

bool CRotate::CropToOpaque()
{
    CropRect rect{};
    if (!FindOpaqueCrop(destination, false, &rect))
        return true;
    return CropBgra16InPlace(destination, rect);
}

int CBarrelDistort::Run()
{
    BarrelDistortParams copy{};
    if (!CopySizedParams(&copy, sizeof(copy), params) || !BarrelDistortParamsValid(copy))
        return 0;
    if (!HasPixels(source) || !destination)
        return 0;
    block = copy;

    if (block.amount == 0.0)
        return CopyBgra16Buffer(destination, source) ? 1 : 0;

    ScopedPixelBuffer corrected;
    if (!AllocBgra16Buffer(corrected, source->width, source->height))
        return 0;
    const int w = source->width;
    const int h = source->height;
    const double cx = w * 0.5;
    const double cy = h * 0.5;
    const double diagonal = std::sqrt(static_cast<double>(w) * w + static_cast<double>(h) * h);
    const double amount = block.amount;
    const double g = 1.0 - amount / 5.0;
    for (int y = 0; y < h; ++y) {
        Bgra16Pixel* row = Bgra16Row(corrected, y);
        const double v = (y - cy) / diagonal;
        for (int x = 0; x < w; ++x) {
            const double u = (x - cx) / diagonal;
            const double scale = (1.0 + amount * (u * u + v * v)) * g * diagonal;
            row[x] = SampleSignedBilinear(source, u * scale + cx, v * scale + cy, false);
        }
        if (y % 10 == 0)
            SetProgress(static_cast<int>(static_cast<int64_t>(y) * 90 / h));
    }
    AdoptInto(destination, corrected.get());
    if (block.crop != 0 && !CropToOpaque())
        return 0;
    SetProgress(100);
    return 1;
}

bool CBarrelDistort::CropToOpaque()
{
    CropRect rect{};
    if (!FindOpaqueCrop(destination, true, &rect))
        return true;
    return CropBgra16InPlace(destination, rect);
}
