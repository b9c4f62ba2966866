#include "platform/clipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

bool PutClipboardText(std::u16string_view text)
{
    QClipboard* clipboard = qGuiApp ? QGuiApplication::clipboard() : nullptr;
    if (!clipboard)
        return false;
    clipboard->setText(QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size())), QClipboard::Clipboard);
    return true;
}

bool ReadClipboardText(std::u16string* out)
{
    QClipboard* clipboard = qGuiApp ? QGuiApplication::clipboard() : nullptr;
    if (!clipboard || !out)
        return false;
    const QMimeData* data = clipboard->mimeData(QClipboard::Clipboard);
    if (!data || !data->hasText())
        return false;
    const QString text = data->text();
    out->assign(reinterpret_cast<const char16_t*>(text.utf16()), static_cast<size_t>(text.size()));
    return true;
}
