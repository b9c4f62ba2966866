// The history frame of an editor page: the page's undo steps as a list (oldest first), the current
// step selected and the redo steps dimmed, beside three buttons (undo, redo, the robot that turns
// the replayable steps into a scheme for other photos). Clicking a row goes to that step.
//
// The page owns neither the history store nor the document; the editor page sets both and calls
// RefreshList whenever the store changes (its onChanged hook).
//
// Threads: UI thread; the render thread draws the list under the list's sprite lock.
#pragma once

#include <functional>
#include <vector>

#include "app/contracts/history_store.h"
#include "formats/image_list.h"
#include "ui/flat_simple_list.h"
#include "ui/panel.h"
#include "ui/tab_page.h"

class COVDoc;

constexpr int kHistoryButtonUndo = 1;
constexpr int kHistoryButtonRedo = 2;
constexpr int kHistoryButtonRobot = 3;
constexpr int kHistoryIconCell = 28;
constexpr int kHistoryMarkSize = 16;
constexpr int kHistoryButtonColumn = 30;
constexpr int kHistoryTextX = 20;
constexpr int kHistoryDimmed = 160;
constexpr int kHistoryBright = 255;

class CSHistoryList : public CFlatSimpleList {
public:
    int DrawRow(int row) override;
};

class CSHistoryPage : public CSTabPage {
public:
    explicit CSHistoryPage(const char16_t* title = u"history");
    ~CSHistoryPage() override;

    // Loads "history.png" and builds the list and the button column; false when the strip is
    // missing or has fewer than four cells, or a sprite cannot be made.
    bool OnCreate() override;
    void SetRect(int x, int y, int w, int h) override;
    void ReleaseBuffers(bool release) override;
    // Selection (3) from the list and button presses (96) from the column, or posted without a
    // sender by the editor's commands (1 undo, 2 redo, 3 the robot).
    int64_t OnSpriteMessage(SpriteMessage* message) override;

    // One row per step, the current one selected; the robot button is enabled exactly when a step
    // is replayable. Nothing without a history store.
    void RefreshList();
    // Gathers the replayable steps and hands them to the scheme maker (RobotRunner); without a
    // replayable step the user is told "NoAutomation"; a sequence interrupted by a step that cannot
    // be replayed is confirmed first ("NoAutomationwarning").
    void RunRobot();
    // True when the page's current tool (kind 10000 or more) made step index.
    bool IsToolStep(int index) const;
    // True when some step of the history can be replayed on other photos (the robot button and the
    // edit menu's apply-on-others command are enabled by it).
    bool AnyReplayableStep() const;

    void SetHistory(HistoryStore* store) { history = store; }
    void SetDocument(COVDoc* doc) { document = doc; }

    CSHistoryList list;
    CPanelSprite buttons;
    ImageList icons;
    ScopedPixelBuffer replayMark;
    HistoryStore* history = nullptr;
    COVDoc* document = nullptr;

    // The editor page's hooks; each may be empty.
    std::function<void()> dropTool;            // drops the current tool unless it is busy
    std::function<int()> currentToolId;        // id of the current tool of kind 10000 or more, else -1

    // The robot runs the services' schemeRunner on the copied steps with the page's document,
    // asking imageSizeQuestion which dimension an image-size step keeps; without a runner it does
    // nothing (the edit menu's apply-on-others command is greyed then).

private:
    void DropTool();
};
