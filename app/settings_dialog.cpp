#include "app/settings_dialog.h"

#include "ui/animation_switch.h"
#include "ui/settings_store.h"

EditorSwitches ReadEditorSwitches()
{
    EditorSwitches s;
    s.animation = AnimationsEnabled.load() ? 1 : 0;
    s.rawFilm = ReadSettingDword("Editor", "FilmForRAW", 1) ? 1 : 0;
    s.doubleClick = ReadSettingDword("Editor", "DbClickForEdit", 0) ? 1 : 0;
    s.autoWizard = ReadSettingDword("Editor", "AutoWizard", 1) ? 1 : 0;
    return s;
}

bool CSettingsDlg::OnInitDialog()
{
    values = ReadEditorSwitches();
    BindValue(kSettingsAnimationId, &values.animation, kBindInt);
    BindValue(kSettingsRawFilmId, &values.rawFilm, kBindInt);
    BindValue(kSettingsDoubleClickId, &values.doubleClick, kBindInt);
    BindValue(kSettingsWizardId, &values.autoWizard, kBindInt);
    return UpdateData(false);
}

int RunSettingsDialog()
{
    CSettingsDlg dialog;
    RECT rect{0, 0, 0, 0};
    if (!dialog.Create(kSettingsTemplateId, &rect))
        return 0;
    const int code = dialog.DoModal();
    if (code == 1) {
        const EditorSwitches& v = dialog.values;
        AnimationsEnabled = v.animation ? 1 : 0;
        // A failed write keeps the old value; the dialog has nothing better to offer.
        WriteSettingDword("Editor", "AutoWizard", v.autoWizard ? 1 : 0);
        WriteSettingDword("Program", "Animation", v.animation ? 1 : 0);
        WriteSettingDword("Editor", "FilmForRAW", v.rawFilm ? 1 : 0);
        WriteSettingDword("Editor", "DbClickForEdit", v.doubleClick ? 1 : 0);
    }
    return code;
}
