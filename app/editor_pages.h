// What opening a page hands on to parts of the editor that arrive later: the film dialog for RAW
// photos, the photo-fix wizard and the crash-recovery file. Each is a hook the owning part installs
// at start-up; an empty hook does nothing.
//
// Threads: UI thread only.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

class CSEditPage;

// Sprite message that carries a command to an editor page (wparam: the command id).
constexpr int32_t kPageCommandMessage = 11;
constexpr int64_t kChromaKeyCutoutCommand = 23001;
constexpr int64_t kInsideOutsideCutoutCommand = 23002;

// Runs the film dialog on a freshly opened RAW photo.
std::function<void(CSEditPage* page)>& RawFilmDialogHook();
// Starts the photo-fix wizard on a freshly opened photo.
std::function<void(CSEditPage* page)>& PhotoWizardHook();
// Writes the crash-recovery file after a page was opened.
std::function<void()>& SaveRecoveryFileHook();

// The text key that says why an image file did not open: "filenotexist" when nothing is at the
// path (or a link there leads nowhere), else "Cannotopenfile".
const char16_t* OpenFailureTextKey(const std::filesystem::path& path);

// Whether an open page's path names the file the user asks for: the same text, or the same text in
// another letter case when both name one file (a case-insensitive file system). Two different files
// whose names differ only in case stay two files.
bool SameDocumentPath(std::u16string_view openPath, std::u16string_view wantedPath);

// Whether a name is a project file's (".ovoc" in any letter case): what a drop opens as a project.
bool IsProjectFileName(const std::filesystem::path& path);
// Opens a project file in a new editor page with the metadata it holds. The page is known by the
// project's own path, never by the path of the photo the project was made from: a save over "the
// opened file" must not reach that photo. A file that cannot be read as a project, or a path too
// long for the document, is told to the user and opens nothing.
void OpenProjectInEditor(const std::u16string& projectPath);
