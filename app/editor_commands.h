// The editor's commands: their ids, the popup menus that offer them, the dispatcher that carries a
// chosen id to its handler, and the handlers that need no dialog of their own (quarter turns and
// flips, automatic fixes, the quick sharpen and blur presets, the selection operations).
//
// Commands whose dialogs, tools or main-window operations live elsewhere reach them through a
// process-wide table: the owner of such a command registers an opener for its id, and a command
// without an opener does nothing and is greyed in the menus.
//
// Threads: UI thread only. The handlers change the document on the UI thread while the busy
// indicator shows; tiled algorithms spread over the algorithm thread's workers.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/document.h"
#include "core/pixel_buffer.h"
#include "core/step_entry.h"

class CAlgorithm;
class CSEditPage;
class CSMenu;
class CSprite;
class HistoryStore;
class CEditorCommands;

// Command ids.
namespace cmd {
constexpr int kCrop = 10001;
constexpr int kRotateRight = 10002;
constexpr int kRotateLeft = 10003;
constexpr int kRotateFree = 10004;
constexpr int kMirror = 10005;
constexpr int kFlip = 10006;
constexpr int kLensDistortion = 10007;
constexpr int kFreeCrop = 10008;
constexpr int kImageSize = 10009;
constexpr int kCanvasSize = 10010;
constexpr int kContentResize = 10011;
constexpr int kShape = 10012;
constexpr int kVisualExposure = 11000;
constexpr int kAutoLevels = 11001;
constexpr int kAutoContrast = 11002;
constexpr int kSpotMetering = 11003;
constexpr int kBrightnessContrast = 11004;
constexpr int kCurves = 11005;
constexpr int kThreshold = 11006;
constexpr int kFilm = 11007;
constexpr int kEnhanceDynamic = 11008;
constexpr int kAutoLevelsLinear = 11011;
constexpr int kAutoContrastLinear = 11012;
constexpr int kAutoWhiteBalance = 12001;
constexpr int kVisualColour = 12002;
constexpr int kClickWhiteBalance = 12003;
constexpr int kHsbCurves = 12004;
constexpr int kColourEnhance = 12005;
constexpr int kColourMixer = 12006;
constexpr int kToneMaker = 12007;
constexpr int kColourAdjust = 12008;
constexpr int kNoiseReduction = 13001;
constexpr int kSkinClean = 13002;
constexpr int kRepairTool = 13003;
constexpr int kQuickSharpen = 13004;
constexpr int kAdvancedSharpen = 13005;
constexpr int kQuickEdgeSharpen = 13006;
constexpr int kQuickBlur = 13007;
constexpr int kAdvancedBlur = 13008;
constexpr int kLensBlur = 13009;
constexpr int kDiffuse = 13010;
constexpr int kStarlight = 13011;
constexpr int kGradient = 13012;
constexpr int kFilterGallery = 13013;
constexpr int kRedEyeTool = 13014;
constexpr int kSmartErase = 13015;
constexpr int kDefog = 13016;
constexpr int kPurpleFringe = 13017;
constexpr int kDescreen = 13018;
constexpr int kQuickTextureSharpen = 13019;
constexpr int kAntiShake = 13020;
constexpr int kDeblur = 13021;
constexpr int kSelectAll = 16001;
constexpr int kSelectInverse = 16002;
constexpr int kSelectNone = 16003;
constexpr int kFeather = 16004;
constexpr int kInpaint = 16005;
constexpr int kExpand = 16006;
constexpr int kShrink = 16007;
constexpr int kEdge = 16008;
constexpr int kDeleteSelected = 16009;
constexpr int kSelectionToMask = 16010;
constexpr int kViewCommandsLast = 16998;
constexpr int kWizard = 18001;
constexpr int kPhotoProperties = 18002;
constexpr int kSave = 20001;
constexpr int kPrint = 20002;
constexpr int kClosePage = 21001;
constexpr int kAbout = 21003;
constexpr int kHelp = 21004;
constexpr int kNothing = 21005;
constexpr int kSettings = 21006;
constexpr int kDefaultLanguage = 21500;
constexpr int kFirstLanguage = 21501;
constexpr int kLastLanguage = 21599;
constexpr int kUndo = 22001;
constexpr int kRedo = 22002;
constexpr int kApplyOnOthers = 22003;
constexpr int kCopy = 22004;
constexpr int kPaste = 22005;
constexpr int kBlendBase = 23000;
constexpr int kChromaCutout = 23001;
constexpr int kInOutCutout = 23002;
constexpr int kLoadLayer = 23012;
// The multi-photo commands over several chosen photos: noise reduction by stacking, and the HDR and
// 3D dialogs.
constexpr int kMultiNoiseReduction = 2001;
constexpr int kMultiHdr = 2002;
constexpr int kMulti3D = 2003;
}  // namespace cmd

// Menu types, the argument of BuildEditorMenu.
constexpr int kMenuTransform = 1;
constexpr int kMenuExposure = 2;
constexpr int kMenuColour = 3;
constexpr int kMenuEnhancement = 4;
constexpr int kMenuSelection = 6;
constexpr int kMenuProgram = 7;
constexpr int kMenuFile = 20;
constexpr int kMenuEdit = 21;
constexpr int kMenuBlendModes = 25;
constexpr int kMenuMasking = 26;

// ---- The opener table -----------------------------------------------------------------------

