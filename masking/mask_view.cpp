#include "masking/mask_view.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "masking/cutout_page.h"
#include "masking/mask_common.h"
#include "masking/mask_tool.h"
#include "core/engine_host.h"
#include "ui/grab_cursor.h"
#include "ui/input_router.h"
#include "ui/render_window.h"
#include "ui/resource_manager.h"
#include "ui/settings_store.h"
#include "ui/sprite_message.h"
#include "ui/sprite_registry.h"

namespace {

constexpr int kPanelId = 1;
constexpr int kMenuId = 2;
constexpr int kHBarId = 3;
constexpr int kVBarId = 4;
constexpr int kOverlayId = 5;
constexpr int kZoomIconCell = 38;
constexpr uint32_t kViewBackground = 0xFF303030;

struct MenuZoom {
    int id;
    const char16_t* label;
    double scale;
};
constexpr MenuZoom kMenuZooms[] = {{2, u"800%", 8},        {3, u"400%", 4},   {4, u"200%", 2},
                                   {5, u"100%", 1},        {6, u"66%", 0.666667}, {7, u"50%", 0.5},
                                   {8, u"33%", 0.333333},  {9, u"25%", 0.25}, {10, u"10%", 0.1}};

uint64_t PackColour(const Bgra16Pixel& c)
{
    return static_cast<uint64_t>(c.b) | static_cast<uint64_t>(c.g) << 16 | static_cast<uint64_t>(c.r) << 32 |
           static_cast<uint64_t>(0xFFFF) << 48;
}

Bgra16Pixel UnpackColour(uint64_t v)
{
    return {static_cast<uint16_t>(v), static_cast<uint16_t>(v >> 16), static_cast<uint16_t>(v >> 32), 0xFFFF};
}

void HideSprite(CSprite& sprite)
{
    sprite.visible = 0;
}

}  // namespace

CMaskView::CMaskView()
{
    flags = 3;
}

CMaskView::~CMaskView()
{
    CMessageSprite::ReleaseBuffers(true);
}

void CMaskView::Wire(MaskWorkspace* space, MaskUndoLog* log, CCutoutPage* owner, int w, int h)
{
    workspace = space;
    undoLog = log;
    page = owner;
    imageWidth = w;
    imageHeight = h;
    sourceRect.Store({0, 0, w, h});
}

bool CMaskView::OnCreate()
{
    const Bgra16Pixel colour{static_cast<uint16_t>(ReadSettingDword("Mask", "BkColorB", 0)),
                             static_cast<uint16_t>(ReadSettingDword("Mask", "BkColorG", 0)),
                             static_cast<uint16_t>(ReadSettingDword("Mask", "BkColorR", 0)), 0xFFFF};
    background_ = PackColour(colour);

    const RECT panelRect{0, 0, 200, kMaskViewPanelHeight};
    if (!zoomPanel.Create(this, nullptr, kPanelId, &panelRect, 2))
        return false;
    if (!LoadMaskStrip(&zoomIcons, u"editview.png", kZoomIconCell) || zoomIcons.images.size() < 4)
        return false;
    struct Item {
        int id;
        RECT rect;
        const char16_t* tip;
        int cell;
    };
    const Item items[] = {
        {kMaskViewZoomItemIn, {0, 0, 40, 39}, u"zoomin_panel", 0},
        {kMaskViewZoomItemOut, {40, 0, 80, 39}, u"zoomout_panel", 1},
        {kMaskViewZoomItemRealSize, {80, 0, 120, 39}, u"realsize", 2},
        {kMaskViewZoomItemBestFit, {120, 0, 160, 39}, u"bestfit", 3},
    };
    for (const Item& item : items) {
        const std::u16string tip = MaskText(item.tip);
        if (!zoomPanel.AddItem(item.id, &item.rect, 1, u"", tip.c_str(), zoomIcons.images[item.cell]))
            return false;
    }
    const RECT readout{121, 1, 199, 39};
    if (!zoomPanel.AddItem(kMaskViewZoomItemReadout, &readout, 1, u"100%", u"", nullptr))
        return false;
    AddChild(&zoomPanel);

    const RECT menuRect{0, 0, 100, 100};
    if (!zoomMenu.Create(nullptr, window, kMenuId, &menuRect, 201))
        return false;

    const RECT vRect{0, 0, kMaskViewScrollBarSize, 100};
    const RECT hRect{0, 0, 100, kMaskViewScrollBarSize};
    if (!vBar.Create(this, nullptr, kVBarId, &vRect, 5) || !hBar.Create(this, nullptr, kHBarId, &hRect, 5))
        return false;
    HideSprite(vBar);
    HideSprite(hBar);
    AddChild(&vBar);
    AddChild(&hBar);

    const RECT overlayRect{0, kMaskViewPanelHeight, 100, 100};
    if (!overlay.Create(this, nullptr, kOverlayId, &overlayRect, 3))
        return false;
    HideSprite(overlay);
    AddChild(&overlay);
    SetRect(rect.Load().left, rect.Load().top, Width(), Height());
    return true;
}

