#include "platform/file_dialog.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPointer>
#include <QWindow>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <sys/stat.h>

#include <string_view>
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

// ---- Save names ----

// The extensions one entry of a filter list names, in order: "JPEG image (*.jpg *.jpeg)" gives jpg
// and jpeg; a pattern with a wildcard after its dot ("*", "*.*") names none.
std::vector<std::u16string> EntryExtensions(std::u16string_view entry)
{
    std::vector<std::u16string> extensions;
    const size_t open = entry.rfind(u'(');
    const size_t close = entry.rfind(u')');
    if (open == std::u16string_view::npos || close == std::u16string_view::npos || close < open)
        return extensions;
    std::u16string_view patterns = entry.substr(open + 1, close - open - 1);
    while (!patterns.empty()) {
        const size_t space = patterns.find(u' ');
        const std::u16string_view pattern = patterns.substr(0, space);
        patterns = space == std::u16string_view::npos ? std::u16string_view() : patterns.substr(space + 1);
        if (pattern.size() > 2 && pattern.substr(0, 2) == u"*." &&
            pattern.find_first_of(u"*?[", 2) == std::u16string_view::npos)
            extensions.emplace_back(pattern.substr(2));
    }
    return extensions;
}

std::vector<std::u16string> FilterExtensions(std::u16string_view filters, int index)
{
    for (int i = 0; i <= index; ++i) {
        const size_t end = filters.find(u";;");
        if (i == index)
            return EntryExtensions(filters.substr(0, end));
        if (end == std::u16string_view::npos)
            break;
        filters.remove_prefix(end + 2);
    }
    return {};
}

// Every extension the entries of a filter list name, in order.
std::vector<std::u16string> AllFilterExtensions(std::u16string_view filters)
{
    std::vector<std::u16string> all;
    while (true) {
        const size_t end = filters.find(u";;");
        for (std::u16string& extension : EntryExtensions(filters.substr(0, end)))
            all.push_back(std::move(extension));
        if (end == std::u16string_view::npos)
            return all;
        filters.remove_prefix(end + 2);
    }
}

// Whether a file name's last part, after a dot that is not its first character, is one of the
// extensions (in any case): "good4.PNG" for png, not "good4.v2" nor ".png".
bool EndsInExtension(std::u16string_view name, const std::vector<std::u16string>& extensions)
{
    for (const std::u16string& extension : extensions)
        if (name.size() > extension.size() + 1 && name[name.size() - extension.size() - 1] == u'.' &&
            EqualIgnoringCase16(name.substr(name.size() - extension.size()), extension))
            return true;
    return false;
}

std::filesystem::path WithExtension(const std::filesystem::path& base, const std::u16string& extension)
{
    std::filesystem::path completed = base;
    completed += PathFromUtf16(u"." + extension);
    return completed;
}

// The dialog would take the last part of a name like "holiday.2024" for an extension and swap it
// for the type's, proposing another file's name; a name that already ends in one of the type's
// extensions is offered as it is.
std::filesystem::path ProposedSaveName(const std::filesystem::path& suggested,
                                       const std::vector<std::u16string>& extensions)
{
    if (extensions.empty() || !suggested.has_filename())
        return suggested;
    std::error_code error;
    if (std::filesystem::is_directory(suggested, error))
        return suggested;
    if (EndsInExtension(PathToUtf16(suggested.filename()), extensions))
        return suggested;
    return WithExtension(suggested, extensions.front());
}

// A name typed as the user means it: one that ends in an extension of a type the list offers is
// kept (it says which type), any other takes the chosen type's, as a proposal does: "good4.v2"
// becomes "good4.v2.png". Dots at its end mark no extension: "good4." becomes "good4.png".
std::filesystem::path CompletedSaveName(const std::filesystem::path& chosen, const std::vector<std::u16string>& extensions,
                                        const std::vector<std::u16string>& offered)
{
    std::error_code error;
    if (extensions.empty() || !chosen.has_filename() || std::filesystem::is_directory(chosen, error))
        return chosen;
    std::u16string name = PathToUtf16(chosen.filename());
    const size_t last = name.find_last_not_of(u'.');
    if (last != std::u16string::npos)
        name.resize(last + 1);
    const std::filesystem::path trimmed = chosen.parent_path() / PathFromUtf16(name);
    if (EndsInExtension(name, offered) || EndsInExtension(name, extensions))
        return trimmed;
    return WithExtension(trimmed, extensions.front());
}

// The toolkit's save dialog with a name given without an extension completed before the dialog
// checks it, so that the question about replacing a file is about the file that will be written.
// The toolkit's default suffix does this for a name without any dot; "holiday." and ".plan" are
// completed here.
class CompletingSaveDialog : public QFileDialog {
public:
    using QFileDialog::QFileDialog;

