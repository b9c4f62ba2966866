// The graduated filter dialog: an exposure bias (black and white mode) or a tint from one colour
// to another (colour mode) that fades across the picture along a rotatable direction. A colour
// strip with two handles sets where the transition starts and how wide it is; a round preview
// shows direction, transition and strength. OK records a replayable step.
//
// Threads: UI thread, except Draw (render thread, under the sprite's lock).
#pragma once

#include <cstdint>

#include "algorithms/filters/effect_steps.h"
#include "algorithms/filters/gradient_filter.h"
#include "dialogs/algorithm_dialog.h"
#include "dialogs/rgb_blender.h"
#include "ui/panel.h"

struct AppServices;

constexpr int kGradientTemplateId = 176;

constexpr int kGradientBlackWhiteRadioId = 1150;
constexpr int kGradientColourRadioId = 1151;
constexpr int kGradientExposureSliderId = 1164;
constexpr int kGradientAmountSliderId = 1118;
constexpr int kGradientRotationSliderId = 1149;
constexpr int kGradientPreviewStaticId = 1099;
constexpr int kGradientSwatchStaticId = 1165;
constexpr int kGradientStripStaticId = 1168;
constexpr int kGradientBlenderId = 9990;
constexpr int kGradientSwatchPanelId = 9991;
constexpr int kGradientFromItem = 9001;
constexpr int kGradientToItem = 9002;

// What the round preview shows.
struct GradientPreviewState {
    int mode = 1;            // 1 black and white (exposure), 0 colour
    int exposureTenths = 0;  // the exposure slider, -10..10
    int amount = 50;
    int rotation = 0;  // degrees
    int transitionStart = 33;
    int transitionWidth = 33;
    Bgra16Pixel from{0, 0, 0, 65535};
    Bgra16Pixel to{65535, 65535, 65535, 65535};
};

// Renders the round preview into preview (an opaque Bgra8 image of width x height, allocated
// here): a checkerboard, a circle, and inside it the colours along the direction laid over the
// checkerboard with the amount's opacity. False when the allocation fails.
bool RenderGradientPreview(PixelBuffer* preview, int width, int height, const GradientPreviewState& state);

// The transition strip: the blender's three weights are the part before the transition, the
// transition and the part after it; the strip shows the two colours and the mix between them.
class CColorBlender : public CRGBBlender {
public:
    bool Draw(DWORD now) override;
    // Sets both colours (under the sprite's lock) and redraws.
    void SetColours(const Bgra16Pixel& from, const Bgra16Pixel& to);
    // Sets the start (0) or the end (1) colour alone, the same way.
    void SetColour(int which, const Bgra16Pixel& colour);
    // The colours; the caller holds the sprite's lock when the render thread may be drawing.
    Bgra16Pixel StartColour() const { return startColour; }
    Bgra16Pixel EndColour() const { return endColour; }

private:
    Bgra16Pixel startColour{0, 0, 0, 65535};
    Bgra16Pixel endColour{65525, 65525, 65525, 65535};
};

class CGradientDlg : public CFilterDialog {
public:
    CGradientDlg();
    ~CGradientDlg() override;
    bool OnInitDialog() override;
    bool Draw(DWORD now) override;
    int64_t OnSpriteMessage(SpriteMessage* message) override;
    bool Compute() override;
    void Apply() override;
    void OnOK() override;

    // Swatches, radio buttons and which controls work in the mode.
    void RefreshControls();
    // The black and white (1) or colour (0) mode; a switch swaps the remembered colours in or out.
    void SetMode(int newMode);
    // Replaces the start (0) or end (1) colour; a cancelled picker (alpha 0) keeps the old one.
    void SetColour(int which, const Bgra16Pixel& chosen);
    GradientPreviewState PreviewState();

    const GradientFilterParams& Params() const { return block; }
    // 1 black and white, 0 colour.
    int Mode() const { return mode; }
    CColorBlender& Blender() { return blender; }
    CPanelSprite& SwatchPanel() { return swatchPanel; }
    // Replaces the colour picker the swatches open (tests answer it themselves).
    void SetColourPicker(Bgra16Pixel (*picker)(const Bgra16Pixel&)) { pickColour = picker; }

private:
    CGradientFilter algorithm;
    GradientFilterParams block{};
    int mode = 1;
    Bgra16Pixel remembered[2] = {{0, 0, 65535, 65535}, {65535, 0, 0, 65535}};
    RECT previewRect{0, 0, 0, 0};
    ScopedPixelBuffer previewImage;
    CColorBlender blender;
    CPanelSprite swatchPanel;
    // Picks a colour; the colour picker by default.
    Bgra16Pixel (*pickColour)(const Bgra16Pixel&) = nullptr;
};

void RegisterGradientDialog(AppServices& services);