void CMaskView::ReleaseBuffers(bool release)
{
    if (release) {
        std::lock_guard<std::recursive_mutex> guard(lock);
        FreePixelBuffer(displayImage);
        FreePixelBuffer(outlinePlane);
    }
    CMessageSprite::ReleaseBuffers(release);
    if (release)
        ClearImageList(&zoomIcons);
}

void CMaskView::SetRect(int x, int y, int w, int h)
{
    CMessageSprite::SetRect(x, y, w, h);
    if (IsSpriteAlive(&zoomPanel)) {
        zoomPanel.SetRect(0, 0, w, kMaskViewPanelHeight);
        if (PanelItem* item = zoomPanel.FindItem(kMaskViewZoomItemReadout))
            item->rect = {w - 79, 1, w - 1, 39};
        zoomPanel.dirty = 1;
    }
    imageArea.Store({0, kMaskViewPanelHeight, w, h});
    if (IsSpriteAlive(&overlay))
        overlay.SetRect(0, kMaskViewPanelHeight, w, std::max(0, h - kMaskViewPanelHeight));
    if (IsSpriteAlive(&hBar))
        hBar.SetRect(0, h - kMaskViewScrollBarSize, std::max(0, w - kMaskViewScrollBarSize), kMaskViewScrollBarSize);
    if (IsSpriteAlive(&vBar))
        vBar.SetRect(w - kMaskViewScrollBarSize, kMaskViewPanelHeight, kMaskViewScrollBarSize,
                     std::max(0, h - kMaskViewPanelHeight - kMaskViewScrollBarSize));
    const RECT source = sourceRect.Load();
    SetOrigin(source.left, source.top);
}

// ---- Geometry --------------------------------------------------------------------------------

void CMaskView::SetOrigin(int x, int y)
{
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        const RECT area = imageArea.Load();
        const double s = scale.load();
        RECT r;
        r.left = std::max(x, 0);
        r.top = std::max(y, 0);
        r.right = r.left + static_cast<int>((area.right - area.left) / s);
        r.bottom = r.top + static_cast<int>((area.bottom - area.top) / s);
        if (r.right > imageWidth) {
            r.left = std::max(0, r.left - (r.right - imageWidth));
            r.right = imageWidth;
        }
        if (r.bottom > imageHeight) {
            r.top = std::max(0, r.top - (r.bottom - imageHeight));
            r.bottom = imageHeight;
        }
        r.right = std::max(r.right, r.left + 1);
        r.bottom = std::max(r.bottom, r.top + 1);
        sourceRect.Store(r);
    }
    UpdateZoomText();
    Render();
    UpdateScrollBars();
}

void CMaskView::SetScale(double s)
{
    const double old = scale.load();
    if (s == old || s <= 0)
        return;
    RECT origin;
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        const RECT display = displayRect.Load();
        const RECT source = sourceRect.Load();
        const POINT centre{(display.left + display.right) / 2, (display.top + display.bottom) / 2};
        const int cx = MaskViewToImage(centre.x, display.left, old, source.left);
        const int cy = MaskViewToImage(centre.y, display.top, old, source.top);
        origin.left = cx - static_cast<int>((cx - source.left) * old / s);
        origin.top = cy - static_cast<int>((cy - source.top) * old / s);
        scale = s;
    }
    SetOrigin(origin.left, origin.top);
}

void CMaskView::StepZoom(bool zoomIn, POINT imagePoint)
{
    const double old = scale.load();
    const double next = MaskZoomStep(old, zoomIn);
    if (next == old)
        return;
    scale = next;
    const RECT area = imageArea.Load();
    SetOrigin(imagePoint.x - static_cast<int>((area.right - area.left) / (2 * next)),
              imagePoint.y - static_cast<int>((area.bottom - area.top) / (2 * next)));
}

