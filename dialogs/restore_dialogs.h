// The restoration filters driven from a few controls each: shadows and highlights, haze removal,
// print pattern removal, noise reduction, skin smoothing and purple fringe removal. Each follows the
// filter-dialog protocol: a changed control recomputes from the saved copy into the layer, OK
// records a replayable step through its entry (algorithms/filters/restore_steps.h).
//
// Threads: UI thread; the algorithm thread reads the saved copy and the block of the run in flight.
#pragma once

#include <array>
#include <cstdint>

#include "algorithms/filters/restore_steps.h"
#include "dialogs/algorithm_dialog.h"
#include "dialogs/filter_controls.h"
#include "formats/image_list.h"
#include "ui/panel.h"

struct AppServices;

constexpr int kEnhanceDynamicTemplateId = 179;
constexpr int kDefogTemplateId = 175;
constexpr int kDescreenTemplateId = 177;
constexpr int kNoiseReductionTemplateId = 173;
constexpr int kSkinCleanTemplateId = 174;
constexpr int kPurpleFringeTemplateId = 178;

// The panel of the pattern sizes and of the colour pickers.
constexpr int kRestorePanelId = 9990;
constexpr int kDescreenItemFirst = 9000;
constexpr int kSkinPickerItem = 1;
constexpr int kFringePickerItem = 9001;
// The shadows and highlights dialog waits this long before its first run.
constexpr int kEnhanceDynamicFirstRunDelayMs = 1000;
// Its timer's message to the dialog.
constexpr int32_t SM_FIRST_RUN_TIMER = 11145;

// The picker icon of a colour: a copy of icon whose rows 0..7, columns 1..7 move toward the colour
// (8-bit sRGB) by each pixel's alpha (0 counts as 255). False, with out untouched, for a colour
// whose grey value (6 G + 3 R + B) / 10 is 0 or a failed copy.
bool TintPickerIcon(const PixelBuffer* icon, Bgra16Pixel colour, PixelBuffer* out);

class CEnhanceDynamicDlg : public CFilterDialog {
public:
    CEnhanceDynamicDlg();
    bool OnInitDialog() override;
    bool Compute() override;
    int64_t OnSpriteMessage(SpriteMessage* message) override;
    void OnOK() override;
    void OnCancel() override;
    void ShowMethod();

    const EnhanceDynamicParams& Params() const { return block; }

private:
    CEnhanceDynamic algorithm;
    EnhanceDynamicParams block{};
    int32_t method = kEnhanceModeLocal;
    // Set when the pause after opening is over; changes before then wait for the first run.
    bool firstRunDue = false;
    OneShotTimer firstRunTimer;
};

class CDefogDlg : public CFilterDialog {
public:
    CDefogDlg();
    bool OnInitDialog() override;
    bool Compute() override;
    int64_t OnSpriteMessage(SpriteMessage* message) override;
    void OnOK() override;

    const DefogParams& Params() const { return block; }

private:
    CDefog algorithm;
    DefogParams block{};
};

class CDescreenDlg : public CFilterDialog {
public:
    CDescreenDlg();
    ~CDescreenDlg() override;
    bool OnInitDialog() override;
    bool Compute() override;
    int64_t OnSpriteMessage(SpriteMessage* message) override;
    void OnOK() override;
    void ShowPatternSize();

    const DescreenParams& Params() const { return block; }
    // The panel of the three pattern sizes, for tests that click it as the user would.
    CPanelSprite& PatternPanel() { return patternPanel; }
    int32_t PatternSize() const { return patternSize; }
    bool FastProcess() const { return fastProcess != 0; }

private:
    CDescreen algorithm;
    DescreenParams block{};
    CPanelSprite patternPanel;
    ImageList patternStrip;
    int32_t patternSize = 1;
    uint32_t fastProcess = 1;
};

class CNRDlg : public CFilterDialog {
public:
    CNRDlg();
    bool OnInitDialog() override;
    bool Compute() override;
    int64_t OnSpriteMessage(SpriteMessage* message) override;
    void OnOK() override;
    void ShowMode();

    const NoiseReductionParams& Params() const { return block; }
    // 1 texture-based, 2 colour noise only.
    int32_t Mode() const { return mode; }

private:
    CNoiseReduction algorithm;
    NoiseReductionParams block{};
    uint32_t clearChromaSpots = 1;
    uint32_t smoothStyle = 0;
    // 1 texture-based, 2 colour noise only.
    int32_t mode = 1;
};

// A filter dialog with a colour picked in the before view through a one-item panel.
class CPickerFilterDlg : public CFilterDialog {
public:
    ~CPickerFilterDlg() override;
    // Loads the tool strip and creates the panel on the template's static 1121 with one item.
    bool CreatePicker(int itemId, const RECT& itemRect, int kind);
    // The item's picture: the tinted picker icon, or the plain one for a black colour.
    void ShowPickedColour();
    void SetPicking(bool on);
    // The picked colour of a pick at the image point (x, y).
    virtual Bgra16Pixel PickAt(int x, int y) = 0;
    virtual void OnPicked() = 0;
    // Handles the picker's messages; true when the message was its.
    bool PickerMessage(SpriteMessage* message);

    // The one-item panel of the picker, for tests that click it as the user would.
    CPanelSprite& PickerPanel() { return pickerPanel; }
    // A click in the before view picks the colour.
    bool Picking() const { return picking != 0; }

protected:
    CPanelSprite pickerPanel;
    ImageList toolStrip;
    int pickerItem = 0;
    int picking = 0;
    int rememberedViewMode = kViewAfter;
    Bgra16Pixel colour{0, 0, 0, 0xFFFF};

private:
    ScopedPixelBuffer pickerIcon_;
};

class CSkinCleanDlg : public CPickerFilterDlg {
public:
    CSkinCleanDlg();
    bool OnInitDialog() override;
    bool Compute() override;
    int64_t OnSpriteMessage(SpriteMessage* message) override;
    void OnOK() override;
    void Apply() override;
    Bgra16Pixel PickAt(int x, int y) override;
    void OnPicked() override;

    const SkinCleanParams& Params() const { return block; }

private:
    CSkinClean algorithm;
    SkinCleanParams block{};
    uint32_t noiseReductionMethod = 0;
    uint32_t fakeTexture = 0;
};

class CPurpleFringeDlg : public CPickerFilterDlg {
public:
    CPurpleFringeDlg();
    bool OnInitDialog() override;
    bool Compute() override;
    int64_t OnSpriteMessage(SpriteMessage* message) override;
    void OnOK() override;
    Bgra16Pixel PickAt(int x, int y) override;
    void OnPicked() override;
    void ShowMode();

    const PurpleFringeParams& Params() const { return block; }
    int32_t Mode() const { return mode; }

private:
    CPurpleFringe algorithm;
    PurpleFringeParams block{};
    int32_t mode = 0;
};

// The editor's openers of the six dialogs.
void RegisterRestoreDialogs(AppServices& services);
