// Tile panels: one sprite holding a row or grid of clickable items (icon, name, tip) drawn as flat
// tiles on a dark gradient, with a hover fade, a pressed and a checked state. Presses, clicks and
// double clicks reach the parent as sprite messages (sender: the panel).
//
// Threads: items are added and changed on the user-interface thread; Draw runs on the render
// thread under the sprite's lock. The item list and every item's images change only under that
// lock, so owners may call the setters while the panel is being drawn. The tip is shown on the
// user-interface thread: Draw posts a message to the panel when an item's fade reaches full.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "core/pixel_buffer.h"
#include "ui/sprite.h"

// Messages to the parent. PRESS: wparam the item id, lparam 0 (sent whatever the item's state).
// CLICK: wparam the id, lparam (x - item left) + (y - item top) * 65536. DOUBLE_CLICK: the last
// pressed item's id.
constexpr int32_t SM_PANEL_CLICK = 96;
constexpr int32_t SM_PANEL_PRESS = 97;
constexpr int32_t SM_PANEL_DOUBLE_CLICK = 103;
// Posted by a panel to itself when an item's hover fade reached full (wparam: the item index).
constexpr int32_t SM_PANEL_SHOW_TIP = 11010;

constexpr int kPanelNameCapacity = 32;
constexpr int kPanelTipCapacity = 256;
constexpr int kPanelHoverOutside = -1;
constexpr int kPanelHoverNoItem = 1000;  // inside the panel, over no item
constexpr int kPanelHoverFull = 128;
constexpr int kPanelHoverStep = 32;
constexpr int kPanelLabelKind = 3;  // labels: no fill, no hand cursor

struct PanelItem {
    PanelItem();
    ~PanelItem();
    PanelItem(const PanelItem&) = delete;
    PanelItem& operator=(const PanelItem&) = delete;

    RECT rect{0, 0, 0, 0};
    uint8_t kind = 1;
    char16_t name[kPanelNameCapacity] = {};
    PixelBuffer icon;
    PixelBuffer nameImage;
    char16_t tip[kPanelTipCapacity] = {};
    int32_t id = 0;
    uint8_t hoverLevel = 0;
    uint8_t enabled = 1;
    uint8_t checked = 0;
    uint8_t visible = 1;
};

class CPanelSprite : public CMessageSprite {
public:
    CPanelSprite();
    ~CPanelSprite() override;

    bool Draw(DWORD now) override;
    // Deletes every item, then releases the sprite's buffers and children.
    void ReleaseBuffers(bool release) override;
    void OnMouseMove(POINT point, UINT flags) override;
    void OnLButtonDown(POINT point, UINT flags) override;
    void OnLButtonUp(POINT point, UINT flags) override;
    void OnLButtonDblClk(POINT point, UINT flags) override;
    bool CanFocus() override { return false; }
    void OnCaptureLost(int) override;
    int64_t OnSpriteMessage(SpriteMessage* message) override;
    // Paints one item into the back buffer (render thread, under the sprite's lock).
    virtual void DrawItem(int index);

    // Appends an item (enabled, visible, unchecked). The name is cut to 31 characters with ".." and
    // rendered to the item's width - 10; a name that had to be shortened is wrapped at size 12
    // instead. False, with nothing added, when a rendering or copy fails.
    bool AddItem(int id, const RECT* rect, int kind, const char16_t* name, const char16_t* tip, const PixelBuffer* icon);
    // Appends a button item (kind 1, no name) whose picture is the skin's framed-item frame, 2 px
    // smaller than the item in width and height, with image blended centred on it. False, with nothing
    // added, when the frame or the picture cannot be made.
    bool AddFramedImageItem(int id, const RECT* rect, const PixelBuffer* image, const char16_t* tip);
    // The first item with the id, or null.
    PanelItem* FindItem(int id);
    // Setters find the first item with the id and do nothing when there is none.
    void SetItemImage(int id, const PixelBuffer* image);
    void SetItemChecked(int id, bool checked);
    void EnableItem(int id, bool enable);
    void ShowItem(int id, bool show);
    void UncheckAll();

    int ItemCount();
    int HoverIndex() const { return hoverIndex.load(); }
    int PressedIndex() const { return pressedIndex.load(); }

    std::vector<PanelItem*> items;
    std::atomic<int32_t> hoverIndex{kPanelHoverOutside};
    std::atomic<int32_t> pressedIndex{-1};
    std::atomic<int32_t> lastPressedIndex{-1};
    std::atomic<int32_t> background{1};
    std::atomic<int32_t> layoutMode{0};  // 0 automatic, 1 side by side, 2 stacked

private:
    void TrackPointer(POINT point);
    void HideTip();
    void DeleteItems();
};

// The panel under the name dialogs use; the same class.
class CMetroPanel : public CPanelSprite {
};
