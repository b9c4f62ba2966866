#include "tools/crop_tool.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "app/contracts/edit_page_face.h"
#include "app/contracts/edit_view_face.h"
#include "core/document.h"
#include "core/geometry.h"
#include "core/rect.h"
#include "tools/lock_ratio_dialog.h"
#include "tools/tool_common.h"
#include "ui/input_router.h"
#include "ui/message_box.h"
#include "ui/render_window.h"
#include "ui/resource_manager.h"
#include "ui/skin_constants.h"
#include "ui/skin_drawing.h"
#include "ui/sprite_message.h"
#include "ui/sprite_registry.h"

namespace {

constexpr int kFrameColour = 0xE6E6E6;
constexpr double kPi = 3.14159265358979323846;

// Rounds half up with floor: truncating x + 0.5 would turn -1 into 0 and let a frame pushed past
// the left or top edge pass the clamp by shrinking.
int RoundHalfUp(double v)
{
    const double r = std::floor(v + 0.5);
    if (!(r > -2.0e9 && r < 2.0e9))
        return r > 0 ? INT32_MAX : INT32_MIN;
    return static_cast<int>(r);
}

POINT Pt(const CropPoint& c)
{
    return {c.x, c.y};
}

}  // namespace

void TurnAbout(double x, double y, double cx, double cy, double a, double* outX, double* outY)
{
    const double c = std::cos(a), s = std::sin(a);
    *outX = cx + (x - cx) * c - (y - cy) * s;
    *outY = cy + (x - cx) * s + (y - cy) * c;
}

CCropTool::CCropTool() = default;
CCropTool::~CCropTool() = default;

int CCropTool::Create(int toolId, const PixelBuffer* toolIcon, const char16_t* toolTip)
{
    if (!CTool::Create(toolId, toolIcon, toolTip))
        return 0;
    // Made anew for each window the tools are created in (a test makes many).
    panel.ReleaseBuffers(true);
    if (const int32_t key = panel.registryKey.exchange(0))
        UnregisterSprite(key);
    optionsPanel = nullptr;
    const RECT panelRect{0, 0, 100, 40};
    if (!panel.Create(nullptr, CurrentRenderWindow.constructed.load(), kToolPanelIdBase + toolId, &panelRect, 5))
        return 0;
    ClearImageList(&icons);
    if (!LoadImageStrip(&icons, Resources.painter.SkinPath(u"lock.png"), 16) || icons.images.size() < 2 ||
        !AppendImageStrip(&icons, Resources.painter.SkinPath(u"ok.png"), 24) || icons.images.size() < 3)
        return 0;
    {
        const RECT item{0, 5, 100, 35};
        const std::u16string name = ToolText(u"cropProp");
        if (!panel.AddItem(kCropRatioItem, &item, 1, name.c_str(), nullptr, icons.images[1]))
            return 0;
    }
    optionsPanel = &panel;
    return 1;
}

bool CCropTool::DocumentSize(int* width, int* height) const
{
    *width = 0;
    *height = 0;
    if (!view || !view->document)
        return false;
    std::lock_guard<std::recursive_mutex> guard(view->document->lock);
    *width = view->document->width;
    *height = view->document->height;
    return *width > 0 && *height > 0;
}

int CCropTool::LayerCount() const
{
    if (!view || !view->document)
        return 0;
    std::lock_guard<std::recursive_mutex> guard(view->document->lock);
    return view->document->LayerCount();
}

POINT CCropTool::ClampToImage(POINT p) const
{
    int w, h;
    if (!clampToImage || !DocumentSize(&w, &h))
        return p;
    return {std::clamp<int>(p.x, 0, w - 1), std::clamp<int>(p.y, 0, h - 1)};
}

int CCropTool::Activate()
{
    if (view)
        view->ZoomToFit();
    int w = 0, h = 0;
    DocumentSize(&w, &h);
    EndDrag();
    {
        std::lock_guard<std::recursive_mutex> guard(drawLock);
        pending = 0;
        angle = 0;
        ratioLocked = 0;
        handle = kHandleNone;
        bestHandle = kHandleNone;
        ratioWidth = std::max(1, w);
        ratioHeight = std::max(1, h);
        ratio = static_cast<double>(ratioWidth) / ratioHeight;
        centre = {w / 2, h / 2};
    }
    if (icons.images.size() > 1)
        panel.SetItemImage(kCropRatioItem, icons.images[1]);
    MarkOverlayDirty(view);
    return 1;
}

