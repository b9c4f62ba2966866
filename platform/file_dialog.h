// The system's open-file dialog. It needs the widget application (InitUiApplication with dialogs
// on); without one it reports that no dialog can be shown instead of opening nothing.
//
// Threads: UI thread only.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// "Name (*.ext *.EXT ...)": each extension in lower and upper case, since file names on Linux keep
// their case and the dialog's match does not fold it. Characters that would end the filter early
// (parentheses, semicolons) are dropped from the name; an empty list matches every file.
std::u16string BuildOpenFileFilter(const std::u16string& name, const std::vector<std::u16string>& extensions);

enum class OpenFileAnswer { kChosen, kCancelled, kUnavailable };
// Asks for one existing file with the filter; *chosen gets it (and stays untouched otherwise). The
// dialog starts in `start` (empty: wherever the toolkit chooses) and lists `places` beside the
// folders as folders one click away.
OpenFileAnswer AskOpenFileName(const std::u16string& filter, std::filesystem::path* chosen,
                               const std::filesystem::path& start = {},
                               const std::vector<std::filesystem::path>& places = {});
// Asks for one or more existing files in one dialog; *chosen gets them in the order the dialog
// gives (and stays untouched otherwise).
OpenFileAnswer AskOpenFileNames(const std::u16string& filter, std::vector<std::filesystem::path>* chosen);

// The entry of a ";;"-separated filter list whose "*.ext" patterns name the extension (with or
// without its dot, in any case); 0 when none does.
int FilterIndexOfExtension(std::u16string_view filters, std::u16string_view extension);
// Whether the entry at `index` of a ";;"-separated filter list names the extension (with or
// without its dot, in any case) among its "*.ext" patterns.
bool FilterEntryNamesExtension(std::u16string_view filters, int index, std::u16string_view extension);

// Asks where to save: `suggested` is the starting folder or file name; *filterIndex selects the
// filter shown first (index into the ";;"-separated list) and gets the one chosen. A filter
// entry's extensions are its "*.ext" patterns, the first one its type's. A suggested file name
// that does not end in one of them is offered whole with the first added ("holiday.2024" becomes
// "holiday.2024.png"). A name given in the dialog that does not end in an extension of a type the
// list offers gets the one of the type chosen there, dots at its end dropped: "good4",
// "good4.v2", "good4." and ".plan" become "good4.png", "good4.v2.png", "good4.png" and
// ".plan.png" with PNG chosen, while "flat.tif" stays when the list offers TIFF. The dialog asks
// before overwriting an existing file only when `confirmOverwrite` is set, and asks about that
// completed name, which *chosen gets.
OpenFileAnswer AskSaveFileName(const std::u16string& filters, const std::filesystem::path& suggested,
                               std::filesystem::path* chosen, int* filterIndex = nullptr,
                               bool confirmOverwrite = true);

// Asks for an existing folder, starting in `start`.
OpenFileAnswer AskFolderName(const std::filesystem::path& start, std::filesystem::path* chosen);

// Tests answer every file and folder dialog through a scripted responder instead of a real
// dialog. It receives what was asked and returns the answer; for kChosen it fills *chosen (and,
// for saves, may set *filterIndex). A multiple selection (kOpenMany) takes its files from
// request.files when the responder puts any there, else the one *chosen. Cleared with an empty
// function.
enum class FileDialogKind { kOpen, kSave, kFolder, kOpenMany };
struct FileDialogRequest {
    FileDialogKind kind = FileDialogKind::kOpen;
    std::u16string filters;
    std::filesystem::path suggested;
    int filterIndex = 0;
    std::vector<std::filesystem::path>* files = nullptr;  // kOpenMany only
    std::vector<std::filesystem::path> places;            // kOpen: the folders offered beside
    bool confirmOverwrite = false;                        // kSave: it would ask before replacing a file
};
using FileDialogResponder =
    std::function<OpenFileAnswer(const FileDialogRequest&, std::filesystem::path* chosen, int* filterIndex)>;
void SetFileDialogResponder(FileDialogResponder responder);
