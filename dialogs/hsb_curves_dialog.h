// Selective colour adjustment by hue: three curves over the hue circle give, for every hue, its
// shift, its saturation scale and its luminance scale (0x8000 is no change in each). Each curve has
// thirteen points at fixed hues that move only up and down; the first and the last sit on the same
// hue and move together. OK records the three tables in their 132-point form.
//
// Threads: UI thread. The algorithm reads its own copy of the tables, made when a run starts, so
// that an edit during a run never changes what that run reads.
#pragma once

#include <cstdint>
#include <vector>

#include "algorithms/tone/curves.h"
#include "algorithms/tone/tone_steps.h"
#include "dialogs/algorithm_dialog.h"
#include "dialogs/curve_box.h"
#include "formats/image_list.h"
#include "ui/button.h"
#include "ui/menu.h"
#include "ui/panel.h"

struct AppServices;

constexpr int kHsbCurvesTemplateId = 165;

constexpr int kHsbCurveBoxPlace = 1123;
constexpr int kHsbChannelButton = 1124;
constexpr int kHsbChannelMenuFirst = 205;  // hue, saturation, luminance: 205..207
// Channels as the curve box numbers them.
constexpr int kHsbChannelHue = 5;
constexpr int kHsbChannelSaturation = 6;
constexpr int kHsbChannelLuminance = 7;
constexpr int kHsbCurvePoints = 13;
constexpr int kHsbStoredPoints = 15;
constexpr uint16_t kHsbNeutral = 0x8000;

// A hue, saturation, luminance triple as an 8-bit sRGB colour of the box's drawing (opaque BGRA),
// with red and blue lifted against green so that the strip's hues look even.
uint32_t HsbDisplayColour(int hue, int saturation, int luminance);

class CHSBCurveBox : public CCurveBox {
public:
    bool Draw(DWORD now) override;
    // Points move only up and down; the first and the thirteenth are one hue and take each other's
    // level.
    void MovePoint(int index, POINT point) override;
    // The box always keeps its thirteen points.
    void OnRButtonDown(POINT, UINT) override {}
    RECT PlotRect() const override;

    // The dialog's three tables (hue, saturation, luminance), drawn behind the curve; null for none.
    void SetTables(const uint16_t* tables) { hsbTables = tables; }

private:
    const uint16_t* hsbTables = nullptr;
};

class CHSBCurveDlg : public CFilterDialog {
public:
    CHSBCurveDlg();
    ~CHSBCurveDlg() override;
    bool OnInitDialog() override;
    bool Compute() override;
    int64_t OnSpriteMessage(SpriteMessage* message) override;
    void OnOK() override;
    void Apply() override;
    bool Draw(DWORD now) override;
    void ReleaseBuffers(bool release) override;

    void Reset();
    void SelectChannel(int channel, bool save);
    void UpdateButtons();
    void SetPicking(bool on);
    // The edited table of channel 5..7.
    uint16_t* ChannelTable(int channel)
    {
        return tables.data() + static_cast<size_t>(channel - kHsbChannelHue) * kCurveBoxTableSize;
    }
    HsbCurvesStepParams StepParams() const { return {tables.data()}; }

    CHSBCurveBox& Box() { return box; }
    CPanelSprite& ToolPanel() { return toolPanel; }
    CSMenu& ChannelMenu() { return channelMenu; }
    CSButton* ChannelButton() const { return channelButton; }
    // 1 while the picker waits for a click on the photo.
    int Picking() const { return picking; }
    // The colour the picker last sampled (hue, saturation and luminance in b, g, r).
    Bgra16Pixel Sampled() const { return sampled; }

private:
    CPanelSprite toolPanel;
    CHSBCurveBox box;
    ImageList toolStrip;
    CSMenu channelMenu;
    CurveBoxPoint stored[3][kHsbStoredPoints];
    CSButton* channelButton = nullptr;
    int picking = 0;
    int rememberedViewMode = kViewAfter;
    Bgra16Pixel sampled{0, 0, 0, 0xFFFF};
    // Hue, saturation and luminance tables as edited, and the copy the last run reads.
    std::vector<uint16_t> tables;
    std::vector<uint16_t> runTables;
    CHSBCurve algorithm;
    ScopedPixelBuffer pickerIcon_;
};

void RegisterHsbCurvesDialog(AppServices& services);