void CCropTool::Deactivate()
{
    EndDrag();
    if (pending) {
        const std::u16string text = ToolText(u"Cropwarning");
        if (ShowMessageBox(text.c_str(), kMessageIconQuestion, kMessageButtonsYesNo) == kMessageYesId)
            Apply();
    }
    std::lock_guard<std::recursive_mutex> guard(drawLock);
    pending = 0;
}

void CCropTool::EndDrag()
{
    {
        std::lock_guard<std::recursive_mutex> guard(drawLock);
        handle = kHandleNone;
        dragging = 0;
    }
    // The view forwards the capture's loss to the tool, which finds no drag left to end.
    if (captured.exchange(0))
        ReleaseMouseFor(view);
}

double CCropTool::AngleFromCentre(POINT p) const
{
    const double dx = static_cast<double>(p.x) - centre.x;
    const double dy = static_cast<double>(p.y) - centre.y;
    const double a = std::atan(dy / std::fabs(dx));
    return dx < 0 ? kPi - a : a;
}

void CCropTool::StoreCorners(const double turned[4][2])
{
    for (int i = 0; i < 4; ++i) {
        corners[i].x = RoundHalfUp(turned[i][0]);
        corners[i].y = RoundHalfUp(turned[i][1]);
    }
}

int CCropTool::SetFrame(POINT a, POINT b, int keepFrame, double newAngle, int edgeFlag)
{
    double f[4];
    double useAngle;
    if (!keepFrame) {
        double ax, ay, bx, by;
        TurnAbout(a.x, a.y, centre.x, centre.y, -angle, &ax, &ay);
        TurnAbout(b.x, b.y, centre.x, centre.y, -angle, &bx, &by);
        const bool swapped = ax > bx;
        const bool secondAbove = by < ay;
        double left = std::min(ax, bx), right = std::max(ax, bx);
        double top = std::min(ay, by), bottom = std::max(ay, by);
        if ((ratioLocked || shiftLock) && ratio > 0) {
            const double W = right - left, H = bottom - top, r = ratio;
            const double eH = std::fabs(H - W / r), eW = std::fabs(W - r * H);
            if ((eH > eW && edgeFlag == 0) || (eH < eW && edgeFlag == 1)) {
                if (swapped)
                    left = right - r * H;
                else
                    right = left + r * H;
            } else {
                if (secondAbove)
                    top = bottom - W / r;
                else
                    bottom = top + W / r;
            }
        }
        f[0] = left;
        f[1] = top;
        f[2] = right;
        f[3] = bottom;
        useAngle = angle;
    } else {
        std::copy(frame, frame + 4, f);
        useAngle = newAngle;
    }
    if (!std::isfinite(useAngle))
        return 0;
    const double plain[4][2] = {{f[0], f[1]}, {f[2], f[1]}, {f[0], f[3]}, {f[2], f[3]}};
    int turned[4][2];
    for (int i = 0; i < 4; ++i) {
        double x, y;
        TurnAbout(plain[i][0], plain[i][1], centre.x, centre.y, useAngle, &x, &y);
        turned[i][0] = RoundHalfUp(x);
        turned[i][1] = RoundHalfUp(y);
    }
    int w, h;
    if (clampToImage && DocumentSize(&w, &h)) {
        for (auto& c : turned) {
            const bool outside = c[0] < 0 || c[1] < 0 || c[0] > w - 1 || c[1] > h - 1;
            if (!outside)
                continue;
            if (handle != kHandleNewFrame)
                return 0;
            c[0] = std::clamp(c[0], 0, w - 1);
            c[1] = std::clamp(c[1], 0, h - 1);
        }
    }
    {
        std::lock_guard<std::recursive_mutex> guard(drawLock);
        // The frame is kept only with the corners it gave, so that a refused step leaves nothing
        // behind for a later rotation to pick up.
        if (!keepFrame)
            std::copy(f, f + 4, frame);
        else
            angle = newAngle;
        for (int i = 0; i < 4; ++i) {
            corners[i].x = turned[i][0];
            corners[i].y = turned[i][1];
        }
        edgeMids[0] = {(corners[0].x + corners[1].x) / 2, (corners[0].y + corners[1].y) / 2, 0};
        edgeMids[1] = {(corners[1].x + corners[3].x) / 2, (corners[1].y + corners[3].y) / 2, 0};
        edgeMids[2] = {(corners[2].x + corners[3].x) / 2, (corners[2].y + corners[3].y) / 2, 0};
        edgeMids[3] = {(corners[0].x + corners[2].x) / 2, (corners[0].y + corners[2].y) / 2, 0};
        if (!keepFrame) {
            const int64_t sx = static_cast<int64_t>(corners[0].x) + corners[1].x + corners[2].x + corners[3].x;
            const int64_t sy = static_cast<int64_t>(corners[0].y) + corners[1].y + corners[2].y + corners[3].y;
            centre = {static_cast<int>(sx / 4), static_cast<int>(sy / 4)};
        }
    }
    MarkOverlayDirty(view);
    return 1;
}

