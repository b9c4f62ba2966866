#include "ui/list_sprite.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cwctype>

#include "core/name_shortening.h"
#include "core/random15.h"
#include "core/rect.h"
#include "core/resample8.h"
#include "ui/input_router.h"
#include "ui/render_window.h"
#include "ui/resource_manager.h"
#include "ui/skin_drawing.h"
#include "ui/sprite_message.h"

namespace {

bool ListHasPixels(const PixelBuffer& b)
{
    return b.data && b.width > 0 && b.height > 0;
}

void FillOpaqueBlack(PixelBuffer* image, RECT r)
{
    r.left = std::max<int>(r.left, 0);
    r.top = std::max<int>(r.top, 0);
    r.right = std::min<int>(r.right, image->width);
    r.bottom = std::min<int>(r.bottom, image->height);
    if (r.left >= r.right || r.top >= r.bottom)
        return;
    // One row is filled pixel by pixel, the others are copies of it.
    static const uint8_t black[4] = {0, 0, 0, 255};
    uint8_t* first = Bgra8PixelAddress(image, r.left, r.top);
    for (int x = r.left; x < r.right; ++x)
        std::memcpy(first + 4 * (x - r.left), black, 4);
    const size_t rowBytes = static_cast<size_t>(r.right - r.left) * 4;
    for (int y = r.top + 1; y < r.bottom; ++y)
        std::memcpy(Bgra8PixelAddress(image, r.left, y), first, rowBytes);
}

void ListPutPixel(PixelBuffer* image, int x, int y, uint8_t grey)
{
    if (x < 0 || y < 0 || x >= image->width || y >= image->height)
        return;
    uint8_t* p = Bgra8PixelAddress(image, x, y);
    p[0] = p[1] = p[2] = grey;
    p[3] = 255;
}

}  // namespace

ListTileSize ListTileSizeFor(int mode, int viewWidth)
{
    switch (mode) {
    case 1: return {std::max(0, viewWidth - 2), 20, 0};
    case 2: return {240, 60, 50};
    case 3: return {110, 130, 100};
    case 4: return {210, 230, 200};
    default: return {0, 0, 0};
    }
}

// ---- CListItem ----

CListItem::CListItem()
{
    InitPixelBuffer(&image);
    InitPixelBuffer(&scaledImage);
    InitPixelBuffer(&labelImage);
}

CListItem::~CListItem()
{
    // A derived item's own images are freed by its destructor; here only the base's.
    CListItem::FreeScaledImages();
    FreePixelBuffer(&labelImage);
    FreePixelBuffer(&scaledImage);
    FreePixelBuffer(&image);
}

void CListItem::FreeScaledImages()
{
    for (PixelBuffer* extra : extraImages) {
        FreePixelBuffer(extra);
        delete extra;
    }
    extraImages.clear();
}

void CListItem::FreeCachedImages()
{
    FreePixelBuffer(&labelImage);
    FreePixelBuffer(&scaledImage);
}

const PixelBuffer* CListItem::GetImage(int size, bool square)
{
    if (size <= 0)
        return nullptr;
    if (ListHasPixels(scaledImage) && std::max(scaledImage.width, scaledImage.height) == size)
        return &scaledImage;
    ListPictureGuard writers(pictureWriters);
    const PixelBuffer* source = ListHasPixels(image) ? &image : sharedImage;
    if (!source || !ListHasPixels(*source))
        return nullptr;
    const int w = source->width, h = source->height;
    const int longer = std::max(w, h), shorter = std::min(w, h);
    bool ok;
    if (longer <= size) {
        ok = CopyBgra8Buffer(&scaledImage, source);
    } else if (square && size < shorter) {
        RectI32 crop = w > h ? RectI32{(w - h) / 2, 0, (w - h) / 2 + h, h} : RectI32{0, (h - w) / 2, w, (h - w) / 2 + w};
        ok = ScaleBgra8Buffer(source, &scaledImage, size, size, 2, &crop);
    } else {
        const int other = std::max(1, static_cast<int>(static_cast<int64_t>(size) * shorter / longer));
        RectI32 whole{0, 0, 0, 0};
        ok = ScaleBgra8Buffer(source, &scaledImage, w >= h ? size : other, w >= h ? other : size, 2, &whole);
    }
    if (!ok) {
        FreePixelBuffer(&scaledImage);
        return nullptr;
    }
    if (source == &image) {
        const int sw = scaledImage.width, sh = scaledImage.height;
        auto brighten = [this](int x, int y) {
            uint8_t* p = Bgra8PixelAddress(&scaledImage, x, y);
            for (int c = 0; c < 3; ++c)
                p[c] = static_cast<uint8_t>((3 * p[c] + 256) / 4);
        };
        for (int x = 0; x < sw; ++x) {
            brighten(x, 0);
            if (sh > 1)
                brighten(x, sh - 1);
        }
        for (int y = 1; y < sh - 1; ++y) {
            brighten(0, y);
            if (sw > 1)
                brighten(sw - 1, y);
        }
    }
    return &scaledImage;
}

bool CompareListItemsByText(const CListItem* a, const CListItem* b)
{
    for (int i = 0; i < kListTextCapacity; ++i) {
        const auto ca = static_cast<wint_t>(std::towlower(static_cast<wint_t>(a->text[i])));
        const auto cb = static_cast<wint_t>(std::towlower(static_cast<wint_t>(b->text[i])));
        if (ca != cb)
            return ca < cb;
        if (ca == 0)
            return false;
    }
    return false;
}

