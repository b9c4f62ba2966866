#include "algorithms/filters/starlight.h"

#include <algorithm>
#include <cmath>
#include <climits>
#include <cstring>

#include "algorithms/filters/filter_support.h"
#include "algorithms/filters/gauss_blur.h"
#include "algorithms/filters/lens_blur.h"
#include "algorithms/resample/image_size.h"
#include "core/random15.h"
#include "core/rect.h"
#include "core/resample8.h"
#include "formats/codecs/raster_image.h"

namespace {

constexpr double kSpotBlurSigma = 4.0;

inline int GreyLevel(const Bgra16Pixel& p)
{
    return (6 * p.g + 3 * p.r + p.b) / 10;
}

inline uint8_t* SpotAt(PixelBuffer* spots, int x, int y)
{
    return spots->data + static_cast<size_t>(y) * static_cast<size_t>(spots->width) + static_cast<size_t>(x);
}

// True when a window row holds, in columns [x0, x1], a value above `value`, or from column
// `equalFrom` on one equal to it.
bool RowBeats(const uint8_t* row, int x0, int x1, int value, int equalFrom)
{
    for (int x = x0; x <= x1; ++x)
        if (row[x] > value || (row[x] == value && x >= equalFrom))
            return true;
    return false;
}

}  // namespace

int StarThinningRadius(int threshold)
{
    return (100 - threshold) / 4 + 5;
}

bool ComputeStarSpots(const PixelBuffer* copy, const PixelBuffer* blurred, PixelBuffer* spots)
{
    if (!filters::HasPixels(copy) || !filters::HasPixels(blurred) || blurred->width != copy->width ||
        blurred->height != copy->height)
        return false;
    if (!AllocPlane8Buffer(spots, copy->width, copy->height))
        return false;
    for (int y = 0; y < copy->height; ++y) {
        const Bgra16Pixel* c = Bgra16Row(copy, y);
        const Bgra16Pixel* b = Bgra16Row(blurred, y);
        for (int x = 0; x < copy->width; ++x) {
            const int v = GreyLevel(c[x]);
            const int vb = GreyLevel(b[x]);
            const int excess = std::clamp((v - vb - 10000) / 100, 0, 255);
            const int brightness = v > 40000 ? std::min(255, (v - 40000) / 80) : 0;
            *SpotAt(spots, x, y) = static_cast<uint8_t>(brightness * excess / 255);
        }
    }
    return true;
}

void JitterStarSpots(PixelBuffer* spots)
{
    const size_t count = static_cast<size_t>(spots->width) * static_cast<size_t>(spots->height);
    for (size_t i = 0; i < count; ++i) {
        const int spot = spots->data[i];
        if (spot == 0)
            continue;
        Random15();
        const int r2 = Random15();
        if (r2 % 16 + spot > 255) {
            spots->data[i] = 255;
        } else {
            // r3 is not the value tested above: the sum may still pass 255, where a byte would wrap.
            const int r3 = Random15();
            spots->data[i] = static_cast<uint8_t>(std::min(255, spot + r3 % 16));
        }
    }
}

void ThinStarSpots(PixelBuffer* spots, int radius)
{
    const int width = spots->width;
    const int height = spots->height;
    constexpr int kNever = INT32_MAX;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint8_t* self = SpotAt(spots, x, y);
            const int value = *self;
            if (value == 0)
                continue;
            // The window's largest value ends at its last position in row-major order; this spot
            // keeps its place only when nothing in the window is larger and nothing after it is
            // equal. The part after it is searched first: neighbours on a bright plateau are equal.
            const int y0 = std::max(0, y - radius), y1 = std::min(height - 1, y + radius);
            const int x0 = std::max(0, x - radius), x1 = std::min(width - 1, x + radius);
            bool beaten = RowBeats(SpotAt(spots, 0, y), x + 1, x1, value, x + 1);
            for (int wy = y + 1; wy <= y1 && !beaten; ++wy)
                beaten = RowBeats(SpotAt(spots, 0, wy), x0, x1, value, x0);
            if (!beaten)
                beaten = RowBeats(SpotAt(spots, 0, y), x0, x - 1, value, kNever);
            for (int wy = y0; wy < y && !beaten; ++wy)
                beaten = RowBeats(SpotAt(spots, 0, wy), x0, x1, value, kNever);
            if (beaten)
                *self = 0;
        }
    }
}

