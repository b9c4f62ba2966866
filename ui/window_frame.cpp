#include "ui/window_frame.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "ui/input_router.h"
#include "ui/render_window.h"
#include "ui/resource_manager.h"
#include "ui/skin_drawing.h"
#include "ui/skin_image_loader.h"
#include "ui/sprite_message.h"

namespace {

constexpr int kButtonWidth = 21;
constexpr int kButtonHeight = 15;
constexpr int kButtonTop = 8;
constexpr int kInnerTop = 63;

}  // namespace

int FrameZoneAt(POINT p, int w, int h)
{
    const int column = p.x <= kFrameEdge - 1 ? 0 : p.x > w - kFrameEdge ? 2 : 1;
    const int row = p.y <= kFrameEdge - 1 ? 0 : p.y > h - kFrameEdge ? 2 : 1;
    return row * 4 + column;
}

int FrameZoneCursor(int zone)
{
    switch (zone) {
    case kFrameZoneTopLeft:
    case kFrameZoneBottomRight: return IDC_SIZENWSE;
    case kFrameZoneTopRight:
    case kFrameZoneBottomLeft: return IDC_SIZENESW;
    case kFrameZoneTop:
    case kFrameZoneBottom: return IDC_SIZENS;
    case kFrameZoneLeft:
    case kFrameZoneRight: return IDC_SIZEWE;
    default: return 0;
    }
}

UINT FrameZoneEdges(int zone)
{
    if (zone == kFrameZoneTitle || zone == kFrameZoneInterior || zone < 0 || zone > kFrameZoneBottomRight)
        return 0;
    UINT edges = 0;
    if (zone % 4 == 0)
        edges |= kWindowEdgeLeft;
    if (zone % 4 == 2)
        edges |= kWindowEdgeRight;
    if (zone / 4 == 0)
        edges |= kWindowEdgeTop;
    if (zone / 4 == 2)
        edges |= kWindowEdgeBottom;
    return edges;
}

RECT DraggedWindowRect(RECT r, POINT c, int zone, POINT dragStart, int minWidth, int minHeight)
{
    if (zone == kFrameZoneTitle) {
        const int w = r.right - r.left;
        const int h = r.bottom - r.top;
        r.left = c.x - dragStart.x;
        r.top = c.y - dragStart.y;
        r.right = r.left + w;
        r.bottom = r.top + h;
        return r;
    }
    const UINT edges = FrameZoneEdges(zone);
    if ((edges & kWindowEdgeLeft) && r.right - c.x > minWidth)
        r.left = c.x;
    if ((edges & kWindowEdgeRight) && c.x - r.left > minWidth)
        r.right = c.x;
    if ((edges & kWindowEdgeTop) && r.bottom - c.y > minHeight)
        r.top = c.y;
    if ((edges & kWindowEdgeBottom) && c.y - r.top > minHeight)
        r.bottom = c.y;
    return r;
}

CFrame::CFrame()
{
    flags = 3;
}

CFrame::~CFrame()
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    FreePixelBuffer(titleImage);
    FreePixelBuffer(spareImage);
    FreePixelBuffer(nameImage);
}

bool CFrame::OnCreate()
{
    if (bare.load())
        return true;
    // The title picture belongs to the skin: the basic folder has none.
    ScopedPixelBuffer title;
    if (!LoadSkinImage(title, Resources.painter.SkinPath(u"title.png")))
        return false;
    ScopedPixelBuffer name;
    const char16_t* text = Resources.Text(u"title");
    if (!Resources.painter.RenderText(text ? text : u"Dorvantis Pro", name.get()))
        return false;
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        std::swap(*titleImage.get(), *title.get());
        std::swap(*nameImage.get(), *name.get());
    }
    const RECT r{100, 10, 121, 25};
    struct Part {
        CSButton* button;
        int id;
        const char16_t* image;
    };
    const Part parts[] = {{&closeButton, kFrameCloseId, u"close.png"},
                          {&restoreButton, kFrameRestoreId, u"restore.png"},
                          {&minimiseButton, kFrameMinimiseId, u"minimal.png"}};
    for (const Part& part : parts) {
        if (!part.button->Create(this, nullptr, part.id, &r, 2, nullptr, part.image, 0))
            return false;
        AddChild(part.button);
    }
    return true;
}

void CFrame::SetRect(int x, int y, int w, int h)
{
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        CSprite::SetRect(x, y, w, h);
    }
    dirty = 1;
    if (bare.load())
        return;
    closeButton.SetRect(w - 29, kButtonTop, kButtonWidth, kButtonHeight);
    restoreButton.SetRect(w - 51, kButtonTop, kButtonWidth, kButtonHeight);
    minimiseButton.SetRect(w - 73, kButtonTop, kButtonWidth, kButtonHeight);
}

bool CFrame::HasPixelsIn(const RECT* r)
{
    if (!backBuffer.data)
        return false;
    const int w = Width();
    const int h = Height();
    return !(r->left > kFrameEdge - 1 && r->right <= w - kFrameEdge && r->top > kInnerTop && r->bottom <= h - kFrameEdge);
}

