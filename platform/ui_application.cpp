#include "platform/ui_application.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QThread>
#include <QTimer>

#include "platform/host_window_pvt.h"

namespace {

// A condition set by another thread without posting anything is noticed within this time.
constexpr int kNestedLoopPollMs = 10;

int storedArgc = 1;
char defaultName[] = "dorvantis";
char* defaultArgv[] = {defaultName, nullptr};

}  // namespace

bool InitUiApplication(int argc, char** argv, bool withDialogs)
{
    if (QCoreApplication::instance())
        return true;
    if (qEnvironmentVariableIsEmpty("QT_ENABLE_HIGHDPI_SCALING"))
        qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    if (argc > 0 && argv) {
        storedArgc = argc;
        // QGuiApplication keeps references to argc and argv for its lifetime.
        static int keptArgc = argc;
        if (withDialogs)
            new QApplication(keptArgc, argv);
        else
            new QGuiApplication(keptArgc, argv);
    } else if (withDialogs) {
        new QApplication(storedArgc, defaultArgv);
    } else {
        new QGuiApplication(storedArgc, defaultArgv);
    }
    InstallEventArrivalMark();
    return QGuiApplication::primaryScreen() != nullptr;
}

bool IsUiThread()
{
    QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

int PendingWindowMessages()
{
    return WindowMessagesInFlight.load();
}

void ProcessPendingMessages()
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    // Windows closed from inside their own handlers are deleted here rather than left for a loop
    // that may never run again.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void PumpMessagesUntilIdle(int maxRounds)
{
    for (int round = 0; round < maxRounds; ++round) {
        ProcessPendingMessages();
        if (WindowMessagesInFlight.load() == 0)
            break;
    }
    ProcessPendingMessages();
}

bool RunNestedLoop(const std::function<bool()>& done, int timeoutMs)
{
    if (done())
        return true;
    const QDeadlineTimer deadline =
        timeoutMs < 0 ? QDeadlineTimer(QDeadlineTimer::Forever) : QDeadlineTimer(timeoutMs);
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(kNestedLoopPollMs);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done() || deadline.hasExpired())
            loop.quit();
    });
    poll.start();
    loop.exec();
    return done();
}

void PostToUiThread(std::function<void()> task)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || !task)
        return;
    QMetaObject::invokeMethod(app, std::move(task), Qt::QueuedConnection);
}
