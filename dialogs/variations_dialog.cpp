#include "dialogs/variations_dialog.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "algorithms/resample/image_size.h"
#include "app/contracts/command_ids.h"
#include "app/contracts/history_store.h"
#include "app/contracts/services.h"
#include "core/algorithm_thread.h"
#include "core/colour.h"
#include "core/document.h"
#include "dialogs/dialog_helpers.h"
#include "dialogs/pending_layer_change.h"
#include "ui/message_box.h"
#include "ui/resource_manager.h"
#include "ui/skin_drawing.h"
#include "ui/sprite_message.h"

namespace {

constexpr int kPictureCell = 120;
constexpr int kVariationsToolCell = 28;
constexpr int kClickSlop = 5;

int Trunc(double v)
{
    return static_cast<int>(std::trunc(v));
}

// The largest centred square of a width x height layer.
RECT CentredSquare(int width, int height)
{
    const int side = std::min(width, height);
    const int left = (width - side) / 2, top = (height - side) / 2;
    return RECT{left, top, left + side, top + side};
}

// rect moved inside 0..width x 0..height (its size kept when it fits).
RECT KeptInside(RECT r, int width, int height)
{
    const int w = std::min<int>(r.right - r.left, width), h = std::min<int>(r.bottom - r.top, height);
    const int left = std::clamp<int>(r.left, 0, width - w), top = std::clamp<int>(r.top, 0, height - h);
    return RECT{left, top, left + w, top + h};
}

bool SameRect(const RECT& a, const RECT& b)
{
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

}  // namespace

int VisualColourStep(const PixelBuffer* thumbnail)
{
    if (!thumbnail || !thumbnail->data || thumbnail->width <= 0 || thumbnail->height <= 0)
        return 50;
    int64_t sum = 0;
    const auto* px = reinterpret_cast<const Bgra16Pixel*>(thumbnail->data);
    const int64_t count = static_cast<int64_t>(thumbnail->width) * thumbnail->height;
    for (int64_t i = 0; i < count; ++i) {
        const int b = px[i].b, g = px[i].g, r = px[i].r;
        const int y = (b + 6 * g + 3 * r) / 10;
        sum += (std::abs(b - y) + std::abs(r - y) + std::abs(g - y)) / 3000;
    }
    return sum < 500001 ? static_cast<int>(50 + sum / 10000) : 100;
}

std::vector<VisualCell> ExposureGridCells(const double p[5], double cx, double cy, int cellSize, double zoom)
{
    std::vector<VisualCell> cells;
    const double pitch = cellSize * zoom;
    const double X = p[0], Y = p[1];
    for (int j = Trunc(Y - 2); j <= Trunc(Y + 3) - 1; ++j)
        for (int i = Trunc(X - 2); i <= Trunc(X + 3) - 1; ++i) {
            if (std::abs(i) > 4 || std::abs(j) > 4)
                continue;
            const double d = std::hypot(i - X, j - Y);
            int opacity;
            if (d < 1.00001)
                opacity = 255;
            else if (d < 1.41)
                opacity = 220 - Trunc((d - 1) * 400);
            else
                continue;
            if (zoom > 1 && (i != X || j != Y))
                opacity /= std::max(1, Trunc(zoom * zoom));
            cells.push_back(VisualCell{{i, j, Trunc(p[2]), Trunc(p[3]), Trunc(p[4])},
                                       cx + pitch * (i - X),
                                       cy - pitch * (j - Y),
                                       opacity,
                                       d <= 0.2});
        }
    return cells;
}

std::vector<VisualCell> ColourGridCells(const double p[5], double cx, double cy, int cellSize, double zoom)
{
    std::vector<VisualCell> cells;
    const double c = Trunc(cellSize * 1.15) * zoom;
    const double R = p[2], G = p[3], B = p[4];
    for (int j = Trunc(B - 2); j <= Trunc(B + 2) - 1; ++j)
        for (int i = Trunc(G - 2); i <= Trunc(G + 3) - 1; ++i)
            for (int k = Trunc(R - 2); k <= Trunc(R + 3) - 1; ++k) {
                if (std::abs(k) > 7 || std::abs(i) > 7 || std::abs(j) > 7)
                    continue;
                const double w = std::abs(i - G) + std::abs(k - R) + std::abs(j - B);
                int opacity;
                if (w < 1.01)
                    opacity = 255;
                else if (w < 2)
                    opacity = Trunc((2 - w) * 255);
                else
                    continue;
                if (zoom < 1 && (k != R || i != G || j != B))
                    opacity = Trunc(opacity * zoom);
                cells.push_back(VisualCell{{Trunc(p[0]), Trunc(p[1]), k, i, j},
                                           cx + c * ((k - R) * 0.5 + (i - G) * 0.5 + (B - j)),
                                           cy - c * ((k - R) * 0.8660254 - (i - G) * 0.8660254),
                                           opacity,
                                           w <= 0.2});
            }
    return cells;
}

bool GlideStep(double position[5], const double target[5])
{
    bool arrived = true;
    for (int n = 0; n < 5; ++n) {
        const double gap = target[n] - position[n];
        position[n] = std::abs(gap) <= 0.15 ? target[n] : position[n] + (gap > 0 ? 0.15 : -0.15);
        if (std::abs(target[n] - position[n]) >= 0.11)
            arrived = false;
    }
    if (arrived)
        std::copy(target, target + 5, position);
    return arrived;
}

// ---- Dialog -------------------------------------------------------------------------------------

CVisualDlg::CVisualDlg() = default;

CVisualDlg::~CVisualDlg()
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    RemoveChild(&panel);
}

