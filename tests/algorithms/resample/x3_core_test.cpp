// The three-times enlargement's core passes against a plain, pixel-by-pixel rendering of the same
// rules kept here: the class map and the whole enlargement must agree bit for bit on odd sizes,
// random data with extreme values and structured content, for every combination of the options.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "algorithms/filters/plane_ops.h"
#include "algorithms/resample/x3_enlarge.h"
#include "core/algorithm_thread.h"
#include "core/colour.h"
#include "core/random15.h"

namespace x3_core_test {
namespace {

using planeops::Plane16Row;

// ---- The plain rendering ----------------------------------------------------------------------

struct RefDirection {
    bool xMajor;
    int quarters;
};

constexpr RefDirection kRefDirections[16] = {
    {true, 0},  {true, -1}, {true, -2}, {true, -3}, {true, -4}, {false, -3}, {false, -2}, {false, -1},
    {false, 0}, {false, 1}, {false, 2}, {false, 3}, {true, 4},  {true, 3},   {true, 2},   {true, 1},
};

int Ch(const PixelBuffer* image, int y, int x, int c)
{
    const Bgra16Pixel& p = Bgra16Row(image, y)[x];
    return c == 0 ? p.b : (c == 1 ? p.g : p.r);
}

int RefSample(const PixelBuffer* image, int y, int x, const RefDirection& d, int step, int c)
{
    const int minorQuarters = step * d.quarters;
    const int whole = minorQuarters / 4;
    const int fraction = std::abs(minorQuarters % 4);
    const int away = minorQuarters > 0 ? 1 : -1;
    int y0 = y, x0 = x, y1 = y, x1 = x;
    if (d.xMajor) {
        x0 = x1 = x + step;
        y0 = y + whole;
        y1 = y0 + away;
    } else {
        y0 = y1 = y + step;
        x0 = x + whole;
        x1 = x0 + away;
    }
    const int p0 = Ch(image, y0, x0, c);
    if (fraction == 0)
        return p0;
    const int p1 = Ch(image, y1, x1, c);
    return p0 + (p1 - p0) * fraction / 4;
}

int64_t RefPair(const PixelBuffer* image, int ya, int xa, int yb, int xb)
{
    int64_t sum = 0;
    for (int c = 0; c < 3; ++c)
        sum += std::abs(Ch(image, ya, xa, c) - Ch(image, yb, xb, c));
    return sum;
}

int RefGrey(const PixelBuffer* image, int y, int x)
{
    const Bgra16Pixel& p = Bgra16Row(image, y)[x];
    return (6 * p.g + 3 * p.r + p.b) / 10;
}

std::vector<uint16_t> RefClassify(const PixelBuffer* src)
{
    constexpr int64_t kCap = 16777215;
    const int w = src->width;
    const int h = src->height;
    std::vector<uint16_t> map(static_cast<size_t>(w) * h, 0);
    auto entry = [&](int y, int x) -> uint16_t& { return map[static_cast<size_t>(y) * w + x]; };
    static constexpr int kSteps[4] = {-2, -1, 1, 2};
    for (int y = 2; y <= h - 3; ++y)
        for (int x = 2; x <= w - 3; ++x) {
            int64_t best = 0;
            int bestDirection = 0;
            for (int d = 0; d < 16; ++d) {
                int64_t cost = 0;
                for (int step : kSteps)
                    for (int c = 0; c < 3; ++c)
                        cost += std::abs(RefSample(src, y, x, kRefDirections[d], step, c) - Ch(src, y, x, c));
                if (d == 0)
                    cost = std::min(cost, kCap);
                if (d == 0 || cost < best) {
                    best = cost;
                    bestDirection = d;
                }
            }
            entry(y, x) = static_cast<uint16_t>(bestDirection);
        }
    for (int y = 1; y <= h - 3; ++y)
        for (int x = 1; x <= w - 3; ++x) {
            const int64_t rising = std::min(
                kCap, (RefPair(src, y, x, y - 1, x + 1) + RefPair(src, y, x + 1, y - 1, x + 2) +
                       RefPair(src, y + 1, x - 1, y, x) + RefPair(src, y + 1, x, y, x + 1) +
                       RefPair(src, y + 1, x + 1, y, x + 2) + RefPair(src, y + 2, x - 1, y + 1, x) +
                       RefPair(src, y + 2, x, y + 1, x + 1)) /
                          7);
            const int64_t falling = (RefPair(src, y - 1, x - 1, y, x) + RefPair(src, y - 1, x, y, x + 1) +
                                     RefPair(src, y, x - 1, y + 1, x) + RefPair(src, y, x, y + 1, x + 1) +
                                     RefPair(src, y, x + 1, y + 1, x + 2) + RefPair(src, y + 1, x, y + 2, x + 1) +
                                     RefPair(src, y + 1, x + 1, y + 2, x + 2)) /
                                    7;
            int64_t horizontal = 0;
            for (int r = y; r <= y + 1; ++r)
                for (int c = x - 1; c <= x + 1; ++c)
                    horizontal += RefPair(src, r, c, r, c + 1);
            horizontal /= 6;
            int64_t vertical = 0;
            for (int c = x; c <= x + 1; ++c)
                for (int r = y - 1; r <= y + 1; ++r)
                    vertical += RefPair(src, r, c, r + 1, c);
            vertical /= 6;
            const int diagonal = falling < rising ? 3 : 1;
            int orientation = 0;
            int64_t best = rising;
            const int64_t others[3] = {falling, horizontal, vertical};
            for (int k = 0; k < 3; ++k)
                if (others[k] < best) {
                    best = others[k];
                    orientation = k + 1;
                }
            entry(y, x) = static_cast<uint16_t>(entry(y, x) | (diagonal << 8) | (orientation << 10));
        }
    for (int y = 1; y <= h - 2; ++y)
        for (int x = 1; x <= w - 2; ++x) {
            int g[9];
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j)
                    g[i * 3 + j] = RefGrey(src, y - 1 + i, x - 1 + j);
            const int lo = *std::min_element(g, g + 9);
            const int hi = *std::max_element(g, g + 9);
            if (hi - lo <= 500)
                continue;
            static constexpr int kPairs[4][2] = {{3, 5}, {1, 7}, {0, 8}, {6, 2}};
            int64_t sum = 0;
            for (const auto& pair : kPairs) {
                const int64_t product = static_cast<int64_t>(g[4] - g[pair[0]]) * (g[4] - g[pair[1]]);
                if (product > 0)
                    sum += static_cast<int64_t>(std::sqrt(static_cast<double>(product)));
            }
            const int64_t peak = std::min<int64_t>(15, sum * 8 / (hi - lo));
            entry(y, x) = static_cast<uint16_t>(entry(y, x) | (peak << 12));
        }
    return map;
}

int P(const PixelBuffer* plane, int y, int x)
{
    return Plane16Row(plane, y)[x];
}

void SetP(PixelBuffer* plane, int y, int x, int v)
{
    Plane16Row(plane, y)[x] = static_cast<uint16_t>(v);
}

void RefTriple(const PixelBuffer* src, PixelBuffer* dst)
{
    const int w = src->width;
    const int h = src->height;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int v = P(src, y, x);
            int b[3][3];
            if (y == 0 || x == 0 || y == h - 1 || x == w - 1) {
                for (auto& row : b)
                    for (int& value : row)
                        value = v;
            } else {
                const int u = P(src, y - 1, x), d = P(src, y + 1, x);
                const int l = P(src, y, x - 1), r = P(src, y, x + 1);
                const int ul = P(src, y - 1, x - 1), ur = P(src, y - 1, x + 1);
                const int dl = P(src, y + 1, x - 1), dr = P(src, y + 1, x + 1);
                b[0][0] = (ul + 2 * l + 4 * v + 2 * u) / 9;
                b[0][1] = (u + 2 * v) / 3;
                b[0][2] = (ur + 2 * r + 4 * v + 2 * u) / 9;
                b[1][0] = (l + 2 * v) / 3;
                b[1][1] = v;
                b[1][2] = (r + 2 * v) / 3;
                b[2][0] = (dl + 2 * l + 4 * v + 2 * d) / 9;
                b[2][1] = (d + 2 * v) / 3;
                b[2][2] = (dr + 2 * r + 4 * v + 2 * d) / 9;
            }
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j)
                    SetP(dst, 3 * y + i, 3 * x + j, b[i][j]);
        }
}

