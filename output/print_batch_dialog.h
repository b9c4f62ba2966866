// CBatchPrintDlg: prints many photos, each in as many copies and sizes as the user asks for,
// packed onto pages by the batch layout. The user collects photos, gives them copies of a
// paper-size preset or of a typed size, arranges all copies, pages through a preview and prints.
// Every distinct copy is first prepared at 300 dots per inch by CPrintPrepare on the algorithm
// thread into a temporary raw file; the pages are then printed on the UI thread.
//
// Threads: UI thread; Draw on the render thread under the dialog's lock, which every change of the
// layout takes as well.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "algorithms/filters/print_prepare.h"
#include "dialogs/algorithm_dialog.h"
#include "formats/image_list.h"
#include "output/paper_sizes.h"
#include "output/print_layout.h"
#include "output/print_manage.h"
#include "ui/menu.h"
#include "ui/panel.h"

class CFlatSimpleList;
class CEditSprite;
class CSButton;

constexpr int kBatchPrintTemplateId = 185;
constexpr int kBatchCopyList = 1195;
constexpr int kBatchPresetList = 1004;
constexpr int kBatchWidthEdit = 1001;
constexpr int kBatchHeightEdit = 1002;
constexpr int kBatchCropButton = 1194;
constexpr int kBatchArrangeButton = 1193;
constexpr int kBatchPageCount = 1198;
constexpr int kBatchPreview = 1099;
constexpr int kBatchPreviousPage = 1196;
constexpr int kBatchNextPage = 1197;
constexpr int kBatchPanelPlace = 1121;
// Tool panel items.
constexpr int kBatchAddPhoto = 201;
constexpr int kBatchRemoveCopy = 202;
constexpr int kBatchAddCopy = 203;
constexpr int kBatchAddCopyAll = 204;
constexpr int kBatchSavePreset = 205;
constexpr int kBatchDeletePreset = 206;
constexpr int kBatchFullPageCopy = 207;
// The copy list counts copies per preset in a table of this many entries.
constexpr int kBatchPresetCountTable = 512;

enum BatchPrintState : int32_t { kBatchIdle = 0, kBatchPreparing = 1, kBatchPrinting = 2 };

struct CopyListRow {
    int32_t photoRow = 0;      // 1 for a photo's own row
    int32_t presetIndex = -1;  // -1 for a typed size or a photo row
    int32_t photo = 0;
    double width = 0;
    double height = 0;
};

// The copy list's rows for the photos and the preset count: each photo's row, its typed-size copies
// one by one (and copies whose preset is gone or past the count table), then one row per preset
// with copies. *total gets the number of copies.
std::vector<CopyListRow> BuildCopyRows(const PrintLayout& layout, const std::vector<PaperSizePreset>& presets,
                                       int* total);

// Turns a Bgra8 picture a quarter turn anticlockwise into dst.
bool TurnQuarterAnticlockwise(const PixelBuffer* src, PixelBuffer* dst);

class CBatchPrintDlg : public CAlgorithmDialog {
public:
    CBatchPrintDlg();
    ~CBatchPrintDlg() override;

    // Refuses unsupported types, camera raw files and photos whose thumbnail cannot be made.
    bool AddPhoto(const std::filesystem::path& path, int thumbnailSize = 120);

    bool OnInitDialog() override;
    bool Draw(DWORD now) override;
    void ReleaseBuffers(bool release) override;
    int64_t OnSpriteMessage(SpriteMessage* message) override;
    void OnOK() override;
    void OnCancel() override;
    void SetDefaultFocus() override;
    bool Compute() override { return false; }
    void OnComputeDone(int job, int64_t result) override;

    void FillPresetList();
    void FillCopyList();
    void UpdateControls();
    void ShowCropMenu();
    void AddPhotosFromFiles();
    void AddCopies(bool everyPhoto);
    void RemoveSelected();
    void SavePreset();
    void DeletePreset();
    // Says that the paper sizes could not be stored: the file was unreadable, or the reason.
    void TellPresetsNotSaved();
    void AddFullPageCopy();
    void AutoArrange();
    void ShowPage(int first);
    // Prints every page; false when the job could not start or a copy failed (the user is told).
    bool PrintPages();
    bool PrintCopy(const ::PrintCopy& copy, const BatchPrintPhoto& photo);

    int SelectedCopyRow();
    int SelectedPresetRow();
    // The preset of a preset-list row (row 0 is the typed size): -1 when none.
    int PresetOfRow(int row) const;
    int PagesVisible() const { return pagesVisible; }
    int FirstVisible() const { return firstVisible.load(); }
    double ScrollPosition() const { return scrollPosition; }

    PrintLayout layout;
    std::vector<CopyListRow> rows;
    PaperSizeStore store;
    int32_t CropMode = kPrintSmartCrop;
    int32_t totalCopies = 0;
    ImageList icons;
    CPanelSprite toolPanel;
    CSMenu menu;
    CPrintManage printer;
    CPrintPrepare prepare;
    std::atomic<int32_t> state{kBatchIdle};
    std::atomic<int32_t> firstVisible{0};
    int32_t pagesVisible = 1;
    double scrollPosition = 0;
    double previewScale = 0;
    RECT previewRect{0, 0, 0, 0};
    std::atomic<int32_t> layoutDirty{1};
    std::atomic<int32_t> printingPage{-1};
    std::vector<int32_t> presetRows;  // preset index of each preset-list row after row 0
    // Pages and copies the last print put on paper (tests).
    int32_t pagesPrinted = 0;
    int32_t copiesPrinted = 0;

    CFlatSimpleList* copyList = nullptr;
    CFlatSimpleList* presetList = nullptr;
    CEditSprite* widthEdit = nullptr;
    CEditSprite* heightEdit = nullptr;
    CSButton* cropButton = nullptr;

private:
    void DrawPreview();
    void DrawCopy(const ::PrintCopy& copy, const BatchPrintPhoto& photo, int pageX, int alpha);
    bool TypedSize(double* width, double* height);
    void AddCopyToPhotos(const ::PrintCopy& copy, bool everyPhoto);
    void SetControlEnabled(int id, bool enable);
    void MarkLayout();
};

// Runs the dialog on the photos; false when it did not open.
bool RunBatchPrintDialog(const std::vector<std::filesystem::path>& photos);
