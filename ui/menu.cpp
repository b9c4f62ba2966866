#include "ui/menu.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "core/name_shortening.h"
#include "ui/animation_switch.h"
#include "ui/input_router.h"
#include "ui/render_window.h"
#include "ui/resource_manager.h"
#include "ui/skin_constants.h"
#include "ui/skin_drawing.h"
#include "ui/sprite_message.h"
#include "ui/sprite_registry.h"

namespace {

constexpr int kPanelGrey = 235;
constexpr uint8_t kPanelEdgeAlpha = 255;
constexpr uint8_t kPanelInnerAlpha = 240;
constexpr int kScrollBarWidth = 17;
constexpr int kTipNearRightEdge = 200;
constexpr int kChosenSpread = 8;

size_t Length16(const char16_t* text)
{
    size_t n = 0;
    while (text && text[n])
        ++n;
    return n;
}

bool SameText(const char16_t* a, const char16_t* b)
{
    return std::u16string_view(a, Length16(a)) == std::u16string_view(b, Length16(b));
}

char16_t FoldLetter(char16_t c)
{
    return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c;
}

void FillPanelPixel(uint8_t* p, int column, int iconColumn, uint8_t alpha)
{
    const int grey = column < iconColumn ? std::max(kPanelGrey - column, 0) : kPanelGrey;
    p[0] = p[1] = p[2] = static_cast<uint8_t>(grey);
    p[3] = alpha;
}

RECT Intersect(const RECT& a, const RECT& b)
{
    return {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
}

}  // namespace

MenuItem::MenuItem()
{
    InitPixelBuffer(&iconImage);
    InitPixelBuffer(&textImage);
    InitPixelBuffer(&acceleratorImage);
}

MenuItem::~MenuItem()
{
    FreePixelBuffer(&iconImage);
    FreePixelBuffer(&textImage);
    FreePixelBuffer(&acceleratorImage);
}

CSMenu::CSMenu()
{
    flags = 11 | kSpriteMenu;
    scrollBar.idleLevel = 100;
    scrollBar.hoverLevel = 255;
}

CSMenu::~CSMenu()
{
    DeleteItems();
}

bool CSMenu::OnCreate()
{
    const RECT barRect{0, 0, kScrollBarWidth, 100};
    if (!scrollBar.Create(this, nullptr, 1, &barRect, 2))
        return false;
    AddChild(&scrollBar);
    scrollBar.visible = 0;
    scrollBar.FreeBackBuffers();
    return true;
}

// ---- items ----

void CSMenu::DeleteItems()
{
    std::vector<MenuItem*> old;
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        old.swap(items);
        animMode = kMenuIdle;
    }
    for (MenuItem* item : old) {
        if (CSMenu* sub = item->subMenu; sub && IsSpriteAlive(sub) && sub != this) {
            sub->ReleaseBuffers(false);
            if (sub->parentMenu == this)
                sub->parentMenu = nullptr;
        }
        delete item;
    }
}

void CSMenu::ReleaseBuffers(bool release)
{
    DeleteItems();
    if (release) {
        // The embedded scroll bar stays a child: only the pixels go.
        std::lock_guard<std::recursive_mutex> guard(lock);
        FreePixelBuffer(&backBuffer);
        FreePixelBuffer(&cellGrid);
        scrollBar.FreeBackBuffers();
    }
}

int CSMenu::AddItem(const char16_t* key, int itemId, const char16_t* text, const char16_t* iconFile,
                    const char16_t* accelerator, const void*, CSMenu* subMenu)
{
    if (!key && itemId == 0) {
        auto* item = new MenuItem;
        item->separator = 1;
        item->height = kMenuSeparatorHeight;
        std::lock_guard<std::recursive_mutex> guard(lock);
        items.push_back(item);
        return static_cast<int>(items.size()) - 1;
    }
    // Keyless items (edit, zoom and choice menus have many) are told apart by their ids only.
    const bool hasKey = key && key[0];
    for (size_t i = 0; i < items.size(); ++i) {
        const MenuItem* other = items[i];
        if ((hasKey && SameText(other->key, key)) || (itemId != 0 && other->id == itemId))
            return static_cast<int>(i);
    }
    if (iconFile && Length16(iconFile) >= kMenuIconCapacity)
        return -1;  // a cut file name would name another file
    auto* item = new MenuItem;
    CopyTextTruncated(item->key, kMenuKeyCapacity, key);
    CopyTextTruncated(item->text, kMenuTextCapacity, text);
    CopyTextTruncated(item->accelerator, kMenuAcceleratorCapacity, accelerator);
    CopyTextTruncated(item->iconFile, kMenuIconCapacity, iconFile);
    item->id = itemId;
    item->subMenu = subMenu;
    if (subMenu && subMenu != this)
        subMenu->parentMenu = this;
    std::lock_guard<std::recursive_mutex> guard(lock);
    items.push_back(item);
    return static_cast<int>(items.size()) - 1;
}