int CCropTool::RefitCorners()
{
    double u[4][2];
    for (int i = 0; i < 4; ++i)
        TurnAbout(corners[i].x, corners[i].y, centre.x, centre.y, -angle, &u[i][0], &u[i][1]);
    // Signed distance of p from the line a -> b.
    const auto side = [](const double* a, const double* b, const double* p) {
        const double dx = b[0] - a[0], dy = b[1] - a[1];
        const double length = std::hypot(dx, dy);
        return length > 0 ? (dx * (p[1] - a[1]) - dy * (p[0] - a[0])) / length : 0.0;
    };
    const double diagonalTrBl = std::hypot(u[2][0] - u[1][0], u[2][1] - u[1][1]);
    const double diagonalTlBr = std::hypot(u[3][0] - u[0][0], u[3][1] - u[0][1]);
    if (side(u[1], u[2], u[0]) < diagonalTrBl / 10 || -side(u[1], u[2], u[3]) < diagonalTrBl / 10 ||
        -side(u[0], u[3], u[1]) < diagonalTlBr / 10 || side(u[0], u[3], u[2]) < diagonalTlBr / 10)
        return 0;
    double turned[4][2];
    int64_t sx = 0, sy = 0;
    for (int i = 0; i < 4; ++i) {
        TurnAbout(u[i][0], u[i][1], centre.x, centre.y, angle, &turned[i][0], &turned[i][1]);
        sx += RoundHalfUp(turned[i][0]);
        sy += RoundHalfUp(turned[i][1]);
    }
    std::lock_guard<std::recursive_mutex> guard(drawLock);
    for (int i = 0; i < 4; ++i) {
        unrotated[i][0] = u[i][0];
        unrotated[i][1] = u[i][1];
    }
    StoreCorners(turned);
    centre = {static_cast<int>(sx / 4), static_cast<int>(sy / 4)};
    MarkOverlayDirty(view);
    return 1;
}

int CCropTool::Rotate(double from, double to)
{
    if (from > 9999 || to > 9999)
        return RefitCorners();
    if (!std::isfinite(to))
        return 0;
    double turned[4][2];
    int w, h;
    const bool bounded = clampToImage && DocumentSize(&w, &h);
    for (int i = 0; i < 4; ++i) {
        TurnAbout(unrotated[i][0], unrotated[i][1], centre.x, centre.y, to, &turned[i][0], &turned[i][1]);
        const int x = RoundHalfUp(turned[i][0]), y = RoundHalfUp(turned[i][1]);
        if (bounded && (x < 0 || y < 0 || x > w - 1 || y > h - 1))
            return 0;
    }
    std::lock_guard<std::recursive_mutex> guard(drawLock);
    StoreCorners(turned);
    angle = to;
    MarkOverlayDirty(view);
    return 1;
}

