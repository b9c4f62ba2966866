#include "tools/mesh_warp_tool.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <string>

#include "app/contracts/edit_view_face.h"
#include "app/contracts/history_store.h"
#include "core/algorithm_thread.h"
#include "core/document.h"
#include "core/engine_host.h"
#include "core/name_shortening.h"
#include "core/resample8.h"
#include "tools/layer_routines.h"
#include "tools/tool_common.h"
#include "ui/render_window.h"
#include "ui/resource_manager.h"
#include "ui/sprite_message.h"

namespace {

constexpr int kBrushIconSize = 30;

// Floor of a / b for b > 0.
int64_t FloorDiv(int64_t a, int64_t b)
{
    return a >= 0 ? a / b : -((-a + b - 1) / b);
}

int64_t CeilDiv(int64_t a, int64_t b)
{
    return -FloorDiv(-a, b);
}

}  // namespace

int CMeshWarpRun::Run()
{
    lastResult_ = 0;
    if (grid.empty() || cellSize < 1 || !source || !source->data || !destination)
        return 0;
    ScopedPixelBuffer work;
    if (!CopyBgra16Buffer(work, source))
        return 0;
    auto moved = [this](int c, int r) {
        const MeshNode& node = grid[static_cast<size_t>(r) * columns + c];
        return node.dx != 0.0 || node.dy != 0.0;
    };
    for (int r = 0; r + 1 < rows; ++r)
        for (int c = 0; c + 1 < columns; ++c)
            if (moved(c, r) || moved(c + 1, r) || moved(c, r + 1) || moved(c + 1, r + 1))
                WarpCell(work.get(), c, r);
    {
        // The base layer is drawn while we write it: the whole result goes in under its lock.
        std::unique_lock<std::recursive_mutex> guard;
        if (targetLock_)
            guard = std::unique_lock<std::recursive_mutex>(*targetLock_);
        if (!CopyBgra16Buffer(destination, work.get()))
            return 0;
    }
    lastResult_ = 1;
    return 1;
}

int MeshFirstBrushSize(int width, int height)
{
    return std::max(std::min(width, height) / 3, std::max(width, height) / 10);
}

int MeshLargestBrushSize(int width, int height)
{
    return std::max(std::min(width, height) / 2, std::max(width, height) / 5);
}

int MeshSteppedBrushSize(int size, bool enlarge, int width, int height)
{
    if (!enlarge)
        return std::max(1, static_cast<int>(2LL * size / 3));
    const int cap = std::min(kBrushSizeMax, MeshLargestBrushSize(width, height));
    return static_cast<int>(std::min<int64_t>(cap, (4LL * size + 2) / 3));
}

// ---------------------------------------------------------------------------------------------

CShapeChangeTool::CShapeChangeTool()
{
    brush.size = 1;
    brush.softness = 50;
    brush.opacity = 100;
}

CShapeChangeTool::~CShapeChangeTool()
{
    FreePixelBuffer(&canvasCopy);
    FreePixelBuffer(&strokeSource);
    FreePixelBuffer(&cursorImage);
}

COVDoc* CShapeChangeTool::Document() const
{
    return view ? view->document : nullptr;
}

COVLayer* CShapeChangeTool::WarpedLayer() const
{
    COVDoc* doc = Document();
    if (!doc || !hasWarpedLayer_)
        return nullptr;
    for (const auto& layer : doc->layers)
        if (layer->id == warpedLayerId_)
            return layer.get();
    return nullptr;
}

void CShapeChangeTool::SetChanged()
{
    if (COVDoc* doc = Document())
        std::atomic_ref<int32_t>(doc->dirty).store(1);
}