void CMaskView::FitToView()
{
    const RECT area = imageArea.Load();
    scale = MaskFitScale(area.right - area.left, area.bottom - area.top, imageWidth, imageHeight);
    SetOrigin(0, 0);
}

POINT CMaskView::ViewToImage(POINT point, bool clamp) const
{
    const RECT display = displayRect.Load();
    const RECT source = sourceRect.Load();
    const double s = scale.load();
    if (clamp && (point.x < display.left || point.x >= display.right || point.y < display.top ||
                  point.y >= display.bottom))
        return {0, 0};
    POINT p{MaskViewToImage(point.x, display.left, s, source.left), MaskViewToImage(point.y, display.top, s, source.top)};
    if (clamp) {
        p.x = std::clamp<int>(p.x, source.left, source.right - 1);
        p.y = std::clamp<int>(p.y, source.top, source.bottom - 1);
    }
    return p;
}

bool CMaskView::SourceSmallerThanImage() const
{
    const RECT source = sourceRect.Load();
    return source.right - source.left < imageWidth || source.bottom - source.top < imageHeight;
}

void CMaskView::AutoScroll(POINT point)
{
    if (!SourceSmallerThanImage())
        return;
    const RECT area = imageArea.Load();
    const RECT display = displayRect.Load();
    const RECT source = sourceRect.Load();
    const double s = scale.load();
    int dx = 0, dy = 0;
    const int stepX = static_cast<int>((display.right - display.left) / 6 / s);
    const int stepY = static_cast<int>((display.bottom - display.top) / 6 / s);
    if (point.x < area.left + kMaskAutoScrollEdge && source.left != 0)
        dx = -stepX;
    else if (point.x > area.right - kMaskAutoScrollEdge && source.right != imageWidth)
        dx = stepX;
    if (point.y < area.top + kMaskAutoScrollEdge && source.top != 0)
        dy = -stepY;
    else if (point.y > area.bottom - kMaskAutoScrollEdge && source.bottom != imageHeight)
        dy = stepY;
    if (dx == 0 && dy == 0)
        return;
    SetOrigin(source.left + dx, source.top + dy);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

void CMaskView::UpdateZoomText()
{
    if (!IsSpriteAlive(&zoomPanel))
        return;
    char16_t text[16];
    char narrow[16];
    std::snprintf(narrow, sizeof narrow, "%d%%", static_cast<int>(scale.load() * 100 + 0.5));
    int i = 0;
    for (; narrow[i] && i < 15; ++i)
        text[i] = static_cast<char16_t>(narrow[i]);
    text[i] = 0;
    int limit = 0;
    {
        std::lock_guard<std::recursive_mutex> guard(zoomPanel.lock);
        if (const PanelItem* item = zoomPanel.FindItem(kMaskViewZoomItemReadout))
            limit = std::max(1, static_cast<int>(item->rect.right - item->rect.left) - 10);
    }
    // The panel draws the name's image, not the name: the image is rendered anew with it.
    ScopedPixelBuffer rendered;
    if (limit == 0 ||
        !Resources.painter.RenderText(std::u16string_view(text, static_cast<size_t>(i)), rendered, nullptr, 0, limit))
        return;
    std::lock_guard<std::recursive_mutex> guard(zoomPanel.lock);
    if (PanelItem* item = zoomPanel.FindItem(kMaskViewZoomItemReadout)) {
        std::memcpy(item->name, text, sizeof(char16_t) * (i + 1));
        std::swap(item->nameImage, *rendered.get());
        zoomPanel.dirty = 1;
    }
}

void CMaskView::UpdateScrollBars()
{
    const RECT source = sourceRect.Load();
    auto set = [](CSScrollBar& bar, bool show, int max, int pageSize, int pos) {
        if (!IsSpriteAlive(&bar))
            return;
        bar.visible = show ? 1 : 0;
        bar.min = 0;
        bar.max = max;
        bar.page = pageSize;
        bar.pos = pos;
        bar.dirty = 1;
    };
    set(hBar, source.right - source.left < imageWidth, imageWidth, source.right - source.left, source.left);
    set(vBar, source.bottom - source.top < imageHeight, imageHeight, source.bottom - source.top, source.top);
    dirty = 1;
}

// ---- Rendering -------------------------------------------------------------------------------

void CMaskView::Render()
{
    if (!workspace)
        return;
    std::lock_guard<std::recursive_mutex> guard(lock);
    const RECT area = imageArea.Load();
    const RECT source = sourceRect.Load();
    const double s = scale.load();
    int outW, outH;
    MaskDisplaySize(source, s, &outW, &outH);
    const int left = area.left + (area.right - area.left - outW) / 2;
    const int top = area.top + (area.bottom - area.top - outH) / 2;
    displayRect.Store({left, top, left + outW, top + outH});
    const int viewMode = mode.load();
    MaskRenderInput input;
    input.source = source;
    input.scale = s;
    input.mode = viewMode;
    input.background = Background();
    {
        std::lock_guard<std::mutex> imageGuard(workspace->imageLock);
        input.image = viewMode == kMaskViewReference ? workspace->Reference() : workspace->Working();
        if (!input.image->data)
            return;
        if (!RenderMaskDisplay(input, displayImage))
            return;
    }
    if (regionSwitches && workspace->PlaneCount() >= 3) {
        std::lock_guard<std::recursive_mutex> planeGuard(workspace->lock);
        const PixelBuffer* plane0 = workspace->Plane(0);
        const PixelBuffer* plane1 = workspace->Plane(1);
        const PixelBuffer* strokes = workspace->Plane(2);
        if (plane0->data && plane1->data && (regionSwitches->showInside.load() || regionSwitches->showOutside.load()))
            TintMaskRegions(displayImage, source, s, plane0, plane1);
        if (strokes->data && regionSwitches->strokesShown.load())
            TintMaskStrokes(displayImage, source, s, strokes, regionSwitches->showInside.load() != 0,
                            regionSwitches->showOutside.load() != 0);
    }
    BuildOutlines(source, s);
    ++renderCount;
    dirty = 1;
}

void CMaskView::BuildOutlines(const RECT& source, double s)
{
    // Under the sprite lock (called from Render).
    const PixelBuffer* display = displayImage;
    bool any = false;
    if (regionSwitches && workspace->PlaneCount() >= 3 && display->data) {
        std::lock_guard<std::recursive_mutex> planeGuard(workspace->lock);
        const PixelBuffer* planes[2] = {workspace->Plane(0), workspace->Plane(1)};
        const bool shown[2] = {regionSwitches->showInside.load() != 0, regionSwitches->showOutside.load() != 0};
        const uint8_t values[2] = {255, 128};
        const int w = display->width;
        const int h = display->height;
        std::vector<uint8_t> inside(static_cast<size_t>(w) * h);
        for (int k = 0; k < 2; ++k) {
            const PixelBuffer* plane = planes[k];
            if (!shown[k] || !plane || !plane->data)
                continue;
            if (!any) {
                if (!AllocPlane8Buffer(outlinePlane, w, h))
                    return;
                std::memset(outlinePlane->data, 0, static_cast<size_t>(outlinePlane->byteCount));
                any = true;
            }
            for (int i = 0; i < h; ++i) {
                const int y = std::clamp(static_cast<int>(i / s + 0.5) + static_cast<int>(source.top), 0, plane->height - 1);
                for (int j = 0; j < w; ++j) {
                    const int x = std::clamp(static_cast<int>(j / s + 0.5) + static_cast<int>(source.left), 0, plane->width - 1);
                    inside[static_cast<size_t>(i) * w + j] = plane->data[static_cast<size_t>(y) * plane->width + x] >= 128;
                }
            }
            for (int i = 0; i < h; ++i)
                for (int j = 0; j < w; ++j) {
                    const size_t at = static_cast<size_t>(i) * w + j;
                    if (!inside[at])
                        continue;
                    const bool edge = i == 0 || j == 0 || i == h - 1 || j == w - 1 || !inside[at - 1] || !inside[at + 1] ||
                                      !inside[at - w] || !inside[at + w];
                    if (edge)
                        outlinePlane->data[at] = std::max(outlinePlane->data[at], values[k]);
                }
        }
    }
    if (!any)
        FreePixelBuffer(outlinePlane);
}

void CMaskView::DrawOutlines()
{
    // Marching ants: the pattern moves one step a second.
    const PixelBuffer* outline = outlinePlane;
    if (!outline->data || !backBuffer.data)
        return;
    const RECT display = displayRect.Load();
    ++antCounter_;
    const bool oddStep = (antCounter_ / 4) % 2 == 1;
    uint32_t* pixels = reinterpret_cast<uint32_t*>(backBuffer.data);
    for (int i = 0; i < outline->height; ++i) {
        const int y = display.top + i;
        if (y < 0 || y >= backBuffer.height)
            continue;
        for (int j = 0; j < outline->width; ++j) {
            const uint8_t v = outline->data[static_cast<size_t>(i) * outline->width + j];
            const int x = display.left + j;
            if (!v || x < 0 || x >= backBuffer.width)
                continue;
            uint32_t& p = pixels[static_cast<size_t>(y) * backBuffer.width + x];
            const bool invert = (((i + j + antCounter_ % 4) / 4) % 2 == 1) == oddStep;
            if (invert)
                p = (p & 0xFF000000u) | (~p & 0x00FFFFFFu);
            else
                p = v == 255 ? 0xFF00FF00u : 0xFF0000FFu;
        }
    }
}

bool CMaskView::Draw(DWORD now)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    if (!displayImage->data || (workspace && workspace->changed.exchange(0)))
        Render();
    // With outlines shown the picture is drawn again each second, so that the ants march.
    if (outlinePlane->data && now / 1000 != outlineSecond_) {
        outlineSecond_ = now / 1000;
        dirty = 1;
    }
    if (!dirty.load() || !backBuffer.data)
        return false;
    const int w = backBuffer.width;
    const int h = backBuffer.height;
    uint32_t* pixels = reinterpret_cast<uint32_t*>(backBuffer.data);
    std::fill(pixels, pixels + static_cast<size_t>(w) * h, kViewBackground);
    if (displayImage->data) {
        const RECT display = displayRect.Load();
        const PixelBuffer* image = displayImage;
        const int x0 = std::max(0, static_cast<int>(display.left));
        const int y0 = std::max(0, static_cast<int>(display.top));
        const int x1 = std::min(w, static_cast<int>(display.left) + image->width);
        const int y1 = std::min(h, static_cast<int>(display.top) + image->height);
        for (int y = y0; y < y1; ++y) {
            const uint8_t* src = image->data + (static_cast<size_t>(y - display.top) * image->width + (x0 - display.left)) * 4;
            if (x1 > x0)
                std::memcpy(pixels + static_cast<size_t>(y) * w + x0, src, static_cast<size_t>(x1 - x0) * 4);
        }
    }
    DrawOutlines();
    RECT whole{0, 0, 0, 0};
    InvalidateRect(&whole, 1);
    return true;
}

