#include "ui/panel.h"

#include <algorithm>
#include <cstring>

#include "core/name_shortening.h"
#include "ui/input_router.h"
#include "ui/render_window.h"
#include "ui/resource_manager.h"
#include "ui/skin_constants.h"
#include "ui/skin_drawing.h"
#include "ui/sprite_message.h"

namespace {

int RectWidth(const RECT& r) { return r.right - r.left; }
int RectHeight(const RECT& r) { return r.bottom - r.top; }

bool Contains(const RECT& r, POINT p)
{
    return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
}

bool PanelHasPixels(const PixelBuffer& image)
{
    return image.data && image.width > 0 && image.height > 0;
}

void FillOpaqueGrey(PixelBuffer* image, RECT r, uint8_t grey)
{
    r.left = std::max<int>(r.left, 0);
    r.top = std::max<int>(r.top, 0);
    r.right = std::min<int>(r.right, image->width);
    r.bottom = std::min<int>(r.bottom, image->height);
    const uint8_t pixel[4] = {grey, grey, grey, 255};
    for (int y = r.top; y < r.bottom; ++y)
        for (int x = r.left; x < r.right; ++x)
            std::memcpy(Bgra8PixelAddress(image, x, y), pixel, 4);
}

}  // namespace

PanelItem::PanelItem()
{
    InitPixelBuffer(&icon);
    InitPixelBuffer(&nameImage);
}

PanelItem::~PanelItem()
{
    FreePixelBuffer(&icon);
    FreePixelBuffer(&nameImage);
}

CPanelSprite::CPanelSprite()
{
    flags = 3;
}

CPanelSprite::~CPanelSprite()
{
    DeleteItems();
}

void CPanelSprite::DeleteItems()
{
    std::vector<PanelItem*> old;
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        old.swap(items);
        hoverIndex = kPanelHoverOutside;
        pressedIndex = -1;
        lastPressedIndex = -1;
    }
    for (PanelItem* item : old)
        delete item;
}

void CPanelSprite::ReleaseBuffers(bool release)
{
    DeleteItems();
    CSprite::ReleaseBuffers(release);
}

int CPanelSprite::ItemCount()
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    return static_cast<int>(items.size());
}

bool CPanelSprite::AddItem(int itemId, const RECT* itemRect, int kind, const char16_t* name, const char16_t* tip,
                           const PixelBuffer* icon)
{
    if (!itemRect)
        return false;
    auto* item = new (std::nothrow) PanelItem;
    if (!item)
        return false;
    item->rect = *itemRect;
    item->kind = static_cast<uint8_t>(kind);
    item->id = itemId;
    CopyTextTruncated(item->name, kPanelNameCapacity, name);
    CopyTextTruncated(item->tip, kPanelTipCapacity, tip);
    bool ok = true;
    // An empty name renders as a blank strip of the font's height, which would crowd a fitting
    // icon out of its item; an item without a name keeps no name image.
    if (name && name[0]) {
        // RenderText treats a limit of 0 as none: an item too narrow for any text still limits it.
        const int limit = std::max(1, RectWidth(item->rect) - 10);
        int cut = 0;
        ok = Resources.painter.RenderText(item->name, &item->nameImage, nullptr, 0, limit, &cut);
        if (ok && cut)
            ok = Resources.painter.RenderMultilineText(&item->nameImage, item->name, limit, 12);
    }
    if (ok && icon && icon->data)
        ok = CopyBgra8Buffer(&item->icon, icon);
    if (!ok) {
        delete item;
        return false;
    }
    std::lock_guard<std::recursive_mutex> guard(lock);
    items.push_back(item);
    dirty = 1;
    return true;
}

bool CPanelSprite::AddFramedImageItem(int itemId, const RECT* itemRect, const PixelBuffer* image, const char16_t* tip)
{
    if (!itemRect)
        return false;
    const int w = RectWidth(*itemRect) - 2, h = RectHeight(*itemRect) - 2;
    const PixelBuffer* frame = Resources.painter.Glyph(kGlyphFramedItem);
    ScopedPixelBuffer picture;
    if (w < 1 || h < 1 || !frame || !AllocBgra8Buffer(picture, w, h) || !DrawNinePartFrame(picture, frame, 0, 0))
        return false;
    if (image && image->data) {
        RECT clip{0, 0, 0, 0};
        BlendImage(picture, image, (w - image->width) / 2, (h - image->height) / 2, true, &clip, 256);
    }
    return AddItem(itemId, itemRect, 1, u"", tip, picture);
}

PanelItem* CPanelSprite::FindItem(int itemId)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    for (PanelItem* item : items)
        if (item->id == itemId)
            return item;
    return nullptr;
}

void CPanelSprite::SetItemImage(int itemId, const PixelBuffer* image)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    PanelItem* item = FindItem(itemId);
    if (!item)
        return;
    if (image && image->data) {
        if (!CopyBgra8Buffer(&item->icon, image))
            FreePixelBuffer(&item->icon);
    } else {
        FreePixelBuffer(&item->icon);
    }
    dirty = 1;
}

