#include "app/editor_hooks.h"

#include <cstdio>

#include "app/after_matting.h"
#include "app/clipboard_commands.h"
#include "app/contracts/services.h"
#include "app/crash_recovery.h"
#include "app/edit_page.h"
#include "app/editor_commands.h"
#include "app/language_overlay.h"
#include "app/main_window.h"
#include "app/photo_wizard.h"
#include "app/plugin_mode.h"
#include "app/process_objects.h"
#include "app/settings_dialog.h"
#include "formats/image_codec.h"
#include "platform/file_dialog.h"
#include "ui/clipboard_data.h"
#include "ui/colour_picker.h"
#include "ui/string_prompt.h"

bool ClipboardOffersPicture()
{
    for (UINT format : {CF_DIB, CF_DIBV5, CF_HDROP})
        if (GetClipboardDataSize(format) > 0)
            return true;
    return false;
}

std::filesystem::path AskForImageFile(const std::u16string& filterName)
{
    std::filesystem::path chosen;
    const std::u16string filter = BuildOpenFileFilter(filterName, SupportedImageExtensions());
    if (AskOpenFileName(filter, &chosen) == OpenFileAnswer::kUnavailable)
        std::fprintf(stderr, "Dorvantis Pro: no file dialog can be shown in this session\n");
    return chosen;
}

namespace {

DialogWorkspace MainWindowWorkspace()
{
    DialogWorkspace workspace;
    COrvelleDlg* main = MainWindow();
    if (!main)
        return workspace;
    workspace.doc = main->GetActiveDoc();
    workspace.history = main->GetActiveHistory();
    RECT area = main->mainTabs.PageArea();
    RECT inWindow;
    main->mainTabs.RectToWindow(&inWindow, &area);
    workspace.pageArea = inWindow;
    return workspace;
}

}  // namespace

void InstallEditorHooks(AppServices& services)
{
    services.menuSources.clipboardHasImage = ClipboardOffersPicture;
    // Menus opened outside a page (the album's) ask about the current tab's page.
    services.menuSources.activeHistory = []() -> const HistoryStore* {
        COrvelleDlg* window = MainWindow();
        return window ? window->GetActiveHistory() : nullptr;
    };
    services.menuSources.languages = [] {
        std::vector<std::u16string> names;
        for (const LanguageEntry& entry : Languages().entries)
            names.push_back(entry.name);
        return names;
    };
    services.menuSources.currentLanguage = [] { return Languages().current; };
    services.clipboardHasLayerSource = ClipboardOffersPicture;
    services.openImageFile = AskForImageFile;
    services.namePrompt = [](char16_t* buffer, int maximumLength, const char16_t* title, const char16_t* prompt,
                             POINT position) { return AskString(buffer, maximumLength, title, prompt, position); };
    services.addWorkerLock = [](std::recursive_mutex* lock) {
        if (ProcessObjects* objects = CurrentProcessObjects())
            objects->AddWorkerLock(lock);
    };
    services.fillColourPicker = [](uint16_t rgb[3]) {
        const Bgra16Pixel chosen = ShowColorPicker({rgb[2], rgb[1], rgb[0], 0xFFFF});
        if (chosen.a == 0)
            return false;
        rgb[0] = chosen.r;
        rgb[1] = chosen.g;
        rgb[2] = chosen.b;
        return true;
    };
    // The page's save command is its view's save dialog.
    services.savePage = [](EditPageFace* page) {
        if (auto* editPage = dynamic_cast<CSEditPage*>(page))
            editPage->editView.SaveDocument();
    };
    services.dialogWorkspace = MainWindowWorkspace;
    services.buildEditorMenu = [](CSMenu* menu, int type) { BuildEditorMenu(menu, type, nullptr, nullptr); };
    // What the album's photo list and menus hand to the editor.
    services.openPhoto = [](const std::u16string& path, int cutoutKind) {
        OpenInEditor(path, kOpenFile, nullptr, cutoutKind);
    };
    services.openProject = OpenProjectInEditor;
    services.runProgramCommand = [](int commandId) {
        CEditorCommands commands;
        commands.storeLanguage = StoreLanguageChoice;
        return commands.Dispatch(commandId);
    };
    services.readClipboardImage = ReadClipboardImage;

    services.RegisterEditorDialog(cmd::kAbout, [](EditorCommandContext&) {
        if (COrvelleDlg* window = MainWindow())
            window->ShowAbout();
    });
    services.RegisterEditorDialog(cmd::kSettings, [](EditorCommandContext&) { RunSettingsDialog(); });
    // The editor page runs copy, paste and load-layer itself; registering them here is what lets
    // the menus offer them (an unregistered command is greyed) and serves callers without a page.
    services.RegisterEditorDialog(cmd::kCopy, [](EditorCommandContext& c) { CopyToClipboard(c.doc); });
    services.RegisterEditorDialog(cmd::kPaste, [](EditorCommandContext& c) {
        if (c.doc && PasteAsLayer(c.doc, c.history, c.dropTool) && c.changed)
            c.changed();
    });
    services.RegisterEditorDialog(cmd::kLoadLayer, [](EditorCommandContext& c) {
        if (c.page)
            c.page->RunCommand(cmd::kLoadLayer, true);
    });

    InstallPhotoWizard(services);
    RegisterCutoutCommands(services);
}

void InstallShell(AppServices& services)
{
    InstallEditorHooks(services);
    InstallCrashRecoveryHooks(services);
    InstallPluginModeHooks(services);
}
