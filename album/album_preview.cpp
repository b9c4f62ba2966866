#include "album/album_preview.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "album/album_dialog_parts.h"
#include "album/skin_cursors.h"
#include "core/resample8.h"
#include "core/text16.h"
#include "formats/image_codec.h"
#include "formats/raw_develop.h"
#include "ui/animation_switch.h"
#include "ui/grab_cursor.h"
#include "ui/input_router.h"
#include "ui/render_window.h"
#include "ui/resource_manager.h"
#include "ui/skin_drawing.h"
#include "ui/text_format.h"

namespace {

constexpr int kPreviewOpeningFrames = 8;
constexpr int kPreviewFrameWaitMs = 50;
constexpr int kNoticeTextSize = 16;
constexpr int kNoticeMargin = 24;
constexpr int kNoticeMinWrap = 160;
constexpr int kNoticeMaxWrap = 560;

void PreviewFill(PixelBuffer* image, uint32_t bgra)
{
    if (!image->data)
        return;
    auto* p = reinterpret_cast<uint8_t*>(image->data);
    const uint8_t value[4] = {static_cast<uint8_t>(bgra), static_cast<uint8_t>(bgra >> 8),
                              static_cast<uint8_t>(bgra >> 16), static_cast<uint8_t>(bgra >> 24)};
    for (int64_t i = 0; i < static_cast<int64_t>(image->width) * image->height; ++i)
        std::memcpy(p + i * 4, value, 4);
}

bool PreviewInside(const RECT& r, POINT p)
{
    return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
}

// Why a photo that could not be decoded is not shown. A camera RAW file is shown by the preview
// picture the camera stored in it; one that LibRaw reads yet gave none has no picture to show here,
// though the editor develops it.
std::u16string PreviewNotice(const std::filesystem::path& path, bool regularFile, const std::string& why)
{
    const std::u16string name = PathToUtf16(path.filename());
    RawFileFacts facts;
    const bool rawWithoutPicture =
        regularFile && GetImageFileType(path) == kImageFileRaw && ReadRawFileFacts(path, &facts);
    if (rawWithoutPicture)
        return FormatText(AlbumText(u"previewrawnopicture"), {name});
    // A whole file in a layout no reader here takes is not called damaged.
    const std::string layout = regularFile ? UnreadPictureLayout(path, why) : std::string();
    if (!layout.empty())
        return FormatText(AlbumText(u"previewunreadlayout"), {name, Utf8ToUtf16(layout)});
    return FormatText(AlbumText(u"previewcannotshow"), {name});
}

}  // namespace

double NextPreviewZoom(double zoom, bool in, bool wholeInView)
{
    const double first = kPreviewZoomSteps.front(), last = kPreviewZoomSteps.back();
    if (in) {
        if (zoom < first)
            return first;
        if (zoom >= last)
            return zoom;
        for (double step : kPreviewZoomSteps)
            if (step > zoom)
                return step;
        return zoom;
    }
    if (wholeInView || zoom <= first)
        return zoom;
    if (zoom > last)
        return last;
    for (auto it = kPreviewZoomSteps.rbegin(); it != kPreviewZoomSteps.rend(); ++it)
        if (*it < zoom)
            return *it;
    return zoom;
}

CSAlbumPreview::CSAlbumPreview()
{
    InitPixelBuffer(&image_);
    InitPixelBuffer(&noticeImage_);
    InitPixelBuffer(&oldFrame_);
    InitPixelBuffer(&newFrame_);
    flags = flags.load() | kSpriteTakesInput;
    visible = 0;
}

CSAlbumPreview::~CSAlbumPreview()
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    FreePixelBuffer(&image_);
    FreePixelBuffer(&noticeImage_);
    FreePixelBuffer(&oldFrame_);
    FreePixelBuffer(&newFrame_);
}

void CSAlbumPreview::SetRect(int x, int y, int w, int h)
{
    CSprite::SetRect(x, y, w, h);
    std::lock_guard<std::recursive_mutex> guard(lock);
    area_ = {0, 0, w, h};
    if (image_.data)
        SetOrigin(visible_.left, visible_.top);
}

void CSAlbumPreview::ClearPaths()
{
    paths_.clear();
}

void CSAlbumPreview::AddPath(const std::filesystem::path& path)
{
    paths_.push_back(path);
}

