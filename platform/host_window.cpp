#include "platform/host_window.h"

#include <QBackingStore>
#include <QCursor>
#include <QDrag>
#include <QDropEvent>
#include <QEvent>
#include <QEventLoop>
#include <QGuiApplication>
#include <QImage>
#include <QInputMethod>
#include <QInputMethodEvent>
#include <QInputMethodQueryEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QRegion>
#include <QScreen>
#include <QUrl>
#include <QWheelEvent>
#include <QWindow>

#include <map>
#include <mutex>

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define DV_EVENT_HANDOFF_MARKS 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define DV_EVENT_HANDOFF_MARKS 1
#endif
#ifdef DV_EVENT_HANDOFF_MARKS
#include <sanitizer/tsan_interface.h>
#endif

#include "core/text16.h"
#include "platform/custom_cursor_qt.h"
#include "platform/file_list_text.h"
#include "platform/host_window_pvt.h"
#include "platform/ui_application.h"

std::atomic<int> WindowMessagesInFlight{0};

namespace {

const QEvent::Type kWindowMessageEvent = static_cast<QEvent::Type>(QEvent::User + 0x500);
const QEvent::Type kPresentEvent = static_cast<QEvent::Type>(QEvent::User + 0x501);

// Qt's event queue carries a posted event to the user-interface thread under Qt's own lock, and Qt
// is not built with ThreadSanitizer: these marks tell it of that order. A post releases the mark
// and every event the user-interface thread takes acquires it, before any of our code (an event
// filter included) reads the event, as the queue's lock orders each post before every later
// delivery; so what a poster wrote before posting (the event, the data its message points to) is
// seen as ordered before the reads and the deletion. Nothing in other builds.
#ifdef DV_EVENT_HANDOFF_MARKS
char postedEventMark;

class EventArrivalMark : public QObject {
public:
    bool eventFilter(QObject*, QEvent*) override
    {
        __tsan_acquire(&postedEventMark);
        return false;
    }
};
#endif

void MarkEventPosted()
{
#ifdef DV_EVENT_HANDOFF_MARKS
    __tsan_release(&postedEventMark);
#endif
}

void MarkEventReceived()
{
#ifdef DV_EVENT_HANDOFF_MARKS
    __tsan_acquire(&postedEventMark);
#endif
}

// A posted window message; counted in flight until delivered or discarded with its window.
class WindowMessageEvent : public QEvent {
public:
    WindowMessageEvent(UINT message, uint64_t wParam, int64_t lParam)
        : QEvent(kWindowMessageEvent), message(message), wParam(wParam), lParam(lParam)
    {
        ++WindowMessagesInFlight;
    }
    // Deleted on the user-interface thread, delivered or not (a discarded event passes no filter).
    ~WindowMessageEvent() override
    {
        MarkEventReceived();
        --WindowMessagesInFlight;
    }
    UINT message;
    uint64_t wParam;
    int64_t lParam;
};

// The render thread's request to show a frame.
class PresentEvent : public QEvent {
public:
    PresentEvent() : QEvent(kPresentEvent) {}
    ~PresentEvent() override { MarkEventReceived(); }
};

QString ToQString(const std::u16string& text)
{
    return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

Qt::CursorShape ShapeForCursorId(int id)
{
    switch (id) {
    case IDC_WAIT: return Qt::WaitCursor;
    case IDC_HAND: return Qt::PointingHandCursor;
    case IDC_CROSS: return Qt::CrossCursor;
    case IDC_SIZENWSE: return Qt::SizeFDiagCursor;
    case IDC_SIZENESW: return Qt::SizeBDiagCursor;
    case IDC_SIZEWE: return Qt::SizeHorCursor;
    case IDC_SIZENS: return Qt::SizeVerCursor;
    case IDC_SIZEALL: return Qt::SizeAllCursor;
    case IDC_IBEAM: return Qt::IBeamCursor;
    case IDC_BLANK: return Qt::BlankCursor;
    default: return Qt::ArrowCursor;
    }
}

}  // namespace

void InstallEventArrivalMark()
{
#ifdef DV_EVENT_HANDOFF_MARKS
    static EventArrivalMark mark;
    if (QCoreApplication* app = QCoreApplication::instance())
        app->installEventFilter(&mark);
#endif
}

UINT VirtualKeyForQtKey(int key)
{
    if (key >= Qt::Key_A && key <= Qt::Key_Z)
        return static_cast<UINT>('A' + (key - Qt::Key_A));
    if (key >= Qt::Key_0 && key <= Qt::Key_9)
        return static_cast<UINT>('0' + (key - Qt::Key_0));
    if (key >= Qt::Key_F1 && key <= Qt::Key_F12)
        return VK_F1 + static_cast<UINT>(key - Qt::Key_F1);
    switch (key) {
    case Qt::Key_Backspace: return VK_BACK;
    case Qt::Key_Tab:
    case Qt::Key_Backtab: return VK_TAB;
    case Qt::Key_Return:
    case Qt::Key_Enter: return VK_RETURN;
    case Qt::Key_Shift: return VK_SHIFT;
    case Qt::Key_Control: return VK_CONTROL;
    case Qt::Key_Alt: return VK_MENU;
    case Qt::Key_Escape: return VK_ESCAPE;
    case Qt::Key_Space: return VK_SPACE;
    case Qt::Key_PageUp: return VK_PRIOR;
    case Qt::Key_PageDown: return VK_NEXT;
    case Qt::Key_End: return VK_END;
    case Qt::Key_Home: return VK_HOME;
    case Qt::Key_Left: return VK_LEFT;
    case Qt::Key_Up: return VK_UP;
    case Qt::Key_Right: return VK_RIGHT;
    case Qt::Key_Down: return VK_DOWN;
    case Qt::Key_Insert: return VK_INSERT;
    case Qt::Key_Delete: return VK_DELETE;
    case Qt::Key_Plus: return VK_ADD;
    case Qt::Key_Minus: return VK_SUBTRACT;
    default: return 0;
    }
}

UINT ControlCharacterForKey(int key, unsigned modifiers, unsigned scanCode)
{
    if (!(modifiers & Qt::ControlModifier) || (modifiers & Qt::AltModifier))
        return 0;
    if (key >= Qt::Key_A && key <= Qt::Key_Z)
        return static_cast<UINT>(key - Qt::Key_A + 1);
    // X11 key codes of the letter keys in QWERTY order of their places (evdev code + 8).
    static constexpr struct {
        unsigned code;
        char letter;
    } kLetterPlaces[] = {
        {24, 'Q'}, {25, 'W'}, {26, 'E'}, {27, 'R'}, {28, 'T'}, {29, 'Y'}, {30, 'U'}, {31, 'I'}, {32, 'O'},
        {33, 'P'}, {38, 'A'}, {39, 'S'}, {40, 'D'}, {41, 'F'}, {42, 'G'}, {43, 'H'}, {44, 'J'}, {45, 'K'},
        {46, 'L'}, {52, 'Z'}, {53, 'X'}, {54, 'C'}, {55, 'V'}, {56, 'B'}, {57, 'N'}, {58, 'M'},
    };
    // Only keys that do not already name a Latin letter or another known key fall back to the place.
    const bool latinOrSpecial = key < 0x80 || (key >= Qt::Key_Escape && key <= Qt::Key_unknown);
    if (latinOrSpecial || scanCode == 0)
        return 0;
    for (const auto& place : kLetterPlaces)
        if (place.code == scanCode)
            return static_cast<UINT>(place.letter - 'A' + 1);
    return 0;
}

UINT MouseFlagsFor(unsigned buttons, unsigned modifiers)
{
    UINT flags = 0;
    if (buttons & Qt::LeftButton)
        flags |= MK_LBUTTON;
    if (buttons & Qt::RightButton)
        flags |= MK_RBUTTON;
    if (buttons & Qt::MiddleButton)
        flags |= MK_MBUTTON;
    if (modifiers & Qt::ShiftModifier)
        flags |= MK_SHIFT;
    if (modifiers & Qt::ControlModifier)
        flags |= MK_CONTROL;
    return flags;
}

// The Qt window; it translates Qt's events into window messages for the sink.
class NativeWindow : public QWindow {
public:
    explicit NativeWindow(HostWindow* host) : host_(host)
    {
        setSurfaceType(QSurface::RasterSurface);
        store_ = new QBackingStore(this);
    }
    ~NativeWindow() override { delete store_; }

