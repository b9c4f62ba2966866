#include "app/edit_view.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>

#include "app/contracts/edit_page_face.h"
#include "app/contracts/edit_tool.h"
#include "app/contracts/services.h"
#include "app/editor_commands.h"
#include "core/document.h"
#include "core/parallel_rows.h"
#include "core/rect.h"
#include "core/resample8.h"
#include "ui/blend_tables.h"
#include "ui/grab_cursor.h"
#include "ui/input_router.h"
#include "ui/render_window.h"
#include "ui/resource_manager.h"
#include "ui/skin_drawing.h"
#include "ui/sprite_message.h"
#include "ui/sprite_registry.h"

const double kZoomLadder[kZoomLadderSteps] = {0.1, 0.25, 0.333333333, 0.5, 0.66666666666, 1, 1.5, 2,
                                              2.5, 3,    4,           5,   6,             7, 8,   9};

namespace {

constexpr int kIconCell = 38;
constexpr int kSmallIconWidth = 19;
constexpr int kSelectionIconCell = 16;
constexpr int kFitMargin = 10;
constexpr uint32_t kOpaqueBlackPixel = 0xFF000000u;  // B, G, R 0, alpha 255
constexpr int kScrollStepPixels = 16;
constexpr int kAutoScrollZone = 15;
constexpr int kAutoScrollPauseMs = 100;
constexpr int kTabPreviewSize = 200;
constexpr int kHistogramSampleTarget = 300000;
constexpr int kHistogramMinSamples = 1280;
constexpr int kSelectionPanelOpacity = 192;
constexpr UINT VK_SPACE_KEY = 32;
constexpr int32_t kAlgorithmProgressMessage = 11101;
constexpr int kCommandFirstZoom = 2;
constexpr int kCommandLastZoom = 10;
constexpr int kCommandDeselect = 16003;
constexpr int kCommandDeleteSelected = 16009;
const double kMenuZooms[9] = {8, 4, 2, 1, 0.666667, 0.5, 0.333333, 0.25, 0.1};
const char16_t* const kMenuLabels[9] = {u"800%", u"400%", u"200%", u"100%", u"66%", u"50%", u"33%", u"25%", u"10%"};

// Every view's ants advance on one counter, so two views never march out of step.
std::atomic<uint32_t> antsCounter{0};

const char16_t* TextOrEmpty(std::u16string_view key)
{
    const char16_t* text = Resources.Text(key);
    return text ? text : u"";
}

int RectWidth(const RECT& r)
{
    return r.right - r.left;
}

int RectHeight(const RECT& r)
{
    return r.bottom - r.top;
}

bool HasPixels(const PixelBuffer& b)
{
    return b.data && b.width > 0 && b.height > 0;
}

int ClampToInt(int64_t v)
{
    return static_cast<int>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// trunc(a / z) for the view's scroll arithmetic, in 64 bits.
int64_t TruncDiv(double a, double z)
{
    const double v = a / z;
    if (!(v > -9.0e18 && v < 9.0e18))
        return v > 0 ? INT64_MAX / 4 : INT64_MIN / 4;
    return static_cast<int64_t>(v);
}

bool LoadSkinStrip(ImageList* list, std::u16string_view name, int cell)
{
    std::filesystem::path path = Resources.painter.SkinPath(name);
    std::error_code ec;
    if (!std::filesystem::exists(path, ec))
        path = Resources.painter.BasicPath(name);
    return LoadImageStrip(list, path, cell);
}

void HideChild(CSprite& child)
{
    child.visible = 0;
    child.FreeBuffersIfHidden();
    if (child.parent)
        child.parent->dirty = 1;
}

void ShowChild(CSprite& child)
{
    child.visible = 1;
    child.dirty = 1;
}

}  // namespace

CSEditView::CSEditView()
{
    flags = flags.load() | kSpriteTakesInput;
    InitPixelBuffer(&outlinePlane);
    InitPixelBuffer(&displayImage);
    InitPixelBuffer(&tabPreview);
    hScrollBar.idleLevel = 100;
    hScrollBar.hoverLevel = 255;
    vScrollBar.idleLevel = 100;
    vScrollBar.hoverLevel = 255;
}

CSEditView::~CSEditView()
{
    if (window) {
        for (CSMenu* menu : {&zoomMenu, &selectionMenu, &selectionSubMenu}) {
            if (!IsSpriteAlive(menu))
                continue;
            auto& stack = window->popupStack;
            if (std::find(stack.begin(), stack.end(), menu) != stack.end())
                InputRouterFor(window).ClosePopup(menu);
        }
        auto& captures = window->captureList;
        if (std::find(captures.begin(), captures.end(), this) != captures.end())
            InputRouterFor(window).ReleaseMouse(this);
    }
    if (toolPanel)
        RemoveChild(toolPanel);
    std::lock_guard<std::recursive_mutex> guard(lock);
    FreePixelBuffer(&displayImage);
    FreePixelBuffer(&tabPreview);
    FreePixelBuffer(&outlinePlane);
}

// ---------------------------------------------------------------------------------------------
// Creation and layout.

bool CSEditView::OnCreate()
{
    const RECT panelRect{0, 0, 100, 30};
    if (!viewPanel.Create(this, nullptr, kEditViewPanelId, &panelRect, 2))
        return false;
    const RECT selectionRect{0, 0, 40, 40};
    if (!selectionPanel.Create(this, nullptr, kEditViewSelectionPanelId, &selectionRect, 4))
        return false;
    HideChild(selectionPanel);
    if (!BuildPanels())
        return false;
    AddChild(&viewPanel);
    AddChild(&selectionPanel);

    const RECT menuRect{0, 0, 100, 100};
    if (!zoomMenu.Create(nullptr, window, kEditViewZoomMenuId, &menuRect, 201) ||
        !selectionMenu.Create(nullptr, window, kEditViewSelectionMenuId, &menuRect, 201) ||
        !selectionSubMenu.Create(nullptr, window, kEditViewSelectionSubMenuId, &menuRect, 202))
        return false;

    const RECT vRect{0, 0, kEditViewScrollBarSize, 100};
    const RECT hRect{0, 0, 100, kEditViewScrollBarSize};
    if (!vScrollBar.Create(this, nullptr, kEditViewVScrollId, &vRect, 5) ||
        !hScrollBar.Create(this, nullptr, kEditViewHScrollId, &hRect, 5))
        return false;
    HideChild(vScrollBar);
    HideChild(hScrollBar);
    AddChild(&vScrollBar);
    AddChild(&hScrollBar);

    const RECT overlayRect{0, 0, 100, 100};
    if (!overlay.Create(this, nullptr, kEditViewOverlayId, &overlayRect, 3))
        return false;
    overlay.xorCompose = 1;
    AddChild(&overlay);
    const RECT cursorRect{0, 0, 32, 32};
    if (!cursorSprite.Create(this, nullptr, kEditViewCursorId, &cursorRect, 6))
        return false;
    HideChild(cursorSprite);
    AddChild(&cursorSprite);
    Layout(Width(), Height());
    return true;
}

bool CSEditView::BuildPanels()
{
    if (!LoadSkinStrip(&viewIcons, u"editview.png", kIconCell) || viewIcons.images.size() < 11)
        return false;
    if (!RescaleImageList(&viewIcons, kSmallIconWidth, 0, 4) || !RescaleImageList(&viewIcons, kSmallIconWidth, 9, 10))
        return false;
    if (!LoadSkinStrip(&selectionIcons, u"selection.png", kSelectionIconCell) || selectionIcons.images.size() < 4)
        return false;

    struct Item {
        int id;
        const char16_t* tip;
        RECT rect;
        int cell;
    };
    auto add = [](CPanelSprite& panel, const ImageList& icons, const Item& item) {
        const RECT r = item.rect;
        return panel.AddItem(item.id, &r, 1, u"", TextOrEmpty(item.tip), icons.images[item.cell]);
    };
    const Item zoomItems[] = {
        {kItemZoomIn, u"zoomin_panel", {1, 1, 20, 20}, 0},
        {kItemZoomOut, u"zoomout_panel", {20, 1, 39, 20}, 1},
        {kItemRealSize, u"realsize", {1, 20, 20, 39}, 2},
        {kItemBestFit, u"bestfit", {20, 20, 39, 39}, 3},
    };
    for (const Item& item : zoomItems)
        if (!add(viewPanel, viewIcons, item))
            return false;
    if (hostLayout) {
        const RECT r{50, 1, 250, 39};
        const char16_t* text = TextOrEmpty(u"pluginapply");
        if (!viewPanel.AddItem(kItemPluginApply, &r, 1, text, text, viewIcons.images[4]))
            return false;
    } else {
        const Item pageItems[] = {
            {kItemSave, u"save", {50, 1, 89, 39}, 4},
            {kItemWizard, u"wizard", {90, 1, 129, 39}, 5},
            {kItemInfo, u"info", {130, 1, 169, 39}, 6},
            {kItemAddImage, u"addimg", {170, 1, 209, 39}, 8},
            {kItemPrint, u"printsingle", {210, 1, 249, 39}, 10},
        };
        for (const Item& item : pageItems)
            if (!add(viewPanel, viewIcons, item))
                return false;
    }
    const RECT histogramRect{410, 1, 540, 39};
    if (!viewPanel.AddItem(kItemHistogram, &histogramRect, kPanelLabelKind, u"", u"", nullptr))
        return false;
    const RECT readoutRect{540, 1, 600, 39};
    if (!viewPanel.AddItem(kItemZoomReadout, &readoutRect, 1, u"", u"", nullptr))
        return false;

    const Item selectionItems[] = {
        {kItemSelectionDelete, u"seldel", {0, 0, 20, 20}, 0},
        {kItemSelectionFeather, u"selfeather", {20, 0, 40, 20}, 1},
        {kItemSelectionInpaint, u"seltoolinpaint", {40, 0, 60, 20}, 2},
        {kItemSelectionMore, u"selmore", {60, 0, 80, 20}, 3},
    };
    for (const Item& item : selectionItems)
        if (!add(selectionPanel, selectionIcons, item))
            return false;
    return true;
}

void CSEditView::SetRect(int x, int y, int w, int h)
{
    CMessageSprite::SetRect(x, y, w, h);
    Layout(w, h);
}

void CSEditView::Layout(int w, int h)
{
    if (IsSpriteAlive(&viewPanel)) {
        viewPanel.SetRect(0, 0, w, kEditViewBarHeight);
        std::lock_guard<std::recursive_mutex> guard(viewPanel.lock);
        if (PanelItem* readout = viewPanel.FindItem(kItemZoomReadout)) {
            readout->rect = {w - 79, 1, w - 1, 39};
            if (PanelItem* histogram = viewPanel.FindItem(kItemHistogram))
                histogram->rect = {w - 210, 1, w - 80, 39};
        }
        viewPanel.dirty = 1;
    }
    canvasRect = {0, kEditViewBarHeight, w, h};
    // A picture shown at best fit stays fitted to the new size; a zoom chosen since is kept.
    if (fittedZoom_ > 0 && zoom == fittedZoom_)
        ZoomToFit();
    else
        ScrollTo(sourceRect.left, sourceRect.top);
    if (IsSpriteAlive(&overlay))
        overlay.SetRect(0, kEditViewBarHeight, w, h - kEditViewBarHeight);
    if (IsSpriteAlive(&hScrollBar))
        hScrollBar.SetRect(0, h - kEditViewScrollBarSize, w - kEditViewScrollBarSize, kEditViewScrollBarSize);
    if (IsSpriteAlive(&vScrollBar))
        vScrollBar.SetRect(w - kEditViewScrollBarSize, kEditViewBarHeight, kEditViewScrollBarSize,
                           h - kEditViewBarHeight - kEditViewScrollBarSize);
}

void CSEditView::FreeDisplayImages()
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    FreePixelBuffer(&displayImage);
    FreePixelBuffer(&tabPreview);
    FreePixelBuffer(&outlinePlane);
}