int CSMenu::AddImageItem(const char16_t* key, int itemId, const char16_t* text, const PixelBuffer* icon)
{
    const int index = AddItem(key, itemId, text, nullptr, nullptr, nullptr, nullptr);
    if (index >= 0 && index == static_cast<int>(items.size()) - 1 && !items[index]->separator) {
        std::lock_guard<std::recursive_mutex> guard(lock);
        items[index]->iconSource = icon;
    }
    return index;
}

int CSMenu::FindItem(const char16_t* key, int itemId)
{
    for (size_t i = 0; i < items.size(); ++i) {
        if (key && SameText(items[i]->key, key))
            return static_cast<int>(i);
        if (itemId != 0 && items[i]->id == itemId)
            return static_cast<int>(i);
    }
    return -1;
}

void CSMenu::EnableItem(int itemId, bool enable)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    for (MenuItem* item : items)
        if (item->id == itemId) {
            item->enabled = enable ? 1 : 0;
            dirty = 1;
            return;
        }
}

void CSMenu::CheckItem(int itemId, bool check)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    for (MenuItem* item : items)
        if (item->id == itemId) {
            item->checked = check ? 1 : 0;
            dirty = 1;
            return;
        }
}

void CSMenu::SetItemTip(int itemId, const char16_t* tip)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    for (MenuItem* item : items)
        if (item->id == itemId) {
            CopyTextTruncated(item->tip, kMenuTipCapacity, tip);
            return;
        }
}

int CSMenu::ItemCount()
{
    return static_cast<int>(items.size());
}

bool CSMenu::ItemTop(int index, int* top)
{
    if (index < 0 || index >= ItemCount())
        return false;
    *top = items[index]->targetTop;
    return true;
}

std::u16string CSMenu::ItemTip(int index)
{
    if (index < 0 || index >= ItemCount())
        return {};
    return items[index]->tip;
}

bool CSMenu::ItemState(int index, int* id, bool* enabled, CSMenu** subMenu)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    if (index < 0 || index >= ItemCount())
        return false;
    const MenuItem* item = items[static_cast<size_t>(index)];
    *id = item->id;
    *enabled = item->enabled != 0;
    *subMenu = item->subMenu;
    return true;
}

bool CSMenu::PrepareItems()
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    SkinPainter& painter = Resources.painter;
    int total = 2;
    int column = kMenuMinIconColumn;
    int width = 0;
    for (MenuItem* item : items) {
        if (!item->separator) {
            if (item->text[0] && !item->textImage.data && !painter.RenderText(item->text, &item->textImage))
                return false;
            if (item->iconFile[0] && !item->iconImage.data && !painter.LoadSkinFile(&item->iconImage, item->iconFile))
                return false;
            if (item->iconSource && item->iconSource->data && !item->iconImage.data &&
                !CopyBgra8Buffer(&item->iconImage, item->iconSource))
                return false;
            if (!item->acceleratorImage.data) {
                if (item->subMenu) {
                    const PixelBuffer* arrow = painter.Glyph(kGlyphSubMenuArrow);
                    if (!arrow || !CopyBgra8Buffer(&item->acceleratorImage, arrow))
                        return false;
                } else if (item->accelerator[0] && !painter.RenderText(item->accelerator, &item->acceleratorImage)) {
                    return false;
                }
            }
        }
        int w = item->textImage.data ? item->textImage.width + 13 : 5;
        if (item->iconImage.data && item->iconImage.width > column)
            column = item->iconImage.width + 8;
        if (item->acceleratorImage.data)
            w += item->acceleratorImage.width + 50;
        width = std::max(width, w + 5);
        total += item->height;
    }
    iconColumn = column;
    menuWidth = width + column;
    scrollRoom = 0;
    totalHeight = total;
    return true;
}

