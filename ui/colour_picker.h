// The colour picker: a skinned modal dialog with a hue and saturation wheel, a lightness bar, a
// swatch of the current colour, sixteen preset colours and a button that hands the choice to the
// system's colour dialog instead. Colours go in and out as 16-bit linear B, G, R, A.
//
// Threads: UI thread only, except Draw, which the render thread calls under the dialog's lock;
// the colour state the two share changes only under that lock.
#pragma once

#include <cstdint>
#include <functional>

#include "core/pixel_buffer.h"
#include "formats/image_list.h"
#include "platform/colour_dialog.h"
#include "ui/dialog_sprite.h"
#include "ui/panel.h"

constexpr int kColourPickerTemplate = 144;
constexpr int kColourPickerSeparatorId = 1057;
constexpr int kColourPickerSystemButtonId = 1064;
constexpr int kColourPickerPaletteId = 9999;
constexpr int kColourPickerPresetCount = 16;
// How far outside the wheel's rim and around the lightness bar a press still counts.
constexpr int kColourPickerGrip = 5;

// The preset colours, item ids 0 to 15.
extern const Bgra16Pixel kColourPickerPresets[kColourPickerPresetCount];

// The system colour dialog the picker's button opens (16-bit channels, red first): the platform's
// AskColour in the program; a test passes its own answer.
using SystemColourDialog = std::function<ColourAnswer(uint16_t rgb[3])>;

// Hue and saturation of the wheel at a point relative to its centre (dx to the right, dy upwards).
// The hue is (value) mod 65536, never negative; the saturation is clamped at the rim.
void ColourWheelHueSaturation(int dx, int dy, double radius, uint16_t* hue, uint16_t* saturation);
// 8-bit sRGB B, G, R of a 16-bit HSL triple (the working format's conversion).
void HslToBgr8(uint16_t lightness, uint16_t saturation, uint16_t hue, uint8_t out[3]);

class CColorPickerDlg : public CDialogSprite {
public:
    // An empty systemDialog leaves the button doing nothing.
    explicit CColorPickerDlg(SystemColourDialog systemDialog = AskColour);
    ~CColorPickerDlg() override;

    // Builds the dialog from its template around the colour. False when anything cannot be made.
    bool Init(const Bgra16Pixel& colour);

    bool OnInitDialog() override;
    bool Draw(DWORD now) override;
    void OnLButtonDown(POINT point, UINT flags) override;
    int64_t OnSpriteMessage(SpriteMessage* message) override;

    // The working colour, and its HSL (L in b, S in g, H in r, alpha kept).
    Bgra16Pixel Current();
    Bgra16Pixel CurrentHsl();
    // Sets the working colour and recomputes its HSL.
    void SetCurrent(const Bgra16Pixel& colour);

    // Layout, in the dialog's coordinates.
    int separatorTop = 0;
    int wheelX = 0, wheelY = 0, wheelRadius = 0;
    RECT barRect{0, 0, 0, 0};
    RECT swatchRect{0, 0, 0, 0};
    // Where the last drawing put the markers.
    POINT wheelMarker{0, 0};
    int barMarkerY = 0;
    CPanelSprite palette;

private:
    bool BuildPalette();
    void SetHsl(uint16_t lightness, uint16_t saturation, uint16_t hue);
    void AskSystemDialog();

    SystemColourDialog systemDialog_;
    Bgra16Pixel current_{0, 0, 0, 0xFFFF};
    Bgra16Pixel hsl_{0, 0, 0, 0xFFFF};
    Bgra16Pixel presets_[kColourPickerPresetCount];
    double bestWheelDistance_ = 1000000.0;
    double bestBarDistance_ = 1000000.0;
    ImageList swatchImages_;
    bool paletteBuilt_ = false;
};

// Runs the picker on the colour. OK: the chosen colour with alpha 0xFFFF. Cancel, the close button,
// a closed window or a dialog that cannot be made: the given colour with alpha 0. The picker's
// system button opens systemDialog.
Bgra16Pixel ShowColorPicker(const Bgra16Pixel& colour, const SystemColourDialog& systemDialog = AskColour);
