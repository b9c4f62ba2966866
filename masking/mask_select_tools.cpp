#include "masking/mask_select_tools.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "core/rasterise.h"
#include "masking/cutout_page.h"
#include "masking/mask_common.h"
#include "masking/mask_cursor_art.h"
#include "masking/mask_undo_log.h"
#include "masking/mask_view.h"
#include "ui/input_router.h"
#include "ui/render_window.h"
#include "ui/resource_manager.h"
#include "ui/sprite_registry.h"

namespace {

constexpr uint32_t kOutlineLineColour = 0xFFFFFFFFu;

void SetOutlineCursor(CMaskView* view, int id)
{
    if (view && view->window)
        view->window->SetCursorId(id);
}

}  // namespace

void RegisterOutlineCursors()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    // A cross with its hot spot in the middle and a small mark at the lower right: a corner for
    // replacing, a plus for adding, a minus for cutting, a ring for closing the outline.
    for (int id : {kCursorOutlineReplace, kCursorOutlineAdd, kCursorOutlineCut, kCursorOutlineClose}) {
        MaskCursorArt art;
        art.Line(15, 4, 15, 12);
        art.Line(15, 18, 15, 26);
        art.Line(4, 15, 12, 15);
        art.Line(18, 15, 26, 15);
        if (id == kCursorOutlineReplace) {
            art.Line(21, 21, 29, 21);
            art.Line(21, 21, 21, 29);
            art.Line(21, 29, 29, 21);
        } else if (id == kCursorOutlineAdd) {
            art.Line(21, 25, 29, 25);
            art.Line(25, 21, 25, 29);
        } else if (id == kCursorOutlineCut) {
            art.Line(21, 25, 29, 25);
        } else {
            art.Ring(15, 15, 5);
        }
        art.Register(id, 15, 15);
    }
}

int OutlineClosingDistance(double scale)
{
    return std::max(3, static_cast<int>(3 / scale));
}

// ---- Shared outline mechanics ----------------------------------------------------------------

std::vector<POINT> CMaskSelectTool::Points()
{
    if (!view)
        return points_;
    std::lock_guard<std::recursive_mutex> guard(view->Overlay().lock);
    return points_;
}

POINT CMaskSelectTool::ImagePoint(POINT areaPoint) const
{
    const RECT area = view->ImageArea();
    return view->ViewToImage({areaPoint.x + area.left, areaPoint.y + area.top}, false);
}

void CMaskSelectTool::AppendPoint(POINT imagePoint)
{
    std::lock_guard<std::recursive_mutex> guard(view->Overlay().lock);
    points_.push_back(imagePoint);
}

bool CMaskSelectTool::Activate()
{
    drawing = 0;
    closing = 0;
    if (view) {
        std::lock_guard<std::recursive_mutex> guard(view->Overlay().lock);
        points_.clear();
    } else {
        points_.clear();
    }
    return true;
}

void CMaskSelectTool::Deactivate(CMaskTool*)
{
    if (drawing.load())
        EndPolygon();
    FreePixelBuffer(polygonPlane);
}

void CMaskSelectTool::BeginPolygon()
{
    {
        std::lock_guard<std::recursive_mutex> guard(view->Overlay().lock);
        points_.clear();
        drawing = 1;
    }
    FreePixelBuffer(polygonPlane);
    capturing = 1;
    view->CaptureMouse();
}

void CMaskSelectTool::StopDrawing()
{
    drawing = 0;
    capturing = 0;
    if (view)
        view->ReleaseMouse();
}

void CMaskSelectTool::EndPolygon()
{
    StopDrawing();
    applied_ = false;
    std::vector<POINT> outline;
    if (view) {
        std::lock_guard<std::recursive_mutex> guard(view->Overlay().lock);
        outline.swap(points_);
    } else {
        outline.swap(points_);
    }
    if (outline.size() >= 2 && workspace) {
        if (outline.back().x != outline.front().x || outline.back().y != outline.front().y)
            outline.push_back(outline.front());
        std::vector<RasterPoint> raster(outline.size());
        for (size_t i = 0; i < outline.size(); ++i)
            raster[i] = {outline[i].x, outline[i].y};
        if (AllocPlane8Buffer(polygonPlane, workspace->Width(), workspace->Height())) {
            std::memset(polygonPlane->data, 0, static_cast<size_t>(polygonPlane->byteCount));
            if (RasterizePolygonMask(raster.data(), static_cast<int>(raster.size()), polygonPlane) == S_OK) {
                ApplyPolygon();
                applied_ = true;
            }
        }
    }
    closing = 0;
    if (view)
        view->RedrawOverlay();
}

bool CMaskSelectTool::OnMouseDown(bool left, POINT point, UINT)
{
    if (!view || !workspace)
        return false;
    const POINT image = ImagePoint(point);
    if (left) {
        if (!drawing.load())
            BeginPolygon();
        if (!Lasso()) {
            if (closing)
                EndPolygon();
            else
                AppendPoint(image);
        }
    } else if (drawing.load()) {
        bool empty;
        {
            std::lock_guard<std::recursive_mutex> guard(view->Overlay().lock);
            if (!points_.empty())
                points_.pop_back();
            empty = points_.empty();
        }
        if (empty)
            StopDrawing();
    } else {
        return false;
    }
    view->RedrawOverlay();
    return true;
}