int CShapeChangeTool::Create(int toolId, const PixelBuffer* toolIcon, const char16_t* tipText)
{
    if (!toolIcon || !toolIcon->data)
        return 0;
    id = toolId;
    icon = toolIcon;
    CopyTextTruncated(tip, 128, tipText ? tipText : u"");
    const RECT r{0, 0, 250, 40};
    if (!panel.Create(nullptr, CurrentRenderWindow.constructed.load(), kToolPanelIdBase + toolId, &r, 5))
        return 0;
    ClearImageList(&buttonIcons);
    if (!LoadImageStrip(&buttonIcons, Resources.painter.SkinPath(u"undoreset.png"), 24) ||
        buttonIcons.images.size() < 2)
        return 0;
    if (!brush.MakePreview(kBrushIconSize))
        return 0;
    const std::u16string brushLabel = ToolText(u"setbrushshort"), brushTip = ToolText(u"setbrush");
    const std::u16string undoTip = ToolText(u"undoredo"), resetTip = ToolText(u"resetorg");
    const RECT brushRect{0, 5, 120, 35}, undoRect{120, 5, 155, 35}, resetRect{155, 5, 185, 35};
    if (!panel.AddItem(kMeshBrushItem, &brushRect, 1, brushLabel.c_str(), brushTip.c_str(), &brush.preview) ||
        !panel.AddItem(kMeshUndoRedoItem, &undoRect, 1, u"", undoTip.c_str(), buttonIcons.images[0]) ||
        !panel.AddItem(kMeshResetItem, &resetRect, 1, u"", resetTip.c_str(), buttonIcons.images[1]))
        return 0;
    optionsPanel = &panel;
    return 1;
}

bool CShapeChangeTool::TakeTarget()
{
    COVDoc* doc = Document();
    target = nullptr;
    meshTransform.SetTargetLock(nullptr);
    hasWarpedLayer_ = 0;
    COVLayer* current = doc ? doc->GetCurrentLayer() : nullptr;
    if (!current)
        return false;
    if (current->positioned) {
        if (!CopyLayerToCanvas(doc, current, &canvasCopy))
            return false;
        target = &canvasCopy;
        warpedLayerId_ = current->id;
    } else {
        COVLayer* base = doc->GetLayer(0);
        if (!base || !base->pixels.data)
            return false;
        FreePixelBuffer(&canvasCopy);
        target = &base->pixels;
        meshTransform.SetTargetLock(&base->lock);
        warpedLayerId_ = base->id;
    }
    hasWarpedLayer_ = 1;
    return true;
}

bool CShapeChangeTool::InitMeshGrid()
{
    if (!target || !target->data)
        return false;
    spacing = std::max(4, brush.size / 4);
    columns = static_cast<int32_t>(CeilDiv(target->width, spacing));
    rows = static_cast<int32_t>(CeilDiv(target->height, spacing));
    try {
        grid.assign(static_cast<size_t>(rows) * static_cast<size_t>(columns), MeshNode{0, 0});
    } catch (const std::bad_alloc&) {
        grid.clear();
        return false;
    }
    return true;
}

void CShapeChangeTool::RebuildBrush(bool capSize)
{
    PaintBrush next;
    next.size = brush.size;
    next.softness = brush.softness;
    next.opacity = brush.opacity;
    next.BuildMask(capSize);
    if (next.mask.data)
        next.MakePreview(kBrushIconSize);
    {
        // Draw reads the mask on the render thread.
        std::lock_guard<std::mutex> guard(cursorLock_);
        std::swap(brush.mask, next.mask);
        std::swap(brush.preview, next.preview);
        brush.size = next.size;
    }
    if (optionsPanel)
        panel.SetItemImage(kMeshBrushItem, &brush.preview);
}

void CShapeChangeTool::MakeBrushCursor(bool lockHeld)
{
    std::unique_lock<std::mutex> guard(cursorLock_, std::defer_lock);
    if (!lockHeld)
        guard.lock();
    const double zoom = view && view->zoom > 0 ? view->zoom : 1.0;
    cursorZoom = zoom;
    FreePixelBuffer(&cursorImage);
    const int side = brush.mask.width;
    if (!brush.mask.data || side < 1)
        return;
    ScopedPixelBuffer full;
    if (!AllocBgra8Buffer(full, side, brush.mask.height))
        return;
    for (int y = 0; y < brush.mask.height; ++y)
        for (int x = 0; x < side; ++x) {
            uint8_t* p = Bgra8PixelAddress(full, x, y);
            p[0] = p[1] = p[2] = 255;
            p[3] = brush.mask.data[static_cast<size_t>(y) * side + x];
        }
    if (zoom == 1.0) {
        std::swap(cursorImage, *full.get());
        return;
    }
    const double scaled = std::min(65536.0, side * zoom);
    const int n = std::max(1, static_cast<int>(scaled));
    RectI32 whole{0, 0, 0, 0};
    if (!ScaleBgra8Buffer(full, &cursorImage, n, n, 2, &whole))
        FreePixelBuffer(&cursorImage);
}

