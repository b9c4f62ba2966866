// A small row (or column) of skinned image buttons drawn from one strip of 28-pixel cells. A click
// on a button reaches the bar's parent as sprite message 1 with wparam 65536 + the button's id
// (image index + 1), the bar's own id being 1.
//
// Threads: UI thread. The buttons are the bar's auto-delete children; the strip is read only while
// the buttons are created.
#pragma once

#include <vector>

#include "formats/image_list.h"
#include "ui/sprite.h"

class CSButton;

constexpr int kToolBarMaxTools = 32;
constexpr int kToolBarCaptionCapacity = 16;
constexpr int kToolBarTipCapacity = 128;
constexpr int kToolBarCellWidth = 28;
// Added to a button id in the click the bar passes on.
constexpr int kToolBarClickBase = 65536;

struct ToolBarTool {
    int imageIndex = 0;
    char16_t caption[kToolBarCaptionCapacity] = {};
    char16_t tip[kToolBarTipCapacity] = {};
    int gap = 0;     // 10 pixels before the button, 40 of width allowance instead of 30
    int toggle = 0;
    CSButton* button = nullptr;  // a child of the bar, deleted with it
};

class CSToolBar : public CMessageSprite {
public:
    CSToolBar();
    ~CSToolBar() override;

    // Appends a tool unless 32 exist (then false). A tip of more than 126 characters keeps 125 and
    // "..".
    bool AddTool(int imageIndex, const char16_t* tip, bool gap);
    // Creates the bar under parent, loads "picviewtool.png" (skin folder, then basic) and one button
    // per tool. False when the strip is in neither folder or a button cannot be made.
    bool Create(CSprite* parentSprite, const RECT* barRect);
    // 40 per tool with a gap, 30 per other tool.
    int GetWidth() const;

    void SetRect(int x, int y, int w, int h) override;
    void ReleaseBuffers(bool release) override;
    int64_t OnSpriteMessage(SpriteMessage* message) override;
    bool CanFocus() override { return false; }

    const std::vector<ToolBarTool>& Tools() const { return tools; }

private:
    void LayOut(int w, int h);

    std::vector<ToolBarTool> tools;
    ImageList strip;
};