    // The host is going away: later events find nothing to talk to.
    void Detach() { host_ = nullptr; }
    // Deletes the window now, or, while one of its handlers is still on the stack (a modal loop
    // nested in a handler may destroy it), once the outermost handler has returned.
    void DeleteWhenIdle()
    {
        if (sendDepth_ == 0) {
            delete this;
            return;
        }
        hide();
        deleteWhenIdle_ = true;
    }
    QBackingStore* store() { return store_; }

    int64_t Send(UINT message, uint64_t wParam, int64_t lParam);
    void Paint(bool wholeFrame);

    std::map<int, UINT> timerIds;  // Qt timer id -> window timer id

private:
    int sendDepth_ = 0;
    bool deleteWhenIdle_ = false;

protected:
    bool event(QEvent* event) override;
    void exposeEvent(QExposeEvent*) override
    {
        if (!host_ || !isExposed())
            return;
        Send(WM_ERASEBKGND, 0, 0);
        Paint(true);
    }
    void resizeEvent(QResizeEvent*) override;
    void timerEvent(QTimerEvent* event) override
    {
        auto it = timerIds.find(event->timerId());
        if (it != timerIds.end())
            Send(WM_TIMER, it->second, 0);
    }
    void mouseMoveEvent(QMouseEvent* e) override { Mouse(WM_MOUSEMOVE, e); }
    void mousePressEvent(QMouseEvent* e) override
    {
        if (e->button() == Qt::LeftButton)
            Mouse(WM_LBUTTONDOWN, e);
        else if (e->button() == Qt::RightButton)
            Mouse(WM_RBUTTONDOWN, e);
    }
    void mouseReleaseEvent(QMouseEvent* e) override
    {
        if (e->button() == Qt::LeftButton)
            Mouse(WM_LBUTTONUP, e);
        else if (e->button() == Qt::RightButton)
            Mouse(WM_RBUTTONUP, e);
    }
    void mouseDoubleClickEvent(QMouseEvent* e) override
    {
        if (e->button() == Qt::LeftButton)
            Mouse(WM_LBUTTONDBLCLK, e);
    }
    void wheelEvent(QWheelEvent* e) override
    {
        const QPoint p = e->position().toPoint();
        const UINT flags = MouseFlagsFor(e->buttons().toInt(), e->modifiers().toInt());
        const int delta = e->angleDelta().y();
        Send(WM_MOUSEWHEEL, flags | (static_cast<uint64_t>(static_cast<uint16_t>(delta)) << 16), MakePointParam(p.x(), p.y()));
    }
    void keyPressEvent(QKeyEvent* e) override
    {
        if (UINT vk = VirtualKeyForQtKey(e->key()))
            Send(WM_KEYDOWN, vk, e->isAutoRepeat() ? 2 : 1);
        if (UINT control = ControlCharacterForKey(e->key(), e->modifiers().toInt(), e->nativeScanCode())) {
            // The key decides, not the text: a layout may give Ctrl+letter no control character.
            Send(WM_CHAR, control, 1);
            return;
        }
        // The Delete key's text is DEL (0x7F): the key itself went above as VK_DELETE, and no
        // control code but the four that keys are known by goes on as a character.
        const QString text = e->text();
        for (QChar c : text) {
            const char16_t unit = c.unicode();
            const bool control = unit < 0x20 || (unit >= 0x7F && unit <= 0x9F);
            if (!control || unit == '\r' || unit == '\b' || unit == 0x1B || unit == '\t')
                Send(WM_CHAR, unit, 1);
        }
    }
    void keyReleaseEvent(QKeyEvent* e) override
    {
        if (UINT vk = VirtualKeyForQtKey(e->key()))
            Send(WM_KEYUP, vk, 1);
    }

private:
    void Mouse(UINT message, QMouseEvent* e)
    {
        const QPoint p = e->position().toPoint();
        Send(message, MouseFlagsFor(e->buttons().toInt(), e->modifiers().toInt()), MakePointParam(p.x(), p.y()));
    }
    bool Drag(QDropEvent* e, bool drop);
    void AnswerInputMethodQuery(QInputMethodQueryEvent* e);
    void CommitInputMethodText(QInputMethodEvent* e);