int CShapeChangeTool::Activate()
{
    COVDoc* doc = Document();
    if (!doc || doc->layers.empty() || doc->width <= 0 || doc->height <= 0)
        return 0;
    brush.softness = 50;
    brush.opacity = 100;
    brush.size = std::max(1, MeshFirstBrushSize(doc->width, doc->height));
    RebuildBrush(false);
    if (!brush.mask.data || !TakeTarget())
        return 0;
    MakeBrushCursor(false);
    if (!InitMeshGrid())
        return 0;
    FreePixelBuffer(&strokeSource);
    stroking = 0;
    warpPending = 0;
    modified = 0;
    {
        std::lock_guard<std::mutex> guard(cursorLock_);
        cursorPoint = {-1, -1};
    }
    active_ = 1;
    return 1;
}

void CShapeChangeTool::ReleaseCapture()
{
    if (!captured.load())
        return;
    captured = 0;
    ReleaseMouseFor(view);
}

int CShapeChangeTool::OnMouseMove(int leftHeld, POINT last, POINT now)
{
    COVDoc* doc = Document();
    if (!view || !doc || !active_)
        return 0;
    const POINT image = CanvasToImage(*view, now);
    const POINT viewPoint{now.x + view->canvasRect.left, now.y + view->canvasRect.top};
    const bool outside = image.x < 0 || image.y < 0 || image.x >= doc->width || image.y >= doc->height ||
                         now.y < 0 || now.y >= view->CanvasHeight() || view->IsOverPanel(viewPoint);
    if (outside) {
        SetToolCursor(view, IDC_ARROW);
        {
            std::lock_guard<std::mutex> guard(cursorLock_);
            cursorPoint = {-1, -1};
        }
        stroking = 0;
        ReleaseCapture();
    } else {
        SetToolCursor(view, IDC_CROSS);
        bool wasOutside;
        {
            std::lock_guard<std::mutex> guard(cursorLock_);
            wasOutside = cursorPoint.x == -1 && cursorPoint.y == -1;
            cursorPoint = now;
        }
        if (wasOutside && !captured.load()) {
            captured = 1;
            CaptureMouseFor(view);
        }
    }
    MarkOverlayDirty(view);
    // A release the view never passed on (the button let go elsewhere) ends the stroke here.
    if (stroking && !leftHeld)
        stroking = 0;
    if (stroking)
        StrokeSegment(last, now);
    return 1;
}

int CShapeChangeTool::OnMouseDown(int left, POINT, UINT)
{
    // Strokes are left-button only: the view never passes the right button's release on, so a
    // stroke begun with it would never end.
    if (!left || !view || !active_)
        return 1;
    // The running warp reads the stroke's source and writes the target: both settle first.
    SettleWarps();
    if (!target || !target->data || !CopyBgra16Buffer(&strokeSource, target))
        return 1;
    stroking = 1;
    std::fill(grid.begin(), grid.end(), MeshNode{0, 0});
    return 1;
}

int CShapeChangeTool::OnMouseUp(int, POINT, UINT)
{
    stroking = 0;
    return 1;
}

void CShapeChangeTool::OnCaptureLost(int)
{
    stroking = 0;
    captured = 0;
    std::lock_guard<std::mutex> guard(cursorLock_);
    cursorPoint = {-1, -1};
}

void CShapeChangeTool::StrokeSegment(POINT a, POINT b)
{
    if ((a.x == b.x && a.y == b.y) || !view)
        return;
    const double z = view->zoom > 0 ? view->zoom : 1.0;
    const double dx = static_cast<double>(b.x) - a.x, dy = static_cast<double>(b.y) - a.y;
    const double length = std::hypot(dx, dy);
    for (int64_t t = 0; t < length; ++t) {
        const double u = static_cast<double>(t) / length;
        const POINT sample{static_cast<int>(static_cast<int64_t>(a.x + dx * u + 0.5)),
                           static_cast<int>(static_cast<int64_t>(a.y + dy * u + 0.5))};
        const POINT at = CanvasToImage(*view, sample);
        const double step = std::min(length, static_cast<double>(t + 1)) - static_cast<double>(t);
        PushMesh(at.x, at.y, step * dx / length / z, step * dy / length / z);
    }
    RunWarp();
}