// ---- showing ----

void CSMenu::SetPopupOwner(void* newOwner)
{
    owner = static_cast<CSprite*>(newOwner);
}

bool CSMenu::MeasurePopup(int* width, int* height)
{
    if (!PrepareItems())
        return false;
    *width = menuWidth;
    *height = totalHeight;
    return true;
}

void CSMenu::SetPopupPlacement(int y, bool down, bool right)
{
    anchorY = y;
    openUp = down ? 0 : 1;
    openLeft = right ? 0 : 1;
}

void CSMenu::RecomputeTargets()
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    const RECT rows = rowsRect.Load();
    int sum = 0;
    for (MenuItem* item : items) {
        item->targetTop = 1 + sum + rows.top - scrollOffset.load();
        sum += item->height;
    }
}

void CSMenu::OnPopup()
{
    RECT rows{0, 0, menuWidth, 0};
    ++showingCount;
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        opacity = 64;
        animMode = kMenuOpening;
        closed = 0;
        enabled = 1;
        dirty = 1;
        barTargetTop = barTop = -100;
        barTargetHeight = barHeight = kMenuItemHeight;
        hotItem = -1;
        chosenItem = -1;
        tipRequestedFor = -1;
        if (openUp) {
            rows.bottom = anchorY;
            rows.top = anchorY - totalHeight;
            if (rows.top <= 19) {
                // Taller than the room above: start scrolled to the last items.
                rows.top = 20;
                scrollOffset = totalHeight - anchorY + 20;
            } else {
                scrollOffset = 0;
            }
        } else {
            rows.top = anchorY;
            rows.bottom = std::min(Height() - 20, anchorY + totalHeight + 2);
            scrollOffset = 0;
        }
        // A menu that scrolls is made wider by its bar, which would otherwise cover the ends of
        // its widest texts and its accelerators.
        menuWidth -= scrollRoom;
        scrollRoom = rows.bottom - rows.top < totalHeight ? kScrollBarWidth + 1 : 0;
        menuWidth += scrollRoom;
        rows.right = menuWidth;
        rowsRect.Store(rows);
        RecomputeTargets();
        const int k = items.size() < 11 ? 4 : 2;
        for (MenuItem* item : items)
            item->currentTop = anchorY + k * (item->targetTop - anchorY);
        if (backBuffer.data)
            std::memset(backBuffer.data, 0, static_cast<size_t>(backBuffer.byteCount));
    }
    if (scrollRoom > 0) {
        // Widened on the side it opens to, and kept inside the window.
        const RECT placed = rect.Load();
        int left = openLeft ? placed.right - menuWidth : placed.left;
        if (window)
            left = std::min(left, window->LogicalWidth() - menuWidth);
        SetRect(std::max(left, 0), placed.top, menuWidth, placed.bottom - placed.top);
    }
    scrollBar.SetRect(menuWidth - 18, rows.top + 1, kScrollBarWidth, rows.bottom - rows.top - 2);
    UpdateScrollBar();
    visible = 1;
    dirty = 1;
}

void CSMenu::UpdateScrollBar()
{
    const RECT rows = rowsRect.Load();
    const int rowsHeight = rows.bottom - rows.top;
    scrollBar.min = 0;
    scrollBar.max = totalHeight;
    scrollBar.page = rowsHeight;
    scrollBar.pos = scrollOffset.load();
    if (rowsHeight < totalHeight) {
        scrollBar.visible = 1;
        scrollBar.dirty = 1;
    } else if (scrollBar.visible.load()) {
        scrollBar.visible = 0;
        RECT whole{0, 0, 0, 0};
        scrollBar.InvalidateRect(&whole, 1);
        scrollBar.FreeBackBuffers();
    }
    RecomputeTargets();
    dirty = 1;
}

// ---- drawing ----

void CSMenu::PaintPanel(const RECT& rows)
{
    std::memset(backBuffer.data, 0, static_cast<size_t>(backBuffer.byteCount));
    const RECT area = Intersect(rows, {0, 0, backBuffer.width, backBuffer.height});
    for (int y = area.top; y < area.bottom; ++y)
        for (int x = area.left; x < area.right; ++x) {
            const bool edge = y == rows.top || y == rows.bottom - 1 || x == rows.left || x == rows.right - 1;
            FillPanelPixel(Bgra8PixelAddress(&backBuffer, x, y), x, iconColumn, edge ? kPanelEdgeAlpha : kPanelInnerAlpha);
        }
}

