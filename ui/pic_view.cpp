#include "ui/pic_view.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/rect.h"
#include "core/resample8.h"
#include "ui/button.h"
#include "ui/grab_cursor.h"
#include "ui/input_router.h"
#include "ui/pic_view_scale.h"
#include "ui/render_window.h"
#include "ui/resource_manager.h"
#include "ui/skin_drawing.h"
#include "ui/sprite_message.h"
#include "ui/sprite_registry.h"

const double kPicViewZoomTable[kPicViewZoomSteps] = {0.1, 0.25, 0.333333333, 0.5, 0.66666666666, 1, 2, 3,
                                                     4,   5,    6,           7,   8,             9, 10, 20};
const double kPicViewMenuZooms[9] = {8, 4, 2, 1, 0.666667, 0.5, 0.333333, 0.25, 0.1};

namespace {

constexpr int kViewInset = 4;
constexpr int kViewTop = 35;
constexpr int kToolBarHeight = 30;
constexpr int kBadgeHeight = 24;
constexpr int kBadgeTextInset = 10;
constexpr int kTitleRightMargin = 70;
constexpr int kTitleSize = 14;
constexpr int kArrowStepPixels = 50;
// Area averaging takes at most this many samples per axis and output pixel; a photo shown smaller
// than a sixteenth is point-sampled on a 16 x 16 grid per pixel instead.
constexpr int kMaxSamples = 16;
constexpr UINT VK_OEM_PLUS = 187;
constexpr UINT VK_OEM_MINUS = 189;

const char16_t* const kMenuLabels[9] = {u"800%", u"400%", u"200%", u"100%", u"66%", u"50%", u"33%", u"25%", u"10%"};

int PicRectWidth(const RECT& r)
{
    return r.right - r.left;
}

int PicRectHeight(const RECT& r)
{
    return r.bottom - r.top;
}

bool PicHasPixels(const PixelBuffer* image)
{
    return image && image->data && image->width > 0 && image->height > 0;
}

std::u16string ToText16(const std::string& ascii)
{
    return std::u16string(ascii.begin(), ascii.end());
}

const char16_t* TextOrEmpty(std::u16string_view key)
{
    const char16_t* text = Resources.Text(key);
    return text ? text : u"";
}

// Samples per axis for an area average of `from` pixels onto `to`.
int SamplesFor(int from, int to)
{
    if (to <= 0 || from <= to)
        return 1;
    return std::min(kMaxSamples, (from + to - 1) / to);
}

bool Scale(const PixelBuffer* image8, const PixelBuffer* image16, PixelBuffer* out, int w, int h, RectI32 part)
{
    const int samples = std::max(SamplesFor(part.right - part.left, w), SamplesFor(part.bottom - part.top, h));
    return image8 ? ScaleBgra8ForView(image8, out, w, h, samples, &part)
                  : ScaleBgra16ForView(image16, out, w, h, samples, &part);
}

}  // namespace

CSPicView::CSPicView()
{
    flags = 3;
}

CSPicView::~CSPicView()
{
    if (window && IsSpriteAlive(&zoomMenu)) {
        auto& stack = window->popupStack;
        if (std::find(stack.begin(), stack.end(), &zoomMenu) != stack.end())
            InputRouterFor(window).ClosePopup(&zoomMenu);
    }
    if (window && std::find(window->captureList.begin(), window->captureList.end(), this) != window->captureList.end())
        InputRouterFor(window).ReleaseMouse(this);
    std::lock_guard<std::recursive_mutex> guard(lock);
    image8 = nullptr;
    image16 = nullptr;
}