struct Ref {
    const std::vector<uint16_t>& map;
    int w;
    uint16_t At(int y, int x) const { return map[static_cast<size_t>(y) * w + x]; }
};

void RefBlock(const Ref& cls, const PixelBuffer* s, PixelBuffer* t, const std::vector<float>& ratios, int y, int x)
{
    const int w = s->width;
    const int v = P(s, y, x);
    const float r0 = ratios[static_cast<size_t>(y) * w + x];
    int n[3][3];
    int lo = P(t, 3 * y + 1, 3 * x + 1);
    int hi = lo;
    int sum = 0;
    for (int i = -1; i <= 1; ++i)
        for (int j = -1; j <= 1; ++j) {
            n[i + 1][j + 1] = P(s, y + i, x + j);
            lo = std::min(lo, n[i + 1][j + 1]);
            hi = std::max(hi, n[i + 1][j + 1]);
            sum += n[i + 1][j + 1];
        }
    const int m = sum / 9;
    bool marked[3][3] = {};
    if (EdgeDiagonal(cls.At(y - 1, x - 1)) == 1) {
        n[0][0] = (n[1][0] + n[0][1]) / 2;
        marked[0][0] = true;
    }
    if (EdgeDiagonal(cls.At(y - 1, x)) == 3) {
        n[0][2] = (n[1][2] + n[0][1]) / 2;
        marked[0][2] = true;
    }
    if (EdgeDiagonal(cls.At(y, x - 1)) == 3) {
        n[2][0] = (n[2][1] + n[1][0]) / 2;
        marked[2][0] = true;
    }
    if (EdgeDiagonal(cls.At(y, x)) == 1) {
        n[2][2] = (n[2][1] + n[1][2]) / 2;
        marked[2][2] = true;
    }
    float g[3][3] = {};
    for (int i = -1; i <= 1; ++i)
        for (int j = -1; j <= 1; ++j) {
            if (i == 0 && j == 0)
                continue;
            int own = 0;
            for (int a = -1; a <= 1; ++a)
                for (int b = -1; b <= 1; ++b)
                    own += P(s, y + i + a, x + j + b);
            g[i + 1][j + 1] =
                EdgeGain(r0, ratios[static_cast<size_t>(y + i) * w + x + j], v, P(s, y + i, x + j), m, own / 9);
        }
    g[1][1] = (g[1][0] + g[0][1] + g[1][2] + g[2][1]) * 0.25f;
    n[1][1] = v;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            int current = P(t, 3 * y + i, 3 * x + j);
            if (!marked[i][j]) {
                float out = static_cast<float>(n[i][j] - m) * g[i][j] + static_cast<float>(v);
                out = std::clamp(out, 0.0f, 65535.0f);
                current = static_cast<int>(out);
            }
            SetP(t, 3 * y + i, 3 * x + j, std::clamp(current, lo, hi));
        }
}

