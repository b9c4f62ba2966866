// The jobs the album's photo list hands to other parts of the program: the editor, batch
// processing, batch printing, the HDR merge and the 3D photo. The one place where the list calls
// into the editor's and the output's code.
//
// Threads: UI thread; the dialogs run their modal loops inside these calls.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

// Opens the photo in an editor tab (cut-out kind 0 none, 1 chroma key, 2 inside and outside).
void OpenPhotoInEditor(const std::filesystem::path& photo, int cutoutKind);
// The batch dialog with the photos as its entries (names as the list shows them) and the output
// folder. The dialog's result, 0 when it could not open.
int RunBatchForPhotos(const std::vector<std::filesystem::path>& photos, const std::vector<std::u16string>& names,
                      const std::filesystem::path& outputFolder);
// The batch print dialog with the photos; false when it did not open.
bool RunPrintForPhotos(const std::vector<std::filesystem::path>& photos);
// The HDR merge of two or three exposures, and the 3D photo of a left and a right view.
bool RunHdrForPhotos(const std::vector<std::filesystem::path>& photos);
bool RunStereoForPhotos(const std::filesystem::path& left, const std::filesystem::path& right);
