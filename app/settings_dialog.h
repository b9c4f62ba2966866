// The settings dialog of the program menu: four switches. The animation switch acts at once; the
// editor switches are read where they are used (opening photos, the album's double click).
//
// Threads: UI thread.
#pragma once

#include <cstdint>

#include "ui/dialog_sprite.h"

constexpr int kSettingsTemplateId = 208;
constexpr int kSettingsAnimationId = 1219;
constexpr int kSettingsWizardId = 1220;
constexpr int kSettingsRawFilmId = 1221;
constexpr int kSettingsDoubleClickId = 1229;

// The switches and their defaults on a fresh profile.
struct EditorSwitches {
    int32_t animation = 1;     // Program "Animation"
    int32_t rawFilm = 1;       // Editor "FilmForRAW"
    int32_t doubleClick = 0;   // Editor "DbClickForEdit"
    int32_t autoWizard = 1;    // Editor "AutoWizard"
};

// The stored editor switches (a missing value keeps its default) with the live animation flag.
EditorSwitches ReadEditorSwitches();

class CSettingsDlg : public CDialogSprite {
public:
    bool OnInitDialog() override;

    EditorSwitches values;
};

// Runs the dialog modally; OK sets the animation flag and writes the four values, Cancel changes
// nothing. Returns the dialog's end code (1 OK), or 0 when it could not be shown.
int RunSettingsDialog();