bool CStarlight::FindStars(const PixelBuffer* copy)
{
    stars.clear();
    CGaussBlur blur;
    filters::SilenceAsStepOf(blur, this);
    ScopedPixelBuffer blurred;
    if (!blur.BlurImage(copy, blurred, kSpotBlurSigma))
        return false;
    ScopedPixelBuffer spots;
    if (!ComputeStarSpots(copy, blurred, spots))
        return false;
    JitterStarSpots(spots);
    ThinStarSpots(spots, StarThinningRadius(block.threshold));
    for (int y = 0; y < spots->height; ++y)
        for (int x = 0; x < spots->width; ++x)
            if (const uint8_t value = *SpotAt(spots, x, y)) {
                const int64_t fx = static_cast<int64_t>(x) * source->width / copy->width;
                const int64_t fy = static_cast<int64_t>(y) * source->height / copy->height;
                stars.push_back({static_cast<int32_t>(fx), static_cast<int32_t>(fy), value});
            }
    return true;
}

void CStarlight::StampStar(PixelBuffer* rays, int x, int y, int a) const
{
    if (a == 0 || x < 0 || y < 0 || x >= rays->width || y >= rays->height || !bitmap->data)
        return;
    const Bgra16Pixel c = Bgra16Row(source, y)[x];
    const int side = bitmap->width;
    const int half = side / 2;
    const int top = std::max(0, y - half), bottom = std::min(rays->height, y - half + side);
    const int left = std::max(0, x - half), right = std::min(rays->width, x - half + side);
    for (int ry = top; ry < bottom; ++ry) {
        Bgra16Pixel* out = Bgra16Row(rays, ry);
        for (int rx = left; rx < right; ++rx) {
            const uint8_t* q = Bgra8PixelAddress(bitmap, rx - x + half, ry - y + half);
            const int gB = a * q[0] / 100;
            const int gG = a * q[1] / 100;
            const int gR = a * q[2] / 100;
            if (gB + gG + gR == 0)
                continue;
            out[rx].r = static_cast<uint16_t>(std::min(65535, out[rx].r + gR * c.r / 30000));
            out[rx].g = static_cast<uint16_t>(std::min(65535, out[rx].g + gG * c.g / 30000));
            out[rx].b = static_cast<uint16_t>(std::min(65535, out[rx].b + gB * c.b / 30000));
        }
    }
}

bool CStarlight::DrawStarRays(PixelBuffer* rays)
{
    ScopedPixelBuffer rotated;
    if (!RotatePlane8Bilinear(block.starShape, rotated, block.angle))
        return false;
    ScopedPixelBuffer grey;
    if (!AllocBgra8Buffer(grey, rotated->width, rotated->height))
        return false;
    for (int y = 0; y < rotated->height; ++y)
        for (int x = 0; x < rotated->width; ++x) {
            const uint8_t v = rotated->data[static_cast<size_t>(y) * rotated->width + x];
            uint8_t* p = Bgra8PixelAddress(grey, x, y);
            p[0] = p[1] = p[2] = v;
            p[3] = 255;
        }
    const int length = block.rayLength;
    const int side = 2 * length + 1;
    RectI32 whole{0, 0, 0, 0};
    if (!ScaleBgra8Buffer(grey, bitmap, side, side, 3, &whole))
        return false;
    if (block.colourful) {
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x) {
                const int dx = x - length, dy = y - length;
                const double d = std::sqrt(static_cast<double>(dx * dx + dy * dy)) / std::max(1, length);
                uint8_t* p = Bgra8PixelAddress(bitmap, x, y);
                RGBQUAD hsl = CRasterImage::RgbToHsl(RGBQUAD{p[0], p[1], p[2], 0});
                hsl.rgbRed = static_cast<uint8_t>(static_cast<int>(400.0 * d) % 256);
                hsl.rgbGreen = 255;
                hsl.rgbBlue = static_cast<uint8_t>(hsl.rgbBlue * 2 / 3);
                const RGBQUAD rgb = CRasterImage::HslToRgb(hsl);
                p[0] = rgb.rgbBlue;
                p[1] = rgb.rgbGreen;
                p[2] = rgb.rgbRed;
            }
    }
    if (!AllocBgra16Buffer(rays, source->width, source->height))
        return false;
    std::memset(rays->data, 0, static_cast<size_t>(rays->byteCount));
    const size_t count = stars.size();
    for (size_t i = 0; i < count; ++i) {
        const Star& star = stars[i];
        const int s = star.strength;
        StampStar(rays, star.x, star.y, s);
        StampStar(rays, star.x - 1, star.y, s / 2);
        StampStar(rays, star.x + 1, star.y, s / 2);
        StampStar(rays, star.x, star.y - 1, s / 2);
        StampStar(rays, star.x, star.y + 1, s / 2);
        StampStar(rays, star.x - 1, star.y - 1, s / 4);
        StampStar(rays, star.x + 1, star.y - 1, s / 4);
        StampStar(rays, star.x - 1, star.y + 1, s / 4);
        StampStar(rays, star.x + 1, star.y + 1, s / 4);
        if (i % 10 == 0)
            SetProgress(static_cast<int>(30 + 60 * static_cast<int64_t>(i) / static_cast<int64_t>(count)));
    }
    return true;
}

