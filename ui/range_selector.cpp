#include "ui/range_selector.h"

#include <algorithm>

#include "core/colour.h"
#include "ui/input_router.h"
#include "ui/render_window.h"
#include "ui/resource_manager.h"
#include "ui/skin_constants.h"
#include "ui/skin_drawing.h"
#include "ui/sprite_message.h"

namespace {

void RangePutPixel(PixelBuffer* image, int x, int y, uint32_t bgra)
{
    if (x < 0 || y < 0 || x >= image->width || y >= image->height)
        return;
    uint8_t* p = Bgra8PixelAddress(image, x, y);
    p[0] = static_cast<uint8_t>(bgra);
    p[1] = static_cast<uint8_t>(bgra >> 8);
    p[2] = static_cast<uint8_t>(bgra >> 16);
    p[3] = static_cast<uint8_t>(bgra >> 24);
}

// A closed 1-pixel outline; right and bottom exclusive.
void RangeOutline(PixelBuffer* image, const RECT& r, uint32_t bgra)
{
    for (int x = r.left; x < r.right; ++x) {
        RangePutPixel(image, x, r.top, bgra);
        RangePutPixel(image, x, r.bottom - 1, bgra);
    }
    for (int y = r.top; y < r.bottom; ++y) {
        RangePutPixel(image, r.left, y, bgra);
        RangePutPixel(image, r.right - 1, y, bgra);
    }
}

void RangeBlendGlyph(PixelBuffer* target, int index, int x, int y)
{
    if (const PixelBuffer* glyph = Resources.painter.Glyph(index)) {
        RECT clip{0, 0, 0, 0};
        BlendImage(target, glyph, x, y, true, &clip, 256);
    }
}

bool Inside(const RECT& r, POINT p)
{
    return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
}

int ClampValue(int64_t v)
{
    return static_cast<int>(std::clamp<int64_t>(v, 0, 0xFFFF));
}

}  // namespace

CRangeSelector::CRangeSelector()
{
    flags = 3;
    SetDefaults();
}

bool CRangeSelector::OnCreate()
{
    SetDefaults();
    return CMessageSprite::OnCreate();
}

void CRangeSelector::SetDefaults()
{
    values[0] = 35000;
    values[1] = 39000;
    values[2] = 43000;
    values[3] = 46000;
}

uint32_t CRangeSelector::ColorAt(int value)
{
    // Hue shifted by the offset wraps around the circle; the modulo of a negative difference is
    // brought back into range rather than handed to the conversion as a negative hue.
    const int hue = ((value - offset.load()) % 65536 + 65536) % 65536;
    Bgra16Pixel px{0x8000, 0xFFFF, static_cast<uint16_t>(hue), enabled.load() ? uint16_t{0xFFFF} : kRangeDisabledAlpha};
    HslToRgb16(&px.b, 1);
    uint8_t out[4];
    ConvertBgra16RunToBgra8(&px, out, 1);
    return out[0] | (out[1] << 8) | (out[2] << 16) | (static_cast<uint32_t>(out[3]) << 24);
}

RECT CRangeSelector::BarRect() const
{
    return {8, 8, Width() - 8, Height() - 8};
}

bool CRangeSelector::Draw(DWORD)
{
    if (!dirty.load() || !backBuffer.data)
        return false;
    opacity = enabled.load() ? 255 : 128;
    const int w = Width(), h = Height();
    std::fill_n(backBuffer.data, static_cast<size_t>(backBuffer.pixelCount) * 4, uint8_t{0});
    RangeOutline(&backBuffer, {7, 7, w - 7, h - 7}, 0xFFE6E6E6u);

    const RECT bar = BarRect();
    const int barWidth = bar.right - bar.left;
    if (barWidth > 0) {
        const int64_t start = rangeStart.load(), end = rangeEnd.load();
        for (int x = bar.left; x < bar.right; ++x) {
            const uint32_t colour = ColorAt(static_cast<int>(start + (x - bar.left) * (end - start) / barWidth));
            for (int y = 8; y <= h - 9; ++y)
                RangePutPixel(&backBuffer, x, y, colour);
        }
    }

    const int m = static_cast<int>(static_cast<int64_t>(w - 16) * offset.load() / 65536);
    RangeBlendGlyph(&backBuffer, kGlyphSliderMarker, m + 1, 1);
    RangeOutline(&backBuffer, {m + 2, 0, m + 13, 2}, 0xFFFF0000u);
    markerRect = {m + 1, 1, m + 13, 13};

    for (int i : {0, 3, 1, 2}) {
        const int x = bar.left + static_cast<int>(static_cast<int64_t>(barWidth) * values[i].load() / 0xFFFF);
        RangeBlendGlyph(&backBuffer, i == 0 || i == 3 ? kGlyphSquareHandle : kGlyphRoundHandle, x - 7, bar.bottom - 7);
        handleRects[i] = {x - 7, bar.bottom - 7, x + 5, bar.bottom + 5};
    }
    dirty = 0;
    RECT whole{0, 0, 0, 0};
    InvalidateRect(&whole, 1);
    return true;
}

