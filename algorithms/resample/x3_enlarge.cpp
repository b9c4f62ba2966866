#include "algorithms/resample/x3_enlarge.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "algorithms/filters/plane_ops.h"

using planeops::Plane16Row;

namespace {

uint16_t& At(PixelBuffer* plane, int y, int x)
{
    return Plane16Row(plane, y)[x];
}

int At(const PixelBuffer* plane, int y, int x)
{
    return Plane16Row(plane, y)[x];
}

bool CopyPlane16(PixelBuffer* dst, const PixelBuffer* src)
{
    if (!AllocPlane16Buffer(dst, src->width, src->height))
        return false;
    std::memcpy(dst->data, src->data, static_cast<size_t>(src->width) * src->height * sizeof(uint16_t));
    return true;
}

// One sample of the edge smoothing: a single offset, q(P, Q) = (3P + Q) / 4, or h(P, Q) = (P + Q) / 2.
struct SmoothSample {
    int kind;  // 0 single, 1 q, 2 h, 3 same as b, 4 same as a
    int8_t p[2];
    int8_t q[2];
};

struct SmoothDirection {
    SmoothSample a, b, c, e;
};

constexpr SmoothSample S(int r, int c) { return {0, {static_cast<int8_t>(r), static_cast<int8_t>(c)}, {0, 0}}; }
constexpr SmoothSample Q(int r0, int c0, int r1, int c1)
{
    return {1, {static_cast<int8_t>(r0), static_cast<int8_t>(c0)}, {static_cast<int8_t>(r1), static_cast<int8_t>(c1)}};
}
constexpr SmoothSample H(int r0, int c0, int r1, int c1)
{
    return {2, {static_cast<int8_t>(r0), static_cast<int8_t>(c0)}, {static_cast<int8_t>(r1), static_cast<int8_t>(c1)}};
}
constexpr SmoothSample kSameAsB{3, {0, 0}, {0, 0}};
constexpr SmoothSample kSameAsA{4, {0, 0}, {0, 0}};

// Samples at distance 1 (a, b) and 2 (c, e) along each of the sixteen directions, (rows, columns).
constexpr SmoothDirection kSmooth[16] = {
    {S(0, 1), S(0, -1), S(0, -2), S(0, 2)},
    {Q(0, 1, -1, 1), Q(0, -1, 1, -1), H(1, -2, 0, -2), H(-1, 2, 0, 2)},
    {H(-1, 1, 0, 1), H(1, -1, 0, -1), S(1, -2), S(-1, 2)},
    {Q(-1, 1, 0, 1), Q(1, -1, 0, -1), H(2, -2, 1, -2), H(-1, 2, -2, 2)},
    {S(-1, 1), S(1, -1), kSameAsB, kSameAsA},
    {Q(-1, 1, -1, 0), Q(1, -1, 1, 0), H(-2, 1, -2, 2), H(2, -2, 2, -1)},
    {H(-1, 1, -1, 0), H(1, -1, 1, 0), S(-2, 1), S(2, -1)},
    {Q(-1, 0, -1, 1), Q(1, 0, 1, -1), H(-2, 1, -2, 0), H(2, -1, 2, 0)},
    {S(1, 0), S(-1, 0), S(-2, 0), S(2, 0)},
    {Q(1, 0, 1, 1), Q(-1, 0, -1, -1), H(-2, 0, -2, -1), H(2, 1, 2, 0)},
    {H(1, 1, 1, 0), H(-1, -1, -1, 0), S(-2, -1), S(2, 1)},
    {Q(1, 1, 1, 0), Q(-1, -1, -1, 0), H(-2, -1, -2, -2), H(2, 2, 2, 1)},
    {S(1, 1), S(-1, -1), kSameAsB, kSameAsA},
    {Q(1, 1, 0, 1), Q(-1, -1, 0, -1), H(-2, -2, -1, -2), H(2, 2, 1, 2)},
    {H(1, 1, 0, 1), H(-1, -1, 0, -1), S(-1, -2), S(1, 2)},
    {Q(0, 1, 1, 1), Q(0, -1, -1, -1), H(-1, -2, 0, -2), H(1, 2, 0, 2)},
};

int Sample(const PixelBuffer* k, int y, int x, const SmoothSample& s)
{
    const int p = At(k, y + s.p[0], x + s.p[1]);
    if (s.kind == 0)
        return p;
    const int q = At(k, y + s.q[0], x + s.q[1]);
    return s.kind == 1 ? (3 * p + q) / 4 : (p + q) / 2;
}

}  // namespace