void CShapeChangeTool::PushMesh(int x, int y, double dx, double dy)
{
    const PixelBuffer& mask = brush.mask;
    if (!mask.data || rows < 3 || columns < 3 || grid.size() != static_cast<size_t>(rows) * columns)
        return;
    const int64_t mw = mask.width, mh = mask.height;
    // Node (j, i) reads mask column j * spacing + mw / 2 - x: only the nodes within the mask count.
    const int64_t left = static_cast<int64_t>(x) - mw / 2, top = static_cast<int64_t>(y) - mh / 2;
    const int64_t j0 = std::max<int64_t>(1, CeilDiv(left, spacing));
    const int64_t j1 = std::min<int64_t>(columns - 2, FloorDiv(left + mw - 1, spacing));
    const int64_t i0 = std::max<int64_t>(1, CeilDiv(top, spacing));
    const int64_t i1 = std::min<int64_t>(rows - 2, FloorDiv(top + mh - 1, spacing));
    for (int64_t i = i0; i <= i1; ++i) {
        const int64_t mr = i * spacing - top;
        const uint8_t* maskRow = mask.data + static_cast<size_t>(mr) * static_cast<size_t>(mw);
        for (int64_t j = j0; j <= j1; ++j) {
            const int m = maskRow[j * spacing - left] / 2;
            if (m <= 0)
                continue;
            MeshNode& node = grid[static_cast<size_t>(i) * columns + static_cast<size_t>(j)];
            node.dx -= m * dx / 256;
            node.dy -= m * dy / 256;
        }
    }
}

void CShapeChangeTool::RunWarp()
{
    if (!view || !target || !target->data || !strokeSource.data || grid.empty())
        return;
    // At most one warp runs and one waits; the waiting one takes the latest grid when it starts.
    if (warpInFlight) {
        warpPending = 1;
        return;
    }
    if (!meshTransform.SetMesh(grid.data(), spacing, columns, rows))
        return;
    AlgorithmNotifySprite = view;
    warpInFlight = 1;
    if (!StartAlgorithm(&meshTransform, &strokeSource, target, nullptr, kMeshWarpJobCode))
        warpInFlight = 0;
}

void CShapeChangeTool::WriteBack()
{
    if (target != &canvasCopy || !canvasCopy.data)
        return;
    if (COVLayer* layer = WarpedLayer())
        CopyCanvasToLayer(layer, &canvasCopy);
}

void CShapeChangeTool::CompleteWarp()
{
    warpInFlight = 0;
    if (meshTransform.Succeeded())
        modified = 1;
    // The write-back reads the canvas copy, which the next warp writes: it goes first.
    WriteBack();
    SetChanged();
    if (warpPending) {
        warpPending = 0;
        RunWarp();
    }
}

void CShapeChangeTool::SettleWarps()
{
    while (warpInFlight) {
        AlgorithmThread.WaitUntilIdle(-1);
        CompleteWarp();
    }
    warpPending = 0;
}

int CShapeChangeTool::OnMessage(SpriteMessage* message)
{
    if (!message)
        return 0;
    if (message->message == SM_ALGORITHM && !message->sender) {
        if (message->wparam != kMeshWarpJobCode + 1000)
            return 0;
        // Handled already by whoever settled the warps; or the message of a warp that finished
        // before the one in flight was started, in which case that one is waited for.
        if (!warpInFlight)
            return 1;
        AlgorithmThread.WaitUntilIdle(-1);
        CompleteWarp();
        return 1;
    }
    if (message->message != SM_PANEL_CLICK || !active_)
        return 0;
    switch (message->wparam) {
    case kMeshBrushItem: OpenBrushDialog(); return 1;
    case kMeshUndoRedoItem: SwapStroke(); return 1;
    case kMeshResetItem: ResetToHistoryStep(); return 1;
    default: return 0;
    }
}

void CShapeChangeTool::OpenBrushDialog()
{
    SettleWarps();
    COVDoc* doc = Document();
    if (!doc)
        return;
    POINT at{0, 5};
    panel.PointToWindow(&at, {0, 5});
    PaintBrush edited = brush;
    if (!edited.RunBrushDialog(MeshLargestBrushSize(doc->width, doc->height), at))
        return;
    brush.softness = edited.softness;
    brush.opacity = edited.opacity;
    brush.size = edited.size;
    RebuildBrush(true);
    MakeBrushCursor(false);
    MarkOverlayDirty(view);
    if (!InitMeshGrid())
        DeselectTool(view);
}

