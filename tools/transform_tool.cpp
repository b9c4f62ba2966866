#include "tools/transform_tool.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <atomic>
#include <cstring>
#include <thread>

#include "app/contracts/edit_page_face.h"
#include "app/contracts/edit_view_face.h"
#include "app/contracts/history_store.h"
#include "core/algorithm_thread.h"
#include "core/document.h"
#include "core/parallel_rows.h"
#include "dialogs/progress_dialog.h"
#include "tools/tool_common.h"
#include "tools/view_mapping.h"
#include "ui/input_router.h"
#include "ui/message_box.h"
#include "ui/render_window.h"
#include "ui/resource_manager.h"
#include "ui/settings_store.h"
#include "ui/sprite_message.h"

namespace {

constexpr double kTransformPi = 3.14159265358979323846;
constexpr uint32_t kTransformFrameColour = 0xE6E6E6;
// Drag steps that fail are retried nearer the previous point; past this many tries the frame stays.
constexpr int kMaxDragTries = 4096;

const char16_t* TransformText(std::u16string_view key)
{
    const char16_t* text = Resources.Text(key);
    return text ? text : u"";
}

int TransformRoundHalfUp(double v)
{
    const double r = v + 0.5;
    if (!(r > -2.0e9))
        return -2000000000;
    if (!(r < 2.0e9))
        return 2000000000;
    return static_cast<int>(r);
}

double Length(POINT a, POINT b)
{
    return std::hypot(static_cast<double>(b.x) - a.x, static_cast<double>(b.y) - a.y);
}

// Signed distance of p from the line a->b (positive on the left in image coordinates).
double SignedDistance(POINT a, POINT b, POINT p)
{
    const double dx = static_cast<double>(b.x) - a.x;
    const double dy = static_cast<double>(b.y) - a.y;
    const double len = std::hypot(dx, dy);
    if (len <= 0)
        return 0;
    return (dx * (static_cast<double>(p.y) - a.y) - dy * (static_cast<double>(p.x) - a.x)) / len;
}

// Corners kept apart: each lies on its own side of the diagonal it is not on, at least a tenth of
// that diagonal's length away.
bool KeepCornersApart(const POINT c[4])
{
    const double d1 = Length(c[1], c[2]);
    const double d2 = Length(c[0], c[3]);
    if (d1 <= 0 || d2 <= 0)
        return false;
    return SignedDistance(c[1], c[2], c[0]) >= d1 / 10 && -SignedDistance(c[1], c[2], c[3]) >= d1 / 10 &&
           -SignedDistance(c[0], c[3], c[1]) >= d2 / 10 && SignedDistance(c[0], c[3], c[2]) >= d2 / 10;
}

}  // namespace

bool TransformOutputBox(const TransformFrame& frame, RECT* box)
{
    int64_t minX = INT64_MAX, minY = INT64_MAX, maxX = INT64_MIN, maxY = INT64_MIN;
    for (const POINT& p : frame.corner) {
        minX = std::min<int64_t>(minX, p.x);
        minY = std::min<int64_t>(minY, p.y);
        maxX = std::max<int64_t>(maxX, p.x);
        maxY = std::max<int64_t>(maxY, p.y);
    }
    const int64_t w = maxX - minX + 1;
    const int64_t h = maxY - minY + 1;
    if (w < 1 || h < 1 || PixelBufferBytes(w, h, sizeof(Bgra16Pixel)) < 0)
        return false;
    const POINT* c = frame.corner;
    // Opposite edges that both collapse leave the mapping nothing to divide by.
    if (Length(c[0], c[1]) + Length(c[2], c[3]) <= 0 || Length(c[0], c[2]) + Length(c[1], c[3]) <= 0)
        return false;
    *box = {static_cast<int>(minX), static_cast<int>(minY), static_cast<int>(minX + w), static_cast<int>(minY + h)};
    return true;
}

bool MakeTransformParams(const TransformFrame& frame, int samplingStep, ShapeTransformParams* params, RECT* box)
{
    if (!TransformOutputBox(frame, box))
        return false;
    ShapeCorner corners[4];
    for (int k = 0; k < 4; ++k)
        corners[k] = {frame.corner[k].x - box->left, frame.corner[k].y - box->top};
    *params = MakeShapeTransformParams(corners, box->right - box->left, box->bottom - box->top, samplingStep);
    return true;
}

