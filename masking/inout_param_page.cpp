#include "masking/inout_param_page.h"

#include <algorithm>
#include <mutex>

#include "app/contracts/services.h"
#include "masking/mask_common.h"
#include "masking/mask_view.h"
#include "masking/param_pages.h"
#include "ui/pic_demo.h"
#include "ui/resource_manager.h"
#include "ui/sprite_message.h"
#include "ui/sprite_registry.h"

namespace {

constexpr int kInOutCreateCell = 4;

}  // namespace

CInOutParamPage::CInOutParamPage(CInOutMaskPage* page) : CInOutParamPageBase(MaskText(u"masksettings").c_str())
{
    owner = page;
    insideFill.SetPlane(0, page);
    outsideFill.SetPlane(1, page);
    for (CStrokeTool* stroke : {&insideStroke, &middleStroke, &outsideStroke})
        stroke->SetPage(page);
    insideStroke.SetKind(kStrokeKindInside);
    middleStroke.SetKind(kStrokeKindRegions);
    outsideStroke.SetKind(kStrokeKindOutside);
}

CInOutParamPage::~CInOutParamPage()
{
    // The page's tool list must not keep tools that go with this page.
    if (owner)
        for (CMaskTool* tool : {insidePolygon.get(), outsidePolygon.get(), static_cast<CMaskTool*>(&insideFill),
                                static_cast<CMaskTool*>(&outsideFill), static_cast<CMaskTool*>(&insideStroke),
                                static_cast<CMaskTool*>(&middleStroke), static_cast<CMaskTool*>(&outsideStroke)})
            if (tool)
                owner->UnregisterTool(tool);
    CSTabPage::ReleaseBuffers(true);
    ClearImageList(&strip);
}

bool CInOutParamPage::AddTool(CMaskTool* tool, int id, int cell, uint32_t corner, const char16_t* key, const RECT& rect)
{
    auto icon = std::make_unique<ScopedPixelBuffer>();
    if (!TintIconCorner(ParamStripCell(strip, cell), corner, *icon))
        return false;
    const std::u16string name = MaskText(key);
    if (!panel.AddItem(id, &rect, 2, u"", name.c_str(), *icon))
        return false;
    if (!tool) {
        // That tool comes with the selection tools: its item stays greyed.
        panel.EnableItem(id, false);
        icons_.push_back(std::move(icon));
        return true;
    }
    tool->Attach(&owner->workspace, &owner->View());
    tool->SetButton(&panel, kMaskToolButtonPanelItem);
    if (!tool->Create(id, *icon, name.c_str()))
        return false;
    owner->RegisterTool(tool);
    icons_.push_back(std::move(icon));
    return true;
}

bool CInOutParamPage::OnCreate()
{
    if (!owner || !CSTabPage::OnCreate())
        return false;
    if (strip.images.empty() && !LoadMaskStrip(&strip, u"inouttool.png", kInOutToolCell))
        return false;
    if (strip.images.size() < 7)
        return false;
    const RECT panelRect{5, 5, 235, 125};
    if (!panel.Create(this, nullptr, kInOutPanelId, &panelRect, 1))
        return false;
    AddChild(&panel);
    const std::u16string inside = MaskText(u"maskInside");
    const std::u16string outside = MaskText(u"maskOutside");
    const RECT insideRect{0, 0, 100, 16};
    const RECT outsideRect{115, 0, 200, 16};
    if (!panel.AddItem(kInOutInsideLabel, &insideRect, kPanelLabelKind, inside.c_str(), u"", nullptr) ||
        !panel.AddItem(kInOutOutsideLabel, &outsideRect, kPanelLabelKind, outside.c_str(), u"", nullptr))
        return false;
    const auto& makePolygon = Services().inOutPolygonToolMaker;
    if (!insidePolygon && makePolygon)
        insidePolygon = makePolygon(0, this);
    if (!outsidePolygon && makePolygon)
        outsidePolygon = makePolygon(1, this);
    if (!AddTool(insidePolygon.get(), kInOutInsidePolygon, 0, kTintGreen, u"maskInPolygon", {0, 20, 35, 55}) ||
        !AddTool(&insideFill, kInOutInsideFill, 1, kTintGreen, u"maskInInject", {35, 20, 70, 55}))
        return false;
    const std::u16string showIn = MaskText(u"maskinoutshowin");
    const RECT showInRect{70, 20, 105, 55};
    if (!panel.AddItem(kInOutShowInside, &showInRect, 2, u"", showIn.c_str(), ParamStripCell(strip, 5)))
        return false;
    if (!AddTool(outsidePolygon.get(), kInOutOutsidePolygon, 0, kTintBlue, u"maskOutPolygon", {115, 20, 150, 55}) ||
        !AddTool(&outsideFill, kInOutOutsideFill, 1, kTintBlue, u"maskOutInject", {150, 20, 185, 55}))
        return false;
    const std::u16string showOut = MaskText(u"maskinoutshowout");
    const RECT showOutRect{185, 20, 220, 55};
    if (!panel.AddItem(kInOutShowOutside, &showOutRect, 2, u"", showOut.c_str(), ParamStripCell(strip, 5)))
        return false;
    if (!AddTool(&insideStroke, kInOutInsideStroke, 2, kTintGreen, u"maskStrokeinTool", {0, 55, 35, 90}) ||
        !AddTool(&middleStroke, kInOutMiddleStroke, 2, kTintRed, u"maskStrokemidTool", {57, 55, 92, 90}) ||
        !AddTool(&outsideStroke, kInOutOutsideStroke, 2, kTintBlue, u"maskStrokeoutTool", {115, 55, 150, 90}))
        return false;
    const std::u16string help = MaskText(u"maskaskStroke");
    const RECT helpRect{185, 55, 220, 90};
    if (!panel.AddItem(kInOutStrokeHelp, &helpRect, 1, u"", help.c_str(), ParamStripCell(strip, 6)))
        return false;

    if (!AddParamText(this, &levelText, {5, 125, 235, 140}, u"maskMasklevel") || !curve.Make(this, {35, 140, 196, 300}))
        return false;
    const RECT createRect{10, 310, 220, 350};
    const std::u16string text = MaskText(u"maskinoutcreat");
    if (!createButton.Create(this, nullptr, kInOutCreateButtonId, &createRect, 1, text.c_str(), nullptr, 0))
        return false;
    SetParamButtonImage(&createButton, ParamStripCell(strip, kInOutCreateCell));
    AddChild(&createButton);
    UpdateButtons();
    return true;
}

