#include "album/skin_cursors.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "album/album_preview.h"
#include "core/text16.h"
#include "platform/custom_cursor.h"
#include "ui/resource_manager.h"
#include "ui/skin_image_loader.h"

namespace {

constexpr int kAlbumCursorSide = 32;
constexpr int kAlbumCursorHotX = 15;
constexpr int kAlbumCursorHotY = 15;

// Opaque pixels become black or white by their brightness; the rest stays transparent.
bool RegisterAlbumCursor(int id)
{
    ScopedPixelBuffer picture;
    const std::u16string name = u"cursor" + Utf8ToUtf16(std::to_string(id)) + u".png";
    if (!LoadSkinImage(picture, Resources.painter.BasicPath(name)) || picture->width != kAlbumCursorSide ||
        picture->height != kAlbumCursorSide)
        return false;
    uint8_t andMask[128];
    uint8_t xorMask[128];
    std::fill_n(andMask, 128, uint8_t{0xFF});
    std::fill_n(xorMask, 128, uint8_t{0});
    for (int y = 0; y < kAlbumCursorSide; ++y)
        for (int x = 0; x < kAlbumCursorSide; ++x) {
            const uint8_t* p = Bgra8PixelAddress(picture, x, y);
            if (p[3] < 128)
                continue;
            const auto bit = static_cast<uint8_t>(0x80 >> (x & 7));
            andMask[y * 4 + x / 8] &= static_cast<uint8_t>(~bit);
            if (p[0] + p[1] + p[2] >= 3 * 128)
                xorMask[y * 4 + x / 8] |= bit;
        }
    return RegisterMonochromeCursor(id, andMask, xorMask, kAlbumCursorHotX, kAlbumCursorHotY);
}

}  // namespace

bool RegisterAlbumCursors()
{
    for (int id : {kPreviewCursorPrevious, kPreviewCursorNext})
        if (!HasCustomCursor(id) && !RegisterAlbumCursor(id))
            return false;
    return true;
}