bool CSPicView::OnCreate()
{
    toolBar.AddTool(0, TextOrEmpty(u"zoomin"), false);
    toolBar.AddTool(1, TextOrEmpty(u"zoomout"), false);
    toolBar.AddTool(3, TextOrEmpty(u"realsize"), true);
    toolBar.AddTool(4, TextOrEmpty(u"bestfit"), false);
    const RECT barRect{kViewInset, kViewInset, kViewInset + toolBar.GetWidth(), kViewInset + kToolBarHeight};
    if (!toolBar.Create(this, &barRect))
        return false;
    AddChild(&toolBar);
    const RECT menuRect{0, 0, 100, 100};
    if (!zoomMenu.Create(nullptr, window, kPicViewMenuId, &menuRect, 201))
        return false;
    const RECT r = rect.Load();
    std::lock_guard<std::recursive_mutex> guard(lock);
    viewArea = {kViewInset, kViewTop, std::max(kViewInset, PicRectWidth(r) - kViewInset),
                std::max(kViewTop, PicRectHeight(r) - kViewInset)};
    return true;
}

void CSPicView::SetRect(int x, int y, int w, int h)
{
    CMessageSprite::SetRect(x, y, w, h);
    if (IsSpriteAlive(&toolBar))
        toolBar.SetRect(kViewInset, kViewInset, toolBar.GetWidth(), kToolBarHeight);
    std::lock_guard<std::recursive_mutex> guard(lock);
    viewArea = {kViewInset, kViewTop, std::max(kViewInset, w - kViewInset), std::max(kViewTop, h - kViewInset)};
    ClampAt(source.x0, source.y0);
    FreePixelBuffer(titleImage);
}

void CSPicView::ReleaseBuffers(bool release)
{
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        FreePixelBuffer(badge);
        FreePixelBuffer(titleImage);
        FreePixelBuffer(visible);
        FreePixelBuffer(thumbnail);
        badgeDirty = 1;
    }
    if (release)
        zoomMenu.ReleaseBuffers(true);
    CMessageSprite::ReleaseBuffers(release);
}

void CSPicView::SetImage(const PixelBuffer* image, const char16_t* text)
{
    StoreImage(image, nullptr, text);
}

void CSPicView::SetImage16(const PixelBuffer* image, const char16_t* text)
{
    StoreImage(nullptr, image, text);
}

void CSPicView::StoreImage(const PixelBuffer* new8, const PixelBuffer* new16, const char16_t* text)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    image8 = PicHasPixels(new8) ? new8 : nullptr;
    image16 = PicHasPixels(new16) ? new16 : nullptr;
    const PixelBuffer* shown = image8 ? image8 : image16;
    imageWidth = shown ? shown->width : 0;
    imageHeight = shown ? shown->height : 0;
    std::memset(title, 0, sizeof title);
    if (text)
        for (int i = 0; i < kPicViewTitleCapacity - 1 && text[i]; ++i)
            title[i] = text[i];
    FreePixelBuffer(titleImage);
    FreePixelBuffer(thumbnail);
    if (shown) {
        BestFit();
    } else {
        source = {};
        imageRect = {0, 0, 0, 0};
        navigatorRect = {0, 0, 0, 0};
    }
    dirty = 1;
    badgeDirty = 1;
}

bool CSPicView::HasImage()
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    return image8 || image16;
}

void CSPicView::Notify(int64_t wparam, int64_t lparam)
{
    if (wparam == kPicViewChanging && zoom < 0.1)
        return;
    if (parent && IsSpriteAlive(parent) && (parent->flags.load() & kSpriteTakesInput))
        PostSpriteMessage(parent, SM_PICVIEW_NOTIFY, wparam, lparam, this);
}

void CSPicView::ScrollTo(int x, int y)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    ClampAt(x, y);
}

