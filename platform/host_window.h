// The one native window of the program, in the window-system terms of window_types.h: messages
// arrive at a sink (synchronously for what the window system sends, queued for what is posted),
// timers tick as WM_TIMER, dropped files arrive as WM_DROPFILES, and the window's pixels come from
// its Presenter, which the UI thread paints when the render thread commits cells.
//
// Threads: PostMessage, IsWindow, client size, the presenter's render-side calls and
// RequestPresent from any thread; everything else on the user-interface thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/presenter.h"
#include "platform/window_types.h"

class WindowMessageSink {
public:
    virtual ~WindowMessageSink() = default;
    virtual int64_t OnWindowMessage(UINT message, uint64_t wParam, int64_t lParam) = 0;
};

// Files dropped on the window (or dragged over it), in client coordinates (device pixels).
struct DroppedFiles {
    POINT point;
    std::vector<std::filesystem::path> files;
};

class HostWindow {
public:
    explicit HostWindow(WindowMessageSink* sink);
    ~HostWindow();
    HostWindow(const HostWindow&) = delete;
    HostWindow& operator=(const HostWindow&) = delete;

    // Makes the native window (hidden) and sends WM_GETMINMAXINFO and WM_CREATE; a WM_CREATE result
    // of -1 destroys it again. False when the window could not be made or creation was refused.
    bool Create(const std::u16string& title, int width, int height);
    // The window has no system frame: the program draws its own and moves and sizes the window with
    // the calls below.
    void ShowMaximized();
    // Back to the rectangle the window had before it was maximised.
    void ShowNormal();
    void ShowMinimized();
    bool IsMaximized() const;
    // The window's rectangle on the screen (device pixels); empty without a window.
    RECT WindowRect() const;
    // The cursor's position on the screen (device pixels).
    POINT CursorScreenPosition() const;
    // Places the window at a screen rectangle; false without a window.
    bool MoveWindow(const RECT& screenRect);
    // True where the window system refuses to let a client place its own window (Wayland): moves and
    // resizes are then handed to the system with the two calls below, which return false when the
    // system declines.
    bool ClientPlacementRefused() const;
    bool StartSystemMove();
    bool StartSystemResize(UINT edges);
    // Delivers a message to the sink at once, as the window system does.
    int64_t SendMessage(UINT message, uint64_t wParam, int64_t lParam);
    void Resize(int width, int height);
    void SetTitle(const std::u16string& title);
    void SetFocus();
    // Sends WM_DESTROY, then closes the native window; pending posted messages are never delivered.
    void Destroy();
    bool IsWindow() const { return alive_.load(); }

    // Queues a message for the UI thread; false when the window is gone.
    bool PostMessage(UINT message, uint64_t wParam, int64_t lParam);

    int ClientWidth() const { return clientWidth_.load(); }
    int ClientHeight() const { return clientHeight_.load(); }
    bool IsMinimized() const { return minimized_.load(); }
    // Logical pixels per inch of the window's screen.
    int LogicalDpi() const;
    POINT CursorPosition() const;

    // Timers tick on the UI thread as WM_TIMER with the id; a second SetTimer with the same id
    // restarts it.
    bool SetTimer(UINT id, UINT intervalMs);
    void KillTimer(UINT id);
    // Cursor by resource id (IDC_ARROW, IDC_IBEAM, IDC_WAIT, ...).
    void SetCursorId(int id);
    // Drags the files out of the window as a file list (text/uri-list), copy or move allowed; runs
    // until the drop or the cancel. The drop effect the target chose: DROPEFFECT_NONE, _COPY or
    // _MOVE.
    int DragFilesOut(const std::vector<std::filesystem::path>& files);

    // Text input: while enabled the input method is on for the window, and what it commits arrives
    // as WM_CHAR, one UTF-16 unit each (a surrogate pair as two messages in a row). caret is the
    // text caret in client coordinates (device pixels): the input method shows its candidates there.
    void SetTextInput(bool enabled, RECT caret);
    bool TextInputEnabled() const;

    Presenter& presenter() { return presenter_; }
    // Paints what the presenter holds now (UI thread). Waits that keep the window alive call it.
    void PresentNow();

    // Runs a loop that delivers messages until the window is destroyed.
    void RunUntilDestroyed();

private:
    // Called by the presenter on the render thread: asks the interface thread to show a frame.
    void PostPresentEvent();
    friend struct HostWindowPrivate;
    struct Impl;
    WindowMessageSink* sink_;
    std::unique_ptr<Impl> impl_;
    Presenter presenter_;
    std::atomic<bool> alive_{false};
    std::atomic<int> clientWidth_{0};
    std::atomic<int> clientHeight_{0};
    std::atomic<bool> minimized_{false};
    RECT normalRect_{0, 0, 0, 0};
};
