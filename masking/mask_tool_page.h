// The first frame on the right of a cut-out page: buttons for the five view modes of the mask
// view, the five mask tools shared by both kinds of page, and undo and redo of the mask undo log.
// It owns the tools, registers them with its page and keeps the buttons in step with the view and
// the log. A double click on the colour-mode button chooses the background colour.
//
// Threads: UI thread.
#pragma once

#include <functional>
#include <memory>

#include "formats/image_list.h"
#include "masking/mask_tool.h"
#include "ui/panel.h"
#include "ui/tab_page.h"

class CCutoutPage;

constexpr int kMaskItemReference = 3000;
constexpr int kMaskItemModeLast = 3004;
constexpr int kMaskItemColourMode = 3004;
constexpr int kMaskItemSelectTool = 3020;
constexpr int kMaskItemPaintTool = 3021;
constexpr int kMaskItemMatteTool = 3022;
constexpr int kMaskItemDesatTool = 3023;
constexpr int kMaskItemFeatherTool = 3024;
constexpr int kMaskItemUndo = 3101;
constexpr int kMaskItemRedo = 3102;
constexpr int kMaskToolIconCell = 24;

// The palette tools that the mask brush's family does not build here (ids 3020, 3022, 3023, 3024:
// the selection tool and the re-matte, spill and feather brushes) come from the services'
// maskPaletteToolMaker; a null tool leaves the item greyed.

class CMaskToolPage : public CSTabPage {
public:
    explicit CMaskToolPage(const char16_t* title = u"");
    ~CMaskToolPage() override;

    bool OnCreate() override;
    void ReleaseBuffers(bool release) override;
    int64_t OnSpriteMessage(SpriteMessage* message) override;
    void RefreshButtons();
    // The tool of a palette item, or null.
    CMaskTool* ToolOf(int itemId);
    // The page the palette serves; set before creation.
    void SetPage(CCutoutPage* owner) { page = owner; }
    // The palette's buttons and its mask brush, for tests that use them as the user would.
    CPanelSprite& Panel() { return panel; }
    CMaskFreePaint& PaintTool() { return paintTool; }

private:
    CCutoutPage* page = nullptr;
    ImageList icons;
    CPanelSprite panel;
    int savedMode = 1;
    CMaskFreePaint paintTool;
    std::unique_ptr<CMaskTool> otherTools[4];  // 3020, 3022, 3023, 3024
    ScopedPixelBuffer colourIcon_;
};
