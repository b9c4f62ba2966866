// One editor tab: the document being edited, the metadata of the file it came from, its undo
// history and the saved step index that says whether it has unsaved changes.
//
// Ownership: the tab frame owns the page once it is added (auto-delete); the page owns its
// document, metadata and history, and deletes its history file with itself.
//
// Threads: UI thread; the render thread draws the page under the tab frame's lock.
#pragma once

#include <functional>
#include <string>

#include "app/history_store.h"
#include "core/document.h"
#include "formats/image_metadata.h"
#include "ui/tab_page.h"

// Page flag bits (CSprite::flags).
constexpr uint32_t kEditPageFlag = 0x200;
constexpr uint32_t kCutoutPageFlag = 0x400;
// Either bit: the tab strip's close button leaves the page alone.
constexpr uint32_t kUnclosablePageFlags = 0xC000;

class CSEditPage : public CSTabPage {
public:
    explicit CSEditPage(const char16_t* title);
    ~CSEditPage() override;

    // Creates the page's sprites and its history file; false when either fails (the caller then
    // drops the page).
    bool OnCreate() override;
    void SetRect(int x, int y, int w, int h) override;
    void ReleaseBuffers(bool release) override;

    // Asked before the page is closed. True when it may go: unchanged, or the user declined or
    // completed the save question ("onclosesave"); false keeps the page (cancelled, or the save did
    // not bring the saved index up to the current step).
    virtual bool CanClose();
    // True while the history stands beyond the last saved step.
    bool IsModified() const;
    // Called by a saver after the document was written: the current step becomes the saved one.
    void MarkSaved();

    COVDoc& Document() { return doc_; }
    ImageMetadata& Metadata() { return metadata_; }
    HistoryStore& History() { return history_; }

    int savedStepIndex = 0;
    int hostPage = 0;

    // The save command of the page's view; installed by the editor workspace. Returns after the
    // save ran (or was cancelled); the page then compares the saved index with the current step.
    static std::function<void(CSEditPage*)>& SaveCommand();

protected:
    COVDoc doc_;
    ImageMetadata metadata_;
    HistoryStore history_;
};