void CSMenu::DrawItem(MenuItem* item, int top, bool fill, int alpha, const RECT& clipIn)
{
    const RECT clip = Intersect(clipIn, {0, 0, backBuffer.width, backBuffer.height});
    if (clip.right <= clip.left || clip.bottom <= clip.top)
        return;
    if (fill) {
        const RECT row = Intersect(clip, {0, top, menuWidth, top + item->height});
        for (int y = row.top; y < row.bottom; ++y)
            for (int x = row.left; x < row.right; ++x)
                FillPanelPixel(Bgra8PixelAddress(&backBuffer, x, y), x, iconColumn, static_cast<uint8_t>(alpha * 15 / 16));
    }
    if (item->separator) {
        const int y = top + item->height / 2;
        if (y < clip.top || y >= clip.bottom || menuWidth <= 0)
            return;
        for (int i = std::max(clip.left, 0); i < std::min(clip.right, menuWidth); ++i) {
            const int t = i * 272 / menuWidth;
            if (t < 9 || t >= 263)
                continue;
            uint8_t* p = Bgra8PixelAddress(&backBuffer, i, y);
            p[0] = p[1] = p[2] = static_cast<uint8_t>((t * 85 + 37570) >> 8);
            p[3] = 240;
        }
        return;
    }
    const uint8_t ink = item->enabled ? 0x40 : 0x96;
    if (item->checked) {
        if (const PixelBuffer* mark = Resources.painter.Glyph(kGlyphCheckMark)) {
            const uint8_t markInk = item->enabled ? 0x00 : 0xC0;
            const int x = ((iconColumn - mark->width - 2) >> 1) + 2;
            BlendColorByMask(&backBuffer, mark, x, top + (item->height - mark->height) / 2, &clip, markInk, markInk, markInk);
        }
    } else if (item->iconImage.data) {
        const int x = ((iconColumn - item->iconImage.width - 2) >> 1) + 2;
        RECT iconClip = clip;
        BlendImage(&backBuffer, &item->iconImage, x, top + (item->height - item->iconImage.height) / 2, true, &iconClip,
                   item->enabled ? 256 : 64);
    }
    if (item->textImage.data)
        BlendColorByMask(&backBuffer, &item->textImage, iconColumn + 8, top + (item->height - item->textImage.height) / 2,
                         &clip, ink, ink, ink);
    if (item->acceleratorImage.data)
        BlendColorByMask(&backBuffer, &item->acceleratorImage,
                         menuWidth - scrollRoom - item->acceleratorImage.width - 4,
                         top + (item->height - item->acceleratorImage.height) / 2, &clip, ink, ink, ink);
}

void CSMenu::DarkenHoverBar(const RECT& rows)
{
    const int top = barTop.load();
    const RECT bar = Intersect(Intersect(rows, {1, top, menuWidth - 1, top + barHeight.load()}),
                               {0, 0, backBuffer.width, backBuffer.height});
    if (menuWidth <= 0)
        return;
    for (int y = bar.top; y < bar.bottom; ++y)
        for (int x = bar.left; x < bar.right; ++x) {
            const int amount = 64 - 50 * x / menuWidth;
            uint8_t* p = Bgra8PixelAddress(&backBuffer, x, y);
            for (int c = 0; c < 3; ++c)
                p[c] = static_cast<uint8_t>(std::max(p[c] - amount, 0));
        }
}