    HostWindow* host_;
    QBackingStore* store_;
};

struct HostWindow::Impl {
    NativeWindow* window = nullptr;
    bool textInput = false;
    QRect caret;
    std::mutex postMutex;  // leaf: orders posts against the window's destruction
    QEventLoop* modalLoop = nullptr;  // the loop of RunUntilDestroyed, ended by Destroy
};

struct HostWindowPrivate {
    static WindowMessageSink* Sink(HostWindow* host) { return host->sink_; }
    static HostWindow::Impl* Impl(HostWindow* host) { return host->impl_.get(); }
    static void SetClientSize(HostWindow* host, int w, int h)
    {
        host->clientWidth_ = w;
        host->clientHeight_ = h;
    }
    static void SetMinimized(HostWindow* host, bool minimized) { host->minimized_ = minimized; }
};

int64_t NativeWindow::Send(UINT message, uint64_t wParam, int64_t lParam)
{
    if (!host_)
        return 0;
    ++sendDepth_;
    const int64_t result = HostWindowPrivate::Sink(host_)->OnWindowMessage(message, wParam, lParam);
    // The handler may have destroyed the host (host_ is then null); the window itself lives on
    // until the outermost handler is done.
    if (--sendDepth_ == 0 && deleteWhenIdle_)
        deleteLater();
    return result;
}

void NativeWindow::Paint(bool wholeFrame)
{
    if (!host_)
        return;
    host_->presenter().Paint(
        [this](const uint32_t* frame, int width, int height, const std::vector<RECT>& damage) {
            if (!isExposed())
                return;
            const QImage image(reinterpret_cast<const uchar*>(frame), width, height, width * 4, QImage::Format_RGB32);
            QRegion region;
            for (const RECT& r : damage)
                region += QRect(r.left, r.top, r.right - r.left, r.bottom - r.top);
            region &= QRect(QPoint(0, 0), size());
            if (region.isEmpty())
                return;
            store_->beginPaint(region);
            {
                QPainter painter(store_->paintDevice());
                painter.setCompositionMode(QPainter::CompositionMode_Source);
                for (const QRect& r : region)
                    painter.drawImage(r, image, r);
            }
            store_->endPaint();
            store_->flush(region);
        },
        wholeFrame);
}

void NativeWindow::resizeEvent(QResizeEvent*)
{
    if (!host_)
        return;
    store_->resize(size());
    const bool minimized = windowStates() & Qt::WindowMinimized;
    HostWindowPrivate::SetMinimized(host_, minimized);
    if (minimized) {
        Send(WM_SIZE, SIZE_MINIMIZED, 0);
        return;
    }
    HostWindowPrivate::SetClientSize(host_, width(), height());
    const UINT type = (windowStates() & Qt::WindowMaximized) ? SIZE_MAXIMIZED : SIZE_RESTORED;
    Send(WM_SIZE, type, MakePointParam(width(), height()));
}

bool NativeWindow::Drag(QDropEvent* e, bool drop)
{
    DroppedFiles files;
    const QPoint p = e->position().toPoint();
    files.point = {p.x(), p.y()};
    // The list's own bytes where there is one: a name that is not UTF-8 would not survive QUrl.
    const QMimeData* data = e->mimeData();
    if (data && data->hasFormat(QStringLiteral("text/uri-list"))) {
        const QByteArray list = data->data(QStringLiteral("text/uri-list"));
        for (std::string& path : ParseUriList(std::string_view(list.constData(), static_cast<size_t>(list.size()))))
            files.files.emplace_back(std::move(path));
    } else if (data) {
        for (const QUrl& url : data->urls())
            if (url.isLocalFile())
                files.files.emplace_back(PathFromUtf16(url.toLocalFile().toStdU16String()));
    }
    if (files.files.empty()) {
        e->ignore();
        return false;
    }
    const int64_t effect = Send(drop ? WM_DROPFILES : WM_APP_DRAGOVER, reinterpret_cast<uint64_t>(&files), 0);
    if (drop || effect != DROPEFFECT_NONE) {
        e->setDropAction(Qt::CopyAction);
        e->accept();
        return true;
    }
    e->ignore();
    return false;
}

void NativeWindow::AnswerInputMethodQuery(QInputMethodQueryEvent* e)
{
    const auto* impl = HostWindowPrivate::Impl(host_);
    const Qt::InputMethodQueries queries = e->queries();
    if (queries & Qt::ImEnabled)
        e->setValue(Qt::ImEnabled, impl->textInput);
    if (queries & Qt::ImCursorRectangle)
        e->setValue(Qt::ImCursorRectangle, impl->caret);
    if (queries & Qt::ImHints)
        e->setValue(Qt::ImHints, static_cast<int>(Qt::ImhNone));
    e->accept();
}

void NativeWindow::CommitInputMethodText(QInputMethodEvent* e)
{
    e->accept();
    if (!HostWindowPrivate::Impl(host_)->textInput)
        return;
    // The field shows no pre-edit text: only what the input method commits reaches it.
    const QString text = e->commitString();
    for (QChar c : text) {
        if (c.unicode() < 0x20 || (c.unicode() >= 0x7F && c.unicode() <= 0x9F))
            continue;  // control codes come from keys only
        Send(WM_CHAR, c.unicode(), 1);
        if (!host_)
            return;
    }
}

bool NativeWindow::event(QEvent* event)
{
    switch (static_cast<int>(event->type())) {
    case kWindowMessageEvent: {
        auto* m = static_cast<WindowMessageEvent*>(event);
        Send(m->message, m->wParam, m->lParam);
        return true;
    }
    case kPresentEvent:
        Paint(false);
        return true;
    case QEvent::DragEnter:
    case QEvent::DragMove:
        Drag(static_cast<QDropEvent*>(event), false);
        return true;
    case QEvent::Drop:
        Drag(static_cast<QDropEvent*>(event), true);
        return true;
    case QEvent::Close:
        // Closing is the program's decision: it answers WM_CLOSE and destroys the window itself.
        event->ignore();
        if (host_)
            Send(WM_CLOSE, 0, 0);
        return true;
    case QEvent::InputMethodQuery:
        if (host_) {
            AnswerInputMethodQuery(static_cast<QInputMethodQueryEvent*>(event));
            return true;
        }
        break;
    case QEvent::InputMethod:
        if (host_) {
            CommitInputMethodText(static_cast<QInputMethodEvent*>(event));
            return true;
        }
        break;
    case QEvent::FocusIn:
        Send(WM_ACTIVATE, WA_ACTIVE, 0);
        break;
    case QEvent::FocusOut:
        Send(WM_ACTIVATE, WA_INACTIVE, 0);
        break;
    case QEvent::WindowStateChange:
        if (host_ && (windowStates() & Qt::WindowMinimized)) {
            HostWindowPrivate::SetMinimized(host_, true);
            Send(WM_SIZE, SIZE_MINIMIZED, 0);
        } else if (host_) {
            HostWindowPrivate::SetMinimized(host_, false);
        }
        break;
    default:
        break;
    }
    return QWindow::event(event);
}

HostWindow::HostWindow(WindowMessageSink* sink)
    : sink_(sink), impl_(std::make_unique<Impl>()), presenter_([this] { PostPresentEvent(); })
{
}

void HostWindow::PostPresentEvent()
{
    std::lock_guard<std::mutex> guard(impl_->postMutex);
    if (alive_.load() && impl_->window) {
        auto* event = new PresentEvent;
        MarkEventPosted();
        QCoreApplication::postEvent(impl_->window, event);
    }
}

HostWindow::~HostWindow()
{
    if (alive_.load() || impl_->window)
        Destroy();
}

bool HostWindow::Create(const std::u16string& title, int width, int height)
{
    if (impl_->window || !InitUiApplication())
        return false;
    auto* window = new NativeWindow(this);
    window->setTitle(ToQString(title));
    window->setFlag(Qt::FramelessWindowHint, true);
    {
        // Posts from other threads read the pointer and the flag under this mutex.
        std::lock_guard<std::mutex> guard(impl_->postMutex);
        impl_->window = window;
        alive_ = true;
    }
    MINMAXINFO info{};
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        info.ptMaxSize = {area.width(), area.height()};
    }
    impl_->window->Send(WM_GETMINMAXINFO, 0, reinterpret_cast<int64_t>(&info));
    if (info.ptMinTrackSize.x > 0 && info.ptMinTrackSize.y > 0)
        impl_->window->setMinimumSize(QSize(info.ptMinTrackSize.x, info.ptMinTrackSize.y));
    impl_->window->resize(width, height);
    clientWidth_ = impl_->window->width();
    clientHeight_ = impl_->window->height();
    if (impl_->window->Send(WM_CREATE, 0, 0) == -1) {
        {
            std::lock_guard<std::mutex> guard(impl_->postMutex);
            alive_ = false;
            impl_->window = nullptr;
        }
        window->Detach();
        delete window;
        return false;
    }
    return true;
}

