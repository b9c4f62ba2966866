#include "tools/selection_tools.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/contracts/edit_view_face.h"
#include "core/document.h"
#include "core/rasterise.h"
#include "core/text16.h"
#include "platform/custom_cursor.h"
#include "tools/tool_common.h"
#include "ui/input_router.h"
#include "ui/resource_manager.h"
#include "ui/skin_image_loader.h"

namespace {

constexpr int kOutlineColour = 0xFFFFFF;
// A click this close to the first vertex (in canvas pixels, both directions) closes the polygon.
constexpr int kCloseDistance = 3;

bool Same(POINT a, POINT b)
{
    return a.x == b.x && a.y == b.y;
}

bool CopyPlane(PixelBuffer* dst, const PixelBuffer* src)
{
    PixelBuffer fresh;
    InitPixelBuffer(&fresh);
    if (!AllocPlane8Buffer(&fresh, src->width, src->height))
        return false;
    std::memcpy(fresh.data, src->data, static_cast<size_t>(src->byteCount));
    FreePixelBuffer(dst);
    *dst = fresh;
    return true;
}

}  // namespace

bool MergeSelectionPlane(PixelBuffer* selection, const PixelBuffer* shape, int mode)
{
    if (!selection || !shape || !shape->data)
        return false;
    if (mode == kSelectionAdd)
        return AddPlane8(selection, shape);
    if (mode == kSelectionSubtract)
        return SubtractPlane8(selection, shape);
    return CopyPlane(selection, shape);
}

bool BuildEllipsePlane(PixelBuffer* out, int width, int height, RECT e)
{
    const int64_t w = static_cast<int64_t>(e.right) - e.left;
    const int64_t h = static_cast<int64_t>(e.bottom) - e.top;
    if (w < 1 || h < 1)
        return false;
    if (!AllocPlane8Buffer(out, width, height))
        return false;
    std::memset(out->data, 0, static_cast<size_t>(out->byteCount));
    const double hx = 1.0 / static_cast<double>(w);
    const double hy = 1.0 / static_cast<double>(h);
    // Every sample of a pixel left of `left` or right of `right` (above, below) lies outside the
    // unit circle, so only the rectangle itself is visited.
    const int x0 = static_cast<int>(std::max<int64_t>(0, e.left));
    const int x1 = static_cast<int>(std::min<int64_t>(width - 1, e.right));
    const int y0 = static_cast<int>(std::max<int64_t>(0, e.top));
    const int y1 = static_cast<int>(std::min<int64_t>(height - 1, e.bottom));
    if (x0 > x1 || y0 > y1)
        return true;
    // The squared samples of each column, three per column.
    std::vector<double> xs(static_cast<size_t>(x1 - x0 + 1) * 3);
    for (int j = x0; j <= x1; ++j) {
        const double X = static_cast<double>(static_cast<int64_t>(j) - e.left) * 2 / static_cast<double>(w) - 1;
        for (int s = -1; s <= 1; ++s) {
            const double x = X + s * hx;
            xs[static_cast<size_t>(j - x0) * 3 + static_cast<size_t>(s + 1)] = x * x;
        }
    }
    for (int i = y0; i <= y1; ++i) {
        const double Y = static_cast<double>(static_cast<int64_t>(i) - e.top) * 2 / static_cast<double>(h) - 1;
        double yy[3];
        for (int s = -1; s <= 1; ++s) {
            const double y = Y + s * hy;
            yy[s + 1] = y * y;
        }
        uint8_t* row = out->data + static_cast<size_t>(i) * static_cast<size_t>(out->width);
        const double yyLow = std::min({yy[0], yy[1], yy[2]}), yyHigh = std::max({yy[0], yy[1], yy[2]});
        for (int j = x0; j <= x1; ++j) {
            const double* x = &xs[static_cast<size_t>(j - x0) * 3];
            // Clear of the rim by a margin far above rounding, every sample is in (or out) whatever
            // its square root rounds to; only pixels on the rim take the nine roots.
            const double xxLow = std::min({x[0], x[1], x[2]}), xxHigh = std::max({x[0], x[1], x[2]});
            if (xxHigh + yyHigh < 1 - 1e-9) {
                row[j] = 255;
                continue;
            }
            if (xxLow + yyLow > 1 + 1e-9) {
                row[j] = 0;
                continue;
            }
            int count = 0;
            for (int a = 0; a < 3; ++a)
                for (int b = 0; b < 3; ++b)
                    count += std::sqrt(x[b] + yy[a]) <= 1.0 ? 1 : 0;
            row[j] = static_cast<uint8_t>(count * 255 / 9);
        }
    }
    return true;
}