void RefInterpolate(const Ref& cls, PixelBuffer* s, PixelBuffer* t)
{
    const int w = s->width;
    const int h = s->height;
    std::vector<float> ratios(static_cast<size_t>(w) * h, 0.01f);
    for (int y = 1; y <= h - 2; ++y)
        for (int x = 1; x <= w - 2; ++x) {
            int source[9], centres[9];
            for (int i = -1; i <= 1; ++i)
                for (int j = -1; j <= 1; ++j) {
                    source[(i + 1) * 3 + j + 1] = P(s, y + i, x + j);
                    centres[(i + 1) * 3 + j + 1] = P(t, 3 * (y + i) + 1, 3 * (x + j) + 1);
                }
            ratios[static_cast<size_t>(y) * w + x] = PeakRatio(source, centres);
        }
    for (int y = 0; y <= h - 2; ++y)
        for (int x = 1; x <= w - 1; ++x)
            SetP(s, y, x, P(t, 3 * y + 1, 3 * x + 1));
    for (int y = 2; y <= h - 3; ++y)
        for (int x = 2; x <= w - 3; ++x)
            RefBlock(cls, s, t, ratios, y, x);
    auto T = [t](int y, int x) { return P(t, y, x); };
    for (int y = 1; y <= h - 3; ++y)
        for (int x = 1; x <= w - 3; ++x) {
            const uint16_t e = cls.At(y, x);
            const int diagonal = EdgeDiagonal(e);
            const int oy = 3 * y;
            const int ox = 3 * x;
            switch (EdgeOrientation(e)) {
            case 0:
                if (diagonal == 1) {
                    SetP(t, oy + 2, ox + 2, (T(oy + 1, ox + 3) + T(oy + 3, ox + 1)) / 2);
                    SetP(t, oy + 3, ox + 3, (T(oy + 4, ox + 2) + T(oy + 2, ox + 4)) / 2);
                }
                break;
            case 1:
                if (diagonal == 3) {
                    SetP(t, oy + 2, ox + 3, (T(oy + 3, ox + 4) + T(oy + 1, ox + 2)) / 2);
                    SetP(t, oy + 3, ox + 2, (T(oy + 4, ox + 3) + T(oy + 2, ox + 1)) / 2);
                }
                break;
            case 2:
                if (diagonal == 1) {
                    SetP(t, oy + 2, ox + 2, (T(oy + 2, ox + 1) + T(oy + 2, ox + 3)) / 2);
                    SetP(t, oy + 3, ox + 3, (T(oy + 3, ox + 4) + T(oy + 3, ox + 2)) / 2);
                } else if (diagonal == 3) {
                    SetP(t, oy + 2, ox + 3, (T(oy + 2, ox + 4) + T(oy + 2, ox + 2)) / 2);
                    SetP(t, oy + 3, ox + 2, (T(oy + 3, ox + 1) + T(oy + 3, ox + 3)) / 2);
                }
                break;
            default:
                if (diagonal == 1) {
                    SetP(t, oy + 2, ox + 2, (T(oy + 1, ox + 2) + T(oy + 3, ox + 2)) / 2);
                    SetP(t, oy + 3, ox + 3, (T(oy + 4, ox + 3) + T(oy + 2, ox + 3)) / 2);
                } else if (diagonal == 3) {
                    SetP(t, oy + 2, ox + 3, (T(oy + 1, ox + 3) + T(oy + 3, ox + 3)) / 2);
                    SetP(t, oy + 3, ox + 2, (T(oy + 4, ox + 2) + T(oy + 2, ox + 2)) / 2);
                }
                break;
            }
        }
}