// ---- CListSprite ----

CListSprite::CListSprite()
{
    idleLevel = 255;
    hoverLevel = 255;
    opacity = 255;
    InitPixelBuffer(&selectedFrame);
    InitPixelBuffer(&hoverFrame);
    scrollBar.idleLevel = 100;
    scrollBar.hoverLevel = 255;
}

CListSprite::~CListSprite()
{
    // Items left by the owner are freed too rather than leaked.
    DeleteItems();
    std::lock_guard<std::recursive_mutex> guard(lock);
    FreePixelBuffer(&selectedFrame);
    FreePixelBuffer(&hoverFrame);
}

bool CListSprite::OnCreate()
{
    const RECT barRect{0, 0, kListScrollBarWidth, 100};
    if (!scrollBar.Create(this, nullptr, 1, &barRect, 3))
        return false;
    AddChild(&scrollBar);
    scrollBar.visible = 0;
    scrollBar.FreeBackBuffers();
    return true;
}

void CListSprite::DeleteItems()
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    ListPictureGuard writers(pictureWriters);
    for (CListItem* item : items) {
        item->FreeScaledImages();
        delete item;
    }
    items.clear();
    // The hot item was an index into the list that is gone.
    hotItem = -1;
    visitAll_ = true;
    gridDrawn_ = false;
    fadingItems_.clear();
}

void CListSprite::DeleteAllItems()
{
    DeleteItems();
    dirty = 1;
    scrollX = 0;
}

void CListSprite::ReleaseBuffers(bool release)
{
    DeleteItems();
    if (release)
        CSprite::ReleaseBuffers(release);
}

int CListSprite::ItemCount()
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    return static_cast<int>(items.size());
}

CListItem* CListSprite::Item(int index)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    return index >= 0 && index < static_cast<int>(items.size()) ? items[index] : nullptr;
}

bool CListSprite::OwnsItem(const CListItem* item)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    return item && std::find(items.begin(), items.end(), item) != items.end();
}

CListItem* CListSprite::CreateItem()
{
    return new (std::nothrow) CListItem;
}

int CListSprite::AddItem(const char16_t* text, const PixelBuffer* picture, int userValue)
{
    CListItem* item = CreateItem();
    if (!item)
        return -1;
    CopyTextTruncated(item->text, kListTextCapacity, text);
    if (picture && picture->data && !CopyBgra8Buffer(&item->image, picture)) {
        delete item;
        return -1;
    }
    item->userData = userValue;
    item->pictureWriters = pictureWriters;
    std::lock_guard<std::recursive_mutex> guard(lock);
    items.push_back(item);
    return static_cast<int>(items.size()) - 1;
}

void CListSprite::SortItems()
{
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        if (items.size() >= 2)
            std::stable_sort(items.begin(), items.end(), CompareListItemsByText);
    }
    Layout(true);
    dirty = 1;
}

void CListSprite::Layout(bool snap)
{
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        const ListTileSize tile = ListTileSizeFor(viewMode.load(), Width());
        itemWidth = tile.width;
        itemHeight = tile.height;
        const int cols = tile.width > 0 ? std::max(1, (Width() + 10) / tile.width) : 1;
        columns = cols;
        const int count = static_cast<int>(items.size());
        contentHeight = static_cast<int>((static_cast<int64_t>(count) + cols - 1) / cols * tile.height);
        for (int i = 0; i < count; ++i) {
            CListItem* item = items[i];
            item->targetX = tile.width * (i % cols);
            item->targetY = (i / cols) * tile.height;
            item->width = tile.width;
            item->height = tile.height;
            if (snap) {
                item->currentX = item->targetX;
                item->currentY = item->targetY;
            }
        }
        FreePixelBuffer(&selectedFrame);
        visitAll_ = true;
        laidOutCount_ = items.size();
    }
    UpdateScrollBar();
}

void CListSprite::SetRect(int x, int y, int w, int h)
{
    CSprite::SetRect(x, y, w, h);
    scrollBar.SetRect(w - kListScrollBarWidth, 0, kListScrollBarWidth, h);
    scrollX = 0;
    scrollY = 0;
    Layout(false);
}

void CListSprite::SetViewMode(int mode)
{
    if (mode < 1 || mode > 4)
        return;
    viewMode = mode;
    Layout(false);
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        for (CListItem* item : items)
            item->FreeCachedImages();
    }
    scrollX = 0;
    scrollY = 0;
    UpdateScrollBar();
    dirty = 1;
}

void CListSprite::UpdateScrollBar()
{
    const int view = ViewHeight();
    const int content = contentHeight.load();
    scrollY = std::max(0, std::min(scrollY.load(), content - view));
    if (content <= view) {
        if (scrollBar.visible.load()) {
            scrollBar.visible = 0;
            RECT whole{0, 0, 0, 0};
            scrollBar.InvalidateRect(&whole, 1);
        }
        return;
    }
    scrollBar.min = 0;
    scrollBar.max = content;
    scrollBar.page = view;
    scrollBar.pos = scrollY.load();
    scrollBar.visible = 1;
    scrollBar.dirty = 1;
}