void CSPicView::ClampAt(int x, int y)
{
    const int vw = PicRectWidth(viewArea);
    const int vh = PicRectHeight(viewArea);
    PicSourceRect s;
    if (imageWidth > 0 && imageHeight > 0 && zoom > 0) {
        // The span is bounded by the image before it becomes an int: a tiny zoom never overflows.
        const int spanX = static_cast<int>(std::min<double>(std::trunc(vw / zoom), imageWidth + 0.0));
        const int spanY = static_cast<int>(std::min<double>(std::trunc(vh / zoom), imageHeight + 0.0));
        s.x0 = std::clamp(x, 0, imageWidth);
        s.y0 = std::clamp(y, 0, imageHeight);
        s.x1 = s.x0 + spanX;
        s.y1 = s.y0 + spanY;
        if (s.x1 > imageWidth) {
            s.x0 = std::max(0, s.x0 - (s.x1 - imageWidth));
            s.x1 = imageWidth;
        }
        if (s.y1 > imageHeight) {
            s.y0 = std::max(0, s.y0 - (s.y1 - imageHeight));
            s.y1 = imageHeight;
        }
    }
    source = s;
    // The screen size of the visible part, centred in the view area; RenderImage draws it there.
    const int sw = s.x1 - s.x0;
    const int sh = s.y1 - s.y0;
    if (sw <= 0 || sh <= 0) {
        imageRect = {0, 0, 0, 0};
    } else {
        int64_t w = sw;
        int64_t h = sh;
        if (std::fabs(zoom - 1.0) > 1e-10) {
            w = std::llround(sw * zoom);
            h = std::llround(sh * zoom);
        }
        w = std::max<int64_t>(1, w);
        h = std::max<int64_t>(1, h);
        const int left = viewArea.left + static_cast<int>((vw - w) / 2);
        const int top = viewArea.top + static_cast<int>((vh - h) / 2);
        imageRect = {left, top, left + static_cast<int>(w), top + static_cast<int>(h)};
    }
    dirty = 1;
}

bool CSPicView::ShowsWholeImage() const
{
    return source.x0 == 0 && source.y0 == 0 && source.x1 == imageWidth && source.y1 == imageHeight;
}

void CSPicView::BestFit()
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    const int64_t vw = PicRectWidth(viewArea);
    const int64_t vh = PicRectHeight(viewArea);
    if (vw <= 0 || vh <= 0 || imageWidth <= 0 || imageHeight <= 0)
        return;
    double z = imageHeight * vw >= imageWidth * vh ? static_cast<double>(vh) / imageHeight
                                                   : static_cast<double>(vw) / imageWidth;
    if (z > 1.0 || realSizeLock.load())
        z = 1.0;
    zoom = z;
    ClampAt(0, 0);
    Notify(kPicViewChanging, 0);
    badgeDirty = 1;
}

void CSPicView::SetZoom(double z)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    if (!(z > 0) || !std::isfinite(z) || z == zoom || (realSizeLock.load() && z != 1.0))
        return;
    const POINT q = ScreenToImage(ImageRectCentre());
    const double old = zoom;
    zoom = z;
    Notify(kPicViewChanging, 0);
    const int nx = static_cast<int>(q.x - (q.x - source.x0) * old / z);
    const int ny = static_cast<int>(q.y - (q.y - source.y0) * old / z);
    ClampAt(nx, ny);
    badgeDirty = 1;
}

void CSPicView::ZoomStep(bool in, POINT p)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    if (realSizeLock.load())
        return;
    const double old = zoom;
    double z = old;
    if (in) {
        if (old < kPicViewZoomTable[0]) {
            z = kPicViewZoomTable[0];
        } else if (old < kPicViewZoomTable[kPicViewZoomSteps - 1]) {
            for (double step : kPicViewZoomTable)
                if (step > old) {
                    z = step;
                    break;
                }
        }
    } else {
        if (old > kPicViewZoomTable[kPicViewZoomSteps - 1]) {
            z = kPicViewZoomTable[kPicViewZoomSteps - 1];
        } else if (old > kPicViewZoomTable[0]) {
            for (double step : kPicViewZoomTable)
                if (step < old)
                    z = step;
        }
    }
    if (z == old)
        return;
    zoom = z;
    Notify(kPicViewChanging, 0);
    const int vw = PicRectWidth(viewArea);
    const int vh = PicRectHeight(viewArea);
    ClampAt(p.x - static_cast<int>(vw / (2 * z)), p.y - static_cast<int>(vh / (2 * z)));
    badgeDirty = 1;
}

void CSPicView::MatchView(CSPicView* other)
{
    if (!other || other == this)
        return;
    const double otherZoom = other->Zoom();
    const PicSourceRect otherSource = other->SourceRect();
    if (!(otherZoom > 0))
        return;
    std::lock_guard<std::recursive_mutex> guard(lock);
    zoom = otherZoom;
    ClampAt(otherSource.x0, otherSource.y0);
    badgeDirty = 1;
}