uint32_t CMaskView::DisplayPixel(int x, int y)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    const PixelBuffer* image = displayImage;
    if (!image->data || x < 0 || y < 0 || x >= image->width || y >= image->height)
        return 0;
    uint32_t v;
    std::memcpy(&v, image->data + (static_cast<size_t>(y) * image->width + x) * 4, 4);
    return v;
}

void CMaskView::SetMode(int newMode)
{
    if (newMode < 0 || newMode >= kMaskViewModes)
        return;
    mode = newMode;
    Render();
}

void CMaskView::SetBackground(const Bgra16Pixel& colour)
{
    background_ = PackColour(colour);
}

Bgra16Pixel CMaskView::Background() const
{
    return UnpackColour(background_.load());
}

void CMaskView::RedrawOverlay()
{
    if (IsSpriteAlive(&overlay))
        overlay.dirty = 1;
}

void CMaskView::CaptureMouse()
{
    if (window) {
        InputRouterFor(window).CaptureMouse(this);
        captured_ = true;
    }
}

void CMaskView::ReleaseMouse()
{
    if (window && captured_) {
        captured_ = false;
        InputRouterFor(window).ReleaseMouse(this);
    }
}

// ---- The tool --------------------------------------------------------------------------------

bool CMaskView::SetTool(CMaskTool* next)
{
    CMaskTool* previous = tool_;
    if (previous) {
        previous->Deactivate(next);
        if (previous->OptionsPanel()) {
            std::lock_guard<std::recursive_mutex> guard(lock);
            RemoveChild(previous->OptionsPanel());
        }
    }
    leftDown_ = false;
    {
        std::lock_guard<std::recursive_mutex> guard(overlay.lock);
        tool_ = next;
        overlay.overlayImage = nullptr;
        overlay.overlayDrawer = next;
        overlay.dirty = 1;
    }
    if (next) {
        overlay.visible = 1;
        if (CPanelSprite* panel = next->OptionsPanel(); panel && IsSpriteAlive(panel)) {
            panel->parent = this;
            panel->SetRect(200, 0, 400, kMaskViewPanelHeight);
            panel->visible = 1;
            AddChild(panel);
        }
    } else {
        overlay.visible = 0;
        overlay.FreeBackBuffers();
    }
    dirty = 1;
    RECT whole{0, 0, 0, 0};
    InvalidateRect(&whole, 1);
    return true;
}