int PreviewSamplingStep(double zoom)
{
    if (zoom > 0) {
        const double inverse = 1.0 / zoom;
        if (inverse >= 2 && inverse < 255)
            return static_cast<int>(inverse);
    }
    return 2;
}

int CTransformRender::Run()
{
    const auto* given = static_cast<const ShapeTransformParams*>(params);
    if (!given || given->size != sizeof(ShapeTransformParams) || given->samplingStep > 1)
        return CShapeTransform::Run();
    if (!source || !source->data || source->width < 1 || source->height < 1 || !destination)
        return 0;
    block = *given;
    if (PixelBufferBytes(block.outputWidth, block.outputHeight, sizeof(Bgra16Pixel)) < 0)
        return 0;
    ScopedPixelBuffer canvas;
    if (!AllocBgra16Buffer(canvas, block.outputWidth, block.outputHeight))
        return 0;
    std::memset(canvas->data, 0, static_cast<size_t>(canvas->byteCount));
    if (!SetupQuad()) {
        std::swap(*destination, *canvas.get());
        return 0;
    }
    const std::thread::id caller = std::this_thread::get_id();
    std::atomic<bool> cancelled{false};
    PixelBuffer* out = canvas.get();
    ParallelRows(out->height, 16, [&](int64_t first, int64_t end) {
        for (int64_t y = first; y < end && !cancelled.load(); ++y) {
            Bgra16Pixel* row = Bgra16Row(out, static_cast<int>(y));
            for (int x = 0; x < out->width; ++x) {
                const double fx = x, fy = static_cast<double>(y);
                const Bgra16Pixel s[4] = {SamplePoint(fx, fy, false), SamplePoint(fx + 0.25, fy, false),
                                          SamplePoint(fx, fy + 0.25, false), SamplePoint(fx + 0.25, fy + 0.25, false)};
                row[x] = {static_cast<uint16_t>((s[0].b + s[1].b + s[2].b + s[3].b) >> 2),
                          static_cast<uint16_t>((s[0].g + s[1].g + s[2].g + s[3].g) >> 2),
                          static_cast<uint16_t>((s[0].r + s[1].r + s[2].r + s[3].r) >> 2),
                          static_cast<uint16_t>((s[0].a + s[1].a + s[2].a + s[3].a) >> 2)};
            }
            // The caller's own band reports for all of them (the bands are of one size).
            if (std::this_thread::get_id() == caller && (y - first) % 32 == 0) {
                if (IsAlgorithmCancelled())
                    cancelled = true;
                SetProgress(static_cast<int>((y - first) * 100 / std::max<int64_t>(1, end - first)));
            }
        }
    });
    if (cancelled.load())
        return 0;
    std::swap(*destination, *canvas.get());
    SetProgress(100);
    return 1;
}

bool RenderTransform(const PixelBuffer* source, const TransformFrame& frame, int samplingStep, PixelBuffer* out,
                     RECT* box)
{
    ShapeTransformParams params{};
    if (!source || !source->data || !MakeTransformParams(frame, samplingStep, &params, box))
        return false;
    CTransformRender transform;
    transform.source = const_cast<PixelBuffer*>(source);
    ScopedPixelBuffer result;
    transform.destination = result.get();
    transform.params = &params;
    if (!transform.Run())
        return false;
    std::swap(*out, *result.get());
    return true;
}

// ---------------------------------------------------------------------------------------------

CTransTool::CTransTool() = default;

CTransTool::~CTransTool()
{
    FreePixelBuffer(&savedPixels);
}

