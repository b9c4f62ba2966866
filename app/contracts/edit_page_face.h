// An editor tab as the tools, the commands' openers, the savers and the editor's own panels see it:
// its document, the metadata of the file it came from, its undo history and view, and the few
// page operations they ask for. The editor page (app/edit_page.h) is the one implementation.
//
// Ownership: the page owns its document, metadata and history; the references stay valid for the
// page's life, except that the document's pixels are in the page's swap file while it is not the
// current tab.
//
// Threads: UI thread only.
#pragma once

#include <cstdint>

#include "ui/tab_page.h"

class COVDoc;
class CTool;
class EditViewFace;
class HistoryStore;
class ImageMetadata;

// Page flag bits (CSprite::flags).
constexpr uint32_t kEditPageFlag = 0x200;
constexpr uint32_t kCutoutPageFlag = 0x400;
// Either bit: the tab strip's close button leaves the page alone.
constexpr uint32_t kUnclosablePageFlags = 0xC000;

class EditPageFace : public CSTabPage {
public:
    using CSTabPage::CSTabPage;

    virtual COVDoc& Document() = 0;
    virtual ImageMetadata& Metadata() = 0;
    virtual HistoryStore& History() = 0;
    virtual EditViewFace& View() = 0;
    // True while the document lives in the page's swap file (the page is not the current tab).
    virtual bool IsSwappedOut() const = 0;
    // Re-renders the view from the document and refreshes the side panels.
    virtual void RefreshView() = 0;
    // Called by a saver after the document was written: the current step becomes the saved one.
    virtual void MarkSaved() = 0;
    // Undo (-1) or redo (+1) one step; false when there is no such step or its replay failed.
    virtual bool StepHistory(int delta) = 0;
    // Runs an editor command as a menu choice does; fromView is set by the view for the commands it
    // hands back.
    virtual void RunCommand(int id, bool fromView = false) = 0;
    // Makes tool the view's current tool through the page's tool page (null: none). False when
    // the current tool is busy or the tool refused.
    virtual bool SelectTool(CTool* tool) = 0;
    // Puts the view's tool away unless it is busy.
    virtual void DropActiveTool() = 0;
    // Stores the selection as a named mask through the masks panel; false (the selection kept)
    // when it could not be stored.
    virtual bool StoreDocMask(const char16_t* name) = 0;

    // The history index that was last saved; -1 when no step matches the saved file.
    int savedStepIndex = 0;
    int hostPage = 0;
    // Set before the page is added: the main window runs for a host application, so the page has
    // no layer frame.
    int pluginMode = 0;
};
