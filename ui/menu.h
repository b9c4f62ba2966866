// Popup menus: a skinned list of items with icons, check marks, accelerator labels, tips,
// separators and cascading sub-menus, an embedded scroll bar for menus taller than the window,
// keyboard navigation with item letters, and animated opening, choosing and closing.
//
// An owner fills the menu (AddItem, AddImageItem, flags, tips) and shows it with the window
// router's TrackPopupMenu; a chosen item reaches the owner as sprite message 11 with the item's
// command id in wparam (lparam 0: the items are released as the menu closes). The message is posted
// when the item is chosen, so the command runs while the menu fades out; the menus stop taking
// input at that moment and close when the fade ends. Nothing is sent when the menu is dismissed. Closing releases the items, so owners fill the menu anew before every
// showing. A menu and its sub-menus are top-level sprites of the window, created by the owner
// (Create with a null parent, then shown by TrackPopupMenu).
//
// Threads: user-interface thread, except Draw (render thread, under the sprite's lock). The item
// list and the fade state change only under the sprite's lock; nothing that takes the window's
// frame lock is called while the menu's lock is held.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "core/pixel_buffer.h"
#include "ui/popup_sprite.h"
#include "ui/scroll_bar.h"

// Sent to the owner when an item is chosen: wparam the item id, lparam 0, sender the menu.
constexpr int32_t SM_MENU_CHOICE = 11;
// Posted by a menu to itself when a fade ends (wparam 1 after a choice, 0 after a dismissal; lparam
// the showing it ended): it closes.
constexpr int32_t SM_MENU_FADE_DONE = 11001;
// Posted by a menu to itself from the render thread when the hover bar settled on a row with a
// tip; the tip is shown on the user-interface thread (wparam: the row).
constexpr int32_t SM_MENU_SHOW_TIP = 11002;

constexpr int kMenuKeyCapacity = 32;
constexpr int kMenuTextCapacity = 64;
constexpr int kMenuAcceleratorCapacity = 10;
constexpr int kMenuIconCapacity = 32;
constexpr int kMenuTipCapacity = 512;
constexpr int kMenuItemHeight = 20;
constexpr int kMenuSeparatorHeight = 10;
constexpr int kMenuMinIconColumn = 20;
constexpr int kMenuScrollStep = 4;    // pixels per arrow step of the scroll bar
constexpr int kMenuWheelStep = 20;    // pixels per wheel notch
constexpr int kMenuReplayWaitMs = 500;   // after a left click outside, before it is replayed
constexpr int kMenuRightReplayWaitMs = 300;

// Fade modes of a menu (its animMode).
constexpr int kMenuIdle = 0;
constexpr int kMenuOpening = 1;
constexpr int kMenuChosen = 2;
constexpr int kMenuClosing = 3;

class CSMenu;

struct MenuItem {
    MenuItem();
    ~MenuItem();
    MenuItem(const MenuItem&) = delete;
    MenuItem& operator=(const MenuItem&) = delete;

    char16_t key[kMenuKeyCapacity] = {};
    char16_t text[kMenuTextCapacity] = {};
    char16_t accelerator[kMenuAcceleratorCapacity] = {};
    char16_t iconFile[kMenuIconCapacity] = {};
    char16_t tip[kMenuTipCapacity] = {};
    const PixelBuffer* iconSource = nullptr;  // the owner's ready image, not owned
    int32_t id = 0;
    PixelBuffer iconImage;
    PixelBuffer textImage;
    PixelBuffer acceleratorImage;
    int32_t enabled = 1;
    int32_t checked = 0;
    int32_t separator = 0;
    int32_t height = kMenuItemHeight;
    CSMenu* subMenu = nullptr;  // not owned
    int32_t targetTop = 0;
    int32_t currentTop = 0;
};

class CSMenu : public CPopupSprite {
public:
    CSMenu();
    ~CSMenu() override;

    bool OnCreate() override;
    bool Draw(DWORD now) override;
    // Deletes every item (and the items of their sub-menus) and leaves the fade idle; with release
    // also frees the sprite's buffers.
    void ReleaseBuffers(bool release) override;
    void OnMouseWheel(POINT point, short delta) override;
    void OnMouseMove(POINT point, UINT flags) override;
    void OnLButtonDown(POINT point, UINT flags) override;
    void OnRButtonDown(POINT point, UINT flags) override;
    void OnKeyDown(UINT key, UINT repeat, UINT flags) override;
    bool CanFocus() override { return true; }
    void OnCaptureLost(int) override;
    bool OnSetCursor(POINT point) override;
    int64_t OnSpriteMessage(SpriteMessage* message) override;
    void OnPopup() override;

