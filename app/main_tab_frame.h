// The main window's tab frame: the album in tab 0, then one tab per editor and cut-out page. It
// adds a "Go Album" button for when tab 0 has scrolled out of sight, a close button on the hovered
// editor tab with a preview of inactive tabs, and opens image files dropped onto its strip.
//
// Threads: UI thread; the render thread draws the strip under the frame's lock.
#pragma once

#include <functional>
#include <string>

#include "core/pixel_buffer.h"
#include "ui/button.h"
#include "ui/tab_frame.h"

constexpr int kGoAlbumButtonId = 10;
constexpr int kTabCloseButtonId = 11;
constexpr int kMainTabStripLeft = 150;
constexpr int kMainTabStripRightMargin = 50;
constexpr int kMainTabExtraWidth = 65;

class CSMainTabFrame : public CSTabFrame {
public:
    CSMainTabFrame();
    ~CSMainTabFrame() override;

    // The tab frame's creation, then the page frame image; false when the image cannot be loaded.
    bool Create(CSprite* parentSprite, CRenderWindow* owner, int spriteId, const RECT* r, int z) override;
    // Takes the page out (the album becomes the page selected next when the current page goes)
    // and deletes it; returns the number of pages left.
    int RemovePage(CSTabPage* page);
    // Plug-in modes have no album: the "Go Album" button stays hidden.
    void SetAutoGoAlbum(bool on);

    void SetRect(int x, int y, int w, int h) override;
    bool OnCreate() override;
    bool HasPixelsIn(const RECT* ownRect) override;
    void ReleaseBuffers(bool release) override;
    void OnMouseMove(POINT point, UINT flags) override;
    int64_t OnSpriteMessage(SpriteMessage* message) override;
    int64_t OnDrop(POINT point, HDROP drop) override;
    // Files dragged over the strip are offered a copy; over a page the page answers.
    int OnDragOver(POINT point) override;
    // No hand over the tabs while they cannot be chosen.
    bool OnSetCursor(POINT point) override;
    const PixelBuffer* GetPageFrameImage() override;
    bool SelectPage(CSTabPage* page, bool force) override;
    void GetTabExtent(int index, int* left, int* right) override;
    void UpdateScrollButtons() override;

    // What the main window does for the frame: open a dropped image file (OpenInEditor, mode 0),
    // close a page from its tab (ClosePage, then the recovery file). Unset hooks do nothing.
    std::function<void(const std::u16string& path)> openFile;
    std::function<bool(CSTabPage* page)> closePage;

    CSButton goAlbumButton;
    CSButton closeButton;
    std::atomic<int32_t> autoGoAlbum{1};

    // True while a cut-out page is current: tab clicks, keys and "Go Album" do not change the page
    // (a forced SelectPage still does). The frame itself stays enabled so that the cut-out page
    // keeps its input.
    bool UserSwitchingLocked() const { return switchLocked_.load() != 0; }
    // The tab whose close button is shown; -1 when it is hidden.
    int CloseButtonTab() const { return closeButton.visible.load() ? closeTab_.load() : -1; }

private:
    void HideCloseButton();
    void UpdateSwitchLock();
    // True when one of the pages lies under the point (own coordinates).
    bool PageUnder(POINT point);

    ScopedPixelBuffer pageFrame_;
    std::atomic<int32_t> switchLocked_{0};
    // The hovered editor tab whose close button (when it fits the strip) and preview are shown.
    std::atomic<int32_t> closeTab_{-1};
};
