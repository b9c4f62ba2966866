#include "algorithms/filters/lens_blur.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "algorithms/filters/filter_support.h"
#include "core/algorithm_thread.h"

namespace {

bool IsPlane(const PixelBuffer* plane, int width, int height)
{
    return plane && plane->data && plane->width == width && plane->height == height &&
           static_cast<int64_t>(plane->byteCount) >= static_cast<int64_t>(width) * height;
}

inline uint8_t Plane8At(const PixelBuffer* plane, int x, int y)
{
    return plane->data[static_cast<size_t>(y) * static_cast<size_t>(plane->width) + static_cast<size_t>(x)];
}

}  // namespace

bool RotatePlane8Bilinear(const PixelBuffer* src, PixelBuffer* dst, double angle)
{
    if (!filters::HasPixels(src) || !dst || src == dst)
        return false;
    const int w = src->width;
    const int h = src->height;
    if (!AllocPlane8Buffer(dst, w, h))
        return false;
    const double c = std::cos(angle);
    const double s = std::sin(angle);
    const int halfW = w / 2;
    const int halfH = h / 2;
    for (int y = 0; y < h; ++y) {
        const int by = y - halfH;
        uint8_t* out = dst->data + static_cast<size_t>(y) * static_cast<size_t>(w);
        for (int x = 0; x < w; ++x) {
            const int bx = x - halfW;
            const double sx = bx * c - by * s + halfW;
            const double sy = bx * s + by * c + halfH;
            const double fx0 = std::floor(sx);
            const double fy0 = std::floor(sy);
            const double fx = sx - fx0;
            const double fy = sy - fy0;
            // Positions far outside would not fit an int; every one of them clamps to an edge anyway.
            const int x0 = static_cast<int>(std::clamp(fx0, -1.0, static_cast<double>(w)));
            const int y0 = static_cast<int>(std::clamp(fy0, -1.0, static_cast<double>(h)));
            const int xa = std::clamp(x0, 0, w - 1);
            const int xb = std::clamp(x0 + 1, 0, w - 1);
            const int ya = std::clamp(y0, 0, h - 1);
            const int yb = std::clamp(y0 + 1, 0, h - 1);
            const double top = Plane8At(src, xa, ya) * (1.0 - fx) + Plane8At(src, xb, ya) * fx;
            const double bottom = Plane8At(src, xa, yb) * (1.0 - fx) + Plane8At(src, xb, yb) * fx;
            const double v = top * (1.0 - fy) + bottom * fy;
            out[x] = static_cast<uint8_t>(std::clamp(v, 0.0, 255.0));
        }
    }
    return true;
}

void BuildHighlightBoostTable(int boost, uint16_t* table)
{
    const int64_t limit = 65535 - 200 * static_cast<int64_t>(boost);
    for (int64_t i = 0; i < 65536; ++i) {
        if (i <= 32767)
            table[i] = static_cast<uint16_t>(i);
        else if (i < limit)
            table[i] = static_cast<uint16_t>(32768 + 32767 * (i - 32768) / (limit - 32768));
        else
            table[i] = 65535;
    }
}

