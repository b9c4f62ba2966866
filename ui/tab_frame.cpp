#include "ui/tab_frame.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "ui/animation_switch.h"
#include "ui/cube_transition.h"
#include "ui/input_router.h"
#include "ui/render_window.h"
#include "ui/resource_manager.h"
#include "ui/skin_drawing.h"
#include "ui/sprite_message.h"
#include "ui/sprite_registry.h"

namespace {

constexpr int kArrowSize = 20;
constexpr int kBarHeight = 24;
constexpr int kTabPadding = 20;
constexpr int kStripHeight = 32;

bool TicksPassed(uint32_t now, uint32_t tick)
{
    return static_cast<int32_t>(now - tick) >= 0;
}

}  // namespace

CSTabFrame::CSTabFrame()
{
    flags = 3;
}

CSTabFrame::~CSTabFrame()
{
    DeleteRemovedPages();
    std::lock_guard<std::recursive_mutex> guard(lock);
    FreePixelBuffer(oldSnapshot);
    FreePixelBuffer(newSnapshot);
}

bool CSTabFrame::Create(CSprite* parentSprite, CRenderWindow* owner, int spriteId, const RECT* r, int z)
{
    if (!CSprite::Create(parentSprite, owner, spriteId, r, z))
        return false;
    CSTabFrame::SetRect(r->left, r->top, r->right - r->left, r->bottom - r->top);
    return true;
}

bool CSTabFrame::OnCreate()
{
    const RECT arrow{0, 0, kArrowSize, kArrowSize};
    if (!leftArrow.Create(this, nullptr, kTabLeftArrowId, &arrow, 1, nullptr, u"left.png", 0))
        return false;
    AddChild(&leftArrow);
    if (!rightArrow.Create(this, nullptr, kTabRightArrowId, &arrow, 1, nullptr, u"right.png", 0))
        return false;
    AddChild(&rightArrow);
    return true;
}

void CSTabFrame::SetRect(int x, int y, int w, int h)
{
    RECT area;
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        stripRight = w - 50;
        CSprite::SetRect(x, y, w, h);
        stripLeft = 8;
        area = stripBottom.load() <= kStripHeight ? RECT{10, 34, w - 10, h - 10} : RECT{10, 10, w - 10, h - 40};
        pageArea.Store(area);
    }
    leftArrow.SetRect(w - 45, stripTop.load() + 6, kArrowSize, kArrowSize);
    rightArrow.SetRect(w - 25, stripTop.load() + 6, kArrowSize, kArrowSize);
    const int areaWidth = std::max(0, area.right - area.left);
    const int areaHeight = std::max(0, area.bottom - area.top);
    for (CSTabPage* page : pages)
        page->SetRect(area.left, area.top, areaWidth, areaHeight);
    UpdateScrollButtons();
    dirty = 1;
}

RECT* CSTabFrame::GetFocusRect(RECT* out)
{
    const RECT own{stripLeft.load() - 8, stripTop.load() + 2, stripRight.load() + 8, stripBottom.load() - 2};
    RectToWindow(out, &own);
    return out;
}

const PixelBuffer* CSTabFrame::GetPageFrameImage()
{
    return Resources.painter.RoundFrameImage();
}

int CSTabFrame::IndexOf(const CSTabPage* page)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    const auto found = std::find(pages.begin(), pages.end(), page);
    return found == pages.end() ? -1 : static_cast<int>(found - pages.begin());
}

CSTabPage* CSTabFrame::PageAt(int index)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    return index >= 0 && index < static_cast<int>(pages.size()) ? pages[static_cast<size_t>(index)] : nullptr;
}

CSTabPage* CSTabFrame::CurrentPage()
{
    return PageAt(currentIndex.load());
}

int CSTabFrame::PageCount()
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    return static_cast<int>(pages.size());
}

CSTabPage* CSTabFrame::PageFromMessage(const SpriteMessage* message)
{
    if (!message || message->message != SM_TAB_PAGE_CHANGED)
        return nullptr;
    auto* page = reinterpret_cast<CSTabPage*>(message->lparam);
    return IndexOf(page) >= 0 && IsSpriteAlive(page) ? page : nullptr;
}