bool RegisterSelectionCursors()
{
    bool all = true;
    for (int id : {IDC_POLYGON_NEW, IDC_POLYGON_ADD, IDC_POLYGON_SUBTRACT, IDC_POLYGON_CLOSE, IDC_SHAPE_NEW,
                   IDC_SHAPE_ADD, IDC_SHAPE_SUBTRACT}) {
        if (HasCustomCursor(id))
            continue;
        ScopedPixelBuffer picture;
        const std::u16string name = u"cursor" + Utf8ToUtf16(std::to_string(id)) + u".png";
        if (!LoadSkinImage(picture, Resources.painter.BasicPath(name)) || picture->width != 32 ||
            picture->height != 32) {
            all = false;
            continue;
        }
        uint8_t andMask[128];
        uint8_t xorMask[128];
        std::fill_n(andMask, 128, uint8_t{0xFF});
        std::fill_n(xorMask, 128, uint8_t{0});
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x) {
                const uint8_t* p = Bgra8PixelAddress(picture, x, y);
                if (p[3] < 128)
                    continue;
                const uint8_t bit = static_cast<uint8_t>(0x80 >> (x & 7));
                andMask[y * 4 + x / 8] &= static_cast<uint8_t>(~bit);
                if (p[0] + p[1] + p[2] >= 3 * 128)
                    xorMask[y * 4 + x / 8] |= bit;
            }
        // The hot spot is the cross-hair's centre.
        if (!RegisterMonochromeCursor(id, andMask, xorMask, 7, 7))
            all = false;
    }
    return all;
}

// ---- CSelectTool --------------------------------------------------------------------------------

int CSelectTool::Activate()
{
    drawing = 0;
    mode = kSelectionNew;
    // An outline left from an earlier activation may belong to another document.
    Reset();
    return 1;
}

void CSelectTool::Deactivate()
{
    // Switching tools abandons an unfinished outline: it is neither committed nor kept.
    drawing = 0;
    Reset();
    if (captured) {
        captured = 0;
        ReleaseMouseFor(view);
    }
    MarkOverlayDirty(view);
}

POINT CSelectTool::ToImage(POINT canvasPoint) const
{
    return view ? CanvasToImage(*view, canvasPoint) : canvasPoint;
}

bool CSelectTool::DocumentSize(int* width, int* height) const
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

void CSelectTool::SetPoints(std::vector<POINT> outline, POINT cursor)
{
    std::lock_guard<std::mutex> guard(drawLock);
    points = std::move(outline);
    cursorPoint = cursor;
}

int CSelectTool::OnMouseMove(int, POINT, POINT point)
{
    if (view)
        view->AutoScroll({point.x + view->canvasRect.left, point.y + view->canvasRect.top});
    return 0;
}

int CSelectTool::OnModifierKey(UINT, UINT, UINT)
{
    const bool shift = IsVirtualKeyDown(VK_SHIFT);
    const bool ctrl = IsVirtualKeyDown(VK_CONTROL);
    if (shift && !ctrl)
        SetMode(kSelectionAdd);
    else if (ctrl && !shift)
        SetMode(kSelectionSubtract);
    else if (!shift && !ctrl)
        SetMode(kSelectionNew);
    ShowModeCursor();
    return 0;
}

void CSelectTool::SetMode(int newMode)
{
    if (!drawing)
        mode = newMode;
}

void CSelectTool::ShowModeCursor()
{
    static constexpr int kCursors[3] = {IDC_POLYGON_NEW, IDC_POLYGON_ADD, IDC_POLYGON_SUBTRACT};
    SetToolCursor(view, kCursors[std::clamp(mode, 0, 2)]);
}

void CSelectTool::OnCaptureLost(int)
{
    if (drawing)
        CommitSelection();
}

POINT CSelectTool::StartShape(POINT canvasPoint)
{
    const POINT p = ToImage(canvasPoint);
    if (mode == kSelectionNew && view && view->document && view->document->selection.data) {
        view->DropSelection();
        view->RenderComposite();
    }
    drawing = 1;
    captured = 1;
    CaptureMouseFor(view);
    return p;
}