const PixelBuffer* CVisualDlg::LayerPixels() const
{
    COVLayer* layer = document ? document->GetCurrentLayer() : nullptr;
    return layer && layer->pixels.data ? &layer->pixels : nullptr;
}

bool CVisualDlg::OnInitDialog()
{
    AttachDocument();
    PlaceBesideView(0);
    const PixelBuffer* layer = LayerPixels();
    if (!layer)
        return false;
    if (!LoadImageStrip(&pictures, Resources.painter.SkinPath(u"visual.png"), kPictureCell) ||
        pictures.images.size() < 2 ||
        !AppendImageStrip(&pictures, Resources.painter.BasicPath(u"picviewtool.png"), kVariationsToolCell) ||
        pictures.images.size() < 4)
        return false;
    const int w = width, h = height;
    // A panel item keeps only a short name: the tip is rendered whole, wrapped to the item's width,
    // and the panel and the buttons under it make room for all of its lines.
    ScopedPixelBuffer tip;
    if (!Resources.painter.RenderMultilineText(tip, DialogText(u"VisualTip"), kVisualTipWidth, 12))
        return false;
    const int tipBottom = 240 + std::max(50, tip->height);
    const RECT panelRect{w - 160, 40, w - 10, 50 + tipBottom};
    if (!panel.Create(this, window, kVisualPanelId, &panelRect, 2))
        return false;
    AddChild(&panel);
    const struct {
        int id;
        RECT r;
        int kind;
        const char16_t* key;
        const PixelBuffer* icon;
    } items[] = {
        {kVisualExposureItem, {0, 0, 145, 35}, 2, u"ExposureVisual", nullptr},
        {kVisualColourItem, {0, 35, 145, 70}, 2, u"ColorVisual", nullptr},
        {kVisualPictureItem, {0, 70, 145, 200}, 3, nullptr, pictures.images[mode]},
        {kVisualZoomInItem, {0, 200, 30, 230}, 1, nullptr, pictures.images[2]},
        {kVisualZoomOutItem, {30, 200, 60, 230}, 1, nullptr, pictures.images[3]},
        {kVisualResetItem, {60, 200, 150, 230}, 1, u"dlgReset", nullptr},
        {kVisualTipItem, {0, 240, 150, tipBottom}, 3, nullptr, nullptr},
    };
    for (const auto& item : items)
        if (!panel.AddItem(item.id, &item.r, item.kind, item.key ? DialogText(item.key) : u"", nullptr, item.icon))
            return false;
    {
        std::lock_guard<std::recursive_mutex> guard(panel.lock);
        if (PanelItem* item = panel.FindItem(kVisualTipItem))
            std::swap(item->nameImage, *tip.get());
    }
    if (CSprite* ok = GetControl(1))
        ok->SetRect(w - 160, 50 + tipBottom, 145, 25);
    if (CSprite* cancel = GetControl(2))
        cancel->SetRect(w - 160, 80 + tipBottom, 145, 25);
    // The template's caption is a placeholder: the title is drawn from its own image.
    if (!SetTitle(DialogText(u"VisualChanges"), false))
        return false;

    view = RECT{5, 40, w - 5, h - 5};
    const int a = std::abs(h - w) / 2;
    view.left = a + 5;
    view.right = w - a - 5;
    cellSize = (w - 2 * a - 10) / 3;
    if (cellSize <= 20)
        return false;
    source = CentredSquare(layer->width, layer->height);
    if (!RebuildSource())
        return false;
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        colourStep = VisualColourStep(sourceThumbnail);
    }
    panel.EnableItem(kVisualZoomOutItem, !SameRect(source, RECT{0, 0, layer->width, layer->height}));
    ShowMode();
    return true;
}

