#include "tools/brush_tools.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "algorithms/filters/inpaint.h"
#include "algorithms/filters/red_eye.h"
#include "app/contracts/history_store.h"
#include "app/contracts/mask_planes.h"
#include "core/colour.h"
#include "core/document.h"
#include "core/resample8.h"
#include "dialogs/progress_dialog.h"
#include "tools/tool_common.h"
#include "tools/view_mapping.h"
#include "ui/colour_picker.h"
#include "ui/input_router.h"
#include "ui/message_box.h"
#include "ui/render_window.h"
#include "ui/resource_manager.h"
#include "ui/settings_store.h"
#include "ui/sprite_message.h"

namespace {

const char16_t* Text(std::u16string_view key)
{
    const char16_t* text = Resources.Text(key);
    return text ? text : u"";
}

std::string Ascii(const char16_t* text)
{
    std::string out;
    for (; text && *text; ++text)
        out.push_back(static_cast<char>(*text < 128 ? *text : '_'));
    return out;
}

bool Empty(const RECT& r)
{
    return r.right <= r.left || r.bottom <= r.top;
}

void Unite(RECT* into, const RECT& r)
{
    if (Empty(r))
        return;
    if (Empty(*into)) {
        *into = r;
        return;
    }
    into->left = std::min(into->left, r.left);
    into->top = std::min(into->top, r.top);
    into->right = std::max(into->right, r.right);
    into->bottom = std::max(into->bottom, r.bottom);
}

RECT Clip(RECT r, int width, int height)
{
    r.left = std::clamp<int>(r.left, 0, width);
    r.top = std::clamp<int>(r.top, 0, height);
    r.right = std::clamp<int>(r.right, r.left, width);
    r.bottom = std::clamp<int>(r.bottom, r.top, height);
    return r;
}

uint8_t* CoverageRow(const PixelBuffer& plane, int y)
{
    return plane.data + static_cast<size_t>(y) * plane.width;
}

bool SameSize(const PixelBuffer& a, const PixelBuffer& b)
{
    return a.data && b.data && a.width == b.width && a.height == b.height;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The base.

CPaintTool::CPaintTool(const char16_t* name)
{
    CopyTextTruncated(brushName, 32, name ? name : u"");
    brush.size = 8;
}

CPaintTool::~CPaintTool()
{
    FreePixelBuffer(&cursorImage);
    FreePixelBuffer(&before);
    FreePixelBuffer(&coverage);
}

int CPaintTool::Create(int toolId, const PixelBuffer* toolIcon, const char16_t* tipText)
{
    if (!toolIcon || !toolIcon->data)
        return 0;
    id = toolId;
    icon = toolIcon;
    CopyTextTruncated(tip, 128, tipText ? tipText : u"");
    CRenderWindow* window = CurrentRenderWindow.constructed.load();
    const RECT r{0, 0, 250, 40};
    if (!panel.Create(nullptr, window, kBrushPanelIdBase + toolId, &r, 5))
        return 0;
    if (!brush.MakePreview(35))
        return 0;
    const RECT item{0, 2, 120, 38};
    if (!panel.AddItem(kBrushPanelItemId, &item, 1, Text(u"setbrushshort"), Text(u"setbrush"), &brush.preview))
        return 0;
    optionsPanel = &panel;
    return 1;
}

COVDoc* CPaintTool::Document() const
{
    return view ? view->document : nullptr;
}

COVLayer* CPaintTool::TargetLayer() const
{
    COVDoc* doc = Document();
    if (!doc || !target)
        return nullptr;
    const int index = doc->FindLayerByImage(target);
    return index >= 0 ? doc->GetLayer(index) : nullptr;
}

void CPaintTool::RedrawOverlay()
{
    if (view)
        view->Overlay().dirty = 1;
}

void CPaintTool::SetMarkedDirty()
{
    if (COVDoc* doc = Document())
        doc->dirty = 1;
}

void CPaintTool::RefreshPanelIcon()
{
    if (optionsPanel)
        panel.SetItemImage(kBrushPanelItemId, &brush.preview);
}

void CPaintTool::ReadBrushSettings()
{
    if (!brushName[0])
        return;
    const std::string name = Ascii(brushName);
    brush.size = static_cast<int32_t>(ReadSettingDword(kPaintSettingsSection, "PaintSize_" + name, 8));
    brush.opacity = static_cast<int32_t>(ReadSettingDword(kPaintSettingsSection, "PaintOpacity_" + name, 100));
    brush.softness = static_cast<int32_t>(ReadSettingDword(kPaintSettingsSection, "PaintSoft_" + name, 50));
    brush.Clamp();
}

void CPaintTool::WriteBrushSettings() const
{
    if (!brushName[0])
        return;
    const std::string name = Ascii(brushName);
    WriteSettingDword(kPaintSettingsSection, "PaintSize_" + name, static_cast<uint32_t>(brush.size));
    WriteSettingDword(kPaintSettingsSection, "PaintOpacity_" + name, static_cast<uint32_t>(brush.opacity));
    WriteSettingDword(kPaintSettingsSection, "PaintSoft_" + name, static_cast<uint32_t>(brush.softness));
}

int CPaintTool::Activate()
{
    COVDoc* doc = Document();
    COVLayer* layer = doc ? doc->GetCurrentLayer() : nullptr;
    if (layer && !layer->visible) {
        ShowMessageBox(Text(u"paintinvisible"), kMessageIconError, kMessageButtonsOk);
        return 0;
    }
    ReadBrushSettings();
    if (!brush.BuildMask() || !brush.MakePreview(35))
        return 0;
    RefreshPanelIcon();
    target = layer && layer->pixels.data ? &layer->pixels : nullptr;
    FreePixelBuffer(&coverage);
    if (!doc || !AllocPlane8Buffer(&coverage, doc->width, doc->height))
        return 0;
    std::memset(coverage.data, 0, static_cast<size_t>(doc->width) * doc->height);
    historyIndexAtActivation = view && view->history ? view->history->CurrentIndex() : -1;
    layerIndexAtActivation = doc->currentLayer;
    lastPoint = {-1, -1};
    stroking = 0;
    cursorZoom = -1;
    active = 1;
    return 1;
}

void CPaintTool::ReleaseCapture()
{
    if (!captured.load())
        return;
    captured = 0;
    if (view && view->window)
        InputRouterFor(view->window).ReleaseMouse(view);
    lastPoint = {-1, -1};
}

void CPaintTool::Deactivate()
{
    if (stroking) {
        stroking = 0;
        EndStroke();
    }
    ReleaseCapture();
    {
        std::lock_guard<std::mutex> guard(cursorLock_);
        FreePixelBuffer(&cursorImage);
        cursorZoom = -1;
    }
    if (!active)
        return;
    active = 0;
    WriteBrushSettings();
    COVDoc* doc = Document();
    if (wideBrushUsed && doc && TargetLayer()) {
        // Going back in the history may free the target: its pixels are copied first.
        ScopedPixelBuffer painted;
        if (CopyBgra16Buffer(painted, target)) {
            if (view->history && historyIndexAtActivation >= 0)
                GoToHistoryStep(view->history, historyIndexAtActivation, true);
            COVLayer* layer = doc->GetLayer(layerIndexAtActivation);
            if (layer && SameSize(layer->pixels, *painted.get())) {
                {
                    std::lock_guard<std::recursive_mutex> guard(layer->lock);
                    std::memcpy(layer->pixels.data, painted->data, static_cast<size_t>(painted->byteCount));
                }
                RecordLayerStep();
            }
            doc->dirty = 1;
        }
    }
    FreePixelBuffer(&before);
    FreePixelBuffer(&coverage);
    target = nullptr;
}

int CPaintTool::OnKey(UINT key, int press, UINT)
{
    if (press)
        return 0;
    if (key == '+' || key == '=' || key == 'A' || key == 'a')
        ChangeSize(true);
    else if (key == '-' || key == 'Z' || key == 'z')
        ChangeSize(false);
    return 0;
}

void CPaintTool::ChangeSize(bool enlarge)
{
    COVDoc* doc = Document();
    const int w = doc ? doc->width : 0;
    const int h = doc ? doc->height : 0;
    brush.size = SteppedBrushSize(brush.size, enlarge, w, h);
    brush.BuildMask();
    brush.MakePreview(35);
    RefreshPanelIcon();
    BuildCursor(view ? view->zoom : 1.0);
    RedrawOverlay();
}

int CPaintTool::OnMessage(SpriteMessage* message)
{
    if (message && message->message == SM_PANEL_CLICK && message->wparam == kBrushPanelItemId) {
        ShowBrushDialog();
        return 1;
    }
    return 0;
}

void CPaintTool::ShowBrushDialog()
{
    COVDoc* doc = Document();
    const int largest = doc ? LargestBrushSize(doc->width, doc->height) : kBrushSizeMax;
    POINT at{-1, -1};
    if (optionsPanel) {
        POINT corner{0, 0};
        panel.PointToWindow(&corner, {0, 0});
        at = {corner.x + 38, corner.y + 38};
    }
    if (!brush.RunBrushDialog(largest, at))
        return;
    brush.MakePreview(35);
    RefreshPanelIcon();
    BuildCursor(view ? view->zoom : 1.0);
    RedrawOverlay();
}

void CPaintTool::BuildCursor(double zoom)
{
    ScopedPixelBuffer picture;
    if (brush.mask.data) {
        const int side = brush.mask.width;
        ScopedPixelBuffer full;
        if (AllocBgra8Buffer(full, side, side)) {
            for (int y = 0; y < side; ++y)
                for (int x = 0; x < side; ++x) {
                    uint8_t* p = Bgra8PixelAddress(full, x, y);
                    p[0] = p[1] = p[2] = 255;
                    p[3] = brush.mask.data[static_cast<size_t>(y) * side + x];
                }
            if (zoom == 1.0) {
                std::swap(*picture.get(), *full.get());
            } else {
                const int n = std::max(1, static_cast<int>(side * zoom));
                RectI32 whole{0, 0, 0, 0};
                if (!ScaleBgra8Buffer(full, picture, n, n, 2, &whole))
                    FreePixelBuffer(picture);
            }
        }
    }
    std::lock_guard<std::mutex> guard(cursorLock_);
    std::swap(cursorImage, *picture.get());
    cursorZoom = zoom;
}

void CPaintTool::Draw(PixelBuffer* overlay, DWORD)
{
    if (!view || !overlay || !overlay->data)
        return;
    // The picture is rebuilt on the UI thread (moves, size changes), which owns the brush's mask.
    std::lock_guard<std::mutex> guard(cursorLock_);
    if (!cursorImage.data || lastPoint.x < 1)
        return;
    const int strength = stroking ? 32 : 64;
    const int left = lastPoint.x - cursorImage.width / 2;
    const int top = lastPoint.y - cursorImage.height / 2;
    for (int y = 0; y < cursorImage.height; ++y) {
        const int oy = top + y;
        if (oy < 0 || oy >= overlay->height)
            continue;
        for (int x = 0; x < cursorImage.width; ++x) {
            const int ox = left + x;
            if (ox < 0 || ox >= overlay->width)
                continue;
            const int a = Bgra8PixelAddress(&cursorImage, x, y)[3];
            if (a == 0)
                continue;
            viewmap::PutOverlayPixel(overlay, ox, oy, 0xFFFFFF, static_cast<uint8_t>(strength * a / 256));
        }
    }
}

int CPaintTool::OnMouseMove(int leftHeld, POINT last, POINT now)
{
    if (!leftHeld && last.x == now.x && last.y == now.y)
        return 0;
    COVDoc* doc = Document();
    if (!view || !doc)
        return 0;
    const POINT image = viewmap::CanvasToImage(*view, now);
    const POINT viewPoint{now.x + view->canvasRect.left, now.y + view->canvasRect.top};
    const bool onImage = image.x >= 0 && image.y >= 0 && image.x < doc->width && image.y < doc->height &&
                         now.y < view->CanvasHeight() && !view->IsOverPanel(viewPoint);
    if (!onImage) {
        // Off the picture with no stroke going the mouse goes back to the view, so that its panels
        // (and the tool's own) can be clicked; a stroke keeps it until the button is released.
        if (!stroking)
            ReleaseCapture();
        lastPoint = stroking ? now : POINT{-1, -1};
        RedrawOverlay();
        return 1;
    }
    if (view->window)
        view->window->SetCursorId(IDC_CROSS);
    if (cursorZoom != view->zoom)
        BuildCursor(view->zoom);
    if (lastPoint.x == -1 && !captured.load()) {
        captured = 1;
        if (view->window)
            InputRouterFor(view->window).CaptureMouse(view);
    }
    lastPoint = now;
    RedrawOverlay();
    if (stroking) {
        const POINT from = viewmap::CanvasToImage(*view, last);
        const bool fromInside = from.x >= 0 && from.y >= 0 && from.x < doc->width && from.y < doc->height;
        if (fromInside) {
            if (leftHeld) {
                StrokeTo(from, image);
            } else {
                stroking = 0;
                EndStroke();
            }
        }
    }
    return 1;
}

int CPaintTool::OnMouseDown(int left, POINT p, UINT)
{
    if (!left || stroking || !view)
        return 1;
    if (BeginStroke()) {
        const POINT image = viewmap::CanvasToImage(*view, p);
        StrokeTo(image, image);
    }
    return 1;
}

int CPaintTool::OnMouseUp(int left, POINT, UINT)
{
    if (left && stroking) {
        stroking = 0;
        EndStroke();
    }
    return 1;
}

void CPaintTool::OnCaptureLost(int)
{
    if (stroking) {
        stroking = 0;
        EndStroke();
    }
    captured = 0;
    lastPoint = {-1, -1};
}

bool CPaintTool::BeginStroke()
{
    if (!TargetLayer()) {
        if (view)
            view->SetTool(nullptr);
        return false;
    }
    FreePixelBuffer(&before);
    if (!CopyBgra16Buffer(&before, target))
        return false;
    COVDoc* doc = Document();
    if (!SameSize(coverage, coverage) || coverage.width != doc->width || coverage.height != doc->height) {
        // The document changed size since the activation (an undo of a crop, say).
        FreePixelBuffer(&coverage);
        if (!AllocPlane8Buffer(&coverage, doc->width, doc->height))
            return false;
    }
    std::memset(coverage.data, 0, static_cast<size_t>(coverage.width) * coverage.height);
    stroking = 1;
    dabRect = {0, 0, 0, 0};
    strokeRect = {0, 0, 0, 0};
    return true;
}

void CPaintTool::StrokeTo(POINT a, POINT b)
{
    if (!coverage.data || !brush.mask.data)
        return;
    const int w = brush.mask.width;
    const int half = w / 2;
    const int docW = coverage.width;
    const int docH = coverage.height;
    if (w < kWideBrushSide) {
        const RECT box{std::min(a.x, b.x) - half, std::min(a.y, b.y) - half, std::max(a.x, b.x) + (w - half),
                       std::max(a.y, b.y) + (w - half)};
        dabRect = Clip(box, docW, docH);
        Unite(&strokeRect, dabRect);
        // The profile is read up to two places past its end (k + 1 with k up to length + 1): padded.
        const int length = w - half;
        std::vector<int> profile(static_cast<size_t>(length) + 3, 0);
        const uint8_t* middle = brush.mask.data + static_cast<size_t>(half) * w;
        for (int k = 0; k < length; ++k)
            profile[k] = middle[half + k];
        const double vx = b.x - a.x;
        const double vy = b.y - a.y;
        const double len2 = vx * vx + vy * vy;
        for (int y = dabRect.top; y < dabRect.bottom; ++y) {
            uint8_t* row = CoverageRow(coverage, y);
            for (int x = dabRect.left; x < dabRect.right; ++x) {
                if (row[x] >= 255)
                    continue;
                double px = x - a.x;
                double py = y - a.y;
                if (len2 > 0) {
                    const double t = (px * vx + py * vy) / len2;
                    if (t >= 1) {
                        px = x - b.x;
                        py = y - b.y;
                    } else if (t > 0) {
                        px -= t * vx;
                        py -= t * vy;
                    }
                }
                const double s = std::sqrt(px * px + py * py);
                const int k = static_cast<int>(s);
                if (k > length + 1)
                    continue;
                const double f = s - k;
                const int v = static_cast<int>(std::lround(profile[k] * (1 - f) + profile[k + 1] * f)) * brush.opacity / 100;
                if (v > row[x])
                    row[x] = static_cast<uint8_t>(std::min(v, 255));
            }
        }
    } else {
        if (Empty(dabRect))
            dabRect = Clip({std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x) + 1, std::max(a.y, b.y) + 1},
                           docW, docH);
        wideBrushUsed = 1;
        const int64_t dx = static_cast<int64_t>(b.x) - a.x;
        const int64_t dy = static_cast<int64_t>(b.y) - a.y;
        const int64_t n = std::max(std::llabs(dx), std::llabs(dy));
        const int h = brush.mask.height;
        for (int64_t i = 0; i <= n; ++i) {
            const int cx = static_cast<int>(a.x + (n ? dx * i / n : 0));
            const int cy = static_cast<int>(a.y + (n ? dy * i / n : 0));
            if (cx < 0 || cy < 0 || cx >= docW || cy >= docH)
                continue;
            const int left = cx - half;
            const int top = cy - h / 2;
            const int y0 = std::max(0, top), y1 = std::min(docH, top + h);
            const int x0 = std::max(0, left), x1 = std::min(docW, left + w);
            for (int y = y0; y < y1; ++y) {
                uint8_t* row = CoverageRow(coverage, y);
                const uint8_t* m = brush.mask.data + static_cast<size_t>(y - top) * w;
                for (int x = x0; x < x1; ++x) {
                    if (row[x] >= 255)
                        continue;
                    const int v = m[x - left] * brush.opacity / 100;
                    if (v > row[x]) {
                        row[x] = static_cast<uint8_t>(v);
                        Unite(&dabRect, {x, y, x + 1, y + 1});
                    }
                }
            }
        }
        // Unlike the narrow path the stamps leave the stroke rectangle alone in the original
        // design, which would record an empty undo rectangle for the whole stroke.
        Unite(&strokeRect, dabRect);
    }
    Dab();
}

RECT CPaintTool::DabRegion() const
{
    const int grow = brush.mask.width / 2;
    return Clip({dabRect.left - grow, dabRect.top - grow, dabRect.right + grow, dabRect.bottom + grow}, coverage.width,
                coverage.height);
}

RECT CPaintTool::StrokeRectInLayer(const COVLayer* layer) const
{
    if (!layer)
        return {0, 0, 0, 0};
    return Clip({strokeRect.left - layer->x, strokeRect.top - layer->y, strokeRect.right - layer->x,
                 strokeRect.bottom - layer->y},
                layer->pixels.width, layer->pixels.height);
}

void CPaintTool::TintMarked(const RECT& region)
{
    COVLayer* layer = TargetLayer();
    if (!layer || !SameSize(before, *target))
        return;
    for (int y = region.top; y < region.bottom; ++y) {
        const int ly = y - layer->y;
        if (ly < 0 || ly >= target->height)
            continue;
        const uint8_t* cov = CoverageRow(coverage, y);
        Bgra16Pixel* out = Bgra16Row(target, ly);
        const Bgra16Pixel* in = Bgra16Row(&before, ly);
        for (int x = region.left; x < region.right; ++x) {
            const int lx = x - layer->x;
            if (lx < 0 || lx >= target->width)
                continue;
            const int c = cov[x];
            if (c < 2)
                continue;
            const int h = c / 2;
            const int e = 255 - h;
            out[lx].r = static_cast<uint16_t>(in[lx].r * e / 255);
            out[lx].g = static_cast<uint16_t>((h * 65535 + in[lx].g * e) / 255);
            out[lx].b = static_cast<uint16_t>(in[lx].b * e / 255);
        }
    }
    SetMarkedDirty();
}

// ---------------------------------------------------------------------------------------------
// Clone.

int CCameraTool::Activate()
{
    if (!CPaintTool::Activate())
        return 0;
    offset = {0, 0};
    source = {-1, -1};
    return 1;
}

int CCameraTool::OnMouseDown(int left, POINT p, UINT flags)
{
    if (!view)
        return 1;
    if (!left) {
        offset = {0, 0};
        source = {-1, -1};
        RedrawOverlay();
        return 1;
    }
    if (stroking)
        return 1;
    if (offset.x == 0 && offset.y == 0) {
        const POINT image = viewmap::CanvasToImage(*view, p);
        if (source.x == -1 && source.y == -1) {
            source = image;
            RedrawOverlay();
            return 1;
        }
        offset = {source.x - image.x, source.y - image.y};
    }
    return CPaintTool::OnMouseDown(left, p, flags);
}

int CCameraTool::OnMouseMove(int leftHeld, POINT last, POINT now)
{
    pointer = now;
    if (source.x != -1 || source.y != -1)
        RedrawOverlay();
    return CPaintTool::OnMouseMove(leftHeld, last, now);
}

void CCameraTool::Draw(PixelBuffer* overlay, DWORD now)
{
    if (!view)
        return;
    constexpr uint32_t kMarkColour = 0xE6E6E6;
    auto ring = [&](POINT c) { viewmap::DrawOverlayCircle(overlay, {c.x - 8, c.y - 8, c.x + 9, c.y + 9}, kMarkColour, 255); };
    if (offset.x != 0 || offset.y != 0) {
        CPaintTool::Draw(overlay, now);
        const POINT image = viewmap::CanvasToImage(*view, pointer);
        ring(viewmap::ImageToCanvas(*view, {image.x + offset.x, image.y + offset.y}));
    } else if (source.x != -1 || source.y != -1) {
        const POINT s = viewmap::ImageToCanvas(*view, source);
        ring(s);
        viewmap::DrawOverlayLine(overlay, s, pointer, kMarkColour, 255);
    }
}

void CCameraTool::Dab()
{
    COVLayer* layer = TargetLayer();
    if (!layer || !SameSize(before, *target))
        return;
    const RECT region = DabRegion();
    for (int y = region.top; y < region.bottom; ++y) {
        const int ly = y - layer->y;
        if (ly < 0 || ly >= target->height)
            continue;
        const uint8_t* cov = CoverageRow(coverage, y);
        Bgra16Pixel* out = Bgra16Row(target, ly);
        const Bgra16Pixel* under = Bgra16Row(&before, ly);
        const int sy = ly + offset.y;
        const Bgra16Pixel* sourceRow = sy >= 0 && sy < before.height ? Bgra16Row(&before, sy) : nullptr;
        for (int x = region.left; x < region.right; ++x) {
            const int lx = x - layer->x;
            const int u = cov[x];
            if (u == 0 || lx < 0 || lx >= target->width)
                continue;
            const int sx = lx + offset.x;
            const Bgra16Pixel s = sourceRow && sx >= 0 && sx < before.width ? sourceRow[sx] : Bgra16Pixel{0, 0, 0, 0};
            const int64_t f = static_cast<int64_t>(u) * s.a / 65535;
            out[lx].r = static_cast<uint16_t>((f * s.r + (255 - f) * under[lx].r) / 255);
            out[lx].g = static_cast<uint16_t>((f * s.g + (255 - f) * under[lx].g) / 255);
            out[lx].b = static_cast<uint16_t>((f * s.b + (255 - f) * under[lx].b) / 255);
        }
    }
    SetMarkedDirty();
}

void CPaintTool::RecordStrokeRect(const char16_t* labelKey)
{
    COVLayer* layer = TargetLayer();
    const RECT r = StrokeRectInLayer(layer);
    if (!layer || Empty(r) || !view || !view->history)
        return;
    const StepRect rect{r.left, r.top, r.right, r.bottom};
    // A stroke whose step cannot be recorded is taken off: the layer as the stroke found it.
    RecordToolStep(view, kStepLayerRect, layerIndexAtActivation, Text(labelKey), static_cast<uint16_t>(id), &rect,
                   sizeof rect, [this] { return PutStrokeBack(); });
}

bool CPaintTool::PutStrokeBack()
{
    COVLayer* layer = TargetLayer();
    if (!layer || !SameSize(before, *target))
        return false;
    {
        std::lock_guard<std::recursive_mutex> guard(layer->lock);
        std::memcpy(target->data, before.data, static_cast<size_t>(before.byteCount));
    }
    SetMarkedDirty();
    return true;
}

void CPaintTool::RecordWholeLayer(const char16_t* labelKey)
{
    if (!view || !view->history)
        return;
    // Leaving went back to the step the tool began at; when the folded step cannot be recorded,
    // the last step the history holds is read again: the strokes with their own steps while the
    // failed write cut nothing, else the picture as the tool found it.
    HistoryStore* history = view->history;
    RecordToolStep(view, kStepLayer, layerIndexAtActivation, Text(labelKey), 0, nullptr, 0,
                   [history] { return history->Count() > 0 && GoToHistoryStep(history, history->Count() - 1, false); });
}

void CCameraTool::EndStroke()
{
    RecordStrokeRect(u"hisCamera");
}

void CCameraTool::RecordLayerStep()
{
    RecordWholeLayer(u"hisCamera");
}

// ---------------------------------------------------------------------------------------------
// Free paint.

int CFreePaintTool::Create(int toolId, const PixelBuffer* toolIcon, const char16_t* tipText)
{
    if (!CPaintTool::Create(toolId, toolIcon, tipText))
        return 0;
    RefreshSwatch();
    const RECT item{120, 2, 155, 38};
    if (!panel.AddItem(kPaintColourItemId, &item, 1, u"", Text(u"toolSetcolor"), swatch.data ? &swatch : nullptr)) {
        optionsPanel = nullptr;
        return 0;
    }
    return 1;
}

int CFreePaintTool::Activate()
{
    if (!CPaintTool::Activate())
        return 0;
    auto channel = [](const char* name) {
        return static_cast<uint16_t>(std::min<uint32_t>(ReadSettingDword("FreePaintTool", name, 0xFFFF), 0xFFFF));
    };
    colour.r = channel("R");
    colour.g = channel("G");
    colour.b = channel("B");
    RefreshSwatch();
    return 1;
}

void CFreePaintTool::Deactivate()
{
    const bool wasActive = active != 0;
    CPaintTool::Deactivate();
    if (!wasActive)
        return;
    WriteSettingDword("FreePaintTool", "R", colour.r);
    WriteSettingDword("FreePaintTool", "G", colour.g);
    WriteSettingDword("FreePaintTool", "B", colour.b);
}

void CFreePaintTool::RefreshSwatch()
{
    FreePixelBuffer(&swatch);
    if (!AllocBgra8Buffer(&swatch, 24, 24))
        return;
    uint8_t converted[4];
    ConvertBgra16RunToBgra8(&colour, converted, 1);
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 24; ++x) {
            uint8_t* p = Bgra8PixelAddress(&swatch, x, y);
            const bool edge = x == 0 || y == 0 || x == 23 || y == 23;
            p[0] = edge ? 230 : converted[0];
            p[1] = edge ? 230 : converted[1];
            p[2] = edge ? 230 : converted[2];
            p[3] = 255;
        }
    if (optionsPanel)
        panel.SetItemImage(kPaintColourItemId, &swatch);
}