int CTransTool::Create(int toolId, const PixelBuffer* toolIcon, const char16_t* tipText)
{
    if (!toolIcon || !toolIcon->data)
        return 0;
    id = toolId;
    icon = toolIcon;
    CopyTextTruncated(tip, 128, tipText ? tipText : u"");
    const RECT r{0, 0, 100, 40};
    if (!panel.Create(nullptr, CurrentRenderWindow.constructed.load(), 30000 + toolId, &r, 5))
        return 0;
    const auto skinFile = [](const char16_t* name) {
        std::filesystem::path path = Resources.painter.SkinPath(name);
        std::error_code ec;
        if (!std::filesystem::exists(path, ec))
            path = Resources.painter.BasicPath(name);
        return path;
    };
    ClearImageList(&icons);
    ClearImageList(&okButton);
    if (!LoadImageStrip(&icons, skinFile(u"freetrans.png"), 24) || icons.images.size() < 4 ||
        !LoadImageStrip(&okButton, skinFile(u"ok.png"), 24) || okButton.images.empty())
        return 0;
    struct Item {
        int id;
        RECT rect;
        const char16_t* tip;
        int cell;
    };
    const Item items[] = {
        {kTransKeepRatioItem, {0, 5, 30, 35}, u"transkeepratio", 0},
        {kTransKeepShapeItem, {30, 5, 60, 35}, u"transkeepshape", 1},
        {kTransFreeItem, {60, 5, 90, 35}, u"transfree", 3},
    };
    for (const Item& item : items)
        if (!panel.AddItem(item.id, &item.rect, 2, u"", TransformText(item.tip), icons.images[item.cell]))
            return 0;
    optionsPanel = &panel;
    return 1;
}

void CTransTool::RedrawOverlay()
{
    if (view)
        view->Overlay().dirty = 1;
}

POINT CTransTool::ToImage(POINT canvasPoint) const
{
    return view ? viewmap::CanvasToImage(*view, canvasPoint) : canvasPoint;
}

TransformFrame CTransTool::Frame()
{
    std::lock_guard<std::mutex> guard(frameLock_);
    TransformFrame f;
    std::copy(std::begin(corners), std::end(corners), f.corner);
    return f;
}

bool CTransTool::LayerStillThere() const
{
    if (!document || !layer)
        return false;
    for (const auto& l : document->layers)
        if (l.get() == layer)
            return true;
    return false;
}

int CTransTool::Activate()
{
    COVDoc* doc = view ? view->document : nullptr;
    COVLayer* current = doc ? doc->GetCurrentLayer() : nullptr;
    if (!current || !current->positioned || !current->pixels.data) {
        ShowMessageBox(TransformText(u"toolCannotTrans"), kMessageIconInfo, kMessageButtonsOk);
        return 0;
    }
    view->ZoomToFit();
    pending = 0;
    angle = 0;
    ratioLocked = 0;  // the frame goes onto the layer as it is; the ratio lock follows
    shiftLock = 0;
    cornerMode = 0;
    dragging = 0;
    handle = kTransHandleNone;
    {
        std::lock_guard<std::mutex> guard(frameLock_);
        centre = {doc->width / 2, doc->height / 2};
        okRect = {0, 0, 0, 0};
    }
    document = doc;
    layer = current;
    savedOffset = {current->x, current->y};
    FreePixelBuffer(&savedPixels);
    if (!CopyBgra16Buffer(&savedPixels, &current->pixels)) {
        layer = nullptr;
        return 0;
    }
    SetFrameToLayer();
    SetMode(kTransKeepRatioItem);
    return 1;
}

void CTransTool::SetFrameToLayer()
{
    angle = 0;
    const POINT a{layer->x, layer->y};
    const POINT b{layer->x + savedPixels.width, layer->y + savedPixels.height};
    SetFrame(a, b, false, 0, 0);
    pending = 1;
    startRect = {a.x, a.y, b.x, b.y};
}

void CTransTool::SetMode(int item)
{
    if (item == kTransKeepRatioItem) {
        ratioLocked = 1;
        cornerMode = 0;
        if (savedPixels.height > 0)
            ratio = static_cast<double>(savedPixels.width) / savedPixels.height;
    } else if (item == kTransKeepShapeItem) {
        ratioLocked = 0;
        cornerMode = 0;
    } else if (item == kTransFreeItem) {
        ratioLocked = 0;
        cornerMode = 1;
    } else {
        return;
    }
    if (optionsPanel) {
        panel.SetItemChecked(kTransKeepRatioItem, ratioLocked != 0);
        panel.SetItemChecked(kTransKeepShapeItem, !ratioLocked && !cornerMode);
        panel.SetItemChecked(kTransFreeItem, cornerMode && !ratioLocked);
    }
    RedrawOverlay();
}