CX3Enlarge::CX3Enlarge() : block{sizeof(X3EnlargeParams), 0, 32, 100, 1, 1, 0}
{
    InitPixelBuffer(&classMap);
}

CX3Enlarge::~CX3Enlarge()
{
    FreePixelBuffer(&classMap);
}

uint16_t CX3Enlarge::ClassAt(int y, int x) const
{
    return Plane16Row(&classMap, y)[x];
}

int CX3Enlarge::Run()
{
    if (params && !CopySizedParams(&block, sizeof(X3EnlargeParams), params))
        return 0;
    return Enlarge(source, destination) ? 1 : 0;
}

void TriplePlane(const PixelBuffer* src, PixelBuffer* dst)
{
    const int w = src->width;
    const int h = src->height;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int v = At(src, y, x);
            int b[3][3];
            if (y == 0 || x == 0 || y == h - 1 || x == w - 1) {
                for (auto& row : b)
                    for (int& value : row)
                        value = v;
            } else {
                const int u = At(src, y - 1, x), d = At(src, y + 1, x);
                const int l = At(src, y, x - 1), r = At(src, y, x + 1);
                const int ul = At(src, y - 1, x - 1), ur = At(src, y - 1, x + 1);
                const int dl = At(src, y + 1, x - 1), dr = At(src, y + 1, x + 1);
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
                    At(dst, 3 * y + i, 3 * x + j) = static_cast<uint16_t>(b[i][j]);
        }
}

float PeakRatio(const int source[9], const int centres[9])
{
    int sum = 0;
    int lo = centres[0];
    int hi = centres[0];
    for (int i = 0; i < 9; ++i) {
        sum += source[i];
        lo = std::min(lo, centres[i]);
        hi = std::max(hi, centres[i]);
    }
    const int a = sum / 9;
    const int b = source[4];
    if (a == lo || a == hi)
        return 0.01f;
    const float e = a < b ? static_cast<float>(hi - a) : static_cast<float>(a - lo);
    float r = a < b ? static_cast<float>(hi - b) / e : static_cast<float>(b - lo) / e;
    if (r > 1.0f)
        r = 1.0f;
    if (!(r >= 0.01f))
        r = 0.01f;
    return r;
}

float EdgeGain(float r0, float r1, int c0, int c1, int e, int f)
{
    const float fallback = 0.667f * r0 / (r0 + r1);
    if (c0 == c1)
        return fallback;
    const float d = static_cast<float>(c1 - c0);
    const float x = (static_cast<float>(f - c0) / d + 0.5f) * r1 / r0 + static_cast<float>(c1 - e) / d + 0.5f;
    if (x < 0.01f)
        return fallback;
    float g = r1 >= r0 ? 1.0f / x : 1.4f / x;
    g = std::min(g, r0);
    if (g > 1.0f)
        g = 1.0f;
    if (g < 0.01f)
        g = 0.01f;
    return g;
}

bool CX3Enlarge::Enlarge(const PixelBuffer* src, PixelBuffer* dst)
{
    if (!src || !src->data || !dst || dst == src || src->width < 1 || src->height < 1)
        return false;
    width = src->width;
    height = src->height;
    if (static_cast<int64_t>(width) * 3 > INT32_MAX || static_cast<int64_t>(height) * 3 > INT32_MAX)
        return false;
    width3 = 3 * width;
    height3 = 3 * height;
    if (!AllocBgra16Buffer(dst, width3, height3))
        return false;
    if (!ClassifyEdges(src))
        return false;
    ScopedPixelBuffer channel, tripled, copy;
    if (!AllocPlane16Buffer(tripled, width3, height3))
        return false;
    for (int c = 0; c < 4; ++c) {
        if (!ExtractChannel16(channel, src, c))
            return false;
        TriplePlane(channel, tripled);
        if (c < 3) {
            if (block.peakPasses)
                BoostPeaks(channel, tripled);
            if (!InterpolateEdges(channel, tripled) || !CopyPlane16(copy, tripled))
                return false;
            SmoothAlongEdges(copy, tripled);
        }
        planeops::InsertPlane16(tripled, c, dst);
    }
    if (block.peakPasses && !SoftenPeaks(dst))
        return false;
    if (block.finalSmooth && !FinalSmooth(dst))
        return false;
    if (block.twoTonePass && !CrispenTwoTone(src, dst))
        return false;
    if (block.deblur && !Deblur(dst))
        return false;
    if (block.grain && !AddGrain(src, dst))
        return false;
    return true;
}