RECT CListSprite::TileRect(const CListItem* item) const
{
    const int left = item->currentX - scrollX.load();
    const int top = item->currentY - (drawing_.load() ? drawScrollY_.load() : scrollY.load());
    return {left, top, left + item->width, top + item->height};
}

int CListSprite::ItemFromPoint(POINT point)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    const int w = itemWidth.load(), h = itemHeight.load();
    if (!visitAll_ && items.size() == laidOutCount_ && w > 0 && h > 0) {
        // Tiles in their grid places: the point's cell is the only candidate.
        const int64_t x = static_cast<int64_t>(point.x) + scrollX.load();
        const int64_t y = static_cast<int64_t>(point.y) + scrollY.load();
        const int cols = std::max(1, columns.load());
        if (x < 0 || y < 0 || x / w >= cols)
            return -1;
        const int64_t index = y / h * cols + x / w;
        if (index >= static_cast<int64_t>(items.size()))
            return -1;
        const RECT t = TileRect(items[static_cast<size_t>(index)]);
        const bool inside = point.x >= t.left + kListHitInset && point.x < t.right - kListHitInset &&
                            point.y >= t.top + kListHitInset && point.y < t.bottom - kListHitInset;
        return inside ? static_cast<int>(index) : -1;
    }
    for (int i = 0; i < static_cast<int>(items.size()); ++i) {
        const RECT t = TileRect(items[i]);
        if (point.x >= t.left + kListHitInset && point.x < t.right - kListHitInset && point.y >= t.top + kListHitInset &&
            point.y < t.bottom - kListHitInset)
            return i;
    }
    return -1;
}

void CListSprite::EnsureItemVisible(int index)
{
    CListItem* item = Item(index);
    if (!item)
        return;
    const int view = ViewHeight();
    const int old = scrollY.load();
    int y = old;
    if (item->targetY < y)
        y = item->targetY;
    else if (item->targetY + itemHeight.load() > y + view)
        y = item->targetY + itemHeight.load() - view;
    if (y != old) {
        scrollY = y;
        UpdateScrollBar();
    }
}

// ---- selection ----

void CListSprite::PostToParent(int32_t message, int index)
{
    if (!parent || !(parent->flags.load() & kSpriteTakesInput))
        return;
    CListItem* item = Item(index);
    PostSpriteMessage(parent, message, item ? index : -1, reinterpret_cast<int64_t>(item), this);
}

void CListSprite::SelectItem(int index, int mode)
{
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        const int count = static_cast<int>(items.size());
        const bool valid = index >= 0 && index < count;
        switch (mode) {
        case 0:
            if (valid && items[index]->selected)
                return;
            [[fallthrough]];
        case 3:
            for (CListItem* item : items)
                item->selected = 0;
            if (valid)
                items[index]->selected = 1;
            break;
        case 1: {
            if (!valid)
                return;
            int before = -1;
            for (int i = 0; i < index && before < 0; ++i)
                if (items[i]->selected)
                    before = i;
            int from = index, to = index;
            if (before >= 0) {
                from = before;
            } else {
                int after = -1;
                for (int i = index + 1; i < count && after < 0; ++i)
                    if (items[i]->selected)
                        after = i;
                if (after >= 0)
                    to = after - 1;
            }
            for (int i = from; i <= to; ++i)
                items[i]->selected = 1;
            break;
        }
        case 2:
            if (!valid)
                return;
            items[index]->selected = !items[index]->selected;
            break;
        default:
            return;
        }
    }
    dirty = 1;
    PostToParent(SM_LIST_SELECTION, index);
}

int CListSprite::GetFirstSelected()
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    for (int i = 0; i < static_cast<int>(items.size()); ++i)
        if (items[i]->selected)
            return i;
    return -1;
}

CListItem* CListSprite::GetNextSelected(CListItem* after)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    auto it = after ? std::find(items.begin(), items.end(), after) : items.end();
    it = it == items.end() ? items.begin() : it + 1;
    for (; it != items.end(); ++it)
        if ((*it)->selected)
            return *it;
    return nullptr;
}

// ---- drawing ----

int CListSprite::AnimateLayout()
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    int moving = 0;
    for (CListItem* item : items) {
        if (item->currentX == item->targetX && item->currentY == item->targetY)
            continue;
        if (!animate.load()) {
            item->currentX = item->targetX;
            item->currentY = item->targetY;
            continue;
        }
        RECT old = TileRect(item);
        InvalidateRect(&old, 1);
        if (std::abs(item->currentX - item->targetX) < 3 || std::abs(item->currentY - item->targetY) < 3) {
            item->currentX = item->targetX;
            item->currentY = item->targetY;
        } else {
            const int k = Random15() % 10;
            item->currentX = ((k + 3) * item->currentX + 8 * item->targetX) / (k + 11);
            item->currentY = ((k + 3) * item->currentY + 8 * item->targetY) / (k + 11);
        }
        item->dirty = 1;
        ++moving;
    }
    return animate.load() ? moving : 0;
}