void CSPicView::LockViewZoom()
{
    realSizeLock = 1;
    SetZoom(1.0);
    toolBar.visible = 0;
    dirty = 1;
}

POINT CSPicView::ImageRectCentre()
{
    const RECT& r = IsRectEmpty(imageRect) ? viewArea : imageRect;
    return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

POINT CSPicView::ScreenToImage(POINT point)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    if (!(zoom > 0))
        return {source.x0, source.y0};
    int x = source.x0 + static_cast<int>(std::lround((point.x - imageRect.left) / zoom));
    int y = source.y0 + static_cast<int>(std::lround((point.y - imageRect.top) / zoom));
    x = std::max(source.x0, std::min(x, source.x1 - 1));
    y = std::max(source.y0, std::min(y, source.y1 - 1));
    return {x, y};
}

double CSPicView::Zoom()
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    return zoom;
}

PicSourceRect CSPicView::SourceRect()
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    return source;
}

RECT CSPicView::ImageRect()
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    return imageRect;
}

RECT CSPicView::ViewArea()
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    return viewArea;
}

RECT CSPicView::NavigatorRect()
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    return navigatorRect;
}

RECT CSPicView::BadgeRect()
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    return badgeRect;
}

RECT* CSPicView::GetFocusRect(RECT* out)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    if (!image8 && !image16) {
        *out = {0, 0, 0, 0};
        return out;
    }
    RectToWindow(out, &viewArea);
    return out;
}

// ---------------------------------------------------------------------------------------------
// Drawing (render thread, under the lock).

bool CSPicView::MakeBadge()
{
    const std::u16string text = ToText16(std::to_string(std::lround(zoom * 100))) + u"%";
    ScopedPixelBuffer textImage;
    if (!Resources.painter.RenderText(text, textImage))
        return false;
    const PixelBuffer* frame = Resources.painter.RoundFrameImage();
    if (!AllocBgra8Buffer(badge, textImage->width + 2 * kBadgeTextInset, kBadgeHeight))
        return false;
    std::memset(badge->data, 0, static_cast<size_t>(badge->byteCount));
    if (frame && frame->data)
        DrawNinePartFrame(badge, frame, 0, 0);
    RECT whole{0, 0, 0, 0};
    BlendColorByMask(badge, textImage, kBadgeTextInset, (kBadgeHeight - textImage->height) / 2, &whole, 220, 220, 220);
    return true;
}

void CSPicView::DrawTitle()
{
    if (!title[0])
        return;
    const RECT bar = toolBar.rect.Load();
    const int left = toolBar.visible.load() ? bar.right : kViewInset;
    const int right = Width() - kTitleRightMargin;
    const int space = right - left;
    if (space <= 0)
        return;
    if (!titleImage->data || titleImage->width > space) {
        const std::u16string_view text(title, std::char_traits<char16_t>::length(title));
        if (!Resources.painter.RenderText(text, titleImage, nullptr, kTitleSize, space))
            return;
    }
    RECT whole{0, 0, 0, 0};
    BlendColorByMask(&backBuffer, titleImage, left + (space - titleImage->width) / 2, (kViewTop - titleImage->height) / 2,
                     &whole, 128, 128, 128);
}

bool CSPicView::Draw(DWORD)
{
    if (badgeDirty.load() && MakeBadge())
        badgeDirty = 0;
    if (!dirty.load() || !backBuffer.data)
        return false;
    std::memset(backBuffer.data, 0, static_cast<size_t>(backBuffer.byteCount));
    DrawTitle();
    badgeRect = {0, 0, 0, 0};
    if ((image8 || image16) && badge->data) {
        const int x = Width() - badge->width - kViewInset;
        const int y = (kViewTop + 1 - badge->height) / 2;
        RECT whole{0, 0, 0, 0};
        BlendImage(&backBuffer, badge, x, y, true, &whole, 256);
        badgeRect = {x, y, x + badge->width, y + badge->height};
    }
    RECT whole{0, 0, 0, 0};
    InvalidateRect(&whole, 1);
    RenderImage();
    return true;
}

