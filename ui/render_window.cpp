#include "ui/render_window.h"

#include "ui/input_router.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <unordered_set>

#include "platform/display_scale.h"
#include "platform/ui_application.h"
#include "ui/popup_sprite.h"
#include "ui/resource_manager.h"
#include "ui/blend_tables.h"
#include "ui/sprite_message.h"
#include "ui/sprite_registry.h"
#include "ui/upscale.h"

CurrentRenderWindowPointers CurrentRenderWindow;

std::shared_ptr<AutoResetEvent> RegisterThreadEvent()
{
    CRenderWindow* window = CurrentRenderWindow.created.load();
    return window ? window->RegisterThreadEvent() : nullptr;
}

namespace {

std::mutex LiveWindowsLock;
std::unordered_set<const CRenderWindow*>& LiveWindows()
{
    static auto* windows = new std::unordered_set<const CRenderWindow*>;
    return *windows;
}

// While waiting for workers the UI thread presents a frame at least this often.
constexpr int kPresentSliceMs = kFrameIntervalMs;
// The render thread's pause after a frame that overran the interval.
constexpr uint32_t kOverrunPauseMs = 1;
// The render thread checks for its window this often until the window is ready.
constexpr uint32_t kReadyPollMs = 100;

bool CreateWindowPart(CSprite& sprite, CRenderWindow* window, int id, RECT rect, int zOrder, bool shown)
{
    if (!sprite.Create(nullptr, window, id, &rect, zOrder))
        return false;
    window->AddTopLevel(&sprite);
    if (!shown) {
        sprite.visible = 0;
        RECT whole{0, 0, 0, 0};
        sprite.InvalidateRect(&whole, 1);
        sprite.FreeBackBuffers();
    }
    return true;
}

}  // namespace

CRenderWindow::CRenderWindow(const RenderWindowOptions& options)
    : options_(options), clock_(options.clock ? options.clock : &SteadyClock()), host_(this)
{
    InitPixelBuffer(&backBuffer_);
    InitPixelBuffer(&upscaleImage_);
    {
        std::lock_guard<std::recursive_mutex> guard(frameLock);
        MarkAllDirtyUnlocked();
    }
    CurrentRenderWindow.constructed = this;
    std::lock_guard<std::mutex> live(LiveWindowsLock);
    LiveWindows().insert(this);
}

bool IsRenderWindowAlive(const CRenderWindow* window)
{
    if (!window)
        return false;
    std::lock_guard<std::mutex> live(LiveWindowsLock);
    return LiveWindows().count(window) != 0;
}

CRenderWindow::~CRenderWindow()
{
    if (host_.IsWindow())
        host_.Destroy();
    stopRender_ = true;
    if (renderThread_.joinable())
        renderThread_.join();
    CRenderWindow* self = this;
    CurrentRenderWindow.created.compare_exchange_strong(self, nullptr);
    self = this;
    {
        std::lock_guard<std::recursive_mutex> guard(frameLock);
        std::vector<CSprite*> list;
        list.swap(topLevel_);
        for (CSprite* sprite : list)
            if (IsSpriteAlive(sprite) && sprite->autoDelete.load()) {
                sprite->ReleaseBuffers(true);
                delete sprite;
            }
        std::lock_guard<std::recursive_mutex> listGuard(listLock);
        zOrdered_.clear();
    }
    {
        // Records that were never delivered are freed here.
        std::lock_guard<std::mutex> guard(pendingLock_);
        for (SpriteMessage* record : pendingMessages_)
            delete record;
        pendingMessages_.clear();
    }
    FreePixelBuffer(&backBuffer_);
    FreePixelBuffer(&upscaleImage_);
    ForgetInputRouter(this);
    CurrentRenderWindow.constructed.compare_exchange_strong(self, nullptr);
    std::lock_guard<std::mutex> live(LiveWindowsLock);
    LiveWindows().erase(this);
}