void CPanelSprite::SetItemChecked(int itemId, bool checked)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    if (PanelItem* item = FindItem(itemId)) {
        item->checked = checked ? 1 : 0;
        dirty = 1;
    }
}

void CPanelSprite::EnableItem(int itemId, bool enable)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    PanelItem* item = FindItem(itemId);
    if (!item || item->enabled == (enable ? 1 : 0))
        return;
    item->enabled = enable ? 1 : 0;
    dirty = 1;
}

void CPanelSprite::ShowItem(int itemId, bool show)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    if (PanelItem* item = FindItem(itemId)) {
        item->visible = show ? 1 : 0;
        dirty = 1;
    }
}

void CPanelSprite::UncheckAll()
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    for (PanelItem* item : items)
        item->checked = 0;
    dirty = 1;
}

bool CPanelSprite::Draw(DWORD)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    const int hover = hoverIndex.load();
    const int pressed = pressedIndex.load();
    bool changed = false;
    for (int i = 0; i < static_cast<int>(items.size()); ++i) {
        PanelItem* item = items[i];
        if (i == hover) {
            if (item->hoverLevel < kPanelHoverFull) {
                item->hoverLevel = static_cast<uint8_t>(std::min(kPanelHoverFull, item->hoverLevel + kPanelHoverStep));
                changed = true;
                // The window's tip belongs to the user-interface thread.
                if (item->hoverLevel == kPanelHoverFull && item->tip[0] && i != pressed)
                    PostSpriteMessage(this, SM_PANEL_SHOW_TIP, i, 0, this);
            }
        } else if (item->hoverLevel > 0) {
            item->hoverLevel = item->hoverLevel <= kPanelHoverStep ? 0 : item->hoverLevel - kPanelHoverStep;
            changed = true;
        }
    }
    if (changed)
        dirty = 1;
    if (!dirty.load() || !backBuffer.data)
        return false;
    const int h = backBuffer.height;
    if (background.load()) {
        for (int y = 0; y < h; ++y) {
            const uint8_t grey = static_cast<uint8_t>(std::max(0, 200 * y / h - 140));
            FillOpaqueGrey(&backBuffer, {0, y, backBuffer.width, y + 1}, grey);
        }
    } else {
        std::memset(backBuffer.data, 0, static_cast<size_t>(backBuffer.byteCount));
    }
    for (int i = 0; i < static_cast<int>(items.size()); ++i)
        DrawItem(i);
    RECT whole{0, 0, 0, 0};
    InvalidateRect(&whole, 1);
    return true;
}

void CPanelSprite::DrawItem(int index)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    if (index < 0 || index >= static_cast<int>(items.size()) || !backBuffer.data)
        return;
    const PanelItem* item = items[index];
    if (!item->visible)
        return;
    int fill = -1;  // -1: no tile
    int bright = 230;
    if (item->checked) {
        fill = 160;
        bright = 255;
    } else if (!item->enabled) {
        bright = 0;
    } else if (index == pressedIndex.load()) {
        fill = 192;
        bright = 255;
    } else if (item->hoverLevel > 0) {
        fill = item->hoverLevel;
    }
    if (item->kind == kPanelLabelKind)
        fill = -1;
    const RECT& r = item->rect;
    if (fill >= 0)
        FillOpaqueGrey(&backBuffer, r, static_cast<uint8_t>(fill * 220 / 255));

    const int w = RectWidth(r), h = RectHeight(r);
    auto fits = [w, h](const PixelBuffer& image) {
        return PanelHasPixels(image) && image.width <= w && image.height <= h;
    };
    bool showIcon = fits(item->icon);
    const bool showName = fits(item->nameImage);
    const int iw = item->icon.width, ih = item->icon.height;
    const int nw = item->nameImage.width, nh = item->nameImage.height;
    enum { kAlone, kSide, kStacked } arrangement = kAlone;
    if (showIcon && showName) {
        const bool side = nw + iw + 10 < w;
        const bool stacked = nh + ih + 10 < h;
        const int mode = layoutMode.load();
        if ((mode == 0 || mode == 1) && side)
            arrangement = kSide;
        else if ((mode == 0 || mode == 2) && stacked)
            arrangement = kStacked;
        else
            showIcon = false;
    }
    int iconX = 0, iconY = 0;
    if (showIcon) {
        switch (arrangement) {
        case kSide:
            iconX = r.left + (w - iw - nw - 10) / 2;
            iconY = r.top + (h - ih) / 2;
            break;
        case kStacked:
            iconX = r.left + (w - iw) / 2;
            iconY = r.top + (h - ih - nh - 10) / 2;
            break;
        default:
            iconX = r.left + (w - iw) / 2;
            iconY = r.top + (h - ih) / 2;
        }
        RECT clip{0, 0, 0, 0};
        BlendImage(&backBuffer, &item->icon, iconX, iconY, true, &clip, (bright + 256) / 2);
    }
    if (showName) {
        int x = r.left + (w - nw) / 2;
        int y = r.top + (h - nh) / 2;
        if (showIcon && arrangement == kSide) {
            x = iconX + iw + 10;
        } else if (showIcon && arrangement == kStacked) {
            y = iconY + ih + 10;
        }
        const uint8_t grey = static_cast<uint8_t>(128 + bright / 2);
        BlendColorByMask(&backBuffer, &item->nameImage, x, y, nullptr, grey, grey, grey);
    }
}

