// The item list: CListItem objects shown as a grid of picture tiles or as rows of text, with
// selection by click, Ctrl-click, Shift-click, rubber band and keys, a hot item with a fading hover
// background, tiles that glide to new places, reflections under the pictures, labels cut to the
// tile with the full text as a tip, and an embedded vertical scroll bar. The album's thumbnail list
// and the filter gallery derive from it.
//
// Messages (posted; items may be gone by delivery, so receivers check OwnsItem before using one):
//   93 to the parent: the selection changed (wparam index or -1, lparam item or null);
//   94 to the parent: activation by double click or Enter (same parameters);
//   95 to the list itself: an item's hover background reached full (wparam 1) or began to fade
//      (wparam 0); lparam the item. Derived lists get it through OnItemHover.
// 93 and 94 go only to a parent that takes input.
//
// Threads: items are added, removed and selected on the user-interface thread; Draw (layout glide,
// hover fade, tiles) runs on the render thread under the sprite's lock. The item vector changes
// only under that lock; deletion and the reading of item pictures also hold the locks of the
// list's picture writers (ListPictureWriters), taken after it.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "core/pixel_buffer.h"
#include "ui/move_over_sprite.h"
#include "ui/scroll_bar.h"

constexpr int32_t SM_LIST_SELECTION = 93;
constexpr int32_t SM_LIST_ACTIVATE = 94;
constexpr int32_t SM_LIST_HOVER = 95;

constexpr int kListTextCapacity = 64;
constexpr int kListHoverFull = 220;
constexpr int kListHoverStart = 64;
constexpr int kListHoverStep = 14;
constexpr int kListScrollBarWidth = 17;
constexpr int kListClickSlop = 5;      // a release closer than this to the press is a click
constexpr int kListBandAfter = 49;     // sideways distance past which a press becomes a band
constexpr int kListHitInset = 5;       // tiles are hit this far inside their edges

// Whoever writes item pictures from worker threads (the album's thumbnail loaders) guards each
// write with locks of its own. A list whose items such writers fill is given them
// (CListSprite::pictureWriters, passed on to every item it adds); deleting items and reading item
// pictures then hold them, after the list's sprite lock. A list without writers takes none.
class ListPictureWriters {
public:
    virtual void LockWriters() = 0;
    virtual void UnlockWriters() = 0;

protected:
    ~ListPictureWriters() = default;
};

// Holds the writers' locks for its lifetime; nothing for null.
class ListPictureGuard {
public:
    explicit ListPictureGuard(ListPictureWriters* writers) : writers_(writers)
    {
        if (writers_)
            writers_->LockWriters();
    }
    ~ListPictureGuard()
    {
        if (writers_)
            writers_->UnlockWriters();
    }
    ListPictureGuard(const ListPictureGuard&) = delete;
    ListPictureGuard& operator=(const ListPictureGuard&) = delete;

private:
    ListPictureWriters* writers_;
};

// Tile geometry of a view mode.
struct ListTileSize {
    int width, height, pictureSize;
};
// Mode 1 rows, 2 small, 3 medium, 4 large tiles; rows are as wide as the view - 2. A mode outside
// 1..4 gives a zero tile.
ListTileSize ListTileSizeFor(int mode, int viewWidth);

class CListItem {
public:
    CListItem();
    virtual ~CListItem();
    CListItem(const CListItem&) = delete;
    CListItem& operator=(const CListItem&) = delete;

    // Frees every image of extraImages and empties it.
    virtual void FreeScaledImages();
    // The picture at size s (longer side), square-cropped when asked and s is below the shorter
    // side; cached in scaledImage. Null for size 0, without a source, or when scaling fails.
    virtual const PixelBuffer* GetImage(int size, bool square);
    // Frees the label and the scaled picture (an item found off screen).
    void FreeCachedImages();

    char16_t text[kListTextCapacity] = {};
    PixelBuffer image;
    const PixelBuffer* sharedImage = nullptr;
    PixelBuffer scaledImage;
    PixelBuffer labelImage;
    std::vector<PixelBuffer*> extraImages;
    int selected = 0;
    int labelCut = 0;
    int dirty = 1;
    int targetX = -100, targetY = -100;
    int currentX = -100, currentY = -100;
    int width = 100, height = 100;
    uint8_t hoverAlpha = 0;
    int onScreen = 0;
    int userData = 0;
    // The writers of this item's picture, given by the list that added it; GetImage holds them.
    ListPictureWriters* pictureWriters = nullptr;
};

// Case-insensitive order of item texts.
bool CompareListItemsByText(const CListItem* a, const CListItem* b);

class CListSprite : public CMoveOverSprite {
public:
    CListSprite();
    ~CListSprite() override;

    void SetRect(int x, int y, int w, int h) override;
    bool OnCreate() override;
    bool Draw(DWORD now) override;
    // Deletes every item; with release also the buffers and the children.
    void ReleaseBuffers(bool release) override;
    void OnMouseWheel(POINT point, short delta) override;
    void OnMouseMove(POINT point, UINT flags) override;
    void OnLButtonDown(POINT point, UINT flags) override;
    void OnLButtonUp(POINT point, UINT flags) override;
    void OnLButtonDblClk(POINT point, UINT flags) override;
    void OnKeyDown(UINT key, UINT repeat, UINT flags) override;
    void OnCaptureLost(int) override;
    bool CanFocus() override { return true; }
    int64_t OnSpriteMessage(SpriteMessage* message) override;