bool CRenderWindow::CreateAndInitialise(const std::u16string& title)
{
    if (!host_.Create(title, options_.width, options_.height))
        return false;
    if (!OnInitDialog()) {
        DestroyWindow();
        return false;
    }
    return true;
}

int CRenderWindow::DoModal(const std::u16string& title)
{
    if (!CreateAndInitialise(title))
        return -1;
    host_.RunUntilDestroyed();
    return 1;
}

void CRenderWindow::DestroyWindow()
{
    host_.Destroy();
}

int64_t CRenderWindow::OnWindowMessage(UINT message, uint64_t wParam, int64_t lParam)
{
    // Input, drops, focus and popups go through the window's router first; it leaves everything
    // else (and the messages it only observes) to the window.
    int64_t routed = 0;
    if (InputRouterFor(this).RouteWindowMessage(message, wParam, lParam, &routed))
        return routed;
    switch (message) {
    case WM_CREATE:
        return OnCreate();
    case WM_DESTROY:
        OnDestroy();
        return 0;
    case WM_SIZE: {
        const POINT size = PointFromParam(lParam);
        OnSize(static_cast<UINT>(wParam), static_cast<uint16_t>(size.x), static_cast<uint16_t>(size.y));
        return 0;
    }
    case WM_GETMINMAXINFO:
        OnGetMinMaxInfo(reinterpret_cast<MINMAXINFO*>(lParam));
        return 0;
    case WM_ACTIVATE:
        OnActivate(static_cast<UINT>(wParam));
        return 0;
    case WM_ERASEBKGND: {
        std::lock_guard<std::recursive_mutex> guard(frameLock);
        MarkAllDirtyUnlocked();
        return 1;
    }
    case WM_CLOSE:
        OnClose();
        return 0;
    case WM_TIMER:
        OnTimer(static_cast<UINT>(wParam));
        return 0;
    case WM_SPRITE_MESSAGE:
        return DeliverSpriteMessage(lParam);
    case WM_DROPFILES:
    case WM_APP_DRAGOVER:
        return OnDropMessage(message, reinterpret_cast<const DroppedFiles*>(wParam));
    default:
        if ((message >= WM_MOUSEMOVE && message <= WM_MOUSEWHEEL) || (message >= WM_KEYDOWN && message <= WM_CHAR))
            return OnInputMessage(message, wParam, lParam);
        return 0;
    }
}

int CRenderWindow::OnCreate()
{
    CurrentRenderWindow.created = this;
    auto fail = [this] {
        const char16_t* text = Resources.Text(u"errinit");
        Resources.ShowMessage(text ? text : u"errinit");
        CRenderWindow* self = this;
        CurrentRenderWindow.created.compare_exchange_strong(self, nullptr);
        return -1;
    };
    if (options_.loadResources && !Resources.Init(options_.programFolder))
        return fail();
    frame.bare = !options_.loadResources;
    if (!CreateWindowPart(frame, this, kFrameSpriteId, {0, 0, 100, 100}, 0, true))
        return fail();
    WriteLogLine(&Resources, "Frame Created");
    if (!CreateWindowPart(busyIndicator, this, kBusySpriteId, {0, 0, 64, 64}, kBusyZOrder, false))
        return fail();
    WriteLogLine(&Resources, "Prog Created");
    // The tip balloon needs the basic skin; a window made without the program's resources has no
    // tip (its router shows none) instead of failing.
    if (CreateWindowPart(tip, this, kTipSpriteId, {0, 0, 64, 16}, kTipZOrder, false))
        InputRouterFor(this).SetTip(&tip, &tip);
    else if (options_.loadResources)
        return fail();
    WriteLogLine(&Resources, "Tip Created");
    // The focus marker needs "kbd.png": like the tip, a window made without the program's
    // resources goes without it.
    if (!CreateWindowPart(focusIndicator, this, kTipSpriteId, {0, 0, 100, 100}, kFocusZOrder, false) &&
        options_.loadResources)
        return fail();
    if (!CreateWindowPart(rootLayer, this, kTipSpriteId, {0, 0, 100, 100}, kRootLayerZOrder, false))
        return fail();
    {
        std::lock_guard<std::recursive_mutex> guard(frameLock);
        threadEvents_.reserve(32);
    }
    return 0;
}