void CStarlight::AddStarRays(const PixelBuffer* rays)
{
    const int k = block.intensity;
    for (int y = 0; y < source->height; ++y) {
        const Bgra16Pixel* in = Bgra16Row(source, y);
        const Bgra16Pixel* ray = Bgra16Row(rays, y);
        Bgra16Pixel* out = Bgra16Row(destination, y);
        for (int x = 0; x < source->width; ++x) {
            out[x].b = static_cast<uint16_t>(std::min(65535, in[x].b + k * ray[x].b / 10));
            out[x].g = static_cast<uint16_t>(std::min(65535, in[x].g + k * ray[x].g / 10));
            out[x].r = static_cast<uint16_t>(std::min(65535, in[x].r + k * ray[x].r / 10));
        }
    }
}

int CStarlight::Run()
{
    if (!params || !filters::HasPixels(source) || !destination || !destination->data ||
        destination->width != source->width || destination->height != source->height ||
        destination->byteCount != source->byteCount)
        return 0;
    StarlightParams copy{};
    std::memcpy(&copy, params, sizeof(copy));
    const PixelBuffer* shape = copy.starShape;
    if (!shape || !shape->data || shape->width != kApertureSide || shape->height != kApertureSide ||
        shape->byteCount < kApertureSide * kApertureSide)
        return 0;
    if (!filters::InRange(copy.rayLength, 1, 64) || !filters::InRange(copy.intensity, 0, 100) ||
        !filters::InRange(copy.threshold, 0, 100) || !std::isfinite(copy.angle))
        return 0;
    block = copy;

    const int64_t w = source->width, h = source->height;
    int64_t searchWidth = kStarSearchSide, searchHeight = kStarSearchSide;
    if (w >= h)
        searchHeight = h * kStarSearchSide / w;
    else
        searchWidth = w * kStarSearchSide / h;
    // A very long, thin picture would get a side of 0, which no resampler accepts.
    searchWidth = std::max<int64_t>(1, searchWidth);
    searchHeight = std::max<int64_t>(1, searchHeight);
    CImageSize sizer;
    filters::SilenceAsStepOf(sizer, this);
    sizer.block.sharpness = 100;
    ScopedPixelBuffer search;
    if (!ResampleBilinear(&sizer, source, search, static_cast<int>(searchWidth), static_cast<int>(searchHeight)))
        return 0;
    SetProgress(5);
    if (!FindStars(search))
        return 0;
    FreePixelBuffer(search);
    SetProgress(25);
    ScopedPixelBuffer rays;
    if (!DrawStarRays(rays))
        return 0;
    AddStarRays(rays);
    SetProgress(100);
    return 1;
}
