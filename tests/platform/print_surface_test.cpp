// The system print dialog on a virtual X server without a window manager: the window that had the
// focus has it again once the dialog is gone, so the program is not left dimmed, deaf to its first
// click.
#include "platform/print_surface.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QTimer>
#include <QWindow>

#include <cstdlib>

#include "platform/ui_application.h"
#include "support/wait_until.h"

namespace print_surface_test {
namespace {

TEST(PrintDialogUnderX11, TheWindowThatHadTheFocusHasItAgainAfterThePrintDialog)
{
    if (!std::getenv("DV_XVFB"))
        GTEST_SKIP() << "runs under Xvfb";
    ASSERT_TRUE(InitUiApplication(0, nullptr, true));
    const auto pump = [] { QCoreApplication::processEvents(QEventLoop::AllEvents, 20); };
    QWindow window;
    window.resize(300, 200);
    window.show();
    window.requestActivate();
    ASSERT_TRUE(test_support::WaitUntil([&] { return QGuiApplication::focusWindow() == &window; },
                                        test_support::kDefaultWaitMs, pump));

    bool dialogHadFocus = false;
    QElapsedTimer waited;
    waited.start();
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        dialogHadFocus = dialog->windowHandle() && QGuiApplication::focusWindow() == dialog->windowHandle();
        if (dialogHadFocus || waited.elapsed() > test_support::kDefaultWaitMs)
            dialog->reject();
    });
    poll.start();
    PrintSurface surface;
    EXPECT_EQ(surface.Choose(), PrinterAnswer::kCancelled);
    poll.stop();
    EXPECT_FALSE(surface.HasPrinter());
    ASSERT_TRUE(dialogHadFocus) << "the dialog never took the focus: nothing to hand back";
    EXPECT_TRUE(test_support::WaitUntil([&] { return QGuiApplication::focusWindow() == &window; },
                                        test_support::kDefaultWaitMs, pump));
}

}  // namespace
}  // namespace print_surface_test