bool CRenderWindow::OnInitDialog()
{
    if (options_.maximise)
        host_.ShowMaximized();
    else
        host_.ShowNormal();
    const double scale = ScaleForDpi(options_.dpi > 0 ? options_.dpi : host_.LogicalDpi());
    scale_ = scale;
    clientWidth_ = 100;
    clientHeight_ = 100;
    logicalWidth_ = static_cast<int>(100 / scale);
    logicalHeight_ = static_cast<int>(100 / scale);
    if (!BuildBlendTables())
        return false;
    blendTablesBuilt_ = true;
    if (options_.startRenderThread) {
        try {
            renderThread_ = std::thread(&CRenderWindow::RenderThreadProc, this);
        } catch (...) {
            return false;
        }
    }
    host_.SetTimer(kHoverTimerId, 1000);
    return true;
}

void CRenderWindow::Layout(int width, int height)
{
    frame.SetRect(0, 0, width, height);
    rootLayer.SetRect(0, 0, width, height);
}

void CRenderWindow::OnGetMinMaxInfo(MINMAXINFO* info)
{
    if (info)
        info->ptMinTrackSize = {kMinTrackWidth, kMinTrackHeight};
}

int CRenderWindow::AreaWidth() const
{
    const int client = host_.ClientWidth();
    return client > 0 ? static_cast<int>(client / scale_.load()) : logicalWidth_.load();
}

int CRenderWindow::AreaHeight() const
{
    const int client = host_.ClientHeight();
    return client > 0 ? static_cast<int>(client / scale_.load()) : logicalHeight_.load();
}

void CRenderWindow::OnSize(UINT type, int cx, int cy)
{
    frame.OnWindowSized(type);
    if (type == SIZE_MINIMIZED || cx <= 0 || cy <= 0 || logicalWidth_.load() == 0 || logicalHeight_.load() == 0)
        return;
    std::lock_guard<std::recursive_mutex> guard(frameLock);
    const int cw = std::max(clientWidth_.load(), 1);
    const int ch = std::max(clientHeight_.load(), 1);
    const int width = static_cast<int>(static_cast<int64_t>(cx) * logicalWidth_.load() / cw);
    const int height = static_cast<int>(static_cast<int64_t>(cy) * logicalHeight_.load() / ch);
    Layout(width, height);
    // Open dialogs placed in the middle stay there (a box asked before the window had its size).
    for (CSprite* sprite : std::vector<CSprite*>(popupStack))
        if (auto* popup = dynamic_cast<CPopupSprite*>(sprite))
            popup->OnHostResized(width, height);
    InvalidateAll();
}

void CRenderWindow::OnActivate(UINT state)
{
    active = state != WA_INACTIVE ? 1 : 0;
    std::lock_guard<std::recursive_mutex> guard(frameLock);
    MarkAllDirtyUnlocked();
}

void CRenderWindow::OnDestroy()
{
    {
        // Open popups close with the window, bottom first so the whole stack goes.
        InputRouter& router = InputRouterFor(this);
        while (!popupStack.empty()) {
            const size_t before = popupStack.size();
            router.ClosePopup(popupStack.front());
            if (popupStack.size() >= before)
                break;
        }
    }
    CRenderWindow* self = this;
    CurrentRenderWindow.constructed.compare_exchange_strong(self, nullptr);
    self = this;
    CurrentRenderWindow.created.compare_exchange_strong(self, nullptr);
    stopRender_ = true;
    WaitForThreadEvents(kThreadExitWaitMs);
    {
        // Workers keep their own references; the window lets go of the events it waited for.
        std::lock_guard<std::recursive_mutex> guard(frameLock);
        threadEvents_.clear();
    }
    if (blendTablesBuilt_.exchange(false)) {
        // A render thread that outlived the wait never composes without its frame lock.
        std::lock_guard<std::recursive_mutex> guard(frameLock);
        FreeBlendTables();
    }
}

