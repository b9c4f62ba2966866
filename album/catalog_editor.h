// CAddCatalogDlg, the catalog editor: a saved catalog's name and its conditions as a property
// grid in three groups (basic information, time and tags, EXIF). OK rebuilds the condition block
// from the rows (album/catalog_conditions.h), checks every range and refuses to close without a
// condition and a name. The caller stores the result and writes the catalog file.
//
// Threads: the user-interface thread.
#pragma once

#include <functional>
#include <string>

#include "album/search_criteria.h"
#include "ui/dialog_sprite.h"
#include "ui/property_list.h"

constexpr int kCatalogEditorTemplate = 134;
constexpr int kCatalogNameEditId = 1003;
constexpr int kCatalogGridId = 100;
constexpr int kCatalogNameMaxLength = 30;

// Row ids of the grid (groups 1001 to 1003).
enum CatalogRowId : int {
    kCatalogRowFileName = 1, kCatalogRowFileType = 2, kCatalogRowLengthRange = 3, kCatalogRowLengthFrom = 4,
    kCatalogRowLengthTo = 5, kCatalogRowShape = 6, kCatalogRowShapeFrom = 71, kCatalogRowShapeTo = 72,
    kCatalogRowTimeRange = 10, kCatalogRowFromTime = 11, kCatalogRowToTime = 12, kCatalogRowTags = 25,
    kCatalogRowAllTags = 26, kCatalogRowHaveExif = 9, kCatalogRowMaker = 13, kCatalogRowModel = 14,
    kCatalogRowFlash = 15, kCatalogRowIsoRange = 16, kCatalogRowIsoFrom = 17, kCatalogRowIsoTo = 18,
    kCatalogRowFNumberRange = 19, kCatalogRowFNumberFrom = 20, kCatalogRowFNumberTo = 21,
    kCatalogRowExposureRange = 22, kCatalogRowExposureFrom = 23, kCatalogRowExposureTo = 24,
    kCatalogGroupBasic = 1001, kCatalogGroupExif = 1002, kCatalogGroupTagTime = 1003,
};

class CAddCatalogDlg : public CDialogSprite {
public:
    bool OnInitDialog() override;
    // Commits the open edit, builds the block, checks the name; ends with 1 only when all hold.
    void OnOK() override;
    int64_t OnSpriteMessage(SpriteMessage* message) override;
    void ReleaseBuffers(bool release) override;

    bool BuildRows();
    void UpdateRowStates();
    // The block from the rows; false, with the refusal shown, when a row is at fault or nothing is set.
    bool BuildConditions();
    CPropItem* Row(int id);

    CPropItem root;  // before the grid, which shows it until the grid goes
    CSPropertyList grid;
    SearchCriteria criteria{};
    std::u16string name;
};

// Edits a catalog: *criteria and *name are shown and, when the dialog ends with OK (1), replaced.
// 2 when closed, 0 when it cannot open.
int RunCatalogEditor(SearchCriteria* criteria, std::u16string* name);