bool CSAlbumPreview::LoadCurrent()
{
    if (current_ < 0 || current_ >= static_cast<int>(paths_.size()))
        return false;
    const std::filesystem::path& path = paths_[static_cast<size_t>(current_)];
    // A pipe or a device named like a photo would block the decoder's read.
    std::error_code error;
    const bool regularFile = std::filesystem::is_regular_file(path, error);
    ScopedPixelBuffer decoded;
    std::string why;
    const bool loaded = regularFile && DecodeImageFile(path, decoded, nullptr, &why) && decoded->data;
    const std::u16string notice = loaded ? std::u16string() : PreviewNotice(path, regularFile, why);
    std::lock_guard<std::recursive_mutex> guard(lock);
    FreePixelBuffer(&image_);
    if (loaded) {
        image_ = *decoded.get();
        InitPixelBuffer(decoded.get());
    }
    imageWidth_ = loaded ? image_.width : 0;
    imageHeight_ = loaded ? image_.height : 0;
    if (!loaded)
        visible_ = {0, 0, 0, 0};
    notice_ = notice;
    FreePixelBuffer(&noticeImage_);
    noticeWrap_ = 0;
    return loaded;
}

std::u16string CSAlbumPreview::Notice()
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    return notice_;
}

bool CSAlbumPreview::SetCurrent(const std::filesystem::path& path)
{
    const auto it = std::find(paths_.begin(), paths_.end(), path);
    if (it != paths_.end())
        current_ = static_cast<int>(it - paths_.begin());
    else if (current_ < 0 || current_ >= static_cast<int>(paths_.size()))
        return false;
    RECT busy{0, 0, 0, 0};
    if (window) {
        const int side = window->LogicalHeight() / 5;
        busy = {(window->LogicalWidth() - side) / 2, (window->LogicalHeight() - side) / 2,
                (window->LogicalWidth() + side) / 2, (window->LogicalHeight() + side) / 2};
        window->ShowBusy(&busy);
    }
    const bool loaded = LoadCurrent();
    if (window)
        window->HideBusy();
    dirty = 1;
    return loaded;
}

RECT CSAlbumPreview::FitRect(const RECT& rect)
{
    const RECT inner{rect.left + 1, rect.top + 1, rect.right - 1, rect.bottom - 1};
    const int w = inner.right - inner.left, h = inner.bottom - inner.top;
    if (imageWidth_ <= 0 || imageHeight_ <= 0 || w <= 0 || h <= 0)
        return inner;
    int fw = imageWidth_, fh = imageHeight_;
    if (fw > w || fh > h) {
        if (static_cast<int64_t>(imageWidth_) * h > static_cast<int64_t>(imageHeight_) * w) {
            fw = w;
            fh = static_cast<int>(static_cast<int64_t>(imageHeight_) * w / imageWidth_);
        } else {
            fh = h;
            fw = static_cast<int>(static_cast<int64_t>(imageWidth_) * h / imageHeight_);
        }
    }
    const int x = inner.left + (w - fw) / 2, y = inner.top + (h - fh) / 2;
    return {x, y, x + fw, y + fh};
}

void CSAlbumPreview::FitZoom()
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    const int aw = area_.right - area_.left, ah = area_.bottom - area_.top;
    if (imageWidth_ <= 0 || imageHeight_ <= 0) {
        zoom_ = 1.0;
        return;
    }
    zoom_ = std::min({static_cast<double>(aw) / imageWidth_, static_cast<double>(ah) / imageHeight_, 1.0});
    if (zoom_ <= 0)
        zoom_ = 1.0;
    SetOrigin(0, 0);
}

void CSAlbumPreview::SetOrigin(int x, int y)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    x = std::max(x, 0);
    y = std::max(y, 0);
    const int aw = area_.right - area_.left, ah = area_.bottom - area_.top;
    RECT v{x, y, x + static_cast<int>(aw / zoom_), y + static_cast<int>(ah / zoom_)};
    if (v.right > imageWidth_) {
        v.left = std::max(0, v.left - (v.right - imageWidth_));
        v.right = imageWidth_;
    }
    if (v.bottom > imageHeight_) {
        v.top = std::max(0, v.top - (v.bottom - imageHeight_));
        v.bottom = imageHeight_;
    }
    visible_ = v;
    dirty = 1;
}