int64_t CRenderWindow::OnDropMessage(UINT message, const DroppedFiles* files)
{
    if (!files)
        return 0;
    const int cw = std::max(clientWidth_.load(), 1);
    const int ch = std::max(clientHeight_.load(), 1);
    const POINT point{static_cast<int>(static_cast<int64_t>(files->point.x) * logicalWidth_.load() / cw),
                      static_cast<int>(static_cast<int64_t>(files->point.y) * logicalHeight_.load() / ch)};
    std::vector<CSprite*> order;
    {
        std::lock_guard<std::recursive_mutex> guard(listLock);
        order = zOrdered_;
    }
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        CSprite* sprite = *it;
        if (!IsSpriteAlive(sprite) || !sprite->visible.load() || sprite->closed.load() ||
            !(sprite->flags.load() & kSpriteTakesInput))
            continue;
        auto* target = dynamic_cast<CMessageSprite*>(sprite);
        if (!target || !target->enabled.load() || !PtInRect(sprite->rect.Load(), point))
            continue;
        const RECT r = sprite->rect.Load();
        const POINT local{point.x - r.left, point.y - r.top};
        return message == WM_DROPFILES ? target->OnDrop(local, files) : target->OnDragOver(local);
    }
    return 0;
}

void CRenderWindow::MarkAllDirtyUnlocked()
{
    for (auto& cell : dirtyCells_)
        cell.store(1, std::memory_order_relaxed);
}

void CRenderWindow::InvalidateAll()
{
    std::lock_guard<std::recursive_mutex> guard(frameLock);
    MarkAllDirtyUnlocked();
}

void CRenderWindow::InvalidateWindowRect(const RECT* r)
{
    if (!r)
        return;
    int firstCol = r->left / kCellSize;
    int firstRow = r->top / kCellSize;
    int endCol = static_cast<int>((static_cast<int64_t>(r->right) + kCellSize - 1) / kCellSize);
    int endRow = static_cast<int>((static_cast<int64_t>(r->bottom) + kCellSize - 1) / kCellSize);
    if (endCol < 0 || endRow < 0)
        return;
    firstCol = std::max(firstCol, 0);
    firstRow = std::max(firstRow, 0);
    if (firstCol >= kGridCells || firstRow >= kGridCells)
        return;
    endCol = std::min(endCol, kGridCells);
    endRow = std::min(endRow, kGridCells);
    for (int row = firstRow; row < endRow; ++row)
        for (int col = firstCol; col < endCol; ++col)
            dirtyCells_[static_cast<size_t>(row) * kGridCells + col].store(1, std::memory_order_relaxed);
}

bool CRenderWindow::IsCellDirty(int column, int row) const
{
    if (column < 0 || row < 0 || column >= kGridCells || row >= kGridCells)
        return false;
    return dirtyCells_[static_cast<size_t>(row) * kGridCells + column].load(std::memory_order_relaxed) != 0;
}

std::shared_ptr<AutoResetEvent> CRenderWindow::RegisterThreadEvent()
{
    std::shared_ptr<AutoResetEvent> event;
    try {
        event = std::make_shared<AutoResetEvent>();
        std::lock_guard<std::recursive_mutex> guard(frameLock);
        threadEvents_.push_back(event);
    } catch (...) {
        return nullptr;
    }
    return event;
}

bool CRenderWindow::WaitForThreadEvents(int timeoutMs)
{
    std::vector<std::shared_ptr<AutoResetEvent>> events;
    {
        std::lock_guard<std::recursive_mutex> guard(frameLock);
        events = threadEvents_;
    }
    const uint32_t start = clock_->NowMs();
    for (;;) {
        const int elapsed = static_cast<int>(clock_->NowMs() - start);
        const int remaining = timeoutMs - elapsed;
        if (remaining <= 0)
            return false;
        if (clock_->WaitForAll(events, std::min(remaining, kPresentSliceMs)))
            return true;
        host_.PresentNow();
    }
}

