#include <QBitmap>
#include <QImage>

#include <map>
#include <mutex>

#include "platform/custom_cursor.h"
#include "platform/custom_cursor_qt.h"

namespace {

std::mutex& CursorLock()
{
    static std::mutex lock;
    return lock;
}

std::map<int, QCursor>& Cursors()
{
    static std::map<int, QCursor> cursors;
    return cursors;
}

bool Bit(const uint8_t* mask, int x, int y)
{
    return (mask[y * 4 + x / 8] >> (7 - x % 8)) & 1;
}

}  // namespace

bool RegisterMonochromeCursor(int id, const uint8_t andMask[128], const uint8_t xorMask[128], int hotX, int hotY)
{
    QImage shape(32, 32, QImage::Format_Mono);
    QImage opaque(32, 32, QImage::Format_Mono);
    if (shape.isNull() || opaque.isNull())
        return false;
    // Qt's cursor bitmaps: bitmap 1 and mask 1 black, bitmap 0 and mask 1 white, mask 0 transparent.
    shape.setColor(0, qRgb(255, 255, 255));
    shape.setColor(1, qRgb(0, 0, 0));
    opaque.setColor(0, qRgb(255, 255, 255));
    opaque.setColor(1, qRgb(0, 0, 0));
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            const bool drawn = !Bit(andMask, x, y);
            shape.setPixel(x, y, drawn && !Bit(xorMask, x, y) ? 1 : 0);
            opaque.setPixel(x, y, drawn ? 1 : 0);
        }
    const QBitmap bitmap = QBitmap::fromImage(shape);
    const QBitmap mask = QBitmap::fromImage(opaque);
    if (bitmap.isNull() || mask.isNull())
        return false;
    std::lock_guard<std::mutex> hold(CursorLock());
    Cursors()[id] = QCursor(bitmap, mask, hotX, hotY);
    return true;
}

bool HasCustomCursor(int id)
{
    std::lock_guard<std::mutex> hold(CursorLock());
    return Cursors().count(id) != 0;
}

bool FindCustomCursor(int id, QCursor* out)
{
    std::lock_guard<std::mutex> hold(CursorLock());
    const auto found = Cursors().find(id);
    if (found == Cursors().end())
        return false;
    *out = found->second;
    return true;
}
