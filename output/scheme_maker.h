// The scheme maker: the replayable steps of an editor page's undo history, listed in a dialog
// where the user removes steps, stores them as a scheme file, or applies them to photos (the
// batch dialog then gets them as an in-memory scheme).
//
// Threads: UI thread only.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "app/contracts/history_store.h"
#include "output/scheme_file.h"
#include "ui/dialog_sprite.h"

struct AppServices;

class CFlatSimpleList;
class COVDoc;

constexpr int kMakeBatchTemplateId = 181;
constexpr int kMakeBatchListId = 1004;
constexpr int kMakeBatchRemoveId = 1172;
constexpr int kMakeBatchSaveId = 1082;

// The user's own folder of schemes, where the maker stores them, and the program's folder of
// shipped ones (possibly read-only). Neither is created here.
std::filesystem::path UserSchemesFolder();
std::filesystem::path ProgramSchemesFolder();

class CMakeBatchDlg : public CDialogSprite {
public:
    // False when the template has no list.
    bool OnInitDialog() override;
    int64_t OnSpriteMessage(SpriteMessage* message) override;
    // Applying is refused while the button is greyed (no batch dialog to apply with).
    void OnOK() override;

    // One row per step, its undo label, in order.
    void FillStepList();
    // Remove is enabled with a row selected and at least two steps: the last step stays.
    void UpdateRemoveButton();
    // Drops the selected step; nothing without a selection.
    void RemoveStep();
    // Asks for a file and stores the steps there as a scheme; a nested-scheme step is refused by name
    // ("SchemecannotcontainsScheme") and a file that cannot be written told ("cannotopensave").
    // True when a file was written.
    bool SaveScheme();
    // The steps as an in-memory scheme named by "tempscheme"; null when there is no step.
    std::unique_ptr<SchemeData> BuildTempScheme() const;

    std::vector<HistoryStep> steps;
    CFlatSimpleList* list = nullptr;
};

// Runs the maker on copied history steps of a document: the history panel's robot. Apply hands the
// scheme to the services' schemeBatch (the batch dialog's), the document's photo first; while it
// is empty the maker's apply button is greyed.
void RunSchemeMaker(COVDoc* doc, std::vector<HistoryStep>& steps);
// Makes the history panel's robot run the maker.
void InstallSchemeMaker(AppServices& services);