void CListSprite::AnimateHover(CListItem* item, bool hot)
{
    const int before = item->hoverAlpha;
    if (hot) {
        if (before >= kListHoverFull)
            return;
        int level = std::max(before + kListHoverStep, kListHoverStart);
        if (level > kListHoverFull) {
            level = kListHoverFull;
            PostSpriteMessage(this, SM_LIST_HOVER, 1, reinterpret_cast<int64_t>(item), nullptr);
        }
        item->hoverAlpha = static_cast<uint8_t>(level);
    } else {
        if (before == 0)
            return;
        item->hoverAlpha = static_cast<uint8_t>(before / 2);
        if (before == kListHoverFull)
            PostSpriteMessage(this, SM_LIST_HOVER, 0, reinterpret_cast<int64_t>(item), nullptr);
    }
    if (!item->selected)
        item->dirty = 1;
}

void CListSprite::ClearBackground(const RECT& area)
{
    if (!backBuffer.data)
        return;
    FillOpaqueBlack(&backBuffer, area);
}

bool CListSprite::PrepareItemFrames()
{
    const int w = itemWidth.load(), h = itemHeight.load();
    if (hoverFrame.data && hoverFrame.width == w && hoverFrame.height == h && selectedFrame.data)
        return true;
    const PixelBuffer* skin = Resources.painter.RoundFrameImage();
    if (w <= 0 || h <= 0 || !skin || !AllocBgra8Buffer(&hoverFrame, w, h))
        return false;
    std::memset(hoverFrame.data, 0, static_cast<size_t>(hoverFrame.byteCount));
    if (!DrawNinePartFrame(&hoverFrame, skin, 0, 0) || !CopyBgra8Buffer(&selectedFrame, &hoverFrame))
        return false;
    for (int i = 0; i <= h - 41; ++i) {
        const int raise = ((h - i - 40) * 128) / h;
        for (int x = 0; x < w; ++x) {
            uint8_t* p = Bgra8PixelAddress(&selectedFrame, x, i);
            for (int c = 0; c < 3; ++c)
                p[c] = static_cast<uint8_t>(std::min(255, p[c] + raise));
        }
    }
    return true;
}

void CListSprite::PaintReflection(const RECT& tile, int pictureOpacity)
{
    const int x0 = std::max<int>(tile.left + 3, 0);
    const int x1 = std::min<int>(tile.right - 4, backBuffer.width - 1);  // inclusive
    for (int k = 0; k < 15; ++k) {
        const int to = tile.bottom - 20 + k, from = tile.bottom - 20 - k;
        if (to < 0 || to >= backBuffer.height || from < 0 || from >= backBuffer.height)
            continue;
        const int d = (160 - (160 * k) / 15) * pictureOpacity / 255;
        for (int x = x0; x <= x1; ++x) {
            const uint8_t* s = Bgra8PixelAddress(&backBuffer, x, from);
            uint8_t* t = Bgra8PixelAddress(&backBuffer, x, to);
            for (int c = 0; c < 3; ++c)
                t[c] = static_cast<uint8_t>(std::min(255, s[c] * d / 256));
            t[3] = 255;
        }
    }
}

bool CListSprite::DrawItem(CListItem* item)
{
    const RECT tile = TileRect(item);
    if (tile.right <= 0 || tile.bottom <= 0 || tile.left >= backBuffer.width || tile.top >= backBuffer.height) {
        item->FreeCachedImages();
        item->onScreen = 0;
        return false;
    }
    item->onScreen = 1;
    const int mode = viewMode.load();
    if (!item->labelImage.data) {
        const int maxWidth = std::max(1, itemWidth.load() - labelInset.load() - 16);
        if (!Resources.painter.RenderText(item->text, &item->labelImage, nullptr, mode == 4 ? 14 : 13, maxWidth,
                                          &item->labelCut))
            return false;
    }
    RECT fill = tile;
    FillRectBlend(&backBuffer, &fill, 0x000000, 128);
    if (!PrepareItemFrames())
        return false;
    RECT clip{0, 0, 0, 0};
    if (item->selected)
        BlendImage(&backBuffer, &selectedFrame, tile.left, tile.top, true, &clip, 256);
    else if (item->hoverAlpha)
        BlendImage(&backBuffer, &hoverFrame, tile.left, tile.top, true, &clip, item->hoverAlpha);
    if (mode != 1) {
        const ListTileSize size = ListTileSizeFor(mode, Width());
        const PixelBuffer* picture = item->GetImage(size.pictureSize, mode != 4);
        if (picture) {
            const int pw = picture->width, ph = picture->height;
            int x, y;
            if (mode == 2) {
                x = tile.left + (50 - pw) / 2 + 4;
                y = tile.top + (item->height - ph) / 2;
            } else {
                x = tile.left + (item->width - pw) / 2;
                y = tile.bottom - 20 - ph;
            }
            const int pictureOpacity = item->selected ? 255 : 200;
            if (!item->selected)
                FillOpaqueBlack(&backBuffer, {x, y, x + pw, y + ph});
            BlendImage(&backBuffer, picture, x, y, true, &clip, pictureOpacity);
            if (mode != 2)
                PaintReflection(tile, pictureOpacity);
        }
        DrawItemLabel(item, tile);
    }
    RECT invalid = tile;
    InvalidateRect(&invalid, 1);
    return true;
}

