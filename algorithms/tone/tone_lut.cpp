#include "algorithms/tone/tone_lut.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "algorithms/tone/point_rows.h"
#include "core/algorithm_thread.h"
#include "core/byte_io.h"

namespace {

// trunc(value) as an integer, kept inside a range that no table arithmetic can overflow.
int64_t TruncBounded(double value)
{
    if (std::isnan(value))
        return 0;
    return static_cast<int64_t>(std::clamp(value, -1.0e12, 1.0e12));
}

}  // namespace

void FillIdentityLut(uint16_t* table)
{
    for (int v = 0; v < kToneLutSize; ++v)
        table[v] = static_cast<uint16_t>(v);
}

ToneLut MakeIdentityLut()
{
    ToneLut table(kToneLutSize);
    FillIdentityLut(table.data());
    return table;
}

void ApplyGainToLut(uint16_t* table, double gain, int knee)
{
    const int t = 65535 - knee;
    for (int i = 0; i < kToneLutSize; ++i) {
        const int v = table[i];
        int64_t s = TruncBounded(v * gain + 0.5);
        if (v > t && knee > 0) {
            const int64_t w = (static_cast<int64_t>(v - t) * 256) / knee;
            s = (static_cast<int64_t>(v) * w + s * (256 - w)) >> 8;
        }
        table[i] = static_cast<uint16_t>(std::clamp<int64_t>(s, 0, 65535));
    }
}

void ApplyContrastToLut(uint16_t* table, double factor, int knee)
{
    const int k = std::min(knee, 32766);
    const int e = 32768 - k;
    for (int i = 0; i < kToneLutSize; ++i) {
        const int v = table[i];
        const int c = std::abs(v - 32768);
        int64_t s = TruncBounded(c * factor + 0.5);
        if (c > e && k > 0) {
            const int64_t w = (static_cast<int64_t>(c - e) * 256) / k;
            s = (static_cast<int64_t>(c) * w + s * (256 - w)) >> 8;
        }
        s = std::clamp<int64_t>(s, 0, 32767);
        table[i] = static_cast<uint16_t>(v >= 32768 ? 32768 + s : 32768 - s);
    }
}

void ApplySineToneToLut(uint16_t* table, double amount)
{
    for (int i = 0; i < kToneLutSize; ++i) {
        const double t = table[i] / 65536.0;
        const double out = (t + amount * std::sin(6.283 * t)) * 65536.0;
        table[i] = static_cast<uint16_t>(std::clamp(std::trunc(out), 0.0, 65535.0));
    }
}

namespace {

double EncodeLevel(double x)
{
    const double r = x / 65535.0;
    return r < 0.0031308 ? r * 12.92 : 1.055 * std::pow(r, 0.4166666666666667) - 0.055;
}

double DecodeLevel(double f)
{
    return f < 0.0404499 ? f / 12.92 : std::pow((f + 0.055) / 1.055, 2.4);
}

}  // namespace

void BuildLevelsLut(uint16_t* table, int black, int white)
{
    const double cb = EncodeLevel(black);
    const double cw = EncodeLevel(white);
    for (int i = 0; i < kToneLutSize; ++i) {
        const double e = EncodeLevel(i);
        if (e <= cb) {
            table[i] = 0;
        } else if (e >= cw) {
            table[i] = 65535;
        } else {
            const double f = DecodeLevel((e - cb) / (cw - cb));
            table[i] = static_cast<uint16_t>(std::clamp(std::trunc(f * 65535.0 + 0.5), 0.0, 65535.0));
        }
    }
}

int CurvePointPosition(int index)
{
    static constexpr int kLow[6] = {0, 128, 300, 512, 700, 1024};
    if (index < 6)
        return kLow[index];
    if (index >= kCurvePointCount - 1)
        return 65535;
    return 512 * index - 1536;
}

void LutToCurvePoints(const uint16_t* table, uint16_t* points)
{
    for (int i = 0; i < kCurvePointCount; ++i)
        points[i] = table[CurvePointPosition(i)];
}

void CurvePointsToLut(uint16_t* table, const uint16_t* points)
{
    for (int i = 0; i + 1 < kCurvePointCount; ++i) {
        const int x0 = CurvePointPosition(i), x1 = CurvePointPosition(i + 1);
        const int p0 = points[i], p1 = points[i + 1];
        for (int x = x0; x <= x1; ++x)
            table[x] = static_cast<uint16_t>(p0 + ((x - x0) * (p1 - p0)) / (x1 - x0));
    }
}

void CurvePointsToBytes(const uint16_t* points, uint8_t* bytes)
{
    for (int i = 0; i < kCurvePointCount; ++i)
        StoreLE16(bytes + 2 * i, points[i]);
}

void CurvePointsFromBytes(uint16_t* points, const uint8_t* bytes)
{
    for (int i = 0; i < kCurvePointCount; ++i)
        points[i] = LoadLE16(bytes + 2 * i);
}

void ApplyLutToBgra16(PixelBuffer* image, const uint16_t* table)
{
    ApplyLutsToBgra16(image, table, table, table);
}

void ApplyLutsToBgra16(PixelBuffer* image, const uint16_t* red, const uint16_t* green, const uint16_t* blue)
{
    if (!image || !image->data)
        return;
    Bgra16Pixel* p = Bgra16Pixels(image);
    const size_t count = static_cast<size_t>(image->pixelCount);
    for (size_t i = 0; i < count; ++i) {
        p[i].b = blue[p[i].b];
        p[i].g = green[p[i].g];
        p[i].r = red[p[i].r];
    }
}

