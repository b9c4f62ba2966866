// Shared pieces of the tests that open cut-out pages in a real main window, offscreen: the program
// state the pages need, a main window that takes the test's size, real Qt mouse input sent to it,
// and the window point over a pixel of a page's image.
#pragma once

#include <QCoreApplication>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QWindow>

#include "app/app_test_support.h"
#include "app/contracts/application_data.h"
#include "app/contracts/services.h"
#include "app/cutout_opening.h"
#include "app/main_window.h"
#include "core/algorithm_thread.h"
#include "core/colour.h"
#include "masking/cutout_page.h"
#include "masking/masking.h"
#include "ui/animation_switch.h"
#include "ui/dialog_template.h"
#include "ui/engine_bridge.h"
#include "ui/input_router.h"
#include "ui/panel.h"
#include "ui/resource_manager.h"
#include "ui/ui_test_support.h"

// The main window without size limits.
class CutoutPageTestWindow : public COrvelleDlg {
public:
    using COrvelleDlg::COrvelleDlg;
    void OnGetMinMaxInfo(MINMAXINFO*) override {}
};

// A page's "done" callback that accepts whatever the page ends with.
inline int AcceptCutoutPage(CMaskPage*)
{
    return 1;
}

// Where the test's last mouse event put the pointer. Events sent straight to the Qt window do not
// move the system cursor, and the router's hover timer takes a captured view whose cursor is
// elsewhere for a pointer that left it: a stroke would end wherever a tick fell.
class SentPointerTracker : public QObject {
public:
    POINT at{-1, -1};
    bool eventFilter(QObject*, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::MouseMove:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick: {
            const QPoint p = static_cast<QMouseEvent*>(event)->position().toPoint();
            at = {p.x(), p.y()};
            break;
        }
        default:
            break;
        }
        return false;
    }
};

class CutoutPageTestBase : public UiTest {
protected:
    SentPointerTracker sentPointer;

    // What this test installs as the program's services; nothing of it outlives the test.
    AppServices services;
    ServicesScope servicesScope{services};

public:
    // Home in `home`, the application data, the resources and templates, a clean key state and no
    // animations. Call under ASSERT_NO_FATAL_FAILURE.
    void PrepareProgramData(ScratchFolder& home)
    {
        home.UseAsHome();
        ASSERT_TRUE(InitApplicationData()) << AppData().lastError;
        ASSERT_TRUE(Resources.Init(DV_PROGRAM_DATA)) << Resources.LastError();
        SetDialogTemplates(nullptr);
        ResetKeyState();
        AnimationsEnabled = 0;
    }
    // The program state a cut-out page works in: the program data above, gamma tables, the engine
    // host, the algorithm thread and the masking library. Call under ASSERT_NO_FATAL_FAILURE.
    void PrepareCutoutProgram(ScratchFolder& home)
    {
        ASSERT_NO_FATAL_FAILURE(PrepareProgramData(home));
        BuildGammaTables();
        InstallToolkitEngineHost();
        if (!AlgorithmThread.IsStarted()) {
            ASSERT_TRUE(AlgorithmThread.Start(2));
        }
        InstallMasking(services);
    }
    // Sizes a created window, finds its Qt window (native) and, with activate, waits a while for
    // the focus and activates the window: a late focus change would turn it inactive after the
    // test began, and where focus never comes the posted activation holds. Call under
    // ASSERT_NO_FATAL_FAILURE; the caller paints the first frame.
    void ShowCutoutWindow(CRenderWindow& window, int width, int height, bool activate = true)
    {
        // Creating the main window turned animations back on from the stored setting: without
        // frames each page opened would wait out the whole tab transition.
        AnimationsEnabled = 0;
        windowHeight = height;
        window.host().Resize(width, height);
        ASSERT_TRUE(WaitPumping([&] { return window.host().ClientWidth() == width; }));
        for (QWindow* w : QGuiApplication::topLevelWindows())
            if (w->isVisible() && w->width() == width && w->height() == height)
                native = w;
        ASSERT_NE(native, nullptr);
        native->installEventFilter(&sentPointer);
        InputRouterFor(&window).SetCursorSource([this] { return sentPointer.at; });
        if (!activate)
            return;
        WaitPumping([&] { return QGuiApplication::focusWindow() == native; }, kFocusWaitMs);
        window.host().PostMessage(WM_ACTIVATE, WA_ACTIVE, 0);
    }

    // Opens the image on a cut-out page of that kind in the window and paints it; null (a failed
    // expectation) when no cut-out page opens.
    static CCutoutPage* OpenCutoutPage(COrvelleDlg& window, const PixelBuffer* image, int kind)
    {
        EXPECT_TRUE(OpenMaskPage(*image, kind, AcceptCutoutPage, nullptr));
        auto* page = dynamic_cast<CCutoutPage*>(window.mainTabs.CurrentPage());
        EXPECT_NE(page, nullptr);
        if (page)
            FrameAndPaint(window);
        return page;
    }

    // A left-button event (moves carry no button).
    void Mouse(QEvent::Type type, POINT at, Qt::MouseButtons held, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent event(type, QPointF(at.x, at.y), QPointF(at.x, at.y), button, held, modifiers);
        QCoreApplication::sendEvent(native, &event);
    }
    // Moves there, presses and releases, then parks the pointer in the lower-left corner, so that
    // the next click is never taken for a double click.
    void Click(POINT at)
    {
        Mouse(QEvent::MouseMove, at, Qt::NoButton);
        Mouse(QEvent::MouseButtonPress, at, Qt::LeftButton);
        Mouse(QEvent::MouseButtonRelease, at, Qt::NoButton);
        Mouse(QEvent::MouseMove, {1, windowHeight - 1}, Qt::NoButton);
        PumpMessagesUntilIdle();
    }
    void ClickSprite(CSprite* sprite)
    {
        POINT centre;
        sprite->PointToWindow(&centre, {sprite->Width() / 2, sprite->Height() / 2});
        Click(centre);
    }
    void ClickItem(CPanelSprite& panel, int id)
    {
        PanelItem* item = panel.FindItem(id);
        ASSERT_NE(item, nullptr);
        POINT centre;
        panel.PointToWindow(&centre, {(item->rect.left + item->rect.right) / 2, (item->rect.top + item->rect.bottom) / 2});
        Click(centre);
    }
    // The window point over an image pixel.
    static POINT WindowPointOf(CCutoutPage* page, POINT image)
    {
        const RECT display = page->View().DisplayRect();
        const RECT source = page->View().SourceRect();
        const double s = page->View().Scale();
        POINT at;
        page->View().PointToWindow(&at, {display.left + static_cast<int>((image.x - source.left) * s),
                                       display.top + static_cast<int>((image.y - source.top) * s)});
        return at;
    }
    static bool RunFinished(CCutoutPage* page) { return !page->RunActive() && !page->RestartPending(); }

    QWindow* native = nullptr;
    int windowHeight = 0;
};
