#include "platform/system_message_box.h"

#include <QApplication>
#include <QMessageBox>
#include <QString>

#include "platform/ui_application.h"

bool ShowSystemMessageBox(const std::u16string& title, const std::u16string& text)
{
    // QMessageBox is a widget: without the widget application it would abort the process.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()) || !IsUiThread())
        return false;
    QMessageBox box(QMessageBox::Critical, QString::fromStdU16String(title), QString::fromStdU16String(text),
                    QMessageBox::Ok);
    // Nothing else of the program may be used while it waits: it tells why the program cannot go on.
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
    return true;
}
