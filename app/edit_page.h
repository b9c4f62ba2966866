// One editor tab: the document being edited, the metadata of the file it came from, its undo
// history and the saved step index that says whether it has unsaved changes.
//
// While the page is not the current tab its document lives in a temporary "pagemem" file, so that
// many open photos do not hold their pixels; a small preview stays for the tab strip.
//
// Ownership: the tab frame owns the page once it is added (auto-delete); the page owns its
// document, metadata and history, and deletes its history and swap files with itself.
//
// Threads: UI thread; the render thread draws the page under the tab frame's lock. The picture the
// page shows and its preview are swapped under the sprite locks.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "app/contracts/edit_page_face.h"
#include "app/contracts/edit_tool.h"
#include "app/contracts/history_store.h"
#include "app/edit_view.h"
#include "app/history_page.h"
#include "app/layer_page.h"
#include "app/mask_page.h"
#include "app/tool_page.h"
#include "core/document.h"
#include "core/pixel_buffer.h"
#include "formats/image_list.h"
#include "formats/image_metadata.h"
#include "ui/menu.h"
#include "ui/panel.h"
#include "ui/tab_page.h"
#include "ui/vertical_frames.h"

// Posted to an editor page by its history when a step written in the background is in the file.
constexpr int32_t SM_EDIT_PAGE_STEP_WRITTEN = 11150;
// Posted to an editor page when a change stays on its photo that no step holds: the user is told
// once the change's own handling is over.
constexpr int32_t SM_EDIT_PAGE_STEP_LOST = 11151;

// The preview kept for a swapped-out page fits in this box.
constexpr int kPagePreviewWidth = 200;
constexpr int kPagePreviewHeight = 150;

// The page's columns: the adjust panel on the left, the side frames on the right, the edit view
// between them.
constexpr int kAdjustPanelWidth = 180;
constexpr int kSideFramesWidth = 200;
// The adjust panel's button panel leaves this much of the page free at the bottom.
constexpr int kAdjustPanelBottomGap = 30;
constexpr int kAdjustCell = 80;
constexpr int kAdjustFrameCornerWidth = 80;
constexpr int kAdjustFrameCornerHeight = 68;
constexpr int kAdjustSubMenuCount = 16;

// Buttons of the adjust panel. Each but the main-menu button opens the command menu of its type.
enum AdjustButton : int {
    kAdjustButtonMenu = 1001,
    kAdjustButtonMasking = 26,
    kAdjustButtonTransform = 1,
    kAdjustButtonExposure = 2,
    kAdjustButtonColour = 3,
    kAdjustButtonEnhancement = 4,
};

// Ids of the page's sprites.
constexpr int kEditPageViewId = 1;
constexpr int kEditPageAdjustId = 2;
constexpr int kEditPageFramesId = 3;
constexpr int kAdjustPanelId = 1;
constexpr int kAdjustMainMenuId = 300;

class CSEditPage;

// The left column of an editor page: large buttons over a film-strip frame, each opening a menu
// of editor commands; the chosen command goes to the page.
class CSAdjustPage : public CSTabPage {
public:
    explicit CSAdjustPage(const char16_t* title = u"touchup");
    ~CSAdjustPage() override;

    // Loads the skin, builds the buttons (host pages get only exposure, colour and enhancement) and
    // creates the menus as hidden popups; false on any failure.
    bool OnCreate() override;
    void SetRect(int x, int y, int w, int h) override;
    bool Draw(DWORD now) override;
    void ReleaseBuffers(bool release) override;
    int64_t OnSpriteMessage(SpriteMessage* message) override;

    // What a press of button id does: drops the page's tool, then opens the main menu (1001) or
    // the command menu of that type beside the button. False when no menu could be shown.
    bool OpenMenu(int id);

    CPanelSprite panel;
    ScopedPixelBuffer film;
    ImageList cells;
    CSMenu mainMenu;
    CSMenu subMenus[kAdjustSubMenuCount];
    CSEditPage* page = nullptr;
    // Set before Create: a host page's panel.
    int hostLayout = 0;
};

class CSEditPage : public EditPageFace {
public:
    explicit CSEditPage(const char16_t* title);
    ~CSEditPage() override;

    // Creates the page's sprites and its history file, and registers its hot keys; false when a
    // sprite or the history file cannot be made (the caller then drops the page).
    bool OnCreate() override;
    void SetRect(int x, int y, int w, int h) override;
    // Clears the document, then frees the sprites' buffers.
    void ReleaseBuffers(bool release) override;
    // Ctrl with A, C, D, I, V, Z, Y, Ctrl+Shift+F2, and + and - (zoom, as the view's buttons).
    void OnKeyDown(UINT key, UINT repeat, UINT flags) override;
    // Menu choices (message 11) run the command of wparam.
    int64_t OnSpriteMessage(SpriteMessage* message) override;
    // Hot keys reach only sprites that can hold the focus.
    bool CanFocus() override { return true; }
    bool ShowsFocusFrame() override { return false; }