bool CRenderWindow::WaitPresenting(const std::function<bool()>& done, int timeoutMs)
{
    const uint32_t start = clock_->NowMs();
    for (;;) {
        if (done())
            return true;
        const int remaining = timeoutMs - static_cast<int>(clock_->NowMs() - start);
        if (remaining <= 0)
            return false;
        clock_->SleepMs(static_cast<uint32_t>(std::min(remaining, kPresentSliceMs)));
        host_.PresentNow();
    }
}

void CRenderWindow::AddTopLevel(CSprite* sprite)
{
    std::lock_guard<std::recursive_mutex> guard(frameLock);
    topLevel_.push_back(sprite);
}

void CRenderWindow::DetachTopLevel(CSprite* sprite)
{
    std::lock_guard<std::recursive_mutex> guard(frameLock);
    if (std::find(topLevel_.begin(), topLevel_.end(), sprite) != topLevel_.end())
        sprite->removeRequested = 1;
}

void CRenderWindow::ForgetTopLevel(CSprite* sprite)
{
    std::lock_guard<std::recursive_mutex> guard(frameLock);
    topLevel_.erase(std::remove(topLevel_.begin(), topLevel_.end(), sprite), topLevel_.end());
    std::lock_guard<std::recursive_mutex> listGuard(listLock);
    zOrdered_.erase(std::remove(zOrdered_.begin(), zOrdered_.end(), sprite), zOrdered_.end());
}

std::vector<CSprite*> CRenderWindow::TopLevelSnapshot()
{
    std::lock_guard<std::recursive_mutex> guard(frameLock);
    return topLevel_;
}

bool CRenderWindow::CopyBackBufferRect(RECT* rect, PixelBuffer* out)
{
    std::lock_guard<std::recursive_mutex> guard(frameLock);
    if (!backBuffer_.data)
        return false;
    rect->left = std::max(rect->left, 0);
    rect->top = std::max(rect->top, 0);
    rect->right = std::min(rect->right, backBuffer_.width);
    rect->bottom = std::min(rect->bottom, backBuffer_.height);
    if (rect->right <= rect->left || rect->bottom <= rect->top)
        return false;
    const int w = rect->right - rect->left;
    const int h = rect->bottom - rect->top;
    if (!AllocBgra8Buffer(out, w, h))
        return false;
    for (int y = 0; y < h; ++y)
        std::memcpy(Bgra8PixelAddress(out, 0, y), Bgra8PixelAddress(&backBuffer_, rect->left, rect->top + y),
                    static_cast<size_t>(w) * 4);
    return true;
}

bool CRenderWindow::CopyBackBuffer(PixelBuffer* out)
{
    std::lock_guard<std::recursive_mutex> guard(frameLock);
    return backBuffer_.data && CopyBgra8Buffer(out, &backBuffer_);
}

void CRenderWindow::ShowBusy(RECT* rect)
{
    if (rect->right == rect->left) {
        const int side = 2 * (logicalHeight_.load() / 10);
        const int x = (logicalWidth_.load() - side) / 2;
        const int y = (logicalHeight_.load() - side) / 2;
        *rect = {x, y, x + side, y + side};
    }
    busyIndicator.SetRect(rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top);
    busyIndicator.visible = 1;
    busyIndicator.dirty = 1;
    host_.SetCursorId(IDC_WAIT);
}

void CRenderWindow::HideBusy()
{
    busyIndicator.ForgetPercent();
    busyIndicator.visible = 0;
    RECT whole{0, 0, 0, 0};
    busyIndicator.InvalidateRect(&whole, 1);
    // A hidden sprite reports no change, and a frame recomposes its dirty cells only after a change
    // or with the top-left cell dirty: without this the last ring would stay on screen until then.
    const RECT topLeft{0, 0, 1, 1};
    InvalidateWindowRect(&topLeft);
    busyIndicator.FreeBackBuffers();
    host_.SetCursorId(IDC_ARROW);
}