bool CMaskSelectTool::OnDoubleClick(bool, POINT, UINT)
{
    if (!drawing.load())
        return false;
    bool any;
    {
        std::lock_guard<std::recursive_mutex> guard(view->Overlay().lock);
        any = !points_.empty();
    }
    if (any)
        EndPolygon();
    return true;
}

bool CMaskSelectTool::OnMouseMove(bool, POINT, POINT point)
{
    if (!view || !workspace)
        return false;
    const POINT image = ImagePoint(point);
    {
        std::lock_guard<std::recursive_mutex> guard(view->Overlay().lock);
        current = image;
    }
    closing = 0;
    if (!drawing.load()) {
        ReadModifiers();
        UpdateCursor();
        return true;
    }
    if (Lasso()) {
        std::lock_guard<std::recursive_mutex> guard(view->Overlay().lock);
        if (points_.empty() || std::abs(image.x - points_.back().x) > 1 || std::abs(image.y - points_.back().y) > 1)
            points_.push_back(image);
    } else {
        const RECT area = view->ImageArea();
        view->AutoScroll({point.x + area.left, point.y + area.top});
        const int l = OutlineClosingDistance(view->Scale());
        std::lock_guard<std::recursive_mutex> guard(view->Overlay().lock);
        if (!points_.empty() && std::abs(image.x - points_.front().x) <= l && std::abs(image.y - points_.front().y) <= l)
            closing = 1;
    }
    UpdateCursor();
    view->RedrawOverlay();
    return true;
}

bool CMaskSelectTool::OnModifierKey(UINT)
{
    if (!drawing.load()) {
        ReadModifiers();
        UpdateCursor();
    }
    return true;
}

void CMaskSelectTool::Draw(PixelBuffer* overlay, DWORD)
{
    // Under the overlay's lock (the points and the current point change only under it).
    if (!overlay || !overlay->data || !view)
        return;
    std::memset(overlay->data, 0, static_cast<size_t>(overlay->byteCount));
    if (!drawing.load() || points_.empty())
        return;
    const RECT source = view->SourceRect();
    const RECT display = view->DisplayRect();
    const RECT area = view->ImageArea();
    const double s = view->Scale();
    auto toOverlay = [&](POINT p) {
        return POINT{static_cast<int>((p.x - source.left) * s + 0.5 + display.left - area.left),
                     static_cast<int>((p.y - source.top) * s + 0.5 + display.top - area.top)};
    };
    SkinPainter& painter = Resources.painter;
    std::lock_guard<std::recursive_mutex> guard(painter.lock);
    const POINT saved = painter.CurrentPoint();
    painter.MoveTo(toOverlay(points_.front()));
    for (size_t i = 1; i < points_.size(); ++i)
        painter.LineTo(overlay, toOverlay(points_[i]), static_cast<int>(kOutlineLineColour), 10, false, 255);
    painter.LineTo(overlay, toOverlay(current), static_cast<int>(kOutlineLineColour), 10, false, 255);
    painter.MoveTo(saved);
}

// ---- The area tool ---------------------------------------------------------------------------

CModifySelectTool::CModifySelectTool() = default;

CModifySelectTool::~CModifySelectTool()
{
    if (IsSpriteAlive(&optionsHost))
        optionsHost.ReleaseBuffers(true);
}

bool CModifySelectTool::Create(int toolId, const PixelBuffer* toolIcon, const char16_t* toolName)
{
    if (!CMaskTool::Create(toolId, toolIcon, toolName))
        return false;
    if (!view)
        return false;
    if (!IsSpriteAlive(&optionsHost)) {
        const RECT hostRect{0, 0, 200, kMaskViewPanelHeight};
        if (!optionsHost.Create(view, nullptr, toolId + kMaskOptionsPanelIdBase, &hostRect, 4))
            return false;
        optionsHost.background = 0;
        optionsHost.visible = 0;
        const RECT boxRect{0, 0, 200, 40};
        const std::u16string text = MaskText(u"recovorgcolor");
        if (!restoreBox.Create(&optionsHost, nullptr, toolId + kMaskOptionsPanelIdBase, &boxRect, 5, text.c_str()))
            return false;
        optionsHost.AddChild(&restoreBox);
        restoreBox.checked = 1;
        restoreBox.dirty = 1;
    }
    optionsPanel = &optionsHost;
    return true;
}

bool CModifySelectTool::Activate()
{
    add = 1;
    lasso = 0;
    CMaskSelectTool::Activate();
    MaskUndoLog* log = view ? view->UndoLog() : nullptr;
    if (log && log->Count() == 0)
        log->Add(kMaskUndoKeyframe);
    return true;
}