bool CVisualDlg::RebuildSource()
{
    const PixelBuffer* layer = LayerPixels();
    if (!layer)
        return false;
    const RECT s = source;
    const int sw = s.right - s.left, sh = s.bottom - s.top;
    if (sw <= 0 || sh <= 0)
        return false;
    ScopedPixelBuffer cut, small;
    if (!AllocBgra16Buffer(cut, sw, sh))
        return false;
    for (int y = 0; y < sh; ++y)
        std::memcpy(Bgra16Row(cut, y), Bgra16Row(layer, s.top + y) + s.left, static_cast<size_t>(sw) * 8);
    const int longest = cellSize - 20;
    int tw = sw, th = sh;
    if (std::max(sw, sh) > longest) {
        tw = sw >= sh ? longest : std::max(1, sw * longest / sh);
        th = sw >= sh ? std::max(1, sh * longest / sw) : longest;
        if (!ResampleBoxShrink(nullptr, cut, small, tw, th))
            return false;
    } else {
        *small.get() = *cut.get();
        InitPixelBuffer(cut);
    }
    std::lock_guard<std::recursive_mutex> guard(lock);
    FreePixelBuffer(sourceThumbnail);
    *sourceThumbnail.get() = *small.get();
    InitPixelBuffer(small);
    exposureCache.clear();
    colourCache.clear();
    redraw = 1;
    return true;
}

const PixelBuffer* CVisualDlg::Thumbnail(const int value[5])
{
    auto& cache = mode == 0 ? exposureCache : colourCache;
    const int a = mode == 0 ? value[0] : value[2], b = mode == 0 ? value[1] : value[3], c = mode == 0 ? 0 : value[4];
    for (const auto& entry : cache)
        if (entry->a == a && entry->b == b && entry->c == c)
            return entry->image;
    CVisual visual;
    visual.block = VisualParams{sizeof(VisualParams), {}, value[0], value[1], value[2], value[3], value[4], colourStep};
    ScopedPixelBuffer out16;
    auto entry = std::make_unique<CachedThumbnail>();
    if (!visual.ApplyCurves(sourceThumbnail, out16) || !ConvertToBgra8(out16, entry->image))
        return nullptr;
    entry->a = a;
    entry->b = b;
    entry->c = c;
    ++thumbnailsMade;
    cache.push_back(std::move(entry));
    return cache.back()->image;
}

void CVisualDlg::DrawGrid()
{
    const double cx = (view.left + view.right) / 2.0, cy = (view.top + view.bottom) / 2.0;
    const std::vector<VisualCell> cells = mode == 0 ? ExposureGridCells(position, cx, cy, cellSize, exposureZoom)
                                                    : ColourGridCells(position, cx, cy, cellSize, colourZoom);
    for (const VisualCell& cell : cells) {
        if (cell.opacity <= 0)
            continue;
        const PixelBuffer* thumb = Thumbnail(cell.value);
        if (!thumb)
            continue;
        const int x = static_cast<int>(std::lround(cell.x)) - thumb->width / 2;
        const int y = static_cast<int>(std::lround(cell.y)) - thumb->height / 2;
        RECT clip = view;
        BlendImage(&backBuffer, thumb, x, y, true, &clip, cell.opacity >= 255 ? 256 : cell.opacity);
        // The layout puts the outer neighbours partly outside the view (the one above the middle
        // starts about 7 px above it at any landscape size, the colour grid's side ones further
        // out): a neighbour shown at full opacity answers a click on whatever part of it shows.
        const RECT shown{std::max<int>(x, view.left), std::max<int>(y, view.top),
                         std::min<int>(x + thumb->width, view.right), std::min<int>(y + thumb->height, view.bottom)};
        if (cell.opacity >= 255 && !cell.centre && shown.left < shown.right && shown.top < shown.bottom) {
            HotSpot spot{};
            std::copy(cell.value, cell.value + 5, spot.value);
            spot.rect = shown;
            hotSpots.push_back(spot);
        }
    }
}