bool CSMenu::Animate(DWORD)
{
    const int mode = animMode.load();
    const bool opening = mode == kMenuOpening;
    if (!AnimationsEnabled.load()) {
        opacity = opening ? 255 : 0;
        animMode = kMenuIdle;
        if (!opening)
            PostSpriteMessage(this, SM_MENU_FADE_DONE, mode == kMenuChosen ? 1 : 0, showingCount.load(), this);
        return true;
    }
    if (opening && opacity.load() >= 255) {
        animMode = kMenuIdle;
        return true;
    }
    if (!opening && opacity.load() <= 0) {
        animMode = kMenuIdle;
        PostSpriteMessage(this, SM_MENU_FADE_DONE, mode == kMenuChosen ? 1 : 0, showingCount.load(), this);
        return true;
    }
    std::memset(backBuffer.data, 0, static_cast<size_t>(backBuffer.byteCount));
    const RECT rows = rowsRect.Load();
    const RECT clip{rows.left + 1, rows.top + 1, rows.right - 1, rows.bottom - 1};
    const int chosen = chosenItem.load();
    for (size_t i = 0; i < items.size(); ++i) {
        MenuItem* item = items[i];
        if (std::abs(item->currentTop - item->targetTop) > 3)
            item->currentTop = (item->currentTop + 2 * item->targetTop) / 3;
        if (item->currentTop + item->height <= clip.top || item->currentTop >= clip.bottom)
            continue;
        const int alpha = mode == kMenuChosen && static_cast<int>(i) != chosen ? 64 : 255;
        DrawItem(item, item->currentTop, true, alpha, clip);
    }
    if (items.size() == 1) {
        opacity = opening ? 255 : 0;
    } else if (opening) {
        const int next = (opacity.load() + 255) / 2;
        opacity = next > 239 ? 255 : next;
    } else {
        const int next = opacity.load() - 64;
        opacity = next < 15 ? 0 : next;
    }
    RECT whole{0, 0, 0, 0};
    InvalidateRect(&whole, 1);
    return false;
}

bool CSMenu::Draw(DWORD now)
{
    if (!backBuffer.data)
        return false;
    if (animMode.load() != kMenuIdle) {
        if (!Animate(now))
            return true;
        dirty = 1;
    }
    for (const CSMenu* m = this; m; m = m->parentMenu)
        if (!m->visible.load())
            return false;
    bool moved = false;
    auto ease = [&moved](std::atomic<int32_t>& current, int target) {
        const int c = current.load();
        if (c == target)
            return;
        current = std::abs(c - target) <= 3 ? target : (c + 2 * target) / 3;
        moved = true;
    };
    ease(barTop, barTargetTop.load());
    ease(barHeight, barTargetHeight.load());
    if (moved)
        dirty = 1;
    const int hot = hotItem.load();
    if (!moved && barTop.load() >= 0 && hot >= 0 && hot < static_cast<int>(items.size()) && items[hot]->tip[0] &&
        tipRequestedFor.load() != hot) {
        // The window's tip belongs to the user-interface thread: ask it to show this row's tip.
        tipRequestedFor = hot;
        PostSpriteMessage(this, SM_MENU_SHOW_TIP, hot, 0, this);
    }
    if (!dirty.load())
        return false;
    const RECT rows = rowsRect.Load();
    PaintPanel(rows);
    const RECT clip{rows.left + 1, rows.top + 1, rows.right - 1, rows.bottom - 1};
    for (MenuItem* item : items)
        if (item->targetTop + item->height > clip.top && item->targetTop < clip.bottom)
            DrawItem(item, item->targetTop, false, 255, clip);
    DarkenHoverBar(rows);
    RECT whole{0, 0, 0, 0};
    InvalidateRect(&whole, 1);
    return true;
}

// ---- choosing, closing, hot item ----

bool CSMenu::IsSelectable(int index)
{
    return index >= 0 && index < ItemCount() && items[index]->enabled && !items[index]->separator;
}

void CSMenu::ChooseItem(int index)
{
    if (!IsSelectable(index))
        return;
    if (items[index]->subMenu) {
        SetHotItem(index);
        return;
    }
    FinishChoice(index, true);
    if (window)
        window->ShowClickWave();
}

