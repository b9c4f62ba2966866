// The render window: the one native window of the program. It owns the top-level sprites, a
// back buffer at logical resolution, a 200 x 200 grid of dirty 64-pixel cells and the render thread
// that composes changed cells at most every 50 ms and hands those whose pixels came out different
// to the window's presenter (only the UI thread paints; an idle window presents nothing). It
// delivers sprite messages (window message 0x500), keeps the thread events of workers and waits for
// them when it is destroyed.
//
// Threads: the UI thread handles messages and changes sprites; the render thread runs RenderFrame.
// Workers post sprite messages, register thread events and poll CurrentRenderWindow.
// Lock order: frameLock, then listLock or a sprite's lock (parent before child); the pending-message
// lock and the registry lock are leaves. frameLock is held by the render thread for a whole frame
// and by the UI thread around every change of the top-level list and of the window's layout.
#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/pixel_buffer.h"
#include "core/sync.h"
#include "platform/clock.h"
#include "platform/host_window.h"
#include "platform/window_types.h"
#include "ui/effect_sprites.h"
#include "ui/sprite.h"
#include "ui/progress.h"
#include "ui/tip_sprite.h"
#include "ui/window_frame.h"

class CRenderWindow;

// The main render window: `constructed` is set by the constructor (dialog parent, window-exists
// test); `created` is set when the native window is created and is what the render thread and the
// polling workers watch: they end once it is null. Both are cleared first thing on destruction.
struct CurrentRenderWindowPointers {
    std::atomic<CRenderWindow*> constructed{nullptr};
    std::atomic<CRenderWindow*> created{nullptr};
};
extern CurrentRenderWindowPointers CurrentRenderWindow;

// True from the construction of a render window until the end of its destructor's body: a sprite
// that outlives its window (a dialog kept by an object destroyed later) leaves the window alone.
bool IsRenderWindowAlive(const CRenderWindow* window);

// For worker threads of the toolkit and the album: an auto-reset event in the thread-event list of
// the current render window, which waits for it when it closes; null when no window is created.
std::shared_ptr<AutoResetEvent> RegisterThreadEvent();

constexpr int kGridCells = 200;                  // cells per side of the dirty grid
constexpr int kFrameIntervalMs = 50;             // at most 20 frames a second
constexpr int kFullRefreshFrames = 200;          // every 200th frame recomposes everything
constexpr int kThreadExitWaitMs = 5000;          // how long destruction waits for workers
constexpr UINT kHoverTimerId = 99;
constexpr int kMinTrackWidth = 980;
constexpr int kMinTrackHeight = 610;

// Ids and z-orders of the window's own sprites.
constexpr int kFrameSpriteId = 16777215;
constexpr int kBusySpriteId = 16777214;
constexpr int kTipSpriteId = 16777213;
constexpr int kBusyZOrder = 169;                // above every dialog (kDialogZOrderLast)
constexpr int kTipZOrder = 171;
constexpr int kFocusZOrder = 170;
constexpr int kRootLayerZOrder = 159;

struct RenderWindowOptions {
    Clock* clock = nullptr;          // the steady clock when null
    bool startRenderThread = true;   // tests drive RenderFrame themselves
    bool maximise = true;
    int dpi = 0;                     // 0: the screen's logical density
    int width = kMinTrackWidth;      // size before the window is shown maximised
    int height = kMinTrackHeight;
    bool loadResources = true;       // text table and skins from the program folder at creation
    std::filesystem::path programFolder;  // the executable's folder when empty
};

// A sprite the window owns; what it draws comes with the classes that derive from it.
class CWindowPartSprite : public CMessageSprite {
public:
    bool CanFocus() override { return false; }
};

struct HotKeyEntry {
    UINT key;
    UINT modifiers;
    CSprite* sprite;
    int command;
};

class CRenderWindow : public WindowMessageSink {
public:
    explicit CRenderWindow(const RenderWindowOptions& options = {});
    ~CRenderWindow() override;
    CRenderWindow(const CRenderWindow&) = delete;
    CRenderWindow& operator=(const CRenderWindow&) = delete;

    // Creates the native window (WM_CREATE) and initialises it (OnInitDialog). False when either
    // fails; the window is then destroyed again.
    bool CreateAndInitialise(const std::u16string& title);
    // CreateAndInitialise, then delivers messages until the window is destroyed. Returns 1 when the
    // window ran, -1 when it could not be created.
    int DoModal(const std::u16string& title);
    void DestroyWindow();

    // Message handlers; derived windows override and call the base.
    int64_t OnWindowMessage(UINT message, uint64_t wParam, int64_t lParam) override;
    virtual int OnCreate();
    virtual bool OnInitDialog();
    virtual void Layout(int width, int height);
    virtual void OnDestroy();
    virtual void OnClose() { DestroyWindow(); }
    virtual void OnTimer(UINT id) {}
    virtual void OnGetMinMaxInfo(MINMAXINFO* info);
    // Mouse and keyboard messages; routed to sprites by the input layer.
    virtual int64_t OnInputMessage(UINT message, uint64_t wParam, int64_t lParam) { return 0; }

