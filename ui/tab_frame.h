// The tab frame: a framed container with a strip of tabs and any number of pages, one of them
// visible. A marker bar slides to the current tab, two arrow buttons scroll a strip that is too
// narrow, and a page change plays a rotating-cube transition between snapshots of the old and the
// new page while animations are on. The vertical variant has its strip along the bottom edge.
//
// Ownership: a page given to AddPage belongs to the frame once it is added (an auto-delete child).
// RemovePage takes it out of every list at once and deletes it a little later, when the frame's
// message for that arrives (so a page may remove itself from its own handlers); the frame's
// destruction deletes the rest. A page whose AddPage failed stays the caller's.
//
// Threads: pages are added, removed and selected on the UI thread; the render thread draws the
// strip and the transition under the frame's lock, which also guards the snapshots and the page
// list. SelectPage blocks the UI thread (presenting frames) while the transition plays, at most a
// little past the transition's end tick.
#pragma once

#include <atomic>
#include <vector>

#include "ui/button.h"
#include "ui/tab_page.h"

// Sprite message to the parent after a page change: wparam the new index, lparam the page.
constexpr int32_t SM_TAB_PAGE_CHANGED = 12;
// Sprite message a frame posts to itself to delete the pages removed since.
constexpr int32_t SM_TAB_DELETE_REMOVED = 11020;
// Ids of the arrow buttons; their clicks arrive as SM_BUTTON_CLICK with the id as wparam.
constexpr int kTabLeftArrowId = 2;
constexpr int kTabRightArrowId = 3;
constexpr int kFirstTabPageId = 1000;
// Animation mode bits.
constexpr int32_t kTabMarkerMoves = 1;
constexpr int32_t kTabTransitionRuns = 2;
constexpr uint32_t kTabTransitionMs = 2500;
// How long SelectPage waits for the render thread beyond the transition's end before finishing it.
constexpr int kTabTransitionGraceMs = 500;
constexpr int kTabTransitionStart = 64;
constexpr int kTabTransitionStep = 32;

class CSTabFrame : public CMessageSprite {
public:
    CSTabFrame();
    ~CSTabFrame() override;

    // Creates the frame and its arrow buttons (owner null: the parent's window). False when a step
    // fails; nothing is registered then.
    virtual bool Create(CSprite* parentSprite, CRenderWindow* owner, int spriteId, const RECT* r, int z);
    // Adds and creates a page (index of a page already present). The first page becomes current.
    // -1 when the page cannot be created; the caller then keeps it.
    int AddPage(CSTabPage* page);
    // Takes the page out of the pages and the children and has it deleted once the call that removed
    // it has returned (see Ownership); the current index keeps designating the same page, or the
    // one selected in the removed page's place.
    void RemovePage(CSTabPage* page);
    // Pages removed and not yet deleted.
    size_t RemovedPagesWaiting();
    // Makes the page current. False when it is not one of this frame's pages, the frame is disabled
    // (unless forced), the page refuses (OnActivate) or a snapshot cannot be made.
    virtual bool SelectPage(CSTabPage* page, bool force);
    // Moves the strip back or forward by one whole tab.
    void ScrollTabs(bool back);
    // Extent of tab `index` in strip coordinates; -1 and -1 for a negative index.
    virtual void GetTabExtent(int index, int* left, int* right);
    int TabFromPoint(POINT point);
    virtual void UpdateScrollButtons();
    // The page a SM_TAB_PAGE_CHANGED message names when it is still one of this frame's pages;
    // null when it has been removed (or deleted) since the message was posted.
    CSTabPage* PageFromMessage(const SpriteMessage* message);

    CSTabPage* CurrentPage();
    int PageCount();
    CSTabPage* PageAt(int index);
    RECT PageArea() const { return pageArea.Load(); }

    void SetRect(int x, int y, int w, int h) override;
    RECT* GetFocusRect(RECT* out) override;
    bool OnCreate() override;
    bool Draw(DWORD now) override;
    void ReleaseBuffers(bool release) override;
    void OnMouseMove(POINT point, UINT flags) override;
    void OnLButtonDown(POINT point, UINT flags) override;
    void OnLButtonUp(POINT point, UINT flags) override;
    void OnKeyDown(UINT key, UINT repeat, UINT flags) override;
    bool CanFocus() override { return true; }
    bool OnSetCursor(POINT point) override;
    int64_t OnSpriteMessage(SpriteMessage* message) override;
    // The nine-part image the frame is painted with.
    virtual const PixelBuffer* GetPageFrameImage();
    // Draws one transition frame of the two snapshots over area (own coordinates).
    virtual void DrawTransition(const PixelBuffer* leftSnapshot, const PixelBuffer* rightSnapshot, const RECT* area);

    std::atomic<int32_t> nextPageId{kFirstTabPageId};
    std::atomic<int32_t> currentIndex{-1};
    std::atomic<int32_t> previousIndex{-1};
    std::atomic<int32_t> stripLeft{8};
    std::atomic<int32_t> stripRight{0};
    std::atomic<int32_t> titleOffset{0};
    std::atomic<int32_t> scrollTarget{0};
    std::atomic<int32_t> scroll{0};
    std::atomic<int32_t> barLeft{0};
    std::atomic<int32_t> barRight{0};
    std::atomic<uint32_t> backgroundSample{0};
    std::atomic<int32_t> stripDirty{0};
    std::atomic<int32_t> transitionDirty{0};
    CSButton leftArrow;
    CSButton rightArrow;
    std::atomic<int32_t> refreshPending{0};
    std::atomic<int32_t> stripTop{0};
    std::atomic<int32_t> stripBottom{32};
    std::atomic<int32_t> startScroll{0};
    std::atomic<int32_t> startBarLeft{0};
    std::atomic<int32_t> startBarRight{0};
    std::atomic<int32_t> hoveredTab{-1};
    std::atomic<int32_t> pressedTab{-1};
    ScopedPixelBuffer oldSnapshot;
    ScopedPixelBuffer newSnapshot;
    std::atomic<int32_t> transitionProgress{0};
    std::atomic<int32_t> transitionDirection{0};
    AtomicRect pageArea;
    std::vector<CSTabPage*> pages;

protected:
    void StartMarkerAnimation();
    bool SnapshotPage(PixelBuffer* buffer, CSTabPage* page);
    void DrawStrip(int a);
    void DrawTransitionFrame();
    void HidePage(CSprite* page);
    int IndexOf(const CSTabPage* page);
    void PostPageChanged(int index, CSTabPage* page);
    void DeleteRemovedPages();

    // Pages out of every list, waiting for SM_TAB_DELETE_REMOVED (under the lock).
    std::vector<CSTabPage*> removedPages_;
};

class CSVerticalTabFrame : public CSTabFrame {
public:
    void SetRect(int x, int y, int w, int h) override;
};
