#include "ui/cube_transition.h"

#include <cmath>
#include <cstdlib>

CubeFrameTable BuildCubeFrameTable(int n, int h, int progress, bool movingLeft)
{
    CubeFrameTable table;
    if (n <= 0 || h <= 0)
        return table;
    const int turned = static_cast<int>((static_cast<int64_t>(n) * progress) >> 8);
    const int c = movingLeft ? n - turned : turned;
    if (c <= 0 || c >= n)
        return table;
    const int leftWidth = n - c;
    // Edge heights: the far edges shrink toward 100 / (n + 100) of the seam's height.
    const int dl = static_cast<int>(static_cast<int64_t>(h) * (leftWidth + 100) / (n + 100));
    const int dr = static_cast<int>(static_cast<int64_t>(h) * (c + 100) / (n + 100));
    // Exponents that put the face's middle column at half its width in perspective.
    const double tl = std::log(0.5) / std::log(static_cast<double>(dl) / (dl + h));
    const double tr = std::log(0.5) / std::log(static_cast<double>(h) / (h + dr));
    table.split = leftWidth;
    table.shadeLeft = std::abs(64 - dl * 64 / h) + 8;
    table.shadeRight = std::abs(64 - dr * 64 / h) + 8;
    table.columns.resize(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        CubeColumn& column = table.columns[static_cast<size_t>(i)];
        if (i < leftWidth) {
            const double f = static_cast<double>(i) / leftWidth;
            column.height = static_cast<int>((1 - f) * dl + f * h);
            column.sourceColumn = static_cast<int>(n * std::pow(f, tl));
            column.leftFace = true;
        } else {
            const double g = static_cast<double>(i - leftWidth) / c;
            column.height = static_cast<int>((1 - g) * h + g * dr);
            column.sourceColumn = static_cast<int>(n * std::pow(g, tr));
            column.leftFace = false;
        }
    }
    return table;
}

bool DrawCubeFrame(PixelBuffer* target, const PixelBuffer* left, const PixelBuffer* right, const RECT& area,
                   int progress, bool movingLeft)
{
    const int n = area.right - area.left;
    const int h = area.bottom - area.top;
    if (!target || !target->data || !left || !right || !left->data || !right->data)
        return false;
    if (left->width != n || left->height != h || right->width != n || right->height != h)
        return false;
    const CubeFrameTable table = BuildCubeFrameTable(n, h, progress, movingLeft);
    if (table.columns.empty())
        return false;
    const int middle = (area.top + area.bottom) / 2;
    for (int y = area.top; y < area.bottom; ++y) {
        if (y < 0 || y >= target->height)
            continue;
        for (int i = 0; i < n; ++i) {
            const int x = area.left + i;
            if (x < 0 || x >= target->width)
                continue;
            const CubeColumn& column = table.columns[static_cast<size_t>(i)];
            uint8_t* out = Bgra8PixelAddress(target, x, y);
            const int sourceRow = column.height > 0
                                      ? static_cast<int>(h / 2 + static_cast<int64_t>(h) * (y - middle) / column.height)
                                      : -1;
            if (column.sourceColumn > 0 && column.sourceColumn < n && sourceRow > 0 && sourceRow < h) {
                const PixelBuffer* face = column.leftFace ? left : right;
                const int shade = column.leftFace ? table.shadeLeft : table.shadeRight;
                const uint8_t* in = Bgra8PixelAddress(face, column.sourceColumn, sourceRow);
                for (int k = 0; k < 3; ++k)
                    out[k] = static_cast<uint8_t>((in[k] + shade) / 2);
            } else {
                out[0] = out[1] = out[2] = 0;
            }
            out[3] = 255;
        }
    }
    return true;
}
