#include "formats/picture_orientation.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "formats/image_codec.h"
#include "formats/metadata_container.h"
#include "formats/tag_directory.h"

namespace {

// A PNG's eXIf chunk may follow its pixels: the whole file is read, as the metadata reader does.
constexpr uint64_t kMaxOrientationFileBytes = 1ULL << 31;

// Dest pixel (x', y') takes source pixel (xx*x' + yx*y' + cx, xy*x' + yy*y' + cy): the inverse of
// an orthogonal turn is its transpose. Walked in square tiles, so that a quarter turn reads the
// source a few cache lines at a time rather than one pixel per row.
template <typename Pixel>
void CopyTurned(const PixelBuffer& source, const PlaneTurn& turn, PixelBuffer* dest)
{
    const int64_t w = source.width, h = source.height;
    const int64_t cx = turn.xx < 0 || turn.yx < 0 ? w - 1 : 0;
    const int64_t cy = turn.xy < 0 || turn.yy < 0 ? h - 1 : 0;
    const int64_t stepX = turn.xx + turn.xy * w;   // source pixels per dest column
    const int64_t stepY = turn.yx + turn.yy * w;   // source pixels per dest row
    const Pixel* from = reinterpret_cast<const Pixel*>(source.data) + cy * w + cx;
    Pixel* to = reinterpret_cast<Pixel*>(dest->data);
    const int64_t dw = dest->width, dh = dest->height;
    constexpr int64_t kTile = 64;
    for (int64_t ty = 0; ty < dh; ty += kTile)
        for (int64_t tx = 0; tx < dw; tx += kTile) {
            const int64_t ey = std::min(dh, ty + kTile), ex = std::min(dw, tx + kTile);
            for (int64_t y = ty; y < ey; ++y) {
                const Pixel* s = from + y * stepY + tx * stepX;
                Pixel* d = to + y * dw + tx;
                for (int64_t x = tx; x < ex; ++x, s += stepX)
                    *d++ = *s;
            }
        }
}

struct Pixel4 {
    uint8_t v[4];
};
struct Pixel8 {
    uint8_t v[8];
};

}  // namespace

int OrientationOfTree(const TagTree& tree)
{
    const int value = OrientationValueOf(tree, tree.main.Find(274));
    return value >= 1 && value <= 8 ? value : 1;
}

int OrientationValueOf(const TagTree& tree, const TagEntry* entry)
{
    // Some writers store it as a LONG; other readers take it so, and so do we.
    if (entry && entry->count >= 1 && entry->type == kTiffShort && entry->value.size() >= 2)
        return tree.Load16(entry->value.data());
    if (entry && entry->count >= 1 && entry->type == kTiffLong && entry->value.size() >= 4) {
        const uint32_t value = tree.Load32(entry->value.data());
        return value <= 0xFFFF ? static_cast<int>(value) : -1;
    }
    return -1;
}

int RecordedOrientation(const uint8_t* bytes, size_t length)
{
    if (!bytes || length < 8)
        return 1;
    const ContainerInfo info = InspectContainer(bytes, length);
    if ((info.kind != ContainerKind::Jpeg && info.kind != ContainerKind::Png) || !info.hasTree)
        return 1;
    return OrientationOfTree(info.tree);
}

int RecordedOrientationOfFile(const std::filesystem::path& path)
{
    const int type = GetImageFileType(path);
    std::vector<uint8_t> bytes;
    if (type == kImageFileJpeg) {
        if (!ReadJpegHead(path, &bytes))
            return 1;
    } else if (type != kImageFilePng || !ReadWholeFile(path, &bytes, kMaxOrientationFileBytes)) {
        return 1;
    }
    return RecordedOrientation(bytes.data(), bytes.size());
}

int OrientationOfRawFlip(int flip)
{
    // LibRaw's flip: 4 exchanges rows and columns, then 2 reverses the rows and 1 the columns.
    switch (flip) {
    case 1: return 2;
    case 2: return 4;
    case 3: return 3;
    case 4: return 5;
    case 5: return 8;
    case 6: return 6;
    case 7: return 7;
    default: return 1;
    }
}

PlaneTurn UprightTurnOf(int orientation)
{
    switch (orientation) {
    case 2: return {-1, 0, 0, 1};    // mirrored left to right
    case 3: return {-1, 0, 0, -1};   // upside down
    case 4: return {1, 0, 0, -1};    // mirrored top to bottom
    case 5: return {0, 1, 1, 0};     // rows and columns exchanged
    case 6: return ClockwiseTurn(1);
    case 7: return {0, -1, -1, 0};   // exchanged across the other diagonal
    case 8: return ClockwiseTurn(3);
    default: return {};
    }
}

PlaneTurn ClockwiseTurn(int quarters)
{
    switch (((quarters % 4) + 4) % 4) {
    case 1: return {0, -1, 1, 0};    // right becomes down, down becomes left
    case 2: return {-1, 0, 0, -1};
    case 3: return {0, 1, -1, 0};
    default: return {};
    }
}

PlaneTurn ThenTurn(const PlaneTurn& first, const PlaneTurn& second)
{
    return {second.xx * first.xx + second.xy * first.yx, second.xx * first.xy + second.xy * first.yy,
            second.yx * first.xx + second.yy * first.yx, second.yx * first.xy + second.yy * first.yy};
}

bool TurnUpright(PixelBuffer* buffer, int bytesPerPixel, int orientation)
{
    const PlaneTurn turn = UprightTurnOf(orientation);
    if (!buffer || !buffer->data || turn == PlaneTurn{})
        return true;
    if (bytesPerPixel != 4 && bytesPerPixel != 8)
        return false;
    const int w = turn.SwapsSides() ? buffer->height : buffer->width;
    const int h = turn.SwapsSides() ? buffer->width : buffer->height;
    PixelBuffer turned;
    InitPixelBuffer(&turned);
    if (!(bytesPerPixel == 4 ? AllocBgra8Buffer(&turned, w, h) : AllocBgra16Buffer(&turned, w, h)))
        return false;
    if (bytesPerPixel == 4)
        CopyTurned<Pixel4>(*buffer, turn, &turned);
    else
        CopyTurned<Pixel8>(*buffer, turn, &turned);
    FreePixelBuffer(buffer);
    *buffer = turned;
    return true;
}
