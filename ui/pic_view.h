// The picture viewer: one borrowed 8-bit or 16-bit BGRA image shown inside a sprite with zoom,
// panning, a zoom badge that opens a zoom menu, a small tool bar (zoom in, zoom out, real size, best
// fit), a navigator box when less than half of the image is visible, and a title. Pairs of views
// stay in step through the notifications a view posts to its parent (sprite message 98).
//
// Threads: the owner sets and clears the image on the UI thread under the view's lock and keeps the
// image alive while it is shown; the render thread draws under the frame lock and the view's lock.
// Every field that the render thread reads changes only under the view's lock.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/pixel_buffer.h"
#include "ui/menu.h"
#include "ui/sprite.h"
#include "ui/tool_bar.h"

// Notification to the parent (sender the view): wparam 0 the zoom or the visible part is about to
// change, 1 a picked point (lparam y * 65536 + x), 10 a drag ended or the navigator moved a view in
// real-size lock.
constexpr int32_t SM_PICVIEW_NOTIFY = 98;
constexpr int64_t kPicViewChanging = 0;
constexpr int64_t kPicViewPicked = 1;
constexpr int64_t kPicViewDragEnded = 10;

constexpr int kPicViewTitleCapacity = 64;
constexpr int kPicViewZoomSteps = 16;
extern const double kPicViewZoomTable[kPicViewZoomSteps];
// Menu commands 2..10 and their zooms (index = command - 2); command 1 is best fit.
constexpr int kPicViewMenuBestFit = 1;
extern const double kPicViewMenuZooms[9];
constexpr int kPicViewMenuId = 100;

// Screen pixels beyond which a press and release count as a drag.
constexpr int kPicViewClickSlop = 4;
// The navigator box appears only in a view area at least this large, with this longer side.
constexpr int kNavigatorMinView = 300;
constexpr int kNavigatorSide = 150;

struct PicSourceRect {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // image pixels, x1 and y1 exclusive
};

class CSPicView : public CMessageSprite {
public:
    CSPicView();
    ~CSPicView() override;

    // Shows an 8-bit (or 16-bit) image, clearing the other kind, and fits it to the view; null or an
    // empty image clears the picture. The title is copied (63 characters) or cleared.
    void SetImage(const PixelBuffer* image, const char16_t* title);
    void SetImage16(const PixelBuffer* image, const char16_t* title);
    // Clamps the visible part to the image with its origin as near (x, y) as fits.
    void ScrollTo(int x, int y);
    // Ignored when equal to the current zoom, not positive, or (except 1.0) in real-size lock.
    void SetZoom(double zoom);
    // One step of the zoom table, keeping the image point p at the centre.
    void ZoomStep(bool in, POINT p);
    // The largest zoom up to 1 at which the whole image fits the view area; nothing with an empty
    // view area or no image.
    void BestFit();
    // Copies the other view's zoom and origin.
    void MatchView(CSPicView* other);
    // Real-size lock on: zoom 1, steps ignored, the tool bar hidden.
    void LockViewZoom();

    void SetRect(int x, int y, int w, int h) override;
    RECT* GetFocusRect(RECT* out) override;
    bool OnCreate() override;
    bool Draw(DWORD now) override;
    void ReleaseBuffers(bool release) override;
    void OnMouseWheel(POINT point, short delta) override;
    void OnMouseMove(POINT point, UINT flags) override;
    void OnLButtonDown(POINT point, UINT flags) override;
    void OnLButtonUp(POINT point, UINT flags) override;
    void OnKeyDown(UINT key, UINT repeat, UINT flags) override;
    void OnCaptureLost(int) override;
    bool OnSetCursor(POINT point) override;
    int64_t OnSpriteMessage(SpriteMessage* message) override;
    bool CanFocus() override { return true; }

    // Resamples the visible part into the back buffer (render thread, under the lock).
    virtual void RenderImage();

    // The image point shown at a sprite point (clamped to the visible part).
    POINT ScreenToImage(POINT point);

    // Snapshots for owners and tests (taken under the lock).
    double Zoom();
    PicSourceRect SourceRect();
    RECT ImageRect();
    RECT ViewArea();
    RECT NavigatorRect();
    RECT BadgeRect();
    bool HasImage();

    std::atomic<int32_t> realSizeLock{0};
    std::atomic<int32_t> pickMode{0};
    std::atomic<int32_t> cursorId{0};  // the owner's cursor over the image, 0 for none
    CSMenu zoomMenu;
    CSToolBar toolBar;

private:
    void StoreImage(const PixelBuffer* image8, const PixelBuffer* image16, const char16_t* title);
    void Notify(int64_t wparam, int64_t lparam);
    void ClampAt(int x, int y);
    bool ShowsWholeImage() const;
    void OpenZoomMenu();
    void NavigateTo(POINT point);
    bool MakeBadge();
    void DrawTitle();
    void DrawNavigator();
    bool NavigatorThumbnail(int w, int h);
    POINT ImageRectCentre();

    const PixelBuffer* image8 = nullptr;
    const PixelBuffer* image16 = nullptr;
    char16_t title[kPicViewTitleCapacity] = {};
    int imageWidth = 0;
    int imageHeight = 0;
    double zoom = 1.0;
    RECT viewArea{0, 0, 0, 0};
    RECT imageRect{0, 0, 0, 0};
    PicSourceRect source;
    RECT navigatorRect{0, 0, 0, 0};
    RECT badgeRect{0, 0, 0, 0};
    ScopedPixelBuffer badge;
    ScopedPixelBuffer titleImage;
    ScopedPixelBuffer visible;
    ScopedPixelBuffer thumbnail;
    int32_t dragging = 0;
    int32_t pressed = 0;
    POINT anchor{0, 0};
    POINT pressPoint{0, 0};
    std::atomic<int32_t> badgeDirty{1};
    std::atomic<int32_t> imagePending{0};
};
