// The cut-out pages as the shell sees them: a tab of the main window in which the user cuts a
// subject out of a picture, by a key colour (chroma key) or by inside/outside strokes. The page
// works on its own copy of the picture, a 16-bit BGRA image whose alpha channel is the cut-out
// mask, and hands it to a result callback when the user confirms the cut-out. While a cut-out page
// is current the main tab frame does not let the user switch tabs.
//
// The editor itself (view, tools, undo log, the two kinds' algorithms) lives in the cut-out
// library, which derives it from CMaskPage and fills the services' page maker; the shell opens
// pages through it (app/cutout_opening.h).
//
// Ownership: the main tab frame owns an opened page (auto-delete). The page owns its workspace.
//
// Threads: UI thread, except that the render thread reads the working image while it draws the
// view. Whoever writes the working image's pixels holds the workspace's image lock; its buffer is
// allocated before the page is shown and never reallocated afterwards.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/pixel_buffer.h"
#include "ui/button.h"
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
constexpr int kMaskPageDoneId = 2;
constexpr int kMaskPageCancelId = 100;
// Sprite message the page posts to itself to close once the click that confirmed has been handled.
constexpr int32_t SM_MASK_PAGE_CLOSE = 11100;

// The pictures a cut-out works on: the working image, whose alpha the tools change, the reference
// copy of the source that stays untouched (tools read the original colours from it), and the
// inside/outside page's one-byte region planes.
class MaskWorkspace {
public:
    // Both images become copies of source (16-bit BGRA); a buffer of the same byte count is reused.
    // False, with both left as they were, when the source is empty or a copy cannot be allocated.
    bool SetImage(const PixelBuffer* source);
    // Appends three empty one-byte planes; false when memory runs out.
    bool AddRegionPlanes();
    // Frees every plane and empties the list.
    void ClearPlanes();
    int PlaneCount();
    // Plane i or null; the list only grows while a page lives, so the record stays valid.
    PixelBuffer* Plane(int index);

    PixelBuffer* Working() { return working_; }
    const PixelBuffer* Working() const { return working_; }
    const PixelBuffer* Reference() const { return reference_; }
    int Width() const { return working_.get()->width; }
    int Height() const { return working_.get()->height; }

    // Held by every writer of the working image's pixels and by the view while it reads them.
    // Never taken before a sprite lock by its holder.
    std::mutex imageLock;
    // Guards the plane list.
    std::recursive_mutex lock;
    // Set whenever the working image (or a plane) changed; the view renders again and clears it.
    std::atomic<int32_t> changed{0};

private:
    ScopedPixelBuffer working_;
    ScopedPixelBuffer reference_;
    std::vector<std::unique_ptr<ScopedPixelBuffer>> planes_;
};

// The page as the shell and the result callbacks see it. The cut-out library derives the editor
// from it; the OK and Cancel buttons are created by that editor and handled here.
class CMaskPage : public CSTabPage {
public:
    explicit CMaskPage(const char16_t* title);
    ~CMaskPage() override;

    int64_t OnSpriteMessage(SpriteMessage* message) override;

    // The working image; its alpha is the cut-out mask. Null before an image was set.
    const PixelBuffer* WorkingImage() const;
    PixelBuffer* WorkingImage();
    // The mask undo file (empty before one was made).
    virtual std::filesystem::path UndoFilePath() const { return {}; }
    // Stops what the page runs in the background (the shell calls it before the page goes).
    virtual void StopWork() {}
    // What OK does: hands the page to the callback; a nonzero result closes the page once the
    // current message has been handled. Returns the callback's result (0 without a callback: the
    // page then stays, as the buttons do nothing without one).
    int Confirm();
    // What Cancel does: with a callback, asks "cancelmatwar"; on Yes the callback gets null and a
    // nonzero result closes the page. Returns whether the page is closing.
    bool AskCancel();

    MaskDoneCallback callback = nullptr;
    char16_t sourcePath[kMaskSourcePathLength] = {};
    // 1 when sourcePath only proposes a name (the editor page's document is held by no file yet).
    int32_t sourcePathIsProposal = 0;
    // The page that was current when the cut-out page was opened (an editor page, the album or
    // null), and its registry key: the page may have gone since.
    CSTabPage* sourcePage = nullptr;
    int32_t sourcePageKey = 0;
    MaskWorkspace workspace;

    CSButton doneButton;    // id 2
    CSButton cancelButton;  // id 100

private:
    void RequestClose();
};
