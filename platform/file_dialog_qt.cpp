#include "platform/file_dialog.h"

#include <QApplication>
#include <QFileDialog>
#include <QGuiApplication>
#include <QPointer>
#include <QWindow>
#include <QString>

std::u16string BuildOpenFileFilter(const std::u16string& name, const std::vector<std::u16string>& extensions)
{
    std::u16string filter;
    for (char16_t c : name)
        if (c != u'(' && c != u')' && c != u';')
            filter.push_back(c);
    filter += u" (";
    bool first = true;
    auto add = [&](const std::u16string& pattern) {
        if (!first)
            filter += u' ';
        filter += pattern;
        first = false;
    };
    for (const std::u16string& extension : extensions) {
        std::u16string lower = extension, upper = extension;
        for (char16_t& c : lower)
            if (c >= u'A' && c <= u'Z')
                c = static_cast<char16_t>(c - u'A' + u'a');
        for (char16_t& c : upper)
            if (c >= u'a' && c <= u'z')
                c = static_cast<char16_t>(c - u'a' + u'A');
        add(u"*." + lower);
        if (upper != lower)
            add(u"*." + upper);
    }
    if (first)
        add(u"*");
    filter += u')';
    return filter;
}

OpenFileAnswer AskOpenFileName(const std::u16string& filter, std::filesystem::path* chosen)
{
    // QFileDialog is a widget: without the widget application it would abort the process.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return OpenFileAnswer::kUnavailable;
    // The dialog takes the focus while it is open. Without a window manager, or with one that does
    // not hand it back, nobody has the focus once it is gone: the program's window would stay
    // inactive (dimmed, deaf to the wheel) until clicked. The window that had it gets it back.
    const QPointer<QWindow> before = QGuiApplication::focusWindow();
    const QString file = QFileDialog::getOpenFileName(nullptr, QString(), QString(),
                                                      QString::fromStdU16String(filter));
    if (before && before->isVisible())
        before->requestActivate();
    if (file.isEmpty())
        return OpenFileAnswer::kCancelled;
    if (chosen)
        *chosen = std::filesystem::path(file.toStdU16String());
    return OpenFileAnswer::kChosen;
}