void CListSprite::DrawItemLabel(CListItem* item, const RECT& tile)
{
    const PixelBuffer& label = item->labelImage;
    if (!ListHasPixels(label))
        return;
    const uint8_t grey = item->selected ? 234 : 183;
    const int lw = label.width, lh = label.height;
    int x, y;
    if (viewMode.load() == 2) {
        x = tile.left + 58;
        y = tile.top + 2;
    } else {
        const int space = (tile.right - 8) - (tile.left + 8);
        y = tile.bottom - lh - 4;
        x = lw <= space ? tile.left + 8 + (space - lw) / 2 : tile.left + 8;
    }
    const int rows = std::min(lh, 16);
    if (x + lw < tile.right - 8) {
        const RECT clip{0, y, backBuffer.width, y + rows};
        BlendColorByMask(&backBuffer, &label, x, y, &clip, grey, grey, grey);
        return;
    }
    // Cut at tile right - 16 and followed by two dots; everything clipped to the buffer, since a
    // large tile may be wider than the list.
    const int end = std::min<int>(tile.right - 16, backBuffer.width);
    for (int j = 0; j < rows; ++j) {
        const int ty = y + j;
        if (ty < 0 || ty >= backBuffer.height)
            continue;
        for (int tx = std::max(x, 0); tx < end && tx - x < lw; ++tx) {
            const int coverage = Bgra8PixelAddress(&label, tx - x, j)[2];
            uint8_t* p = Bgra8PixelAddress(&backBuffer, tx, ty);
            for (int c = 0; c < 3; ++c)
                p[c] = static_cast<uint8_t>(p[c] + (grey - p[c]) * coverage / 256);
            p[3] = 255;
        }
    }
    ListPutPixel(&backBuffer, tile.right - 14, y + lh - 1, grey);
    ListPutPixel(&backBuffer, tile.right - 10, y + lh - 1, grey);
}

void CListSprite::TintRubberBand()
{
    RECT band = rubberBand.Load();
    if (band.right == band.left)
        return;
    const int x0 = std::max<int>(band.left, 0), x1 = std::min<int>(band.right, backBuffer.width);
    const int y0 = std::max<int>(band.top, 0), y1 = std::min<int>(band.bottom, backBuffer.height);
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            uint8_t* p = Bgra8PixelAddress(&backBuffer, x, y);
            const int e = p[3] * 64 / 255;
            for (int c = 0; c < 3; ++c)
                p[c] = static_cast<uint8_t>(p[c] + (230 - p[c]) * e / 255);
        }
    Resources.painter.DrawRectLines(&backBuffer, &band, 0x808080, 10, false);
}

bool CListSprite::Draw(DWORD)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    if (!backBuffer.data)
        return false;
    // Tiles go where the frame's first reading of the scroll position puts them.
    const int scroll = scrollY.load();
    drawScrollY_ = scroll;
    drawing_ = true;
    const bool listDirty = dirty.load() != 0;
    const bool sameBuffer = gridDrawn_ && drawnPixels_ == backBuffer.data;
    const bool moved = !sameBuffer || scroll != drawnScrollY_;
    bool drawn;
    if (visitAll_ || items.size() != laidOutCount_ || itemHeight.load() <= 0)
        drawn = DrawAllItems(listDirty || moved);
    else if (!listDirty && moved && sameBuffer && std::abs(scroll - drawnScrollY_) < backBuffer.height &&
             pressState.load() != 2)
        drawn = DrawScrolledGrid(scroll);
    else
        drawn = DrawVisibleItems(listDirty || moved);
    gridDrawn_ = true;
    drawnScrollY_ = scroll;
    drawnPixels_ = backBuffer.data;
    drawing_ = false;
    return drawn;
}

bool CListSprite::DrawAllItems(bool listDirty)
{
    if (AnimateLayout() > 0) {
        dirty = 1;
        listDirty = true;
    }
    if (listDirty) {
        if (!ClearForWholeFrame())
            return true;
        for (CListItem* item : items)
            item->dirty = 1;
    }
    bool drawn = listDirty;
    bool settled = true;
    const int hot = hotItem.load();
    fadingItems_.clear();
    for (int i = 0; i < static_cast<int>(items.size()); ++i) {
        CListItem* item = items[i];
        AnimateHover(item, i == hot);
        if (item->dirty) {
            drawn = DrawItem(item) || drawn;
            item->dirty = 0;
        }
        settled = settled && item->currentX == item->targetX && item->currentY == item->targetY;
        if (item->hoverAlpha)
            fadingItems_.push_back(i);
    }
    if (listDirty && pressState.load() == 2)
        TintRubberBand();
    // Every item was drawn or found off screen against tiles in their grid places: from here on
    // the rows in view are all a frame needs to visit.
    if (settled && listDirty && items.size() == laidOutCount_) {
        visitAll_ = false;
        VisibleIndexRange(&shownFirst_, &shownLast_);
    }
    return drawn;
}

void CListSprite::VisibleIndexRange(int* first, int* last) const
{
    const int h = std::max(1, itemHeight.load());
    const int cols = std::max(1, columns.load());
    const int count = static_cast<int>(items.size());
    const int64_t top = scrollY.load();
    const int64_t firstRow = std::max<int64_t>(0, top / h - 1);
    const int64_t lastRow = (top + backBuffer.height) / h + 1;
    *first = static_cast<int>(std::min<int64_t>(count, firstRow * cols));
    *last = static_cast<int>(std::min<int64_t>(count - 1, (lastRow + 1) * cols - 1));
}