void CSEditView::ReleaseBuffers(bool release)
{
    SetTool(nullptr);
    FreeDisplayImages();
    ClearImageList(&viewIcons);
    ClearImageList(&selectionIcons);
    CMessageSprite::ReleaseBuffers(release);
}

// ---------------------------------------------------------------------------------------------
// Geometry, scrolling and zoom.

bool CSEditView::UpdateDocSize()
{
    docWidth = 0;
    docHeight = 0;
    if (!document)
        return false;
    std::lock_guard<std::recursive_mutex> guard(document->lock);
    const COVLayer* base = document->GetLayer(0);
    if (!base || !HasPixels(base->pixels))
        return false;
    docWidth = base->pixels.width;
    docHeight = base->pixels.height;
    return true;
}

bool CSEditView::ScrollTo(int x, int y)
{
    if (!UpdateDocSize())
        return false;
    int64_t left = std::max(0, x);
    int64_t top = std::max(0, y);
    int64_t right = left + TruncDiv(CanvasWidth(), zoom);
    int64_t bottom = top + TruncDiv(Height() - kEditViewBarHeight, zoom);
    if (right > docWidth) {
        const int64_t over = right - docWidth;
        left = left < over ? 0 : left - over;
        right = docWidth;
    }
    if (bottom > docHeight) {
        const int64_t over = bottom - docHeight;
        top = top < over ? 0 : top - over;
        bottom = docHeight;
    }
    sourceRect = {ClampToInt(left), ClampToInt(top), ClampToInt(right), ClampToInt(bottom)};
    SetZoomReadout();
    RenderComposite();
    UpdateScrollBars();
    PlaceSelectionPanel();
    return true;
}