// Samples at distance 1 (a, b) and 2 (c, e) along each direction as (kind, dy0, dx0, dy1, dx1):
// kind 0 single, 1 (3P + Q) / 4, 2 (P + Q) / 2, 3 same as b, 4 same as a.
constexpr int kRefSmooth[16][4][5] = {
    {{0, 0, 1, 0, 0}, {0, 0, -1, 0, 0}, {0, 0, -2, 0, 0}, {0, 0, 2, 0, 0}},
    {{1, 0, 1, -1, 1}, {1, 0, -1, 1, -1}, {2, 1, -2, 0, -2}, {2, -1, 2, 0, 2}},
    {{2, -1, 1, 0, 1}, {2, 1, -1, 0, -1}, {0, 1, -2, 0, 0}, {0, -1, 2, 0, 0}},
    {{1, -1, 1, 0, 1}, {1, 1, -1, 0, -1}, {2, 2, -2, 1, -2}, {2, -1, 2, -2, 2}},
    {{0, -1, 1, 0, 0}, {0, 1, -1, 0, 0}, {3, 0, 0, 0, 0}, {4, 0, 0, 0, 0}},
    {{1, -1, 1, -1, 0}, {1, 1, -1, 1, 0}, {2, -2, 1, -2, 2}, {2, 2, -2, 2, -1}},
    {{2, -1, 1, -1, 0}, {2, 1, -1, 1, 0}, {0, -2, 1, 0, 0}, {0, 2, -1, 0, 0}},
    {{1, -1, 0, -1, 1}, {1, 1, 0, 1, -1}, {2, -2, 1, -2, 0}, {2, 2, -1, 2, 0}},
    {{0, 1, 0, 0, 0}, {0, -1, 0, 0, 0}, {0, -2, 0, 0, 0}, {0, 2, 0, 0, 0}},
    {{1, 1, 0, 1, 1}, {1, -1, 0, -1, -1}, {2, -2, 0, -2, -1}, {2, 2, 1, 2, 0}},
    {{2, 1, 1, 1, 0}, {2, -1, -1, -1, 0}, {0, -2, -1, 0, 0}, {0, 2, 1, 0, 0}},
    {{1, 1, 1, 1, 0}, {1, -1, -1, -1, 0}, {2, -2, -1, -2, -2}, {2, 2, 2, 2, 1}},
    {{0, 1, 1, 0, 0}, {0, -1, -1, 0, 0}, {3, 0, 0, 0, 0}, {4, 0, 0, 0, 0}},
    {{1, 1, 1, 0, 1}, {1, -1, -1, 0, -1}, {2, -2, -2, -1, -2}, {2, 2, 2, 1, 2}},
    {{2, 1, 1, 0, 1}, {2, -1, -1, 0, -1}, {0, -1, -2, 0, 0}, {0, 1, 2, 0, 0}},
    {{1, 0, 1, 1, 1}, {1, 0, -1, -1, -1}, {2, -1, -2, 0, -2}, {2, 1, 2, 0, 2}},
};