void CSPicView::RenderImage()
{
    const PixelBuffer* shown = image8 ? image8 : image16;
    if (!PicHasPixels(shown))
        return;
    if (shown->width != imageWidth || shown->height != imageHeight) {
        imageWidth = shown->width;
        imageHeight = shown->height;
        FreePixelBuffer(thumbnail);
        ClampAt(source.x0, source.y0);
        PostSpriteMessage(this, SM_REFRESH, 0, 0);
        return;
    }
    if (IsRectEmpty(imageRect))
        return;
    const RectI32 part{source.x0, source.y0, source.x1, source.y1};
    if (!Scale(image8, image16, visible, PicRectWidth(imageRect), PicRectHeight(imageRect), part))
        return;  // the next draw tries again
    RECT clip = viewArea;
    BlendImage(&backBuffer, visible, imageRect.left, imageRect.top, true, &clip, 256);
    const int64_t shownArea = int64_t{source.x1 - source.x0} * (source.y1 - source.y0);
    if (2 * shownArea < int64_t{imageWidth} * imageHeight)
        DrawNavigator();
    else
        navigatorRect = {0, 0, 0, 0};
}

bool CSPicView::NavigatorThumbnail(int w, int h)
{
    if (thumbnail->data && thumbnail->width == w && thumbnail->height == h)
        return true;
    return Scale(image8, image16, thumbnail, w, h, RectI32{0, 0, imageWidth, imageHeight});
}

void CSPicView::DrawNavigator()
{
    navigatorRect = {0, 0, 0, 0};
    if (PicRectWidth(viewArea) < kNavigatorMinView || PicRectHeight(viewArea) < kNavigatorMinView)
        return;
    int bw = kNavigatorSide;
    int bh = kNavigatorSide;
    if (imageWidth >= imageHeight)
        bh = static_cast<int>(int64_t{kNavigatorSide} * imageHeight / imageWidth);
    else
        bw = static_cast<int>(int64_t{kNavigatorSide} * imageWidth / imageHeight);
    // A sliver of a panorama still gets a box with room for a thumbnail inside its border.
    bw = std::max(bw, 3);
    bh = std::max(bh, 3);
    const RECT box{viewArea.right - 1 - bw, viewArea.top + 1, viewArea.right - 1, viewArea.top + 1 + bh};
    navigatorRect = box;
    const RECT shown{box.left + static_cast<int>(int64_t{source.x0} * bw / imageWidth),
                     box.top + static_cast<int>(int64_t{source.y0} * bh / imageHeight),
                     box.left + static_cast<int>(int64_t{source.x1} * bw / imageWidth),
                     box.top + static_cast<int>(int64_t{source.y1} * bh / imageHeight)};
    for (int y = std::max(0, box.top); y < std::min<int>(box.bottom, backBuffer.height); ++y)
        for (int x = std::max(0, box.left); x < std::min<int>(box.right, backBuffer.width); ++x) {
            uint8_t* p = Bgra8PixelAddress(&backBuffer, x, y);
            const bool border = x == box.left || x == box.right - 1 || y == box.top || y == box.bottom - 1;
            const bool inside = PtInRect(shown, {x, y});
            for (int c = 0; c < 3; ++c)
                p[c] = static_cast<uint8_t>(border ? (p[c] + 512) / 3 : inside ? (p[c] + 255) / 2 : p[c] / 2);
            p[3] = 255;
        }
    if (NavigatorThumbnail(bw - 2, bh - 2)) {
        RECT whole{0, 0, 0, 0};
        BlendImage(&backBuffer, thumbnail, box.left + 1, box.top + 1, true, &whole, 128);
    }
    const int cx = box.left + static_cast<int>(int64_t{source.x0 + source.x1} / 2 * bw / imageWidth);
    const int cy = box.top + static_cast<int>(int64_t{source.y0 + source.y1} / 2 * bh / imageHeight);
    if (cx >= 0 && cy >= 0 && cx < backBuffer.width && cy < backBuffer.height) {
        uint8_t* p = Bgra8PixelAddress(&backBuffer, cx, cy);
        p[0] = p[1] = p[2] = 0;
        p[3] = 255;
    }
}