    // Swap out: writes the document to the page's swap file and clears it. On any failure the
    // document stays in memory (and the swap file is given up).
    void OnDeactivate() override;
    // Reload from the swap file, or, when it cannot be read, rebuild the current state from the
    // history; false (the switch is refused) when neither works.
    bool OnActivate() override;
    // The preview made at the last swap out; null while the page is current.
    const PixelBuffer* PreviewImage() override;

    // Asked before the page is closed. The current tool's unfinished work (typed text) is settled
    // first, as its question is answered; then true when the page may go: unchanged, or the user
    // declined or completed the save question ("onclosesave"); false keeps the page (the tool's or
    // the save question cancelled, no box could be shown, or the save did not bring the saved index
    // up to the current step; Yes with nothing that can save says "cannotsavephoto"). The page's
    // hot keys are removed exactly when the answer is true.
    virtual bool CanClose();
    // The current tool keeps or drops its unfinished work as the user answers (a busy tool is left
    // alone); false when the user cancelled, the work then stays as it was.
    bool FinishToolWork();
    // True while the history stands on another step than the last saved one (beyond it, before it
    // after an undo, or the saved step was cut or dropped).
    bool IsModified() const;
    // Called by a saver after the document was written: the current step becomes the saved one.
    void MarkSaved() override;
    // Re-renders the edit view from the document and refreshes the side panels (after a step was
    // replayed or the document changed).
    void RefreshView() override;
    // Puts the edit view's tool away unless it is busy.
    void DropActiveTool() override;
    // Runs an editor command: copy, paste and layer loading here, every other through the editor's
    // dispatcher. The view's own commands go to the view first, which hands those it cannot do
    // back with fromView set; they then run here.
    void RunCommand(int id, bool fromView = false) override;
    // Ctrl+D: the selection is kept as the "Lastarea" mask and dropped.
    void SelectNone();
    // Undo (-1) or redo (+1) one step; false when there is no such step or its replay failed.
    bool StepHistory(int delta) override;
    // The history hook's work when a step was recorded at index: a saved step after it was cut.
    // An owner that replaces History().onStepRecorded calls this from its own hook.
    void NoteStepRecorded(int index);

    // True while the document lives in the swap file.
    bool IsSwappedOut() const override { return swappedOut_; }
    // Background pages keep their documents in memory, ready to show at once, while all of them
    // together stay within this many bytes; past it the pages shown longest ago go to their swap
    // files. A quarter of the physical memory unless set (0 swaps every background page out).
    static std::atomic<int64_t>& BackgroundMemoryBudget();
    // Bytes of pixels the page's document holds in memory.
    int64_t DocumentBytes() const;
    const std::filesystem::path& SwapFilePath() const { return swapFilePath_; }

    COVDoc& Document() override { return doc_; }
    ImageMetadata& Metadata() override { return metadata_; }
    HistoryStore& History() override { return history_; }
    EditViewFace& View() override { return editView; }
    // Through the tool page and the masks panel.
    bool SelectTool(CTool* tool) override { return toolPage.SelectTool(tool); }
    bool StoreDocMask(const char16_t* name) override { return maskPage.StoreDocMask(name); }

    // Makes the swap file; MakeTempFileName("pagemem") when empty (tests point it elsewhere).
    std::function<std::filesystem::path()> makeSwapFileName;
    // Of a page whose document's path only proposes a name: the photo its metadata came from (a
    // merge's reference photo), empty for none. A recovered page takes its metadata from it again.
    std::filesystem::path recordSource;


    CSEditView editView;
    CSVerticalFrames sideFrames;
    CSAdjustPage adjustPage;
    CSHistoryPage historyPage{u"history"};
    CSLayerPage layerPage{u"layers"};
    CSMaskPage maskPage{u"masks"};
    CSToolPage toolPage{u"tools"};

protected:
    COVDoc doc_;
    ImageMetadata metadata_;
    HistoryStore history_;

private:
    bool SwapOut();
    // Writes the document to the swap file and frees it with the display images.
    bool MoveToSwapFile();
    void BuildPreview();
    void RemoveOwnHotKeys();
    void RefreshPanels();
    // Empties the document, letting the panels go of its layers and masks first.
    void ClearDocument();
    bool ToolIsCurrent() const { return editView.currentTool != nullptr; }
    bool CreateSideFrames();

    std::filesystem::path swapFilePath_;
    bool swappedOut_ = false;
    ScopedPixelBuffer preview_;
    // A hot key arrives twice while the page holds the focus: from the hot-key table, then as the
    // focus's key. The key of the first delivery, while its echo is still due.
    UINT echoKey_ = 0;
    // A change no step holds is to be told: one message however many hooks report it meanwhile.
    bool stepLossDue_ = false;
};