bool CRenderWindow::QueueSpriteMessage(SpriteMessage* record)
{
    if (!record)
        return false;
    {
        std::lock_guard<std::mutex> guard(pendingLock_);
        pendingMessages_.push_back(record);
    }
    if (host_.PostMessage(WM_SPRITE_MESSAGE, 0, reinterpret_cast<int64_t>(record)))
        return true;
    // Nothing will deliver it (the window has no native window yet, or is closing): the record is
    // taken back and freed rather than kept until the window goes.
    std::lock_guard<std::mutex> guard(pendingLock_);
    auto it = std::find(pendingMessages_.begin(), pendingMessages_.end(), record);
    if (it != pendingMessages_.end()) {
        pendingMessages_.erase(it);
        delete record;
    }
    return false;
}

int CRenderWindow::PendingSpriteMessages()
{
    std::lock_guard<std::mutex> guard(pendingLock_);
    return static_cast<int>(pendingMessages_.size());
}

bool CRenderWindow::HasPendingSpriteMessage(const CSprite* target, int32_t message)
{
    std::lock_guard<std::mutex> guard(pendingLock_);
    return std::any_of(pendingMessages_.begin(), pendingMessages_.end(), [&](const SpriteMessage* record) {
        return record->target == target && record->message == message;
    });
}

int64_t CRenderWindow::DeliverSpriteMessage(int64_t lParam)
{
    auto* record = reinterpret_cast<SpriteMessage*>(lParam);
    if (!record)
        return 0;
    {
        // Taken off the list before the handler runs: a handler that destroys the window must not
        // leave the record to be freed twice.
        std::lock_guard<std::mutex> guard(pendingLock_);
        auto it = std::find(pendingMessages_.begin(), pendingMessages_.end(), record);
        if (it == pendingMessages_.end())
            return 0;
        pendingMessages_.erase(it);
    }
    std::unique_ptr<SpriteMessage> owned(record);
    if (!IsSpriteKeyAliveFor(record->targetKey, record->target))
        return 0;
    auto* target = dynamic_cast<CMessageSprite*>(record->target);
    return target ? target->OnSpriteMessage(record) : 0;
}

void CRenderWindow::RemoveHotKeys(CSprite* sprite)
{
    hotKeys.erase(std::remove_if(hotKeys.begin(), hotKeys.end(), [sprite](const HotKeyEntry& e) { return e.sprite == sprite; }),
                  hotKeys.end());
}

void CRenderWindow::SetCursorId(int id)
{
    host_.SetCursorId(id);
}

void CRenderWindow::RenderThreadProc()
{
    std::shared_ptr<AutoResetEvent> exitEvent = RegisterThreadEvent();
    while (!stopRender_.load()) {
        CRenderWindow* current = CurrentRenderWindow.created.load();
        if (current == this && ready.load())
            break;
        clock_->SleepMs(kReadyPollMs);
    }
    while (!stopRender_.load() && CurrentRenderWindow.created.load() == this && host_.IsWindow()) {
        const uint32_t t = clock_->NowMs();
        RenderFrame(t);
        if (CurrentRenderWindow.created.load() != this)
            break;
        const uint32_t spent = clock_->NowMs() - t;
        // A frame that took the whole interval still leaves the frame lock free a moment before
        // the next: the lock is not fair, and the user-interface thread waiting for it (a dialog
        // closing while its fade draws slow frames) would otherwise wait until frames get short.
        clock_->SleepMs(spent < static_cast<uint32_t>(kFrameIntervalMs) ? kFrameIntervalMs - spent
                                                                         : kOverrunPauseMs);
    }
    if (exitEvent)
        exitEvent->Set();
}

