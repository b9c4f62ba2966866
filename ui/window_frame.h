// The window frame: the border and title band of the frameless main window, drawn as a sprite that
// covers the whole client area, with close, maximise/restore and minimise buttons. Dragging the
// title band moves the window, dragging an edge or a corner resizes it (never to 980 x 610 or
// below); a drag keeps the zone it started in however far the pointer runs ahead. A double click on
// the title band maximises or restores. Where the window system refuses
// client placement the press hands the move or resize to the system.
//
// A window made without the program's resources has a bare frame: nothing drawn and the default
// forwarding of input, like any container.
//
// Threads: UI thread; the render thread draws it under its lock.
#pragma once

#include <atomic>

#include "core/pixel_buffer.h"
#include "ui/button.h"

// Parts of the frame under the pointer: row x 4 + column, rows and columns 0, 1, 2.
constexpr int kFrameZoneTopLeft = 0;
constexpr int kFrameZoneTop = 1;
constexpr int kFrameZoneTopRight = 2;
constexpr int kFrameZoneTitle = 3;
constexpr int kFrameZoneLeft = 4;
constexpr int kFrameZoneInterior = 5;
constexpr int kFrameZoneRight = 6;
constexpr int kFrameZoneBottomLeft = 8;
constexpr int kFrameZoneBottom = 9;
constexpr int kFrameZoneBottomRight = 10;
constexpr int kFrameEdge = 8;            // edge zones: x <= 7, x > W - 8 (likewise y)
constexpr int kFrameTitleBand = 32;      // the interior above this counts as the title band
constexpr int kFrameMinimiseId = 2;
constexpr int kFrameRestoreId = 3;
constexpr int kFrameCloseId = 4;
// Where the program's name starts in the title band, the middle of the band, and its grey.
constexpr int kFrameNameLeft = 32;
constexpr int kFrameNameMiddle = 11;
constexpr uint8_t kFrameNameGrey = 225;

// The zone of a point in a frame of w x h.
int FrameZoneAt(POINT point, int w, int h);
// The cursor of a zone (table of the design); 0 for the title band and the interior.
int FrameZoneCursor(int zone);
// The window edges a drag in a zone moves (kWindowEdge* bits); 0 for the title band and interior.
UINT FrameZoneEdges(int zone);
// The window rectangle after a drag step: edges follow the cursor only while the window stays wider
// than minWidth and higher than minHeight; the title band moves the rectangle so that its top-left
// is at cursor - dragStart.
RECT DraggedWindowRect(RECT window, POINT cursor, int zone, POINT dragStart, int minWidth, int minHeight);

class CFrame : public CMessageSprite {
public:
    CFrame();
    ~CFrame() override;

    // Set by the window before creation when it has no resources.
    std::atomic<bool> bare{false};

    void SetRect(int x, int y, int w, int h) override;
    bool OnCreate() override;
    bool HasPixelsIn(const RECT* ownRect) override;
    bool Draw(DWORD now) override;
    void ReleaseBuffers(bool release) override;
    void OnMouseMove(POINT point, UINT flags) override;
    void OnLButtonDown(POINT point, UINT flags) override;
    void OnLButtonUp(POINT point, UINT flags) override;
    void OnLButtonDblClk(POINT point, UINT flags) override;
    bool OnSetCursor(POINT point) override;
    int64_t OnSpriteMessage(SpriteMessage* message) override;
    bool CanFocus() override { return false; }

    // The window reports its size type (WM_SIZE): the maximised flag and the restore button's
    // picture follow it.
    void OnWindowSized(UINT sizeType);

    ScopedPixelBuffer titleImage;
    ScopedPixelBuffer spareImage;
    // The program's name (text "title") as coverage, drawn beside the title picture's icon.
    ScopedPixelBuffer nameImage;
    CSButton closeButton;
    CSButton restoreButton;
    CSButton minimiseButton;
    std::atomic<int32_t> zone{kFrameZoneInterior};
    std::atomic<int32_t> dragging{0};
    std::atomic<int32_t> maximised{1};
    POINT dragStart{0, 0};

private:
    void ToggleMaximised();
    void SetMaximisedLook(bool isMaximised);
};
