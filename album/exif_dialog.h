// CExifDlg, the photo properties dialog: one photo file's metadata as a property grid in four
// groups (file, general, camera, GPS). For a JPEG file the first press of Edit makes the
// descriptive and exposure rows editable and the second writes them into the file's metadata
// (never its pixels); "Show on map" opens the photo's position in a web map.
//
// Only the rows the user changed are written: the grid shows rationals rounded ("%.1f" above 1),
// and writing an untouched row back from its text would change its value.
//
// Threads: the user-interface thread.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "formats/image_list.h"
#include "formats/image_metadata.h"
#include "ui/dialog_sprite.h"
#include "ui/property_list.h"

constexpr int kExifDialogTemplate = 131;
constexpr int kExifMapButtonId = 1126;
constexpr int kExifListId = 100;

// Row ids (groups 1001 to 1004; latitude and longitude share 26).
enum ExifRowId : int {
    kExifRowName = 1, kExifRowWidth, kExifRowHeight, kExifRowLength, kExifRowModified, kExifRowMake,
    kExifRowModel, kExifRowSoftware, kExifRowDescription, kExifRowArtist, kExifRowCopyright, kExifRowTime,
    kExifRowColorSpace = 14, kExifRowFNumber, kExifRowExposure, kExifRowIso, kExifRowProgram, kExifRowBias,
    kExifRowMetering, kExifRowFlash, kExifRowFlashEnergy, kExifRowLight, kExifRowFocal, kExifRowDistance,
    kExifRowPosition,
    kExifGroupFile = 1001, kExifGroupGeneral, kExifGroupCamera, kExifGroupGps,
};

class CExifDlg : public CDialogSprite {
public:
    ~CExifDlg() override;

    bool OnInitDialog() override;
    // First press: edit mode. Second: commit the open edit, write the file, end with 1.
    void OnOK() override;
    // Whether Edit is offered: a JPEG file's metadata, or a record alone.
    bool Editable() const;
    int64_t OnSpriteMessage(SpriteMessage* message) override;
    void ReleaseBuffers(bool release) override;

    // The four groups and their rows from the record; false when no row could be made.
    bool BuildRows();
    void UpdateButtons();
    // Copies the changed editable rows into the record and writes the file. False, with the reason
    // shown, for a value the file cannot hold or a failed write (the file is then as it was).
    bool WriteBack();
    // Units of the record's text that a text row shows (up to a NUL, as the row shows it); 0 for
    // other rows.
    size_t RecordTextLength(int id) const;
    void OpenMap();
    // The first row with that id, or null.
    CPropItem* Row(int id);

    CPropItem root;  // before the list, which shows it until the list goes
    CSPropertyList propertyList;
    ImageList groupIcons;
    int editMode = 0;
    CPropItem* generalGroup = nullptr;
    CPropItem* cameraGroup = nullptr;
    ImageMetadata* record = nullptr;  // the caller's
    std::filesystem::path path;
    // Set for a record that no file of its own holds (a page not saved yet): Edit changes only the
    // record, whatever the type of the name it goes by, and nothing is written.
    bool recordOnly = false;
    // Shows a refusal of WriteBack; an error box by default.
    std::function<void(const std::u16string&)> showError;

private:
    struct ShownValue {
        int id;
        std::u16string text;
        int choice;
    };
    std::vector<ShownValue> shown_;
};

// The web map address of the record's GPS position, numbers in the C locale; empty without one.
std::string ExifMapAddress(const ImageMetadata& record);

// Shows the dialog for the photo at `path` whose metadata is in *record: 1 when the file was
// written (the record then holds what was written), 2 when closed without writing, 0 when the
// dialog cannot open. With recordOnly, *record is the one edited and no file is written: 1 when
// it was changed.
int RunExifDialog(const std::filesystem::path& path, ImageMetadata* record, bool recordOnly = false);
