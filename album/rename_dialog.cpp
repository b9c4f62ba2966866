#include "album/rename_dialog.h"

#include <algorithm>

#include "album/album_dialog_parts.h"
#include "album/rename_convert.h"
#include "core/text16.h"
#include "formats/image_codec.h"
#include "ui/busy_ring.h"
#include "ui/edit_sprite.h"
#include "ui/input_router.h"
#include "ui/message_box.h"
#include "ui/render_window.h"
#include "ui/resource_manager.h"
#include "ui/sprite_message.h"
#include "ui/sprite_registry.h"
#include "ui/text_format.h"

namespace {

int RenameTypeOfPath(const std::filesystem::path& path)
{
    return GetImageFileType(path);
}

}  // namespace

CRenameDlg::~CRenameDlg()
{
    // A menu still open (the window closing under it) leaves the popups before it goes.
    if (window && IsSpriteAlive(&formatMenu)) {
        auto& stack = window->popupStack;
        if (std::find(stack.begin(), stack.end(), &formatMenu) != stack.end())
            InputRouterFor(window).ClosePopup(&formatMenu);
    }
    if (IsSpriteAlive(&formatMenu))
        formatMenu.ReleaseBuffers(true);
}

bool CRenameDlg::OnInitDialog()
{
    if (entries.empty())
        return false;
    auto* edit = AlbumControl(*this, kRenameNameEditId);
    CDialogControl* button = AlbumControl(*this, kRenameFormatButtonId);
    if (!edit || !button || !AlbumControl(*this, kRenameRemoveCheckId))
        return false;
    BindValue(kRenameNameEditId, &newName, kBindString);
    BindValue(kRenameRemoveCheckId, &removeConverted, kBindInt);
    if (entries.size() == 1) {
        const std::filesystem::path& path = entries.front();
        // The field holds the photo's whole name and takes any name: one the disk cannot hold is
        // told at OK with the limit, never cut where the field stopped taking keys.
        newName = PathToUtf16(path.stem());
        const std::u16string extension = PathToUtf16(path.extension());
        button->SetText(extension.empty() ? u" " : extension.c_str());
        targetType = RenameTypeOfPath(path);
        AlbumControl(*this, kRenameRemoveCheckId)->visible = 0;
    } else {
        newName = AlbumText(u"dlgConvertonly");
        edit->enabled = 0;
        targetType = kImageFileJpeg;
        UpdateFormatControls();
    }
    const RECT menuRect{0, 0, 100, 100};
    if (!formatMenu.Create(nullptr, window, kRenameMenuId, &menuRect, 201))
        return false;
    return UpdateData(false);
}

void CRenameDlg::SetDefaultFocus()
{
    if (CDialogControl* edit = AlbumControl(*this, kRenameNameEditId); edit && window && edit->enabled.load())
        InputRouterFor(window).SetFocusSprite(edit, false);
    else
        CDialogSprite::SetDefaultFocus();
}

void CRenameDlg::UpdateFormatControls()
{
    const char16_t* key = targetType == kImageFileJpeg ? u"fmtJpg"
                          : targetType == kImageFileBmp ? u"fmtBmp"
                          : targetType == kImageFilePng ? u"fmtPng"
                                                        : nullptr;
    if (CDialogControl* button = AlbumControl(*this, kRenameFormatButtonId); button && key)
        button->SetText(AlbumText(key));
    if (CDialogControl* check = AlbumControl(*this, kRenameRemoveCheckId)) {
        const bool converting = entries.size() > 1 || (entries.size() == 1 && targetType != RenameTypeOfPath(entries[0]));
        check->visible = converting ? 1 : 0;
        check->dirty = 1;
    }
}

void CRenameDlg::ShowFormatMenu()
{
    if (!window || !IsSpriteAlive(&formatMenu))
        return;
    formatMenu.ReleaseBuffers(false);
    formatMenu.AddItem(nullptr, kRenameMenuJpeg, AlbumText(u"fmtJpg"), nullptr, nullptr, nullptr, nullptr);
    formatMenu.AddItem(nullptr, kRenameMenuBmp, AlbumText(u"fmtBmp"), nullptr, nullptr, nullptr, nullptr);
    formatMenu.AddItem(nullptr, kRenameMenuPng, AlbumText(u"fmtPng"), nullptr, nullptr, nullptr, nullptr);
    POINT corner{0, 0};
    if (CDialogControl* button = AlbumControl(*this, kRenameFormatButtonId)) {
        const RECT r = button->rect.Load();
        button->PointToWindow(&corner, {r.right - r.left, 0});
    }
    InputRouterFor(window).TrackPopupMenu(&formatMenu, corner, true, true, this);
}

int64_t CRenameDlg::OnSpriteMessage(SpriteMessage* message)
{
    if (message && message->message == SM_BUTTON_CLICK && message->wparam == kRenameFormatButtonId) {
        ShowFormatMenu();
    } else if (message && message->message == SM_MENU_CHOICE && message->sender == &formatMenu) {
        const int id = static_cast<int>(message->wparam);
        if (id == kRenameMenuJpeg || id == kRenameMenuBmp || id == kRenameMenuPng) {
            targetType = id == kRenameMenuJpeg ? kImageFileJpeg : id == kRenameMenuBmp ? kImageFileBmp : kImageFilePng;
            UpdateFormatControls();
        }
    }
    return CDialogSprite::OnSpriteMessage(message);
}

void CRenameDlg::OnOK()
{
    if (!UpdateData(true) || newName.empty())
        return;
    const bool several = entries.size() > 1;
    if (!several && !IsSingleFileName(newName)) {
        ShowMessageBox(AlbumText(HasControlCode(newName) ? u"renameControlCode" : u"renameBadName"), kMessageIconError,
                       kMessageButtonsOk);
        return;
    }
    if (!several) {
        // The extension the file keeps or gets: at least a dot and three letters.
        const size_t extension = std::max<size_t>(entries.front().extension().native().size(), 4);
        const size_t bytes = PathBytesFromUtf16(newName).size() + extension;
        if (bytes > kRenameMaxFileNameBytes) {
            const int most = static_cast<int>(kRenameMaxFileNameBytes);
            const std::u16string told = FormatText(AlbumText(u"AlbumFileNameLong"), {most, static_cast<int>(bytes)});
            ShowMessageBox(told.c_str(), kMessageIconError, kMessageButtonsOk);
            return;
        }
    }
    RenameConvertJob job;
    job.targetType = targetType;
    job.newName = newName;
    job.several = several;
    // The box counts only while it is shown: a plain rename never deletes anything.
    const CDialogControl* check = AlbumControl(*this, kRenameRemoveCheckId);
    job.removeConverted = removeConverted != 0 && check && check->visible.load();
    failures = 0;
    {
        ScopedBusyRing busy(window);
        const size_t count = entries.size();
        for (size_t i = 0; i < count; ++i) {
            if (!ProcessRenameEntry(entries[i], job))
                ++failures;
            if (window)
                window->busyIndicator.SetPercent(static_cast<int>((i * 100 + 100) / count));
        }
    }
    if (failures > 0)
        ShowMessageBox(AlbumText(u"errorrename"), kMessageIconInfo, kMessageButtonsOk);
    EndDialog(1);
}

int RunRenameConvertDialog(const std::vector<std::filesystem::path>& paths)
{
    if (paths.empty())
        return 0;
    CRenameDlg dialog;
    dialog.entries = paths;
    RECT place{0, 0, 0, 0};
    if (!dialog.Create(kRenameTemplate, &place))
        return 0;
    return dialog.DoModal();
}
