#include "tools/lock_ratio_dialog.h"

#include <algorithm>
#include <string>

#include "core/text16.h"
#include "ui/check_box.h"
#include "ui/input_router.h"
#include "ui/message_box.h"
#include "ui/resource_manager.h"
#include "ui/sprite_message.h"
#include "ui/sprite_registry.h"
#include "ui/string_prompt.h"
#include "ui/text_format.h"
#include "tools/tool_common.h"

namespace {

// A failed save keeps the change in the dialog's list until it closes; the user is told why.
void LockRatioSavePresets(RatioPresetList& presets)
{
    if (presets.EnsurePath() && presets.Save())
        return;
    const std::u16string text = FormatText(ToolText(u"lockratioNotSaved"), {Utf8ToUtf16(presets.LastError())});
    ShowMessageBox(text.c_str(), kMessageIconError, kMessageButtonsOk);
}

}  // namespace

CLockRatioDlg::~CLockRatioDlg()
{
    if (IsSpriteAlive(&menu))
        menu.ReleaseBuffers(true);
}

bool CLockRatioDlg::OnInitDialog()
{
    if (presets.ProgramFolder().empty())
        presets.SetProgramFolder(Resources.programFolder);
    if (!presets.Load()) {
        const std::u16string text = ToolText(u"lockratioUnreadable");
        ShowMessageBox(text.c_str(), kMessageIconError, kMessageButtonsOk);
        return false;
    }
    const RECT menuRect{0, 0, 100, 100};
    if (!menu.Create(nullptr, window, kLockRatioMenuId, &menuRect, 201))
        return false;
    BindValue(kLockRatioCheckId, &lock, kBindInt);
    BindValue(kLockRatioWidthId, &width, kBindUnsigned);
    BindValue(kLockRatioHeightId, &height, kBindUnsigned);
    if (!UpdateData(false))
        return false;
    EnableEdits();
    return true;
}

bool CLockRatioDlg::UpdateData(bool save)
{
    if (!CDialogSprite::UpdateData(save))
        return false;
    if (save && (width == 0 || height == 0)) {
        const std::u16string text = ToolText(u"Valuenotzero");
        ShowMessageBox(text.c_str(), kMessageIconInfo, kMessageButtonsOk);
        return false;
    }
    return true;
}

void CLockRatioDlg::EnableEdits()
{
    for (int id : {kLockRatioWidthId, kLockRatioHeightId})
        if (auto* edit = dynamic_cast<CMessageSprite*>(GetControl(id))) {
            edit->enabled = lock ? 1 : 0;
            edit->dirty = 1;
        }
}

void CLockRatioDlg::OnCommand(int id, int64_t wparam, int64_t lparam)
{
    if (id == kLockRatioPresetButtonId)
        ShowPresetMenu();
    CDialogSprite::OnCommand(id, wparam, lparam);
}

int64_t CLockRatioDlg::OnSpriteMessage(SpriteMessage* message)
{
    if (message && message->message == SM_CHECK_CHANGED && message->wparam == kLockRatioCheckId) {
        // A zero typed in an edit must not keep the lock from switching: the message box of the
        // save says so, and the lock is read alone then.
        const uint32_t oldWidth = width, oldHeight = height;
        if (!CDialogSprite::UpdateData(true)) {
            width = oldWidth;
            height = oldHeight;
        }
        EnableEdits();
    } else if (message && message->message == SM_MENU_CHOICE && message->sender == &menu) {
        const int id = static_cast<int>(message->wparam);
        if (id == kLockRatioAddCommand)
            AddPreset();
        else if (id == kLockRatioRemoveCommand)
            RemovePreset();
        else if (id >= 1 && id <= static_cast<int>(presets.Presets().size()))
            ChoosePreset(id - 1);
    }
    return CDialogSprite::OnSpriteMessage(message);
}

void CLockRatioDlg::ShowPresetMenu()
{
    if (!window || !IsSpriteAlive(&menu))
        return;
    menu.ReleaseBuffers(false);
    presets.SortByName();
    int id = 1;
    for (const RatioPreset& preset : presets.Presets()) {
        const std::u16string name = preset.Name();
        menu.AddItem(nullptr, id++, name.c_str(), nullptr, nullptr, nullptr, nullptr);
    }
    if (!presets.Presets().empty())
        menu.AddItem(nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
    const std::u16string add = ToolText(u"dlgAdd to preset");
    const std::u16string remove = ToolText(u"Remove current");
    menu.AddItem(u"A", kLockRatioAddCommand, add.c_str(), nullptr, nullptr, nullptr, nullptr);
    menu.AddItem(u"D", kLockRatioRemoveCommand, remove.c_str(), nullptr, nullptr, nullptr, nullptr);
    CSprite* button = GetControl(kLockRatioPresetButtonId);
    POINT corner{0, 0};
    if (button) {
        const RECT r = button->rect.Load();
        button->PointToWindow(&corner, {r.right - r.left, 0});
    }
    InputRouterFor(window).TrackPopupMenu(&menu, corner, true, true, this);
}

void CLockRatioDlg::AddPreset()
{
    if (!UpdateData(true))
        return;
    char16_t name[RatioPreset::kMaxNameLength + 1] = {};
    const std::u16string title = ToolText(u"dlgPreset");
    const std::u16string prompt = ToolText(u"Give a name");
    if (!AskString(name, static_cast<int>(RatioPreset::kMaxNameLength), title.c_str(), prompt.c_str()))
        return;
    if (RatioPreset* same = presets.FindByName(name)) {
        same->width = static_cast<int32_t>(std::min<uint32_t>(width, INT32_MAX));
        same->height = static_cast<int32_t>(std::min<uint32_t>(height, INT32_MAX));
    } else {
        RatioPreset preset;
        preset.SetName(name);
        preset.width = static_cast<int32_t>(std::min<uint32_t>(width, INT32_MAX));
        preset.height = static_cast<int32_t>(std::min<uint32_t>(height, INT32_MAX));
        presets.Add(preset);
    }
    LockRatioSavePresets(presets);
}

void CLockRatioDlg::RemovePreset()
{
    if (!UpdateData(true))
        return;
    if (!presets.RemoveBySize(width, height))
        return;
    LockRatioSavePresets(presets);
}

void CLockRatioDlg::ChoosePreset(int index)
{
    if (index < 0 || index >= static_cast<int>(presets.Presets().size()))
        return;
    width = static_cast<uint32_t>(presets.Presets()[static_cast<size_t>(index)].width);
    height = static_cast<uint32_t>(presets.Presets()[static_cast<size_t>(index)].height);
    lock = 1;
    UpdateData(false);
    EnableEdits();
}

int RunLockRatioDialog(int32_t* lock, int32_t* width, int32_t* height)
{
    CLockRatioDlg dialog;
    dialog.SetRatio(*lock != 0, static_cast<uint32_t>(std::max(0, *width)), static_cast<uint32_t>(std::max(0, *height)));
    RECT rect{0, 0, 0, 0};
    if (!dialog.Create(kLockRatioTemplate, &rect))
        return 0;
    const int code = dialog.DoModal();
    if (code == 1) {
        *lock = dialog.Locked() ? 1 : 0;
        *width = static_cast<int32_t>(std::min<uint32_t>(dialog.RatioWidth(), INT32_MAX));
        *height = static_cast<int32_t>(std::min<uint32_t>(dialog.RatioHeight(), INT32_MAX));
    }
    return code;
}