void CSTabFrame::StartMarkerAnimation()
{
    animMode = animMode.load() | kTabMarkerMoves;
    stripDirty = 1;
    startScroll = scroll.load();
    startBarLeft = barLeft.load();
    startBarRight = barRight.load();
}

void CSTabFrame::HidePage(CSprite* page)
{
    page->visible = 0;
    RECT whole{0, 0, 0, 0};
    page->InvalidateRect(&whole, 1);
    page->FreeBackBuffers();
}

void CSTabFrame::PostPageChanged(int index, CSTabPage* page)
{
    if (parent && IsSpriteAlive(parent) && (parent->flags.load() & kSpriteTakesInput))
        PostSpriteMessage(parent, SM_TAB_PAGE_CHANGED, index, reinterpret_cast<int64_t>(page), this);
}

int CSTabFrame::AddPage(CSTabPage* page)
{
    if (!page)
        return -1;
    if (const int existing = IndexOf(page); existing >= 0)
        return existing;
    const int w = Width();
    const int h = Height();
    const RECT area = stripBottom.load() <= kStripHeight ? RECT{10, 34, w - 10, h - 10} : RECT{10, 5, w - 10, h - 40};
    pageArea.Store(area);
    if (!page->Create(this, nullptr, nextPageId++, &area, 2))
        return -1;
    int index;
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        page->autoDelete = 1;
        pages.push_back(page);
        AddChild(page);
        index = static_cast<int>(pages.size()) - 1;
    }
    if (index == 0 && SelectPage(page, false))
        return index;
    HidePage(page);
    StartMarkerAnimation();
    return index;
}

bool CSTabFrame::SnapshotPage(PixelBuffer* buffer, CSTabPage* page)
{
    const RECT area = pageArea.Load();
    const int w = area.right - area.left;
    const int h = area.bottom - area.top;
    std::lock_guard<std::recursive_mutex> guard(lock);
    if (w <= 0 || h <= 0 || !AllocBgra8Buffer(buffer, w, h))
        return false;
    for (int i = 0; i < buffer->pixelCount; ++i) {
        uint8_t* p = buffer->data + 4 * static_cast<size_t>(i);
        p[0] = p[1] = p[2] = 0;
        p[3] = 255;
    }
    page->Render(0);
    const RECT source = page->rect.Load();
    page->Compose(buffer, 0, 0, w, h, false, &source);
    page->FreeBackBuffers();
    return true;
}

bool CSTabFrame::SelectPage(CSTabPage* page, bool force)
{
    const int index = IndexOf(page);
    if (index < 0 || (!enabled.load() && !force))
        return false;
    if (index == currentIndex.load())
        return true;
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        FreePixelBuffer(newSnapshot);
    }
    if (!page->OnActivate())
        return false;
    const RECT area = pageArea.Load();
    // No transition without a window to wait in or an area to turn.
    const bool animate = AnimationsEnabled.load() && window && !IsRectEmpty(area);
    CSTabPage* old = CurrentPage();
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        FreePixelBuffer(oldSnapshot);
    }
    if (old) {
        if (animate && !SnapshotPage(oldSnapshot, old)) {
            std::lock_guard<std::recursive_mutex> guard(lock);
            FreePixelBuffer(oldSnapshot);
        }
        old->OnDeactivate();
    }
    previousIndex = currentIndex.load();
    currentIndex = index;
    // A new page that cannot be photographed changes without a transition rather than half-way.
    if (animate && oldSnapshot.get()->data && !SnapshotPage(newSnapshot, page)) {
        std::lock_guard<std::recursive_mutex> guard(lock);
        FreePixelBuffer(newSnapshot);
    }
    StartMarkerAnimation();
    if (oldSnapshot.get()->data && newSnapshot.get()->data) {
        uint32_t endTick;
        {
            std::lock_guard<std::recursive_mutex> guard(lock);
            refreshPending = 1;
            transitionDirty = 1;
            transitionDirection = index < previousIndex.load() ? 1 : 0;
            const uint32_t now = window->clock().NowMs();
            if (pages.size() >= 2 && !(animMode.load() & kTabTransitionRuns)) {
                animStart = now;
                animEnd = now + kTabTransitionMs;
                transitionProgress = kTabTransitionStart;
                animMode = animMode.load() | kTabTransitionRuns;
            }
            endTick = animEnd.load();
        }
        // Without frames (no render thread, a stalled one) the transition never ends by itself: past
        // its end tick it is finished here.
        const int limit = std::max(0, static_cast<int32_t>(endTick - window->clock().NowMs())) + kTabTransitionGraceMs;
        if (!window->WaitPresenting([this] { return animMode.load() == 0; }, limit)) {
            std::lock_guard<std::recursive_mutex> guard(lock);
            animMode = 0;
            stripDirty = 1;
            transitionDirty = 1;
        }
        {
            std::lock_guard<std::recursive_mutex> guard(lock);
            transitionProgress = 255;
            FreePixelBuffer(oldSnapshot);
            FreePixelBuffer(newSnapshot);
        }
        PostSpriteMessage(this, SM_REFRESH, 0, 0, this);
        // The frames hide the pages while the cube turns; a transition finished here hides them too.
        for (int i = 0; i < PageCount(); ++i)
            if (CSTabPage* other = PageAt(i); other && other != page && other->visible.load())
                HidePage(other);
    } else {
        {
            std::lock_guard<std::recursive_mutex> guard(lock);
            FreePixelBuffer(oldSnapshot);
            FreePixelBuffer(newSnapshot);
        }
        if (old)
            HidePage(old);
    }
    PostPageChanged(index, page);
    page->visible = 1;
    page->dirty = 1;
    return true;
}

