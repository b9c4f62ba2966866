// The host window headless: posted messages arrive in order on the UI thread, messages left at
// destruction are discarded, timers tick, input arrives in window-message terms, and committed
// cells are painted by the UI thread.
#include "platform/host_window.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWindow>

#include <functional>
#include <thread>

#include "platform/host_window_pvt.h"
#include "platform/ui_application.h"
#include "support/wait_until.h"

namespace host_window_test {
namespace {

struct Received {
    UINT message;
    uint64_t wParam;
    int64_t lParam;
    bool onUiThread;
};

class RecordingSink : public WindowMessageSink {
public:
    int64_t OnWindowMessage(UINT message, uint64_t wParam, int64_t lParam) override
    {
        received.push_back({message, wParam, lParam, IsUiThread()});
        if (message == WM_CREATE)
            return refuseCreation ? -1 : 0;
        return 0;
    }
    std::vector<Received> Of(UINT message) const
    {
        std::vector<Received> out;
        for (const Received& r : received)
            if (r.message == message)
                out.push_back(r);
        return out;
    }
    std::vector<Received> received;
    bool refuseCreation = false;
};

class HostWindowTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(InitUiApplication()); }
    void TearDown() override { PumpMessagesUntilIdle(); }

    // Pumps the UI thread's events until `done` holds or the deadline passes.
    static bool WaitPumping(const std::function<bool()>& done)
    {
        return test_support::WaitUntil(done, test_support::kDefaultWaitMs, [] { PumpMessagesUntilIdle(); });
    }

    static QWindow* NativeOf(int width)
    {
        for (QWindow* w : QGuiApplication::topLevelWindows())
            if (w->isVisible() && w->width() == width)
                return w;
        return nullptr;
    }
};

TEST_F(HostWindowTest, PostedMessagesArriveInOrderOnTheUiThread)
{
    RecordingSink sink;
    HostWindow window(&sink);
    ASSERT_TRUE(window.Create(u"t", 100, 80));
    ASSERT_EQ(sink.Of(WM_CREATE).size(), 1u);
    std::thread poster([&] {
        for (int i = 0; i < 500; ++i)
            window.PostMessage(WM_USER + 1, i, -i);
    });
    poster.join();
    PumpMessagesUntilIdle();
    const auto got = sink.Of(WM_USER + 1);
    ASSERT_EQ(got.size(), 500u);
    for (int i = 0; i < 500; ++i) {
        EXPECT_EQ(got[i].wParam, static_cast<uint64_t>(i));
        EXPECT_EQ(got[i].lParam, -i);
        EXPECT_TRUE(got[i].onUiThread);
    }
    EXPECT_EQ(PendingWindowMessages(), 0);
}

TEST_F(HostWindowTest, DestroyDiscardsPendingMessagesAndRefusesNewOnes)
{
    RecordingSink sink;
    HostWindow window(&sink);
    ASSERT_TRUE(window.Create(u"t", 100, 80));
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(window.PostMessage(WM_USER + 2, i, 0));
    window.Destroy();
    EXPECT_FALSE(window.IsWindow());
    EXPECT_EQ(sink.Of(WM_DESTROY).size(), 1u);
    EXPECT_FALSE(window.PostMessage(WM_USER + 2, 9, 0));
    PumpMessagesUntilIdle();
    EXPECT_TRUE(sink.Of(WM_USER + 2).empty());
    EXPECT_EQ(PendingWindowMessages(), 0);
}

TEST_F(HostWindowTest, RefusedCreationLeavesNoWindow)
{
    RecordingSink sink;
    sink.refuseCreation = true;
    HostWindow window(&sink);
    EXPECT_FALSE(window.Create(u"t", 100, 80));
    EXPECT_FALSE(window.IsWindow());
    EXPECT_FALSE(window.PostMessage(WM_USER, 0, 0));
}

