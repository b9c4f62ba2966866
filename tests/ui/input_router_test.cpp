// Input routing driven by real Qt events sent to the window: clicks and focus, capture, keys with
// the auto-repeat limit, Tab order, hot keys, popups, the wheel, drops, menus and tips.
#include "ui/input_router.h"

#include <QCoreApplication>
#include <QDropEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QUrl>
#include <QWheelEvent>
#include <QWindow>

#include <string>
#include <vector>

#include "ui/popup_sprite.h"
#include "ui_test_support.h"

namespace input_router_test {
namespace {

struct Event {
    std::string kind;
    POINT point;
    UINT value;  // flags, key or wheel delta
};

// Records every input slot it receives, then lets the default forwarding run.
class RecordingSprite : public CDialogControl {
public:
    explicit RecordingSprite(bool focusable = true) : focusable(focusable) { flags = kSpriteTakesInput | 1; }
    bool CanFocus() override { return focusable; }
    void OnMouseMove(POINT p, UINT f) override { Record("move", p, f); CMessageSprite::OnMouseMove(p, f); }
    void OnLButtonDown(POINT p, UINT f) override { Record("down", p, f); CMessageSprite::OnLButtonDown(p, f); }
    void OnLButtonUp(POINT p, UINT f) override { Record("up", p, f); CMessageSprite::OnLButtonUp(p, f); }
    void OnRButtonDown(POINT p, UINT f) override { Record("rdown", p, f); CMessageSprite::OnRButtonDown(p, f); }
    void OnMouseWheel(POINT p, short d) override { Record("wheel", p, static_cast<UINT>(d)); CMessageSprite::OnMouseWheel(p, d); }
    void OnKeyDown(UINT key, UINT, UINT) override { Record("key", {0, 0}, key); }
    void OnKeyUp(UINT key, UINT) override { Record("keyup", {0, 0}, key); }
    void OnChar(UINT c, UINT, UINT) override { Record("char", {0, 0}, c); }
    void OnCaptureLost(int) override { Record("lost", {0, 0}, 0); }
    int OnDragOver(POINT p) override { return acceptDrops ? 1 : CMessageSprite::OnDragOver(p); }
    int64_t OnDrop(POINT p, HDROP drop) override
    {
        if (!acceptDrops)
            return CMessageSprite::OnDrop(p, drop);
        Record("drop", p, static_cast<UINT>(drop->files.size()));
        return 1;
    }
    int64_t OnSpriteMessage(SpriteMessage* message) override
    {
        if (message->message == SM_FOCUS_CHANGED)
            focusMessages.push_back(*message);
        return CMessageSprite::OnSpriteMessage(message);
    }
    void Record(const char* kind, POINT p, UINT value) { events.push_back({kind, p, value}); }
    int Count(const std::string& kind) const
    {
        int n = 0;
        for (const Event& e : events)
            n += e.kind == kind;
        return n;
    }
    const Event* Last(const std::string& kind) const
    {
        for (auto it = events.rbegin(); it != events.rend(); ++it)
            if (it->kind == kind)
                return &*it;
        return nullptr;
    }

