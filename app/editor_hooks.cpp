#include "app/editor_hooks.h"

#include <cstdio>

#include "app/after_matting.h"
#include "app/clipboard_commands.h"
#include "app/edit_page.h"
#include "app/editor_commands.h"
#include "app/language_overlay.h"
#include "app/layer_page.h"
#include "app/main_window.h"
#include "app/photo_wizard.h"
#include "app/settings_dialog.h"
#include "formats/image_codec.h"
#include "platform/file_dialog.h"
#include "ui/clipboard_data.h"
#include "ui/colour_picker.h"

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

void InstallEditorHooks()
{
    MenuSources().clipboardHasImage = ClipboardOffersPicture;
    // Menus opened outside a page (the album's) ask about the current tab's page.
    MenuSources().activeHistory = []() -> const HistoryStore* {
        COrvelleDlg* window = MainWindow();
        return window ? window->GetActiveHistory() : nullptr;
    };
    CSLayerPage::ClipboardHasLayerSource() = ClipboardOffersPicture;
    CSLayerPage::OpenFileDialog() = AskForImageFile;
    MenuSources().languages = [] {
        std::vector<std::u16string> names;
        for (const LanguageEntry& entry : Languages().entries)
            names.push_back(entry.name);
        return names;
    };
    MenuSources().currentLanguage = [] { return Languages().current; };
    RegisterEditorDialog(cmd::kAbout, [](CEditorCommands&) {
        if (COrvelleDlg* window = MainWindow())
            window->ShowAbout();
    });
    RegisterEditorDialog(cmd::kSettings, [](CEditorCommands&) { RunSettingsDialog(); });
    InstallPhotoWizard();
    RegisterCutoutCommands();
    CSEditView::FillColourPicker() = [](uint16_t rgb[3]) {
        const Bgra16Pixel chosen = ShowColorPicker({rgb[2], rgb[1], rgb[0], 0xFFFF});
        if (chosen.a == 0)
            return false;
        rgb[0] = chosen.r;
        rgb[1] = chosen.g;
        rgb[2] = chosen.b;
        return true;
    };

    // The editor page runs copy, paste and load-layer itself; registering them here is what lets
    // the menus offer them (an unregistered command is greyed) and serves callers without a page.
    RegisterEditorDialog(cmd::kCopy, [](CEditorCommands& c) { CopyToClipboard(c.doc); });
    RegisterEditorDialog(cmd::kPaste, [](CEditorCommands& c) {
        if (c.doc && PasteAsLayer(c.doc, c.history, c.dropTool) && c.changed)
            c.changed();
    });
    RegisterEditorDialog(cmd::kLoadLayer, [](CEditorCommands& c) {
        if (c.page)
            c.page->RunCommand(cmd::kLoadLayer, true);
    });
}