TEST_F(HostWindowTest, TimersTickAsWmTimer)
{
    RecordingSink sink;
    HostWindow window(&sink);
    ASSERT_TRUE(window.Create(u"t", 100, 80));
    ASSERT_TRUE(window.SetTimer(123, 1));
    EXPECT_TRUE(WaitPumping([&] { return sink.Of(WM_TIMER).size() >= 2; }));
    window.KillTimer(123);
    PumpMessagesUntilIdle();
    const size_t ticks = sink.Of(WM_TIMER).size();
    for (const Received& r : sink.Of(WM_TIMER))
        EXPECT_EQ(r.wParam, 123u);
    PumpMessagesUntilIdle();
    EXPECT_EQ(sink.Of(WM_TIMER).size(), ticks);
}

TEST_F(HostWindowTest, InputArrivesAsWindowMessages)
{
    RecordingSink sink;
    HostWindow window(&sink);
    ASSERT_TRUE(window.Create(u"t", 131, 80));
    window.ShowNormal();
    ASSERT_TRUE(WaitPumping([] { return NativeOf(131) != nullptr; }));
    QWindow* native = NativeOf(131);

    QMouseEvent press(QEvent::MouseButtonPress, QPointF(12, 34), QPointF(12, 34), Qt::LeftButton, Qt::LeftButton,
                      Qt::ShiftModifier);
    QCoreApplication::sendEvent(native, &press);
    QKeyEvent key(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a");
    QCoreApplication::sendEvent(native, &key);

    const auto downs = sink.Of(WM_LBUTTONDOWN);
    ASSERT_EQ(downs.size(), 1u);
    EXPECT_EQ(downs[0].wParam, MK_LBUTTON | MK_SHIFT);
    EXPECT_EQ(PointFromParam(downs[0].lParam).x, 12);
    EXPECT_EQ(PointFromParam(downs[0].lParam).y, 34);
    ASSERT_EQ(sink.Of(WM_KEYDOWN).size(), 1u);
    EXPECT_EQ(sink.Of(WM_KEYDOWN)[0].wParam, static_cast<uint64_t>('A'));
    ASSERT_EQ(sink.Of(WM_CHAR).size(), 1u);
    EXPECT_EQ(sink.Of(WM_CHAR)[0].wParam, static_cast<uint64_t>('a'));
}

TEST_F(HostWindowTest, VirtualKeysForQtKeys)
{
    const struct {
        int qt;
        UINT vk;
    } cases[] = {{Qt::Key_Z, 'Z'}, {Qt::Key_5, '5'},         {Qt::Key_F12, VK_F1 + 11}, {Qt::Key_Escape, VK_ESCAPE},
                 {Qt::Key_Enter, VK_RETURN}, {Qt::Key_Delete, VK_DELETE}, {Qt::Key_Left, VK_LEFT}, {Qt::Key_unknown, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(VirtualKeyForQtKey(c.qt), c.vk) << c.qt;
}

TEST_F(HostWindowTest, CommittedCellsArePaintedByTheUiThread)
{
    RecordingSink sink;
    HostWindow window(&sink);
    ASSERT_TRUE(window.Create(u"t", 64, 32));
    window.ShowNormal();
    ASSERT_TRUE(WaitPumping([] { return NativeOf(64) != nullptr; }));
    std::thread render([&] {
        window.presenter().SetFrameSize(64, 32);
        std::vector<uint8_t> cell(16 * 16 * 4, 0x40);
        window.presenter().PutCell(0, 0, cell.data(), 64, 16, 16);
        window.presenter().Commit();
    });
    render.join();
    const uint64_t paints = window.presenter().PaintCount();
    EXPECT_TRUE(window.presenter().PaintRequested());
    EXPECT_TRUE(WaitPumping([&] { return window.presenter().PaintCount() > paints; }));
    EXPECT_FALSE(window.presenter().PaintRequested());
}

}  // namespace
}  // namespace host_window_test
