#include "platform/colour_dialog.h"

#include <QApplication>
#include <QColor>
#include <QColorDialog>

ColourAnswer AskColour(uint16_t rgb[3])
{
    // QColorDialog is a widget: without the widget application it would abort the process.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return ColourAnswer::kUnavailable;
    QColor initial;
    initial.setRgba64(QRgba64::fromRgba64(rgb[0], rgb[1], rgb[2], 0xFFFF));
    const QColor chosen = QColorDialog::getColor(initial);
    if (!chosen.isValid())
        return ColourAnswer::kCancelled;
    const QRgba64 value = chosen.rgba64();
    rgb[0] = value.red();
    rgb[1] = value.green();
    rgb[2] = value.blue();
    return ColourAnswer::kChosen;
}
