#include "ui/upscale.h"

#include <cstring>

namespace {

struct Px {
    int b, g, r, a;
};

Px Load(const uint8_t* p)
{
    return {p[0], p[1], p[2], p[3]};
}

void Store(uint8_t* p, int b, int g, int r, int a)
{
    p[0] = static_cast<uint8_t>(b);
    p[1] = static_cast<uint8_t>(g);
    p[2] = static_cast<uint8_t>(r);
    p[3] = static_cast<uint8_t>(a);
}

Px Half(const Px& x, const Px& y)
{
    return {(x.b + y.b) >> 1, (x.g + y.g) >> 1, (x.r + y.r) >> 1, (x.a + y.a) >> 1};
}

}  // namespace

void Upscale2x(const uint8_t* src, int srcStride, int w, int h, uint8_t* dst, int dstStride)
{
    for (int y = 0; y < h; ++y) {
        const uint8_t* row = src + static_cast<size_t>(y) * srcStride;
        const uint8_t* up = src + static_cast<size_t>(y > 0 ? y - 1 : y) * srcStride;
        uint8_t* out0 = dst + static_cast<size_t>(2 * y) * dstStride;
        uint8_t* out1 = out0 + dstStride;
        for (int x = 0; x < w; ++x) {
            const int xl = x > 0 ? x - 1 : x;
            const Px p = Load(row + 4 * x);
            const Px u = Load(up + 4 * x);
            const Px l = Load(row + 4 * xl);
            const Px d = Load(up + 4 * xl);
            Store(out0 + 8 * x, (d.b + u.b + l.b + p.b) >> 2, (d.g + u.g + l.g + p.g) >> 2, (d.r + u.r + l.r + p.r) >> 2, p.a);
            Store(out0 + 8 * x + 4, (p.b + u.b) >> 1, (p.g + u.g) >> 1, (p.r + u.r) >> 1, p.a);
            Store(out1 + 8 * x, (p.b + l.b) >> 1, (p.g + l.g) >> 1, (p.r + l.r) >> 1, p.a);
            std::memcpy(out1 + 8 * x + 4, row + 4 * x, 4);
        }
    }
}

void Upscale3Halves(const uint8_t* src, int srcStride, int w, int h, uint8_t* dst, int dstStride)
{
    for (int y = 0; y < h; y += 2) {
        const uint8_t* prow = src + static_cast<size_t>(y) * srcStride;
        const uint8_t* qrow = src + static_cast<size_t>(y + 1 < h ? y + 1 : y) * srcStride;
        uint8_t* out[3];
        for (int i = 0; i < 3; ++i)
            out[i] = dst + static_cast<size_t>(3 * (y / 2) + i) * dstStride;
        for (int x = 0; x < w; x += 2) {
            const int x1 = x + 1 < w ? x + 1 : x;
            const Px p0 = Load(prow + 4 * x), p1 = Load(prow + 4 * x1);
            const Px q0 = Load(qrow + 4 * x), q1 = Load(qrow + 4 * x1);
            const Px m0 = Half(p0, q0), m2 = Half(p1, q1);
            const Px rows[3][3] = {{p0, Half(p0, p1), p1}, {m0, Half(m0, m2), m2}, {q0, Half(q0, q1), q1}};
            const int ox = 3 * (x / 2);
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j) {
                    const Px& v = rows[i][j];
                    Store(out[i] + 4 * (ox + j), v.b, v.g, v.r, v.a);
                }
        }
    }
}
