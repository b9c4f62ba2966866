// The program's message box: a text from the text table with an icon and OK or Yes/No buttons, run
// modally from dialog template 132.
//
// Threads: UI thread only; it nests a modal loop.
#pragma once

#include <atomic>
#include <cstdint>

#include "formats/image_list.h"
#include "ui/dialog_sprite.h"

// Icon kinds: cells of "messagebox.png".
constexpr int kMessageIconInfo = 0;
constexpr int kMessageIconQuestion = 1;
constexpr int kMessageIconWarning = 2;
constexpr int kMessageIconError = 3;
constexpr int kMessageIconCellWidth = 64;
// Button sets.
constexpr int kMessageButtonsOk = 4;
constexpr int kMessageButtonsYesNo = 5;
// Template 132 and its controls.
constexpr int kMessageBoxTemplate = 132;
constexpr int kMessageYesId = 6;
constexpr int kMessageNoId = 7;
constexpr int kMessageTextId = 1010;
constexpr int kMessageCheckId = 1011;
constexpr int kMessageTextCapacity = 1024;

class CSMessageDlg : public CDialogSprite {
public:
    ~CSMessageDlg() override;

    // Creates the dialog centred, loads the icon strip (skin folder) and keeps text, icon kind,
    // button set and default button. False when the template or the icon strip cannot be loaded.
    bool Init(const char16_t* text, int iconKind, int buttonSet, int defaultButton = 0);
    // The button Return presses and that has the focus when the box opens: OK, Yes, or No when the
    // caller asked for it; 0 for a box without buttons.
    int DefaultButtonId() const;

    bool Draw(DWORD now) override;
    // Return presses the default button (a focused button takes Return and Space itself), Escape is
    // the close button, and a Yes/No box answers "y" and "n".
    void OnKeyDown(UINT key, UINT repeat, UINT flags) override;
    int64_t OnSpriteMessage(SpriteMessage* message) override;
    bool OnInitDialog() override;
    // The default button, or the box itself when it has none.
    void SetDefaultFocus() override;

    ImageList iconStrip;
    char16_t text[kMessageTextCapacity] = {};
    int32_t buttonSet = kMessageButtonsOk;
    int32_t iconKind = kMessageIconInfo;
    int32_t defaultButton = 0;
    int32_t showCheckBox = 0;
    int32_t checkState = 0;
};

// Shows text with an icon kind and a button set: OK (4) returns 1, Yes/No (5) returns 6 or 7, the
// close button and Escape 2; any other set shows only the close button. Return presses the default
// button: OK, or Yes unless defaultButton is kMessageNoId (a question whose Yes replaces or removes
// something). Tab moves between the buttons and Space presses the focused one. -1 when the box
// cannot be created.
int ShowMessageBox(const char16_t* text, int iconKind, int buttonSet, int defaultButton = 0);
