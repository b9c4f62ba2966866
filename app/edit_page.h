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

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "app/history_store.h"
#include "core/document.h"
#include "core/pixel_buffer.h"
#include "formats/image_metadata.h"
#include "ui/tab_page.h"

// Page flag bits (CSprite::flags).
constexpr uint32_t kEditPageFlag = 0x200;
constexpr uint32_t kCutoutPageFlag = 0x400;
// Either bit: the tab strip's close button leaves the page alone.
constexpr uint32_t kUnclosablePageFlags = 0xC000;

// The preview kept for a swapped-out page fits in this box.
constexpr int kPagePreviewWidth = 200;
constexpr int kPagePreviewHeight = 150;

class CSPagePicture;

class CSEditPage : public CSTabPage {
public:
    explicit CSEditPage(const char16_t* title);
    ~CSEditPage() override;

    // Creates the page's sprites and its history file, and registers its hot keys; false when a
    // sprite or the history file cannot be made (the caller then drops the page).
    bool OnCreate() override;
    void SetRect(int x, int y, int w, int h) override;
    // Clears the document, then frees the sprites' buffers.
    void ReleaseBuffers(bool release) override;
    // Ctrl+Z undo, Ctrl+Y redo.
    void OnKeyDown(UINT key, UINT repeat, UINT flags) override;
    // Hot keys reach only sprites that can hold the focus.
    bool CanFocus() override { return true; }
    bool ShowsFocusFrame() override { return false; }

    // Swap out: writes the document to the page's swap file and clears it. On any failure the
    // document stays in memory (and the swap file is given up).
    void OnDeactivate() override;
    // Reload from the swap file; false (the switch is refused) when it cannot be read.
    bool OnActivate() override;
    // The preview made at the last swap out; null while the page is current.
    const PixelBuffer* PreviewImage() override;

    // Asked before the page is closed. True when it may go: unchanged, or the user declined or
    // completed the save question ("onclosesave"); false keeps the page (cancelled, no box could be
    // shown, or the save did not bring the saved index up to the current step). The page's hot keys
    // are removed exactly when the answer is true.
    virtual bool CanClose();
    // True while the history stands on another step than the last saved one (beyond it, before it
    // after an undo, or the saved step was cut or dropped).
    bool IsModified() const;
    // Called by a saver after the document was written: the current step becomes the saved one.
    void MarkSaved();
    // Rebuilds the picture the page shows from the document (after a step was replayed or the
    // document changed).
    void RefreshView();
    // Undo (-1) or redo (+1) one step; false when there is no such step or its replay failed.
    bool StepHistory(int delta);
    // The history hook's work when a step was appended at index: a saved step at or after it was
    // cut. An owner that replaces History().onStepRecorded calls this from its own hook.
    void NoteStepRecorded(int index);

    // True while the document lives in the swap file.
    bool IsSwappedOut() const { return swappedOut_; }
    const std::filesystem::path& SwapFilePath() const { return swapFilePath_; }

    COVDoc& Document() { return doc_; }
    ImageMetadata& Metadata() { return metadata_; }
    HistoryStore& History() { return history_; }

    int savedStepIndex = 0;
    int hostPage = 0;

    // Makes the swap file; MakeTempFileName("pagemem") when empty (tests point it elsewhere).
    std::function<std::filesystem::path()> makeSwapFileName;

    // The save command of the page's view; installed by the editor workspace. Returns after the
    // save ran (or was cancelled); the page then compares the saved index with the current step.
    static std::function<void(CSEditPage*)>& SaveCommand();
    // Writes a host page's bottom layer back to the host application; installed by plug-in mode.
    static std::function<void(CSEditPage*)>& ApplyToHostHook();

protected:
    COVDoc doc_;
    ImageMetadata metadata_;
    HistoryStore history_;

private:
    bool SwapOut();
    void BuildPreview();
    void RemoveOwnHotKeys();

    std::unique_ptr<CSPagePicture> picture_;
    std::filesystem::path swapFilePath_;
    bool swappedOut_ = false;
    ScopedPixelBuffer preview_;
    // A hot key arrives twice while the page holds the focus: from the hot-key table, then as the
    // focus's key. The key of the first delivery, while its echo is still due.
    UINT echoKey_ = 0;
};
