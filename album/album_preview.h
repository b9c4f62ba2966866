// The album's large photo view: it covers the album page, opens with a zoom out of the clicked
// thumbnail, shows one photo of the listing fitted to the page, zooms in steps around the mouse,
// pans, steps to the previous or next photo with a cross-fade (clicks on the left or right fifth,
// swipes, arrow keys) and closes with a fade-out (Esc, the right button, a click beside the photo).
// A photo that cannot be shown (a camera RAW file without the preview picture the album shows RAW
// files by, a damaged file) is still the current one: its place holds a notice that says why,
// never another photo.
//
// Threads: UI thread; Draw runs on the render thread under the sprite's lock, which also guards
// the photo and the cross-fade frames.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/pixel_buffer.h"
#include "ui/sprite.h"

// Cursors of the previous and next zones.
constexpr int kPreviewCursorPrevious = 201;
constexpr int kPreviewCursorNext = 202;

constexpr std::array<double, 16> kPreviewZoomSteps = {0.1, 0.25, 0.333333333, 0.5, 0.66666666666, 1, 2, 3,
                                                      4,   5,    6,           7,   8,             9, 10, 20};
// A release this close to the press is a click; this far away, a swipe.
constexpr int kPreviewClickSlop = 5;
constexpr int kPreviewSwipeDistance = 80;

// Preview states.
constexpr int kPreviewStill = 0;
constexpr int kPreviewOpening = 1;
constexpr int kPreviewFading = 2;
constexpr int kPreviewFadeDone = 98;
constexpr int kPreviewLoading = 99;

// Hover zones.
constexpr int kZoneNone = -1;
constexpr int kZonePrevious = 0;
constexpr int kZoneNext = 1;
constexpr int kZonePannable = 10;
constexpr int kZoneWhole = 11;

// The next zoom step in (in true) or out from the current zoom; the same zoom when there is none.
// Out is refused while the whole photo is in view (wholeInView).
double NextPreviewZoom(double zoom, bool in, bool wholeInView);

class CSAlbumPreview : public CMessageSprite {
public:
    CSAlbumPreview();
    ~CSAlbumPreview() override;

    bool CanFocus() override { return true; }
    bool ShowsFocusFrame() override { return false; }
    void SetRect(int x, int y, int w, int h) override;
    bool Draw(DWORD now) override;
    void OnMouseWheel(POINT point, short delta) override;
    void OnMouseMove(POINT point, UINT flags) override;
    void OnLButtonDown(POINT point, UINT flags) override;
    void OnLButtonUp(POINT point, UINT flags) override;
    void OnRButtonDown(POINT point, UINT flags) override;
    void OnKeyDown(UINT key, UINT repeat, UINT flags) override;
    void OnCaptureLost(int) override;
    bool OnSetCursor(POINT point) override;

    void ClearPaths();
    void AddPath(const std::filesystem::path& path);
    // Makes the path current (compared exactly) and loads it; an unknown path reloads the photo at
    // the current index when there is one. False when nothing could be loaded: a current photo
    // that cannot be shown then has its notice.
    bool SetCurrent(const std::filesystem::path& path);
    // The image's rectangle fitted into the rectangle (shrunk by one pixel): at its own size when
    // it fits, else scaled to touch it on the limiting side; centred.
    RECT FitRect(const RECT& rect);
    // Shows the preview over area, growing out of `from` into `to` (window coordinates).
    void OpenAnimated(const RECT& from, const RECT& to, const RECT& area);
    void Close();
    // Previous (false) or next (true) photo, wrapping. One that cannot be loaded becomes current
    // with its notice.
    void Step(bool forward);
    void ZoomStep(bool in, POINT imagePoint);
    void FitZoom();
    void SetOrigin(int x, int y);
    // The image pixel under a sprite point; (0, 0) outside the drawn photo.
    POINT PointToImage(POINT point);

    bool IsShowing() const { return visible.load() != 0; }
    bool HasImage() const { return image_.data != nullptr; }
    // Why the current photo is not shown; empty while it is.
    std::u16string Notice();
    int Current() const { return current_; }
    const std::vector<std::filesystem::path>& Paths() const { return paths_; }
    double Zoom() const { return zoom_; }
    RECT Visible() const { return visible_; }
    RECT DrawnRect() const { return drawnRect_.Load(); }
    int HoverZone() const { return hoverZone_; }
    int State() const { return state_.load(); }
    int ImageWidth() const { return imageWidth_; }
    int ImageHeight() const { return imageHeight_; }

private:
    // Loads the current photo; when that fails the photo is dropped and its notice set.
    bool LoadCurrent();
    void DrawImage(PixelBuffer* target);
    void DrawNotice(PixelBuffer* target);
    void CrossFade();
    // The view rectangle inside the sprite.
    RECT Area() const { return area_; }
    void EndPress();

    std::vector<std::filesystem::path> paths_;
    int current_ = -1;
    PixelBuffer image_;
    // The notice and its lines rendered for noticeWrap_ pixels (under the sprite's lock).
    std::u16string notice_;
    PixelBuffer noticeImage_;
    int noticeWrap_ = 0;
    PixelBuffer oldFrame_;
    PixelBuffer newFrame_;
    int fadeStep_ = 0;
    RECT visible_{0, 0, 0, 0};
    AtomicRect animRect_;
    std::atomic<int32_t> animAlpha_{0};
    int imageWidth_ = 0;
    int imageHeight_ = 0;
    double zoom_ = 1.0;
    RECT area_{0, 0, 0, 0};
    AtomicRect drawnRect_;
    bool panning_ = false;
    POINT panAnchor_{0, 0};
    int hoverZone_ = kZoneNone;
    bool pressed_ = false;
    POINT pressPoint_{0, 0};
    std::atomic<int32_t> state_{kPreviewStill};
};
