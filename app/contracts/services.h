// The program's wiring: every place where one part of the program reaches work that another part
// owns, as named members of one object. app/main.cpp builds it, each folder's Install...() fills
// its own members (the owner is named beside each), MissingServices() checks it before the window
// opens, and ServicesScope installs it for as long as the program runs. The parts reach it through
// Services().
//
// A test builds its own AppServices, fills what it needs (or builds the program's whole set as
// app/main.cpp does, through tests/support/program_services.h) and installs it with a
// ServicesScope for the test's length, so nothing one test installs is seen by the next.
//
// Threads: filled on one thread before it is installed; read from any thread while installed and
// never changed then (Services() hands out a const reference).
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/contracts/command_context.h"
#include "app/contracts/dialog_workspace.h"
#include "core/pixel_buffer.h"
#include "platform/window_types.h"

class AlbumPageContent;
class CAlgorithm;
class CMaskPage;
class COVDoc;
class COVLayer;
class CSMenu;
class CSprite;
class EditPageFace;
class EditViewFace;
class HistoryStore;
class ImageMetadata;
struct MultiPhotoItem;
struct HistoryStep;
// Types of the plug-in folders, named here only so that their own seams can be members.
class CBlueMaskPage;
class CBlueMaskParamPageBase;
class CInOutMaskPage;
class CInOutParamPageBase;
class CMaskTool;
class SchemeData;
struct ColourRangeTarget;

// What the menus look at beyond the document, answered live.
struct EditorMenuSources {
    // The current tab's history, for menus opened outside a page (the album's).
    std::function<const HistoryStore*()> activeHistory;
    // The installed translations in list order, and the one in use.
    std::function<std::vector<std::u16string>()> languages;
    std::function<std::u16string()> currentLanguage;
    // Whether the clipboard offers a bitmap or a file list.
    std::function<bool()> clipboardHasImage;
};

struct AppServices {
    AppServices();
    ~AppServices();
    AppServices(const AppServices&) = delete;
    AppServices& operator=(const AppServices&) = delete;

    // ---- The editor's commands ----------------------------------------------------------------
    // Registers (or, with an empty opener, removes) the opener of a command id. A command without
    // an opener (and without a handler of the editor's own) does nothing and is greyed.
    void RegisterEditorDialog(int commandId, EditorCommandOpener opener);
    bool IsEditorCommandRegistered(int commandId) const;
    // The opener of a command id, or null.
    const EditorCommandOpener* FindEditorCommand(int commandId) const;
    // Every registered id, in order.
    std::vector<int> RegisteredEditorCommands() const;
    EditorMenuSources menuSources;  // app
    // Fills a popup menu with one of the editor's command menus (the blend dialog's blend modes).
    std::function<void(CSMenu* menu, int type)> buildEditorMenu;  // app
    // Runs a command's one-shot algorithm with a progress dialog; the handlers use it when the
    // page gives no runner of its own. Empty: the UI thread behind the busy indicator.
    EditorAlgorithmRunner algorithmRunner;  // dialogs

    // ---- The editor view's page functions -----------------------------------------------------
    std::function<int(EditViewFace& view)> saveDialog;                            // output; 1 when saved
    std::function<int(EditViewFace& view, ImageMetadata& record)> exifDialog;     // album
    std::function<int(EditViewFace& view, int* fix)> wizardDialog;                // app; 1 with *fix
    std::function<void(EditViewFace& view, int openingArgument)> sharpenDialog;  // dialogs
    std::function<void(EditViewFace& view, const PixelBuffer& picture)> printDialog;  // output
    // Runs an algorithm with a progress dialog and the caption; true when it finished.
    std::function<bool(CAlgorithm& algorithm, const char16_t* caption)> progressRunner;  // dialogs
    // The fill colour of Delete: 16-bit red, green, blue in and out; false when cancelled.
    std::function<bool(uint16_t rgb[3])> fillColourPicker;  // app

