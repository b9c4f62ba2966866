// The two small dialogs the rest of the adjustments lean on: the progress dialog, which runs one
// algorithm on one image showing only a title and a bar and closes itself when the run ends, and
// the blend dialog behind every filter dialog's blend button (a blend-mode menu and an opacity).
//
// Threads: UI thread.
#pragma once

#include "core/pixel_buffer.h"
#include "dialogs/algorithm_dialog.h"
#include "ui/button.h"
#include "ui/menu.h"

constexpr int kProgressTemplateId = 160;
constexpr int kBlendTemplateId = 192;
constexpr int kBlendModeButtonId = 1207;
constexpr int kBlendOpacitySliderId = 1118;

class CProgDlg : public CAlgorithmDialog {
public:
    CProgDlg(CAlgorithm* algorithm, void* params, const char16_t* title, PixelBuffer* image);

    bool OnInitDialog() override;
    bool Compute() override;
    void OnComputeDone(int job, int64_t result) override;
    void OnCancel() override;

    // Runs the algorithm modally over image (null: the current layer of the current editor page).
    // True only when the run succeeded and its result was kept; the image is unchanged otherwise.
    static bool Run(CAlgorithm* algorithm, void* params, const char16_t* title, PixelBuffer* image);
    // Runs the algorithm modally from source into a separate destination (which it fills); true
    // only when the run succeeded. Nothing of the document is touched.
    static bool RunInto(CAlgorithm* algorithm, void* params, const char16_t* title, PixelBuffer* source,
                        PixelBuffer* destination);

    CAlgorithm* algorithm = nullptr;
    void* params = nullptr;
    const char16_t* titleText = nullptr;
    PixelBuffer* givenImage = nullptr;
    ScopedPixelBuffer savedCopy;
    PixelBuffer* target = nullptr;
    PixelBuffer* intoSource = nullptr;
    PixelBuffer* intoDestination = nullptr;

private:
    void RestoreTarget();
};

class CFilterBlendDlg : public CDialogSprite {
public:
    ~CFilterBlendDlg() override;
    bool OnInitDialog() override;
    int64_t OnSpriteMessage(SpriteMessage* message) override;
    void UpdateModeText();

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