int RefSmoothSample(const PixelBuffer* k, int y, int x, const int* s)
{
    const int p = P(k, y + s[1], x + s[2]);
    if (s[0] == 0)
        return p;
    const int q = P(k, y + s[3], x + s[4]);
    return s[0] == 1 ? (3 * p + q) / 4 : (p + q) / 2;
}

void RefSmoothAlongEdges(const Ref& cls, const PixelBuffer* k, PixelBuffer* t)
{
    const int h3 = t->height;
    const int w3 = t->width;
    for (int y = 4; y <= h3 - 5; ++y)
        for (int x = 4; x <= w3 - 5; ++x) {
            const auto& d = kRefSmooth[EdgeDirection(cls.At(y / 3, x / 3))];
            const int a = RefSmoothSample(k, y, x, d[0]);
            const int b = RefSmoothSample(k, y, x, d[1]);
            const int c = d[2][0] == 3 ? b : RefSmoothSample(k, y, x, d[2]);
            const int e = d[3][0] == 4 ? a : RefSmoothSample(k, y, x, d[3]);
            const int v = P(k, y, x);
            const int tv = std::clamp(v, std::min(a, b), std::max(a, b));
            const int out = (y % 3 == 1 || x % 3 == 1) ? (a + 2 * tv + b) / 4 : (2 * tv + a + b + c + e) / 6;
            SetP(t, y, x, out);
        }
}