int CSelectTool::BuildPolygonMask(PixelBuffer* out)
{
    std::vector<POINT> outline;
    {
        std::lock_guard<std::mutex> guard(drawLock);
        outline = points;
    }
    if (outline.size() < 3)
        return 0;
    if (!Same(outline.back(), outline.front()))
        outline.push_back(outline.front());
    int width, height;
    if (!DocumentSize(&width, &height) || !AllocPlane8Buffer(out, width, height))
        return 0;
    std::memset(out->data, 0, static_cast<size_t>(out->byteCount));
    std::vector<RasterPoint> raster(outline.size());
    for (size_t i = 0; i < outline.size(); ++i)
        raster[i] = {outline[i].x, outline[i].y};
    if (RasterizePolygonMask(raster.data(), static_cast<int>(raster.size()), out) != S_OK) {
        FreePixelBuffer(out);
        return 0;
    }
    std::lock_guard<std::mutex> guard(drawLock);
    points.clear();
    return 1;
}

void CSelectTool::CommitSelection()
{
    ScopedPixelBuffer shape;
    if (BuildMask(shape) && view && view->document) {
        COVDoc* doc = view->document;
        bool merged;
        {
            std::lock_guard<std::recursive_mutex> guard(doc->lock);
            merged = MergeSelectionPlane(&doc->selection, shape, mode);
        }
        if (merged)
            std::atomic_ref<int32_t>(doc->dirty).store(1);
    }
    drawing = 0;
    captured = 0;
    ReleaseMouseFor(view);
    MarkOverlayDirty(view);
}

void CSelectTool::Draw(PixelBuffer* overlay, DWORD)
{
    if (!view || !overlay || !overlay->data)
        return;
    std::vector<POINT> outline;
    POINT cursor;
    {
        std::lock_guard<std::mutex> guard(drawLock);
        outline = points;
        cursor = cursorPoint;
    }
    if (outline.empty())
        return;
    POINT last = ImageToCanvas(*view, outline.front());
    for (size_t i = 1; i < outline.size(); ++i) {
        const POINT next = ImageToCanvas(*view, outline[i]);
        DrawOverlayLine(overlay, last, next, kOutlineColour, 255);
        last = next;
    }
    DrawOverlayLine(overlay, last, ImageToCanvas(*view, cursor), kOutlineColour, 255);
}

// ---- CPolygonSelTool ----------------------------------------------------------------------------

void CPolygonSelTool::Reset()
{
    std::lock_guard<std::mutex> guard(drawLock);
    points.clear();
}

bool CPolygonSelTool::NearFirstVertex(POINT canvasPoint) const
{
    POINT first;
    {
        std::lock_guard<std::mutex> guard(const_cast<std::mutex&>(drawLock));
        if (points.empty())
            return false;
        first = points.front();
    }
    if (!view)
        return false;
    const POINT c = ImageToCanvas(*view, first);
    return std::abs(static_cast<int64_t>(canvasPoint.x) - c.x) < kCloseDistance &&
           std::abs(static_cast<int64_t>(canvasPoint.y) - c.y) < kCloseDistance;
}

POINT CPolygonSelTool::ConstrainPoint(POINT in) const
{
    POINT last;
    {
        std::lock_guard<std::mutex> guard(const_cast<std::mutex&>(drawLock));
        if (points.empty())
            return in;
        last = points.back();
    }
    if (!IsVirtualKeyDown(VK_SHIFT))
        return in;
    const int64_t dx = std::llabs(static_cast<int64_t>(in.x) - last.x);
    const int64_t dy = std::llabs(static_cast<int64_t>(in.y) - last.y);
    POINT out = in;
    if (dy < dx / 3) {
        out.y = last.y;
    } else if (dx < dy / 3) {
        out.x = last.x;
    } else {
        const int64_t y = in.y >= last.y ? last.y + dx : last.y - dx;
        out.y = static_cast<int>(std::clamp<int64_t>(y, INT32_MIN, INT32_MAX));
    }
    return out;
}