void CListSprite::CollectFrameItems(int first, int last)
{
    const int count = static_cast<int>(items.size());
    // In index order, as a whole-list frame draws them: the rows in view, the rows of the frame
    // before (their tiles left the view and free their cached images), the hot item and the
    // items still fading.
    frameItems_.clear();
    for (int i = first; i <= last; ++i)
        frameItems_.push_back(i);
    for (int i = std::max(0, shownFirst_); i <= std::min(shownLast_, count - 1); ++i)
        if (i < first || i > last)
            frameItems_.push_back(i);
    const int hot = hotItem.load();
    if (hot >= 0 && hot < count)
        frameItems_.push_back(hot);
    for (int i : fadingItems_)
        if (i < count)
            frameItems_.push_back(i);
    std::sort(frameItems_.begin(), frameItems_.end());
    frameItems_.erase(std::unique(frameItems_.begin(), frameItems_.end()), frameItems_.end());
}

bool CListSprite::ClearForWholeFrame()
{
    ClearBackground({0, 0, backBuffer.width, backBuffer.height});
    RECT whole{0, 0, 0, 0};
    InvalidateRect(&whole, 1);
    return itemWidth.load() != 0 && !items.empty();
}

bool CListSprite::DrawVisibleItems(bool listDirty)
{
    if (listDirty && !ClearForWholeFrame())
        return true;
    int first = 0, last = -1;
    VisibleIndexRange(&first, &last);
    CollectFrameItems(first, last);

    const int hot = hotItem.load();
    bool drawn = listDirty;
    fadingItems_.clear();
    for (int i : frameItems_) {
        CListItem* item = items[static_cast<size_t>(i)];
        AnimateHover(item, i == hot);
        if (listDirty || item->dirty) {
            drawn = DrawItem(item) || drawn;
            item->dirty = 0;
        }
        if (item->hoverAlpha)
            fadingItems_.push_back(i);
    }
    if (listDirty && pressState.load() == 2)
        TintRubberBand();
    if (listDirty) {
        shownFirst_ = first;
        shownLast_ = last;
    } else {
        // Tiles of the rows before that were not redrawn keep their place on screen.
        shownFirst_ = std::min(shownFirst_, first);
        shownLast_ = std::max(shownLast_, last);
    }
    return drawn;
}

void CListSprite::RepaintAreas(const RECT* areas, int areaCount)
{
    const int bw = backBuffer.width, bh = backBuffer.height;
    const int w = itemWidth.load(), h = itemHeight.load();
    const int cols = std::max(1, columns.load());
    const int count = static_cast<int>(items.size());
    const int64_t sx = scrollX.load(), sy = drawScrollY_.load();
    repaintItems_.clear();
    for (int a = 0; a < areaCount; ++a) {
        RECT area{std::max<int>(areas[a].left, 0), std::max<int>(areas[a].top, 0), std::min<int>(areas[a].right, bw),
                  std::min<int>(areas[a].bottom, bh)};
        if (area.right <= area.left || area.bottom <= area.top)
            continue;
        // The grid cells the area touches; the area grows to their whole tiles.
        const int64_t x0 = area.left + sx, x1 = area.right + sx, y0 = area.top + sy, y1 = area.bottom + sy;
        const int64_t c0 = std::max<int64_t>(0, x0 / std::max(1, w));
        const int64_t c1 = std::min<int64_t>(cols - 1, (x1 - 1) / std::max(1, w));
        const int64_t r0 = std::max<int64_t>(0, y0 / std::max(1, h));
        const int64_t r1 = count > 0 ? std::min<int64_t>((count - 1) / cols, (y1 - 1) / std::max(1, h)) : -1;
        const bool cells = w > 0 && h > 0 && x0 >= 0 && y0 >= 0 && c0 <= c1 && r0 <= r1;
        if (cells) {
            area.left = static_cast<int32_t>(std::max<int64_t>(0, std::min<int64_t>(area.left, c0 * w - sx)));
            area.right = static_cast<int32_t>(std::min<int64_t>(bw, std::max<int64_t>(area.right, (c1 + 1) * w - sx)));
            area.top = static_cast<int32_t>(std::max<int64_t>(0, std::min<int64_t>(area.top, r0 * h - sy)));
            area.bottom = static_cast<int32_t>(std::min<int64_t>(bh, std::max<int64_t>(area.bottom, (r1 + 1) * h - sy)));
            for (int64_t r = r0; r <= r1; ++r)
                for (int64_t c = c0; c <= c1 && r * cols + c < count; ++c)
                    repaintItems_.push_back(static_cast<int>(r * cols + c));
        }
        // The background of every area goes down before any tile, so that no clearing of one
        // area wipes a tile that another one drew.
        ClearBackground(area);
    }
    std::sort(repaintItems_.begin(), repaintItems_.end());
    repaintItems_.erase(std::unique(repaintItems_.begin(), repaintItems_.end()), repaintItems_.end());
    for (int i : repaintItems_) {
        CListItem* item = items[static_cast<size_t>(i)];
        DrawItem(item);
        item->dirty = 0;
    }
}