// The whole enlargement: the core passes rendered here, the finishing passes borrowed from the
// object under test after the plain class map has been put in place.
bool RefEnlarge(CX3Enlarge& x3, const PixelBuffer* src, PixelBuffer* dst)
{
    const int w = src->width;
    const int h = src->height;
    x3.width = w;
    x3.height = h;
    x3.width3 = 3 * w;
    x3.height3 = 3 * h;
    if (!AllocBgra16Buffer(dst, 3 * w, 3 * h))
        return false;
    const std::vector<uint16_t> map = RefClassify(src);
    if (!AllocPlane16Buffer(&x3.classMap, w, h))
        return false;
    std::memcpy(x3.classMap.data, map.data(), map.size() * sizeof(uint16_t));
    const Ref cls{map, w};
    ScopedPixelBuffer channel, tripled, copy;
    if (!AllocPlane16Buffer(tripled, 3 * w, 3 * h) || !AllocPlane16Buffer(copy, 3 * w, 3 * h))
        return false;
    for (int c = 0; c < 4; ++c) {
        if (!ExtractChannel16(channel, src, c))
            return false;
        RefTriple(channel, tripled);
        if (c < 3) {
            if (x3.block.peakPasses)
                x3.BoostPeaks(channel, tripled);
            RefInterpolate(cls, channel, tripled);
            std::memcpy(copy->data, tripled->data, static_cast<size_t>(tripled->byteCount));
            RefSmoothAlongEdges(cls, copy, tripled);
        }
        planeops::InsertPlane16(tripled, c, dst);
    }
    if (x3.block.peakPasses && !x3.SoftenPeaks(dst))
        return false;
    if (x3.block.finalSmooth && !x3.FinalSmooth(dst))
        return false;
    if (x3.block.twoTonePass && !x3.CrispenTwoTone(src, dst))
        return false;
    if (x3.block.deblur && !x3.Deblur(dst))
        return false;
    if (x3.block.grain && !x3.AddGrain(src, dst))
        return false;
    return true;
}

// ---- Inputs -----------------------------------------------------------------------------------

uint32_t Next(uint32_t& state)
{
    state = state * 1664525u + 1013904223u;
    return state >> 8;
}

// Random values with a fair share of 0 and 65535, or structured content: steps, thin lines,
// diagonals at several slopes, isolated peaks and dips, and smooth ramps, with random noise spots.
void MakeInput(PixelBuffer* image, int width, int height, uint32_t seed, bool structured)
{
    ASSERT_TRUE(AllocBgra16Buffer(image, width, height));
    uint32_t state = seed;
    auto extreme = [&](uint32_t r) -> uint16_t {
        switch (r % 4) {
        case 0:
            return 0;
        case 1:
            return 65535;
        default:
            return static_cast<uint16_t>(r >> 4);
        }
    };
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            Bgra16Pixel& p = Bgra16Row(image, y)[x];
            if (!structured) {
                p.b = extreme(Next(state));
                p.g = extreme(Next(state));
                p.r = extreme(Next(state));
                p.a = extreme(Next(state));
                continue;
            }
            const int region = (x / 23 + y / 19) % 5;
            int v = 0;
            switch (region) {
            case 0:
                v = (2 * x + y) % 11 < 5 ? 65535 : 0;  // slanted step edges
                break;
            case 1:
                v = (x + 3 * y) % 17 == 0 ? 60000 : 3000;  // thin steep lines
                break;
            case 2:
                v = (x * 311 + y * 97) & 0xffff;  // ramps that wrap
                break;
            case 3:
                v = (x % 4 == 1 && y % 5 == 2) ? 65535 : ((x % 7 == 3 && y % 3 == 0) ? 0 : 30000);  // peaks, dips
                break;
            default:
                v = (x - y) % 9 == 0 ? 0 : 50000;  // falling lines
                break;
            }
            if (Next(state) % 13 == 0)
                v = static_cast<int>(Next(state) & 0xffff);
            p.b = static_cast<uint16_t>(v);
            p.g = static_cast<uint16_t>(std::clamp(v + static_cast<int>(Next(state) % 2001) - 1000, 0, 65535));
            p.r = static_cast<uint16_t>(65535 - v);
            p.a = static_cast<uint16_t>((x * 1021 + y * 37) & 0xffff);
        }
}

// First differing pixel, for a readable failure.
::testing::AssertionResult SameImages(const PixelBuffer* expected, const PixelBuffer* actual)
{
    if (expected->width != actual->width || expected->height != actual->height)
        return ::testing::AssertionFailure() << "size " << actual->width << "x" << actual->height << " instead of "
                                             << expected->width << "x" << expected->height;
    for (int y = 0; y < expected->height; ++y)
        for (int x = 0; x < expected->width; ++x) {
            const Bgra16Pixel& e = Bgra16Row(expected, y)[x];
            const Bgra16Pixel& a = Bgra16Row(actual, y)[x];
            if (std::memcmp(&e, &a, sizeof e) != 0)
                return ::testing::AssertionFailure()
                       << "pixel (" << x << ", " << y << "): " << a.b << " " << a.g << " " << a.r << " " << a.a
                       << " instead of " << e.b << " " << e.g << " " << e.r << " " << e.a;
        }
    return ::testing::AssertionSuccess();
}