void CSTabFrame::RemovePage(CSTabPage* page)
{
    const int index = IndexOf(page);
    if (index < 0)
        return;
    if (index == currentIndex.load()) {
        const int previous = previousIndex.load();
        const int count = PageCount();
        int replacement = -1;
        if (previous >= 0 && previous < count && previous != index)
            replacement = previous;
        else if (index > 0)
            replacement = index - 1;
        else if (count > 1)
            replacement = 1;  // the first page gives way to the one after it
        if (replacement < 0 || !SelectPage(PageAt(replacement), true)) {
            HidePage(page);
            currentIndex = -1;
        }
    }
    CSTabPage* currentPage = CurrentPage();
    CSTabPage* previousPage = PageAt(previousIndex.load());
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        pages.erase(pages.begin() + index);
        RemoveChild(page);
        const auto indexOf = [this](CSTabPage* p) {
            const auto found = std::find(pages.begin(), pages.end(), p);
            return p && found != pages.end() ? static_cast<int>(found - pages.begin()) : -1;
        };
        currentIndex = indexOf(currentPage);
        previousIndex = indexOf(previousPage);
        page->autoDelete = 1;
        page->removeRequested = 1;
        page->closed = 1;
        if (const int32_t key = page->registryKey.exchange(0))
            UnregisterSprite(key);
    }
    hoveredTab = -1;
    pressedTab = -1;
    // It has left every list, but the caller may be running inside it (a page closing itself from
    // its own button): it is deleted when the frame's message comes back through the queue.
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        removedPages_.push_back(page);
    }
    PostSpriteMessage(this, SM_TAB_DELETE_REMOVED, 0, 0, this);
    StartMarkerAnimation();
}

size_t CSTabFrame::RemovedPagesWaiting()
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    return removedPages_.size();
}

void CSTabFrame::DeleteRemovedPages()
{
    std::vector<CSTabPage*> doomed;
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        doomed.swap(removedPages_);
    }
    for (CSTabPage* page : doomed) {
        page->ReleaseBuffers(true);
        delete page;
    }
}

void CSTabFrame::GetTabExtent(int index, int* left, int* right)
{
    if (index < 0) {
        *left = *right = -1;
        return;
    }
    std::lock_guard<std::recursive_mutex> guard(lock);
    int x = 0;
    for (int i = 0; i < index && i < static_cast<int>(pages.size()); ++i)
        x += pages[static_cast<size_t>(i)]->TitleWidth() + kTabPadding;
    *left = x;
    *right = index < static_cast<int>(pages.size()) ? x + pages[static_cast<size_t>(index)]->TitleWidth() + kTabPadding : x;
}

int CSTabFrame::TabFromPoint(POINT point)
{
    if (!enabled.load())
        return -1;
    if (point.y <= stripTop.load() || point.y >= stripBottom.load())
        return -1;
    const int shift = stripLeft.load() - scroll.load();
    const int count = PageCount();
    for (int i = 0; i < count; ++i) {
        int l, r;
        GetTabExtent(i, &l, &r);
        l = std::clamp(l + shift, stripLeft.load(), stripRight.load());
        r = std::clamp(r + shift, stripLeft.load(), stripRight.load());
        if (l < point.x && point.x < r)
            return i;
    }
    return -1;
}