void CCropTool::HitTest(POINT p)
{
    int newHandle = kHandleNone;
    if (!pending) {
        newHandle = kHandleNewFrame;
    } else {
        const int g = view ? GrabSize(*view) : 3;
        const auto near = [&](const CropPoint& c) { return std::abs(p.x - c.x) < g && std::abs(p.y - c.y) < g; };
        for (int i = 0; i < 4 && newHandle == kHandleNone; ++i)
            if (near(corners[i]))
                newHandle = i;
        for (int i = 0; i < 4 && newHandle == kHandleNone; ++i)
            if (near(edgeMids[i]))
                newHandle = 4 + i;
        if (newHandle == kHandleNone && view) {
            const POINT o = ImageToCanvas(*view, p);
            std::lock_guard<std::recursive_mutex> guard(drawLock);  // Draw renews okRect
            if (PtInRect(okRect, o))
                newHandle = kHandleOk;
        }
        if (newHandle == kHandleNone) {
            const POINT quad[4] = {Pt(corners[0]), Pt(corners[1]), Pt(corners[2]), Pt(corners[3])};
            if (PointInQuad(quad, p))
                newHandle = kHandleInside;
            else if (LayerCount() == 1 || rotateWithLayers)
                newHandle = kHandleRotate;
        }
    }
    handle = newHandle;
    int cursor = IDC_ARROW;
    if (newHandle >= 0 && newHandle < 8) {
        const int64_t dx = static_cast<int64_t>(p.x) - centre.x, dy = static_cast<int64_t>(p.y) - centre.y;
        if (std::llabs(dy) < std::llabs(dx) / 8)
            cursor = IDC_SIZEWE;
        else if (std::llabs(dx) < std::llabs(dy) / 8)
            cursor = IDC_SIZENS;
        else
            cursor = dx * dy >= 1 ? IDC_SIZENWSE : IDC_SIZENESW;
    } else if (newHandle == kHandleInside) {
        cursor = IDC_SIZEALL;
    } else if (newHandle == kHandleOk) {
        cursor = IDC_HAND;
    } else if (newHandle == kHandleRotate) {
        cursor = IDC_CROP_ROTATE;
    } else if (newHandle == kHandleNewFrame) {
        cursor = IDC_CROP_FRAME;
    }
    SetToolCursor(view, cursor);
}

int CCropTool::OnMouseDown(int left, POINT point, UINT)
{
    if (!left || !view)
        return 1;
    dragStart = CanvasToImage(*view, point);
    angleAtDown = angle;
    if (pending) {
        if (handle == kHandleOk) {
            Apply();
            pending = 0;
            DeselectTool(view);
            return 1;
        }
        savedTopLeft = Pt(corners[0]);
        savedBottomRight = Pt(corners[3]);
        for (int i = 0; i < 4; ++i)
            savedCorners[i] = Pt(corners[i]);
        if (cornerMode && handle == kHandleRotate)
            Rotate(10000, 10000);
    } else {
        handle = kHandleNewFrame;
    }
    bestHandle = kHandleNone;
    captured = 1;
    CaptureMouseFor(view);
    dragging = 1;
    return 1;
}

int CCropTool::DragTo(POINT p)
{
    shiftLock = IsVirtualKeyDown(VK_SHIFT) ? 1 : 0;
    if (cornerMode) {
        if (handle >= 0 && handle < 4) {
            std::lock_guard<std::recursive_mutex> guard(drawLock);
            const CropPoint before = corners[handle];
            corners[handle].x = p.x;
            corners[handle].y = p.y;
            if (!Rotate(10000, 10000)) {
                corners[handle] = before;
                return 0;
            }
            return 1;
        }
        if (handle == kHandleInside) {
            std::lock_guard<std::recursive_mutex> guard(drawLock);
            CropPoint before[4];
            std::copy(corners, corners + 4, before);
            for (int i = 0; i < 4; ++i) {
                corners[i].x = savedCorners[i].x + p.x - dragStart.x;
                corners[i].y = savedCorners[i].y + p.y - dragStart.y;
            }
            if (!Rotate(10000, 10000)) {
                std::copy(before, before + 4, corners);
                return 0;
            }
            return 1;
        }
        if (handle == kHandleRotate) {
            const double turn = AngleFromCentre(p) + angleAtDown - AngleFromCentre(dragStart);
            return std::isfinite(turn) ? Rotate(angle, turn) : 0;
        }
        return 0;
    }
    if (handle >= 0 && handle < 4)
        return SetFrame(savedCorners[3 - handle], p, 0, 0, 0);
    if (handle >= 4 && handle < 8) {
        // The line the projection lies on and the corner across from the dragged edge.
        static constexpr int kLine[4][2] = {{2, 0}, {2, 3}, {1, 3}, {1, 0}};
        static constexpr int kOpposite[4] = {3, 0, 0, 3};
        const int e = handle - 4;
        const POINT a = savedCorners[kLine[e][0]], b = savedCorners[kLine[e][1]];
        const double dx = static_cast<double>(b.x) - a.x, dy = static_cast<double>(b.y) - a.y;
        const double length2 = dx * dx + dy * dy;
        if (length2 <= 0)
            return 0;
        const double t = ((p.x - a.x) * dx + (p.y - a.y) * dy) / length2;
        const POINT projected{RoundHalfUp(a.x + t * dx), RoundHalfUp(a.y + t * dy)};
        return SetFrame(savedCorners[kOpposite[e]], projected, 0, 0, (e == 0 || e == 2) ? 1 : 0);
    }
    if (handle == kHandleInside) {
        const int dx = p.x - dragStart.x, dy = p.y - dragStart.y;
        return SetFrame({savedTopLeft.x + dx, savedTopLeft.y + dy}, {savedBottomRight.x + dx, savedBottomRight.y + dy},
                        0, 0, 0);
    }
    if (handle == kHandleRotate) {
        // At the centre itself the angle is undefined: the step is refused and the angle kept.
        const double turn = AngleFromCentre(p) + angleAtDown - AngleFromCentre(dragStart);
        if (!std::isfinite(turn))
            return 0;
        return SetFrame(savedTopLeft, savedBottomRight, 1, turn, 0);
    }
    return 0;
}