// ---------------------------------------------------------------------------------------------
// Input (UI thread).

void CSPicView::OpenZoomMenu()
{
    if (!window || !IsSpriteAlive(&zoomMenu))
        return;
    RECT badgeNow;
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        badgeNow = badgeRect;
    }
    auto& stack = window->popupStack;
    if (std::find(stack.begin(), stack.end(), &zoomMenu) == stack.end())
        zoomMenu.ReleaseBuffers(false);
    zoomMenu.AddItem(u"F", kPicViewMenuBestFit, TextOrEmpty(u"bestfit"), nullptr, nullptr, nullptr, nullptr);
    zoomMenu.AddItem(nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
    for (int i = 0; i < 9; ++i)
        zoomMenu.AddItem(nullptr, i + 2, kMenuLabels[i], nullptr, nullptr, nullptr, nullptr);
    POINT corner;
    PointToWindow(&corner, {badgeNow.right, badgeNow.bottom});
    InputRouterFor(window).TrackPopupMenu(&zoomMenu, corner, true, false, this);
}

void CSPicView::NavigateTo(POINT point)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    const int bw = PicRectWidth(navigatorRect);
    const int bh = PicRectHeight(navigatorRect);
    if (bw <= 0 || bh <= 0 || !(zoom > 0))
        return;
    const int64_t halfX = std::llround(PicRectWidth(viewArea) / zoom) / 2;
    const int64_t halfY = std::llround(PicRectHeight(viewArea) / zoom) / 2;
    const int64_t x = std::llround(static_cast<double>(point.x - navigatorRect.left) * imageWidth / bw) - halfX;
    const int64_t y = std::llround(static_cast<double>(point.y - navigatorRect.top) * imageHeight / bh) - halfY;
    ClampAt(static_cast<int>(std::clamp<int64_t>(x, INT32_MIN / 2, INT32_MAX / 2)),
            static_cast<int>(std::clamp<int64_t>(y, INT32_MIN / 2, INT32_MAX / 2)));
    if (realSizeLock.load())
        Notify(kPicViewDragEnded, 0);
}

void CSPicView::OnLButtonDown(POINT point, UINT flags)
{
    bool onBadge = false;
    bool onNavigator = false;
    bool onImage = false;
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        const bool hasImage = image8 || image16;
        onBadge = hasImage && PtInRect(badgeRect, point);
        onNavigator = hasImage && PtInRect(navigatorRect, point);
        onImage = hasImage && PtInRect(imageRect, point);
    }
    if (onBadge) {
        OpenZoomMenu();
        return;
    }
    if (onNavigator) {
        NavigateTo(point);
        return;
    }
    if (!onImage) {
        CMessageSprite::OnLButtonDown(point, flags);
        return;
    }
    bool capture = false;
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        pressed = 1;
        pressPoint = point;
        if (!ShowsWholeImage()) {
            anchor = ScreenToImage(point);
            dragging = 1;
            capture = true;
        }
    }
    if (capture && window)
        InputRouterFor(window).CaptureMouse(this);
}

void CSPicView::OnMouseMove(POINT point, UINT flags)
{
    bool handled = false;
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        if (dragging && zoom > 0) {
            const int x = anchor.x - static_cast<int>(std::lround((point.x - imageRect.left) / zoom));
            const int y = anchor.y - static_cast<int>((point.y - imageRect.top) / zoom);
            if (x != source.x0 || y != source.y0)
                ClampAt(x, y);
            handled = true;
        }
    }
    if (!handled)
        CMessageSprite::OnMouseMove(point, flags);
    OnSetCursor(point);
}