    // Appends an item (the layout is not redone: call SetViewMode or SortItems). Returns its index,
    // or -1 when the picture cannot be copied.
    virtual int AddItem(const char16_t* text, const PixelBuffer* image, int userValue);
    virtual void SortItems();
    virtual bool DrawItem(CListItem* item);
    virtual CListItem* CreateItem();
    // Moves gliding tiles one step; returns how many moved.
    virtual int AnimateLayout();
    virtual void DrawItemLabel(CListItem* item, const RECT& tile);
    // Paints the background under the tiles inside area (own coordinates, inside the buffer).
    virtual void ClearBackground(const RECT& area);
    // The part of the background that stays in place while the tiles scroll over it (empty when
    // the background is one colour): a scroll step repaints the tiles over it.
    virtual RECT FixedBackgroundRect() { return {0, 0, 0, 0}; }
    // A live item's hover background reached full (true) or began to fade (false).
    virtual void OnItemHover(CListItem* item, bool full) {}

    void DeleteAllItems();
    // Ignores a mode outside 1..4.
    void SetViewMode(int mode);
    // Mode 0 select only this, 1 range, 2 toggle, 3 select only this even when selected.
    void SelectItem(int index, int mode);
    int GetFirstSelected();
    CListItem* GetNextSelected(CListItem* item);
    void EnsureItemVisible(int index);
    int ItemFromPoint(POINT point);
    void UpdateScrollBar();
    void Layout(bool snap);
    bool PrepareItemFrames();
    // True when the item is one of this list's items now.
    bool OwnsItem(const CListItem* item);

    int ItemCount();
    CListItem* Item(int index);
    int ScrollY() const { return scrollY.load(); }
    int ContentHeight() const { return contentHeight.load(); }
    int Columns() const { return columns.load(); }
    int HotItem() const { return hotItem.load(); }
    int PressState() const { return pressState.load(); }
    RECT RubberBand() const { return rubberBand.Load(); }
    // The view's height (the list's own).
    int ViewHeight() const { return Height(); }

    std::vector<CListItem*> items;
    std::atomic<int32_t> viewMode{3};
    std::atomic<int32_t> contentHeight{0};
    std::atomic<int32_t> columns{1};
    std::atomic<int32_t> itemWidth{0};
    std::atomic<int32_t> itemHeight{0};
    PixelBuffer selectedFrame;
    PixelBuffer hoverFrame;
    std::atomic<int32_t> scrollX{0};
    std::atomic<int32_t> scrollY{0};
    CSScrollBar scrollBar;
    std::atomic<int32_t> labelInset{0};
    std::atomic<int32_t> animate{1};
    std::atomic<int32_t> hotItem{-1};
    std::atomic<int32_t> pressState{0};
    POINT pressPoint{0, 0};
    AtomicRect rubberBand;
    std::atomic<int32_t> pressScrollY{0};
    // The writers of the items' pictures (null: only the user-interface thread writes them). Set
    // before items are added: AddItem hands it to each item.
    ListPictureWriters* pictureWriters = nullptr;

protected:
    void AnimateHover(CListItem* item, bool hot);
    RECT TileRect(const CListItem* item) const;
    void PostToParent(int32_t message, int index);
    bool BarHasCapture();
    void DeleteItems();
    void TintRubberBand();
    void PaintReflection(const RECT& tile, int opacity);
    // The item vector was changed other than through AddItem and Layout: the next frame visits
    // every item again. Call under the sprite's lock.
    void ItemsReordered() { visitAll_ = true; }

private:
    // A frame that visits every item (tiles gliding, or the layout just redone); it leaves the
    // per-frame path once the tiles have settled on their grid places.
    bool DrawAllItems(bool listDirty);
    // A frame over a settled grid: only the rows in view, the rows drawn in the frame before and
    // the items whose hover background is fading, so that a frame costs the same for ten items or
    // a hundred thousand.
    bool DrawVisibleItems(bool listDirty);
    // A dirty list starts its frame from the bare background over the whole sprite; false when
    // there is no item (or no layout) to draw on it.
    bool ClearForWholeFrame();
    // A scroll step over a settled grid whose last frame is still in the buffer: the drawn pixels
    // move by the step and only what the move cannot give is drawn again (the rows it uncovers,
    // the tiles over the fixed background, changed tiles), so that a step costs about one row.
    bool DrawScrolledGrid(int scroll);
    // Paints the background over the areas grown to whole tiles and draws each of those tiles
    // once, as a whole-list frame shows them there.
    void RepaintAreas(const RECT* areas, int areaCount);
    // The frame's own rows: those in view, those of the frame before, the hot and fading items.
    void CollectFrameItems(int first, int last);
    // The first and last index of the rows the view shows now, with a row's margin either side.
    void VisibleIndexRange(int* first, int* last) const;

    // Set by Layout and ItemsReordered; cleared by a whole-list frame after which every tile is
    // in its grid place. Guarded by the sprite's lock.
    bool visitAll_ = true;
    size_t laidOutCount_ = 0;
    // The scroll position the buffer's pixels show (valid while gridDrawn_ is set, for that buffer).
    bool gridDrawn_ = false;
    int drawnScrollY_ = 0;
    const uint8_t* drawnPixels_ = nullptr;
    // While the render thread draws, tiles are placed at the position the frame began with, so that
    // a wheel turn on the user-interface thread in the middle of a frame never tears it.
    std::atomic<bool> drawing_{false};
    std::atomic<int32_t> drawScrollY_{0};
    int shownFirst_ = 0, shownLast_ = -1;
    std::vector<int> fadingItems_;
    std::vector<int> frameItems_;
    std::vector<int> repaintItems_;
    std::vector<RECT> changedTiles_;
};