bool CLensBlur::BuildApertureKernels()
{
    ScopedPixelBuffer rotated;
    if (!RotatePlane8Bilinear(block.apertureShape, rotated, block.angle))
        return false;
    int c = 0;
    if (block.radius >= 1.0)
        c = static_cast<int>(std::min(std::trunc(block.radius), static_cast<double>(kLensBlurMaxRadius)));
    maxDiameter = 2 * c;
    const int cells = block.depthMap ? c : 1;
    FreePixelBuffer(kernels);
    spanFirst.clear();
    spanEnd.clear();
    if (cells == 0 || maxDiameter == 0)
        return true;  // nothing is blurred: no kernel is read
    if (!AllocPlane8Buffer(kernels, kApertureSide, kApertureSide * cells))
        return false;
    std::memset(kernels->data, 0, static_cast<size_t>(kApertureSide) * kApertureSide * cells);
    for (int i = 0; i < cells; ++i) {
        const int d = maxDiameter - 2 * i;
        const int corner = (kApertureSide - d) / 2;
        std::vector<int> near(static_cast<size_t>(d));
        std::vector<int> half(static_cast<size_t>(d));
        for (int k = 0; k < d; ++k) {
            near[static_cast<size_t>(k)] = k * kApertureSide / d;
            half[static_cast<size_t>(k)] =
                std::min(static_cast<int>((k + 0.5) * kApertureSide / d), kApertureSide - 1);
        }
        for (int j = 0; j < d; ++j) {
            uint8_t* row = kernels->data + static_cast<size_t>(i * kApertureSide + corner + j) * kApertureSide + corner;
            const int r0 = near[static_cast<size_t>(j)];
            const int r1 = half[static_cast<size_t>(j)];
            for (int k = 0; k < d; ++k) {
                const int c0 = near[static_cast<size_t>(k)];
                const int c1 = half[static_cast<size_t>(k)];
                const int sum = Plane8At(rotated, c0, r0) + Plane8At(rotated, c1, r0) + Plane8At(rotated, c0, r1) +
                                Plane8At(rotated, c1, r1);
                row[k] = static_cast<uint8_t>(sum >> 2);
            }
        }
    }
    spanFirst.assign(static_cast<size_t>(kApertureSide) * cells, 0);
    spanEnd.assign(static_cast<size_t>(kApertureSide) * cells, 0);
    for (int i = 0; i < cells; ++i) {
        const int d = maxDiameter - 2 * i;
        const int corner = (kApertureSide - d) / 2;
        for (int j = 0; j < d; ++j) {
            const size_t index = static_cast<size_t>(i * kApertureSide + corner + j);
            const uint8_t* row = kernels->data + index * kApertureSide + corner;
            int first = 0, end = d;
            while (first < d && row[first] == 0)
                ++first;
            while (end > first && row[end - 1] == 0)
                --end;
            spanFirst[index] = static_cast<uint8_t>(first);
            spanEnd[index] = static_cast<uint8_t>(end);
        }
    }
    return true;
}

int CLensBlur::DiameterAt(int x, int y) const
{
    int d = maxDiameter;
    if (block.depthMap) {
        d = Plane8At(block.depthMap, x, y);
        d += d & 1;
        d = std::min(d, maxDiameter);
    }
    return d;
}

int CLensBlur::Run()
{
    if (!params || !filters::HasPixels(source) || !destination)
        return 0;
    LensBlurParams copy{};
    std::memcpy(&copy, params, sizeof(copy));
    if (!IsPlane(copy.apertureShape, kApertureSide, kApertureSide))
        return 0;
    if (copy.depthMap && !IsPlane(copy.depthMap, source->width, source->height))
        return 0;
    if (!std::isfinite(copy.radius) || !std::isfinite(copy.angle) || !filters::InRange(copy.highlightBoost, 0, 100))
        return 0;
    block = copy;
    if (!BuildApertureKernels())
        return 0;
    std::vector<uint16_t> table(65536);
    BuildHighlightBoostTable(block.highlightBoost, table.data());
    if (!CopyBgra16Buffer(boosted, source))
        return 0;
    Bgra16Pixel* pixels = Bgra16Pixels(boosted);
    for (int32_t i = 0; i < boosted->pixelCount; ++i) {
        pixels[i].b = table[pixels[i].b];
        pixels[i].g = table[pixels[i].g];
        pixels[i].r = table[pixels[i].r];
    }
    if (!filters::PrepareDestination(source, destination))
        return 0;
    MakeTiles(0, 0);
    RunTiles(this);
    const bool ok = success != 0;
    FreePixelBuffer(boosted);
    if (ok)
        SetProgress(100);
    return ok ? 1 : 0;
}