bool CVisualDlg::Draw(DWORD now)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    bool drawn = CDialogSprite::Draw(now);
    if (ProgressChanged()) {
        DrawProgress();
        MarkProgressDrawn();
    }
    switch (animation) {
    case 101:
        if (GlideStep(position, target))
            animation = 0;
        redraw = 1;
        break;
    case 201:
        if (mode == 1 && colourZoom > 0.05) {
            colourZoom = std::max(0.0, colourZoom - 0.2);
        } else {
            if (mode != 0) {
                mode = 0;
                exposureCache.clear();
                colourCache.clear();
                PostSpriteMessage(this, SM_VISUAL_MODE_SWITCHED, 0, 0, this);
            }
            if (exposureZoom > 1)
                exposureZoom = (exposureZoom + 1) * 0.5;
            if (exposureZoom < 1.1) {
                exposureZoom = 1;
                animation = 0;
            }
        }
        redraw = 1;
        break;
    case 202:
        if (mode == 0 && exposureZoom < 3) {
            exposureZoom *= 1.3;
        } else {
            if (mode != 1) {
                mode = 1;
                exposureCache.clear();
                colourCache.clear();
                PostSpriteMessage(this, SM_VISUAL_MODE_SWITCHED, 1, 0, this);
            }
            colourZoom += 0.2;
            if (colourZoom >= 1) {
                colourZoom = 1;
                animation = 0;
            }
        }
        redraw = 1;
        break;
    default:
        break;
    }
    if ((!redraw && !drawn) || !backBuffer.data || !sourceThumbnail->data)
        return drawn;
    redraw = 0;
    const RECT v = view;
    for (int y = std::max<int>(0, v.top); y < std::min<int>(backBuffer.height, v.bottom); ++y)
        for (int x = std::max<int>(0, v.left); x < std::min<int>(backBuffer.width, v.right); ++x) {
            uint8_t* p = Bgra8PixelAddress(&backBuffer, x, y);
            if (p[3] == 0)
                p[3] = 255;
            for (int c = 0; c < 3; ++c)
                p[c] = static_cast<uint8_t>(p[c] - p[c] * p[3] / 255);
        }
    hotSpots.clear();
    DrawGrid();
    RECT area = v;
    InvalidateRect(&area, 1);
    return true;
}

void CVisualDlg::ReleaseBuffers(bool release)
{
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        exposureCache.clear();
        colourCache.clear();
    }
    CAlgorithmDialog::ReleaseBuffers(release);
}

bool CVisualDlg::InView(POINT p) const
{
    return p.x >= view.left && p.x < view.right && p.y >= view.top && p.y < view.bottom;
}

void CVisualDlg::OnMouseWheel(POINT point, short delta)
{
    if (!InView(point)) {
        CAlgorithmDialog::OnMouseWheel(point, delta);
        return;
    }
    if (delta > 0)
        ZoomIn();
    else if (delta < 0)
        ZoomOut();
}