bool CSEditView::MoveView(int x, int y)
{
    keepHistogram_ = true;
    const bool moved = ScrollTo(x, y);
    keepHistogram_ = false;
    return moved;
}

void CSEditView::SetZoomReadout()
{
    if (!IsSpriteAlive(&viewPanel))
        return;
    char16_t text[24];
    char narrow[24];
    std::snprintf(narrow, sizeof narrow, "%d%%", static_cast<int>(zoom * 100 + 0.5));
    int n = 0;
    for (; narrow[n] && n < 23; ++n)
        text[n] = static_cast<char16_t>(narrow[n]);
    text[n] = 0;
    ScopedPixelBuffer label;
    if (!Resources.painter.RenderText(text, label))
        return;
    std::lock_guard<std::recursive_mutex> guard(viewPanel.lock);
    PanelItem* item = viewPanel.FindItem(kItemZoomReadout);
    if (!item)
        return;
    std::copy(text, text + n + 1, item->name);
    std::swap(item->nameImage, *label.get());
    viewPanel.dirty = 1;
}

void CSEditView::ZoomStep(bool in, ImagePoint anchor)
{
    const double before = zoom;
    if (in) {
        if (zoom < kZoomLadder[0]) {
            zoom = kZoomLadder[0];
        } else {
            for (double step : kZoomLadder)
                if (step > zoom) {
                    zoom = step;
                    break;
                }
        }
    } else {
        if (zoom > kZoomLadder[kZoomLadderSteps - 1]) {
            zoom = kZoomLadder[kZoomLadderSteps - 1];
        } else {
            for (int i = kZoomLadderSteps - 1; i >= 0; --i)
                if (kZoomLadder[i] < zoom) {
                    zoom = kZoomLadder[i];
                    break;
                }
        }
    }
    if (zoom == before)
        return;
    MoveView(ClampToInt(anchor.x - TruncDiv(CanvasWidth(), 2 * zoom)),
             ClampToInt(anchor.y - TruncDiv(Height() - kEditViewBarHeight, 2 * zoom)));
}

ImagePoint CSEditView::CentreImagePoint() const
{
    const POINT centre{(imageRect.left + imageRect.right) / 2, (imageRect.top + imageRect.bottom) / 2};
    return ViewToImage(centre, false);
}

void CSEditView::ZoomTo(double z)
{
    // A zoom that is not positive cannot place anything; such a request is ignored.
    if (z == zoom || !(z > 0))
        return;
    const ImagePoint c = CentreImagePoint();
    zoom = z;
    MoveView(ClampToInt(c.x - TruncDiv(CanvasWidth(), 2 * z)),
             ClampToInt(c.y - TruncDiv(Height() - kEditViewBarHeight, 2 * z)));
}

void CSEditView::ZoomToFit()
{
    if (!UpdateDocSize())
        return;
    const int cw = CanvasWidth() - kFitMargin;
    const int ch = Height() - kEditViewBarHeight - kFitMargin;
    // A canvas with no room left after the margin keeps its zoom: a zoom of 0 or below would make
    // every later division meaningless.
    if (cw > 0 && ch > 0) {
        double z;
        if (static_cast<int64_t>(docHeight) * cw >= static_cast<int64_t>(docWidth) * ch)
            z = static_cast<double>(ch) / docHeight;
        else
            z = static_cast<double>(cw) / docWidth;
        zoom = std::min(z, 1.0);
        fittedZoom_ = zoom;
    }
    ScrollTo(0, 0);
}

ImagePoint CSEditView::ViewToImage(POINT p, bool clamp) const
{
    if (clamp && !PtInRect(imageRect, p))
        return {0, 0};
    int64_t x = static_cast<int64_t>((p.x - imageRect.left) / zoom + 0.5) + sourceRect.left;
    int64_t y = static_cast<int64_t>((p.y - imageRect.top) / zoom + 0.5) + sourceRect.top;
    if (clamp) {
        x = std::clamp<int64_t>(x, 0, std::max(0, sourceRect.right - 1));
        y = std::clamp<int64_t>(y, 0, std::max(0, sourceRect.bottom - 1));
    }
    return {ClampToInt(x), ClampToInt(y)};
}

// ---------------------------------------------------------------------------------------------
// Rendering (UI thread).