int CTransTool::OnMessage(SpriteMessage* message)
{
    if (message && message->message == SM_PANEL_CLICK &&
        (message->wparam == kTransKeepRatioItem || message->wparam == kTransKeepShapeItem ||
         message->wparam == kTransFreeItem)) {
        if (cornerMode && message->wparam != kTransFreeItem) {
            // Back to a rectangle: the frame becomes the box of the free corners.
            const TransformFrame f = Frame();
            RECT box;
            if (TransformOutputBox(f, &box)) {
                angle = 0;
                SetMode(static_cast<int>(message->wparam));
                SetFrame({box.left, box.top}, {box.right - 1, box.bottom - 1}, false, 0, 0);
                OnFrameChanged();
                return 1;
            }
        }
        SetMode(static_cast<int>(message->wparam));
        return 1;
    }
    return 0;
}

bool CTransTool::SetFrame(POINT a, POINT b, bool keepFrame, double newAngle, int edgeFlag)
{
    double useAngle = angle;
    double l = frameLeft, t = frameTop, r = frameRight, btm = frameBottom;
    const double cx = centre.x, cy = centre.y;
    if (!keepFrame) {
        const double c = std::cos(-angle), s = std::sin(-angle);
        auto turn = [&](POINT p, double* x, double* y) {
            *x = cx + (p.x - cx) * c - (p.y - cy) * s;
            *y = cy + (p.x - cx) * s + (p.y - cy) * c;
        };
        double ax, ay, bx, by;
        turn(a, &ax, &ay);
        turn(b, &bx, &by);
        const bool swapped = ax > bx;
        const bool secondAbove = by < ay;
        l = std::min(ax, bx);
        r = std::max(ax, bx);
        t = std::min(ay, by);
        btm = std::max(ay, by);
        if ((ratioLocked || shiftLock) && ratio > 0) {
            const double W = r - l, H = btm - t;
            const double eH = std::fabs(H - W / ratio);
            const double eW = std::fabs(W - ratio * H);
            if ((eH > eW && edgeFlag == 0) || (eH < eW && edgeFlag == 1)) {
                if (swapped)
                    l = r - ratio * H;
                else
                    r = l + ratio * H;
            } else {
                if (secondAbove)
                    t = btm - W / ratio;
                else
                    btm = t + W / ratio;
            }
        }
    } else {
        useAngle = newAngle;
    }
    const double c = std::cos(useAngle), s = std::sin(useAngle);
    auto turnForward = [&](double x, double y) {
        return POINT{TransformRoundHalfUp(cx + (x - cx) * c - (y - cy) * s), TransformRoundHalfUp(cy + (x - cx) * s + (y - cy) * c)};
    };
    POINT next[4] = {turnForward(l, t), turnForward(r, t), turnForward(l, btm), turnForward(r, btm)};
    {
        std::lock_guard<std::mutex> guard(frameLock_);
        std::copy(std::begin(next), std::end(next), corners);
        if (!keepFrame) {
            const int64_t sx = static_cast<int64_t>(next[0].x) + next[1].x + next[2].x + next[3].x;
            const int64_t sy = static_cast<int64_t>(next[0].y) + next[1].y + next[2].y + next[3].y;
            centre = {static_cast<int>(sx / 4), static_cast<int>(sy / 4)};
        }
    }
    frameLeft = l;
    frameTop = t;
    frameRight = r;
    frameBottom = btm;
    angle = useAngle;
    RedrawOverlay();
    return true;
}

