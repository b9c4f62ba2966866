// The collapsible frame column: pages stacked in one column, each under a 20-px title band that
// shows the page's title image; a click on a title expands or collapses its page. When the column
// is too short, pages with the lowest priority collapse first; a resize refills it by priority, and
// a page that allows it is shown lower rather than collapsed when only part of its height is left.
//
// Ownership: a page given to AddFrame belongs to the column once it is added (an auto-delete child).
//
// Threads: pages are added and the column laid out on the UI thread under the column's lock; the
// render thread draws the title bands under the same lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "ui/tab_page.h"

struct VerticalFrameEntry {
    CSprite* frame;
    uint8_t expanded;
    int frameHeight;
    int titleY;
    int priority;  // lower collapses first, higher expands first
    int minHeight;    // a refill may show the page this low (down to) rather than collapse it; 0: never
    int shownHeight;  // the height it is placed at while expanded: frameHeight, or less (minHeight)
};

constexpr int kFrameTitleHeight = 20;
constexpr int kFrameColumnMargin = 8;
// Titles at or above this priority never collapse to make room.
constexpr int kFrameNeverCollapses = 1000;
// hoverTitle while the pointer is in the column but over no title.
constexpr int kFrameNoTitle = 1000;
// Layout arguments besides an entry index.
constexpr int kFrameRefill = -1;
constexpr int kFramePlaceOnly = -2;

class CSVerticalFrames : public CMessageSprite {
public:
    CSVerticalFrames();

    // Creates the page in the column (collapsed, then the column refills) and returns its index; the
    // index of a page already present; -1 when the page cannot be created (the caller keeps it).
    // With minHeight (0 < minHeight < height), a refill that has less than height left for the page
    // shows it lower, down to minHeight, instead of collapsing it.
    int AddFrame(CSTabPage* page, int priority, int height, int minHeight = 0);
    int FindFrame(const CSprite* page);
    // index >= 0 expands that entry, collapsing lower-priority pages as needed (nothing changes when
    // it still does not fit); kFrameRefill expands by priority; kFramePlaceOnly only places.
    void Layout(int index);
    std::vector<VerticalFrameEntry> Entries();

    void SetRect(int x, int y, int w, int h) override;
    bool Draw(DWORD now) override;
    void OnMouseMove(POINT point, UINT flags) override;
    void OnLButtonDown(POINT point, UINT flags) override;
    void OnLButtonUp(POINT point, UINT flags) override;
    bool OnSetCursor(POINT point) override;
    bool CanFocus() override { return false; }

    std::vector<VerticalFrameEntry> entries;
    std::atomic<int32_t> hoverTitle{-1};
    std::atomic<int32_t> pressedTitle{-1};

private:
    int TitleAt(POINT point);
    void Place();
};
