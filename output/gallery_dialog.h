// The instant-filter gallery: the stored schemes shown as thumbnails of the current layer with each
// scheme applied, sub-folders of schemes as folder items the user enters by double click, and the
// chosen scheme applied to the layer with an amount from 1 to 100 %. OK records an undo step whose
// parameter is the scheme's path, so that the history, and schemes made from it, replay it. OK and
// Apply with nothing to keep (no scheme chosen, or the chosen one refused by the layer) tell the
// user so and leave the layer and the history as they are.
//
// The gallery's top level lists the user's own schemes and the program's shipped ones together;
// ".." leads from a sub-folder back up, and from a top folder's child back to that top level.
//
// Threads: UI thread. The thumbnails are made on a helper thread under the busy indicator, after
// the algorithm thread has gone idle, so that the preview run and thumbnail runs never overlap;
// the chosen scheme runs on the algorithm thread through CFilterDialog.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "dialogs/algorithm_dialog.h"
#include "output/scheme_player.h"
#include "ui/list_sprite.h"

struct AppServices;

constexpr int kGalleryTemplateId = 182;
constexpr int kGalleryListId = 9990;
constexpr int kGalleryAmountSlider = 1118;
constexpr int kGallerySeparator = 1057;
constexpr int kGalleryPreviewSide = 200;
constexpr int kGalleryViewMode = 3;
constexpr const char16_t* kGalleryUpName = u"..";

// Display order: folder entries before schemes, each group by name ignoring case (exact name
// breaks ties, so that the order never depends on the file system's listing).
bool CompareGalleryEntries(const SchemeData& a, const SchemeData& b);

// The size of the small preview of a W x H layer: the longer side 200, the other in proportion
// (integer arithmetic), never below 1.
void GalleryPreviewSize(int width, int height, int* previewWidth, int* previewHeight);

// The gallery's entries of one folder, sorted; `folder` empty stands for the top level made of
// `roots`. False when no folder could be listed (the caller keeps what it shows). Folder entries'
// paths are the folders; the ".." entry, present below the top level, leads to the parent, or to
// the top level (an empty path) from a root's child.
bool ListGalleryFolder(const std::filesystem::path& folder, const std::vector<std::filesystem::path>& roots,
                       std::vector<std::unique_ptr<SchemeData>>* entries);

// A scheme's thumbnail: the scheme at full strength with image-size steps skipped, on the calling
// thread, from a 16-bit preview into an 8-bit picture. False when the run fails.
bool RenderSchemeThumbnail(const SchemeData& scheme, const PixelBuffer* preview16, PixelBuffer* out8);

// The player of the chosen scheme on the layer: the layer keeps its size, so a scheme that would
// change it (an image-size step, a quarter turn of a non-square layer) fails and the layer is put
// back as it was before the run.
class CGalleryPlayer : public CAutomationScheme {
public:
    int Run() override;
    std::string failure;
    // The last run failed only because the scheme changes the layer's size.
    std::atomic<bool> changedSize{false};
    // The last run failed when memory for its pictures could not be had.
    std::atomic<bool> ranOutOfMemory{false};
};

class CInstantFilterDlg : public CFilterDialog {
public:
    CInstantFilterDlg();
    ~CInstantFilterDlg() override;

    // False (the dialog does not open) without the icons, the list or a layer image.
    bool OnInitDialog() override;
    bool Compute() override;
    int64_t OnSpriteMessage(SpriteMessage* message) override;
    void OnComputeDone(int job, int64_t result) override;
    // A scheme that turns or resizes the photo is told as such, with what plays it instead; one
    // that ran out of memory, as such.
    std::u16string RunFailureText(int job) override;
    // Records the step with the scheme's name. With no scheme run on the layer it keeps what Apply
    // kept, if anything, and otherwise tells the user and the dialog stays.
    void OnOK() override;
    // Keeps the chosen scheme's result; with none to keep it tells the user.
    void Apply() override;
    void OnApplied() override;
    void ReleaseBuffers(bool release) override;

    // The icons and the small preview; false when an icon or the layer image is missing.
    bool PrepareThumbnails();
    // Lists the current folder into the entries and the list, then the thumbnails. A folder that
    // cannot be listed leaves the gallery as it was.
    void FillGallery();
    void ClearGallery();
    // Enters a folder entry (double click).
    void EnterFolder(size_t index);
    // The entry shown by a list item; null for an item that is gone.
    const SchemeData* EntryOfItem(int listIndex);

    // The top-level folders; the user's schemes and the program's unless set before DoModal.
    std::vector<std::filesystem::path> roots;
    // The folder shown; empty for the top level.
    std::filesystem::path currentFolder;
    std::vector<std::unique_ptr<SchemeData>> entries;
    CListSprite list;
    ScopedPixelBuffer folderIcon;
    ScopedPixelBuffer schemeIcon;
    ScopedPixelBuffer preview;
    // A copy of the scheme running (or last run) on the layer; the path is empty until one ran,
    // and again once one failed.
    SchemeData chosen;
    // The name of the scheme that failed on the layer last; empty until one failed.
    std::u16string refusedName;
    // The scheme whose result Apply kept last, with its amount; the path is empty before an Apply.
    std::filesystem::path keptPath;
    std::u16string keptName;
    int keptStrength = 100;
    CGalleryPlayer player;
    // Thumbnails made, and fills done (tests).
    int thumbnailsMade = 0;
    int fills = 0;

private:
    // Says that there is no result to keep: no scheme chosen, or the chosen one refused.
    void TellNothingToKeep();
};

// Makes the editor's filter-gallery command open the gallery.
void InstallGalleryDialog(AppServices& services);