    bool focusable;
    bool acceptDrops = false;
    std::vector<Event> events;
    std::vector<SpriteMessage> focusMessages;
};

class RecordingPopup : public CPopupSprite {
public:
    void OnLButtonDown(POINT p, UINT f) override { downs.push_back(p); }
    void OnKeyDown(UINT key, UINT, UINT) override { keys.push_back(key); }
    void OnPopup() override { ++popups; }
    void SetPopupOwner(void* o) override { owner = o; }
    bool MeasurePopup(int* w, int* h) override
    {
        *w = width;
        *h = height;
        return measurable;
    }
    void SetPopupPlacement(int anchorY, bool down, bool right) override
    {
        placedDown = down;
        placedRight = right;
    }
    std::vector<POINT> downs;
    std::vector<UINT> keys;
    int popups = 0;
    void* owner = nullptr;
    int width = 80, height = 120;
    bool measurable = true;
    bool placedDown = true, placedRight = true;
};

class FakeTip : public CWindowPartSprite, public TipContent {
public:
    bool SetTipText(std::u16string_view text) override
    {
        textWidth = static_cast<int>(text.size()) * 6;
        return !text.empty();
    }
    bool SetTipImage(const PixelBuffer* image) override { return image && image->data; }
    int TipContentWidth() override { return textWidth; }
    int TipContentHeight() override { return 12; }
    void SetTipOpaque(bool o) override { opaque = o; }
    int textWidth = 0;
    bool opaque = false;
};

// The window's own router, on the test's clock; the window routes every message through it.
class RoutedWindow : public TestWindow {
public:
    RoutedWindow(RenderWindowOptions options, Clock* clock)
        : TestWindow(options), router(InstallInputRouter(this, clock))
    {
    }
    InputRouter& router;
};

class InputRouterTest : public UiTest {
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        ResetKeyState();
        clock.now = 100000;
        window = std::make_unique<RoutedWindow>(HeadlessOptions(200, 100), &clock);
        OpenWindow(*window, 200, 100);
        native = nullptr;
        for (QWindow* w : QGuiApplication::topLevelWindows())
            if (w->isVisible() && w->width() == 200 && w->height() == 100)
                native = w;
        ASSERT_NE(native, nullptr);
        // A panel (not focusable) with a focusable field inside, and a button beside it.
        AddTopLevel(*window, panel, {10, 10, 110, 90}, 5);
        AddChild(panel, field, {20, 20, 80, 40});
        AddTopLevel(*window, button, {120, 10, 190, 40}, 6);
        // The first frame gives the window its logical size.
        FrameAndPaint(*window);
        ASSERT_EQ(window->LogicalWidth(), 200);
    }
    void TearDown() override
    {
        window->captureList.clear();
        window->popupStack.clear();
        window->focus = nullptr;
        UiTest::TearDown();
    }