void CSTabFrame::UpdateScrollButtons()
{
    const auto show = [this](CSButton& arrow, bool shown) {
        if (shown) {
            arrow.visible = 1;
            arrow.dirty = 1;
        } else {
            HidePage(&arrow);
        }
    };
    const int count = PageCount();
    int lastLeft = 0, lastRight = 0;
    GetTabExtent(count - 1, &lastLeft, &lastRight);
    show(leftArrow, scrollTarget.load() > 0);
    show(rightArrow, count >= 3 && stripRight.load() + scrollTarget.load() - stripLeft.load() < lastRight);
}

void CSTabFrame::ScrollTabs(bool back)
{
    const int count = PageCount();
    if (count < 2)
        return;
    const int position = scrollTarget.load();
    bool moved = false;
    if (back) {
        for (int i = 0; i < count && !moved; ++i) {
            int l, r;
            GetTabExtent(i, &l, &r);
            if (l < position && position <= r) {
                scrollTarget = l;
                moved = true;
            }
        }
    } else {
        int lastLeft, lastRight;
        GetTabExtent(count - 1, &lastLeft, &lastRight);
        if (stripRight.load() + position - stripLeft.load() < lastRight)
            for (int i = 0; i < count && !moved; ++i) {
                int l, r;
                GetTabExtent(i, &l, &r);
                if (l <= position && position < r) {
                    scrollTarget = r;
                    moved = true;
                }
            }
    }
    if (moved)
        StartMarkerAnimation();
    else
        UpdateScrollButtons();
}

void CSTabFrame::DrawStrip(int a)
{
    const int W = backBuffer.width;
    const int H = backBuffer.height;
    const int top = std::max(stripTop.load(), 0);
    const int bottom = stripBottom.load();
    if (!backBuffer.data || H < bottom)
        return;
    const int sl = std::max(stripLeft.load(), 1);
    const int sr = std::min(stripRight.load(), W);
    if (sr <= sl)
        return;
    for (int y = top; y < bottom; ++y) {
        uint32_t edge;
        std::memcpy(&edge, Bgra8PixelAddress(&backBuffer, sl - 1, y), 4);
        for (int x = sl; x < sr; ++x)
            std::memcpy(Bgra8PixelAddress(&backBuffer, x, y), &edge, 4);
    }
    RECT strip{sl, top, sr, bottom};
    InvalidateRect(&strip, 1);

    int targetLeft, targetRight;
    GetTabExtent(currentIndex.load(), &targetLeft, &targetRight);
    if (a < 255) {
        barLeft = (barLeft.load() + targetLeft) / 2;
        barRight = (barRight.load() + targetRight) / 2;
        scroll = (scrollTarget.load() + scroll.load()) / 2;
    } else {
        barLeft = targetLeft;
        barRight = targetRight;
        scroll = scrollTarget.load();
    }
    const int shift = sl - scroll.load();
    const int barWidth = std::abs(barRight.load() - barLeft.load());
    const PixelBuffer* barSkin = Resources.painter.TabTitleImage();
    ScopedPixelBuffer bar;
    if (barWidth > 0 && barSkin && barSkin->data && AllocBgra8Buffer(bar, barWidth, kBarHeight) &&
        DrawNinePartFrame(bar, barSkin, 0, 0)) {
        const int x0 = barLeft.load() + shift;
        const int y0 = top + 4;
        for (int y = 0; y < kBarHeight && y0 + y < bottom; ++y)
            for (int x = std::max(0, sl - x0); x < barWidth && x0 + x < sr; ++x)
                std::memcpy(Bgra8PixelAddress(&backBuffer, x0 + x, y0 + y), Bgra8PixelAddress(bar, x, y), 4);
    }
    const int hovered = hoveredTab.load();
    const int current = currentIndex.load();
    for (int j = 0; j < static_cast<int>(pages.size()); ++j) {
        const PixelBuffer* title = pages[static_cast<size_t>(j)]->TitleImage();
        if (!title || !title->data)
            continue;
        int l, r;
        GetTabExtent(j, &l, &r);
        const int x0 = l + (r - title->width - titleOffset.load() - l) / 2 + shift;
        const int y0 = top + (kStripHeight - title->height) / 2;
        const int bits = (j == hovered && j != current) ? 8 : 9;
        for (int y = std::max(0, top - y0); y < title->height && y0 + y < bottom; ++y)
            for (int x = std::max(0, sl - x0); x < title->width && x0 + x < sr; ++x) {
                const uint8_t* s = Bgra8PixelAddress(title, x, y);
                uint8_t* d = Bgra8PixelAddress(&backBuffer, x0 + x, y0 + y);
                const int add = (s[2] * s[3]) >> bits;
                for (int c = 0; c < 3; ++c)
                    d[c] = static_cast<uint8_t>(std::min(d[c] + add, static_cast<int>(kTabTitleGrey)));
                d[3] = 255;
            }
    }
}