void MapLutRows(const PixelBuffer* in, PixelBuffer* out, const uint16_t* red, const uint16_t* green,
                const uint16_t* blue)
{
    const Bgra16Pixel* s = Bgra16Pixels(in);
    Bgra16Pixel* d = Bgra16Pixels(out);
    const size_t count = static_cast<size_t>(std::min(in->pixelCount, out->pixelCount));
    for (size_t i = 0; i < count; ++i) {
        const Bgra16Pixel p = s[i];
        d[i] = {blue[p.b], green[p.g], red[p.r], p.a};
    }
}

bool MapLutsBgra16(const PixelBuffer* in, PixelBuffer* out, const uint16_t* red, const uint16_t* green,
                   const uint16_t* blue)
{
    if (!in || !in->data || !out)
        return false;
    if (in == out) {
        ApplyLutsToBgra16(out, red, green, blue);
        return true;
    }
    if (!AllocBgra16Buffer(out, in->width, in->height))
        return false;
    const Bgra16Pixel* s = Bgra16Pixels(in);
    Bgra16Pixel* d = Bgra16Pixels(out);
    const size_t count = static_cast<size_t>(in->pixelCount);
    for (size_t i = 0; i < count; ++i)
        d[i] = {blue[s[i].b], green[s[i].g], red[s[i].r], s[i].a};
    return true;
}

bool RunPointPass(CAlgorithm& pass, const PixelBuffer* src, PixelBuffer* dst)
{
    if (!src || !src->data)
        return false;
    pass.source = const_cast<PixelBuffer*>(src);
    pass.destination = dst;
    pass.pointTiles = true;
    const bool shared = AlgorithmThread.OnAlgorithmThread() || (AlgorithmThread.IsStarted() && AlgorithmThread.IsIdle());
    pass.MakeTiles(0, shared ? 0 : src->height);
    RunTiles(&pass);
    return pass.success.load() != 0;
}

namespace {

class CTablePass : public CAlgorithm {
public:
    CTablePass(const uint16_t* red, const uint16_t* green, const uint16_t* blue) : red_(red), green_(green), blue_(blue) {}

    int ProcessTile(AlgorithmTile* tile) override
    {
        if (!PointTileReady(tile))
            return 0;
        MapLutRows(tile->inBuf, tile->outBuf, red_, green_, blue_);
        return 1;
    }

private:
    const uint16_t* red_;
    const uint16_t* green_;
    const uint16_t* blue_;
};

}  // namespace

bool MapLutsInTiles(const PixelBuffer* src, PixelBuffer* dst, const uint16_t* red, const uint16_t* green,
                    const uint16_t* blue)
{
    if (!dst)
        return false;
    CTablePass pass(red, green, blue);
    return RunPointPass(pass, src, dst);
}

void BuildCurveTable(const CurvePoint* points, int count, bool smooth, uint16_t* table)
{
    std::fill(table, table + kToneLutSize, uint16_t(0));
    if (count < 2)
        return;
    std::vector<CurvePoint> p(points, points + count);
    std::stable_sort(p.begin(), p.end(), [](const CurvePoint& a, const CurvePoint& b) { return a.x < b.x; });
    const int n = count;
    for (int j = std::max(p[n - 1].x, 0); j < kToneLutSize; ++j)
        table[j] = static_cast<uint16_t>(std::clamp(p[n - 1].y, 0, 65535));
    auto clampStore = [](double v) { return static_cast<uint16_t>(std::trunc(std::clamp(v, 0.0, 65535.0) + 0.5)); };
    if (smooth && n > 2) {
        std::vector<double> slope(n);
        auto d = [&](int a, int b) { return double(p[b].y - p[a].y) / double(p[b].x - p[a].x); };
        slope[0] = 1.5 * d(0, 1) - 0.5 * d(0, 2);
        slope[n - 1] = 1.5 * d(n - 2, n - 1) - 0.5 * d(n - 3, n - 1);
        for (int i = 1; i < n - 1; ++i)
            slope[i] = d(i - 1, i + 1);
        for (int i = 0; i + 1 < n; ++i) {
            const double x0 = p[i].x, x1 = p[i + 1].x, y0 = p[i].y, y1 = p[i + 1].y;
            for (int j = std::max(p[i].x, 0); j < p[i + 1].x && j < kToneLutSize; ++j) {
                const double a = (j - x1) / (x0 - x1);
                const double b = (j - x0) / (x1 - x0);
                const double v = (2 * (j - x0) / (x1 - x0) + 1) * a * a * y0 + a * a * (j - x0) * slope[i] +
                                 (2 * (j - x1) / (x0 - x1) + 1) * b * b * y1 + b * b * (j - x1) * slope[i + 1];
                table[j] = clampStore(v);
            }
        }
        return;
    }
    for (int i = 0; i + 1 < n; ++i)
        for (int j = std::max(p[i].x, 0); j < p[i + 1].x && j < kToneLutSize; ++j) {
            const double c = double(j - p[i].x) / double(p[i + 1].x - p[i].x);
            table[j] = clampStore((1 - c) * p[i].y + c * p[i + 1].y);
        }
}