struct Size {
    int w, h;
};

class X3CoreTest : public ::testing::Test {
protected:
    void SetUp() override { BuildGammaTables(); }
    void TearDown() override { AlgorithmThread.Shutdown(); }
};

TEST_F(X3CoreTest, ClassMapMatchesThePlainRules)
{
    // 1029 and 1540 wide: the direction passes go over a row in chunks of 512 columns from column 2
    // (in groups of 32 where the processor has 512-bit registers), ending in a chunk (group) of one
    // column and in whole chunks (groups); 333 ends in a partial group of 9.
    const Size sizes[] = {{1, 1}, {1, 977}, {977, 1}, {2, 2}, {3, 3}, {4, 5}, {5, 4}, {5, 5}, {6, 9}, {333, 257},
                          {1029, 9}, {1540, 6}};
    for (const Size& size : sizes)
        for (bool structured : {false, true}) {
            SCOPED_TRACE(::testing::Message() << size.w << "x" << size.h << (structured ? " structured" : " random"));
            ScopedPixelBuffer src;
            MakeInput(src, size.w, size.h, 77 + size.w, structured);
            const std::vector<uint16_t> expected = RefClassify(src);
            CX3Enlarge x3;
            ASSERT_TRUE(x3.ClassifyEdges(src));
            int wrong = 0;
            for (int y = 0; y < size.h; ++y)
                for (int x = 0; x < size.w; ++x) {
                    const uint16_t e = expected[static_cast<size_t>(y) * size.w + x];
                    if (x3.ClassAt(y, x) != e && ++wrong <= 5)
                        ADD_FAILURE() << "entry (" << x << ", " << y << "): " << std::hex << x3.ClassAt(y, x)
                                      << " instead of " << e;
                }
            EXPECT_EQ(wrong, 0);
        }
}

// A band of tripled rows classifies only the rows it reads: each row of a range must be the whole
// map's row (its first and last rows read source rows and pair rows outside it), every other row 0.
TEST_F(X3CoreTest, ClassRowsInARangeAreTheWholeMapsRows)
{
    struct Case {
        int w, h, first, end;
    };
    const Case cases[] = {{9, 12, 0, 12}, {9, 12, 1, 11}, {9, 12, 2, 9},  {9, 12, 3, 4}, {9, 12, 5, 5},
                          {9, 12, 7, 3},  {9, 12, 10, 12}, {9, 12, 11, 12}, {3, 3, 0, 3}, {4, 3, 1, 2},
                          {1, 8, 2, 6},   {77, 40, 13, 31}};
    for (const Case& c : cases)
        for (bool structured : {false, true}) {
            SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << " rows " << c.first << ".." << c.end
                                              << (structured ? " structured" : " random"));
            ScopedPixelBuffer src;
            MakeInput(src, c.w, c.h, 91 + c.first, structured);
            CX3Enlarge whole, part;
            ASSERT_TRUE(whole.ClassifyEdges(src));
            ASSERT_TRUE(part.ClassifyEdgeRows(src, c.first, c.end));
            for (int y = 0; y < c.h; ++y)
                for (int x = 0; x < c.w; ++x) {
                    const uint16_t expected = y >= c.first && y < c.end ? whole.ClassAt(y, x) : 0;
                    ASSERT_EQ(part.ClassAt(y, x), expected) << "entry (" << x << ", " << y << ")";
                }
        }
}

