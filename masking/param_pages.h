// The plain parameter pages the cut-out pages start with: the chroma-key page's key-colour picker
// with the key's initial settings (spreads 2000 and 2000, edge refinement 2, no reflection removal
// and no feather, identity mask-level curve), and the inside/outside page's create button, greyed
// until region planes exist. A fuller parameter page replaces them through the makers of
// cutout_page.h.
//
// Threads: UI thread.
#pragma once

#include <memory>
#include <vector>

#include "masking/cutout_page.h"
#include "ui/button.h"
#include "ui/static_text.h"

constexpr int kBluePickerButtonId = 1;
constexpr int kInOutCreateButtonId = 1200;

// The key-colour picker: a left press posts the image point to the page (message 10133).
class CColorPicker : public CMaskTool {
public:
    bool OnMouseDown(bool left, POINT point, UINT flags) override;
    bool OnMouseMove(bool leftDown, POINT last, POINT point) override;
    void Deactivate(CMaskTool* next) override;

    CCutoutPage* page = nullptr;
    int rememberedMode = 1;
};

// 65536-entry identity curve applied to every alpha (the mask-level step with the initial curve).
void ApplyMaskLevelTable(PixelBuffer* working, const std::vector<uint16_t>& table);

class CBasicBlueParamPage : public CBlueMaskParamPageBase {
public:
    explicit CBasicBlueParamPage(CBlueMaskPage* page);
    ~CBasicBlueParamPage() override;

    bool OnCreate() override;
    int64_t OnSpriteMessage(SpriteMessage* message) override;
    ChromaKeySettings Settings() override { return settings; }
    void SetKeyColour(const Bgra16Pixel& colour, const Bgra16Pixel& hsl) override;
    void ApplyMaskLevel(PixelBuffer* working) override;

    ChromaKeySettings settings;
    std::vector<uint16_t> levelTable;
    Bgra16Pixel keyColour{0, 0, 0, 0};
    CSButton pickerButton;
    CSStaticText keyText;
    CColorPicker picker;
};

class CBasicInOutParamPage : public CInOutParamPageBase {
public:
    explicit CBasicInOutParamPage(CInOutMaskPage* page);
    ~CBasicInOutParamPage() override;

    bool OnCreate() override;
    int64_t OnSpriteMessage(SpriteMessage* message) override;
    void ApplyMaskLevel(PixelBuffer* working) override;
    void OnRunDone(bool success) override;
    void OnPlanesChanged() override { UpdateButtons(); }
    // The create button is usable once both region planes hold pixels.
    void UpdateButtons();

    std::vector<uint16_t> levelTable;
    CSButton createButton;
};

void InstallPlainParamPages();