bool CFrame::Draw(DWORD)
{
    if (bare.load() || !dirty.load() || !backBuffer.data)
        return false;
    if (!DrawNinePartFrame(&backBuffer, Resources.painter.FrameImage(), 0, 0))
        return false;
    const PixelBuffer* title = titleImage.get();
    if (title->data)
        for (int y = 0; y < title->height; ++y) {
            const int ty = y - 2;
            if (ty < 0 || ty >= backBuffer.height)
                continue;
            const int width = std::min(title->width, backBuffer.width - 2);
            if (width > 0)
                std::memcpy(Bgra8PixelAddress(&backBuffer, 2, ty), Bgra8PixelAddress(title, 0, y),
                            static_cast<size_t>(width) * 4);
        }
    if (const PixelBuffer* name = nameImage.get(); name->data)
        BlendColorByMask(&backBuffer, name, kFrameNameLeft, kFrameNameMiddle - name->height / 2, nullptr,
                         kFrameNameGrey, kFrameNameGrey, kFrameNameGrey);
    RECT whole{0, 0, 0, 0};
    InvalidateRect(&whole, 1);
    return true;
}

void CFrame::ReleaseBuffers(bool release)
{
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        FreePixelBuffer(titleImage);
        FreePixelBuffer(spareImage);
        FreePixelBuffer(nameImage);
    }
    CSprite::ReleaseBuffers(release);
}

void CFrame::SetMaximisedLook(bool isMaximised)
{
    maximised = isMaximised ? 1 : 0;
    if (!bare.load())
        restoreButton.SetImage(isMaximised ? u"restore.png" : u"maximal.png");
}

void CFrame::ToggleMaximised()
{
    if (!window)
        return;
    if (maximised.load()) {
        window->host().ShowNormal();
        SetMaximisedLook(false);
    } else {
        window->host().ShowMaximized();
        SetMaximisedLook(true);
    }
}

void CFrame::OnWindowSized(UINT sizeType)
{
    if (sizeType == SIZE_MINIMIZED)
        return;
    const bool isMaximised = sizeType == SIZE_MAXIMIZED;
    if (isMaximised != (maximised.load() != 0))
        SetMaximisedLook(isMaximised);
}

int64_t CFrame::OnSpriteMessage(SpriteMessage* message)
{
    if (!bare.load() && message && message->message == SM_BUTTON_CLICK && window) {
        switch (message->wparam) {
        case kFrameMinimiseId:
            window->host().ShowMinimized();
            break;
        case kFrameRestoreId:
            ToggleMaximised();
            break;
        case kFrameCloseId:
            // The window's own closing questions run as for any close request.
            window->host().SendMessage(WM_CLOSE, 0, 0);
            return 0;
        default:
            break;
        }
    }
    return CMessageSprite::OnSpriteMessage(message);
}

bool CFrame::OnSetCursor(POINT point)
{
    if (bare.load() || ChildFromPoint(point))
        return CMessageSprite::OnSetCursor(point);
    if (dragging.load()) {
        // A drag keeps the zone it started in: the pointer runs ahead of a window that follows it,
        // and a title drag that crossed into the top edge would turn into a resize.
        const int current = zone.load();
        if (current == kFrameZoneTitle || current == kFrameZoneInterior || !window)
            return false;
        window->SetCursorId(FrameZoneCursor(current));
        return true;
    }
    const int at = FrameZoneAt(point, Width(), Height());
    if (maximised.load()) {
        if (at == kFrameZoneInterior && point.y < kFrameTitleBand)
            zone = kFrameZoneTitle;
        return false;
    }
    if (at == kFrameZoneInterior) {
        zone = point.y < kFrameTitleBand ? kFrameZoneTitle : kFrameZoneInterior;
        return false;
    }
    zone = at;
    if (window)
        window->SetCursorId(FrameZoneCursor(at));
    return true;
}

void CFrame::OnLButtonDown(POINT point, UINT flags)
{
    if (bare.load() || ChildFromPoint(point)) {
        CMessageSprite::OnLButtonDown(point, flags);
        return;
    }
    if (!window)
        return;
    HostWindow& host = window->host();
    if (host.ClientPlacementRefused()) {
        // The system places the window itself; it runs the whole drag.
        const int current = zone.load();
        if (current == kFrameZoneTitle)
            host.StartSystemMove();
        else if (const UINT edges = FrameZoneEdges(current); edges && !maximised.load())
            host.StartSystemResize(edges);
        return;
    }
    InputRouterFor(window).CaptureMouse(this);
    dragging = 1;
    dragStart = point;
}

void CFrame::OnLButtonUp(POINT point, UINT flags)
{
    if (!bare.load() && dragging.exchange(0)) {
        if (window)
            InputRouterFor(window).ReleaseMouse(this);
        return;
    }
    CMessageSprite::OnLButtonUp(point, flags);
}

void CFrame::OnMouseMove(POINT point, UINT flags)
{
    if (bare.load() || !dragging.load() || !window) {
        CMessageSprite::OnMouseMove(point, flags);
        return;
    }
    HostWindow& host = window->host();
    const RECT before = host.WindowRect();
    const POINT cursor = host.CursorScreenPosition();
    // The drag start is in frame (logical) pixels; the window moves in device pixels.
    const double scale = window->Scale();
    const POINT start{static_cast<int>(dragStart.x * scale), static_cast<int>(dragStart.y * scale)};
    const RECT after = DraggedWindowRect(before, cursor, zone.load(), start, kMinTrackWidth, kMinTrackHeight);
    if (after.left != before.left || after.top != before.top || after.right != before.right ||
        after.bottom != before.bottom)
        host.MoveWindow(after);
}

void CFrame::OnLButtonDblClk(POINT point, UINT flags)
{
    if (bare.load()) {
        CMessageSprite::OnLButtonDblClk(point, flags);
        return;
    }
    POINT childPoint;
    if (CMessageSprite* child = ForwardTarget(point, &childPoint)) {
        child->OnLButtonUp(childPoint, flags);
        return;
    }
    if (zone.load() == kFrameZoneTitle)
        ToggleMaximised();
}