POINT CSAlbumPreview::PointToImage(POINT point)
{
    const RECT drawn = drawnRect_.Load();
    if (!PreviewInside(drawn, point) || zoom_ <= 0)
        return {0, 0};
    const int x = static_cast<int>((point.x - drawn.left) / zoom_ + 0.5) + visible_.left;
    const int y = static_cast<int>((point.y - drawn.top) / zoom_ + 0.5) + visible_.top;
    return {std::min<int>(x, visible_.right - 1), std::min<int>(y, visible_.bottom - 1)};
}

void CSAlbumPreview::ZoomStep(bool in, POINT imagePoint)
{
    const bool whole =
        visible_.right - visible_.left >= imageWidth_ && visible_.bottom - visible_.top >= imageHeight_;
    const double next = NextPreviewZoom(zoom_, in, whole);
    if (next == zoom_)
        return;
    std::lock_guard<std::recursive_mutex> guard(lock);
    zoom_ = next;
    const int aw = area_.right - area_.left, ah = area_.bottom - area_.top;
    SetOrigin(static_cast<int>(imagePoint.x - aw / (2 * zoom_)), static_cast<int>(imagePoint.y - ah / (2 * zoom_)));
}

void CSAlbumPreview::DrawImage(PixelBuffer* target)
{
    if (!target || !target->data)
        return;
    PreviewFill(target, 0xC0000000u);
    if (!image_.data) {
        drawnRect_.Store({0, 0, 0, 0});
        DrawNotice(target);
        return;
    }
    const RECT v = visible_;
    const int vw = v.right - v.left, vh = v.bottom - v.top;
    if (vw <= 0 || vh <= 0)
        return;
    const int sw = std::max(1, static_cast<int>(std::lround(vw * zoom_)));
    const int sh = std::max(1, static_cast<int>(std::lround(vh * zoom_)));
    ScopedPixelBuffer scaled;
    RectI32 source{v.left, v.top, v.right, v.bottom};
    if (!ScaleBgra8Buffer(&image_, scaled, sw, sh, zoom_ < 1 ? 2 : 1, &source))
        return;
    const int aw = area_.right - area_.left, ah = area_.bottom - area_.top;
    const int x = area_.left + (aw - sw) / 2, y = area_.top + (ah - sh) / 2;
    drawnRect_.Store({x, y, x + sw, y + sh});
    RECT clip{0, 0, 0, 0};
    BlendImage(target, scaled, x, y, true, &clip, 256);
    const RECT frame{x - 1, y - 1, x + sw + 1, y + sh + 1};
    DrawFrameRect(target, &frame, 0xE6E6E6, 128);
}

void CSAlbumPreview::DrawNotice(PixelBuffer* target)
{
    if (notice_.empty())
        return;
    const int aw = area_.right - area_.left, ah = area_.bottom - area_.top;
    const int wrap = std::clamp(aw * 3 / 5, kNoticeMinWrap, kNoticeMaxWrap);
    if (!noticeImage_.data || noticeWrap_ != wrap) {
        FreePixelBuffer(&noticeImage_);
        noticeWrap_ = 0;
        if (!Resources.painter.RenderMultilineText(&noticeImage_, notice_, wrap, kNoticeTextSize))
            return;
        noticeWrap_ = wrap;
    }
    const int tw = noticeImage_.width, th = noticeImage_.height;
    const int x = area_.left + (aw - tw) / 2, y = area_.top + (ah - th) / 2;
    // The notice stands where the photo would: its box is the photo's place for the zones.
    const RECT box{x - kNoticeMargin, y - kNoticeMargin, x + tw + kNoticeMargin, y + th + kNoticeMargin};
    drawnRect_.Store(box);
    FillRectBlend(target, &box, 0x202020, 160);
    const RECT whole{0, 0, target->width, target->height};
    BlendColorByMask(target, &noticeImage_, x, y, &whole, 0xE6, 0xE6, 0xE6);
    DrawFrameRect(target, &box, 0xE6E6E6, 128);
}