int CTransTool::HitTest(POINT p)
{
    const double zoom = view && view->zoom > 0 ? view->zoom : 1.0;
    const int g = std::max(3, static_cast<int>(6 / zoom));
    const TransformFrame f = Frame();
    int hit = kTransHandleNone;
    for (int k = 0; k < 4 && hit < 0; ++k)
        if (std::abs(p.x - f.corner[k].x) < g && std::abs(p.y - f.corner[k].y) < g)
            hit = k;
    if (hit < 0 && !cornerMode) {
        const POINT mids[4] = {
            {(f.corner[0].x + f.corner[1].x) / 2, (f.corner[0].y + f.corner[1].y) / 2},
            {(f.corner[1].x + f.corner[3].x) / 2, (f.corner[1].y + f.corner[3].y) / 2},
            {(f.corner[2].x + f.corner[3].x) / 2, (f.corner[2].y + f.corner[3].y) / 2},
            {(f.corner[0].x + f.corner[2].x) / 2, (f.corner[0].y + f.corner[2].y) / 2},
        };
        for (int k = 0; k < 4 && hit < 0; ++k)
            if (std::abs(p.x - mids[k].x) < g && std::abs(p.y - mids[k].y) < g)
                hit = kTransHandleEdge0 + k;
    }
    if (hit < 0 && pending && view) {
        const POINT o = viewmap::ImageToCanvas(*view, p);
        std::lock_guard<std::mutex> guard(frameLock_);  // Draw renews okRect
        if (PtInRect(okRect, o))
            hit = kTransHandleOk;
    }
    if (hit < 0) {
        // Even-odd crossing test against the four edges in drawing order.
        const POINT ring[5] = {f.corner[0], f.corner[1], f.corner[3], f.corner[2], f.corner[0]};
        bool inside = false;
        for (int k = 0; k < 4; ++k) {
            const POINT a = ring[k], b = ring[k + 1];
            const POINT lo = a.y <= b.y ? a : b, hi = a.y <= b.y ? b : a;
            if (p.y < lo.y || p.y >= hi.y || lo.y == hi.y)
                continue;
            const int64_t edgeX = lo.x + (static_cast<int64_t>(hi.x) - lo.x) * (p.y - lo.y) / (hi.y - lo.y);
            if (p.x >= edgeX)
                inside = !inside;
        }
        hit = inside ? kTransHandleInside : kTransHandleRotate;
    }
    handle = hit;
    if (view && view->window) {
        int cursor = IDC_ARROW;
        if (hit >= 0 && hit < kTransHandleInside) {
            const POINT at = hit < 4 ? f.corner[hit] : POINT{p.x, p.y};
            const int64_t dx = static_cast<int64_t>(at.x) - centre.x, dy = static_cast<int64_t>(at.y) - centre.y;
            if (std::llabs(dy) < std::llabs(dx) / 8)
                cursor = IDC_SIZEWE;
            else if (std::llabs(dx) < std::llabs(dy) / 8)
                cursor = IDC_SIZENS;
            else
                cursor = dx * dy >= 1 ? IDC_SIZENWSE : IDC_SIZENESW;
        } else if (hit == kTransHandleInside) {
            cursor = IDC_SIZEALL;
        } else if (hit == kTransHandleOk) {
            cursor = IDC_HAND;
        } else if (hit == kTransHandleRotate) {
            cursor = IDC_CROSS;
        }
        view->window->SetCursorId(cursor);
    }
    return hit;
}

namespace {

// The angle of p seen from c: atan(dy / |dx|), and pi minus that for a negative dx. At the centre
// itself there is no angle: NaN tells the caller to keep the one it had.
double AngleFrom(POINT c, POINT p)
{
    const double dx = static_cast<double>(p.x) - c.x;
    const double dy = static_cast<double>(p.y) - c.y;
    if (dx == 0 && dy == 0)
        return std::nan("");
    const double a = std::atan(dy / std::fabs(dx));
    return dx < 0 ? kTransformPi - a : a;
}

POINT Project(POINT from, POINT to, POINT p)
{
    const double dx = static_cast<double>(to.x) - from.x;
    const double dy = static_cast<double>(to.y) - from.y;
    const double len2 = dx * dx + dy * dy;
    if (len2 <= 0)
        return from;
    const double t = ((p.x - from.x) * dx + (p.y - from.y) * dy) / len2;
    return {TransformRoundHalfUp(from.x + t * dx), TransformRoundHalfUp(from.y + t * dy)};
}

}  // namespace

