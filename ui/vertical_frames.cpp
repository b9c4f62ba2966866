#include "ui/vertical_frames.h"

#include <algorithm>
#include <mutex>
#include <numeric>

#include "ui/input_router.h"
#include "ui/render_window.h"
#include "ui/resource_manager.h"
#include "ui/skin_drawing.h"

namespace {

constexpr uint8_t kBandGrey = 64;
constexpr uint8_t kPressedAlpha = 255;
constexpr uint8_t kHoveredAlpha = 230;
constexpr uint8_t kIdleAlpha = 200;

}  // namespace

CSVerticalFrames::CSVerticalFrames()
{
    flags = 3;
}

int CSVerticalFrames::FindFrame(const CSprite* page)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    for (size_t i = 0; i < entries.size(); ++i)
        if (entries[i].frame == page)
            return static_cast<int>(i);
    return -1;
}

std::vector<VerticalFrameEntry> CSVerticalFrames::Entries()
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    return entries;
}

int CSVerticalFrames::AddFrame(CSTabPage* page, int priority, int height, int minHeight)
{
    if (!page)
        return -1;
    std::lock_guard<std::recursive_mutex> guard(lock);
    if (const int existing = FindFrame(page); existing >= 0)
        return existing;
    const RECT r{0, 0, 100, 100};
    if (!page->Create(this, nullptr, static_cast<int>(entries.size()) + 1, &r, 2))
        return -1;
    page->visible = 0;
    page->FreeBackBuffers();
    page->autoDelete = 1;
    AddChild(page);
    entries.push_back({page, 0, height, 0, priority, minHeight > 0 && minHeight < height ? minHeight : 0, height});
    Layout(kFrameRefill);
    return static_cast<int>(entries.size()) - 1;
}

void CSVerticalFrames::SetRect(int x, int y, int w, int h)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    CSprite::SetRect(x, y, w, h);
    Layout(kFrameRefill);
}

void CSVerticalFrames::Layout(int k)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    const int n = static_cast<int>(entries.size());
    if (n == 0 || k >= n)
        return;
    const int available = Height() - kFrameTitleHeight * n - 2 * kFrameColumnMargin;
    const auto expandedSum = [](const std::vector<VerticalFrameEntry>& list) {
        int sum = 0;
        for (const VerticalFrameEntry& e : list)
            if (e.expanded)
                sum += e.frameHeight;
        return sum;
    };
    // Worked out on a copy: an expansion that does not fit in the end changes nothing at all.
    std::vector<VerticalFrameEntry> plan = entries;
    if (k != kFramePlaceOnly) {
        int sum = expandedSum(plan) + (k >= 0 && !plan[static_cast<size_t>(k)].expanded ? plan[static_cast<size_t>(k)].frameHeight : 0);
        while (available < sum) {
            int lowest = -1;
            for (int i = 0; i < n; ++i) {
                const VerticalFrameEntry& e = plan[static_cast<size_t>(i)];
                if (i == k || !e.expanded || e.priority >= kFrameNeverCollapses)
                    continue;
                if (lowest < 0 || e.priority < plan[static_cast<size_t>(lowest)].priority)
                    lowest = i;
            }
            if (lowest < 0)
                break;
            plan[static_cast<size_t>(lowest)].expanded = 0;
            sum -= plan[static_cast<size_t>(lowest)].frameHeight;
        }
    }
    if (k >= 0) {
        VerticalFrameEntry& target = plan[static_cast<size_t>(k)];
        const int rest = available - (expandedSum(plan) - (target.expanded ? target.frameHeight : 0));
        if (rest - target.frameHeight < 1)
            return;
        target.expanded = 1;
        // The sums above count whole heights: every page is placed whole.
        for (VerticalFrameEntry& e : plan)
            e.shownHeight = e.frameHeight;
    } else if (k == kFrameRefill) {
        std::vector<int> order(static_cast<size_t>(n));
        std::iota(order.begin(), order.end(), 0);
        std::stable_sort(order.begin(), order.end(), [&plan](int a, int b) {
            return plan[static_cast<size_t>(a)].priority > plan[static_cast<size_t>(b)].priority;
        });
        int remaining = available;
        for (int i : order) {
            VerticalFrameEntry& e = plan[static_cast<size_t>(i)];
            // A page that no longer fits collapses, so the expanded pages never overlap; one that
            // allows it is shown lower when at least its least height is left.
            e.shownHeight = e.frameHeight;
            e.expanded = e.frame && e.frameHeight < remaining ? 1 : 0;
            if (!e.expanded && e.frame && e.minHeight > 0 && e.minHeight < remaining) {
                e.expanded = 1;
                e.shownHeight = remaining - 1;
            }
            if (e.expanded)
                remaining -= e.shownHeight;
        }
    }
    entries = plan;
    Place();
}

void CSVerticalFrames::Place()
{
    const int w = Width();
    int y = kFrameColumnMargin;
    for (VerticalFrameEntry& e : entries) {
        e.titleY = y;
        y += kFrameTitleHeight;
        if (!e.frame)
            continue;
        if (e.expanded) {
            e.frame->SetRect(kFrameColumnMargin, y, std::max(0, w - 2 * kFrameColumnMargin), e.shownHeight);
            e.frame->visible = 1;
            e.frame->dirty = 1;
            y += e.shownHeight;
        } else {
            e.frame->visible = 0;
            RECT whole{0, 0, 0, 0};
            e.frame->InvalidateRect(&whole, 1);
            e.frame->FreeBackBuffers();
        }
    }
    dirty = 1;
}