// ---- Input -----------------------------------------------------------------------------------

POINT CMaskView::AreaPoint(POINT point) const
{
    const RECT area = imageArea.Load();
    return {point.x - area.left, point.y - area.top};
}

bool CMaskView::InDisplay(POINT point) const
{
    const RECT d = displayRect.Load();
    return point.x >= d.left && point.x < d.right && point.y >= d.top && point.y < d.bottom;
}

bool CMaskView::ToolTakesInput(POINT point)
{
    if (!tool_ || IsVirtualKeyDown(VK_SPACE))
        return false;
    if (tool_->Capturing())
        return true;
    CSprite* child = ChildFromPoint(point);
    return !child || child == &overlay;
}

void CMaskView::OnMouseWheel(POINT point, short delta)
{
    CSprite* child = ChildFromPoint(point);
    if ((!child || child == &overlay) && InDisplay(point) && !panning_ && delta != 0) {
        StepZoom(delta > 0, ViewToImage(point, true));
        return;
    }
    CMessageSprite::OnMouseWheel(point, delta);
}

void CMaskView::OnLButtonDown(POINT point, UINT flags)
{
    if (ToolTakesInput(point)) {
        leftDown_ = true;
        lastPoint_ = AreaPoint(point);
        if (tool_->OnMouseDown(true, AreaPoint(point), flags))
            return;
    }
    CSprite* child = ChildFromPoint(point);
    if ((!child || child == &overlay) && InDisplay(point) && SourceSmallerThanImage()) {
        panning_ = true;
        panStart_ = ViewToImage(point, true);
        CaptureMouse();
        return;
    }
    if (child && child != &overlay)
        CMessageSprite::OnLButtonDown(point, flags);
}