    void Mouse(QEvent::Type type, int x, int y, Qt::MouseButton button = Qt::LeftButton,
               Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
        QMouseEvent event(type, QPointF(x, y), QPointF(x, y), button, type == QEvent::MouseMove ? Qt::NoButton : held,
                          modifiers);
        QCoreApplication::sendEvent(native, &event);
    }
    void Click(int x, int y)
    {
        Mouse(QEvent::MouseButtonPress, x, y);
        Mouse(QEvent::MouseButtonRelease, x, y);
    }
    void Key(int qtKey, Qt::KeyboardModifiers modifiers = Qt::NoModifier, const QString& text = {})
    {
        QKeyEvent press(QEvent::KeyPress, qtKey, modifiers, text);
        QCoreApplication::sendEvent(native, &press);
        QKeyEvent release(QEvent::KeyRelease, qtKey, modifiers, text);
        QCoreApplication::sendEvent(native, &release);
        clock.now += 150;
    }
    void Press(int qtKey, Qt::KeyboardModifiers modifiers = Qt::NoModifier, const QString& text = {})
    {
        QKeyEvent press(QEvent::KeyPress, qtKey, modifiers, text);
        QCoreApplication::sendEvent(native, &press);
    }
    void Release(int qtKey)
    {
        QKeyEvent release(QEvent::KeyRelease, qtKey, Qt::NoModifier);
        QCoreApplication::sendEvent(native, &release);
    }
    void Wheel(int x, int y, int delta)
    {
        QWheelEvent event(QPointF(x, y), QPointF(x, y), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(native, &event);
    }

    FakeClock clock;
    std::unique_ptr<RoutedWindow> window;
    QWindow* native = nullptr;
    RecordingSprite panel{false};
    RecordingSprite field;
    RecordingSprite button;
};

}  // namespace

TEST_F(InputRouterTest, ClicksReachTheSpriteUnderThePointAndFocusTheDeepestFocusable)
{
    Click(35, 45);  // inside the field: panel (25, 35), field (5, 15)
    ASSERT_NE(panel.Last("down"), nullptr);
    EXPECT_EQ(panel.Last("down")->point.x, 25);
    ASSERT_NE(field.Last("down"), nullptr);
    EXPECT_EQ(field.Last("down")->point.x, 5);
    EXPECT_EQ(field.Last("down")->point.y, 15);
    EXPECT_EQ(window->focus.load(), &field);
    EXPECT_EQ(button.Count("down"), 0);

    // A click on the panel outside the field: the panel cannot take the focus, so it stays.
    Click(15, 80);
    EXPECT_EQ(window->focus.load(), &field);
    Click(150, 20);
    EXPECT_EQ(window->focus.load(), &button);
    // The focus frame follows the focus faintly after a click.
    EXPECT_EQ(window->router.FocusIndicatorTarget(), &button);
    EXPECT_EQ(window->focusIndicator.opacity.load(), 32);
    const RECT frame = window->focusIndicator.rect.Load();
    EXPECT_EQ(frame.left, 120);
    EXPECT_EQ(frame.right, 190);

    // Right button presses are routed; the window is inactive: nothing.
    Mouse(QEvent::MouseButtonPress, 150, 20, Qt::RightButton);
    EXPECT_EQ(button.Count("rdown"), 1);
    window->host().PostMessage(WM_ACTIVATE, WA_INACTIVE, 0);
    PumpMessagesUntilIdle();
    const int downs = button.Count("down");
    Click(150, 20);
    Wheel(150, 20, 120);
    EXPECT_EQ(button.Count("down"), downs);
    EXPECT_EQ(button.Count("wheel"), 0);
}

TEST_F(InputRouterTest, FocusChangesPostMessagesToBothSprites)
{
    window->router.SetFocusSprite(&field, false);
    PumpMessagesUntilIdle();
    field.focusMessages.clear();
    EXPECT_EQ(window->router.SetFocusSprite(&button, true), &field);
    EXPECT_EQ(window->router.SetFocusSprite(&button, true), &button);  // already there: nothing
    PumpMessagesUntilIdle();
    EXPECT_EQ(window->focusIndicator.opacity.load(), 255);  // moved by the keyboard
    ASSERT_EQ(field.focusMessages.size(), 1u);
    EXPECT_EQ(field.focusMessages[0].wparam, 0);
    EXPECT_EQ(field.focusMessages[0].sender, &button);
    ASSERT_EQ(button.focusMessages.size(), 1u);
    EXPECT_EQ(button.focusMessages[0].wparam, 1);
    EXPECT_EQ(button.focusMessages[0].sender, &button);
    window->router.SetFocusSprite(nullptr, false);
    EXPECT_EQ(window->focusIndicator.visible.load(), 0);
}

TEST_F(InputRouterTest, CapturedSpritesGetEveryMoveUntilThePointerLeavesThem)
{
    window->router.CaptureMouse(&button);
    window->router.CaptureMouse(&button);
    EXPECT_EQ(window->captureList.size(), 1u);
    Mouse(QEvent::MouseMove, 30, 50);  // over the panel, far from the button
    ASSERT_NE(button.Last("move"), nullptr);
    EXPECT_EQ(button.Last("move")->point.x, 30 - 120);
    EXPECT_EQ(button.Last("move")->point.y, 40);
    EXPECT_EQ(button.Last("move")->value & kCapturedDelivery, kCapturedDelivery);
    EXPECT_EQ(panel.Count("move"), 0);

    // The hover timer keeps the capture within 32 pixels and releases it beyond.
    POINT cursor{100, 20};  // 20 left of the button
    window->router.SetCursorSource([&] { return cursor; });
    window->router.OnHoverTimer();
    EXPECT_EQ(window->captureList.size(), 1u);
    cursor = {80, 20};  // 40 left of it
    window->host().PostMessage(WM_TIMER, kHoverTimerId, 0);
    PumpMessagesUntilIdle();
    EXPECT_TRUE(window->captureList.empty());
    EXPECT_EQ(button.Count("lost"), 1);
    Mouse(QEvent::MouseMove, 30, 50);
    EXPECT_EQ(panel.Count("move"), 1);
}

TEST_F(InputRouterTest, KeysReachTheFocusAtMostEveryHundredMilliseconds)
{
    window->router.SetFocusSprite(&field, false);
    Press(Qt::Key_A, Qt::NoModifier, "a");
    EXPECT_EQ(field.Count("key"), 1);
    EXPECT_EQ(field.Last("char")->value, static_cast<UINT>('a'));
    clock.now += 50;
    Press(Qt::Key_A, Qt::NoModifier, "a");  // held: dropped
    EXPECT_EQ(field.Count("key"), 1);
    Press(Qt::Key_B, Qt::NoModifier, "b");  // another key: at once
    EXPECT_EQ(field.Count("key"), 2);
    clock.now += 100;
    Press(Qt::Key_B, Qt::NoModifier, "b");
    EXPECT_EQ(field.Count("key"), 3);
    Release(Qt::Key_B);
    EXPECT_EQ(field.Last("keyup")->value, static_cast<UINT>('B'));
    EXPECT_EQ(field.Count("char"), 4);  // characters are not limited

    // A hidden focus sprite gets nothing.
    panel.visible = 0;
    clock.now += 200;
    Press(Qt::Key_C, Qt::NoModifier, "c");
    EXPECT_EQ(field.Count("key"), 3);
    panel.visible = 1;
}

TEST_F(InputRouterTest, TabWalksTheFocusableSpritesAndWrapsAround)
{
    RecordingSprite second;
    AddChild(panel, second, {20, 50, 80, 70});
    // Order: field, second (inside the panel), button.
    Key(Qt::Key_Tab);
    EXPECT_EQ(window->focus.load(), &field);
    Key(Qt::Key_Tab);
    EXPECT_EQ(window->focus.load(), &second);
    Key(Qt::Key_Tab);
    EXPECT_EQ(window->focus.load(), &button);
    Key(Qt::Key_Tab);
    EXPECT_EQ(window->focus.load(), &field);
    // Shift+Tab on the first goes to the last.
    Press(Qt::Key_Shift, Qt::ShiftModifier);
    Key(Qt::Key_Backtab, Qt::ShiftModifier);
    Release(Qt::Key_Shift);
    EXPECT_EQ(window->focus.load(), &button);
    EXPECT_EQ(window->focusIndicator.opacity.load(), 255);
    for (const Event& e : field.events)
        EXPECT_FALSE(e.kind == "key" && e.value == VK_TAB);  // Tab itself is not delivered
}

TEST_F(InputRouterTest, HotKeysFireForEveryVisibleOwnerWithMatchingModifiers)
{
    RecordingSprite other;
    AddTopLevel(*window, other, {0, 0, 5, 5}, 1);
    window->router.AddHotKey(&button, 'S', false, false, true);
    window->router.AddHotKey(&button, 'S', false, false, true);
    window->router.AddHotKey(&other, 'S', false, false, true);
    window->router.AddHotKey(&other, 'Q', false, true, false);  // Alt is not stored: needs Alt up
    EXPECT_EQ(window->hotKeys.size(), 3u);
    window->router.SetFocusSprite(&field, false);

    Key(Qt::Key_S, Qt::NoModifier, "s");  // without Ctrl: no hot key
    EXPECT_EQ(button.Count("key"), 0);
    EXPECT_EQ(field.Count("key"), 1);

    Press(Qt::Key_Control, Qt::ControlModifier);
    Key(Qt::Key_S, Qt::ControlModifier);
    Release(Qt::Key_Control);
    EXPECT_EQ(button.Count("key"), 1);  // registered twice, fires once
    EXPECT_EQ(other.Count("key"), 1);
    EXPECT_EQ(field.Count("key"), 3);   // Ctrl and S both reach the focus

    Press(Qt::Key_Alt, Qt::AltModifier);
    Key(Qt::Key_Q, Qt::AltModifier);
    Release(Qt::Key_Alt);
    EXPECT_EQ(other.Count("key"), 1);  // the "Alt" hot key never fires with Alt down
    Key(Qt::Key_Q, Qt::NoModifier, "q");
    EXPECT_EQ(other.Last("key")->value, static_cast<UINT>('Q'));

    // Hidden owners are skipped; removed owners are gone.
    button.visible = 0;
    Press(Qt::Key_Control, Qt::ControlModifier);
    Key(Qt::Key_S, Qt::ControlModifier);
    Release(Qt::Key_Control);
    EXPECT_EQ(button.Count("key"), 1);
    button.visible = 1;
    window->router.RemoveHotKeys(&button);
    EXPECT_EQ(window->hotKeys.size(), 2u);
}

TEST_F(InputRouterTest, KeyStateIsTrackedAndForgottenWhenTheWindowIsLeft)
{
    Press(Qt::Key_Space, Qt::NoModifier, " ");
    Press(Qt::Key_Shift, Qt::ShiftModifier);
    EXPECT_TRUE(IsVirtualKeyDown(VK_SPACE));
    EXPECT_TRUE(IsVirtualKeyDown(VK_SHIFT));
    Release(Qt::Key_Space);
    EXPECT_FALSE(IsVirtualKeyDown(VK_SPACE));
    window->host().PostMessage(WM_ACTIVATE, WA_INACTIVE, 0);
    PumpMessagesUntilIdle();
    EXPECT_FALSE(IsVirtualKeyDown(VK_SHIFT));
}

TEST_F(InputRouterTest, AnOpenPopupTakesTheMouseAndTheKeyboard)
{
    RecordingPopup dialog;
    dialog.flags = dialog.flags.load() | kSpriteDialog;
    dialog.dimBackground = 1;
    RECT rect{60, 30, 140, 80};
    ASSERT_TRUE(dialog.Create(nullptr, window.get(), 7, &rect, 200));
    RecordingSprite inside;
    AddChild(dialog, inside, {10, 10, 50, 30});
    bool dimmed = false;
    window->router.SetDimLayerBuilder([&] { dimmed = true; });
    window->router.AddHotKey(&button, VK_F1, false, false, false);
    window->router.CaptureMouse(&button);

    window->router.OpenPopup(&dialog);
    EXPECT_EQ(dialog.popups, 1);
    EXPECT_TRUE(dimmed);
    EXPECT_EQ(window->rootLayer.visible.load(), 1);
    EXPECT_EQ(window->focus.load(), &dialog);
    EXPECT_EQ(window->focusIndicator.opacity.load(), 0);  // a popup's frame is invisible after a click
    EXPECT_TRUE(window->captureList.empty());

    Click(20, 15);  // outside the dialog: delivered to it, in its coordinates
    ASSERT_EQ(dialog.downs.size(), 1u);
    EXPECT_EQ(dialog.downs[0].x, -40);
    EXPECT_EQ(dialog.downs[0].y, -15);
    EXPECT_EQ(panel.Count("down"), 0);

    Key(Qt::Key_F1);  // the button's hot key lies outside the dialog
    EXPECT_EQ(button.Count("key"), 0);
    EXPECT_EQ(dialog.keys.size(), 1u);
    window->focus = &field;  // a focus outside the popup gets no keys
    Key(Qt::Key_X, Qt::NoModifier, "x");
    EXPECT_EQ(field.Count("key"), 0);
    EXPECT_EQ(field.Count("char"), 0);
    window->focus = &dialog;

    Key(Qt::Key_Tab);  // Tab stays inside the popup
    EXPECT_EQ(window->focus.load(), &inside);
    Key(Qt::Key_Tab);
    EXPECT_EQ(window->focus.load(), &inside);

    window->router.ClosePopup(&dialog);
    EXPECT_TRUE(window->popupStack.empty());
    EXPECT_EQ(dialog.closed.load(), 1);
    EXPECT_EQ(window->focus.load(), nullptr);
    EXPECT_EQ(window->rootLayer.visible.load(), 0);
    Click(150, 20);
    EXPECT_EQ(button.Count("down"), 1);

    // Reopened before the frame dropped it: it is on top again.
    window->router.OpenPopup(&dialog);
    EXPECT_EQ(dialog.closed.load(), 0);
    ASSERT_EQ(window->popupStack.size(), 1u);
    Click(150, 20);
    EXPECT_EQ(button.Count("down"), 1);
    EXPECT_EQ(dialog.downs.size(), 2u);
    window->router.ClosePopup(&dialog);
    window->ForgetTopLevel(&dialog);
}

TEST_F(InputRouterTest, WheelGoesToTheSpriteUnderThePointerEvenWhileCaptured)
{
    window->router.CaptureMouse(&button);
    Wheel(40, 45, -120);
    ASSERT_NE(panel.Last("wheel"), nullptr);
    EXPECT_EQ(static_cast<short>(panel.Last("wheel")->value), -120);
    ASSERT_NE(field.Last("wheel"), nullptr);  // forwarded to the child under the point
    EXPECT_EQ(field.Last("wheel")->point.x, 10);
    EXPECT_EQ(field.Last("wheel")->point.y, 15);
    EXPECT_EQ(button.Count("wheel"), 0);
}

TEST_F(InputRouterTest, DroppedFilesReachTheSpriteUnderTheCursor)
{
    field.acceptDrops = true;
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile("/tmp/a.jpg"), QUrl::fromLocalFile("/tmp/b.png")});
    QDragMoveEvent over(QPoint(40, 45), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(native, &over);
    EXPECT_TRUE(over.isAccepted());
    QDropEvent drop(QPointF(40, 45), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(native, &drop);
    ASSERT_NE(field.Last("drop"), nullptr);
    EXPECT_EQ(field.Last("drop")->value, 2u);
    EXPECT_EQ(field.Last("drop")->point.x, 10);
    EXPECT_EQ(field.Last("drop")->point.y, 15);

    // A sprite that refuses refuses the drag.
    DroppedFiles files{{160, 20}, {"/tmp/a.jpg"}};
    EXPECT_EQ(window->router.OnDropMessage(WM_APP_DRAGOVER, &files), DROPEFFECT_NONE);
    EXPECT_EQ(window->router.OnDropMessage(WM_DROPFILES, nullptr), 0);
}

TEST_F(InputRouterTest, MenusOpenTowardTheRoomThereIs)
{
    struct Case {
        POINT anchor;
        bool down, right;
        int x;
        bool placedDown, placedRight;
    } cases[] = {
        {{10, 10}, true, true, 10, true, true},
        {{190, 95}, true, true, 110, false, false},  // near the bottom-right corner: up and left
        {{10, 95}, false, false, 10, false, true},   // no room on the left: right
        {{150, 50}, false, false, 70, true, false},  // no room above: down
        {{10, 45}, true, true, 10, true, true},      // room on neither side: stays on the larger, below
        {{10, 55}, false, true, 10, false, true},    // the same, above
        {{10, 50}, true, true, 10, false, true},     // as much room either way: the other side
    };
    for (const Case& c : cases) {
        const MenuPlacement p = PlacePopupMenu(c.anchor, c.down, c.right, 80, 60, 200, 100);
        EXPECT_EQ(p.x, c.x);
        EXPECT_EQ(p.down, c.placedDown);
        EXPECT_EQ(p.right, c.placedRight);
    }
    // Wider than the room on either side: the larger side.
    EXPECT_TRUE(PlacePopupMenu({90, 10}, true, true, 150, 60, 200, 100).right);
    EXPECT_FALSE(PlacePopupMenu({110, 10}, true, false, 150, 60, 200, 100).right);
    EXPECT_EQ(PlacePopupMenu({110, 10}, true, false, 150, 60, 200, 100).x, -40);

    RecordingPopup menu;
    menu.flags = menu.flags.load() | kSpriteMenu;
    RECT rect{0, 0, 10, 10};
    ASSERT_TRUE(menu.Create(nullptr, window.get(), 8, &rect, 300));
    int owner = 0;
    menu.measurable = false;
    EXPECT_FALSE(window->router.TrackPopupMenu(&menu, {190, 95}, true, true, &owner));
    EXPECT_TRUE(window->popupStack.empty());
    menu.measurable = true;
    ASSERT_TRUE(window->router.TrackPopupMenu(&menu, {190, 95}, true, true, &owner));
    EXPECT_EQ(menu.owner, &owner);
    EXPECT_FALSE(menu.placedDown);
    EXPECT_FALSE(menu.placedRight);
    EXPECT_EQ(menu.rect.Load().left, 110);
    EXPECT_EQ(menu.rect.Load().bottom, 100);  // the whole back-buffer height
    EXPECT_EQ(window->popupStack.back(), &menu);
    window->router.ClosePopup(&menu);
    window->ForgetTopLevel(&menu);
}

TEST_F(InputRouterTest, TipsStayInsideTheWindowAndHideWhenThePointerMovesAway)
{
    FakeTip tip;
    RECT rect{0, 0, 64, 16};
    ASSERT_TRUE(tip.Create(nullptr, window.get(), kTipSpriteId, &rect, kTipZOrder));
    tip.visible = 0;
    window->router.SetTip(&tip, &tip);
    ASSERT_TRUE(window->router.ShowTip(180, 95, u"Crop", true, false));
    EXPECT_TRUE(tip.opaque);
    RECT r = tip.rect.Load();
    EXPECT_EQ(r.right - r.left, 24 + 8);
    EXPECT_EQ(r.left, 200 - 32);  // pushed back inside
    EXPECT_EQ(r.top, 100 - 20);
    ASSERT_TRUE(window->router.ShowTip(100, 10, u"Crop", false, true));
    EXPECT_EQ(tip.rect.Load().left, 100 - 32);
    EXPECT_FALSE(window->router.ShowTip(100, 10, u"", false, false));  // cannot set: stays hidden
    EXPECT_FALSE(window->router.TipShown());

    ASSERT_TRUE(window->router.ShowTip(50, 10, u"Crop", false, false));  // centre (66, 20)
    POINT cursor{60, 40};
    window->router.SetCursorSource([&] { return cursor; });
    window->router.OnHoverTimer();
    EXPECT_TRUE(window->router.TipShown());
    cursor = {199, 40};  // d = 16 + 100: the centre is more than d to the left
    window->router.OnHoverTimer();
    EXPECT_FALSE(window->router.TipShown());

    ScopedPixelBuffer image;
    ASSERT_TRUE(AllocBgra8Buffer(image.get(), 40, 30));
    ASSERT_TRUE(window->router.ShowImageTip(190, 90, image.get()));
    EXPECT_EQ(tip.rect.Load().left, 160);
    EXPECT_EQ(tip.rect.Load().bottom, 100);
    window->ForgetTopLevel(&tip);
}

TEST_F(InputRouterTest, EachWindowHasOneRouterUntilItForgetsIt)
{
    InputRouter& first = InputRouterFor(window.get());
    EXPECT_EQ(&InputRouterFor(window.get()), &first);
    first.SetFocusSprite(&button, false);
    EXPECT_EQ(window->focus.load(), &button);
    ForgetInputRouter(window.get());
    ForgetInputRouter(window.get());
    EXPECT_EQ(InputRouterFor(window.get()).FocusIndicatorTarget(), nullptr);  // a fresh router
    ForgetInputRouter(window.get());
}
}  // namespace input_router_test