bool CTransTool::DragTo(POINT p)
{
    shiftLock = IsVirtualKeyDown(VK_SHIFT) ? 1 : 0;
    const POINT d{p.x - dragStart.x, p.y - dragStart.y};
    if (cornerMode) {
        POINT next[4];
        std::copy(std::begin(savedCorners), std::end(savedCorners), next);
        if (handle >= 0 && handle < 4) {
            std::copy(std::begin(corners), std::end(corners), next);
            next[handle] = p;
        } else if (handle == kTransHandleInside) {
            for (POINT& c : next)
                c = {c.x + d.x, c.y + d.y};
        } else if (handle == kTransHandleRotate) {
            const double now = AngleFrom(centre, p), start = AngleFrom(centre, dragStart);
            if (std::isnan(now) || std::isnan(start))
                return false;
            const double turnBy = now - start;
            const double c = std::cos(turnBy), s = std::sin(turnBy);
            for (POINT& q : next)
                q = {TransformRoundHalfUp(centre.x + (q.x - centre.x) * c - (q.y - centre.y) * s),
                     TransformRoundHalfUp(centre.y + (q.x - centre.x) * s + (q.y - centre.y) * c)};
        } else {
            return false;
        }
        if (!KeepCornersApart(next))
            return false;
        {
            std::lock_guard<std::mutex> guard(frameLock_);
            std::copy(std::begin(next), std::end(next), corners);
            if (handle != kTransHandleRotate) {
                const int64_t sx = static_cast<int64_t>(next[0].x) + next[1].x + next[2].x + next[3].x;
                const int64_t sy = static_cast<int64_t>(next[0].y) + next[1].y + next[2].y + next[3].y;
                centre = {static_cast<int>(sx / 4), static_cast<int>(sy / 4)};
            }
        }
        RedrawOverlay();
        return true;
    }
    const POINT* c = savedCorners;
    switch (handle) {
    case 0: case 1: case 2: case 3:
        return SetFrame(c[3 - handle], p, false, 0, 0);
    case 4:  // top: along the left edge, bottom-right fixed
        return SetFrame(c[3], Project(c[2], c[0], p), false, 0, 1);
    case 5:  // right: along the bottom edge, top-left fixed
        return SetFrame(c[0], Project(c[2], c[3], p), false, 0, 0);
    case 6:  // bottom: along the right edge, top-left fixed
        return SetFrame(c[0], Project(c[1], c[3], p), false, 0, 1);
    case 7:  // left: along the top edge, bottom-right fixed
        return SetFrame(c[3], Project(c[1], c[0], p), false, 0, 0);
    case kTransHandleInside:
        return SetFrame({c[0].x + d.x, c[0].y + d.y}, {c[3].x + d.x, c[3].y + d.y}, false, 0, 0);
    case kTransHandleRotate: {
        const double now = AngleFrom(centre, p), start = AngleFrom(centre, dragStart);
        if (std::isnan(now) || std::isnan(start))
            return false;  // the pointer on the centre: keep the angle
        return SetFrame(c[0], c[3], true, now + angleAtDown - start, 0);
    }
    default:
        return false;
    }
}

int CTransTool::OnMouseDown(int left, POINT p, UINT)
{
    if (!left || !view || !pending)
        return 1;
    const POINT image = ToImage(p);
    dragStart = image;
    angleAtDown = angle;
    if (HitTest(image) == kTransHandleOk) {
        ApplyAndLeave();
        return 1;
    }
    std::copy(std::begin(corners), std::end(corners), savedCorners);
    captured = 1;
    if (view->window)
        InputRouterFor(view->window).CaptureMouse(view);
    dragging = 1;
    return 1;
}

int CTransTool::OnMouseMove(int, POINT, POINT now)
{
    if (!view || !pending)
        return 0;
    const POINT target = ToImage(now);
    if (!dragging) {
        HitTest(target);
        return 1;
    }
    if (!DragTo(target)) {
        // Search outward from the target by |dx| + |dy| for the nearest point the frame accepts,
        // rows from the top and columns from the left within one distance; bounded work.
        int tries = 0;
        const int64_t limit = std::llabs(static_cast<int64_t>(target.x) - dragStart.x) +
                              std::llabs(static_cast<int64_t>(target.y) - dragStart.y);
        bool found = false;
        for (int64_t dist = 1; dist <= limit && !found && tries < kMaxDragTries; ++dist)
            for (int64_t dy = -dist; dy <= dist && !found && tries < kMaxDragTries; ++dy) {
                const int64_t rest = dist - std::llabs(dy);
                const int64_t xs[2] = {-rest, rest};
                for (int k = 0; k < (rest ? 2 : 1) && !found; ++k) {
                    ++tries;
                    found = DragTo({static_cast<int>(target.x + xs[k]), static_cast<int>(target.y + dy)});
                }
            }
    }
    OnFrameChanged();
    return 1;
}