void CSAlbumPreview::CrossFade()
{
    if (!oldFrame_.data || !newFrame_.data || oldFrame_.byteCount != newFrame_.byteCount ||
        oldFrame_.byteCount != backBuffer.byteCount) {
        FreePixelBuffer(&oldFrame_);
        FreePixelBuffer(&newFrame_);
        state_ = kPreviewStill;
        DrawImage(&backBuffer);
        return;
    }
    const auto* a = static_cast<const uint8_t*>(oldFrame_.data);
    const auto* b = static_cast<const uint8_t*>(newFrame_.data);
    auto* out = static_cast<uint8_t*>(backBuffer.data);
    const int64_t bytes = static_cast<int64_t>(backBuffer.width) * backBuffer.height * 4;
    for (int64_t i = 0; i < bytes; ++i)
        out[i] = static_cast<uint8_t>((a[i] * (4 - fadeStep_) + b[i] * fadeStep_) / 4);
    if (++fadeStep_ >= 4) {
        FreePixelBuffer(&oldFrame_);
        FreePixelBuffer(&newFrame_);
        state_ = kPreviewFadeDone;
    }
}

bool CSAlbumPreview::Draw(DWORD)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    if (!backBuffer.data)
        return false;
    const int state = state_.load();
    if (state == kPreviewFading) {
        dirty = 1;
    } else if (state == kPreviewFadeDone) {
        dirty = 1;
        state_ = kPreviewStill;
    }
    if (!dirty.load())
        return false;
    switch (state_.load()) {
    case kPreviewOpening: {
        PreviewFill(&backBuffer, 0xA0000000u);
        const RECT r = animRect_.Load();
        if (r.right > r.left && r.bottom > r.top && image_.data) {
            ScopedPixelBuffer scaled;
            if (ScaleBgra8Buffer(&image_, scaled, r.right - r.left, r.bottom - r.top, 1, nullptr)) {
                RECT clip{0, 0, 0, 0};
                BlendImage(&backBuffer, scaled, r.left, r.top, true, &clip, (2 * animAlpha_.load() + 230) / 3);
            }
        }
        break;
    }
    case kPreviewFading: CrossFade(); break;
    case kPreviewLoading: break;
    default: DrawImage(&backBuffer); break;
    }
    dirty = 0;
    RECT whole{0, 0, 0, 0};
    InvalidateRect(&whole, 1);
    return true;
}

void CSAlbumPreview::OpenAnimated(const RECT& from, const RECT& to, const RECT& area)
{
    SetRect(area.left, area.top, area.right - area.left, area.bottom - area.top);
    RECT f, t;
    RectFromWindow(&f, &from);
    RectFromWindow(&t, &to);
    state_ = kPreviewOpening;
    visible = 1;
    dirty = 1;
    if (AnimationsEnabled.load() && window) {
        for (int i = 0; i <= kPreviewOpeningFrames; ++i) {
            const double s = static_cast<double>(i) / kPreviewOpeningFrames;
            const int c = static_cast<int>(s * s * s * 256);
            animRect_.Store({(c * t.left + (256 - c) * f.left) >> 8, (c * t.top + (256 - c) * f.top) >> 8,
                             (c * t.right + (256 - c) * f.right) >> 8, (c * t.bottom + (256 - c) * f.bottom) >> 8});
            animAlpha_ = std::clamp(c, 0, 255);
            dirty = 1;
            window->WaitPresenting([] { return false; }, kPreviewFrameWaitMs);
        }
    }
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        state_ = kPreviewStill;
        visible_ = {0, 0, imageWidth_, imageHeight_};
        FitZoom();
        panning_ = false;
        pressed_ = false;
        fadeStep_ = 0;
    }
    dirty = 1;
    if (window) {
        InputRouter& router = InputRouterFor(window);
        router.CaptureMouse(this);
        router.SetFocusSprite(this, false);
    }
}

void CSAlbumPreview::Close()
{
    if (!visible.load())
        return;
    if (window) {
        RECT drawn = drawnRect_.Load(), onWindow;
        RectToWindow(&onWindow, &drawn);
        if (AnimationsEnabled.load())
            window->FadeOutRect(&onWindow, nullptr);
    }
    visible = 0;
    RECT whole{0, 0, 0, 0};
    InvalidateRect(&whole, 1);
    EndPress();
    if (window)
        InputRouterFor(window).ReleaseMouse(this);
}