void CSMenu::FinishChoice(int index, bool animate)
{
    if (animate) {
        int chosenId = 0;
        {
            std::lock_guard<std::recursive_mutex> guard(lock);
            const int mode = animMode.load();
            if (mode == kMenuChosen || mode == kMenuClosing)
                return;  // already on its way out
            animMode = kMenuChosen;
            chosenItem = index;
            scrollBar.visible = 0;
            for (size_t i = 0; i < items.size(); ++i)
                items[i]->targetTop += (static_cast<int>(i) - index) * kChosenSpread;
            chosenId = index >= 0 && index < ItemCount() ? items[index]->id : 0;
        }
        // The command starts now, while the menu fades: the menus stop taking input and the fade
        // only closes them when it ends.
        if (window) {
            InputRouter& router = InputRouterFor(window);
            router.HideTip();
            for (CSMenu* menu = this; menu; menu = IsSpriteAlive(menu->parentMenu) ? menu->parentMenu : nullptr)
                router.LeavePopupStack(menu);
        }
        if (owner && index >= 0)
            PostSpriteMessage(owner, SM_MENU_CHOICE, chosenId, 0, this);
        return;
    }
    const int chosenId = index >= 0 && index < ItemCount() ? items[index]->id : 0;
    // The item is released below: the owner gets its id only.
    if (owner && index >= 0)
        PostSpriteMessage(owner, SM_MENU_CHOICE, chosenId, 0, this);
    CloseNow();
}

void CSMenu::CloseNow()
{
    CSMenu* sub = openSubMenu;
    CSMenu* above = parentMenu;
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        dirty = 1;
        enabled = 0;
        visible = 0;
        animMode = kMenuIdle;
        openSubMenu = nullptr;
        openSubMenuItem = -1;
    }
    if (window) {
        InputRouter& router = InputRouterFor(window);
        router.HideTip();
        router.ClosePopup(this);
    }
    if (sub && IsSpriteAlive(sub))
        sub->Close(false);
    ReleaseBuffers(false);
    hotItem = -1;
    if (above && IsSpriteAlive(above))
        above->Close(false);
    std::lock_guard<std::recursive_mutex> guard(lock);
    if (backBuffer.data)
        std::memset(backBuffer.data, 0, static_cast<size_t>(backBuffer.byteCount));
    RECT whole{0, 0, 0, 0};
    InvalidateRect(&whole, 1);
}

void CSMenu::Close(bool animate)
{
    if (!visible.load())
        return;
    if (window)
        InputRouterFor(window).HideTip();
    if (!animate) {
        CloseNow();
        return;
    }
    std::lock_guard<std::recursive_mutex> guard(lock);
    animMode = kMenuClosing;
    scrollBar.visible = 0;
}

void CSMenu::Hide()
{
    visible = 0;
    if (openSubMenu && IsSpriteAlive(openSubMenu))
        openSubMenu->Hide();
    openSubMenu = nullptr;
    openSubMenuItem = -1;
    if (window)
        InputRouterFor(window).ClosePopup(this);
    hotItem = -1;
    RECT whole{0, 0, 0, 0};
    InvalidateRect(&whole, 1);
}

void CSMenu::SetHotItem(int index)
{
    if (index == hotItem.load())
        return;
    if (window)
        InputRouterFor(window).HideTip();
    hotItem = index;
    tipRequestedFor = -1;
    if (index < 0 || index >= ItemCount()) {
        barTargetTop = barTop = -100;
        barTargetHeight = barHeight = 0;
        dirty = 1;
        return;
    }
    MenuItem* item = items[index];
    if (item->subMenu && IsSpriteAlive(item->subMenu)) {
        if (openSubMenu && IsSpriteAlive(openSubMenu))
            openSubMenu->Hide();
        openSubMenu = nullptr;
        openSubMenuItem = -1;
        POINT at;
        PointToWindow(&at, {menuWidth + 1, item->targetTop});
        if (window && InputRouterFor(window).TrackPopupMenu(item->subMenu, at, true, true, owner)) {
            openSubMenu = item->subMenu;
            openSubMenuItem = index;
        }
    } else if (openSubMenu && std::abs(index - openSubMenuItem) > 1) {
        if (IsSpriteAlive(openSubMenu))
            openSubMenu->Hide();
        openSubMenu = nullptr;
        openSubMenuItem = -1;
    }
    if (item->separator || !item->enabled) {
        barTargetTop = item->targetTop + item->height / 2;
        barTargetHeight = 0;
    } else {
        barTargetTop = item->targetTop;
        barTargetHeight = item->height;
    }
    dirty = 1;
}

int CSMenu::ItemFromPoint(POINT point)
{
    if (!PtInRect(rowsRect.Load(), point))
        return -1;
    for (size_t i = 0; i < items.size(); ++i)
        if (items[i]->targetTop <= point.y && point.y < items[i]->targetTop + items[i]->height)
            return static_cast<int>(i);
    return -1;
}