    // Popup protocol of the window's router.
    void SetPopupOwner(void* owner) override;
    bool MeasurePopup(int* width, int* height) override;
    void SetPopupPlacement(int anchorY, bool down, bool right) override;

    // Appends an item and returns its index. A null key with id 0 appends a separator. When an item
    // with the same (non-empty) key or the same nonzero id exists, nothing is added and its index is
    // returned. -1, with nothing added, for an icon file name of more than 31 characters.
    int AddItem(const char16_t* key, int id, const char16_t* text, const char16_t* iconFile,
                const char16_t* accelerator, const void* ignored, CSMenu* subMenu);
    // The same with a ready icon image (not copied until the menu is shown; the owner keeps it).
    int AddImageItem(const char16_t* key, int id, const char16_t* text, const PixelBuffer* icon);
    // Index of the first item with that key (when given) or that nonzero id; -1 when none.
    int FindItem(const char16_t* key, int id);
    void EnableItem(int id, bool enable);
    void CheckItem(int id, bool check);
    // null clears the tip; 511 characters or more keep 509 and "..".
    void SetItemTip(int id, const char16_t* tip);

    // Renders texts, loads icons and measures the menu; false when an icon is missing from both skin
    // folders or a text cannot be rendered.
    bool PrepareItems();
    void UpdateScrollBar();
    // Chooses an enabled, non-separator item; one with a sub-menu only becomes hot.
    void ChooseItem(int index);
    void FinishChoice(int index, bool animate);
    void Close(bool animate);
    // Hides this menu and its open sub-menu without releasing items or telling anyone.
    void Hide();
    void SetHotItem(int index);
    int ItemFromPoint(POINT point);
    bool ChooseByKey(UINT key);

    int ItemCount();
    int HotItem() const { return hotItem.load(); }
    int ScrollOffset() const { return scrollOffset.load(); }
    RECT RowsRect() const { return rowsRect.Load(); }
    int MenuWidth() const { return menuWidth; }
    int TotalHeight() const { return totalHeight; }
    // A copy of an item's public state for inspection; false for an invalid index.
    bool ItemTop(int index, int* top);
    std::u16string ItemTip(int index);
    // An item's command id, whether it can be chosen and its sub-menu; false for an invalid index.
    bool ItemState(int index, int* id, bool* enabled, CSMenu** subMenu);

    CSScrollBar scrollBar;
    CSMenu* parentMenu = nullptr;
    CSMenu* openSubMenu = nullptr;
    int openSubMenuItem = -1;

private:
    void CloseNow();
    void RecomputeTargets();
    bool IsSelectable(int index);
    int SearchSelectable(int from, int step, bool wrap);
    bool Animate(DWORD now);
    void PaintPanel(const RECT& rows);
    void DrawItem(MenuItem* item, int top, bool fill, int alpha, const RECT& clip);
    void DarkenHoverBar(const RECT& rows);
    void ReplayClickUnder(POINT point, UINT message, UINT flags, int waitMs);
    bool InsideOpenSubMenu(POINT point, POINT* subPoint);
    POINT ToMenu(CSMenu* other, POINT point);
    void DeleteItems();

    std::vector<MenuItem*> items;
    int iconColumn = kMenuMinIconColumn;
    std::atomic<int32_t> barTargetTop{-100};
    std::atomic<int32_t> barTop{-100};
    std::atomic<int32_t> barTargetHeight{0};
    std::atomic<int32_t> barHeight{0};
    std::atomic<int32_t> hotItem{-1};
    std::atomic<int32_t> scrollOffset{0};
    AtomicRect rowsRect;
    std::atomic<int32_t> chosenItem{-1};
    // Counts the showings; a fade's end names the showing it ended (its lparam).
    std::atomic<int64_t> showingCount{0};
    int menuWidth = 0;
    int scrollRoom = 0;  // the part of menuWidth that the scroll bar takes while it shows
    int totalHeight = 0;
    int openUp = 0;
    int openLeft = 0;
    int anchorY = 0;
    CSprite* owner = nullptr;
    std::atomic<int32_t> tipRequestedFor{-1};
};