    // ---- The editor page ----------------------------------------------------------------------
    // The page's save command (its view's save dialog); returns after the save ran or was cancelled.
    std::function<void(EditPageFace* page)> savePage;  // app
    // Hands a host page's picture back to the host application; false when it was not handed back
    // (the user was told why).
    std::function<bool(EditPageFace* page)> applyToHost;  // app
    // Run on a freshly opened page: the film dialog for RAW photos, the photo-fix wizard.
    std::function<void(EditPageFace* page)> rawFilmDialog;  // optional: not built
    std::function<void(EditPageFace* page)> photoWizard;    // app
    // Rewrites the crash-recovery file (after a page was opened or closed).
    std::function<void()> saveRecoveryFile;  // app
    // Offers the crash files of ended runs at start-up; the number of pages opened.
    std::function<int()> recoverAfterCrash;  // app
    // In a host plug-in run, opens the host's picture at start-up (mode 1 as a host page's layer,
    // modes 2 and 3 in a cut-out page).
    std::function<void(int pluginMode)> openHostPicture;  // app
    // The free transform for a page, chosen after a background change.
    std::function<void(EditPageFace* page)> selectFreeTransformTool;  // tools

    // ---- The layer and history panels ---------------------------------------------------------
    // Asks for a text at a screen position (the layer's name).
    std::function<bool(char16_t* buffer, int maximumLength, const char16_t* title, const char16_t* prompt,
                       POINT position)> namePrompt;  // app
    // The open-file dialog for a picture with the given filter; an empty path when cancelled.
    std::function<std::filesystem::path(const std::u16string& filter)> openImageFile;  // app
    // Whether the clipboard offers a bitmap or a file list that paste could turn into a layer.
    std::function<bool()> clipboardHasLayerSource;  // app
    // Writes a layer to a file the user names (the layer panel's save).
    std::function<void(COVLayer* layer)> layerExporter;  // output
    // Asks which dimension an image-size step keeps on other photos; true on OK.
    std::function<bool(HistoryStep* step)> imageSizeQuestion;  // dialogs
    // The history panel's robot: the scheme maker on copied steps of the page's document.
    std::function<void(COVDoc* doc, std::vector<HistoryStep>& steps)> schemeRunner;  // output
    // Applies an in-memory scheme to photos, the document's picture first (the maker's apply).
    std::function<void(COVDoc* doc, std::unique_ptr<SchemeData> scheme)> schemeBatch;  // output

    // ---- Dialogs and tools --------------------------------------------------------------------
    // Where a dialog works: the current editor page's document, history and page area.
    std::function<DialogWorkspace()> dialogWorkspace;  // app
    // Creates the editor's tools once at start-up; false when they could not be made (the start-up
    // goes on without them).
    std::function<bool()> createTools;  // tools
    // Where the colour range works: the active page's document and its masks panel.
    std::function<ColourRangeTarget()> colourRangeTarget;  // tools
    // The JPEG dialog of the save dialog; 1 when saved.
    std::function<int(COVDoc* doc, ImageMetadata* record)> jpegDialog;  // output
    // Asks the JPEG dialog's texts (preset name, file size). Empty: the program's string prompt.
    std::function<bool(char16_t* buffer, int maximumLength, const char16_t* title, const char16_t* prompt)>
        jpegTextPrompt;  // optional

