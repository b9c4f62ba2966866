#include "platform/system_message_box.h"

#include <algorithm>

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QMessageBox>
#include <QString>

#include "platform/ui_application.h"

namespace {

void CentreOnScreen(QWidget* box)
{
    QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    box->adjustSize();
    const QRect area = screen->availableGeometry();
    const QSize size = box->frameGeometry().size().expandedTo(box->size());
    box->move(area.left() + std::max(0, (area.width() - size.width()) / 2),
              area.top() + std::max(0, (area.height() - size.height()) / 2));
}

}  // namespace

bool ShowSystemMessageBox(const std::u16string& title, const std::u16string& text)
{
    // QMessageBox is a widget: without the widget application it would abort the process.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()) || !IsUiThread())
        return false;
    QMessageBox box(QMessageBox::Critical, QString::fromStdU16String(title), QString::fromStdU16String(text),
                    QMessageBox::Ok);
    // Nothing else of the program may be used while it waits: it tells why the program cannot go on.
    box.setWindowModality(Qt::ApplicationModal);
    // Without a window of the program to sit over, the box goes in the middle of the screen, placed
    // here at its final size: left to the window system, a busy one showed it at the top left,
    // partly off the screen.
    CentreOnScreen(&box);
    box.exec();
    return true;
}