int CFreePaintTool::OnMessage(SpriteMessage* message)
{
    if (message && message->message == SM_PANEL_CLICK && message->wparam == kPaintColourItemId) {
        colour = ShowColorPicker(colour);
        RefreshSwatch();
        return 1;
    }
    return CPaintTool::OnMessage(message);
}

void CFreePaintTool::Dab()
{
    COVLayer* layer = TargetLayer();
    if (!layer || !SameSize(before, *target))
        return;
    const RECT region = DabRegion();
    for (int y = region.top; y < region.bottom; ++y) {
        const int ly = y - layer->y;
        if (ly < 0 || ly >= target->height)
            continue;
        const uint8_t* cov = CoverageRow(coverage, y);
        Bgra16Pixel* out = Bgra16Row(target, ly);
        const Bgra16Pixel* under = Bgra16Row(&before, ly);
        for (int x = region.left; x < region.right; ++x) {
            const int lx = x - layer->x;
            const int u = cov[x];
            if (u == 0 || lx < 0 || lx >= target->width)
                continue;
            out[lx].r = static_cast<uint16_t>((u * colour.r + (255 - u) * under[lx].r) / 255);
            out[lx].g = static_cast<uint16_t>((u * colour.g + (255 - u) * under[lx].g) / 255);
            out[lx].b = static_cast<uint16_t>((u * colour.b + (255 - u) * under[lx].b) / 255);
            // u x 257 so that full coverage reaches full opacity.
            out[lx].a = static_cast<uint16_t>(std::max<int>(out[lx].a, u * 257));
        }
    }
    SetMarkedDirty();
}