    void InvalidateAll();
    // Marks the cells under a rectangle in back-buffer coordinates; never outside the grid.
    void InvalidateWindowRect(const RECT* logicalRect);
    bool IsCellDirty(int column, int row) const;

    std::shared_ptr<AutoResetEvent> RegisterThreadEvent();
    // Waits until every registered thread event is signalled, at most timeoutMs, presenting frames
    // in between. True when all were signalled.
    bool WaitForThreadEvents(int timeoutMs);
    // A wait of the UI thread (a transition, a replayed click, a pause): checks done every frame
    // interval and presents what the render thread finished meanwhile. False when timeoutMs passed
    // first.
    bool WaitPresenting(const std::function<bool()>& done, int timeoutMs);

    // Top-level list changes, under frameLock.
    void AddTopLevel(CSprite* sprite);
    void DetachTopLevel(CSprite* sprite);
    void ForgetTopLevel(CSprite* sprite);
    std::vector<CSprite*> TopLevelSnapshot();

    bool CopyBackBufferRect(RECT* rect, PixelBuffer* out);
    void ShowBusy(RECT* rect);
    // The click ripple centred on the cursor (see ShowClickWave(POINT)).
    void ShowClickWave();
    void HideBusy();

    bool QueueSpriteMessage(SpriteMessage* record);
    int PendingSpriteMessages();
    // Whether a message of this code to this target is queued and not yet delivered.
    bool HasPendingSpriteMessage(const CSprite* target, int32_t message);

    void RenderFrame(DWORD now);
    void ComposeCell(int x0, int y0, int x1, int y1);
    // ComposeCell; true when the cell's pixels differ from what it held before.
    bool ComposeCellChanged(int x0, int y0, int x1, int y1);
    void BlitCell(int x0, int y0, int x1, int y1);
    void SortTopLevelSprites();

    void RemoveHotKeys(CSprite* sprite);
    void SetCursorId(int id);

    // The clock of the window's frames (dialog fades measure time on it).
    Clock& clock() { return *clock_; }
    // Effects of closing dialogs and clicked buttons. FadeOutRect leaves a fading after-image of a
    // rectangle (back-buffer coordinates): the image when it has exactly the rectangle's size, else
    // the window's own pixels there; the after-image is 10 px larger on every side. ShowClickWave
    // starts a 200 x 200 ripple centred on a back-buffer point. Both show nothing when the sprite
    // cannot be made.
    void FadeOutRect(const RECT* rect, const PixelBuffer* image);
    void ShowClickWave(POINT point);
    // Fills the dim layer with the grey copy of the back buffer (before the layer is shown).
    bool BuildDimLayer();

    HostWindow& host() { return host_; }
    double Scale() const { return scale_.load(); }
    int LogicalWidth() const { return logicalWidth_.load(); }
    int LogicalHeight() const { return logicalHeight_.load(); }
    // The drawing area's size now, from the window's client size, which the frames take up only
    // when they next run (the last frame's size while the window has none).
    int AreaWidth() const;
    int AreaHeight() const;
    bool IsActive() const { return active.load() != 0; }
    // Copy of the composed back buffer (frame lock held); false when there is none.
    bool CopyBackBuffer(PixelBuffer* out);

    std::recursive_mutex frameLock;
    std::recursive_mutex listLock;
    std::atomic<int32_t> ready{0};
    std::atomic<int32_t> active{0};
    std::atomic<CSprite*> focus{nullptr};
    std::vector<CSprite*> popupStack;
    std::vector<HotKeyEntry> hotKeys;
    std::vector<CSprite*> captureList;

protected:
    int64_t DeliverSpriteMessage(int64_t lParam);
    void OnSize(UINT type, int cx, int cy);
    void OnActivate(UINT state);
    int64_t OnDropMessage(UINT message, const DroppedFiles* files);
    void RenderThreadProc();
    void MarkAllDirtyUnlocked();

    RenderWindowOptions options_;
    Clock* clock_;
    HostWindow host_;
    std::atomic<double> scale_{1.0};
    std::atomic<int> clientWidth_{0};
    std::atomic<int> clientHeight_{0};
    std::atomic<int> logicalWidth_{0};
    std::atomic<int> logicalHeight_{0};
    PixelBuffer backBuffer_;
    PixelBuffer upscaleImage_;
    std::vector<uint8_t> cellBefore_;  // a cell's pixels before it is recomposed (render thread)
    std::array<std::atomic<uint8_t>, kGridCells * kGridCells> dirtyCells_;
    int frameCounter_ = 0;
    std::vector<CSprite*> topLevel_;
    std::vector<CSprite*> zOrdered_;
    std::vector<std::shared_ptr<AutoResetEvent>> threadEvents_;
    std::mutex pendingLock_;
    std::vector<SpriteMessage*> pendingMessages_;
    std::thread renderThread_;
    std::atomic<bool> stopRender_{false};
    std::atomic<bool> blendTablesBuilt_{false};

public:
    // The window's own sprites; declared last so that they are destroyed while the lists they leave
    // on destruction still exist.
    CFrame frame;
    CSProgress busyIndicator;
    CSTip tip;
    CSFocusIndicate focusIndicator;
    CDialogBaseLayer rootLayer;
};
