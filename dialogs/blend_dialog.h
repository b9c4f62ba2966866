// The blend dialog behind every filter dialog's blend button: a blend-mode menu and an opacity.
//
// Threads: UI thread.
#pragma once

#include "ui/button.h"
#include "ui/dialog_sprite.h"
#include "ui/menu.h"

constexpr int kBlendTemplateId = 192;
constexpr int kBlendModeButtonId = 1207;
constexpr int kBlendOpacitySliderId = 1118;

class CFilterBlendDlg : public CDialogSprite {
public:
    ~CFilterBlendDlg() override;
    bool OnInitDialog() override;
    int64_t OnSpriteMessage(SpriteMessage* message) override;
    void UpdateModeText();

    // The mode and opacity (0..100) the dialog opens with (before Create) and ended with.
    void SetBlend(int mode, int newOpacity)
    {
        blendMode = mode;
        opacity = newOpacity;
    }
    int BlendMode() const { return blendMode; }
    int Opacity() const { return opacity; }

private:
    int blendMode = 0;
    int opacity = 100;
    CSButton* modeButton = nullptr;
    CSMenu menu;
};

// The text key of a blend mode's name ("bmnormal" for values the menu does not offer).
const char16_t* BlendModeKey(int mode);
// Runs the blend dialog centred with the given mode and opacity; on OK writes both back and returns
// true.
bool RunFilterBlendDialog(int* mode, int* opacity);
