#include "output/scheme_maker.h"

#include <algorithm>
#include <string>

#include "app/contracts/services.h"
#include "core/program_folders.h"
#include "core/text16.h"
#include "output/nested_scheme_step.h"
#include "output/scheme_player.h"
#include "dialogs/algorithm_dialog.h"
#include "output/save_dialog.h"
#include "platform/file_dialog.h"
#include "ui/button.h"
#include "ui/file_name_check.h"
#include "ui/flat_simple_list.h"
#include "ui/message_box.h"
#include "ui/resource_manager.h"
#include "ui/sprite_message.h"
#include "ui/text_format.h"
#include "ui/tree_sprite.h"

namespace {


void SetUsable(CSprite* control, bool usable)
{
    auto* sprite = dynamic_cast<CMessageSprite*>(control);
    if (!sprite)
        return;
    sprite->enabled = usable ? 1 : 0;
    sprite->opacity = usable ? 255 : 100;
    sprite->dirty = 1;
}

bool Usable(CSprite* control)
{
    auto* sprite = dynamic_cast<CMessageSprite*>(control);
    return sprite && sprite->enabled.load() != 0;
}

}  // namespace

std::filesystem::path UserSchemesFolder()
{
    return UserDataFolder() / "Schemes";
}

std::filesystem::path ProgramSchemesFolder()
{
    const std::filesystem::path program = Resources.programFolder.empty() ? ExecutableFolder() : Resources.programFolder;
    return program / "Schemes";
}

bool CMakeBatchDlg::OnInitDialog()
{
    list = dynamic_cast<CFlatSimpleList*>(GetControl(kMakeBatchListId));
    if (!list)
        return false;
    FillStepList();
    if (!UpdateData(false))
        return false;
    UpdateRemoveButton();
    // Applying needs the batch dialog.
    SetUsable(GetControl(1), static_cast<bool>(Services().schemeBatch));
    return true;
}

void CMakeBatchDlg::FillStepList()
{
    if (!list)
        return;
    list->DeleteAllItems();
    for (const HistoryStep& step : steps)
        list->AddItem(ClampedText16(step.label, kStepLabelUnits), nullptr);
    list->Refresh();
}

void CMakeBatchDlg::UpdateRemoveButton()
{
    const int row = list ? list->selected.load() : -1;
    SetUsable(GetControl(kMakeBatchRemoveId), row >= 0 && row < static_cast<int>(steps.size()) && steps.size() >= 2);
}

void CMakeBatchDlg::RemoveStep()
{
    const int row = list ? list->selected.load() : -1;
    if (row < 0 || row >= static_cast<int>(steps.size()) || steps.size() < 2)
        return;
    steps.erase(steps.begin() + row);
    FillStepList();
    UpdateRemoveButton();
}

std::unique_ptr<SchemeData> CMakeBatchDlg::BuildTempScheme() const
{
    if (steps.empty())
        return nullptr;
    auto scheme = std::make_unique<SchemeData>();
    std::u16string name = DialogText(u"tempscheme");
    if (name.size() > kSchemeNameUnits)
        name = name.substr(0, kSchemeNameUnits - 2) + u"..";
    scheme->name = name;
    for (const HistoryStep& step : steps) {
        const uint32_t size = step.paramSize > 0 ? static_cast<uint32_t>(step.paramSize) : 0;
        const uint8_t* bytes = step.Parameters();
        // A step whose large block was lost with its history file cannot be replayed: left out.
        if (size && !bytes)
            continue;
        scheme->AppendStep(step.stepId, bytes, size);
    }
    return scheme;
}

bool CMakeBatchDlg::SaveScheme()
{
    const auto nested = std::find_if(steps.begin(), steps.end(),
                                     [](const HistoryStep& s) { return s.stepId == kNestedSchemeStep.id; });
    if (nested != steps.end()) {
        // The user applied a filter from the gallery: the box names it as the list shows it.
        const std::u16string label(nested->label, Text16Length(nested->label, kStepLabelUnits));
        const std::u16string told = FormatText(DialogText(u"SchemecannotcontainsScheme"), {label});
        ShowMessageBox(told.c_str(), kMessageIconError, kMessageButtonsOk);
        return false;
    }
    const std::filesystem::path folder = UserSchemesFolder();
    std::string error;
    // Made as the program's own folder; when it cannot be, the dialog still offers the others.
    const bool folderMade = EnsureOwnFolder(folder, &error);
    const std::u16string filter = BuildOpenFileFilter(DialogText(u"schemeFilter"), {u"ovscm"});
    std::filesystem::path chosen;
    if (AskCheckedSaveFileName(filter, folder / "", &chosen) != OpenFileAnswer::kChosen)
        return false;
    std::unique_ptr<SchemeData> scheme = BuildTempScheme();
    if (!scheme) {
        ShowMessageBox(DialogText(u"cannotopensave"), kMessageIconInfo, kMessageButtonsOk);
        return false;
    }
    error.clear();
    std::error_code ignored;
    const bool inOwnFolder = folderMade && std::filesystem::equivalent(chosen.parent_path(), folder, ignored);
    if (!WriteSchemeFile(*scheme, chosen, &error, inOwnFolder)) {
        TellFileNotSaved(error);
        return false;
    }
    return true;
}

int64_t CMakeBatchDlg::OnSpriteMessage(SpriteMessage* message)
{
    if (message && message->message == SM_BUTTON_CLICK) {
        if (message->wparam == kMakeBatchSaveId)
            SaveScheme();
        else if (message->wparam == kMakeBatchRemoveId && Usable(GetControl(kMakeBatchRemoveId)))
            RemoveStep();
    }
    if (message && list && message->sender == list && message->message == SM_TREE_SELECTION)
        UpdateRemoveButton();
    return CDialogSprite::OnSpriteMessage(message);
}

void CMakeBatchDlg::OnOK()
{
    if (Usable(GetControl(1)))
        CDialogSprite::OnOK();
}

void RunSchemeMaker(COVDoc* doc, std::vector<HistoryStep>& steps)
{
    CMakeBatchDlg dialog;
    RECT placement{0, 0, 0, 0};
    if (!dialog.Create(kMakeBatchTemplateId, &placement))
        return;
    dialog.steps = steps;
    if (dialog.DoModal() != 1)
        return;
    std::unique_ptr<SchemeData> scheme = dialog.BuildTempScheme();
    if (scheme && Services().schemeBatch)
        Services().schemeBatch(doc, std::move(scheme));
}

void InstallSchemeMaker(AppServices& services)
{
    services.schemeRunner = RunSchemeMaker;
}