void CRenderWindow::RenderFrame(DWORD now)
{
    std::lock_guard<std::recursive_mutex> guard(frameLock);
    const int cw = host_.ClientWidth();
    const int ch = host_.ClientHeight();
    const double scale = scale_.load();
    clientWidth_ = cw;
    clientHeight_ = ch;
    const int lw = static_cast<int>(cw / scale);
    const int lh = static_cast<int>(ch / scale);
    logicalWidth_ = lw;
    logicalHeight_ = lh;
    // A new back buffer or presenter frame holds none of the composed pixels: every cell goes out.
    bool presentEveryCell = false;
    if (!backBuffer_.data || backBuffer_.width != lw || backBuffer_.height != lh) {
        if (!AllocBgra8Buffer(&backBuffer_, lw, lh))
            return;
        MarkAllDirtyUnlocked();
        presentEveryCell = true;
    }
    Presenter& presenter = host_.presenter();
    if (presenter.FrameWidth() != cw || presenter.FrameHeight() != ch) {
        presenter.SetFrameSize(cw, ch);
        MarkAllDirtyUnlocked();
        presentEveryCell = true;
    }
    if (++frameCounter_ >= kFullRefreshFrames) {
        MarkAllDirtyUnlocked();
        frameCounter_ = 0;
    }

    bool changed = false;
    for (CSprite* sprite : topLevel_)
        if (IsSpriteAlive(sprite) && sprite->visible.load() && !sprite->closed.load() && sprite->Render(now))
            changed = true;

    if (changed || IsCellDirty(0, 0)) {
        // The grid covers 12800 logical pixels a side; anything beyond stays black.
        const int columns = std::min((lw + kCellSize - 1) / kCellSize, kGridCells);
        const int rows = std::min((lh + kCellSize - 1) / kCellSize, kGridCells);
        for (int row = 0; row < rows; ++row)
            for (int col = 0; col < columns; ++col) {
                auto& cell = dirtyCells_[static_cast<size_t>(row) * kGridCells + col];
                if (!cell.load(std::memory_order_relaxed))
                    continue;
                const int x0 = col * kCellSize;
                const int y0 = row * kCellSize;
                const int x1 = std::min(x0 + kCellSize, lw);
                const int y1 = std::min(y0 + kCellSize, lh);
                // A cell that comes out as it was is not presented again: an invalidation that
                // changed nothing, or the periodic recomposition of an idle window, paints nothing.
                if (ComposeCellChanged(x0, y0, x1, y1) || presentEveryCell)
                    BlitCell(x0, y0, x1, y1);
                cell.store(0, std::memory_order_relaxed);
            }
        presenter.Commit();
    }

    std::vector<CSprite*> previous;
    previous.swap(topLevel_);
    std::vector<CSprite*> kept;
    kept.reserve(previous.size());
    for (CSprite* sprite : previous) {
        if (!IsSpriteAlive(sprite))
            continue;
        if (sprite->removeRequested.load() || sprite->closed.load()) {
            if (sprite->autoDelete.load()) {
                sprite->ReleaseBuffers(true);
                delete sprite;
            }
            continue;
        }
        kept.push_back(sprite);
    }
    // Sprites added while the old list was being rebuilt (by a deleted sprite's destructor) stay.
    kept.insert(kept.end(), topLevel_.begin(), topLevel_.end());
    topLevel_.swap(kept);
    SortTopLevelSprites();
}

void CRenderWindow::ComposeCell(int x0, int y0, int x1, int y1)
{
    std::vector<CSprite*> order;
    {
        std::lock_guard<std::recursive_mutex> guard(listLock);
        if (zOrdered_.size() != topLevel_.size())
            SortTopLevelSprites();
        order = zOrdered_;
    }
    for (int y = y0; y < y1; ++y)
        std::memset(Bgra8PixelAddress(&backBuffer_, x0, y), 0, static_cast<size_t>(x1 - x0) * 4);
    for (CSprite* sprite : order) {
        if (!IsSpriteAlive(sprite) || !sprite->IsVisibleInTree() || !sprite->visible.load() || sprite->closed.load())
            continue;
        std::lock_guard<std::recursive_mutex> spriteGuard(sprite->lock);
        const RECT r = sprite->rect.Load();
        const RECT area{r.left, r.top, r.left + sprite->backBuffer.width, r.top + sprite->backBuffer.height};
        if (area.left > x1 || area.right < x0 || area.top > y1 || area.bottom < y0)
            continue;
        const int cx0 = std::max(x0, area.left);
        const int cy0 = std::max(y0, area.top);
        const int cx1 = std::min(x1, area.right);
        const int cy1 = std::min(y1, area.bottom);
        sprite->Compose(&backBuffer_, cx0, cy0, cx1, cy1, true, nullptr);
    }
    if (!active.load()) {
        for (int y = y0; y < y1; ++y) {
            uint8_t* p = Bgra8PixelAddress(&backBuffer_, x0, y);
            for (int x = x0; x < x1; ++x, p += 4) {
                p[0] >>= 1;
                p[1] >>= 1;
                p[2] >>= 1;
            }
        }
    }
}