void CVisualDlg::OnMouseMove(POINT point, UINT flags)
{
    const PixelBuffer* layer = LayerPixels();
    if (panning && layer) {
        const double scale = static_cast<double>(sourceAtPress.right - sourceAtPress.left) / cellSize;
        const int dx = static_cast<int>((pressPoint.x - point.x) * scale);
        const int dy = static_cast<int>((pressPoint.y - point.y) * scale);
        const RECT moved = KeptInside(
            RECT{sourceAtPress.left + dx, sourceAtPress.top + dy, sourceAtPress.right + dx, sourceAtPress.bottom + dy},
            layer->width, layer->height);
        if (!SameRect(moved, source)) {
            source = moved;
            RebuildSource();
        }
        return;
    }
    if (!InView(point)) {
        CAlgorithmDialog::OnMouseMove(point, flags);
        return;
    }
    std::lock_guard<std::recursive_mutex> guard(lock);
    hover = -1;
    for (size_t n = 0; n < hotSpots.size(); ++n) {
        const RECT& r = hotSpots[n].rect;
        if (point.x >= r.left && point.x < r.right && point.y >= r.top && point.y < r.bottom)
            hover = static_cast<int>(n);
    }
    if (hover >= 0) {
        cursor = IDC_HAND;
    } else if (layer && !SameRect(source, RECT{0, 0, layer->width, layer->height})) {
        hover = -2;
        cursor = IDC_SIZEALL;
    } else {
        cursor = IDC_ARROW;
    }
    if (window)
        window->SetCursorId(cursor);
}

void CVisualDlg::OnLButtonDown(POINT point, UINT flags)
{
    if (!InView(point)) {
        CAlgorithmDialog::OnLButtonDown(point, flags);
        return;
    }
    if (hover == -2) {
        panning = 1;
        pressPoint = point;
        sourceAtPress = source;
        if (window)
            InputRouterFor(window).CaptureMouse(this);
    } else if (hover >= 0) {
        pressPoint = point;
    }
}

void CVisualDlg::OnLButtonUp(POINT point, UINT flags)
{
    if (panning) {
        panning = 0;
        if (window)
            InputRouterFor(window).ReleaseMouse(this);
        return;
    }
    std::lock_guard<std::recursive_mutex> guard(lock);
    if (std::abs(point.x - pressPoint.x) < kClickSlop && std::abs(point.y - pressPoint.y) < kClickSlop &&
        hover >= 0 && hover < static_cast<int>(hotSpots.size()) &&
        GlideTo(hotSpots[static_cast<size_t>(hover)].value))
        return;
    CAlgorithmDialog::OnLButtonUp(point, flags);
}

bool CVisualDlg::GlideTo(const int value[5])
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    if (animation != 0)
        return false;
    for (int n = 0; n < 5; ++n)
        target[n] = value[n];
    animation = 101;
    return true;
}

std::vector<CVisualDlg::HotSpot> CVisualDlg::HotSpots()
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    return hotSpots;
}

void CVisualDlg::OnCaptureLost(int)
{
    panning = 0;
}

bool CVisualDlg::OnSetCursor(POINT point)
{
    if (InView(point)) {
        if (window)
            window->SetCursorId(cursor ? cursor : IDC_ARROW);
        return true;
    }
    return CAlgorithmDialog::OnSetCursor(point);
}

void CVisualDlg::ZoomIn()
{
    const PixelBuffer* layer = LayerPixels();
    if (!layer)
        return;
    const RECT whole{0, 0, layer->width, layer->height};
    if (SameRect(source, whole) && layer->width != layer->height) {
        source = CentredSquare(layer->width, layer->height);
    } else {
        const int w = source.right - source.left, h = source.bottom - source.top;
        const int nw = w * 2 / 3, nh = h * 2 / 3;
        if (nw < cellSize)
            return;
        const int cx = (source.left + source.right) / 2, cy = (source.top + source.bottom) / 2;
        source = KeptInside(RECT{cx - nw / 2, cy - nh / 2, cx - nw / 2 + nw, cy - nh / 2 + nh}, layer->width,
                            layer->height);
    }
    panel.EnableItem(kVisualZoomInItem, (source.right - source.left) > 1.5 * cellSize);
    panel.EnableItem(kVisualZoomOutItem, true);
    RebuildSource();
}