void CSAlbumPreview::Step(bool forward)
{
    const int count = static_cast<int>(paths_.size());
    if (count == 0)
        return;
    const int old = current_;
    const int next = forward ? (current_ + 1 >= count ? 0 : current_ + 1) : (current_ - 1 < 0 ? count - 1 : current_ - 1);
    if (next == old)
        return;
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        if (!backBuffer.data || !CopyBgra8Buffer(&oldFrame_, &backBuffer))
            FreePixelBuffer(&oldFrame_);
    }
    // A photo that cannot be loaded is stepped to all the same, with its notice in its place: the
    // one before must not go on showing under its turn.
    current_ = next;
    LoadCurrent();
    std::lock_guard<std::recursive_mutex> guard(lock);
    state_ = kPreviewLoading;
    FitZoom();
    bool frames = oldFrame_.data && CopyBgra8Buffer(&newFrame_, &oldFrame_);
    if (frames)
        DrawImage(&newFrame_);
    if (frames && AnimationsEnabled.load()) {
        fadeStep_ = 0;
        state_ = kPreviewFading;
    } else {
        FreePixelBuffer(&oldFrame_);
        FreePixelBuffer(&newFrame_);
        state_ = kPreviewStill;
    }
    dirty = 1;
}

void CSAlbumPreview::OnMouseWheel(POINT point, short delta)
{
    if (delta == 0 || panning_ || !image_.data || !PreviewInside(drawnRect_.Load(), point))
        return;
    ZoomStep(delta > 0, PointToImage(point));
}

void CSAlbumPreview::OnMouseMove(POINT point, UINT flags)
{
    if (panning_) {
        const RECT drawn = drawnRect_.Load();
        SetOrigin(static_cast<int>(std::lround(panAnchor_.x - (point.x - drawn.left) / zoom_)),
                  static_cast<int>(panAnchor_.y - (point.y - drawn.top) / zoom_));
        return;
    }
    hoverZone_ = kZoneNone;
    const RECT drawn = drawnRect_.Load();
    if ((image_.data || !notice_.empty()) && PreviewInside(drawn, point)) {
        const int fifth = (drawn.right - drawn.left) / 5;
        if (paths_.size() >= 2 && point.x < drawn.left + fifth)
            hoverZone_ = kZonePrevious;
        else if (paths_.size() >= 2 && point.x >= drawn.right - fifth)
            hoverZone_ = kZoneNext;
        else
            hoverZone_ = visible_.left == 0 && visible_.top == 0 && visible_.right >= imageWidth_ &&
                                 visible_.bottom >= imageHeight_
                             ? kZoneWhole
                             : kZonePannable;
    }
    OnSetCursor(point);
}

bool CSAlbumPreview::OnSetCursor(POINT)
{
    if (!window)
        return true;
    int cursor = IDC_ARROW;
    if (hoverZone_ == kZonePrevious && RegisterAlbumCursors())
        cursor = kPreviewCursorPrevious;
    else if (hoverZone_ == kZoneNext && RegisterAlbumCursors())
        cursor = kPreviewCursorNext;
    else if (hoverZone_ == kZonePannable)
        cursor = IDC_GRAB;
    window->SetCursorId(cursor);
    return true;
}

void CSAlbumPreview::OnLButtonDown(POINT point, UINT flags)
{
    if (!image_.data && notice_.empty())
        return;
    OnMouseMove(point, flags);
    if (hoverZone_ == kZoneNone) {
        Close();
        return;
    }
    if (window)
        InputRouterFor(window).CaptureMouse(this);
    if (hoverZone_ == kZonePannable) {
        panning_ = true;
        panAnchor_ = PointToImage(point);
        return;
    }
    pressed_ = true;
    pressPoint_ = point;
}

void CSAlbumPreview::OnLButtonUp(POINT point, UINT)
{
    if (pressed_) {
        const int dx = point.x - pressPoint_.x;
        const int zone = hoverZone_;
        pressed_ = false;
        if (std::abs(dx) < kPreviewClickSlop) {
            if (zone == kZonePrevious)
                Step(false);
            else if (zone == kZoneNext)
                Step(true);
        } else if (std::abs(dx) > kPreviewSwipeDistance) {
            Step(dx < 0);
        }
    }
    EndPress();
}

void CSAlbumPreview::EndPress()
{
    panning_ = false;
    pressed_ = false;
}

void CSAlbumPreview::OnCaptureLost(int)
{
    EndPress();
}

void CSAlbumPreview::OnRButtonDown(POINT, UINT)
{
    Close();
}

void CSAlbumPreview::OnKeyDown(UINT key, UINT, UINT)
{
    if (key == VK_ESCAPE)
        Close();
    else if (key == VK_LEFT)
        Step(false);
    else if (key == VK_RIGHT)
        Step(true);
}