void CPanelSprite::HideTip()
{
    if (window)
        InputRouterFor(window).HideTip();
}

void CPanelSprite::TrackPointer(POINT point)
{
    if (!window)
        return;
    InputRouter& router = InputRouterFor(window);
    const bool inside = point.x >= 0 && point.y >= 0 && point.x < Width() && point.y < Height();
    if (!inside) {
        router.ReleaseMouse(this);
        hoverIndex = kPanelHoverOutside;
        pressedIndex = -1;
        router.HideTip();
        dirty = 1;
        return;
    }
    int found = kPanelHoverNoItem;
    bool handCursor = false;
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        for (int i = static_cast<int>(items.size()) - 1; i >= 0; --i)
            if (items[i]->visible && Contains(items[i]->rect, point)) {
                found = i;
                handCursor = items[i]->enabled && items[i]->kind != kPanelLabelKind;
                break;
            }
    }
    if (found != hoverIndex.load())
        router.HideTip();
    if (found == kPanelHoverNoItem) {
        router.HideTip();
        if (pressedIndex.load() != found)
            pressedIndex = -1;
        // Losing the capture resets the hover state: the new hover value is stored after it.
        router.ReleaseMouse(this);
        hoverIndex = found;
    } else {
        hoverIndex = found;
        router.CaptureMouse(this);
        if (handCursor) {
            window->SetCursorId(IDC_HAND);
            return;
        }
    }
    CMessageSprite::OnSetCursor(point);
}

void CPanelSprite::OnMouseMove(POINT point, UINT)
{
    TrackPointer(point);
}

void CPanelSprite::OnLButtonDown(POINT point, UINT)
{
    TrackPointer(point);
    const int hover = hoverIndex.load();
    PanelItem* item = nullptr;
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        if (hover >= 0 && hover < static_cast<int>(items.size()))
            item = items[hover];
        if (!item)
            return;
        pressedIndex = hover;
        lastPressedIndex = hover;
        dirty = 1;
    }
    // The press acts on the item: its tip has said what it had to, and what the press opens or
    // ends must not find it still standing.
    HideTip();
    if (parent)
        PostSpriteMessage(parent, SM_PANEL_PRESS, item->id, 0, this);
}

void CPanelSprite::OnLButtonUp(POINT point, UINT)
{
    // The release may come without a move to where it happens: take the pointer's item from it.
    TrackPointer(point);
    const int pressed = pressedIndex.load();
    bool click = false;
    int32_t clickId = 0;
    int64_t offset = 0;
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        if (pressed >= 0 && pressed == hoverIndex.load() && pressed < static_cast<int>(items.size())) {
            const PanelItem* item = items[pressed];
            click = item->enabled && item->visible && parent && (parent->flags.load() & kSpriteTakesInput);
            clickId = item->id;
            offset = (point.x - item->rect.left) + static_cast<int64_t>(point.y - item->rect.top) * 65536;
        }
        hoverIndex = kPanelHoverOutside;
        pressedIndex = -1;
        dirty = 1;
    }
    if (click) {
        PostSpriteMessage(parent, SM_PANEL_CLICK, clickId, offset, this);
        if (window)
            window->ShowClickWave();
    }
}

void CPanelSprite::OnLButtonDblClk(POINT, UINT)
{
    const int last = lastPressedIndex.load();
    int32_t itemId = 0;
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        if (last < 0 || last >= static_cast<int>(items.size()))
            return;
        itemId = items[last]->id;
    }
    if (parent)
        PostSpriteMessage(parent, SM_PANEL_DOUBLE_CLICK, itemId, 0, this);
}

void CPanelSprite::OnCaptureLost(int)
{
    hoverIndex = kPanelHoverOutside;
    pressedIndex = -1;
    dirty = 1;
}

int64_t CPanelSprite::OnSpriteMessage(SpriteMessage* message)
{
    if (!message || message->message != SM_PANEL_SHOW_TIP)
        return CMessageSprite::OnSpriteMessage(message);
    // The fade that asked may be stale: the pointer may have moved on or pressed meanwhile.
    const int index = static_cast<int>(message->wparam);
    if (!window || index != hoverIndex.load() || index == pressedIndex.load())
        return 0;
    std::u16string tip;
    POINT corner{0, 0};
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        if (index < 0 || index >= static_cast<int>(items.size()) || !items[index]->tip[0])
            return 0;
        tip = items[index]->tip;
        PointToWindow(&corner, {items[index]->rect.right, items[index]->rect.bottom});
    }
    InputRouterFor(window).ShowTip(corner.x, corner.y, tip, false, false);
    return 1;
}