bool CRenderWindow::ComposeCellChanged(int x0, int y0, int x1, int y1)
{
    const size_t rowBytes = static_cast<size_t>(x1 - x0) * 4;
    cellBefore_.resize(rowBytes * static_cast<size_t>(y1 - y0));
    for (int y = y0; y < y1; ++y)
        std::memcpy(cellBefore_.data() + rowBytes * static_cast<size_t>(y - y0), Bgra8PixelAddress(&backBuffer_, x0, y),
                    rowBytes);
    ComposeCell(x0, y0, x1, y1);
    for (int y = y0; y < y1; ++y)
        if (std::memcmp(cellBefore_.data() + rowBytes * static_cast<size_t>(y - y0), Bgra8PixelAddress(&backBuffer_, x0, y),
                        rowBytes) != 0)
            return true;
    return false;
}

void CRenderWindow::BlitCell(int x0, int y0, int x1, int y1)
{
    Presenter& presenter = host_.presenter();
    const double scale = scale_.load();
    if (scale == 1.0) {
        presenter.PutCell(x0, y0, Bgra8PixelAddress(&backBuffer_, x0, y0), backBuffer_.width * 4, x1 - x0, y1 - y0);
        return;
    }
    const int64_t cw = clientWidth_.load();
    const int64_t lw = std::max(logicalWidth_.load(), 1);
    const int64_t chh = clientHeight_.load();
    const int64_t lh = std::max(logicalHeight_.load(), 1);
    const int dx = static_cast<int>(x0 * cw / lw);
    const int dy = static_cast<int>(y0 * chh / lh);
    const int dw = static_cast<int>(x1 * cw / lw) - dx;
    const int dh = static_cast<int>(y1 * cw / lw - y0 * cw / lw);
    // The work image holds the enlarged cell and the largest mapped cell, whichever is larger.
    const int upscaled = scale == 2.0 ? 2 * kCellSize : 3 * ((kCellSize + 1) / 2);
    const int side = std::max({upscaled, dw, dh});
    if (!upscaleImage_.data || upscaleImage_.width < side) {
        if (!AllocBgra8Buffer(&upscaleImage_, side, side))
            return;
    }
    std::memset(upscaleImage_.data, 0, static_cast<size_t>(upscaleImage_.byteCount));
    const uint8_t* source = Bgra8PixelAddress(&backBuffer_, x0, y0);
    const int stride = backBuffer_.width * 4;
    if (scale == 2.0)
        Upscale2x(source, stride, x1 - x0, y1 - y0, upscaleImage_.data, upscaleImage_.width * 4);
    else
        Upscale3Halves(source, stride, x1 - x0, y1 - y0, upscaleImage_.data, upscaleImage_.width * 4);
    presenter.PutCell(dx, dy, upscaleImage_.data, upscaleImage_.width * 4, std::min(dw, upscaleImage_.width),
                      std::min(dh, upscaleImage_.height));
}

void CRenderWindow::SortTopLevelSprites()
{
    std::lock_guard<std::recursive_mutex> guard(listLock);
    zOrdered_ = topLevel_;
    std::stable_sort(zOrdered_.begin(), zOrdered_.end(),
                     [](const CSprite* a, const CSprite* b) { return a->zOrder.load() < b->zOrder.load(); });
}
