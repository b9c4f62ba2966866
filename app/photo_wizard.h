// The photo-fix wizard: a modal board of picture cards, one per kind of problem a photo may have.
// Clicking a problem card turns it into the buttons of the fixes for that problem; clicking a fix
// (or one of the three single-fix cards) ends the dialog with that fix's id, which the edit view
// turns into an editor command. The dialog also carries the check box that switches the wizard's
// start after opening a photo on and off; the setting is written as soon as the box changes.
//
// Threads: UI thread only; the board is drawn by the render thread like any panel.
#pragma once

#include <cstdint>
#include <vector>

#include "formats/image_list.h"
#include "ui/dialog_sprite.h"
#include "ui/panel.h"

struct AppServices;

constexpr int kWizardTemplate = 187;
constexpr int kWizardBoardPlaceholderId = 1123;
constexpr int kWizardAutoStartId = 1011;
constexpr int kWizardBoardId = 9990;
constexpr int kWizardIconCell = 50;
// The board is a grid of 12 x 8 cells.
constexpr int kWizardColumns = 12;
constexpr int kWizardRows = 8;

class CWizardDlg : public CDialogSprite {
public:
    ~CWizardDlg() override;

    // Loads the fix icons, builds the board over the placeholder and binds the check box to the
    // "AutoWizard" setting. False (the dialog does not open) when an icon strip, a card picture or
    // a board item cannot be made.
    bool OnInitDialog() override;
    int64_t OnSpriteMessage(SpriteMessage* message) override;

    // Adds every problem card with its (hidden) fix buttons and the three single-fix cards, then
    // shows the cards view. False at the first picture or item that cannot be made.
    bool BuildBoard();
    // Shows the fixes of problem group g (1 to 6) in place of its card and every other group's card;
    // 0 shows every card.
    void ShowGroup(int group);

    uint32_t autoWizard = 1;
    CMetroPanel board;
    ImageList fixIcons;
    std::vector<unsigned int> groupedIds;
    int chosenFix = -1;
};

// Runs the wizard centred on the current window: its end code (1 a fix was chosen, then *fix holds
// its id; 2 closed, also by Enter without a fix), or 0 when it cannot be shown.
int RunPhotoWizard(int* fix);

// Makes the wizard the services' wizard dialog and starts it after a photo is opened.
void InstallPhotoWizard(AppServices& services);