bool CSMenu::ChooseByKey(UINT key)
{
    const char16_t wanted = FoldLetter(static_cast<char16_t>(key));
    for (CSMenu* menu = this; menu; menu = menu->parentMenu) {
        for (int i = 0; i < menu->ItemCount(); ++i)
            if (menu->IsSelectable(i) && menu->items[i]->key[0] && FoldLetter(menu->items[i]->key[0]) == wanted) {
                menu->ChooseItem(i);
                return true;
            }
    }
    return false;
}

int CSMenu::SearchSelectable(int from, int step, bool wrap)
{
    const int n = ItemCount();
    for (int k = 0, i = from; k < n; ++k, i += step) {
        if (wrap)
            i = (i % n + n) % n;
        if (i < 0 || i >= n)
            break;
        if (IsSelectable(i))
            return i;
    }
    return -1;
}

// ---- input ----

POINT CSMenu::ToMenu(CSMenu* other, POINT point)
{
    POINT w, local;
    PointToWindow(&w, point);
    other->PointFromWindow(&local, w);
    return local;
}

bool CSMenu::InsideOpenSubMenu(POINT point, POINT* subPoint)
{
    CSMenu* sub = openSubMenu;
    if (!sub || !IsSpriteAlive(sub) || !sub->visible.load())
        return false;
    *subPoint = ToMenu(sub, point);
    return PtInRect(sub->rowsRect.Load(), *subPoint);
}

void CSMenu::ReplayClickUnder(POINT point, UINT message, UINT flags, int waitMs)
{
    CRenderWindow* host = window;
    if (!host)
        return;
    POINT at;
    PointToWindow(&at, point);
    host->WaitPresenting([] { return false; }, waitMs);
    // Back to device pixels: the window converts posted points to logical ones again.
    const int64_t lw = std::max(host->LogicalWidth(), 1);
    const int64_t lh = std::max(host->LogicalHeight(), 1);
    const int x = static_cast<int>(at.x * static_cast<int64_t>(host->host().ClientWidth()) / lw);
    const int y = static_cast<int>(at.y * static_cast<int64_t>(host->host().ClientHeight()) / lh);
    const UINT keys = flags & 0xFFFF;
    host->host().PostMessage(WM_MOUSEMOVE, keys, MakePointParam(x, y));
    host->host().PostMessage(message, keys, MakePointParam(x, y));
    host->InvalidateAll();
}

void CSMenu::OnMouseMove(POINT point, UINT flags)
{
    if (animMode.load() != kMenuIdle)
        return;
    if (scrollBar.visible.load() && PtInRect(scrollBar.rect.Load(), point)) {
        const RECT r = scrollBar.rect.Load();
        scrollBar.OnMouseMove({point.x - r.left, point.y - r.top}, flags);
        return;
    }
    if (!PtInRect(rowsRect.Load(), point)) {
        if (parentMenu && IsSpriteAlive(parentMenu)) {
            parentMenu->OnMouseMove(ToMenu(parentMenu, point), flags);
            return;
        }
        POINT subPoint;
        if (InsideOpenSubMenu(point, &subPoint)) {
            openSubMenu->OnMouseMove(subPoint, flags);
            return;
        }
    }
    SetHotItem(ItemFromPoint(point));
    OnSetCursor(point);
}

bool CSMenu::OnSetCursor(POINT point)
{
    if (scrollBar.visible.load() && PtInRect(scrollBar.rect.Load(), point)) {
        const RECT r = scrollBar.rect.Load();
        return scrollBar.OnSetCursor({point.x - r.left, point.y - r.top});
    }
    if (window)
        window->SetCursorId(IsSelectable(ItemFromPoint(point)) ? IDC_HAND : IDC_ARROW);
    return true;
}

void CSMenu::OnLButtonDown(POINT point, UINT flags)
{
    if (animMode.load() != kMenuIdle)
        return;
    if (scrollBar.visible.load() && PtInRect(scrollBar.rect.Load(), point)) {
        const RECT r = scrollBar.rect.Load();
        scrollBar.OnLButtonDown({point.x - r.left, point.y - r.top}, flags);
        return;
    }
    POINT subPoint;
    if (InsideOpenSubMenu(point, &subPoint)) {
        openSubMenu->OnLButtonDown(subPoint, flags);
        return;
    }
    if (PtInRect(rowsRect.Load(), point)) {
        ChooseItem(ItemFromPoint(point));
        return;
    }
    if (parentMenu && IsSpriteAlive(parentMenu)) {
        parentMenu->OnLButtonDown(ToMenu(parentMenu, point), flags);
        return;
    }
    CloseNow();
    ReplayClickUnder(point, WM_LBUTTONDOWN, flags, kMenuReplayWaitMs);
}

