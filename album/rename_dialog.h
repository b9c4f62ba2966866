// CRenameDlg, the rename and convert dialog: one photo gets a new name (and may get another
// format), several photos are converted to JPEG, BMP or PNG keeping their names. The work itself
// is album/rename_convert.h: nothing is ever replaced.
//
// Threads: the user-interface thread.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "ui/dialog_sprite.h"
#include "ui/menu.h"

constexpr int kRenameTemplate = 186;
constexpr int kRenameNameEditId = 1003;
constexpr int kRenameFormatButtonId = 1199;
constexpr int kRenameRemoveCheckId = 1202;
constexpr int kRenameMenuId = 1300;
constexpr int kRenameMenuJpeg = 101, kRenameMenuBmp = 102, kRenameMenuPng = 103;
// The most bytes a file's name, extension included, may take on the disk.
constexpr size_t kRenameMaxFileNameBytes = 255;

class CRenameDlg : public CDialogSprite {
public:
    ~CRenameDlg() override;

    bool OnInitDialog() override;
    int64_t OnSpriteMessage(SpriteMessage* message) override;
    // Processes every entry under the busy indicator, tells once when any failed, ends with 1.
    // An empty name keeps the dialog open; a name that is not one file name is refused.
    void OnOK() override;
    void SetDefaultFocus() override;

    void UpdateFormatControls();
    void ShowFormatMenu();

    std::vector<std::filesystem::path> entries;
    std::u16string newName;
    int targetType = 0;
    int32_t removeConverted = 0;
    CSMenu formatMenu;
    // How many entries failed in the last run.
    int failures = 0;
};

// Renames or converts the photos: 1 when processed, 2 when closed, 0 when it cannot open or there
// is no path.
int RunRenameConvertDialog(const std::vector<std::filesystem::path>& paths);