void CShapeChangeTool::SwapStroke()
{
    SettleWarps();
    if (!strokeSource.data || !target || !target->data)
        return;
    {
        std::unique_lock<std::recursive_mutex> guard;
        if (meshTransform.TargetLock())
            guard = std::unique_lock<std::recursive_mutex>(*meshTransform.TargetLock());
        std::swap(*target, strokeSource);
    }
    WriteBack();
    SetChanged();
}

void CShapeChangeTool::ResetToHistoryStep()
{
    SettleWarps();
    stroking = 0;
    if (!view || !view->history)
        return;
    GoToHistoryStep(view->history, view->history->CurrentIndex(), false);
    // The replay may have replaced the layers: the old target may be gone.
    FreePixelBuffer(&strokeSource);
    modified = 0;
    SetChanged();
    if (!TakeTarget() || !InitMeshGrid())
        DeselectTool(view);
}

void CShapeChangeTool::ResizeBrush(int direction)
{
    COVDoc* doc = Document();
    if (!doc)
        return;
    brush.size = MeshSteppedBrushSize(brush.size, direction > 0, doc->width, doc->height);
    // A step down from an uncapped first size stays above the brush range.
    RebuildBrush(false);
    MakeBrushCursor(false);
    MarkOverlayDirty(view);
}

int CShapeChangeTool::OnKey(UINT key, int press, UINT)
{
    if (press || !active_)
        return 0;
    if (key == '+' || key == '=' || key == 'A' || key == 'a')
        ResizeBrush(1);
    else if (key == '-' || key == 'Z' || key == 'z')
        ResizeBrush(-1);
    return 0;
}

void CShapeChangeTool::Draw(PixelBuffer* overlay, DWORD)
{
    if (!view || !overlay || !overlay->data)
        return;
    std::lock_guard<std::mutex> guard(cursorLock_);
    if (view->zoom != cursorZoom)
        MakeBrushCursor(true);
    if (!cursorImage.data || cursorPoint.x < 1)
        return;
    const int strength = stroking ? 32 : 64;
    const int left = cursorPoint.x - cursorImage.width / 2;
    const int top = cursorPoint.y - cursorImage.height / 2;
    const int y0 = std::max(0, -top), y1 = std::min(cursorImage.height, overlay->height - top);
    const int x0 = std::max(0, -left), x1 = std::min(cursorImage.width, overlay->width - left);
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            const int a = Bgra8PixelAddress(&cursorImage, x, y)[3];
            if (a != 0)
                PutOverlayPixel(overlay, left + x, top + y, 0xFFFFFF, static_cast<uint8_t>(a * strength / 256));
        }
}

void CShapeChangeTool::Deactivate()
{
    // A warp still running writes the target and its completion would come after we are gone:
    // it is waited for and completed here, so its result is written back and recorded.
    SettleWarps();
    stroking = 0;
    ReleaseCapture();
    {
        std::lock_guard<std::mutex> guard(cursorLock_);
        FreePixelBuffer(&cursorImage);
        cursorZoom = 0;
        cursorPoint = {-1, -1};
    }
    grid.clear();
    grid.shrink_to_fit();
    FreePixelBuffer(&strokeSource);
    COVDoc* doc = Document();
    if (modified && active_ && doc && view->history) {
        COVLayer* layer = WarpedLayer();
        const int index = layer ? doc->FindLayerByImage(&layer->pixels) : -1;
        if (index >= 0) {
            // A warp whose step cannot be recorded goes back to the history's current step.
            const std::u16string label = ToolText(u"hisShape");
            RecordToolStep(view, kStepLayer, index, label.c_str(), 0, nullptr, 0);
        }
    }
    modified = 0;
    active_ = 0;
    target = nullptr;
    meshTransform.SetTargetLock(nullptr);
    hasWarpedLayer_ = 0;
    FreePixelBuffer(&canvasCopy);
}

CShapeChangeTool& ShapeChangeTool()
{
    static CShapeChangeTool& tool = *new CShapeChangeTool;
    return tool;
}