int CRangeSelector::HitTest(POINT point)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    for (int i : {2, 1, 0, 3})
        if (Inside(handleRects[i], point))
            return i;
    if (Inside(markerRect, point))
        return kRangeMarker;
    const RECT bar = BarRect();
    const int barWidth = bar.right - bar.left;
    if (barWidth > 0 && Inside(bar, point)) {
        const int64_t start = rangeStart.load(), end = rangeEnd.load();
        const int64_t v = start + (end - start) * (point.x - bar.left) / barWidth;
        if (v > values[0].load() && v < values[3].load())
            return kRangeBand;
    }
    return kRangeNone;
}

void CRangeSelector::DragTo(int x)
{
    const RECT bar = BarRect();
    const int barWidth = bar.right - bar.left;
    const int what = dragging.load();
    if (barWidth <= 0 || what == kRangeNone)
        return;
    bool changed = false;
    if (what >= 0 && what <= 3) {
        int v = ClampValue(static_cast<int64_t>(x - bar.left) * 0xFFFF / barWidth);
        if (what > 0)
            v = std::max(v, values[what - 1].load());
        if (what < 3)
            v = std::min(v, values[what + 1].load());
        changed = values[what].exchange(v) != v;
    } else if (what == kRangeMarker) {
        const int v = ClampValue(static_cast<int64_t>(x - bar.left) * 65536 / barWidth);
        changed = offset.exchange(v) != v;
    } else if (what == kRangeBand) {
        std::lock_guard<std::recursive_mutex> guard(lock);
        const int span = handleRects[3].left - handleRects[0].left;
        int left = handle0LeftAtPress_ + (x - pressX_);
        left = std::min(left, static_cast<int>(bar.right) - 7 - span);
        left = std::max(left, static_cast<int>(bar.left) - 7);
        const int shift = left - handleRects[0].left;
        const int64_t start = rangeStart.load(), end = rangeEnd.load();
        int next[4];
        for (int i = 0; i < 4; ++i)
            next[i] = ClampValue(start + (end - start) * (handleRects[i].left + 7 + shift - bar.left) / barWidth);
        for (int i = 0; i < 4; ++i)
            changed |= values[i].exchange(next[i]) != next[i];
        if (shift != 0)
            for (RECT& r : handleRects) {
                r.left += shift;
                r.right += shift;
            }
    }
    if (changed)
        dirty = 1;
}

void CRangeSelector::OnMouseMove(POINT point, UINT)
{
    if (!enabled.load())
        return;
    if (dragging.load() != kRangeNone) {
        DragTo(point.x);
        return;
    }
    const int hit = HitTest(point);
    hover = hit;
    if (window)
        window->SetCursorId(hit == kRangeNone ? IDC_ARROW : hit == kRangeBand ? IDC_SIZEWE : IDC_HAND);
}

void CRangeSelector::OnLButtonDown(POINT point, UINT)
{
    if (!enabled.load() || dragging.load() != kRangeNone)
        return;
    // A press without a move first (a touch, a synthetic click) still finds what it lands on.
    if (hover.load() == kRangeNone)
        hover = HitTest(point);
    if (hover.load() == kRangeNone)
        return;
    if (window)
        InputRouterFor(window).CaptureMouse(this);
    std::lock_guard<std::recursive_mutex> guard(lock);
    dragging = hover.load();
    pressX_ = point.x;
    handle0LeftAtPress_ = handleRects[0].left;
}

void CRangeSelector::OnLButtonUp(POINT point, UINT)
{
    const bool wasDragging = dragging.load() != kRangeNone;
    if (wasDragging) {
        DragTo(point.x);
        if (parent && (parent->flags.load() & kSpriteTakesInput))
            PostSpriteMessage(parent, SM_RANGE_CHANGED, id, 0, this);
    }
    dragging = kRangeNone;
    hover = kRangeNone;
    if (window)
        InputRouterFor(window).ReleaseMouse(this);
}

void CRangeSelector::OnCaptureLost(int)
{
    dragging = kRangeNone;
    hover = kRangeNone;
}