bool CListSprite::DrawScrolledGrid(int scroll)
{
    const int bw = backBuffer.width, bh = backBuffer.height;
    const int step = scroll - drawnScrollY_;
    const size_t rowBytes = static_cast<size_t>(bw) * 4;
    const size_t keptBytes = rowBytes * static_cast<size_t>(bh - std::abs(step));
    if (step > 0)
        std::memmove(backBuffer.data, backBuffer.data + rowBytes * static_cast<size_t>(step), keptBytes);
    else
        std::memmove(backBuffer.data + rowBytes * static_cast<size_t>(-step), backBuffer.data, keptBytes);
    RECT whole{0, 0, 0, 0};
    InvalidateRect(&whole, 1);

    int first = 0, last = -1;
    VisibleIndexRange(&first, &last);
    CollectFrameItems(first, last);
    const int hot = hotItem.load();
    for (int i : frameItems_)
        AnimateHover(items[static_cast<size_t>(i)], i == hot);

    // What the move cannot give: the uncovered rows, the fixed background where it is now and
    // where the move carried it, and (tiles with reflections) a row whose reflection reads from
    // pixels above the view, which a whole frame leaves out.
    RECT areas[4];
    int areaCount = 0;
    areas[areaCount++] = step > 0 ? RECT{0, bh - step, bw, bh} : RECT{0, 0, bw, -step};
    const RECT fixed = FixedBackgroundRect();
    if (fixed.right > fixed.left && fixed.bottom > fixed.top) {
        areas[areaCount++] = fixed;
        areas[areaCount++] = {fixed.left, fixed.top - step, fixed.right, fixed.bottom - step};
    }
    const int mode = viewMode.load();
    const int h = itemHeight.load();
    if ((mode == 3 || mode == 4) && h > 0) {
        const int firstRowBottom = (scroll / h + 1) * h - scroll;
        if (firstRowBottom < 20 + 15)
            areas[areaCount++] = {0, 0, bw, 1};
    }
    // Tiles that changed (a thumbnail arrived, the hover moved) are drawn whole again; tiles that
    // left the view free their cached images.
    changedTiles_.assign(areas, areas + areaCount);
    for (int i : frameItems_) {
        CListItem* item = items[static_cast<size_t>(i)];
        const RECT tile = TileRect(item);
        const bool inView = tile.right > 0 && tile.bottom > 0 && tile.left < bw && tile.top < bh;
        if (!inView) {
            if (item->onScreen || item->dirty)
                DrawItem(item);
            item->dirty = 0;
        } else if (item->dirty) {
            changedTiles_.push_back(tile);
        }
    }
    RepaintAreas(changedTiles_.data(), static_cast<int>(changedTiles_.size()));
    fadingItems_.clear();
    for (int i : frameItems_)
        if (items[static_cast<size_t>(i)]->hoverAlpha)
            fadingItems_.push_back(i);
    shownFirst_ = first;
    shownLast_ = last;
    return true;
}

// ---- input ----

bool CListSprite::BarHasCapture()
{
    if (!window)
        return false;
    const auto& captured = window->captureList;
    return std::find(captured.begin(), captured.end(), &scrollBar) != captured.end();
}

void CListSprite::OnMouseWheel(POINT, short delta)
{
    if (!backBuffer.data)
        return;
    const int limit = std::max(0, contentHeight.load() - ViewHeight());
    scrollY = std::clamp(scrollY.load() - delta, 0, limit);
    UpdateScrollBar();
}

void CListSprite::OnMouseMove(POINT point, UINT flags)
{
    POINT barPoint;
    if (pressState.load() == 0 && scrollBar.HitFromOwner(point, &barPoint)) {
        // The bar tracks its own hover; while it holds the capture it gets the move directly.
        if (!BarHasCapture())
            scrollBar.OnMouseMove(barPoint, flags & ~kCapturedDelivery);
        return;
    }
    CMoveOverSprite::OnMouseMove(point, flags);
    if (pressState.load() == 1) {
        if (std::abs(point.x - pressPoint.x) > kListBandAfter) {
            pressState = 2;
        } else {
            // The next frame sees the new position and moves the drawn tiles.
            scrollY = pressScrollY.load() + pressPoint.y - point.y;
            UpdateScrollBar();
        }
    }
    if (pressState.load() == 2) {
        const RECT band{std::min(pressPoint.x, point.x), std::min(pressPoint.y, point.y), std::max(pressPoint.x, point.x),
                        std::max(pressPoint.y, point.y)};
        rubberBand.Store(band);
        std::lock_guard<std::recursive_mutex> guard(lock);
        for (CListItem* item : items) {
            const RECT t = TileRect(item);
            const int cx = (t.left + t.right) / 2, cy = (t.top + t.bottom) / 2;
            item->selected = cx >= band.left && cx < band.right && cy >= band.top && cy < band.bottom;
        }
        dirty = 1;
    }
    if (!window)
        return;
    InputRouter& router = InputRouterFor(window);
    const bool inside = point.x >= 0 && point.y >= 0 && point.x < Width() && point.y < Height();
    if (!inside) {
        router.HideTip();
        return;
    }
    const int hot = ItemFromPoint(point);
    if (hot != hotItem.exchange(hot) && hot >= 0) {
        std::u16string tip;
        POINT corner{0, 0};
        {
            std::lock_guard<std::recursive_mutex> guard(lock);
            CListItem* item = items[hot];
            if (item->labelCut) {
                tip = item->text;
                const RECT t = TileRect(item);
                PointToWindow(&corner, {t.left, t.bottom});
            }
        }
        if (tip.empty())
            router.HideTip();
        else
            router.ShowTip(corner.x, corner.y, tip, false, false);
    }
    OnSetCursor(point);
}