void CFreePaintTool::EndStroke()
{
    RecordStrokeRect(u"hisFreePaint");
}

void CFreePaintTool::RecordLayerStep()
{
    RecordWholeLayer(u"hisFreePaint");
}

// ---------------------------------------------------------------------------------------------
// Red eye and repair: the stroke only marks; its end runs the algorithm in the progress dialog.

namespace {

// Records the rectangle step of a completed red-eye or repair run. A step that cannot be recorded
// takes the run back: to the stroke's starting copy when it still holds the layer as it was
// (red eye), else to the history's current step.
void RecordMarkedStroke(CPaintTool& tool, bool beforeIsUnchanged)
{
    COVDoc* doc = tool.Document();
    if (!doc || !tool.view || !tool.view->history)
        return;
    const int index = doc->FindLayerByImage(tool.Target());
    if (index < 0)
        return;
    const RECT r = tool.StrokeRectInLayer(doc->GetLayer(index));
    if (Empty(r))
        return;
    const StepRect rect{r.left, r.top, r.right, r.bottom};
    std::function<bool()> takeBack;
    if (beforeIsUnchanged)
        takeBack = [&tool] { return tool.PutStrokeBack(); };
    RecordToolStep(tool.view, kStepLayerRect, index, Text(u"hisTempPainting"), static_cast<uint16_t>(tool.id), &rect,
                   sizeof rect, takeBack);
}

}  // namespace