void CMaskView::OnLButtonUp(POINT point, UINT flags)
{
    if (panning_) {
        panning_ = false;
        ReleaseMouse();
        return;
    }
    if (ToolTakesInput(point)) {
        leftDown_ = false;
        if (tool_->OnMouseUp(true, AreaPoint(point), flags))
            return;
    }
    leftDown_ = false;
    CMessageSprite::OnLButtonUp(point, flags);
}

void CMaskView::OnRButtonDown(POINT point, UINT flags)
{
    if (ToolTakesInput(point) && tool_->OnMouseDown(false, AreaPoint(point), flags))
        return;
    CMessageSprite::OnRButtonDown(point, flags);
}

void CMaskView::OnLButtonDblClk(POINT point, UINT flags)
{
    if (ToolTakesInput(point) && tool_->OnDoubleClick(true, AreaPoint(point), flags))
        return;
    CMessageSprite::OnLButtonDblClk(point, flags);
}

void CMaskView::OnMouseMove(POINT point, UINT flags)
{
    if (panning_) {
        const RECT display = displayRect.Load();
        const double s = scale.load();
        SetOrigin(panStart_.x - static_cast<int>((point.x - display.left) / s + 0.5),
                  panStart_.y - static_cast<int>((point.y - display.top) / s));
        return;
    }
    if (ToolTakesInput(point)) {
        if (window)
            InputRouterFor(window).SetFocusSprite(this, false);
        const POINT areaPoint = AreaPoint(point);
        if (tool_->OnMouseMove(leftDown_, lastPoint_, areaPoint))
            lastPoint_ = areaPoint;
        return;
    }
    CMessageSprite::OnMouseMove(point, flags);
}

bool CMaskView::OnSetCursor(POINT point)
{
    CSprite* child = ChildFromPoint(point);
    if (child && child != &overlay)
        return CMessageSprite::OnSetCursor(point);
    if (tool_ && !IsVirtualKeyDown(VK_SPACE))
        return true;  // the tool sets the cursor itself
    if (window && InDisplay(point) && SourceSmallerThanImage()) {
        window->SetCursorId(panning_ ? IDC_GRAB : IDC_HAND);
        return true;
    }
    return CMessageSprite::OnSetCursor(point);
}