int CTransTool::OnMouseUp(int left, POINT, UINT)
{
    if (!left || !dragging)
        return 1;
    handle = kTransHandleNone;
    dragging = 0;
    if (captured.load()) {
        captured = 0;
        if (view && view->window)
            InputRouterFor(view->window).ReleaseMouse(view);
    }
    RedrawOverlay();
    OnFrameChanged();
    return 1;
}

void CTransTool::OnCaptureLost(int)
{
    if (!dragging)
        return;
    handle = kTransHandleNone;
    dragging = 0;
    captured = 0;
    RedrawOverlay();
    OnFrameChanged();
}

int CTransTool::OnDoubleClick(int, POINT, UINT)
{
    if (!pending)
        return 0;
    ApplyAndLeave();
    return 1;
}

void CTransTool::ApplyAndLeave()
{
    Apply();
    pending = 0;
    if (view)
        view->DropTool();
}

int CTransTool::OnKey(UINT key, int press, UINT)
{
    if (press) {
        switch (key) {
        case VK_LEFT: Nudge(-1, 0); break;
        case VK_UP: Nudge(0, -1); break;
        case VK_RIGHT: Nudge(1, 0); break;
        case VK_DOWN: Nudge(0, 1); break;
        default: break;
        }
    }
    return 1;
}

void CTransTool::Nudge(int dx, int dy)
{
    if (!pending)
        return;
    const double zoom = view && view->zoom > 0 ? view->zoom : 1.0;
    const int step = std::max(1, static_cast<int>(1 / zoom));
    dx *= step;
    dy *= step;
    if (cornerMode) {
        std::lock_guard<std::mutex> guard(frameLock_);
        for (POINT& c : corners)
            c = {c.x + dx, c.y + dy};
        centre = {centre.x + dx, centre.y + dy};
    } else {
        const POINT a{corners[0].x + dx, corners[0].y + dy};
        const POINT b{corners[3].x + dx, corners[3].y + dy};
        handle = kTransHandleInside;
        SetFrame(a, b, false, 0, 0);
        handle = kTransHandleNone;
    }
    RedrawOverlay();
    OnFrameChanged();
}

void CTransTool::OnFrameChanged()
{
    Render(false);
}

int CTransTool::Render(bool final)
{
    if (!LayerStillThere() || !savedPixels.data)
        return 0;
    const TransformFrame f = Frame();
    RECT box;
    if (final) {
        if (!MakeTransformParams(f, 1, &params, &box))
            return 0;
        CTransformRender transform;
        ScopedPixelBuffer result;
        if (!CProgDlg::RunInto(&transform, &params, TransformText(u"histrans"), &savedPixels, result))
            return 0;
        {
            std::lock_guard<std::recursive_mutex> guard(layer->lock);
            std::swap(layer->pixels, *result.get());
            layer->x = box.left;
            layer->y = box.top;
        }
        document->dirty = 1;
        return 1;
    }
    if (!MakeTransformParams(f, PreviewSamplingStep(view ? view->zoom : 1.0), &params, &box))
        return 0;
    CShapeTransform transform;
    transform.block = params;
    transform.source = &savedPixels;
    if (!transform.SetupQuad())
        return 0;
    ScopedPixelBuffer canvas;
    if (!AllocBgra16Buffer(canvas, box.right - box.left, box.bottom - box.top))
        return 0;
    std::memset(canvas->data, 0, static_cast<size_t>(canvas->byteCount));
    transform.MapPixels(canvas);
    {
        std::lock_guard<std::recursive_mutex> guard(layer->lock);
        if (layer->pixels.data && layer->pixels.byteCount == canvas->byteCount) {
            std::memcpy(layer->pixels.data, canvas->data, static_cast<size_t>(canvas->byteCount));
            layer->pixels.width = canvas->width;
            layer->pixels.height = canvas->height;
            layer->pixels.pixelCount = canvas->pixelCount;
        } else {
            std::swap(layer->pixels, *canvas.get());
        }
        layer->x = box.left;
        layer->y = box.top;
    }
    document->dirty = 1;
    return 1;
}