    // ---- Cut-out pages ------------------------------------------------------------------------
    // Makes a cut-out page of a kind (0 chroma key, 1 inside/outside) on a copy of a 16-bit
    // picture; null when it cannot.
    std::function<CMaskPage*(int kind, const char16_t* title, const PixelBuffer& source16)> maskPageMaker;  // masking
    // Opens a cut-out page for a host application's picture; false when none was opened.
    std::function<bool(const PixelBuffer& source16, int kind)> pluginMaskPageOpener;  // app
    // Writes a cut-out as a file the user names, proposed from nameSource; 1 when written.
    std::function<int(const std::u16string& nameSource, const PixelBuffer* cutout)> saveCutout;  // output
    // The cut-out editor's own parts: the parameter pages, the palette's tools, the
    // inside/outside polygon tool, batch keying and the brushes' colour picker.
    std::function<std::unique_ptr<CBlueMaskParamPageBase>(CBlueMaskPage* page)> blueParamPageMaker;  // masking
    std::function<std::unique_ptr<CInOutParamPageBase>(CInOutMaskPage* page)> inOutParamPageMaker;  // masking
    std::function<std::unique_ptr<CMaskTool>(int id)> maskPaletteToolMaker;                         // masking
    std::function<std::unique_ptr<CMaskTool>(int planeIndex, CInOutParamPageBase* params)>
        inOutPolygonToolMaker;  // masking
    std::function<void(CBlueMaskPage* page, const std::vector<uint16_t>& levelTable)> batchChromakey;  // masking
    std::function<Bgra16Pixel(const Bgra16Pixel& start)> maskColourPicker;  // masking

    // ---- The album ----------------------------------------------------------------------------
    // The photo scan over the indexed folders: started on the first start-up tick once the album
    // page exists (it reports to target), stopped as the window goes.
    std::function<void(CSprite* target)> photoScanStart;  // album
    std::function<void()> photoScanStop;                  // album
    // What the album shows in its tab: the folder tree and what the album builds around it.
    std::function<std::unique_ptr<AlbumPageContent>()> albumContent;  // album
    // Adds a lock that a folder's own workers hold while they write into shared objects (the
    // album's thumbnail loaders): the process teardown waits for each holder before the objects go.
    std::function<void(std::recursive_mutex* lock)> addWorkerLock;  // app
    // Opens a photo file in a new editor page, or selects the page already showing it; cut-out
    // kind 0 none, 1 chroma key, 2 inside and outside. A failure is told to the user.
    std::function<void(const std::u16string& path, int cutoutKind)> openPhoto;  // app
    // Opens a project file in a new editor page; a file that is no project is told to the user.
    std::function<void(const std::u16string& projectPath)> openProject;  // app
    // Runs a command of the program menu (help, languages, settings, about) for a menu opened
    // outside an editor page; false when the id does nothing.
    std::function<bool(int commandId)> runProgramCommand;  // app
    // Reads the clipboard's picture as 16-bit working pixels; false when there is none (one that
    // cannot be read is told to the user).
    std::function<bool(PixelBuffer* out)> readClipboardImage;  // app
    // Runs a multi-photo command (cmd::kMultiNoiseReduction, kMultiHdr, kMulti3D) over the photo
    // list's selection in list order: tells the user why it ends, opens the result in a new editor
    // page. False for another id or when no result came.
    std::function<bool(int command, const std::vector<MultiPhotoItem>& selection)> multiPhotoCommand;  // output

private:
    std::map<int, EditorCommandOpener> openers_;
};

// One member of the services, for the start-up check and for anyone listing the wiring.
struct ServiceEntry {
    const char* name;
    const char* filledBy;  // the folder whose Install...() fills it
    bool required;         // an optional one may stay empty: what then happens is said beside it
    bool filled;
};
// Every member, in the order above.
std::vector<ServiceEntry> DescribeServices(const AppServices& services);
// Names of the required members that are empty; the program does not start while any is.
std::vector<std::string> MissingServices(const AppServices& services);

// The installed services; an empty set (every member empty, no opener) while none is installed.
const AppServices& Services();

// Installs services for its own lifetime; the one installed before comes back when it goes.
// Scopes end in the reverse order they began.
class ServicesScope {
public:
    explicit ServicesScope(const AppServices& services);
    ~ServicesScope();
    ServicesScope(const ServicesScope&) = delete;
    ServicesScope& operator=(const ServicesScope&) = delete;

private:
    const AppServices* previous_;
};