void CSEditView::RenderComposite()
{
    if (!UpdateDocSize()) {
        std::lock_guard<std::recursive_mutex> guard(lock);
        FreePixelBuffer(&displayImage);
        return;
    }
    if (docSizeSnapshot[0] == 0 && docSizeSnapshot[1] == 0) {
        docSizeSnapshot[0] = docWidth;
        docSizeSnapshot[1] = docHeight;
        // A document given after the view was laid out has never been scrolled to: without this
        // the first render would find nothing to show, and every later frame would ask again.
        if (sourceRect.right <= sourceRect.left || sourceRect.bottom <= sourceRect.top) {
            ScrollTo(0, 0);
            return;
        }
    } else if (docSizeSnapshot[0] != docWidth || docSizeSnapshot[1] != docHeight) {
        docSizeSnapshot[0] = docWidth;
        docSizeSnapshot[1] = docHeight;
        keepHistogram_ = false;  // a new size is new content
        ScrollTo(0, 0);
        return;
    }
    int W = sourceRect.right - sourceRect.left;
    int H = sourceRect.bottom - sourceRect.top;
    if (W <= 0 || H <= 0)
        return;
    if (std::fabs(zoom - 1) > 1e-10) {
        W = ClampToInt(static_cast<int64_t>(W * zoom + 0.5));
        H = ClampToInt(static_cast<int64_t>(H * zoom + 0.5));
    }
    W = std::max(W, 1);
    H = std::max(H, 1);
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        const int left = canvasRect.left + (CanvasWidth() - W) / 2;
        const int top = canvasRect.top + (CanvasHeight() - H) / 2;
        imageRect = {left, top, left + W, top + H};
    }
    ScopedPixelBuffer picture;
    const bool rendered = RenderDocumentView(*document, sourceRect, zoom, W, H, picture);
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        if (rendered)
            std::swap(displayImage, *picture.get());
        else
            FreePixelBuffer(&displayImage);
    }
    if (!rendered)
        return;
    if (HasSelection())
        BuildSelectionOutline();
    MakeTabPreview();
    if (!keepHistogram_)
        DrawHistogram();
    dirty = 1;
    PlaceSelectionPanel();
    overlay.dirty = 1;
}

bool CSEditView::HasSelection() const
{
    return document && document->selection.data && document->selection.width > 0 && document->selection.height > 0;
}

void CSEditView::BuildSelectionOutline()
{
    if (!HasSelection())
        return;
    const PixelBuffer& sel = document->selection;
    int m = 0;
    const size_t count = static_cast<size_t>(sel.width) * static_cast<size_t>(sel.height);
    for (size_t i = 0; i < count && m < 255; ++i)
        m = std::max<int>(m, sel.data[i]);
    const int t = m / 2;
    if (t == 0)
        return;
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        outlineStrength = m;
    }
    RECT shown;
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        shown = imageRect;
    }
    const int W = RectWidth(shown);
    const int H = RectHeight(shown);
    if (W <= 0 || H <= 0)
        return;
    ScopedPixelBuffer sampled;
    ScopedPixelBuffer outline;
    if (!AllocPlane8Buffer(sampled, W, H) || !AllocPlane8Buffer(outline, W, H))
        return;
    std::vector<int> columns(static_cast<size_t>(W));
    for (int x = 0; x < W; ++x)
        columns[x] = static_cast<int>(std::clamp<int64_t>(static_cast<int64_t>(x / zoom + 0.5) + sourceRect.left, 0,
                                                          sel.width - 1));
    for (int y = 0; y < H; ++y) {
        const int sy = static_cast<int>(
            std::clamp<int64_t>(static_cast<int64_t>(y / zoom + 0.5) + sourceRect.top, 0, sel.height - 1));
        const uint8_t* srcRow = sel.data + static_cast<size_t>(sy) * sel.width;
        uint8_t* row = sampled->data + static_cast<size_t>(y) * W;
        for (int x = 0; x < W; ++x)
            row[x] = srcRow[columns[x]];
    }
    auto at = [&](int x, int y) { return sampled->data[static_cast<size_t>(y) * W + x]; };
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            uint8_t on = 0;
            if (at(x, y) >= t) {
                const bool edge = x == 0 || y == 0 || x == W - 1 || y == H - 1;
                on = edge || at(x - 1, y) < t || at(x + 1, y) < t || at(x, y - 1) < t || at(x, y + 1) < t;
            }
            outline->data[static_cast<size_t>(y) * W + x] = on;
        }
    std::lock_guard<std::recursive_mutex> guard(lock);
    std::swap(outlinePlane, *outline.get());
}

void CSEditView::DrawSelectionOutline()
{
    const uint32_t n = ++antsCounter;
    const uint32_t phase = n % 4;
    const uint32_t g = (n / 4) % 2;
    std::lock_guard<std::recursive_mutex> guard(lock);
    const BlendTables* tables = BlendTablesIfBuilt();
    const int W = RectWidth(imageRect);
    const int H = RectHeight(imageRect);
    if (!tables || !outlinePlane.data || outlinePlane.width != W || outlinePlane.height != H || !backBuffer.data)
        return;
    const int s = std::clamp(outlineStrength, 0, 255);
    for (int y = 0; y < H; ++y) {
        const int by = imageRect.top + y;
        if (by < 0 || by >= backBuffer.height)
            continue;
        const uint8_t* row = outlinePlane.data + static_cast<size_t>(y) * W;
        for (int x = 0; x < W; ++x) {
            const int bx = imageRect.left + x;
            if (!row[x] || bx < 0 || bx >= backBuffer.width)
                continue;
            const int v = ((x + y + phase) / 4) % 2 == g ? 255 : 0;
            uint8_t* p = Bgra8PixelAddress(&backBuffer, bx, by);
            for (int c = 0; c < 3; ++c)
                p[c] = BlendChannel(*tables, s, v, p[c]);
        }
    }
}

