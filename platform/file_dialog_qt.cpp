#include "platform/file_dialog.h"

#include <QApplication>
#include <QFileDialog>
#include <QGuiApplication>
#include <QPointer>
#include <QWindow>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <utility>

#include "core/text16.h"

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

namespace {

FileDialogResponder& Responder()
{
    static FileDialogResponder responder;
    return responder;
}

// Answers from the scripted responder when one is set; false when the real dialog must be shown.
bool AnswerScripted(const FileDialogRequest& request, std::filesystem::path* chosen, int* filterIndex,
                    OpenFileAnswer* answer)
{
    if (!Responder())
        return false;
    std::filesystem::path picked;
    int index = request.filterIndex;
    *answer = Responder()(request, &picked, &index);
    if (*answer == OpenFileAnswer::kChosen) {
        if (chosen)
            *chosen = picked;
        if (filterIndex)
            *filterIndex = index;
    }
    return true;
}

// Runs a Qt file dialog with the focus handed back afterwards (see AskOpenFileName).
template <typename Show>
auto RunWithFocusKept(Show show)
{
    const QPointer<QWindow> before = QGuiApplication::focusWindow();
    const auto answer = show();
    if (before && before->isVisible())
        before->requestActivate();
    return answer;
}

// A name that is not UTF-8 crosses the toolkit as escaped units (core/text16.h): the save
// dialog hands the name it was given back unchanged, so it must turn back into those bytes.
QString ToQt(const std::filesystem::path& path)
{
    return QString::fromStdU16String(PathToUtf16(path));
}

std::filesystem::path FromQt(const QString& path)
{
    return PathFromUtf16(path.toStdU16String());
}

}  // namespace

void SetFileDialogResponder(FileDialogResponder responder)
{
    Responder() = std::move(responder);
}

OpenFileAnswer AskSaveFileName(const std::u16string& filters, const std::filesystem::path& suggested,
                               std::filesystem::path* chosen, int* filterIndex, bool confirmOverwrite)
{
    FileDialogRequest request{FileDialogKind::kSave, filters, suggested, filterIndex ? *filterIndex : 0};
    OpenFileAnswer scripted = OpenFileAnswer::kCancelled;
    if (AnswerScripted(request, chosen, filterIndex, &scripted))
        return scripted;
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return OpenFileAnswer::kUnavailable;
    const QString filterText = QString::fromStdU16String(filters);
    const QStringList filterList = filterText.split(QStringLiteral(";;"));
    QString selected;
    if (filterIndex && *filterIndex >= 0 && *filterIndex < filterList.size())
        selected = filterList[*filterIndex];
    QFileDialog::Options options;
    if (!confirmOverwrite)
        options |= QFileDialog::DontConfirmOverwrite;
    const QString file = RunWithFocusKept([&] {
        return QFileDialog::getSaveFileName(nullptr, QString(), ToQt(suggested), filterText, &selected, options);
    });
    if (file.isEmpty())
        return OpenFileAnswer::kCancelled;
    if (chosen)
        *chosen = FromQt(file);
    if (filterIndex) {
        const qsizetype at = filterList.indexOf(selected);
        if (at >= 0)
            *filterIndex = static_cast<int>(at);
    }
    return OpenFileAnswer::kChosen;
}

OpenFileAnswer AskFolderName(const std::filesystem::path& start, std::filesystem::path* chosen)
{
    FileDialogRequest request{FileDialogKind::kFolder, {}, start, 0};
    OpenFileAnswer scripted = OpenFileAnswer::kCancelled;
    if (AnswerScripted(request, chosen, nullptr, &scripted))
        return scripted;
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return OpenFileAnswer::kUnavailable;
    const QString folder =
        RunWithFocusKept([&] { return QFileDialog::getExistingDirectory(nullptr, QString(), ToQt(start)); });
    if (folder.isEmpty())
        return OpenFileAnswer::kCancelled;
    if (chosen)
        *chosen = FromQt(folder);
    return OpenFileAnswer::kChosen;
}

OpenFileAnswer AskOpenFileNames(const std::u16string& filter, std::vector<std::filesystem::path>* chosen)
{
    if (Responder()) {
        std::vector<std::filesystem::path> files;
        FileDialogRequest request{FileDialogKind::kOpenMany, filter, {}, 0, &files};
        std::filesystem::path one;
        int index = 0;
        const OpenFileAnswer answer = Responder()(request, &one, &index);
        if (answer == OpenFileAnswer::kChosen) {
            if (files.empty() && !one.empty())
                files.push_back(one);
            if (chosen)
                *chosen = std::move(files);
        }
        return answer;
    }
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return OpenFileAnswer::kUnavailable;
    const QStringList names = RunWithFocusKept([&] {
        return QFileDialog::getOpenFileNames(nullptr, QString(), QString(), QString::fromStdU16String(filter));
    });
    if (names.isEmpty())
        return OpenFileAnswer::kCancelled;
    if (chosen) {
        chosen->clear();
        for (const QString& name : names)
            chosen->push_back(FromQt(name));
    }
    return OpenFileAnswer::kChosen;
}

OpenFileAnswer AskOpenFileName(const std::u16string& filter, std::filesystem::path* chosen,
                               const std::filesystem::path& start, const std::vector<std::filesystem::path>& places)
{
    {
        FileDialogRequest request{FileDialogKind::kOpen, filter, start, 0};
        request.places = places;
        OpenFileAnswer scripted = OpenFileAnswer::kCancelled;
        if (AnswerScripted(request, chosen, nullptr, &scripted))
            return scripted;
    }
    // QFileDialog is a widget: without the widget application it would abort the process.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return OpenFileAnswer::kUnavailable;
    // The dialog takes the focus while it is open. Without a window manager, or with one that does
    // not hand it back, nobody has the focus once it is gone: the program's window would stay
    // inactive (dimmed, deaf to the wheel) until clicked. The window that had it gets it back.
    const QPointer<QWindow> before = QGuiApplication::focusWindow();
    QString file;
    if (places.empty()) {
        file = QFileDialog::getOpenFileName(nullptr, QString(), ToQt(start), QString::fromStdU16String(filter));
    } else {
        QFileDialog dialog(nullptr, QString(), ToQt(start), QString::fromStdU16String(filter));
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(QFileDialog::ExistingFile);
        QList<QUrl> side = dialog.sidebarUrls();
        for (const std::filesystem::path& place : places)
            side.push_back(QUrl::fromLocalFile(ToQt(place)));
        dialog.setSidebarUrls(side);
        if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
            file = dialog.selectedFiles().front();
    }
    if (before && before->isVisible())
        before->requestActivate();
    if (file.isEmpty())
        return OpenFileAnswer::kCancelled;
    if (chosen)
        *chosen = FromQt(file);
    return OpenFileAnswer::kChosen;
}