TEST_F(X3CoreTest, EnlargementMatchesThePlainRulesOnOddSizes)
{
    // 1029 and 1540 wide: a row's blocks are rebuilt in chunks of 512 from column 2, ending in a
    // chunk of one block and in whole chunks. Where the processor has 512-bit registers the edge
    // smoothing takes two blocks at a time (40 wide: blocks 2 .. 37, in pairs; 41: one left over)
    // and the junctions 32 cells at a time from cell 1 (35 wide: cells 1 .. 32, one whole group).
    const Size sizes[] = {{1, 1}, {1, 977}, {977, 1}, {2, 3}, {3, 41}, {41, 3}, {4, 40}, {40, 4},
                          {5, 6}, {7, 5}, {9, 8}, {35, 9}, {333, 257}, {1029, 7}, {1540, 6}};
    for (const Size& size : sizes)
        for (bool structured : {false, true}) {
            SCOPED_TRACE(::testing::Message() << size.w << "x" << size.h << (structured ? " structured" : " random"));
            ScopedPixelBuffer src, expected, actual;
            MakeInput(src, size.w, size.h, 5 + size.h, structured);
            CX3Enlarge reference, x3;
            reference.block = x3.block = {sizeof(X3EnlargeParams), 0, 0, 0, 0, 0, 0};
            ASSERT_TRUE(RefEnlarge(reference, src, expected));
            ASSERT_TRUE(x3.Enlarge(src, actual));
            EXPECT_TRUE(SameImages(expected, actual));
        }
}

// Every option switches a pass that reads the class map or follows the core; one mid-sized image
// with both kinds of content runs through all 32 combinations.
TEST_F(X3CoreTest, EnlargementMatchesThePlainRulesForEveryOptionCombination)
{
    ScopedPixelBuffer random, structured;
    MakeInput(random, 41, 29, 9, false);
    MakeInput(structured, 47, 31, 10, true);
    for (int combination = 0; combination < 32; ++combination)
        for (const PixelBuffer* src : {static_cast<const PixelBuffer*>(random), static_cast<const PixelBuffer*>(structured)}) {
            const X3EnlargeParams block = {sizeof(X3EnlargeParams), 0,
                                           combination & 1 ? 40 : 0,
                                           combination & 2 ? 100 : 0,
                                           combination & 4 ? 1 : 0,
                                           combination & 8 ? 1 : 0,
                                           combination & 16 ? 1 : 0};
            SCOPED_TRACE(::testing::Message() << "options " << combination << " on " << src->width << "x" << src->height);
            ScopedPixelBuffer expected, actual;
            CX3Enlarge reference, x3;
            reference.block = x3.block = block;
            SeedRandom15(4242);
            ASSERT_TRUE(RefEnlarge(reference, src, expected));
            SeedRandom15(4242);
            ASSERT_TRUE(x3.Enlarge(src, actual));
            EXPECT_TRUE(SameImages(expected, actual));
        }
}

// The same object enlarging a second, differently sized image must not carry anything over.
TEST_F(X3CoreTest, ReusedObjectGivesTheSameResultAsAFreshOne)
{
    ScopedPixelBuffer big, small, fresh, reused, scratch;
    MakeInput(big, 61, 43, 3, true);
    MakeInput(small, 19, 23, 4, false);
    CX3Enlarge once, twice;
    ASSERT_TRUE(twice.Enlarge(big, scratch));
    SeedRandom15(99);  // the default options add grain
    ASSERT_TRUE(twice.Enlarge(small, reused));
    SeedRandom15(99);
    ASSERT_TRUE(once.Enlarge(small, fresh));
    EXPECT_TRUE(SameImages(fresh, reused));

    // Again at the size it already has, on other pixels: nothing of the last run may show.
    ScopedPixelBuffer other, again, otherFresh;
    MakeInput(other, 19, 23, 5, true);
    SeedRandom15(7);
    ASSERT_TRUE(twice.Enlarge(other, again));
    CX3Enlarge third;
    SeedRandom15(7);
    ASSERT_TRUE(third.Enlarge(other, otherFresh));
    EXPECT_TRUE(SameImages(otherFresh, again));
}

}  // namespace
}  // namespace x3_core_test
