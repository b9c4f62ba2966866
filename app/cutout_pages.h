// The cut-out pages: a tab of the main window in which the user cuts a subject out of a picture,
// by a key colour (chroma key) or by inside/outside strokes. The page works on its own copy of the
// picture, a 16-bit BGRA image whose alpha channel is the cut-out mask, and hands it to a result
// callback when the user confirms the cut-out. While a cut-out page is current the main tab frame
// does not let the user switch tabs.
//
// The cutting tools themselves come with the cut-out editor; the page already keeps the working
// image, its untouched reference, the mask undo file and the current tool, shows the working image
// and offers the buttons that confirm or abandon the cut-out.
//
// Ownership: the main tab frame owns an opened page (auto-delete). The page owns its workspace and
// undo log; the undo file is deleted with the page.
//
// Threads: UI thread. The render thread draws the page's view, which borrows the working image,
// under the view's lock: the working image's buffer is replaced only under that lock, and whoever
// changes its pixels calls RefreshImage afterwards.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "core/pixel_buffer.h"
#include "ui/button.h"
#include "ui/pic_view.h"
#include "ui/tab_page.h"

class CMaskPage;
// Called with the page when the user confirms the cut-out; nonzero lets the page close (the tab
// frame then shows the page it came from), 0 keeps it open.
using MaskDoneCallback = int (*)(CMaskPage* page);

// Kinds of OpenMaskPage.
constexpr int kMaskPageChromaKey = 0;
constexpr int kMaskPageInsideOutside = 1;

constexpr int kMaskSourcePathLength = 1024;  // UTF-16 units, terminator included

// Ids of the page's sprites.
constexpr int kMaskPageViewId = 1;
constexpr int kMaskPageDoneId = 2;
constexpr int kMaskPageCancelId = 3;
constexpr int kMaskPageButtonHeight = 26;
constexpr int kMaskPageButtonWidth = 100;
constexpr int kMaskPageButtonGap = 10;
// Sprite message the page posts to itself to close once the click that confirmed has been handled.
constexpr int32_t SM_MASK_PAGE_CLOSE = 11100;

// A tool of the cut-out editor: selected on a page with CMaskPage::SetActiveTool.
class CMaskTool {
public:
    virtual ~CMaskTool() = default;
    // Called when the tool becomes the page's tool; false refuses (the page keeps no tool then).
    virtual bool Activate(CMaskPage* page);
    // Called when the tool stops being the page's tool.
    virtual void Deactivate();
};

// The pictures a cut-out works on: the working image, whose alpha the tools change, and the
// reference copy of the source that stays untouched (tools read the original colours from it).
class MaskWorkspace {
public:
    // Both images become copies of source (16-bit BGRA). False, with both left as they were, when
    // the source is empty or a copy cannot be allocated.
    bool SetImage(const PixelBuffer* source);

    PixelBuffer* Working() { return working_; }
    const PixelBuffer* Working() const { return working_; }
    const PixelBuffer* Reference() const { return reference_; }

private:
    ScopedPixelBuffer working_;
    ScopedPixelBuffer reference_;
};

// The mask undo file of a page: a temporary "his" file holding the working image's alpha plane
// after each recorded change, the starting mask first. The file goes with the log.
class MaskUndoLog {
public:
    MaskUndoLog() = default;
    ~MaskUndoLog();
    MaskUndoLog(const MaskUndoLog&) = delete;
    MaskUndoLog& operator=(const MaskUndoLog&) = delete;

    // Makes the file and records the workspace's starting mask. False (no file kept) when there is
    // no working image or the file cannot be made or written.
    bool Create(const MaskWorkspace* workspace);
    // Appends the working image's current mask. False when the file cannot be written (the log then
    // keeps the records it had).
    bool Record(const MaskWorkspace* workspace);
    // Puts the mask recorded before the last one back into the working image and forgets the last
    // record. False when only the starting mask is left or the file cannot be read.
    bool Undo(MaskWorkspace* workspace);

    int Count() const { return count_; }
    const std::filesystem::path& Path() const { return path_; }

private:
    bool WriteMask(const PixelBuffer* image, int index);

    std::filesystem::path path_;
    int count_ = 0;
    int width_ = 0;
    int height_ = 0;
};

class CMaskPage : public CSTabPage {
public:
    explicit CMaskPage(const char16_t* title);
    ~CMaskPage() override;

    // The view and the two buttons; false when one cannot be made.
    bool OnCreate() override;
    void SetRect(int x, int y, int w, int h) override;
    int64_t OnSpriteMessage(SpriteMessage* message) override;

    // The working image; its alpha is the cut-out mask. Null before an image was set.
    const PixelBuffer* WorkingImage() const;
    PixelBuffer* WorkingImage();
    // Selects a mask tool; null deselects the current one. False when the tool refuses (no tool is
    // selected then).
    bool SetActiveTool(CMaskTool* tool);
    CMaskTool* ActiveTool() const { return activeTool_; }
    // Shows the working image again after its pixels changed.
    void RefreshImage();
    // What the confirm button does: hands the page to the callback; a nonzero result closes the
    // page once the current message has been handled. Returns the callback's result (1 without a
    // callback).
    int Confirm();
    // Leaves the page without handing the cut-out on.
    void Abandon();

    MaskDoneCallback callback = nullptr;
    char16_t sourcePath[kMaskSourcePathLength] = {};
    // The page that was current when the cut-out page was opened (an editor page, the album or
    // null), and its registry key: the page may have gone since.
    CSTabPage* sourcePage = nullptr;
    int32_t sourcePageKey = 0;
    MaskWorkspace workspace;
    MaskUndoLog undoLog;

    CSPicView view;
    CSButton doneButton;
    CSButton cancelButton;

private:
    void RequestClose();

    CMaskTool* activeTool_ = nullptr;
};

// The chroma-key cut-out page (title key "pageBluescreen").
class CBlueMaskPage : public CMaskPage {
public:
    explicit CBlueMaskPage(const char16_t* title) : CMaskPage(title) {}
};

// The inside/outside cut-out page (title key "pageInout").
class CInOutMaskPage : public CMaskPage {
public:
    explicit CInOutMaskPage(const char16_t* title) : CMaskPage(title) {}
};

// Opens a cut-out page of kind (0 chroma key, 1 inside/outside) on a copy of source16 in the main
// window, with the callback and the source path (null or empty for none; a path longer than the
// page holds is refused). The page becomes current and the page that was current is kept as its
// source page. False, told to the user ("unexpect") when the page cannot be made, for an unknown
// kind, without a main window or when the path is too long.
bool OpenMaskPage(const PixelBuffer& source16, int kind, MaskDoneCallback callback, const char16_t* sourcePath);