int CCropTool::OnMouseMove(int, POINT previous, POINT point)
{
    if (!view)
        return 0;
    const POINT p = CanvasToImage(*view, point);
    if (!dragging) {
        HitTest(p);
        return 1;
    }
    if (handle == kHandleNewFrame) {
        shiftLock = IsVirtualKeyDown(VK_SHIFT) ? 1 : 0;
        SetFrame(dragStart, p, 0, 0, 0);
        return 1;
    }
    const POINT target = ClampToImage(p);
    const POINT start = bestHandle == handle ? bestPoint : ClampToImage(CanvasToImage(*view, previous));
    // The accepted point nearest the target within the rectangle from start to target: searched
    // outward from the target by |dx| + |dy|, rows from the smaller y and columns from the smaller x
    // at each distance, stopping at the first distance that has one.
    const int64_t x0 = std::min(start.x, target.x), x1 = std::max(start.x, target.x);
    const int64_t y0 = std::min(start.y, target.y), y1 = std::max(start.y, target.y);
    const int64_t reach = (x1 - x0) + (y1 - y0);
    bool found = false;
    POINT best = start;
    for (int64_t d = 0; d <= reach && !found; ++d) {
        for (int64_t y = std::max(y0, target.y - d); y <= std::min(y1, target.y + d) && !found; ++y) {
            const int64_t r = d - std::llabs(y - target.y);
            const int64_t xs[2] = {target.x - r, target.x + r};
            for (int k = 0; k < (r == 0 ? 1 : 2) && !found; ++k) {
                if (xs[k] < x0 || xs[k] > x1)
                    continue;
                const POINT candidate{static_cast<int>(xs[k]), static_cast<int>(y)};
                if (DragTo(candidate)) {
                    found = true;
                    best = candidate;
                }
            }
        }
    }
    if (found) {
        bestPoint = best;
        bestHandle = handle;
    }
    DragTo(best);
    OnFrameChanged();
    return 1;
}

int CCropTool::OnMouseUp(int left, POINT point, UINT)
{
    if (!left || !view)
        return 1;
    if (!dragging)
        return 1;
    if (handle == kHandleNewFrame) {
        const POINT p = CanvasToImage(*view, point);
        if (SetFrame(dragStart, p, 0, 0, 0))
            pending = 1;
    }
    {
        std::lock_guard<std::recursive_mutex> guard(drawLock);
        handle = kHandleNone;
        dragging = 0;
    }
    captured = 0;
    ReleaseMouseFor(view);
    MarkOverlayDirty(view);
    OnFrameChanged();
    return 1;
}

void CCropTool::OnCaptureLost(int)
{
    if (!dragging)
        return;
    {
        std::lock_guard<std::recursive_mutex> guard(drawLock);
        handle = kHandleNone;
        dragging = 0;
    }
    captured = 0;
    MarkOverlayDirty(view);
    OnFrameChanged();
}