bool CSVerticalFrames::Draw(DWORD)
{
    if (!dirty.load() || !backBuffer.data)
        return false;
    if (!DrawNinePartFrame(&backBuffer, Resources.painter.RoundFrameImage(), 0, 0))
        return false;
    const int w = backBuffer.width;
    const int h = backBuffer.height;
    const int pressed = pressedTitle.load();
    const int hovered = hoverTitle.load();
    for (size_t i = 0; i < entries.size(); ++i) {
        const VerticalFrameEntry& e = entries[i];
        const uint8_t alpha = static_cast<int>(i) == pressed ? kPressedAlpha
                              : static_cast<int>(i) == hovered ? kHoveredAlpha
                                                               : kIdleAlpha;
        for (int r = 0; r < kFrameTitleHeight; ++r) {
            const int y = e.titleY + r;
            if (y < 0 || y >= h)
                continue;
            const uint8_t grey = r < 2 ? kBandGrey : static_cast<uint8_t>(kBandGrey * r / (kFrameTitleHeight - 2));
            for (int x = kFrameColumnMargin; x <= w - kFrameColumnMargin - 1 && x < w; ++x) {
                uint8_t* p = Bgra8PixelAddress(&backBuffer, x, y);
                p[0] = p[1] = p[2] = grey;
                p[3] = alpha;
            }
        }
        const auto* page = dynamic_cast<const CSTabPage*>(e.frame);
        const PixelBuffer* title = page ? page->TitleImage() : nullptr;
        if (title && title->data) {
            RECT band{kFrameColumnMargin, std::max(e.titleY, 0), w - kFrameColumnMargin, std::min(e.titleY + kFrameTitleHeight, h)};
            if (!IsRectEmpty(band))
                BlendImage(&backBuffer, title, kFrameColumnMargin + (w - 2 * kFrameColumnMargin - title->width) / 2,
                           e.titleY + (kFrameTitleHeight - title->height) / 2, true, &band, alpha);
        }
    }
    RECT whole{0, 0, 0, 0};
    InvalidateRect(&whole, 1);
    return true;
}

int CSVerticalFrames::TitleAt(POINT point)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    if (point.x < kFrameColumnMargin || point.x > Width() - kFrameColumnMargin)
        return -1;
    for (size_t i = 0; i < entries.size(); ++i)
        if (point.y >= entries[i].titleY && point.y < entries[i].titleY + kFrameTitleHeight)
            return static_cast<int>(i);
    return -1;
}

void CSVerticalFrames::OnMouseMove(POINT point, UINT flags)
{
    InputRouter* router = window ? &InputRouterFor(window) : nullptr;
    if (ChildFromPoint(point)) {
        if (hoverTitle.exchange(kFrameNoTitle) != kFrameNoTitle)
            dirty = 1;
        pressedTitle = -1;
        if (router)
            router->ReleaseMouse(this);
        CMessageSprite::OnMouseMove(point, flags);
        return;
    }
    if (point.x < 0 || point.y < 0 || point.x >= Width() || point.y >= Height()) {
        if (router)
            router->ReleaseMouse(this);
        hoverTitle = -1;
        pressedTitle = -1;
        dirty = 1;
        return;
    }
    if (router)
        router->CaptureMouse(this);
    const int title = TitleAt(point);
    const int hover = title >= 0 ? title : kFrameNoTitle;
    if (title < 0)
        pressedTitle = -1;
    if (hoverTitle.exchange(hover) != hover)
        dirty = 1;
    OnSetCursor(point);
}

bool CSVerticalFrames::OnSetCursor(POINT point)
{
    if (ChildFromPoint(point))
        return CMessageSprite::OnSetCursor(point);
    if (window)
        window->SetCursorId(TitleAt(point) >= 0 ? IDC_HAND : IDC_ARROW);
    return true;
}

void CSVerticalFrames::OnLButtonDown(POINT point, UINT flags)
{
    if (ChildFromPoint(point)) {
        CMessageSprite::OnLButtonDown(point, flags);
        return;
    }
    const int hover = hoverTitle.load();
    if (hover >= 0 && hover < static_cast<int>(entries.size())) {
        pressedTitle = hover;
        dirty = 1;
    }
}

void CSVerticalFrames::OnLButtonUp(POINT point, UINT flags)
{
    if (ChildFromPoint(point)) {
        CMessageSprite::OnLButtonUp(point, flags);
        return;
    }
    const int pressed = pressedTitle.load();
    if (pressed >= 0 && pressed == hoverTitle.load() && pressed < static_cast<int>(entries.size())) {
        std::lock_guard<std::recursive_mutex> guard(lock);
        if (entries[static_cast<size_t>(pressed)].expanded) {
            entries[static_cast<size_t>(pressed)].expanded = 0;
            Layout(kFramePlaceOnly);
        } else {
            Layout(pressed);
        }
    }
    pressedTitle = -1;
    dirty = 1;
}