void CTransTool::RestoreLayer()
{
    if (!LayerStillThere() || !savedPixels.data)
        return;
    ScopedPixelBuffer copy;
    if (!CopyBgra16Buffer(copy, &savedPixels))
        return;
    {
        std::lock_guard<std::recursive_mutex> guard(layer->lock);
        std::swap(layer->pixels, *copy.get());
        layer->x = savedOffset.x;
        layer->y = savedOffset.y;
    }
    document->dirty = 1;
}

int CTransTool::Apply()
{
    startRect = {0, 0, 0, 0};
    if (Render(true)) {
        // A step that cannot be recorded puts the layer back as the tool found it.
        const bool recorded = RecordToolStep(view, kStepLayer, document->currentLayer, TransformText(u"histrans"), 0,
                                             nullptr, 0, [this] {
                                                 RestoreLayer();
                                                 return LayerStillThere() && savedPixels.data != nullptr;
                                             });
        return recorded ? 1 : 0;
    }
    RestoreLayer();
    return 0;
}

void CTransTool::Deactivate()
{
    if (captured.load()) {
        captured = 0;
        if (view && view->window)
            InputRouterFor(view->window).ReleaseMouse(view);
    }
    dragging = 0;
    const bool toConfirm = startRect.right > startRect.left && startRect.bottom > startRect.top;
    if (toConfirm && LayerStillThere()) {
        const TransformFrame f = Frame();
        const RECT s = startRect;
        const bool unchanged = f.corner[0].x == s.left && f.corner[2].x == s.left && f.corner[0].y == s.top &&
                               f.corner[1].y == s.top && f.corner[1].x == s.right && f.corner[3].x == s.right &&
                               f.corner[2].y == s.bottom && f.corner[3].y == s.bottom;
        if (unchanged) {
            // Nothing to ask, but a preview drawn on the way back must not stay in the layer.
            RestoreLayer();
        } else if (ShowMessageBox(TransformText(u"confirmtrans"), kMessageIconQuestion, kMessageButtonsYesNo) == kMessageYesId) {
            Apply();
        } else {
            RestoreLayer();
        }
    }
    startRect = {0, 0, 0, 0};
    pending = 0;
    layer = nullptr;
    document = nullptr;
    FreePixelBuffer(&savedPixels);
    RedrawOverlay();
}

void CTransTool::Draw(PixelBuffer* overlay, DWORD)
{
    if (!view || !overlay || !overlay->data)
        return;
    std::lock_guard<std::mutex> guard(frameLock_);
    okRect = {0, 0, 0, 0};
    if (!pending && !dragging)
        return;
    POINT c[4];
    for (int k = 0; k < 4; ++k)
        c[k] = viewmap::ImageToCanvas(*view, corners[k]);
    viewmap::DrawOverlayLine(overlay, c[0], c[1], kTransformFrameColour, 255);
    viewmap::DrawOverlayLine(overlay, c[1], c[3], kTransformFrameColour, 255);
    viewmap::DrawOverlayLine(overlay, c[3], c[2], kTransformFrameColour, 255);
    viewmap::DrawOverlayLine(overlay, c[2], c[0], kTransformFrameColour, 255);
    auto handleBox = [&](POINT at) {
        for (int y = -3; y <= 3; ++y)
            for (int x = -3; x <= 3; ++x) {
                const bool edge = std::abs(x) == 3 || std::abs(y) == 3;
                viewmap::PutOverlayPixel(overlay, at.x + x, at.y + y, edge ? 0x303030 : kTransformFrameColour, 255);
            }
    };
    for (const POINT& p : c)
        handleBox(p);
    if (!cornerMode) {
        handleBox({(c[0].x + c[1].x) / 2, (c[0].y + c[1].y) / 2});
        handleBox({(c[1].x + c[3].x) / 2, (c[1].y + c[3].y) / 2});
        handleBox({(c[2].x + c[3].x) / 2, (c[2].y + c[3].y) / 2});
        handleBox({(c[0].x + c[2].x) / 2, (c[0].y + c[2].y) / 2});
    }
    if (pending && !okButton.images.empty())
        okRect = DrawFrameOkButton(overlay, okButton.images[0], viewmap::ImageToCanvas(*view, centre),
                                   IsLargeOverlayFrame(c), handle == 0 ? 192 : 256);
}

CTransTool& TransTool()
{
    static CTransTool tool;
    return tool;
}