bool CX3Enlarge::InterpolateEdges(PixelBuffer* s, PixelBuffer* t)
{
    const int w = s->width;
    const int h = s->height;
    std::vector<float> ratios;
    try {
        ratios.assign(static_cast<size_t>(w) * h, 0.01f);
    } catch (...) {
        return false;
    }
    for (int y = 1; y <= h - 2; ++y)
        for (int x = 1; x <= w - 2; ++x) {
            int source[9], centres[9];
            for (int i = -1; i <= 1; ++i)
                for (int j = -1; j <= 1; ++j) {
                    source[(i + 1) * 3 + j + 1] = At(s, y + i, x + j);
                    centres[(i + 1) * 3 + j + 1] = At(t, 3 * (y + i) + 1, 3 * (x + j) + 1);
                }
            ratios[static_cast<size_t>(y) * w + x] = PeakRatio(source, centres);
        }
    for (int y = 0; y <= h - 2; ++y)
        for (int x = 1; x <= w - 1; ++x)
            At(s, y, x) = static_cast<uint16_t>(At(t, 3 * y + 1, 3 * x + 1));
    for (int y = 2; y <= h - 3; ++y)
        for (int x = 2; x <= w - 3; ++x)
            InterpolateBlock(s, t, ratios.data(), y, x);

    auto T = [t](int y, int x) -> int { return At(t, y, x); };
    auto set = [t](int y, int x, int v) { At(t, y, x) = static_cast<uint16_t>(v); };
    for (int y = 1; y <= h - 3; ++y)
        for (int x = 1; x <= w - 3; ++x) {
            const uint16_t entry = ClassAt(y, x);
            const int diagonal = EdgeDiagonal(entry);
            const int oy = 3 * y;
            const int ox = 3 * x;
            switch (EdgeOrientation(entry)) {
            case 0:
                if (diagonal == 1) {
                    set(oy + 2, ox + 2, (T(oy + 1, ox + 3) + T(oy + 3, ox + 1)) / 2);
                    set(oy + 3, ox + 3, (T(oy + 4, ox + 2) + T(oy + 2, ox + 4)) / 2);
                }
                break;
            case 1:
                if (diagonal == 3) {
                    set(oy + 2, ox + 3, (T(oy + 3, ox + 4) + T(oy + 1, ox + 2)) / 2);
                    set(oy + 3, ox + 2, (T(oy + 4, ox + 3) + T(oy + 2, ox + 1)) / 2);
                }
                break;
            case 2:
                if (diagonal == 1) {
                    set(oy + 2, ox + 2, (T(oy + 2, ox + 1) + T(oy + 2, ox + 3)) / 2);
                    set(oy + 3, ox + 3, (T(oy + 3, ox + 4) + T(oy + 3, ox + 2)) / 2);
                } else if (diagonal == 3) {
                    set(oy + 2, ox + 3, (T(oy + 2, ox + 4) + T(oy + 2, ox + 2)) / 2);
                    set(oy + 3, ox + 2, (T(oy + 3, ox + 1) + T(oy + 3, ox + 3)) / 2);
                }
                break;
            default:
                if (diagonal == 1) {
                    set(oy + 2, ox + 2, (T(oy + 1, ox + 2) + T(oy + 3, ox + 2)) / 2);
                    set(oy + 3, ox + 3, (T(oy + 4, ox + 3) + T(oy + 2, ox + 3)) / 2);
                } else if (diagonal == 3) {
                    set(oy + 2, ox + 3, (T(oy + 1, ox + 3) + T(oy + 3, ox + 3)) / 2);
                    set(oy + 3, ox + 2, (T(oy + 4, ox + 2) + T(oy + 2, ox + 2)) / 2);
                }
                break;
            }
        }
    return true;
}