int CPolygonSelTool::OnMouseDown(int left, POINT point, UINT)
{
    size_t count;
    {
        std::lock_guard<std::mutex> guard(drawLock);
        count = points.size();
    }
    if (left) {
        if (count == 0) {
            const POINT p = StartShape(point);
            SetPoints({p}, p);
        } else if (NearFirstVertex(point)) {
            CommitSelection();
            return 1;
        } else {
            POINT p = ToImage(point);
            if (mode == kSelectionNew)
                p = ConstrainPoint(p);
            std::lock_guard<std::mutex> guard(drawLock);
            points.push_back(p);
            cursorPoint = p;
        }
        MarkOverlayDirty(view);
        return 1;
    }
    if (count >= 2) {
        {
            std::lock_guard<std::mutex> guard(drawLock);
            points.pop_back();
        }
        POINT p = ToImage(point);
        if (mode == kSelectionNew)
            p = ConstrainPoint(p);
        {
            std::lock_guard<std::mutex> guard(drawLock);
            cursorPoint = p;
        }
        MarkOverlayDirty(view);
    }
    return 1;
}

int CPolygonSelTool::OnDoubleClick(int, POINT, UINT)
{
    bool any;
    {
        std::lock_guard<std::mutex> guard(drawLock);
        any = !points.empty();
    }
    if (any)
        CommitSelection();
    return 1;
}

int CPolygonSelTool::OnMouseMove(int leftHeld, POINT previous, POINT point)
{
    CSelectTool::OnMouseMove(leftHeld, previous, point);
    if (leftHeld)
        return 0;
    bool any;
    {
        std::lock_guard<std::mutex> guard(drawLock);
        any = !points.empty();
    }
    if (!any) {
        ShowModeCursor();
        return 0;
    }
    POINT p = ToImage(point);
    if (mode == kSelectionNew)
        p = ConstrainPoint(p);
    {
        std::lock_guard<std::mutex> guard(drawLock);
        cursorPoint = p;
    }
    if (NearFirstVertex(point))
        SetToolCursor(view, IDC_POLYGON_CLOSE);
    else
        ShowModeCursor();
    MarkOverlayDirty(view);
    return 0;
}

// ---- CFreeSelTool -------------------------------------------------------------------------------

void CFreeSelTool::ShowModeCursor()
{
    static constexpr int kCursors[3] = {IDC_SHAPE_NEW, IDC_SHAPE_ADD, IDC_SHAPE_SUBTRACT};
    SetToolCursor(view, kCursors[std::clamp(mode, 0, 2)]);
}

int CFreeSelTool::OnMouseDown(int, POINT point, UINT)
{
    if (drawing)
        return 1;
    Reset();
    const POINT p = StartShape(point);
    SetPoints({p}, p);
    MarkOverlayDirty(view);
    return 1;
}

int CFreeSelTool::OnMouseMove(int leftHeld, POINT previous, POINT point)
{
    CSelectTool::OnMouseMove(leftHeld, previous, point);
    ShowModeCursor();
    if (!drawing)
        return 0;
    const POINT p = ToImage(point);
    {
        std::lock_guard<std::mutex> guard(drawLock);
        const POINT last = points.empty() ? POINT{-1, -1} : points.back();
        if (std::llabs(static_cast<int64_t>(p.x) - last.x) > 1 || std::llabs(static_cast<int64_t>(p.y) - last.y) > 1) {
            points.push_back(p);
            MarkOverlayDirty(view);
        }
        cursorPoint = p;
    }
    return 0;
}

int CFreeSelTool::OnMouseUp(int left, POINT, UINT)
{
    if (left && drawing) {
        CommitSelection();
        captured = 0;
        ReleaseMouseFor(view);
    }
    return 1;
}

// ---- CRectSelTool -------------------------------------------------------------------------------

void CRectSelTool::ShowModeCursor()
{
    static constexpr int kCursors[3] = {IDC_SHAPE_NEW, IDC_SHAPE_ADD, IDC_SHAPE_SUBTRACT};
    SetToolCursor(view, kCursors[std::clamp(mode, 0, 2)]);
}

int CRectSelTool::OnMouseDown(int, POINT point, UINT)
{
    if (drawing)
        return 1;
    Reset();
    anchor = ToImage(point);
    StartShape(point);
    DragTo(anchor);
    return 1;
}

int CRectSelTool::OnMouseMove(int leftHeld, POINT previous, POINT point)
{
    CSelectTool::OnMouseMove(leftHeld, previous, point);
    ShowModeCursor();
    if (drawing)
        DragTo(ToImage(point));
    return 0;
}