void CSTabFrame::DrawTransition(const PixelBuffer* leftSnapshot, const PixelBuffer* rightSnapshot, const RECT* area)
{
    DrawCubeFrame(&backBuffer, leftSnapshot, rightSnapshot, *area, transitionProgress.load(),
                  transitionDirection.load() != 0);
}

void CSTabFrame::DrawTransitionFrame()
{
    RECT area = pageArea.Load();
    RECT invalid = area;
    if (!IsRectEmpty(invalid))
        InvalidateRect(&invalid, 1);
    if (!(animMode.load() & kTabTransitionRuns))
        return;
    const int w = area.right - area.left;
    const int h = area.bottom - area.top;
    const auto fits = [w, h](const PixelBuffer* b) { return !b->data || (b->width == w && b->height == h); };
    const PixelBuffer* oldImage = oldSnapshot.get();
    const PixelBuffer* newImage = newSnapshot.get();
    // A snapshot of another size (the frame was resized meanwhile) would be read out of bounds.
    if (IsRectEmpty(area) || !fits(oldImage) || !fits(newImage) || (!oldImage->data && !newImage->data)) {
        animMode = 0;
        FreePixelBuffer(oldSnapshot);
        FreePixelBuffer(newSnapshot);
        return;
    }
    if (oldImage->data && newImage->data) {
        if (transitionDirection.load())
            DrawTransition(newImage, oldImage, &area);
        else
            DrawTransition(oldImage, newImage, &area);
    } else {
        const PixelBuffer* only = newImage->data ? newImage : oldImage;
        const int d = newImage->data ? transitionProgress.load() : 255 - transitionProgress.load();
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const int tx = area.left + x, ty = area.top + y;
                if (tx < 0 || ty < 0 || tx >= backBuffer.width || ty >= backBuffer.height)
                    continue;
                const uint8_t* s = Bgra8PixelAddress(only, x, y);
                uint8_t* t = Bgra8PixelAddress(&backBuffer, tx, ty);
                for (int c = 0; c < 3; ++c)
                    t[c] = static_cast<uint8_t>(s[c] * d / 256);
                t[3] = s[3];
            }
    }
    int progress = transitionProgress.load() + kTabTransitionStep;
    if (progress > 252)
        progress = 255;
    transitionProgress = progress;
}

bool CSTabFrame::Draw(DWORD now)
{
    if (!backBuffer.data)
        return false;
    bool changed = false;
    if (dirty.load()) {
        if (!DrawNinePartFrame(&backBuffer, GetPageFrameImage(), 0, 0))
            return false;
        const int sampleY = backBuffer.height / 2;
        if (backBuffer.width > 10) {
            uint32_t sample;
            std::memcpy(&sample, Bgra8PixelAddress(&backBuffer, 10, sampleY), 4);
            backgroundSample = sample;
        }
        stripDirty = 1;
        transitionDirty = 1;
        RECT whole{0, 0, 0, 0};
        InvalidateRect(&whole, 1);
        changed = true;
        if (refreshPending.load() && !(animMode.load() & kTabTransitionRuns)) {
            refreshPending = 0;
            if (CSTabPage* page = CurrentPage())
                PostSpriteMessage(page, SM_REFRESH, 0, 0, this);
        }
    }
    if ((animMode.load() & kTabMarkerMoves) || stripDirty.load()) {
        const uint32_t start = animStart.load();
        const uint32_t end = animEnd.load();
        double x = 1.0;
        if (end != start)
            x = std::clamp(static_cast<double>(static_cast<int32_t>(now - start)) / static_cast<int32_t>(end - start), 0.0, 1.0);
        DrawStrip(static_cast<int>(x * 256));
        stripDirty = 0;
        changed = true;
    }
    if ((animMode.load() & kTabTransitionRuns) || transitionDirty.load()) {
        if (animMode.load() & kTabTransitionRuns)
            for (CSTabPage* page : pages)
                if (page->visible.load())
                    HidePage(page);
        DrawTransitionFrame();
        transitionDirty = 0;
        changed = true;
    }
    if (animMode.load() && (TicksPassed(now, animEnd.load()) || transitionProgress.load() > 254)) {
        animMode = 0;
        DrawStrip(255);
        UpdateScrollButtons();
        changed = true;
    }
    return changed;
}