    void accept() override
    {
        const std::vector<std::u16string> extensions = FilterExtensions(selectedNameFilter().toStdU16String(), 0);
        setDefaultSuffix(extensions.empty() ? QString() : QString::fromStdU16String(extensions.front()));
        const QStringList files = selectedFiles();
        if (files.size() == 1) {
            const std::filesystem::path file = FromQt(files.front());
            const std::filesystem::path completed =
                CompletedSaveName(file, extensions, AllFilterExtensions(nameFilters().join(u";;").toStdU16String()));
            if (!ReplacingAllowed(completed))
                return;
            if (completed != file) {
                // Relative to the folder shown, so that the dialog stays there; it only rewrites
                // the name field while that field does not have the focus.
                QWidget* typing = focusWidget();
                if (typing)
                    typing->clearFocus();
                selectFile(directory().relativeFilePath(ToQt(completed)));
                if (typing)
                    typing->setFocus();
            }
        }
        QFileDialog::accept();
    }

private:
    // The toolkit reads names as UTF-8 only: a file whose name is not UTF-8 is one it does not see,
    // and it would replace it without its question. That question is asked here, in its words.
    bool ReplacingAllowed(const std::filesystem::path& target)
    {
        struct stat info;
        if (testOption(DontConfirmOverwrite) || ::lstat(target.c_str(), &info) != 0 || S_ISDIR(info.st_mode) ||
            QFileInfo::exists(ToQt(target)))
            return true;
        const QString question =
            QFileDialog::tr("%1 already exists.\nDo you want to replace it?").arg(ToQt(target.filename()));
        return QMessageBox::warning(this, windowTitle(), question, QMessageBox::Yes | QMessageBox::No,
                                    QMessageBox::No) == QMessageBox::Yes;
    }
};

}  // namespace

int FilterIndexOfExtension(std::u16string_view filters, std::u16string_view extension)
{
    if (!extension.empty() && extension.front() == u'.')
        extension.remove_prefix(1);
    if (extension.empty())
        return 0;
    for (int index = 0;; ++index) {
        const size_t end = filters.find(u";;");
        for (const std::u16string& named : EntryExtensions(filters.substr(0, end)))
            if (EqualIgnoringCase16(named, extension))
                return index;
        if (end == std::u16string_view::npos)
            return 0;
        filters.remove_prefix(end + 2);
    }
}

bool FilterEntryNamesExtension(std::u16string_view filters, int index, std::u16string_view extension)
{
    if (!extension.empty() && extension.front() == u'.')
        extension.remove_prefix(1);
    if (extension.empty())
        return false;
    for (const std::u16string& named : FilterExtensions(filters, index))
        if (EqualIgnoringCase16(named, extension))
            return true;
    return false;
}

void SetFileDialogResponder(FileDialogResponder responder)
{
    Responder() = std::move(responder);
}

OpenFileAnswer AskSaveFileName(const std::u16string& filters, const std::filesystem::path& suggested,
                               std::filesystem::path* chosen, int* filterIndex, bool confirmOverwrite)
{
    const int firstIndex = filterIndex ? *filterIndex : 0;
    FileDialogRequest request{FileDialogKind::kSave, filters,
                              ProposedSaveName(suggested, FilterExtensions(filters, firstIndex)), firstIndex};
    request.confirmOverwrite = confirmOverwrite;
    {
        OpenFileAnswer scripted = OpenFileAnswer::kCancelled;
        std::filesystem::path picked;
        int index = firstIndex;
        if (AnswerScripted(request, &picked, &index, &scripted)) {
            if (scripted == OpenFileAnswer::kChosen) {
                if (chosen)
                    *chosen = CompletedSaveName(picked, FilterExtensions(filters, index), AllFilterExtensions(filters));
                if (filterIndex)
                    *filterIndex = index;
            }
            return scripted;
        }
    }
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return OpenFileAnswer::kUnavailable;
    const QString filterText = QString::fromStdU16String(filters);
    const QStringList filterList = filterText.split(QStringLiteral(";;"));
    QString selected;
    if (firstIndex >= 0 && firstIndex < filterList.size())
        selected = filterList[firstIndex];
    CompletingSaveDialog dialog(nullptr, QString(), ToQt(request.suggested), filterText);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    if (!confirmOverwrite)
        dialog.setOption(QFileDialog::DontConfirmOverwrite);
    const std::vector<std::u16string> extensions = FilterExtensions(filters, firstIndex);
    if (!extensions.empty())
        dialog.setDefaultSuffix(QString::fromStdU16String(extensions.front()));
    if (!selected.isEmpty()) {
        dialog.selectNameFilter(selected);
        // Choosing the type gives the name in the field that type's first extension as the filter
        // spells it: IMG_0010.JPG would be offered as IMG_0010.jpg, another file beside the photo
        // (the same file on a card that folds case). The proposal stands as it was made.
        std::error_code error;
        if (request.suggested.has_filename() && !std::filesystem::is_directory(request.suggested, error))
            dialog.selectFile(ToQt(request.suggested.filename()));
    }
    const int result = RunWithFocusKept([&] { return dialog.exec(); });
    const QStringList files = dialog.selectedFiles();
    if (result != QDialog::Accepted || files.isEmpty() || files.front().isEmpty())
        return OpenFileAnswer::kCancelled;
    if (chosen)
        *chosen = FromQt(files.front());
    if (filterIndex) {
        const qsizetype at = filterList.indexOf(dialog.selectedNameFilter());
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