void CX3Enlarge::InterpolateBlock(const PixelBuffer* s, PixelBuffer* t, const float* ratios, int y, int x)
{
    const int w = s->width;
    const int v = At(s, y, x);
    const float r0 = ratios[static_cast<size_t>(y) * w + x];
    int n[3][3];
    int lo = At(t, 3 * y + 1, 3 * x + 1);
    int hi = lo;
    int sum = 0;
    for (int i = -1; i <= 1; ++i)
        for (int j = -1; j <= 1; ++j) {
            n[i + 1][j + 1] = At(s, y + i, x + j);
            lo = std::min(lo, n[i + 1][j + 1]);
            hi = std::max(hi, n[i + 1][j + 1]);
            sum += n[i + 1][j + 1];
        }
    const int m = sum / 9;

    // Where a cell's better diagonal separates a corner from the centre, the corner is taken from
    // its two edge neighbours and its output keeps its current value.
    bool marked[3][3] = {};
    if (EdgeDiagonal(ClassAt(y - 1, x - 1)) == 1) {
        n[0][0] = (n[1][0] + n[0][1]) / 2;
        marked[0][0] = true;
    }
    if (EdgeDiagonal(ClassAt(y - 1, x)) == 3) {
        n[0][2] = (n[1][2] + n[0][1]) / 2;
        marked[0][2] = true;
    }
    if (EdgeDiagonal(ClassAt(y, x - 1)) == 3) {
        n[2][0] = (n[2][1] + n[1][0]) / 2;
        marked[2][0] = true;
    }
    if (EdgeDiagonal(ClassAt(y, x)) == 1) {
        n[2][2] = (n[2][1] + n[1][2]) / 2;
        marked[2][2] = true;
    }

    float g[3][3] = {};
    for (int i = -1; i <= 1; ++i)
        for (int j = -1; j <= 1; ++j) {
            if (i == 0 && j == 0)
                continue;
            const int yy = y + i;
            const int xx = x + j;
            int own = 0;
            for (int a = -1; a <= 1; ++a)
                for (int b = -1; b <= 1; ++b)
                    own += At(s, yy + a, xx + b);
            g[i + 1][j + 1] = EdgeGain(r0, ratios[static_cast<size_t>(yy) * w + xx], v, At(s, yy, xx), m, own / 9);
        }
    g[1][1] = (g[1][0] + g[0][1] + g[1][2] + g[2][1]) * 0.25f;
    n[1][1] = v;

    auto value = [&](int i, int j) {
        float out = static_cast<float>(n[i][j] - m) * g[i][j] + static_cast<float>(v);
        out = std::clamp(out, 0.0f, 65535.0f);
        return static_cast<int>(out);
    };
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            uint16_t& b = At(t, 3 * y + i, 3 * x + j);
            const int current = marked[i][j] ? b : value(i, j);
            b = static_cast<uint16_t>(std::clamp(current, lo, hi));
        }
}

void CX3Enlarge::SmoothAlongEdges(const PixelBuffer* k, PixelBuffer* t) const
{
    const int h3 = t->height;
    const int w3 = t->width;
    for (int y = 4; y <= h3 - 5; ++y)
        for (int x = 4; x <= w3 - 5; ++x) {
            const SmoothDirection& d = kSmooth[EdgeDirection(ClassAt(y / 3, x / 3))];
            const int a = Sample(k, y, x, d.a);
            const int b = Sample(k, y, x, d.b);
            const int c = d.c.kind == 3 ? b : Sample(k, y, x, d.c);
            const int e = d.e.kind == 4 ? a : Sample(k, y, x, d.e);
            const int v = At(k, y, x);
            const int tv = std::clamp(v, std::min(a, b), std::max(a, b));
            const int out = (y % 3 == 1 || x % 3 == 1) ? (a + 2 * tv + b) / 4 : (2 * tv + a + b + c + e) / 6;
            At(t, y, x) = static_cast<uint16_t>(out);
        }
}