void CInOutParamPage::UpdateButtons()
{
    MaskWorkspace& space = owner->workspace;
    bool ready = false, outsideReady = false;
    {
        std::lock_guard<std::recursive_mutex> guard(space.lock);
        const PixelBuffer* plane0 = space.Plane(0);
        const PixelBuffer* plane1 = space.Plane(1);
        outsideReady = plane1 && plane1->data;
        ready = plane0 && plane0->data && outsideReady;
    }
    EnableParamButton(&createButton, ready);
    if (IsSpriteAlive(&panel)) {
        panel.EnableItem(kInOutMiddleStroke, ready);
        panel.EnableItem(kInOutOutsideFill, outsideReady);
        panel.SetItemChecked(kInOutShowInside, switches.showInside.load() != 0);
        panel.SetItemChecked(kInOutShowOutside, switches.showOutside.load() != 0);
        panel.dirty = 1;
    }
}

void CInOutParamPage::OnRunDone(bool)
{
    const std::u16string text = MaskText(u"maskinoutapply");
    createButton.SetText(text.c_str());
    UpdateButtons();
}

void CInOutParamPage::SwitchesChanged()
{
    owner->workspace.changed = 1;
    PostSpriteMessage(&owner->View(), SM_MASK_SWITCHES_CHANGED, 0, 0, this);
    UpdateButtons();
}

void CInOutParamPage::OnItem(int id)
{
    const int32_t inside = switches.showInside.load();
    const int32_t outside = switches.showOutside.load();
    auto activate = [&](CMaskTool* tool) {
        if (tool)
            owner->SetActiveTool(tool);
    };
    switch (id) {
    case kInOutInsidePolygon:
    case kInOutInsideFill:
        activate(id == kInOutInsidePolygon ? insidePolygon.get() : &insideFill);
        switches.showInside = 1;
        break;
    case kInOutOutsidePolygon:
    case kInOutOutsideFill:
        activate(id == kInOutOutsidePolygon ? outsidePolygon.get() : &outsideFill);
        switches.showOutside = 1;
        break;
    case kInOutInsideStroke:
        switches.strokesShown = 1;
        insideStroke.SetKind(kStrokeKindInside);
        activate(&insideStroke);
        switches.showInside = 1;
        break;
    case kInOutOutsideStroke:
        switches.strokesShown = 1;
        outsideStroke.SetKind(kStrokeKindOutside);
        activate(&outsideStroke);
        switches.showOutside = 1;
        break;
    case kInOutMiddleStroke:
        switches.strokesShown = 1;
        middleStroke.SetKind(kStrokeKindRegions);
        activate(&middleStroke);
        switches.showInside = 1;
        switches.showOutside = 1;
        break;
    case kInOutShowInside:
        switches.showInside = inside ? 0 : 1;
        break;
    case kInOutShowOutside:
        switches.showOutside = outside ? 0 : 1;
        break;
    case kInOutStrokeHelp: {
        const std::u16string title = MaskText(u"maskaskStroke");
        const std::u16string body = MaskText(u"maskStrokeSteps");
        ShowDemoPicture(Resources.painter.SkinPath(u"strokedemo.jpg"), title.c_str(), body.c_str());
        return;
    }
    default:
        return;
    }
    if (switches.showInside.load() != inside || switches.showOutside.load() != outside)
        SwitchesChanged();
    else
        UpdateButtons();
}

int64_t CInOutParamPage::OnSpriteMessage(SpriteMessage* message)
{
    if (!message)
        return CSTabPage::OnSpriteMessage(message);
    if (message->message == SM_MASK_LEVEL_PREVIEW) {
        curve.TakePreview();
        return 0;
    }
    if (message->message == SM_BUTTON_CLICK && message->sender == &createButton) {
        EnableParamButton(&createButton, false);
        Owner()->SetRunMode(2);
        owner->SetActiveTool(nullptr);
        owner->RequestRun();
        return 0;
    }
    if (message->message == SM_PANEL_CLICK && message->sender == &panel) {
        OnItem(static_cast<int>(message->wparam));
        return 0;
    }
    return CSTabPage::OnSpriteMessage(message);
}

void CInOutParamPage::ApplyMaskLevel(PixelBuffer* working)
{
    curve.PreparePreview(working);
    ApplyMaskLevelTable(working, curve.Table());
    PostSpriteMessage(this, SM_MASK_LEVEL_PREVIEW, 0, 0, this);
}