void CListSprite::OnLButtonDown(POINT point, UINT flags)
{
    POINT barPoint;
    if (scrollBar.HitFromOwner(point, &barPoint)) {
        if (!BarHasCapture())
            scrollBar.OnLButtonDown(barPoint, flags & ~kCapturedDelivery);
        return;
    }
    pressState = 1;
    pressPoint = point;
    rubberBand.Store({0, 0, 0, 0});
    if (window)
        InputRouterFor(window).CaptureMouse(this);
    pressScrollY = scrollY.load();
    CMessageSprite::OnLButtonDown(point, flags);
    if (window)
        InputRouterFor(window).HideTip();
}

void CListSprite::OnLButtonUp(POINT point, UINT flags)
{
    POINT barPoint;
    if (pressState.load() == 0 && scrollBar.HitFromOwner(point, &barPoint)) {
        if (!BarHasCapture())
            scrollBar.OnLButtonUp(barPoint, flags & ~kCapturedDelivery);
        return;
    }
    if (pressState.load() != 0 && std::abs(point.x - pressPoint.x) < kListClickSlop &&
        std::abs(point.y - pressPoint.y) < kListClickSlop) {
        const int index = ItemFromPoint(point);
        if (flags & MK_CONTROL) {
            if (index >= 0) {
                std::lock_guard<std::recursive_mutex> guard(lock);
                items[index]->selected = !items[index]->selected;
                dirty = 1;
            }
            PostToParent(SM_LIST_SELECTION, index);
        } else {
            SelectItem(index, (flags & MK_SHIFT) ? 1 : 0);
        }
    }
    const bool wasBand = pressState.exchange(0) == 2;
    rubberBand.Store({0, 0, 0, 0});
    if (wasBand)
        dirty = 1;
    if (window) {
        InputRouterFor(window).ReleaseMouse(this);
        // The capture is the hover tracking's too: the next move over the list takes it again.
        hovered = 0;
    }
    CMessageSprite::OnLButtonUp(point, flags & ~kCapturedDelivery);
}

void CListSprite::OnLButtonDblClk(POINT point, UINT)
{
    PostToParent(SM_LIST_ACTIVATE, ItemFromPoint(point));
}

void CListSprite::OnCaptureLost(int)
{
    if (pressState.exchange(0) == 2)
        dirty = 1;
    rubberBand.Store({0, 0, 0, 0});
    hovered = 0;
}

void CListSprite::OnKeyDown(UINT key, UINT, UINT)
{
    const int count = ItemCount();
    if (count == 0)
        return;
    const bool ctrl = IsVirtualKeyDown(VK_CONTROL), shift = IsVirtualKeyDown(VK_SHIFT);
    const int mode = ctrl ? 2 : shift ? 1 : 0;
    const int hot = hotItem.load();
    const int cols = std::max(1, columns.load());
    const int page = itemHeight.load() > 0 ? std::max(1, cols * ViewHeight() / itemHeight.load()) : 1;
    int next = hot;
    switch (key) {
    case VK_RETURN:
        SelectItem(hot, mode);
        if (!shift && !ctrl)
            PostToParent(SM_LIST_ACTIVATE, hot);
        return;
    case VK_SPACE:
        SelectItem(hot, mode);
        return;
    case VK_PRIOR:
    case VK_LEFT:
    case VK_UP: {
        const int step = key == VK_PRIOR ? page : key == VK_LEFT ? 1 : cols;
        next = hot < 0 ? count - 1 : std::max(0, hot - step);
        break;
    }
    case VK_NEXT:
    case VK_RIGHT:
    case VK_DOWN: {
        const int step = key == VK_NEXT ? page : key == VK_RIGHT ? 1 : cols;
        next = hot < 0 ? 0 : std::min(count - 1, hot + step);
        break;
    }
    case VK_END:
        if (hot == count - 1)
            return;
        next = count - 1;
        break;
    case VK_HOME:
        if (hot == 0)
            return;
        next = 0;
        break;
    default:
        return;
    }
    hotItem = next;
    EnsureItemVisible(next);
    dirty = 1;
}

int64_t CListSprite::OnSpriteMessage(SpriteMessage* message)
{
    if (!message)
        return 0;
    if (message->message == SM_LIST_HOVER && !message->sender) {
        // The item may have been deleted since the render thread posted this.
        auto* item = reinterpret_cast<CListItem*>(message->lparam);
        if (OwnsItem(item))
            OnItemHover(item, message->wparam != 0);
        return 0;
    }
    if (message->sender == &scrollBar) {
        const int limit = contentHeight.load() - ViewHeight();
        switch (message->message) {
        case SM_SCROLL_STEP_BACK:
            if (scrollY.load() > 0)
                scrollY = std::max(0, scrollY.load() - 4);
            break;
        case SM_SCROLL_STEP_FORWARD:
            if (scrollY.load() < limit)
                scrollY = scrollY.load() + 4;
            break;
        case SM_SCROLL_POSITION:
            scrollY = scrollBar.pos.load();
            break;
        default:
            break;
        }
        UpdateScrollBar();
    }
    return CMoveOverSprite::OnSpriteMessage(message);
}
