// The editor's tool tab: one button per tool of the tool set, the "no tool" button, and the one
// way tools are switched (SelectTool). Tools that this build does not have show greyed with their
// tips; tools that cannot work on the current document (perspective crop on several layers, move
// and transform on the base layer) are greyed by the refresh every 30 frames.
//
// Threads: UI thread; Draw (the render thread) only counts frames and posts the refresh.
#pragma once

#include <atomic>

#include "core/pixel_buffer.h"
#include "ui/panel.h"
#include "ui/tab_page.h"

class EditPageFace;
class CTool;

constexpr int kToolPagePanelId = 1;
constexpr int kToolCellSize = 30;
// The page posts itself this message (wparam 30) every 30th frame to refresh its buttons.
constexpr int32_t SM_TOOL_PAGE_REFRESH = 101;
constexpr int kToolPageRefreshFrames = 30;

class CSToolPage : public CSTabPage {
public:
    explicit CSToolPage(const char16_t* title = u"tools") : CSTabPage(title) {}
    ~CSToolPage() override;

    // Loads "no.png" and builds the buttons; false when the picture or a button cannot be made.
    bool OnCreate() override;
    void SetRect(int x, int y, int w, int h) override;
    bool Draw(DWORD now) override;
    void ReleaseBuffers(bool release) override;
    int64_t OnSpriteMessage(SpriteMessage* message) override;

    // Makes tool (or no tool, with null) the page's view's tool. False when the current tool is
    // busy (nothing changes) or the new tool refused its activation (no tool is left selected).
    bool SelectTool(CTool* tool);
    // Adds the button of a tool slot; a slot without a built tool gets a disabled button.
    bool AddToolButton(int toolId, int column, int row);
    // Enables the buttons by what the page's document allows.
    void RefreshButtons();

    EditPageFace* page = nullptr;  // set by the page before Create
    int pluginMode = 0;          // set before Create: no third row
    CPanelSprite panel;
    ScopedPixelBuffer noToolIcon;
    std::atomic<int> frameCounter{0};
};