int CCropTool::OnDoubleClick(int, POINT, UINT)
{
    if (!pending)
        return 0;
    // The double click's second press has grabbed the frame for a drag; its release comes only
    // after the tool is gone.
    EndDrag();
    Apply();
    pending = 0;
    DeselectTool(view);
    return 1;
}

void CCropTool::Nudge(int dx, int dy)
{
    if (!view || !pending)
        return;
    const int step = NudgeStep(*view);
    dx *= step;
    dy *= step;
    if (cornerMode) {
        std::lock_guard<std::recursive_mutex> guard(drawLock);
        CropPoint before[4];
        std::copy(corners, corners + 4, before);
        for (auto& c : corners) {
            c.x += dx;
            c.y += dy;
        }
        if (!Rotate(10000, 10000))
            std::copy(before, before + 4, corners);
    } else {
        savedTopLeft = Pt(corners[0]);
        savedBottomRight = Pt(corners[3]);
        handle = kHandleInside;
        SetFrame({savedTopLeft.x + dx, savedTopLeft.y + dy}, {savedBottomRight.x + dx, savedBottomRight.y + dy}, 0, 0,
                 0);
    }
    OnFrameChanged();
}

int CCropTool::OnKey(UINT key, int press, UINT)
{
    if (press) {
        switch (key) {
        case VK_ESCAPE:
            DeselectTool(view);
            break;
        case VK_LEFT:
            Nudge(-1, 0);
            break;
        case VK_UP:
            Nudge(0, -1);
            break;
        case VK_RIGHT:
            Nudge(1, 0);
            break;
        case VK_DOWN:
            Nudge(0, 1);
            break;
        default:
            break;
        }
    }
    // Every key is the frame's: Delete must not reach the view while a frame is edited.
    return 1;
}

void CCropTool::ChangeRatio()
{
    int w = 0, h = 0;
    DocumentSize(&w, &h);
    int32_t lock = ratioLocked;
    int32_t rw = ratioLocked ? ratioWidth : w;
    int32_t rh = ratioLocked ? ratioHeight : h;
    if (RunLockRatioDialog(&lock, &rw, &rh) != 1 || rw <= 0 || rh <= 0)
        return;
    ratioLocked = lock;
    ratioWidth = rw;
    ratioHeight = rh;
    ratio = static_cast<double>(rw) / rh;
    if (ratioLocked) {
        if (icons.images.size() > 1)
            panel.SetItemImage(kCropRatioItem, icons.images[0]);
        if (pending) {
            const int saved = handle;
            handle = kHandleInside;
            SetFrame(Pt(corners[0]), Pt(corners[3]), 0, 0, 0);
            handle = saved;
            OnFrameChanged();
        }
    } else {
        if (icons.images.size() > 1)
            panel.SetItemImage(kCropRatioItem, icons.images[1]);
        MarkOverlayDirty(view);
    }
}

int CCropTool::OnMessage(SpriteMessage* message)
{
    if (message && message->message == SM_PANEL_CLICK && message->wparam == kCropRatioItem) {
        ChangeRatio();
        return 1;
    }
    return 0;
}

int CCropTool::Apply()
{
    if (!view || !view->document)
        return 0;
    COVDoc* doc = view->document;
    ShowToolBusy(true);
    COVDoc saved;
    if (!COVDoc::CopyFrom(&saved, doc)) {
        ShowToolBusy(false);
        return 0;
    }
    bool ok;
    {
        std::lock_guard<std::recursive_mutex> guard(doc->lock);
        if (angle != 0) {
            const QuadPoint quad[4] = {{corners[0].x, corners[0].y},
                                       {corners[1].x, corners[1].y},
                                       {corners[2].x, corners[2].y},
                                       {corners[3].x, corners[3].y}};
            QuadMapping mapping;
            ok = FreeCropDocument(&mapping, doc, quad);
        } else {
            RectI32 rect{corners[0].x, corners[0].y, corners[3].x, corners[3].y};
            ok = CropDocument(doc, &rect);
        }
        if (!ok)
            COVDoc::CopyFrom(doc, &saved);
    }
    ShowToolBusy(false);
    if (!ok) {
        if (view->page)
            view->page->RefreshView();
        return 0;
    }
    // A crop whose step cannot be recorded is taken back (the copy made above).
    return RecordDocumentStep(view, u"hisCrop", &saved) ? 1 : 0;
}

