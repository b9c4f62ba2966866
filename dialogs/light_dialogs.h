// The lens blur and starlight dialogs. Both pick a shape from a panel of icons made from a skin
// strip of 128-pixel shapes: an aperture for the lens blur, a ray pattern for the starlight. The
// lens blur adds a synthetic depth map (uniform, a tunnel around a point, or a ground plane below a
// horizon) drawn as guides over a faint copy of the layer, where clicks move the centre or the
// horizon. Neither records a replayable step: their blocks point at planes.
//
// The planes a run reads (aperture, rays, depth) are rebuilt only by Compute, which starts a run
// only when none is in flight: a run always sees the planes it was started with.
//
// Threads: UI thread, except Draw (render thread, under the sprite's lock).
#pragma once

#include <cstdint>

#include "algorithms/filters/depth_plane.h"
#include "algorithms/filters/lens_blur.h"
#include "algorithms/filters/starlight.h"
#include "dialogs/algorithm_dialog.h"
#include "formats/image_list.h"
#include "ui/button.h"
#include "ui/menu.h"
#include "ui/panel.h"

struct AppServices;

constexpr int kLensBlurTemplateId = 171;
constexpr int kStarlightTemplateId = 172;

constexpr int kShapePanelId = 9990;
constexpr int kShapePanelStaticId = 1121;
constexpr int kLightRadiusSliderId = 1130;
constexpr int kLightHighlightSliderId = 1140;
constexpr int kLightRotationSliderId = 1149;
constexpr int kStarAmountSliderId = 1118;
constexpr int kStarOriginalRadioId = 1150;
constexpr int kStarColourfulRadioId = 1151;
constexpr int kLensFocusSliderId = 1147;
constexpr int kLensDepthButtonId = 1145;
constexpr int kLensDepthPreviewStaticId = 1146;
constexpr int kLensMoreButtonId = 1148;
constexpr int kLensDepthMenuId = 100;
constexpr int kLensDepthMenuFirst = 200;

constexpr int kApertureCount = 12;
constexpr int kStarShapeCount = 6;

// The rotation of a shape in radians for a slider in degrees: degrees x 2 pi / 360, plus pi.
double ShapeRotation(int degrees);

// A strip of 128-pixel shapes from the skin folder and their icons.
struct ShapeStrip {
    // Loads the strip and scales each of the first count shapes to iconSide with 3 x 3 samples.
    bool Load(const char16_t* fileName, int count, int iconSide);
    // Channel 1 of shape index (the full 128-pixel image, never the icon) into plane.
    bool ShapePlane(int index, PixelBuffer* plane) const;

    ImageList shapes;
    ImageList icons;
};

class CStarlightDlg : public CFilterDialog {
public:
    CStarlightDlg();
    ~CStarlightDlg() override;
    bool OnInitDialog() override;
    int64_t OnSpriteMessage(SpriteMessage* message) override;
    bool Compute() override;
    void Apply() override;
    void OnOK() override;

    void RefreshControls();

    const StarlightParams& Params() const { return block; }
    // The star shape the runs read, and the panel of shapes for tests that click it as the user would.
    const PixelBuffer* RayPlane() const { return rayPlane.get(); }
    CPanelSprite& ShapePanel() { return panel; }

private:
    CStarlight algorithm;
    StarlightParams block{};
    ScopedPixelBuffer rayPlane;
    ShapeStrip strip;
    CPanelSprite panel;
    int chosenShape = 4;
    int colourMode = 0;  // 0 the picture's colours, 1 colourful
};

class CLensBlurDlg : public CFilterDialog {
public:
    CLensBlurDlg();
    ~CLensBlurDlg() override;
    bool OnInitDialog() override;
    bool Draw(DWORD now) override;
    void OnMouseMove(POINT point, UINT flags) override;
    void OnLButtonDown(POINT point, UINT flags) override;
    int64_t OnSpriteMessage(SpriteMessage* message) override;
    bool Compute() override;
    void Apply() override;
    void OnOK() override;

    // The depth button's text, the chosen aperture's check and the focus slider's state.
    void RefreshDepthControls();
    void ShowDepthMenu();
    // Draws the depth preview with its guides into the dialog's image (under the sprite's lock).
    void DrawDepthPreview();

    const LensBlurParams& Params() const { return block; }
    // The aperture shape the runs read, and the strip it was taken from.
    const PixelBuffer* AperturePlane() const { return aperturePlane.get(); }
    const ShapeStrip& Shapes() const { return strip; }
    int ChosenAperture() const { return chosenAperture; }
    // The depth mode (kDepthPlain...), the tunnel's centre in thousandths of the picture, and the
    // preview's rectangle in dialog coordinates where a click places it.
    int DepthMode() const { return depthMode; }
    int TunnelX() const { return tunnelX; }
    int TunnelY() const { return tunnelY; }
    RECT DepthRect() const { return depthRect; }
    // The aperture panel and the depth menu, for tests that use them as the user would.
    CPanelSprite& ShapePanel() { return panel; }
    CSMenu& DepthMenu() { return depthMenu; }

private:
    CLensBlur algorithm;
    LensBlurParams block{};
    ScopedPixelBuffer aperturePlane;
    ScopedPixelBuffer depthPlane;
    ShapeStrip strip;
    CPanelSprite panel;
    CSMenu depthMenu;
    CSButton* depthButton = nullptr;
    int chosenAperture = 0;
    int tunnelX = 500;
    int tunnelY = 500;
    int horizon = 500;
    int depthMode = kDepthPlain;
    RECT depthRect{0, 0, 0, 0};
    ScopedPixelBuffer depthPreview;
};

void RegisterLightDialogs(AppServices& services);
