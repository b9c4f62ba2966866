// The inside/outside page's parameter page: a panel with the region tools (polygons, seeds, three
// stroke brushes) and the region overlay switches, the mask-level curve and the create button.
//
// Threads: UI thread; the render thread draws the controls under their sprite locks.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "formats/image_list.h"
#include "masking/cutout_page.h"
#include "masking/inout_tools.h"
#include "masking/mask_level_box.h"
#include "ui/button.h"
#include "ui/panel.h"
#include "ui/static_text.h"

// Inside/outside page ids (panel items and the create button).
constexpr int kInOutPanelId = 1;
constexpr int kInOutInsideLabel = 1000;
constexpr int kInOutOutsideLabel = 1001;
constexpr int kInOutInsidePolygon = 1012;
constexpr int kInOutInsideFill = 1013;
constexpr int kInOutShowInside = 1015;
constexpr int kInOutInsideStroke = 1016;
constexpr int kInOutOutsidePolygon = 1101;
constexpr int kInOutOutsideFill = 1103;
constexpr int kInOutShowOutside = 1105;
constexpr int kInOutOutsideStroke = 1106;
constexpr int kInOutMiddleStroke = 1117;
constexpr int kInOutStrokeHelp = 1121;
constexpr int kInOutCreateButtonId = 1200;

// The inside/outside page's polygon tool for a region plane (0 inside, 1 outside), which tells the
// page when it changed a plane, comes from the services' inOutPolygonToolMaker; while it is empty
// the two polygon items stay greyed.

class CInOutParamPage : public CInOutParamPageBase {
public:
    explicit CInOutParamPage(CInOutMaskPage* page);
    ~CInOutParamPage() override;

    bool OnCreate() override;
    int64_t OnSpriteMessage(SpriteMessage* message) override;
    void ApplyMaskLevel(PixelBuffer* working) override;
    void OnRunDone(bool success) override;
    void OnPlanesChanged() override { UpdateButtons(); }
    // Buttons from the region planes and the overlay switches.
    void UpdateButtons();
    // What a panel item does (the panel's click).
    void OnItem(int id);

    CInOutMaskPage* Owner() const { return static_cast<CInOutMaskPage*>(owner); }

    // The page's tools and controls, for tests that use them as the user would.
    CPanelSprite& Panel() { return panel; }
    CMaskTool* InsidePolygon() const { return insidePolygon.get(); }
    CMaskTool* OutsidePolygon() const { return outsidePolygon.get(); }
    CInjectTool& InsideFill() { return insideFill; }
    CInjectTool& OutsideFill() { return outsideFill; }
    CStrokeTool& InsideStroke() { return insideStroke; }
    CStrokeTool& MiddleStroke() { return middleStroke; }
    CStrokeTool& OutsideStroke() { return outsideStroke; }
    CMaskLevelBox& Curve() { return curve; }
    CSButton& CreateButton() { return createButton; }

private:
    ImageList strip;
    CPanelSprite panel;
    std::unique_ptr<CMaskTool> insidePolygon, outsidePolygon;
    CInjectTool insideFill, outsideFill;
    CStrokeTool insideStroke, middleStroke, outsideStroke;
    CSStaticText levelText;
    CMaskLevelBox curve;
    CSButton createButton;

    void SwitchesChanged();
    bool AddTool(CMaskTool* tool, int id, int cell, uint32_t corner, const char16_t* key, const RECT& rect);
    std::vector<std::unique_ptr<ScopedPixelBuffer>> icons_;
};