void CRedeyeTool::Dab()
{
    // Only the dab's region: elsewhere the coverage did not change since the last step, so the
    // tint there is already what a walk over the whole layer would write again.
    TintMarked(DabRegion());
}

void CRedeyeTool::EndStroke()
{
    COVLayer* layer = TargetLayer();
    if (!layer || !SameSize(before, *target))
        return;
    ScopedPixelBuffer eyeMask;
    if (!CutMaskToLayer(layer, eyeMask, &coverage))
        return;
    {
        std::lock_guard<std::recursive_mutex> guard(layer->lock);
        std::memcpy(target->data, before.data, static_cast<size_t>(before.byteCount));
    }
    SetMarkedDirty();
    CRedEye redEye;
    if (!CProgDlg::Run(&redEye, eyeMask.get(), Text(u"hisRedeye"), target))
        return;
    SetMarkedDirty();
    RecordMarkedStroke(*this, true);
}

void CRedeyeTool::RecordLayerStep()
{
    RecordWholeLayer(u"hisRedeye");
}

void CRepairTool::OnCaptureLost(int reason)
{
    CPaintTool::OnCaptureLost(reason);
}

void CRepairTool::Dab()
{
    TintMarked(DabRegion());
}

void CRepairTool::EndStroke()
{
    COVLayer* layer = TargetLayer();
    if (!layer || !SameSize(before, *target))
        return;
    ScopedPixelBuffer hole;
    if (!CutMaskToLayer(layer, hole, &coverage))
        return;
    InpaintParams params{};
    params.holeMask = hole.get();
    params.patchSize = std::clamp(brush.size, 1, kLargestInpaintPatch);
    params.keepGoing = 0;
    params.reserved = 1;
    params.softenMask = 0;
    CImageInpainting inpaint;
    // The run works on the unmarked copy; the layer takes the filled picture only when it completed.
    if (CProgDlg::Run(&inpaint, &params, Text(u"selinpaint"), &before) && SameSize(before, *target)) {
        {
            std::lock_guard<std::recursive_mutex> guard(layer->lock);
            std::memcpy(target->data, before.data, static_cast<size_t>(before.byteCount));
        }
        SetMarkedDirty();
        // The run filled the starting copy: it no longer holds the layer as it was.
        RecordMarkedStroke(*this, false);
        return;
    }
    ShowMessageBox(Text(u"smarterasefaild"), kMessageIconInfo, kMessageButtonsOk);
    {
        std::lock_guard<std::recursive_mutex> guard(layer->lock);
        if (SameSize(before, *target))
            std::memcpy(target->data, before.data, static_cast<size_t>(before.byteCount));
    }
    SetMarkedDirty();
}

void CRepairTool::RecordLayerStep()
{
    RecordWholeLayer(u"hismarterase");
}

// ---------------------------------------------------------------------------------------------

CCameraTool& CameraTool()
{
    static CCameraTool tool;
    return tool;
}

CFreePaintTool& FreePaintTool()
{
    static CFreePaintTool tool;
    return tool;
}

CRedeyeTool& RedeyeTool()
{
    static CRedeyeTool tool;
    return tool;
}

CRepairTool& RepairTool()
{
    static CRepairTool tool;
    return tool;
}