void CSMenu::OnRButtonDown(POINT point, UINT flags)
{
    if (animMode.load() != kMenuIdle || PtInRect(rowsRect.Load(), point))
        return;
    CloseNow();
    ReplayClickUnder(point, WM_RBUTTONDOWN, flags, kMenuRightReplayWaitMs);
}

void CSMenu::OnMouseWheel(POINT, short delta)
{
    const RECT rows = rowsRect.Load();
    int offset = scrollOffset.load();
    if (delta <= 0)
        offset = std::max(0, std::min(offset + kMenuWheelStep, rows.top + totalHeight - rows.bottom));
    else
        offset = std::max(0, offset - kMenuWheelStep);
    scrollOffset = offset;
    UpdateScrollBar();
}

void CSMenu::OnCaptureLost(int)
{
    if (animMode.load() == kMenuIdle)
        CloseNow();
}

void CSMenu::OnKeyDown(UINT key, UINT, UINT)
{
    const int n = ItemCount();
    const int hot = hotItem.load();
    switch (key) {
    case VK_RETURN:
        ChooseItem(hot);
        return;
    case VK_ESCAPE:
        Close(true);
        return;
    case VK_DOWN:
        SetHotItem(n ? SearchSelectable(hot < 0 || hot >= n - 1 ? 0 : hot + 1, 1, true) : -1);
        return;
    case VK_HOME:
        SetHotItem(SearchSelectable(0, 1, false));
        return;
    case VK_UP:
        // With no hot item the search starts at the last item.
        SetHotItem(n ? SearchSelectable(hot <= 0 || hot >= n ? n - 1 : hot - 1, -1, true) : -1);
        return;
    case VK_END:
        SetHotItem(SearchSelectable(n - 1, -1, false));
        return;
    default:
        ChooseByKey(key);
        return;
    }
}

int64_t CSMenu::OnSpriteMessage(SpriteMessage* message)
{
    if (!message)
        return 0;
    if (message->sender == &scrollBar) {
        const RECT rows = rowsRect.Load();
        const int rowsHeight = rows.bottom - rows.top;
        const int last = std::max(0, totalHeight - rowsHeight);
        int offset = scrollOffset.load();
        switch (message->message) {
        case SM_SCROLL_STEP_BACK:
            offset = std::max(0, offset - kMenuScrollStep);
            break;
        case SM_SCROLL_STEP_FORWARD:
            if (offset < totalHeight - rowsHeight - 2)
                offset = std::min(offset + kMenuScrollStep, last);
            break;
        case SM_SCROLL_POSITION:
            offset = std::clamp(scrollBar.pos.load(), 0, last);
            break;
        default:
            return CPopupSprite::OnSpriteMessage(message);
        }
        scrollOffset = offset;
        dirty = 1;
        UpdateScrollBar();
        return 1;
    }
    switch (message->message) {
    case SM_MENU_FADE_DONE:
        // A chosen item reached the owner when it was chosen. The owner may have shown the menu
        // again since: the end of the old fade must not close the new showing.
        if (message->lparam == showingCount.load())
            CloseNow();
        return 1;
    case SM_MENU_SHOW_TIP: {
        const int row = static_cast<int>(message->wparam);
        if (!visible.load() || row != hotItem.load() || row >= ItemCount() || !items[row]->tip[0] || !window)
            return 1;
        POINT at;
        const RECT own = rect.Load();
        const bool nearRight = own.left + menuWidth > window->LogicalWidth() - kTipNearRightEdge;
        PointToWindow(&at, {nearRight ? 0 : menuWidth, items[row]->targetTop});
        InputRouterFor(window).ShowTip(at.x, at.y, items[row]->tip, false, nearRight);
        return 1;
    }
    default:
        return CPopupSprite::OnSpriteMessage(message);
    }
}