int CRectSelTool::OnMouseUp(int left, POINT, UINT)
{
    if (left && drawing) {
        CommitSelection();
        captured = 0;
        ReleaseMouseFor(view);
    }
    return 1;
}

void CRectSelTool::ConstrainSquare(POINT* point) const
{
    if (!IsVirtualKeyDown(VK_SHIFT) || !view || !view->document)
        return;
    {
        std::lock_guard<std::recursive_mutex> guard(view->document->lock);
        if (view->document->selection.data)
            return;
    }
    const int64_t dx = std::llabs(static_cast<int64_t>(point->x) - anchor.x);
    const int64_t dy = std::llabs(static_cast<int64_t>(point->y) - anchor.y);
    if (dx > dy) {
        const int64_t x = point->x > anchor.x ? anchor.x + dy : anchor.x - dy;
        point->x = static_cast<int>(x);
    } else {
        const int64_t y = point->y > anchor.y ? anchor.y + dx : anchor.y - dx;
        point->y = static_cast<int>(std::clamp<int64_t>(y, INT32_MIN, INT32_MAX));
    }
}

bool CRectSelTool::DragRect(POINT* point, RECT* r)
{
    Reset();
    ConstrainSquare(point);
    {
        std::lock_guard<std::mutex> guard(drawLock);
        cursorPoint = *point;
    }
    if (Same(*point, anchor))
        return false;
    *r = {std::min(anchor.x, point->x), std::min(anchor.y, point->y), std::max(anchor.x, point->x),
          std::max(anchor.y, point->y)};
    return true;
}

void CRectSelTool::DragTo(POINT p)
{
    RECT r;
    if (DragRect(&p, &r) && r.right > r.left && r.bottom > r.top)
        SetPoints({{r.left, r.top}, {r.right, r.top}, {r.right, r.bottom}, {r.left, r.bottom}, {r.left, r.top}},
                  {r.left, r.top});
    MarkOverlayDirty(view);
}

// ---- CRoundSelTool ------------------------------------------------------------------------------

void CRoundSelTool::DragTo(POINT p)
{
    RECT r;
    if (!DragRect(&p, &r)) {
        ellipseRect = {anchor.x, anchor.y, anchor.x, anchor.y};
    } else if (r.right == r.left || r.bottom == r.top) {
        // A flat drag shows no outline and so builds nothing, rather than the last ellipse shown.
        ellipseRect = r;
    } else {
        ellipseRect = r;
        const int64_t w = static_cast<int64_t>(r.right) - r.left;
        const int64_t h = static_cast<int64_t>(r.bottom) - r.top;
        const int64_t n = w + h + 2;
        std::vector<POINT> outline(static_cast<size_t>(n));
        for (int64_t i = 0; i < n; ++i) {
            const double a = static_cast<double>(i) * 2 * 3.14159265 / static_cast<double>(n);
            outline[static_cast<size_t>(i)] = {
                static_cast<int>((std::cos(a) + 1) * static_cast<double>(w) * 0.5 + r.left + 0.5),
                static_cast<int>((std::sin(a) + 1) * static_cast<double>(h) * 0.5 + r.top + 0.5)};
        }
        const POINT first = outline.front();
        SetPoints(std::move(outline), first);
    }
    MarkOverlayDirty(view);
}

int CRoundSelTool::BuildMask(PixelBuffer* out)
{
    Reset();
    MarkOverlayDirty(view);
    int width, height;
    if (ellipseRect.right - ellipseRect.left < 1 || ellipseRect.bottom - ellipseRect.top < 1)
        return 0;
    if (!DocumentSize(&width, &height))
        return 0;
    return BuildEllipsePlane(out, width, height, ellipseRect) ? 1 : 0;
}

// ---- The tools ----------------------------------------------------------------------------------

CPolygonSelTool& PolygonSelTool()
{
    static CPolygonSelTool& tool = *new CPolygonSelTool;
    return tool;
}

CFreeSelTool& FreeSelTool()
{
    static CFreeSelTool& tool = *new CFreeSelTool;
    return tool;
}

CRectSelTool& RectSelTool()
{
    static CRectSelTool& tool = *new CRectSelTool;
    return tool;
}

CRoundSelTool& RoundSelTool()
{
    static CRoundSelTool& tool = *new CRoundSelTool;
    return tool;
}
