#include "tools/view_mapping.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

int ClampToInt(double v)
{
    if (!(v > -2.0e9))
        return -2000000000;
    if (!(v < 2.0e9))
        return 2000000000;
    return static_cast<int>(v);
}

}  // namespace

namespace viewmap {

POINT CanvasToImage(const EditViewFace& view, POINT p)
{
    const double z = view.zoom > 0 ? view.zoom : 1.0;
    const RECT& c = view.canvasRect;
    const RECT& r = view.imageRect;
    const RECT& s = view.sourceRect;
    return {ClampToInt((p.x + c.left - r.left) / z + 0.5) + s.left, ClampToInt((p.y + c.top - r.top) / z + 0.5) + s.top};
}

POINT ImageToCanvas(const EditViewFace& view, POINT i)
{
    const double z = view.zoom > 0 ? view.zoom : 1.0;
    const RECT& c = view.canvasRect;
    const RECT& r = view.imageRect;
    const RECT& s = view.sourceRect;
    return {ClampToInt((static_cast<double>(i.x) - s.left) * z + 0.5) + r.left - c.left,
            ClampToInt((static_cast<double>(i.y) - s.top) * z + 0.5) + r.top - c.top};
}

void PutOverlayPixel(PixelBuffer* overlay, int x, int y, uint32_t rgb, uint8_t alpha)
{
    if (!overlay || !overlay->data || x < 0 || y < 0 || x >= overlay->width || y >= overlay->height)
        return;
    uint8_t* p = Bgra8PixelAddress(overlay, x, y);
    p[0] = static_cast<uint8_t>(rgb & 0xFF);
    p[1] = static_cast<uint8_t>((rgb >> 8) & 0xFF);
    p[2] = static_cast<uint8_t>((rgb >> 16) & 0xFF);
    p[3] = alpha;
}

void DrawOverlayLine(PixelBuffer* overlay, POINT a, POINT b, uint32_t rgb, uint8_t alpha)
{
    if (!overlay || !overlay->data)
        return;
    // Clip far-away ends to a margin around the overlay so a wild point costs no long walk.
    const int64_t margin = 4LL * (overlay->width + overlay->height) + 16;
    auto far = [&](POINT p) { return std::llabs(p.x) > margin || std::llabs(p.y) > margin; };
    if (far(a) || far(b)) {
        const int steps = 4096;
        for (int i = 0; i <= steps; ++i) {
            const double t = static_cast<double>(i) / steps;
            PutOverlayPixel(overlay, static_cast<int>(std::lround(a.x + (b.x - a.x) * t)),
                            static_cast<int>(std::lround(a.y + (b.y - a.y) * t)), rgb, alpha);
        }
        return;
    }
    int x0 = a.x, y0 = a.y;
    const int dx = std::abs(b.x - a.x), sx = a.x < b.x ? 1 : -1;
    const int dy = -std::abs(b.y - a.y), sy = a.y < b.y ? 1 : -1;
    int err = dx + dy;
    for (;;) {
        PutOverlayPixel(overlay, x0, y0, rgb, alpha);
        if (x0 == b.x && y0 == b.y)
            break;
        const int e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x0 += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y0 += sy;
        }
    }
}

void DrawOverlayCircle(PixelBuffer* overlay, const RECT& box, uint32_t rgb, uint8_t alpha)
{
    const double cx = (box.left + box.right - 1) / 2.0;
    const double cy = (box.top + box.bottom - 1) / 2.0;
    const double r = std::max(0.0, (box.right - box.left - 1) / 2.0);
    const int n = std::max(8, static_cast<int>(r * 8));
    for (int i = 0; i < n; ++i) {
        const double t = 2.0 * 3.14159265358979323846 * i / n;
        PutOverlayPixel(overlay, static_cast<int>(std::lround(cx + r * std::cos(t))),
                        static_cast<int>(std::lround(cy + r * std::sin(t))), rgb, alpha);
    }
}

}  // namespace viewmap