void HostWindow::ShowMaximized()
{
    NativeWindow* window = impl_->window;
    if (!window)
        return;
    if (!(window->windowStates() & Qt::WindowMaximized) && window->isVisible()) {
        const QRect g = window->geometry();
        normalRect_ = {g.left(), g.top(), g.left() + g.width(), g.top() + g.height()};
    }
    // Without a window manager "maximised" is only a hint: take the work area explicitly.
    if (QScreen* screen = window->screen())
        window->setGeometry(screen->availableGeometry());
    window->showMaximized();
    window->requestActivate();
}

void HostWindow::ShowNormal()
{
    NativeWindow* window = impl_->window;
    if (!window)
        return;
    window->showNormal();
    if (!IsRectEmpty(normalRect_))
        window->setGeometry(normalRect_.left, normalRect_.top, normalRect_.right - normalRect_.left,
                            normalRect_.bottom - normalRect_.top);
    window->requestActivate();
}

void HostWindow::ShowMinimized()
{
    if (impl_->window)
        impl_->window->showMinimized();
}

bool HostWindow::IsMaximized() const
{
    return impl_->window && (impl_->window->windowStates() & Qt::WindowMaximized);
}

RECT HostWindow::WindowRect() const
{
    if (!impl_->window)
        return {0, 0, 0, 0};
    const QRect g = impl_->window->geometry();
    return {g.left(), g.top(), g.left() + g.width(), g.top() + g.height()};
}