void CSTabFrame::ReleaseBuffers(bool release)
{
    CSprite::ReleaseBuffers(release);
    std::lock_guard<std::recursive_mutex> guard(lock);
    pages.clear();
}

void CSTabFrame::OnMouseMove(POINT point, UINT flags)
{
    InputRouter* router = window ? &InputRouterFor(window) : nullptr;
    if (ChildFromPoint(point)) {
        if (router)
            router->ReleaseMouse(this);
        if (hoveredTab.exchange(-1) != -1)
            StartMarkerAnimation();
        CMessageSprite::OnMouseMove(point, flags);
        return;
    }
    const int tab = TabFromPoint(point);
    const int before = hoveredTab.load();
    if (tab == before)
        return;
    if (router) {
        if (before == -1)
            router->CaptureMouse(this);
        else if (tab == -1)
            router->ReleaseMouse(this);
    }
    hoveredTab = tab;
    OnSetCursor(point);
    StartMarkerAnimation();
}

void CSTabFrame::OnLButtonDown(POINT point, UINT flags)
{
    if (ChildFromPoint(point)) {
        CMessageSprite::OnLButtonDown(point, flags);
        return;
    }
    pressedTab = TabFromPoint(point);
}

void CSTabFrame::OnLButtonUp(POINT point, UINT flags)
{
    if (ChildFromPoint(point)) {
        CMessageSprite::OnLButtonUp(point, flags);
        return;
    }
    const int tab = TabFromPoint(point);
    const int pressed = pressedTab.exchange(-1);
    if (tab < 0 || tab != pressed)
        return;
    SelectPage(PageAt(tab), false);
    if (window) {
        InputRouterFor(window).ReleaseMouse(this);
        hoveredTab = -1;
        window->ShowClickWave();
    }
}

bool CSTabFrame::OnSetCursor(POINT point)
{
    if (ChildFromPoint(point))
        return CMessageSprite::OnSetCursor(point);
    const int tab = TabFromPoint(point);
    if (tab >= 0 && tab != currentIndex.load() && window) {
        window->SetCursorId(IDC_HAND);
        return true;
    }
    return false;
}

void CSTabFrame::OnKeyDown(UINT key, UINT, UINT)
{
    const int count = PageCount();
    const int current = currentIndex.load();
    int target;
    if (key == VK_LEFT || key == VK_UP)
        target = current - 1;
    else if (key == VK_RIGHT || key == VK_DOWN)
        target = current + 1;
    else
        return;
    if (count == 0 || target < 0 || target >= count)
        return;
    SelectPage(PageAt(target), false);
}

int64_t CSTabFrame::OnSpriteMessage(SpriteMessage* message)
{
    if (message && message->message == SM_TAB_DELETE_REMOVED && message->sender == this) {
        DeleteRemovedPages();
        return 0;
    }
    if (message && message->message == SM_BUTTON_CLICK) {
        if (message->wparam == kTabLeftArrowId)
            ScrollTabs(true);
        else if (message->wparam == kTabRightArrowId)
            ScrollTabs(false);
    }
    return CMessageSprite::OnSpriteMessage(message);
}

void CSVerticalTabFrame::SetRect(int x, int y, int w, int h)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    stripTop = h - 35;
    stripBottom = h - 3;
    CSTabFrame::SetRect(x, y, w, h);
}