void CMaskView::OnChar(UINT key, UINT, UINT)
{
    if (tool_ && !IsVirtualKeyDown(VK_SPACE) && key > 31)
        tool_->OnChar(key);
}

void CMaskView::OnKeyDown(UINT key, UINT repeat, UINT flags)
{
    if (tool_ && (key == VK_SHIFT || key == VK_CONTROL)) {
        tool_->OnModifierKey(key);
        return;
    }
    if (page)
        page->OnKeyDown(key, repeat, flags);
}

void CMaskView::OnKeyUp(UINT key, UINT)
{
    if (tool_ && (key == VK_SHIFT || key == VK_CONTROL))
        tool_->OnModifierKey(key);
}

void CMaskView::OnCaptureLost(int)
{
    captured_ = false;
    if (panning_) {
        panning_ = false;
        return;
    }
    if (tool_)
        tool_->OnCaptureLost();
    leftDown_ = false;
}

void CMaskView::ShowZoomMenu()
{
    if (!window || !IsSpriteAlive(&zoomMenu))
        return;
    auto& stack = window->popupStack;
    if (std::find(stack.begin(), stack.end(), &zoomMenu) != stack.end())
        return;
    zoomMenu.ReleaseBuffers(false);
    const std::u16string best = MaskText(u"bestfit");
    zoomMenu.AddItem(u"F", 1, best.c_str(), nullptr, nullptr, nullptr, nullptr);
    for (const MenuZoom& zoom : kMenuZooms)
        zoomMenu.AddItem(nullptr, zoom.id, zoom.label, nullptr, nullptr, nullptr, nullptr);
    POINT corner{0, 0};
    if (PanelItem* item = zoomPanel.FindItem(kMaskViewZoomItemReadout))
        zoomPanel.PointToWindow(&corner, {item->rect.left, item->rect.bottom});
    InputRouterFor(window).TrackPopupMenu(&zoomMenu, corner, true, true, this);
}

int64_t CMaskView::OnSpriteMessage(SpriteMessage* message)
{
    if (!message)
        return 0;
    if (tool_ && (message->message == SM_ALGORITHM ||
                  (tool_->OptionsPanel() && message->sender &&
                   (message->sender == tool_->OptionsPanel() || message->sender->parent == tool_->OptionsPanel())))) {
        if (tool_->OnOptionsMessage(message))
            return 0;
    }
    const RECT display = displayRect.Load();
    const POINT centre = ViewToImage({(display.left + display.right) / 2, (display.top + display.bottom) / 2}, true);
    if (message->sender == &zoomPanel && message->message == SM_PANEL_CLICK) {
        switch (message->wparam) {
        case kMaskViewZoomItemIn:
            StepZoom(true, centre);
            break;
        case kMaskViewZoomItemOut:
            StepZoom(false, centre);
            break;
        case kMaskViewZoomItemRealSize:
            scale = 1.0;
            SetOrigin(0, 0);
            break;
        case kMaskViewZoomItemBestFit:
            FitToView();
            break;
        case kMaskViewZoomItemReadout:
            ShowZoomMenu();
            break;
        default:
            break;
        }
        return 0;
    }
    if (message->message == SM_MENU_CHOICE && message->sender == &zoomMenu) {
        if (message->wparam == 1) {
            FitToView();
        } else {
            for (const MenuZoom& zoom : kMenuZooms)
                if (zoom.id == message->wparam)
                    SetScale(zoom.scale);
        }
        return 0;
    }
    if (message->message == SM_MASK_SWITCHES_CHANGED) {
        Render();
        return 0;
    }
    if (message->sender == &hBar || message->sender == &vBar) {
        const bool horizontal = message->sender == &hBar;
        const RECT source = sourceRect.Load();
        const double s = scale.load();
        int x = source.left, y = source.top;
        int& v = horizontal ? x : y;
        if (message->message == SM_SCROLL_STEP_BACK)
            v -= static_cast<int>(16 / s);
        else if (message->message == SM_SCROLL_STEP_FORWARD)
            v += static_cast<int>(16 / s);
        else if (message->message == SM_SCROLL_POSITION)
            v = static_cast<CSScrollBar*>(message->sender)->pos.load();
        else
            return CMessageSprite::OnSpriteMessage(message);
        SetOrigin(x, y);
        return 0;
    }
    return CMessageSprite::OnSpriteMessage(message);
}
