#include "algorithms/filters/depth_plane.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

bool BuildDepthPlane(PixelBuffer* plane, int width, int height, int mode, int cx, int cy, int hz, int focus,
                     double radius)
{
    if (mode == kDepthPlain || width <= 0 || height <= 0)
        return false;
    FreePixelBuffer(plane);
    if (!AllocPlane8Buffer(plane, width, height))
        return false;
    // The diameter of each depth byte: the farther from the focused byte, the larger.
    uint8_t diameter[256];
    const int f = static_cast<int>(focus * 255 / 100.0) + 30;
    for (int v = 0; v < 256; ++v) {
        const int g = 285 - v;
        const double q = f > g ? static_cast<double>(f) / g : static_cast<double>(g) / f;
        diameter[v] = static_cast<uint8_t>(std::clamp(2 * radius * std::min((q - 1) / 10, 1.0) + 0.5, 0.0, 255.0));
    }
    auto side = [](int centre, int t) {
        const int scale = t < centre ? centre : 1001 - centre;
        return scale > 0 ? std::abs(centre - t) / static_cast<double>(scale) : 0.0;
    };
    auto level = [](double d) { return static_cast<int>(255 * std::clamp(d, 0.0, 1.0)); };
    // The depth is the larger of a column's and a row's share (tunnel) or a row's alone (horizon),
    // and int(255 d) keeps that order: one level per column and per row, then a lookup per pixel.
    std::vector<uint8_t> columnLevel(static_cast<size_t>(width), 0);
    if (mode == kDepthTunnel)
        for (int x = 0; x < width; ++x)
            columnLevel[static_cast<size_t>(x)] =
                static_cast<uint8_t>(level(side(cx, static_cast<int>(1000LL * x / width))));
    for (int y = 0; y < height; ++y) {
        const int yt = static_cast<int>(1000LL * y / height);
        int rowLevel = 0;
        if (mode == kDepthTunnel)
            rowLevel = level(side(cy, yt));
        else if (yt >= hz)
            rowLevel = level(std::abs(hz - yt) / static_cast<double>(1001 - hz));
        uint8_t* row = plane->data + static_cast<size_t>(y) * static_cast<size_t>(width);
        for (int x = 0; x < width; ++x)
            row[x] = diameter[std::max<int>(rowLevel, columnLevel[static_cast<size_t>(x)])];
    }
    return true;
}