Bgra16Pixel CLensBlur::BlurPixel(int x, int y, int d) const
{
    const int width = boosted->width;
    const int height = boosted->height;
    const int step = d >= kLensBlurCoarseDiameter ? 2 : 1;
    const int o = d / 2;
    const int cell = block.depthMap ? (maxDiameter - d) / 2 : 0;
    const int corner = (kApertureSide - d) / 2;
    // Kernel columns of the window (the picture cut it at the borders), stepping from its first.
    const int windowFirst = std::max(0, x - o) - x + o;
    const int windowEnd = std::min(width, x + d - o) - x + o;
    // Up to 64 x 64 taps of 255 x 65535 each: the sums need 64 bits from a diameter of about 18.
    // One kernel row has at most 64 taps, whose sum fits 32 bits.
    uint64_t sb = 0, sg = 0, sr = 0, sa = 0, sw = 0;
    for (int r = 0; r < d; r += step) {
        const int sy = y - o + r;
        if (sy < 0 || sy >= height)
            continue;
        const size_t row = static_cast<size_t>(cell * kApertureSide + corner + r);
        // Zero weights add nothing: only the row's span of nonzero weights is summed.
        int first = std::max(windowFirst, static_cast<int>(spanFirst[row]));
        first += (first - windowFirst) % step;
        const int end = std::min(windowEnd, static_cast<int>(spanEnd[row]));
        if (first >= end)
            continue;
        const uint8_t* weights = kernels->data + row * kApertureSide + corner + first;
        const Bgra16Pixel* samples = Bgra16Row(boosted, sy) + (x - o + first);
        const int count = end - first;
        uint32_t rb = 0, rg = 0, rr = 0, ra = 0, rw = 0;
        for (int i = 0; i < count; i += step) {
            const uint32_t w = weights[i];
            rb += w * samples[i].b;
            rg += w * samples[i].g;
            rr += w * samples[i].r;
            ra += w * samples[i].a;
            rw += w;
        }
        sb += rb;
        sg += rg;
        sr += rr;
        sa += ra;
        sw += rw;
    }
    if (sw == 0)
        return Bgra16Row(source, y)[x];
    return Bgra16Pixel{static_cast<uint16_t>(sb / sw), static_cast<uint16_t>(sg / sw), static_cast<uint16_t>(sr / sw),
                       static_cast<uint16_t>(sa / sw)};
}

void CLensBlur::BlurRow(int y, Bgra16Pixel* out, const Bgra16Pixel* above) const
{
    const Bgra16Pixel* in = Bgra16Row(source, y);
    const int width = source->width;
    for (int x = 0; x < width; ++x) {
        const int d = DiameterAt(x, y);
        if (d <= 1) {
            out[x] = in[x];
        } else if (d >= kLensBlurSparseDiameter && (x & 1)) {
            out[x] = out[x - 1];
        } else if (d >= kLensBlurSparseDiameter && (y & 1)) {
            out[x] = above[x];
        } else {
            out[x] = BlurPixel(x, y, d);
        }
    }
}

int CLensBlur::ProcessTile(AlgorithmTile* tile)
{
    if (!tile->outBuf || !tile->outBuf->data || tile->outBuf->width != source->width)
        return 0;
    const bool single = tile->inBuf == source;
    const int height = source->height;
    // A sparse pixel on an odd row copies the row above; on a tile's first row that row belongs to
    // another tile, whose strip may not be written yet: compute it here as that tile does.
    std::vector<Bgra16Pixel> previous;
    if ((tile->first & 1) && maxDiameter >= kLensBlurSparseDiameter) {
        previous.resize(static_cast<size_t>(source->width));
        BlurRow(tile->first - 1, previous.data(), nullptr);
    }
    for (int y = tile->first; y < tile->end; ++y) {
        if (single && y % 100 == 0) {
            if (IsAlgorithmCancelled())
                return 0;
            SetProgress(static_cast<int>(100LL * y / height));
        }
        Bgra16Pixel* out = Bgra16Row(tile->outBuf, y - tile->inFirst);
        const Bgra16Pixel* above = nullptr;
        if (y & 1)
            above = y == tile->first ? previous.data() : Bgra16Row(tile->outBuf, y - 1 - tile->inFirst);
        BlurRow(y, out, above);
    }
    return 1;
}