void CVisualDlg::ZoomOut()
{
    const PixelBuffer* layer = LayerPixels();
    if (!layer)
        return;
    const RECT whole{0, 0, layer->width, layer->height};
    if (SameRect(source, whole))
        return;
    const int w = source.right - source.left, h = source.bottom - source.top;
    if (w < 0.9 * layer->width && h < 0.9 * layer->height) {
        const int side = std::min({w * 3 / 2, layer->width, layer->height});
        const int nh = std::min(layer->height, h * side / std::max(1, w));
        source = RECT{(layer->width - side) / 2, (layer->height - nh) / 2, (layer->width - side) / 2 + side,
                      (layer->height - nh) / 2 + nh};
    } else {
        source = whole;
        panel.EnableItem(kVisualZoomOutItem, false);
    }
    panel.EnableItem(kVisualZoomInItem, true);
    RebuildSource();
}

void CVisualDlg::Reset()
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    std::fill(std::begin(position), std::end(position), 0.0);
    std::fill(std::begin(target), std::end(target), 0.0);
    animation = 0;
    exposureCache.clear();
    colourCache.clear();
    redraw = 1;
    hover = -1;
}

void CVisualDlg::ShowMode()
{
    panel.SetItemChecked(kVisualExposureItem, mode == 0);
    panel.SetItemChecked(kVisualColourItem, mode == 1);
    panel.SetItemImage(kVisualPictureItem, pictures.images[mode == 1 ? 1 : 0]);
    panel.dirty = 1;
}

int64_t CVisualDlg::OnSpriteMessage(SpriteMessage* message)
{
    if (message->message == SM_PANEL_CLICK && message->sender == &panel) {
        std::unique_lock<std::recursive_mutex> guard(lock);
        switch (message->wparam) {
        case kVisualExposureItem:
            if (mode == 1 && animation == 0) {
                animation = 201;
                exposureZoom = 3.0;
                colourZoom = 1.0;
            }
            break;
        case kVisualColourItem:
            if (mode == 0 && animation == 0) {
                animation = 202;
                exposureZoom = 1.0;
                colourZoom = 0;
            }
            break;
        case kVisualZoomInItem:
            guard.unlock();
            ZoomIn();
            break;
        case kVisualZoomOutItem:
            guard.unlock();
            ZoomOut();
            break;
        case kVisualResetItem:
            guard.unlock();
            Reset();
            break;
        default:
            break;
        }
    } else if (message->message == SM_VISUAL_MODE_SWITCHED) {
        ShowMode();
    }
    return CAlgorithmDialog::OnSpriteMessage(message);
}

void CVisualDlg::OnOK()
{
    PixelBuffer* layer = const_cast<PixelBuffer*>(LayerPixels());
    if (!layer || Closing())
        return;
    RECT busyArea{0, 0, 0, 0};
    if (window)
        window->ShowBusy(&busyArea);
    int steps[5];
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        for (int n = 0; n < 5; ++n)
            steps[n] = Trunc(position[n]);
    }
    CVisual visual;
    visual.block = VisualParams{sizeof(VisualParams), {}, steps[0], steps[1], steps[2], steps[3], steps[4], colourStep};
    ScopedPixelBuffer result;
    const bool ok = visual.ApplyCurves(layer, result);
    bool recorded = true;
    if (ok) {
        PendingLayerChange change;
        change.Make(document, document->GetCurrentLayer(), result, false, false);
        recorded = !recordHistory || !history ||
                   history->AddHistoryStep(kStepDocument, -1, DialogText(u"VisualChanges"), false, 0, nullptr, 0);
        if (!recorded)
            change.Revert();
    }
    if (window)
        window->HideBusy();
    if (!ok || !recorded) {
        // Nothing was changed: the user is told and the dialog stays open.
        ShowMessageBox(DialogText(ok ? u"errorStepUndone" : u"algorithmerror"), ok ? kMessageIconWarning : kMessageIconInfo,
                       kMessageButtonsOk);
        return;
    }
    CAlgorithmDialog::OnOK();
}

void RegisterVariationsDialog(AppServices& services)
{
    auto open = [](int mode) {
        CVisualDlg dialog;
        dialog.SetOpeningMode(mode);
        RECT r{0, 0, 0, 0};
        if (dialog.Create(kVisualTemplateId, &r))
            dialog.DoModal();
    };
    services.RegisterEditorDialog(cmd::kVisualExposure, [open](EditorCommandContext&) { open(0); });
    services.RegisterEditorDialog(cmd::kVisualColour, [open](EditorCommandContext&) { open(1); });
}
