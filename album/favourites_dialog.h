// The favourites dialog: the favourite folders by name, renamed or deleted in place. Every change
// is kept at once (config.dat is written), whether the dialog ends with OK or by closing.
//
// Threads: UI thread; it nests a modal loop.
#pragma once

#include "ui/dialog_sprite.h"

class CFlatSimpleList;

constexpr int kFavouritesTemplate = 130;
constexpr int kFavouritesListId = 1004;
constexpr int kFavouritesRenameId = 1006;
constexpr int kFavouritesDeleteId = 1007;

class CFavManageDlg : public CDialogSprite {
public:
    // Takes the list control and fills it.
    bool OnInitDialog() override;
    void OnCommand(int id, int64_t wparam, int64_t lparam) override;

    // One row per favourite in stored order; the row at `select` (clamped) is selected.
    void FillList(int select = 0);
    // The favourite of the selected row: rows and favourites correspond by position, so two
    // favourites of the same name are told apart. -1 without a selection.
    int SelectedFavourite();
    void RenameSelected();
    void DeleteSelected();

    CFlatSimpleList* list = nullptr;
};

// Builds the dialog from its template, centred, and runs it.
void ShowFavouritesDialog();