// Opens a dialog, selects a tool or runs a main-window operation for one command.
using EditorCommandOpener = std::function<void(CEditorCommands& commands)>;
// Registers (or, with an empty opener, removes) the opener of a command id.
void RegisterEditorDialog(int commandId, EditorCommandOpener opener);
bool IsEditorCommandRegistered(int commandId);
void ClearEditorDialogs();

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
    CSEditPage* page = nullptr;             // the page the menu is for; null outside a page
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
// editor page), the clipboard's formats and the installed translations, through the hooks below.
EditorMenuState CurrentEditorMenuState(const COVDoc* doc, CSEditPage* page = nullptr);
// Whether choosing the command would do something: its work is built (here, in the edit view, the
// history panel or the main window, or through a registered opener) and what it needs is there
// (a step to undo, a selection, a picture on the clipboard, a single layer). Menus grey the rest.
bool EditorCommandRuns(int id, const EditorMenuState& state);
struct EditorMenuSources {
    std::function<const HistoryStore*()> activeHistory;
    std::function<std::vector<std::u16string>()> languages;
    std::function<std::u16string()> currentLanguage;
    std::function<bool()> clipboardHasImage;  // default: the clipboard's bitmap and file formats
};
EditorMenuSources& MenuSources();

// Clears the menu and fills it with one menu type; nested menus (the first two for type 4, the
// first for type 6) are filled and attached. A null document counts as one layer.
void BuildEditorMenu(CSMenu* menu, int type, CSMenu* const* nested, const COVDoc* doc, CSEditPage* page = nullptr);
// Fills a menu from rows (texts from the text table, icons from the menu icons).
void FillEditorMenu(CSMenu* menu, const std::vector<EditorMenuEntry>& rows, CSMenu* const* nested);
// Fills the main menu and its sub-menus (`subMenus` holds 16: one per typed row first, then the
// nested ones) and opens it at anchor (window coordinates), down and right, owned by owner.
bool ShowEditorMainMenu(CSMenu* main, CSMenu* const* subMenus, const COVDoc* doc, int anchorX, int anchorY,
                        CSprite* owner, CSEditPage* page = nullptr);

// ---- Commands and handlers ----------------------------------------------------------------

class CEditorCommands {
public:
    void SetDocument(COVDoc* document) { doc = document; }
    void SetHistory(HistoryStore* store) { history = store; }
    void SetPage(CSEditPage* owner) { page = owner; }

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

    COVDoc* doc = nullptr;
    HistoryStore* history = nullptr;
    CSEditPage* page = nullptr;

    // Seams to the page's other parts; each may be empty.
    std::function<void()> dropTool;
    // Stores the selection as a named mask (the masks panel); the default stores it in the
    // document's masks itself.
    std::function<bool(const char16_t* name)> storeDocMask;
    std::function<void(int command)> forwardToView;   // 16001..16998, 18001, 18002, 20001, 20002
    std::function<void(int button)> historyButton;    // 1 undo, 2 redo, 3 robot
    std::function<void()> inpaintSelection;          // smart erase
    std::function<void()> changed;                   // the document changed: redraw
    std::function<void()> closePage;                 // closes the page (later, never mid-message)
    std::function<void(const std::u16string& name)> storeLanguage;
    // Questions and messages; defaults show the program's boxes.
    std::function<bool(char16_t* buffer, int maximum, const char16_t* title, const char16_t* prompt)> askString;
    std::function<int(const char16_t* text, int icon, int buttons)> showMessage;
    // Runs an algorithm that reads the current layer and writes a new image, modally; true when it
    // finished (the result is then applied to the layer by the caller).
    std::function<bool(CAlgorithm& algorithm, PixelBuffer* source, PixelBuffer* result, void* params,
                       const char16_t* label)> runAlgorithm;

private:
    void Changed();
    // Records the step; a failure leaves the page modified.
    bool Record(int kind, int layerIndex, const char16_t* label, bool replayable, uint16_t stepId, const void* params,
                int32_t paramSize);
    int Message(const char16_t* key, int icon, int buttons);
    void SaveLastArea();
    bool AskRadius(const char16_t* titleKey, const char16_t* promptKey, int limit, int* radius);
    bool ReplaceLayerPixels(COVLayer* layer, PixelBuffer* result);
    // Runs a preset on the current layer and records `step` with its stored bytes under labelKey.
    bool RunPreset(CAlgorithm& algorithm, void* params, const char16_t* labelKey, const StepEntry& step,
                   const StepBytes& stepBytes);
    void BusyOn();
    void BusyOff();
    // Runs work on a thread of its own behind the busy ring while this thread keeps presenting the
    // window's frames (nothing else is handled meanwhile); returns what work returned.
    bool RunBehindBusyRing(const std::function<bool()>& work);
};

// The program-wide runner used when a command object has no runAlgorithm of its own (the progress
// dialog installs it); empty runs the algorithm on the UI thread behind the busy indicator.
using EditorAlgorithmRunner = std::function<bool(CAlgorithm& algorithm, PixelBuffer* source, PixelBuffer* result,
                                                 void* params, const char16_t* label)>;
EditorAlgorithmRunner& DefaultEditorAlgorithmRunner();

// The page's entry: runs the command with the page's document and history.
bool DispatchEditorCommand(CSEditPage* page, int command);

// The 65536-entry table of a curve through points (x, y, smooth) the way the curve box builds it:
// cubic Hermite segments when smooth and more than two points, straight segments otherwise.
struct CurvePoint {
    int x, y;
};
void BuildCurveTable(const CurvePoint* points, int count, bool smooth, uint16_t* table);
// The gain table and the stored bytes of the sharpen step of a quick sharpening preset (13004 or
// 13019).
StepBytes MakeQuickSharpenStep(int command, std::vector<uint16_t>* table);