void CModifySelectTool::ReadModifiers()
{
    add = IsVirtualKeyDown(VK_SHIFT) ? 1 : 0;
    lasso = IsVirtualKeyDown(VK_CONTROL) ? 1 : 0;
}

void CModifySelectTool::UpdateCursor()
{
    RegisterMaskCursors();
    RegisterOutlineCursors();
    int id;
    if (closing)
        id = kCursorOutlineClose;
    else if (lasso)
        id = add ? kCursorMaskPaintIn : kCursorMaskPaintOut;
    else
        id = add ? kCursorOutlineAdd : kCursorOutlineCut;
    SetOutlineCursor(view, id);
}

bool CModifySelectTool::OnMouseUp(bool left, POINT, UINT)
{
    if (left && lasso && drawing.load()) {
        EndPolygon();
        return true;
    }
    return false;
}

bool CModifySelectTool::ApplyOutline(const std::vector<POINT>& outline)
{
    if (!workspace)
        return false;
    if (view) {
        std::lock_guard<std::recursive_mutex> guard(view->Overlay().lock);
        points_ = outline;
    } else {
        points_ = outline;
    }
    drawing = 1;
    EndPolygon();
    return applied_;
}

void CModifySelectTool::ApplyPolygon()
{
    PixelBuffer* working = workspace->Working();
    const PixelBuffer* reference = workspace->Reference();
    const int width = working->width;
    const int height = working->height;
    const bool restore = restoreBox.checked.load() != 0;
    RECT box{width, height, 0, 0};
    {
        std::lock_guard<std::mutex> guard(workspace->imageLock);
        for (int y = 0; y < height; ++y) {
            const uint8_t* coverage = polygonPlane->data + static_cast<size_t>(y) * width;
            Bgra16Pixel* w = Bgra16Row(working, y);
            const Bgra16Pixel* r = Bgra16Row(reference, y);
            for (int x = 0; x < width; ++x) {
                const uint32_t f = coverage[x];
                if (f == 0)
                    continue;
                box.left = std::min<int32_t>(box.left, x);
                box.right = std::max<int32_t>(box.right, x + 1);
                box.top = std::min<int32_t>(box.top, y);
                box.bottom = std::max<int32_t>(box.bottom, y + 1);
                if (add) {
                    const uint32_t alpha = ((255 - f) * w[x].a + f * 65535) / 255;
                    w[x].a = static_cast<uint16_t>(alpha);
                    if (restore) {
                        const uint32_t h = alpha / 256;
                        w[x].b = static_cast<uint16_t>((h * r[x].b + w[x].b * (255 - h)) / 255);
                        w[x].g = static_cast<uint16_t>((h * r[x].g + w[x].g * (255 - h)) / 255);
                        w[x].r = static_cast<uint16_t>((h * r[x].r + w[x].r * (255 - h)) / 255);
                    }
                } else {
                    w[x].a = static_cast<uint16_t>((255 - f) * w[x].a / 255);
                }
            }
        }
    }
    workspace->changed = 1;
    if (box.left < box.right && box.top < box.bottom) {
        if (MaskUndoLog* log = view ? view->UndoLog() : nullptr)
            log->Add(kMaskUndoRect, &box);
    }
}

// ---- The region-plane outline ----------------------------------------------------------------

bool CMaskInOutPolygon::Activate()
{
    CMaskSelectTool::Activate();
    if (view) {
        savedMode = view->Mode();
        view->SetMode(kMaskViewReference);
    }
    return true;
}

void CMaskInOutPolygon::Deactivate(CMaskTool* next)
{
    CMaskSelectTool::Deactivate(next);
    if (view && view->Mode() == kMaskViewReference)
        view->SetMode(savedMode);
}

void CMaskInOutPolygon::ReadModifiers()
{
    if (IsVirtualKeyDown(VK_SHIFT))
        mode = 1;
    else if (IsVirtualKeyDown(VK_CONTROL))
        mode = -1;
    else
        mode = 0;
}

void CMaskInOutPolygon::UpdateCursor()
{
    RegisterOutlineCursors();
    int id = kCursorOutlineReplace;
    if (closing)
        id = kCursorOutlineClose;
    else if (mode == 1)
        id = kCursorOutlineAdd;
    else if (mode == -1)
        id = kCursorOutlineCut;
    SetOutlineCursor(view, id);
}

void CMaskInOutPolygon::ApplyPolygon()
{
    {
        std::lock_guard<std::recursive_mutex> guard(workspace->lock);
        PixelBuffer* plane = workspace->Plane(planeIndex);
        if (!plane)
            return;
        if (plane->data && mode == 1) {
            AddPlane8(plane, polygonPlane);
        } else if (plane->data && mode == -1) {
            SubtractPlane8(plane, polygonPlane);
        } else {
            if (!AllocPlane8Buffer(plane, polygonPlane->width, polygonPlane->height))
                return;
            std::memcpy(plane->data, polygonPlane->data, static_cast<size_t>(polygonPlane->byteCount));
        }
    }
    workspace->changed = 1;
    if (params)
        params->OnPlanesChanged();
}
