// The masks frame of the editor page: the document's stored selections ("channels") as a list of
// grey thumbnails with their names, and a button strip to turn a mask back into the selection,
// store the selection under a name and delete a mask. StoreDocMask is also how the rest of the
// editor keeps the previous selection (under the text of "Lastarea") before replacing it.
//
// Threads: UI thread only. The render thread draws the list, whose rows point at the masks'
// previews: every operation here empties the list before it frees or replaces a mask record, and
// code elsewhere that deletes the document's masks must call RefreshList (or ClearList) first.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/document.h"
#include "formats/image_list.h"
#include "ui/flat_simple_list.h"
#include "ui/panel.h"
#include "ui/tab_page.h"

class EditPageFace;

// Geometry and button ids of the panel.
constexpr int kMaskButtonStripWidth = 30;
constexpr int kMaskListRowHeight = 50;
constexpr int kMaskPreviewSide = 40;
constexpr int kMaskButtonIconWidth = 28;
constexpr int kMaskListId = 1;
constexpr int kMaskButtonPanelId = 2;
constexpr int kMaskButtonToSelection = 7;
constexpr int kMaskButtonFromSelection = 8;
constexpr int kMaskButtonDelete = 2;
constexpr int kMaskButtonMore = 6;
// Longest name the name prompt accepts; longer names given to StoreDocMask are shortened to
// their first 29 characters and "..".
constexpr int kMaskNameMaxLength = 30;
// Mask numbers read from names are capped here so that "one more" always fits an int.
constexpr int kMaskNumberCap = 999999999;

// Makes record->preview: the whole canvas of canvasWidth x canvasHeight at most 40 pixels a side,
// grey where the mask lies, transparent elsewhere. False (preview freed) when the canvas size is
// not positive, the record has no plane or the preview cannot be allocated.
bool MakeDocMaskPreview(DocMask* record, int canvasWidth, int canvasHeight);
// Copies the nonzero bounding box of plane (document-sized Plane8) into record's plane and
// position, then makes its preview. False without a plane, with no selected pixel, or when a buffer
// cannot be allocated.
bool CropSelectionToDocMask(DocMask* record, const PixelBuffer* plane, int canvasWidth, int canvasHeight);
// The number a mask name starts with (optional blanks and sign, then decimal digits), 0 when it
// starts with none; negative numbers count as 0 and large ones stop at kMaskNumberCap.
int MaskNameNumber(std::u16string_view name);
// The name a mask is stored under: empty for null, the first 29 characters and ".." beyond 30.
std::u16string StoredMaskName(const char16_t* name);
// Index of the mask whose name equals name without regard to case, or -1.
int FindDocMask(const COVDoc* document, std::u16string_view name);

class CSMaskList : public CFlatSimpleList {
public:
    int DrawRow(int row) override;
};

class CSMaskPage : public CSTabPage {
public:
    explicit CSMaskPage(const char16_t* title = u"");
    ~CSMaskPage() override;

    void SetRect(int x, int y, int w, int h) override;
    // Creates the list, loads the button strip and the buttons. False on any failure.
    bool OnCreate() override;
    int64_t OnSpriteMessage(SpriteMessage* message) override;

    // Stores the document's selection under name (replacing a mask of that name, or deleting it
    // when nothing is selected), then rebuilds the list; returns RefreshList's result. A new name
    // beyond the 255 masks a document can save is refused (false, nothing stored).
    bool StoreDocMask(const char16_t* name);
    // Asks a name (proposing one more than the largest number among the names) and stores the
    // selection under it; asks before replacing a mask of that name.
    void NewMaskFromSelection();
    // Makes mask index the selection, keeping the current selection as the "Lastarea" mask. A mask
    // stored on a canvas of another size is reported and deleted. Nothing for an index outside.
    void LoadMaskAsSelection(int index);
    // Deletes mask index and rebuilds the list; nothing for an index outside.
    void DeleteMask(int index);
    // Rebuilds the list from the document's masks (skipping those without a preview). False without
    // a document or without masks.
    bool RefreshList();
    // Empties the list (before the masks' records are freed elsewhere).
    void ClearList();
    // Enables the buttons for the list's selection and the document's selection.
    void UpdateButtons();
    // Renames the selected mask (the strip's "more..." button).
    void RenameSelectedMask();

    void SetDocument(COVDoc* doc) { document = doc; }
    void SetEditPage(EditPageFace* page) { editPage = page; }

    CSMaskList maskList;
    CPanelSprite buttonPanel;
    ImageList buttonIcons;
    COVDoc* document = nullptr;
    EditPageFace* editPage = nullptr;

private:
    int SelectedRow();
    // List row -> index in the document's masks (rows skip masks without a preview).
    int MaskIndexOfRow(int row);
    const PixelBuffer* ButtonIcon(int cell) const;
    std::vector<int> rowToMask_;
};