POINT HostWindow::CursorScreenPosition() const
{
    const QPoint p = QCursor::pos();
    return {p.x(), p.y()};
}

bool HostWindow::MoveWindow(const RECT& r)
{
    if (!impl_->window || IsRectEmpty(r))
        return false;
    impl_->window->setGeometry(r.left, r.top, r.right - r.left, r.bottom - r.top);
    return true;
}

bool HostWindow::ClientPlacementRefused() const
{
    return QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

bool HostWindow::StartSystemMove()
{
    return impl_->window && impl_->window->startSystemMove();
}

bool HostWindow::StartSystemResize(UINT edges)
{
    if (!impl_->window || !edges)
        return false;
    Qt::Edges qtEdges;
    if (edges & kWindowEdgeLeft)
        qtEdges |= Qt::LeftEdge;
    if (edges & kWindowEdgeTop)
        qtEdges |= Qt::TopEdge;
    if (edges & kWindowEdgeRight)
        qtEdges |= Qt::RightEdge;
    if (edges & kWindowEdgeBottom)
        qtEdges |= Qt::BottomEdge;
    return impl_->window->startSystemResize(qtEdges);
}

int64_t HostWindow::SendMessage(UINT message, uint64_t wParam, int64_t lParam)
{
    return impl_->window && alive_.load() ? impl_->window->Send(message, wParam, lParam) : 0;
}

void HostWindow::Resize(int width, int height)
{
    if (impl_->window)
        impl_->window->resize(width, height);
}

void HostWindow::SetTitle(const std::u16string& title)
{
    if (impl_->window)
        impl_->window->setTitle(ToQString(title));
}

void HostWindow::SetFocus()
{
    if (impl_->window)
        impl_->window->requestActivate();
}

void HostWindow::Destroy()
{
    NativeWindow* window = impl_->window;
    if (!window)
        return;
    if (alive_.load())
        window->Send(WM_DESTROY, 0, 0);
    {
        std::lock_guard<std::mutex> guard(impl_->postMutex);
        alive_ = false;
        impl_->window = nullptr;
    }
    for (auto& [qtId, id] : window->timerIds)
        window->killTimer(qtId);
    window->timerIds.clear();
    window->Detach();
    // Deleting the Qt window discards its pending posted messages. Inside one of its own handlers
    // it must outlive the handler.
    window->DeleteWhenIdle();
    if (impl_->modalLoop)
        impl_->modalLoop->quit();
}

bool HostWindow::PostMessage(UINT message, uint64_t wParam, int64_t lParam)
{
    std::lock_guard<std::mutex> guard(impl_->postMutex);
    if (!alive_.load() || !impl_->window)
        return false;
    auto* event = new WindowMessageEvent(message, wParam, lParam);
    MarkEventPosted();
    QCoreApplication::postEvent(impl_->window, event);
    return true;
}

int HostWindow::LogicalDpi() const
{
    QScreen* screen = impl_->window ? impl_->window->screen() : QGuiApplication::primaryScreen();
    return screen ? static_cast<int>(screen->logicalDotsPerInch() + 0.5) : 96;
}

POINT HostWindow::CursorPosition() const
{
    QPoint p = QCursor::pos();
    if (impl_->window)
        p = impl_->window->mapFromGlobal(p);
    return {p.x(), p.y()};
}

bool HostWindow::SetTimer(UINT id, UINT intervalMs)
{
    NativeWindow* window = impl_->window;
    if (!window)
        return false;
    KillTimer(id);
    const int qtId = window->startTimer(static_cast<int>(intervalMs));
    if (qtId == 0)
        return false;
    window->timerIds[qtId] = id;
    return true;
}

void HostWindow::KillTimer(UINT id)
{
    NativeWindow* window = impl_->window;
    if (!window)
        return;
    for (auto it = window->timerIds.begin(); it != window->timerIds.end();) {
        if (it->second == id) {
            window->killTimer(it->first);
            it = window->timerIds.erase(it);
        } else {
            ++it;
        }
    }
}

void HostWindow::SetCursorId(int id)
{
    if (!impl_->window)
        return;
    QCursor cursor;
    if (!FindCustomCursor(id, &cursor))
        cursor = QCursor(ShapeForCursorId(id));
    impl_->window->setCursor(cursor);
}

int HostWindow::DragFilesOut(const std::vector<std::filesystem::path>& files)
{
    if (!impl_->window || files.empty())
        return DROPEFFECT_NONE;
    std::vector<std::string> paths;
    for (const std::filesystem::path& file : files)
        paths.push_back(file.native());
    auto* data = new QMimeData;
    const std::string list = MakeUriList(paths);
    data->setData(QStringLiteral("text/uri-list"), QByteArray(list.data(), static_cast<qsizetype>(list.size())));
    auto* drag = new QDrag(impl_->window);
    drag->setMimeData(data);
    const Qt::DropAction done = drag->exec(Qt::CopyAction | Qt::MoveAction, Qt::CopyAction);
    drag->deleteLater();
    return done == Qt::MoveAction ? DROPEFFECT_MOVE : done == Qt::CopyAction ? DROPEFFECT_COPY : DROPEFFECT_NONE;
}

void HostWindow::SetTextInput(bool enabled, RECT caret)
{
    const QRect rect(caret.left, caret.top, caret.right - caret.left, caret.bottom - caret.top);
    if (impl_->textInput == enabled && impl_->caret == rect)
        return;
    const bool switched = impl_->textInput != enabled;
    impl_->textInput = enabled;
    impl_->caret = rect;
    if (!impl_->window || !impl_->window->isActive())
        return;
    QInputMethod* inputMethod = QGuiApplication::inputMethod();
    if (switched) {
        if (!enabled)
            inputMethod->reset();  // a half-composed text must not land in the next focus
        inputMethod->update(Qt::ImEnabled | Qt::ImCursorRectangle);
    } else {
        inputMethod->update(Qt::ImCursorRectangle);
    }
}

bool HostWindow::TextInputEnabled() const
{
    return impl_->textInput;
}

void HostWindow::PresentNow()
{
    if (impl_->window)
        impl_->window->Paint(false);
}

void HostWindow::RunUntilDestroyed()
{
    if (!alive_.load())
        return;
    QEventLoop loop;
    QEventLoop* outer = impl_->modalLoop;
    impl_->modalLoop = &loop;
    loop.exec();
    impl_->modalLoop = outer;
    ProcessPendingMessages();
}
