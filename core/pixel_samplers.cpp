#include "core/pixel_samplers.h"

#include <cstdint>

Bgra16Pixel SampleDiscColor(const PixelBuffer* image, int x, int y, int radius)
{
    Bgra16Pixel out{0, 0, 0, 0xFFFF};
    if (!image || !image->data || x < 0 || y < 0 || x >= image->width || y >= image->height)
        return out;
    uint64_t sum[3] = {}, n = 0;
    for (int dy = -radius; dy <= radius; ++dy)
        for (int dx = -radius; dx <= radius; ++dx) {
            const int px = x + dx, py = y + dy;
            if (dx * dx + dy * dy > radius * radius || px < 0 || py < 0 || px >= image->width || py >= image->height)
                continue;
            const Bgra16Pixel p = Bgra16Row(image, py)[px];
            sum[0] += p.b, sum[1] += p.g, sum[2] += p.r, ++n;
        }
    out.b = static_cast<uint16_t>(sum[0] / n);
    out.g = static_cast<uint16_t>(sum[1] / n);
    out.r = static_cast<uint16_t>(sum[2] / n);
    return out;
}

int DiscMeanAlpha(const PixelBuffer* image, int x, int y, int radius)
{
    uint64_t sum = 0, n = 0;
    for (int dy = -radius; dy <= radius; ++dy)
        for (int dx = -radius; dx <= radius; ++dx) {
            const int px = x + dx, py = y + dy;
            if (dx * dx + dy * dy > radius * radius || px < 0 || py < 0 || px >= image->width || py >= image->height)
                continue;
            sum += Bgra16Row(image, py)[px].a;
            ++n;
        }
    return n ? static_cast<int>(sum / n) : 0;
}
