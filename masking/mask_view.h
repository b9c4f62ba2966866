// The left part of a cut-out page: shows the working image (or the untouched reference) at a zoom
// in one of five view modes, scrolls and pans it, tints the inside/outside page's region planes,
// draws the active mask tool's overlay and hands mouse and key input in image-area coordinates to
// that tool.
//
// Threads: UI thread, except Draw on the render thread under the view's sprite lock. Render holds
// the sprite lock while it changes the geometry or the display picture and takes the workspace's
// image lock (after the sprite lock) while it reads the image, so the render thread never blends a
// half-replaced picture nor reads a half-written image.
#pragma once

#include <atomic>
#include <cstdint>

#include "app/contracts/cutout_pages.h"
#include "core/pixel_buffer.h"
#include "formats/image_list.h"
#include "masking/mask_render.h"
#include "ui/menu.h"
#include "ui/overlay.h"
#include "ui/panel.h"
#include "ui/scroll_bar.h"

class CMaskTool;
class MaskUndoLog;
class CCutoutPage;

constexpr int kMaskViewPanelHeight = 40;
constexpr int kMaskViewScrollBarSize = 17;
constexpr int kMaskViewZoomItemIn = 1;
constexpr int kMaskViewZoomItemOut = 2;
constexpr int kMaskViewZoomItemBestFit = 3;
constexpr int kMaskViewZoomItemRealSize = 4;
constexpr int kMaskViewZoomItemReadout = 31;
// Sent by the inside/outside parameter page when a switch changed.
constexpr int32_t SM_MASK_SWITCHES_CHANGED = 10003;
constexpr int kMaskAutoScrollEdge = 15;

// The inside/outside page's overlay switches that the view reads while it renders.
struct MaskRegionSwitches {
    std::atomic<int32_t> showInside{0};
    std::atomic<int32_t> showOutside{0};
    std::atomic<int32_t> strokesShown{0};
};

class CMaskView : public CMessageSprite {
public:
    CMaskView();
    ~CMaskView() override;

    // Set by the page before creation.
    void Wire(MaskWorkspace* space, MaskUndoLog* log, CCutoutPage* owner, int imageWidth, int imageHeight);

    bool OnCreate() override;
    void SetRect(int x, int y, int w, int h) override;
    bool Draw(DWORD now) override;
    void ReleaseBuffers(bool release) override;
    void OnMouseWheel(POINT point, short delta) override;
    void OnMouseMove(POINT point, UINT flags) override;
    void OnLButtonDown(POINT point, UINT flags) override;
    void OnLButtonUp(POINT point, UINT flags) override;
    void OnRButtonDown(POINT point, UINT flags) override;
    void OnLButtonDblClk(POINT point, UINT flags) override;
    void OnChar(UINT key, UINT repeat, UINT flags) override;
    void OnKeyDown(UINT key, UINT repeat, UINT flags) override;
    void OnKeyUp(UINT key, UINT flags) override;
    bool CanFocus() override { return true; }
    bool ShowsFocusFrame() override { return false; }
    void OnCaptureLost(int) override;
    bool OnSetCursor(POINT point) override;
    int64_t OnSpriteMessage(SpriteMessage* message) override;

    bool SetTool(CMaskTool* tool);
    CMaskTool* Tool() const { return tool_; }
    void SetScale(double newScale);
    void StepZoom(bool zoomIn, POINT imagePoint);
    void FitToView();
    void SetOrigin(int x, int y);
    void Render();
    // View point -> image point: (int)((v - display origin) / scale + 0.5) + source origin. With
    // clamp the point must lie in the display rectangle (else (0, 0)) and is clamped into the
    // source rectangle.
    POINT ViewToImage(POINT point, bool clamp) const;
    void AutoScroll(POINT point);
    void SetMode(int newMode);
    int Mode() const { return mode.load(); }
    void SetBackground(const Bgra16Pixel& colour);
    Bgra16Pixel Background() const;
    // Asks the overlay to call the tool's Draw again.
    void RedrawOverlay();
    void CaptureMouse();
    void ReleaseMouse();

    double Scale() const { return scale.load(); }
    RECT ImageArea() const { return imageArea.Load(); }
    RECT SourceRect() const { return sourceRect.Load(); }
    RECT DisplayRect() const { return displayRect.Load(); }
    int ImageWidth() const { return imageWidth; }
    int ImageHeight() const { return imageHeight; }
    // The display picture's pixel at a display point (tests); 0 when there is none.
    uint32_t DisplayPixel(int x, int y);
    MaskWorkspace* Workspace() const { return workspace; }
    MaskUndoLog* UndoLog() const { return undoLog; }
    CCutoutPage* Page() const { return page; }
    // The zoom buttons, the horizontal scroll bar and the overlay the tools draw on.
    CPanelSprite& ZoomPanel() { return zoomPanel; }
    CSScrollBar& HorizontalBar() { return hBar; }
    CSOverlay& Overlay() { return overlay; }
    // The inside/outside page's switches, read while rendering; null on the chroma-key page.
    void SetRegionSwitches(MaskRegionSwitches* switches) { regionSwitches = switches; }
    // Renders so far (a test waits for a new render by it).
    int32_t RenderCount() const { return renderCount.load(); }

private:
    CPanelSprite zoomPanel;
    CSMenu zoomMenu;
    CSScrollBar hBar;
    CSScrollBar vBar;
    CSOverlay overlay;
    ImageList zoomIcons;
    // Switches of the inside/outside page; null on the chroma-key page.
    MaskRegionSwitches* regionSwitches = nullptr;
    std::atomic<int32_t> savedMode{kMaskViewNormal};
    std::atomic<int32_t> renderCount{0};

    void UpdateZoomText();
    void BuildOutlines(const RECT& source, double s);
    void DrawOutlines();
    void UpdateScrollBars();
    bool ToolTakesInput(POINT point);
    POINT AreaPoint(POINT point) const;
    bool InDisplay(POINT point) const;
    bool SourceSmallerThanImage() const;
    void ShowZoomMenu();

    MaskWorkspace* workspace = nullptr;
    MaskUndoLog* undoLog = nullptr;
    CCutoutPage* page = nullptr;
    int imageWidth = 0;
    int imageHeight = 0;
    std::atomic<double> scale{1.0};
    AtomicRect imageArea;
    AtomicRect sourceRect;
    AtomicRect displayRect;
    ScopedPixelBuffer displayImage;
    // 0 nothing, 255 outline of region plane 0, 128 of region plane 1; display size; empty when no
    // outline is shown.
    ScopedPixelBuffer outlinePlane;
    uint32_t outlineSecond_ = 0;
    uint32_t antCounter_ = 0;
    std::atomic<int32_t> mode{kMaskViewNormal};
    std::atomic<uint64_t> background_{0};
    CMaskTool* tool_ = nullptr;
    bool leftDown_ = false;
    POINT lastPoint_{0, 0};
    bool panning_ = false;
    POINT panStart_{0, 0};
    bool captured_ = false;
};