void CCropTool::Draw(PixelBuffer* overlay, DWORD)
{
    if (!view || !overlay || !overlay->data)
        return;
    std::lock_guard<std::recursive_mutex> guard(drawLock);
    if (!pending && !dragging)
        return;
    if (!pending && handle != kHandleNewFrame)
        return;
    POINT o[4];
    for (int i = 0; i < 4; ++i)
        o[i] = ImageToCanvas(*view, Pt(corners[i]));
    const POINT quad[4] = {Pt(corners[0]), Pt(corners[1]), Pt(corners[2]), Pt(corners[3])};
    if (veilOutside) {
        // The mapping is separable: one image column per overlay column, one row per overlay row.
        std::vector<int> columns(static_cast<size_t>(overlay->width));
        for (int x = 0; x < overlay->width; ++x)
            columns[static_cast<size_t>(x)] = CanvasToImage(*view, {x, 0}).x;
        for (int y = 0; y < overlay->height; ++y) {
            const int iy = CanvasToImage(*view, {0, y}).y;
            for (int x = 0; x < overlay->width; ++x)
                if (!PointInQuad(quad, {columns[static_cast<size_t>(x)], iy}))
                    PutOverlayPixel(overlay, x, y, 0xFFFFFF, 64);
        }
    }
    DrawOverlayLine(overlay, o[0], o[1], kFrameColour, 255);
    DrawOverlayLine(overlay, o[1], o[3], kFrameColour, 255);
    DrawOverlayLine(overlay, o[3], o[2], kFrameColour, 255);
    DrawOverlayLine(overlay, o[2], o[0], kFrameColour, 255);
    if (!pending)
        return;
    const auto along = [](POINT a, POINT b, double t) {
        return POINT{RoundHalfUp(a.x + (b.x - a.x) * t), RoundHalfUp(a.y + (b.y - a.y) * t)};
    };
    if (showGuides) {
        DrawOverlayLine(overlay, along(o[0], o[2], 1.0 / 3), along(o[1], o[3], 1.0 / 3), kFrameColour, 128, true);
        DrawOverlayLine(overlay, along(o[0], o[2], 2.0 / 3), along(o[1], o[3], 2.0 / 3), kFrameColour, 220, true);
        DrawOverlayLine(overlay, along(o[0], o[1], 1.0 / 3), along(o[2], o[3], 1.0 / 3), kFrameColour, 220, true);
        DrawOverlayLine(overlay, along(o[0], o[1], 2.0 / 3), along(o[2], o[3], 2.0 / 3), kFrameColour, 220, true);
    }
    const bool large = IsLargeOverlayFrame(o);
    if (large && showGuides) {
        const double fw = frame[2] - frame[0], fh = frame[3] - frame[1];
        for (double gx : {0.382, 0.618})
            for (double gy : {0.382, 0.618}) {
                double ix, iy;
                TurnAbout(frame[0] + fw * gx, frame[1] + fh * gy, centre.x, centre.y, angle, &ix, &iy);
                const POINT m = ImageToCanvas(*view, {RoundHalfUp(ix), RoundHalfUp(iy)});
                DrawOverlayLine(overlay, {m.x - 3, m.y}, {m.x + 3, m.y}, kFrameColour, 255);
                DrawOverlayLine(overlay, {m.x, m.y - 3}, {m.x, m.y + 3}, kFrameColour, 255);
            }
    }
    RECT clip{0, 0, 0, 0};
    if (const PixelBuffer* glyph = Resources.painter.Glyph(kGlyphSquareHandle))
        for (const POINT& c : o)
            BlendImage(overlay, glyph, c.x - 5, c.y - 5, true, &clip, 256);
    if (!cornerMode)
        if (const PixelBuffer* glyph = Resources.painter.Glyph(kGlyphRoundHandle))
            for (const CropPoint& m : edgeMids) {
                const POINT c = ImageToCanvas(*view, Pt(m));
                BlendImage(overlay, glyph, c.x - 5, c.y - 5, true, &clip, 256);
            }
    if (icons.images.size() > 2)
        okRect = DrawFrameOkButton(overlay, icons.images[2], ImageToCanvas(*view, centre), large, handle == 0 ? 192 : 256);
}
