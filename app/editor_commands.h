// The editor's commands: their ids, the popup menus that offer them, the dispatcher that carries a
// chosen id to its handler, and the handlers that need no dialog of their own (quarter turns and
// flips, automatic fixes, the quick sharpen and blur presets, the selection operations).
//
// Commands whose dialogs, tools or main-window operations live elsewhere reach them through the
// services' opener table (app/contracts/services.h): the owner of such a command registers an
// opener for its id, and a command without an opener does nothing and is greyed in the menus. A
// command object without a runAlgorithm of its own runs its one-shot algorithms through the
// services' algorithmRunner (the progress dialog), else on the UI thread behind the busy indicator.
//
// Threads: UI thread only. The handlers change the document on the UI thread while the busy
// indicator shows; tiled algorithms spread over the algorithm thread's workers.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/contracts/command_context.h"
#include "app/contracts/command_ids.h"
#include "core/document.h"
#include "core/pixel_buffer.h"
#include "core/step_entry.h"

class CAlgorithm;
class CSMenu;
class CSprite;
class HistoryStore;
class CEditorCommands;

// ---- Menus ----------------------------------------------------------------------------------

// One row of an editor menu. A separator has id 0 and no text key. A sub-menu row carries in
// `subMenu` the index of the nested menu it opens (0 or 1), or, in the main menu, the menu type.
struct EditorMenuEntry {
    int id = 0;
    std::u16string key;          // keyboard letter, may be empty
    std::u16string textKey;      // text-table key; empty for rows with a literal text
    std::u16string text;         // literal text (language names)
    int icon = -1;               // cell of the menu icons, -1 none
    std::u16string tipKey;
    std::u16string acceleratorKey;  // "Ctrl+letter" as "Ctrl" + letter, or "Del"
    char16_t acceleratorLetter = 0;
    bool enabled = true;
    bool checked = false;
    int subMenu = -1;
    std::vector<EditorMenuEntry> children;  // rows of the nested menu
    bool IsSeparator() const { return id == 0 && textKey.empty() && text.empty(); }
};

// What the menus look at beyond the document.
struct EditorMenuState {
    const COVDoc* doc = nullptr;
    const HistoryStore* history = nullptr;  // the current editor page's, for the edit menu
    EditPageFace* page = nullptr;           // the page the menu is for; null outside a page
    bool clipboardHasImage = false;         // a bitmap or a file list is on the clipboard
    std::vector<std::u16string> languages;  // installed translations, in list order
    std::u16string currentLanguage;
};

// The rows of one menu type, in order.
std::vector<EditorMenuEntry> DescribeEditorMenu(int type, const EditorMenuState& state);
// The rows of the adjust panel's main menu; typed rows carry their menu type in `subMenu` and
// their rows in `children` (nested menus of types 4 and 6 as grandchildren).
std::vector<EditorMenuEntry> DescribeEditorMainMenu(const EditorMenuState& state);

// The state the live program shows: the document, the page's history (else that of the current
// editor page), the clipboard's formats and the installed translations, through the services'
// menu sources (each empty one answers nothing: no history, no picture, no translation).
EditorMenuState CurrentEditorMenuState(const COVDoc* doc, EditPageFace* page = nullptr);
// Whether choosing the command would do something: its work is built (here, in the edit view, the
// history panel or the main window, or through a registered opener) and what it needs is there
// (a step to undo, a selection, a picture on the clipboard, a single layer). Menus grey the rest.
bool EditorCommandRuns(int id, const EditorMenuState& state);

// Clears the menu and fills it with one menu type; nested menus (the first two for type 4, the
// first for type 6) are filled and attached. A null document counts as one layer.
void BuildEditorMenu(CSMenu* menu, int type, CSMenu* const* nested, const COVDoc* doc, EditPageFace* page = nullptr);
// Fills a menu from rows (texts from the text table, icons from the menu icons).
void FillEditorMenu(CSMenu* menu, const std::vector<EditorMenuEntry>& rows, CSMenu* const* nested);
// Fills the main menu and its sub-menus (`subMenus` holds 16: one per typed row first, then the
// nested ones) and opens it at anchor (window coordinates), down and right, owned by owner.
bool ShowEditorMainMenu(CSMenu* main, CSMenu* const* subMenus, const COVDoc* doc, int anchorX, int anchorY,
                        CSprite* owner, EditPageFace* page = nullptr);

// ---- Commands and handlers ----------------------------------------------------------------

class CEditorCommands : public EditorCommandContext {
public:
    void SetDocument(COVDoc* document) { doc = document; }
    void SetHistory(HistoryStore* store) { history = store; }
    void SetPage(EditPageFace* owner) { page = owner; }

    // Runs a command id (the page's sprite message 11); false when the id does nothing here.
    bool Dispatch(int command);

    void RotateOrFlip(int command);
    // Before free rotation and lens distortion: one layer, and a confirmed loss of selection and
    // stored masks.
    bool CheckSingleLayerGeometry();
    void AutoLevelsCommand(int command);
    void AutoWhiteBalanceCommand();
    void QuickSharpen();
    void QuickTextureSharpen();
    void QuickEdgeSharpen();
    void QuickBlur();
    void SmartErase();
    void SelectionCommand(int command);
    void FeatherSelection();
    void ExpandSelection();
    void ShrinkSelection();
    void SelectionEdge();

private:
    // Runs the command's opener from the services; false when none is registered.
    bool RunRegisteredEditorCommand(int commandId);
    void Changed();
    // Records the step; a failure leaves the page modified.
    bool Record(int kind, int layerIndex, const char16_t* label, bool replayable, uint16_t stepId, const void* params,
                int32_t paramSize);
    // defaultButton: the button Return presses (ShowMessageBox).
    int Message(const char16_t* key, int icon, int buttons, int defaultButton = 0);
    void SaveLastArea();
    bool AskRadius(const char16_t* titleKey, const char16_t* promptKey, int limit, int* radius);
    bool ReplaceLayerPixels(COVLayer* layer, PixelBuffer* result);
    // Runs a preset on the current layer and records `step` with its stored bytes under labelKey.
    bool RunPreset(CAlgorithm& algorithm, void* params, const char16_t* labelKey, const StepEntry& step,
                   const StepBytes& stepBytes);
    // A one-click filter changed nothing: says that memory ran out when pixel blocks were refused
    // since refusedBefore (PixelBlocksRefused), else, when otherwiseUnexpected, that it failed.
    void TellFilterFailed(const char16_t* labelKey, uint64_t refusedBefore, bool otherwiseUnexpected);
    void BusyOn();
    void BusyOff();
    // Runs work on a thread of its own behind the busy ring while this thread keeps presenting the
    // window's frames (nothing else is handled meanwhile); returns what work returned.
    bool RunBehindBusyRing(const std::function<bool()>& work);
};

// The page's entry: runs the command with the page's document and history.
bool DispatchEditorCommand(EditPageFace* page, int command);

// The gain table and the stored bytes of the sharpen step of a quick sharpening preset (13004 or
// 13019).
StepBytes MakeQuickSharpenStep(int command, std::vector<uint16_t>* table);