void CSEditView::DrawHistogram()
{
    if (!IsSpriteAlive(&viewPanel))
        return;
    int height;
    {
        std::lock_guard<std::recursive_mutex> guard(viewPanel.lock);
        const PanelItem* item = viewPanel.FindItem(kItemHistogram);
        if (!item)
            return;
        height = RectHeight(item->rect);
    }
    if (height <= 0)
        return;
    ScopedPixelBuffer picture;
    if (!AllocBgra8Buffer(picture, kHistogramBins, height))
        return;
    std::memset(picture->data, 0, static_cast<size_t>(picture->byteCount));
    uint32_t red[kHistogramBins] = {}, green[kHistogramBins] = {}, blue[kHistogramBins] = {},
             luma[kHistogramBins] = {};
    uint32_t n = 0;
    if (document) {
        std::lock_guard<std::recursive_mutex> docGuard(document->lock);
        if (const COVLayer* layer = document->GetCurrentLayer()) {
            const PixelBuffer& px = layer->pixels;
            if (HasPixels(px)) {
                const int64_t count = static_cast<int64_t>(px.width) * px.height;
                const int64_t k = std::max<int64_t>(1, count / kHistogramSampleTarget);
                const Bgra16Pixel* pixels = Bgra16Pixels(&px);
                // Every sample is a cache miss on a photo-sized layer: the row workers share them,
                // each counting into bins of its own, so the frame with the new picture does not
                // wait for one core to walk the whole layer.
                std::mutex merge;
                const int64_t samples = (count + k - 1) / k;
                ParallelRows(samples, 1 << 14, [&](int64_t first, int64_t end) {
                    uint32_t r[kHistogramBins] = {}, g[kHistogramBins] = {}, b[kHistogramBins] = {},
                             l[kHistogramBins] = {};
                    uint32_t counted = 0;
                    for (int64_t s = first; s < end; ++s) {
                        const Bgra16Pixel& p = pixels[s * k];
                        if (p.a == 0)
                            continue;
                        ++r[p.r / 512];
                        ++g[p.g / 512];
                        ++b[p.b / 512];
                        ++l[((p.r + 2 * p.g) * 3 + p.b) / 10 / 512];
                        ++counted;
                    }
                    std::lock_guard<std::mutex> guard(merge);
                    for (int i = 0; i < kHistogramBins; ++i) {
                        red[i] += r[i];
                        green[i] += g[i];
                        blue[i] += b[i];
                        luma[i] += l[i];
                    }
                    n += counted;
                });
            }
        }
    }
    if (n >= kHistogramMinSamples) {
        uint32_t m = 0;
        for (int i = 0; i < kHistogramBins; ++i)
            m = std::max({m, red[i], green[i], blue[i], luma[i]});
        if (m > 0) {
            const uint64_t scale = std::min<uint64_t>(m, (n / 128) * 4);
            const uint64_t h = static_cast<uint64_t>(height);
            for (int y = 0; y < height; ++y) {
                const uint64_t t = h - y;
                for (int x = 0; x < kHistogramBins; ++x) {
                    uint8_t* p = Bgra8PixelAddress(picture, x, y);
                    if (t < red[x] * h / scale)
                        p[2] = static_cast<uint8_t>(p[2] + 80);
                    if (t < green[x] * h / scale)
                        p[1] = static_cast<uint8_t>(p[1] + 80);
                    if (t < blue[x] * h / scale)
                        p[0] = static_cast<uint8_t>(p[0] + 80);
                    if (t < luma[x] * h / scale)
                        for (int c = 0; c < 3; ++c)
                            p[c] = static_cast<uint8_t>(p[c] + 140);
                    p[3] = 255;
                }
            }
        }
    }
    viewPanel.SetItemImage(kItemHistogram, picture);
}

void CSEditView::MakeTabPreview()
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    if (!HasPixels(displayImage))
        return;
    const int W = displayImage.width;
    const int H = displayImage.height;
    const double m = std::max(W, H);
    const int pw = static_cast<int>(W * static_cast<double>(kTabPreviewSize) / m);
    const int ph = static_cast<int>(H * static_cast<double>(kTabPreviewSize) / m);
    if (pw <= 0 || ph <= 0)
        return;
    RectI32 whole{0, 0, 0, 0};
    if (!ScaleBgra8Buffer(&displayImage, &tabPreview, pw, ph, 2, &whole))
        return;
    const int h = tabPreview.height;
    for (int r = 0; r < h; ++r) {
        const uint8_t alpha = static_cast<uint8_t>(std::min(255, (h - r) * 512 / h));
        for (int x = 0; x < tabPreview.width; ++x)
            Bgra8PixelAddress(&tabPreview, x, r)[3] = alpha;
    }
}

void CSEditView::UpdateScrollBars()
{
    auto update = [](CSScrollBar& bar, int shown, int total, int start) {
        if (!IsSpriteAlive(&bar))
            return;
        if (shown < total) {
            bar.min = 0;
            bar.max = total;
            bar.page = shown;
            bar.pos = start;
            ShowChild(bar);
        } else {
            HideChild(bar);
        }
    };
    update(hScrollBar, RectWidth(sourceRect), docWidth, sourceRect.left);
    update(vScrollBar, RectHeight(sourceRect), docHeight, sourceRect.top);
}

RECT CSEditView::ImageRectNow()
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    return imageRect;
}

bool CSEditView::CopyDisplayImage(PixelBuffer* out)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    return HasPixels(displayImage) && CopyBgra8Buffer(out, &displayImage);
}

// ---------------------------------------------------------------------------------------------
// Drawing (render thread, under the sprite's lock).