void CSPicView::OnLButtonUp(POINT point, UINT flags)
{
    bool wasPressed = false;
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        wasPressed = pressed || dragging;
        if (wasPressed) {
            const bool moved = std::abs(point.x - pressPoint.x) > kPicViewClickSlop ||
                               std::abs(point.y - pressPoint.y) > kPicViewClickSlop;
            if (moved && dragging) {
                Notify(kPicViewDragEnded, 0);
            } else if (!moved && pickMode.load()) {
                const POINT p = ScreenToImage(point);
                Notify(kPicViewPicked, int64_t{p.y} * 65536 + p.x);
            }
            pressed = 0;
            dragging = 0;
        }
    }
    if (!wasPressed) {
        CMessageSprite::OnLButtonUp(point, flags);
        return;
    }
    if (window)
        InputRouterFor(window).ReleaseMouse(this);
}

void CSPicView::OnCaptureLost(int)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    dragging = 0;
    pressed = 0;
}

void CSPicView::OnMouseWheel(POINT point, short delta)
{
    POINT at;
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        if (dragging || !(image8 || image16) || !PtInRect(imageRect, point) || delta == 0)
            return;
        at = ScreenToImage(point);
    }
    ZoomStep(delta > 0, at);
}

void CSPicView::OnKeyDown(UINT key, UINT, UINT)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    if (!(zoom > 0))
        return;
    if (IsVirtualKeyDown(VK_CONTROL)) {
        if (key == VK_ADD || key == VK_OEM_PLUS)
            ZoomStep(true, ScreenToImage(ImageRectCentre()));
        else if (key == VK_SUBTRACT || key == VK_OEM_MINUS)
            ZoomStep(false, ScreenToImage(ImageRectCentre()));
        return;
    }
    const int step = static_cast<int>(kArrowStepPixels / zoom);
    switch (key) {
    case VK_LEFT: ClampAt(source.x0 - step, source.y0); break;
    case VK_RIGHT: ClampAt(source.x0 + step, source.y0); break;
    case VK_UP: ClampAt(source.x0, source.y0 - step); break;
    case VK_DOWN: ClampAt(source.x0, source.y0 + step); break;
    default: break;
    }
}

bool CSPicView::OnSetCursor(POINT point)
{
    int shape = IDC_ARROW;
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        const bool hasImage = image8 || image16;
        if (hasImage && PtInRect(navigatorRect, point)) {
            shape = IDC_CROSS;
        } else if (hasImage && PtInRect(imageRect, point)) {
            shape = cursorId.load() ? cursorId.load() : ShowsWholeImage() ? IDC_ARROW : IDC_GRAB;
        } else if (hasImage && PtInRect(badgeRect, point)) {
            shape = IDC_HAND;
        } else {
            POINT childPoint;
            if (ForwardTarget(point, &childPoint))
                return CMessageSprite::OnSetCursor(point);
        }
    }
    if (window)
        window->SetCursorId(shape);
    return true;
}

int64_t CSPicView::OnSpriteMessage(SpriteMessage* message)
{
    if (!message)
        return 0;
    if (message->message == SM_BUTTON_CLICK && message->sender == &toolBar) {
        POINT centre;
        {
            std::lock_guard<std::recursive_mutex> guard(lock);
            centre = ScreenToImage(ImageRectCentre());
        }
        switch (message->wparam) {
        case kToolBarClickBase + 1: ZoomStep(true, centre); break;
        case kToolBarClickBase + 2: ZoomStep(false, centre); break;
        case kToolBarClickBase + 4: {
            std::lock_guard<std::recursive_mutex> guard(lock);
            zoom = 1.0;
            Notify(kPicViewChanging, 0);
            badgeDirty = 1;
            ClampAt(0, 0);
            break;
        }
        case kToolBarClickBase + 5: BestFit(); break;
        default: break;
        }
        return 1;
    }
    if (message->message == SM_MENU_CHOICE && message->sender == &zoomMenu) {
        if (message->wparam == kPicViewMenuBestFit)
            BestFit();
        else if (message->wparam >= 2 && message->wparam <= 10)
            SetZoom(kPicViewMenuZooms[message->wparam - 2]);
        return 1;
    }
    return CMessageSprite::OnSpriteMessage(message);
}
