// The crop frame's ratio lock: a small modal dialog with the lock, the ratio as two whole numbers
// and a menu of named presets kept in "lockratio.set".
//
// Threads: UI thread.
#pragma once

#include <cstdint>

#include "dialogs/ratio_presets.h"
#include "ui/dialog_sprite.h"
#include "ui/menu.h"

constexpr int kLockRatioTemplate = 139;
constexpr int kLockRatioCheckId = 1050;
constexpr int kLockRatioWidthId = 1001;
constexpr int kLockRatioHeightId = 1002;
constexpr int kLockRatioPresetButtonId = 1052;
constexpr int kLockRatioMenuId = 200;
constexpr int kLockRatioAddCommand = 101;
constexpr int kLockRatioRemoveCommand = 102;

class CLockRatioDlg : public CDialogSprite {
public:
    ~CLockRatioDlg() override;

    // Loads the presets (a refused file keeps the dialog from opening, with a message), builds the
    // menu and loads the controls.
    bool OnInitDialog() override;
    // Saving refuses a zero width or height with "Valuenotzero".
    bool UpdateData(bool save) override;
    void OnCommand(int id, int64_t wparam, int64_t lparam) override;
    int64_t OnSpriteMessage(SpriteMessage* message) override;

    void ShowPresetMenu();
    void AddPreset();
    void RemovePreset();
    // Takes preset index (in the list's current order): its numbers and the lock.
    void ChoosePreset(int index);
    // The two edits follow the lock.
    void EnableEdits();

    // The values the dialog opens with (the width and height as given, the lock as 0 or 1).
    void SetRatio(bool locked, uint32_t ratioWidth, uint32_t ratioHeight)
    {
        lock = locked ? 1 : 0;
        width = ratioWidth;
        height = ratioHeight;
    }
    // The lock and the two numbers, as the edits saved them.
    bool Locked() const { return lock != 0; }
    uint32_t RatioWidth() const { return width; }
    uint32_t RatioHeight() const { return height; }
    // The named ratios in the list's current order.
    const RatioPresetList& Presets() const { return presets; }

private:
    int32_t lock = 0;
    uint32_t width = 1;
    uint32_t height = 1;
    RatioPresetList presets;
    CSMenu menu;
};

// Runs the dialog from the crop tool's values; on OK (returns 1) they take the dialog's. 0 when the
// dialog could not open, 2 when it was cancelled.
int RunLockRatioDialog(int32_t* lock, int32_t* width, int32_t* height);