bool CSEditView::Draw(DWORD now)
{
    if (!displayImage.data) {
        PostSpriteMessage(this, SM_EDIT_VIEW_REFRESH, 0, 0);
        return false;
    }
    if (document) {
        std::atomic_ref<int32_t> docDirty(document->dirty);
        if (docDirty.exchange(0) != 0)
            PostSpriteMessage(this, SM_EDIT_VIEW_REFRESH, 0, 0);
    }
    const uint32_t sec = now / 1000;
    const bool changed = sec != lastSecond.exchange(sec);
    const bool selection = HasSelection();
    const bool whole = dirty.load() != 0;
    if (!whole && !(changed && selection))
        return false;
    if (!backBuffer.data)
        return false;
    // The canvas is opaque black: under it the tab frame shows its own pixels in the cells along
    // its border, which would look like a strip across the bottom of the canvas.
    std::fill_n(reinterpret_cast<uint32_t*>(backBuffer.data), static_cast<size_t>(backBuffer.byteCount) / 4,
                kOpaqueBlackPixel);
    RECT clip{0, 0, 0, 0};
    BlendImage(&backBuffer, &displayImage, imageRect.left, imageRect.top, true, &clip, 256);
    if (selection)
        DrawSelectionOutline();
    RECT area = whole ? RECT{0, 0, 0, 0} : imageRect;
    InvalidateRect(&area, 1);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Messages and commands (UI thread).

int64_t CSEditView::OnSpriteMessage(SpriteMessage* message)
{
    if (!message)
        return 0;
    CSprite* sender = message->sender;
    const int32_t code = message->message;
    if (currentTool && IsRegisteredTool(currentTool)) {
        CSprite* panel = currentTool->optionsPanel;
        const bool forTool = (!sender && code == kAlgorithmProgressMessage) ||
                             (panel && sender && (sender == panel || sender->parent == panel));
        if (forTool) {
            currentTool->OnMessage(message);
            return CMessageSprite::OnSpriteMessage(message);
        }
    }
    const bool fromH = sender == &hScrollBar;
    const bool fromV = sender == &vScrollBar;
    if ((fromH || fromV) &&
        (code == SM_SCROLL_STEP_BACK || code == SM_SCROLL_STEP_FORWARD || code == SM_SCROLL_POSITION)) {
        int x = sourceRect.left;
        int y = sourceRect.top;
        int& axis = fromH ? x : y;
        const int step = static_cast<int>(kScrollStepPixels / zoom);
        if (code == SM_SCROLL_STEP_BACK)
            axis -= step;
        else if (code == SM_SCROLL_STEP_FORWARD)
            axis += step;
        else
            axis += (fromH ? hScrollBar.pos.load() : vScrollBar.pos.load()) - axis;
        MoveView(x, y);
    } else if (code == SM_MENU_CHOICE) {
        const int id = static_cast<int>(message->wparam);
        if (id == 1) {
            ZoomToFit();
        } else if (id >= kCommandFirstZoom && id <= kCommandLastZoom) {
            ZoomTo(kMenuZooms[id - kCommandFirstZoom]);
        } else if (id == kCommandDeselect) {
            DropSelection();
        } else if (id == cmd::kInpaint) {
            if (HasSelection())
                InpaintSelection(&document->selection);
        } else if (id == kCommandDeleteSelected) {
            DeleteSelectionContents();
        } else if (id == cmd::kWizard || id == cmd::kPhotoProperties || id == cmd::kSave || id == cmd::kPrint) {
            RunPageFunction(id);
        } else if ((id >= 16001 && id <= 16010) || id == 22004) {
            if (onPageCommand)
                onPageCommand(id);
        } else if (currentTool && IsRegisteredTool(currentTool)) {
            currentTool->OnMessage(message);
        }
    } else if (code == SM_PANEL_CLICK) {
        OnPanelCommand(static_cast<int>(message->wparam));
    } else if (code == SM_EDIT_VIEW_REFRESH) {
        RenderComposite();
        if (onRefreshPanels)
            onRefreshPanels();
    }
    return CMessageSprite::OnSpriteMessage(message);
}

void CSEditView::OnPanelCommand(int itemId)
{
    bool known;
    {
        std::scoped_lock guard(viewPanel.lock, selectionPanel.lock);
        known = viewPanel.FindItem(itemId) || selectionPanel.FindItem(itemId);
    }
    if (!known)
        return;
    switch (itemId) {
    case kItemZoomIn:
    case kItemZoomOut:
        ZoomStep(itemId == kItemZoomIn, CentreImagePoint());
        break;
    case kItemBestFit:
        ZoomToFit();
        break;
    case kItemRealSize:
        zoom = 1.0;
        ScrollTo(0, 0);
        break;
    case kItemZoomReadout:
        ShowZoomMenu();
        break;
    case kItemSelectionDelete:
        if (window)
            InputRouterFor(window).HideTip();
        DropSelection();
        break;
    case kItemSave:
        DropTool();
        SaveDocument();
        break;
    case kItemInfo:
        DropTool();
        ShowExif();
        break;
    case kItemWizard:
        RunWizard();
        DropTool();
        break;
    case kItemAddImage:
        DropTool();
        AddImageAsLayer();
        break;
    case kItemPrint:
        DropTool();
        PrintDocument();
        break;
    case kItemPluginApply:
        if (page && Services().applyToHost)
            Services().applyToHost(page);
        break;
    case kItemSelectionFeather:
        if (onPageCommand)
            onPageCommand(cmd::kFeather);
        break;
    case kItemSelectionInpaint:
        if (HasSelection())
            InpaintSelection(&document->selection);
        break;
    case kItemSelectionMore:
        ShowSelectionMenu();
        break;
    default:
        break;
    }
    if (IsSpriteAlive(&viewPanel)) {
        viewPanel.OnCaptureLost(0);
        viewPanel.dirty = 1;
    }
}

void CSEditView::ShowZoomMenu()
{
    if (!window || !IsSpriteAlive(&zoomMenu))
        return;
    auto& stack = window->popupStack;
    if (std::find(stack.begin(), stack.end(), &zoomMenu) != stack.end())
        return;
    zoomMenu.ReleaseBuffers(false);
    zoomMenu.AddItem(u"F", 1, TextOrEmpty(u"bestfit"), nullptr, nullptr, nullptr, nullptr);
    zoomMenu.AddItem(nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
    for (int i = 0; i < 9; ++i)
        zoomMenu.AddItem(nullptr, i + kCommandFirstZoom, kMenuLabels[i], nullptr, nullptr, nullptr, nullptr);
    POINT corner;
    PointToWindow(&corner, {canvasRect.right, canvasRect.top});
    InputRouterFor(window).TrackPopupMenu(&zoomMenu, corner, true, false, this);
}

// ---------------------------------------------------------------------------------------------
// The tool and the selection.

void CSEditView::SetTool(CTool* tool)
{
    currentTool = tool;
    hasTool = tool ? 1 : 0;
    if (IsSpriteAlive(&overlay)) {
        std::lock_guard<std::recursive_mutex> guard(overlay.lock);
        overlay.overlayImage = nullptr;
        overlay.overlayDrawer = tool;
        overlay.dirty = 1;
    }
    if (toolPanel) {
        std::lock_guard<std::recursive_mutex> guard(lock);
        RemoveChild(toolPanel);
        toolPanel = nullptr;
        dirty = 1;
    }
    if (tool) {
        ShowChild(overlay);
        ShowChild(cursorSprite);
        tool->view = this;
        if (IsRegisteredTool(tool) && tool->optionsPanel) {
            CPanelSprite* panel = tool->optionsPanel;
            panel->parent = this;
            AddChild(panel);
            toolPanel = panel;
            panel->SetRect(300, 0, 400, kEditViewBarHeight);
        }
    } else {
        if (IsSpriteAlive(&overlay))
            HideChild(overlay);
        if (IsSpriteAlive(&cursorSprite))
            HideChild(cursorSprite);
    }
    UpdateScrollBars();
    dirty = 1;
}

void CSEditView::AutoScroll(POINT p)
{
    if (RectWidth(sourceRect) >= docWidth && RectHeight(sourceRect) >= docHeight)
        return;
    // The pause paces the scrolling while a tool drags outside the canvas; frames keep coming.
    auto pause = [this] {
        if (window)
            window->WaitPresenting([] { return false; }, kAutoScrollPauseMs);
    };
    if (RectWidth(sourceRect) < docWidth) {
        const int step = static_cast<int>((RectWidth(imageRect) / 6) / zoom);
        if (p.x < canvasRect.left + kAutoScrollZone && sourceRect.left != 0) {
            MoveView(sourceRect.left - step, sourceRect.top);
            pause();
        } else if (p.x > canvasRect.right - kAutoScrollZone && sourceRect.right < docWidth) {
            MoveView(sourceRect.left + step, sourceRect.top);
            pause();
        }
    }
    if (RectHeight(sourceRect) < docHeight) {
        const int step = static_cast<int>((RectHeight(imageRect) / 6) / zoom);
        if (p.y < canvasRect.top + kAutoScrollZone && sourceRect.top != 0) {
            MoveView(sourceRect.left, sourceRect.top - step);
            pause();
        } else if (p.y > canvasRect.bottom - kAutoScrollZone && sourceRect.bottom < docHeight) {
            MoveView(sourceRect.left, sourceRect.top + step);
            pause();
        }
    }
}

void CSEditView::PlaceSelectionPanel()
{
    if (!IsSpriteAlive(&selectionPanel))
        return;
    if (!HasSelection()) {
        HideChild(selectionPanel);
        return;
    }
    const PixelBuffer& sel = document->selection;
    int bx = docWidth;
    int by = docHeight;
    for (int y = 0; y < sel.height; ++y) {
        const uint8_t* row = sel.data + static_cast<size_t>(y) * sel.width;
        for (int x = 0; x < sel.width; ++x)
            if (row[x]) {
                bx = std::min(bx, x);
                by = std::min(by, y);
            }
    }
    const RECT shown = ImageRectNow();
    const int x = static_cast<int>((bx - sourceRect.left) * zoom + shown.left);
    const int y = static_cast<int>((by - sourceRect.top) * zoom + shown.top);
    POINT at{x, y - 20};
    bool place = PtInRect(canvasRect, at);
    if (!place) {
        at = {x, y};
        place = PtInRect(canvasRect, at);
    }
    if (place && currentTool && currentTool->GetKind() != kToolKindSelection)
        place = false;
    if (!place) {
        HideChild(selectionPanel);
        return;
    }
    selectionPanel.opacity = kSelectionPanelOpacity;
    selectionPanel.SetRect(at.x, at.y, 80, 20);
    ShowChild(selectionPanel);
}

COVDoc* CSEditView::DropSelection()
{
    if (!document)
        return nullptr;
    if (!HasSelection())
        return document;
    // The previous selection must stay restorable: it is freed only once it is stored.
    if (!storeDocMask || !storeDocMask(document, TextOrEmpty(u"Lastarea")))
        return document;
    FreePixelBuffer(&document->selection);
    std::atomic_ref<int32_t>(document->dirty).store(1);
    return document;
}

bool CSEditView::OffersItem(int item)
{
    std::scoped_lock guard(viewPanel.lock, selectionPanel.lock);
    return viewPanel.FindItem(item) || selectionPanel.FindItem(item);
}

bool CSEditView::IsOverPanel(POINT p)
{
    if (IsSpriteAlive(&viewPanel) && viewPanel.IsVisibleInTree() && PtInRect(viewPanel.rect.Load(), p))
        return true;
    return IsSpriteAlive(&selectionPanel) && selectionPanel.visible.load() &&
           PtInRect(selectionPanel.rect.Load(), p);
}

// ---------------------------------------------------------------------------------------------
// Input: the current tool first, then the view's own hand scrolling and wheel zoom, then the child
// under the point. The space bar switches to hand scrolling whenever it is down.

bool CSEditView::ToolEngaged(POINT p, bool spaceMatters)
{
    if (!currentTool)
        return false;
    if (spaceMatters && IsVirtualKeyDown(VK_SPACE_KEY))
        return false;
    return currentTool->captured.load() != 0 || !ChildFromPoint(p);
}

POINT CSEditView::ToCanvas(POINT p) const
{
    return {p.x - canvasRect.left, p.y - canvasRect.top};
}

bool CSEditView::HandScrollMode() const
{
    return !hasTool || IsVirtualKeyDown(VK_SPACE_KEY);
}

bool CSEditView::PartlyShown() const
{
    return sourceRect.left != 0 || sourceRect.top != 0 || sourceRect.right != docWidth ||
           sourceRect.bottom != docHeight;
}

void CSEditView::OnMouseWheel(POINT point, short delta)
{
    if (!ChildFromPoint(point) && PtInRect(ImageRectNow(), point) && !panning && delta != 0) {
        ZoomStep(delta > 0, ViewToImage(point, true));
        OnSetCursor(point);
    }
    CMessageSprite::OnMouseWheel(point, delta);
}

void CSEditView::OnMouseMove(POINT point, UINT flags)
{
    const POINT cp = ToCanvas(point);
    if (ToolEngaged(point, true)) {
        bool hasPicture;
        int pictureWidth = 0;
        int pictureHeight = 0;
        {
            std::lock_guard<std::recursive_mutex> guard(cursorSprite.lock);
            hasPicture = cursorSprite.overlayImage && cursorSprite.overlayImage->data;
            if (hasPicture)
                {
                pictureWidth = cursorSprite.overlayImage->width;
                pictureHeight = cursorSprite.overlayImage->height;
            }
        }
        if (hasPicture) {
            if (window)
                window->SetCursorId(IDC_BLANK);
            cursorSprite.SetRect(point.x - cursorHotSpot.x, point.y - cursorHotSpot.y, pictureWidth, pictureHeight);
            ShowChild(cursorSprite);
        }
        if (window)
            InputRouterFor(window).SetFocusSprite(this, false);
        if (!(flags & (MK_LBUTTON | MK_RBUTTON | MK_MBUTTON)))
            buttonHeld = 0;
        const int handled = currentTool->OnMouseMove(buttonHeld, lastToolPoint, cp);
        lastToolPoint = cp;
        if (handled)
            return;
    } else {
        if (IsSpriteAlive(&cursorSprite) && cursorSprite.visible.load())
            HideChild(cursorSprite);
        lastToolPoint = cp;
    }
    if (!ChildFromPoint(point) && HandScrollMode()) {
        if (panning) {
            const RECT shown = ImageRectNow();
            // The vertical term has no rounding half, unlike the horizontal one.
            MoveView(ClampToInt(panAnchor.x - static_cast<int64_t>((point.x - shown.left) / zoom + 0.5)),
                     ClampToInt(panAnchor.y - static_cast<int64_t>((point.y - shown.top) / zoom)));
        }
        OnSetCursor(point);
    }
    CMessageSprite::OnMouseMove(point, flags);
}

void CSEditView::OnLButtonDown(POINT point, UINT flags)
{
    if (ToolEngaged(point, true)) {
        buttonHeld = 1;
        lastToolPoint = ToCanvas(point);
        if (currentTool->OnMouseDown(1, lastToolPoint, flags))
            return;
    }
    if (!ChildFromPoint(point) && HandScrollMode() && UpdateDocSize() && PtInRect(ImageRectNow(), point) &&
        PartlyShown() && !panning) {
        if (window)
            InputRouterFor(window).CaptureMouse(this);
        panning = 1;
        panAnchor = ViewToImage(point, true);
    }
    if (!(flags & kCapturedDelivery))
        CMessageSprite::OnLButtonDown(point, flags);
}

void CSEditView::OnLButtonUp(POINT point, UINT flags)
{
    buttonHeld = 0;
    if (ToolEngaged(point, true) && currentTool->OnMouseUp(1, ToCanvas(point), flags))
        return;
    if (panning) {
        panning = 0;
        if (window)
            InputRouterFor(window).ReleaseMouse(this);
        return;
    }
    if (!(flags & kCapturedDelivery))
        CMessageSprite::OnLButtonUp(point, flags);
}

void CSEditView::OnRButtonDown(POINT point, UINT flags)
{
    if (ToolEngaged(point, false) && currentTool->OnMouseDown(0, ToCanvas(point), flags))
        return;
    if (!(flags & kCapturedDelivery))
        CMessageSprite::OnRButtonDown(point, flags);
}

void CSEditView::OnLButtonDblClk(POINT point, UINT flags)
{
    if (ToolEngaged(point, false))
        currentTool->OnDoubleClick(1, ToCanvas(point), flags);
}

bool CSEditView::OnSetCursor(POINT point)
{
    if (ToolEngaged(point, true))
        return true;
    if (HandScrollMode() && docWidth > 0 && PtInRect(ImageRectNow(), point) && PartlyShown() &&
        !ChildFromPoint(point)) {
        if (window)
            window->SetCursorId(IDC_GRAB);
        return true;
    }
    return CMessageSprite::OnSetCursor(point);
}

void CSEditView::OnKeyDown(UINT key, UINT repeat, UINT flags)
{
    bool handled = false;
    if (currentTool) {
        if (key == VK_SHIFT || key == VK_CONTROL) {
            handled = currentTool->OnModifierKey(key, repeat, flags) != 0;
        } else if (key == VK_ESCAPE) {
            if (onDropTool)
                onDropTool();
            else
                SetTool(nullptr);
            return;
        } else if (key < 32 || (key >= 35 && key <= 40) || key == 45 || key == 46) {
            handled = currentTool->OnKey(key, 1, flags) != 0;
        }
        if (key == VK_SPACE_KEY)
            OnSetCursor({Width() / 2, Height() / 2});
    }
    if (!handled && key == VK_DELETE)
        PostSpriteMessage(this, SM_MENU_CHOICE, kCommandDeleteSelected, 0, this);
}

void CSEditView::OnKeyUp(UINT key, UINT flags)
{
    if (!currentTool)
        return;
    if (key == VK_SHIFT || key == VK_CONTROL)
        currentTool->OnModifierKey(key, 0, flags);
    else if (key == VK_SPACE_KEY)
        OnSetCursor({Width() / 2, Height() / 2});
}

void CSEditView::OnChar(UINT key, UINT, UINT flags)
{
    if (currentTool && (key > 31 || currentTool->TypesText()))
        currentTool->OnKey(key, 0, flags);
}

void CSEditView::OnCaptureLost(int reason)
{
    // A lost capture ends hand scrolling; otherwise the next plain move would still drag.
    panning = 0;
    if (currentTool)
        currentTool->OnCaptureLost(reason);
}
