#include "masking/param_pages.h"

#include <cstdio>

#include "masking/mask_common.h"
#include "masking/mask_view.h"
#include "ui/render_window.h"
#include "ui/settings_store.h"
#include "ui/sprite_message.h"
#include "ui/sprite_registry.h"

namespace {

std::vector<uint16_t> IdentityTable()
{
    std::vector<uint16_t> table(65536);
    for (size_t i = 0; i < table.size(); ++i)
        table[i] = static_cast<uint16_t>(i);
    return table;
}

}  // namespace

// ---- Picker ----------------------------------------------------------------------------------

bool CColorPicker::OnMouseDown(bool left, POINT point, UINT)
{
    if (!left || !view || !page)
        return false;
    const RECT area = view->ImageArea();
    const POINT image = view->ViewToImage({point.x + area.left, point.y + area.top}, true);
    PostSpriteMessage(page, SM_MASK_KEY_POINT, 0, static_cast<int64_t>(image.y) * 65536 + image.x, page);
    return true;
}

bool CColorPicker::OnMouseMove(bool, POINT, POINT)
{
    if (view && view->window)
        view->window->SetCursorId(kCursorMaskPicker);
    return true;
}

void CColorPicker::Deactivate(CMaskTool*)
{
    if (view)
        view->SetMode(rememberedMode);
}

void ApplyMaskLevelTable(PixelBuffer* working, const std::vector<uint16_t>& table)
{
    if (!working || !working->data || table.size() != 65536)
        return;
    Bgra16Pixel* pixels = Bgra16Pixels(working);
    const size_t count = static_cast<size_t>(working->width) * working->height;
    for (size_t i = 0; i < count; ++i)
        pixels[i].a = table[pixels[i].a];
}

// ---- Chroma key ------------------------------------------------------------------------------

CBasicBlueParamPage::CBasicBlueParamPage(CBlueMaskPage* page)
    : CBlueMaskParamPageBase(MaskText(u"masksettings").c_str()), levelTable(IdentityTable())
{
    owner = page;
    picker.page = page;
}

CBasicBlueParamPage::~CBasicBlueParamPage()
{
    CSTabPage::ReleaseBuffers(true);
}

bool CBasicBlueParamPage::OnCreate()
{
    if (!owner || !CSTabPage::OnCreate())
        return false;
    const RECT pickerRect{5, 10, 45, 50};
    if (!pickerButton.Create(this, nullptr, kBluePickerButtonId, &pickerRect, 1, u"", u"picker.png", 0))
        return false;
    const std::u16string tip = MaskText(u"backgroundpicker");
    CopyTextTruncated(pickerButton.tip, kButtonTipCapacity, tip);
    AddChild(&pickerButton);
    const RECT textRect{60, 8, 235, 52};
    if (!keyText.Create(this, 9999, &textRect, MaskText(u"maskSensitive").c_str()))
        return false;
    AddChild(&keyText);
    const std::u16string name = MaskText(u"backgroundpicker");
    picker.Create(kBluePickerButtonId, nullptr, name.c_str());
    picker.button = &pickerButton;
    picker.buttonKind = kMaskToolButtonSprite;
    owner->RegisterTool(&picker);
    return true;
}

int64_t CBasicBlueParamPage::OnSpriteMessage(SpriteMessage* message)
{
    if (message && message->message == SM_BUTTON_CLICK && message->sender == &pickerButton) {
        if (owner->ActiveTool() == &picker) {
            owner->SetActiveTool(nullptr);
            return 0;
        }
        picker.rememberedMode = owner->view.Mode();
        if (owner->SetActiveTool(&picker))
            owner->view.SetMode(kMaskViewReference);
        return 0;
    }
    return CSTabPage::OnSpriteMessage(message);
}

void CBasicBlueParamPage::SetKeyColour(const Bgra16Pixel& colour, const Bgra16Pixel&)
{
    keyColour = colour;
}

void CBasicBlueParamPage::ApplyMaskLevel(PixelBuffer* working)
{
    ApplyMaskLevelTable(working, levelTable);
}

// ---- Inside/outside --------------------------------------------------------------------------

CBasicInOutParamPage::CBasicInOutParamPage(CInOutMaskPage* page)
    : CInOutParamPageBase(MaskText(u"masksettings").c_str()), levelTable(IdentityTable())
{
    owner = page;
}

CBasicInOutParamPage::~CBasicInOutParamPage()
{
    CSTabPage::ReleaseBuffers(true);
}

bool CBasicInOutParamPage::OnCreate()
{
    if (!owner || !CSTabPage::OnCreate())
        return false;
    const RECT createRect{10, 310, 220, 350};
    const std::u16string text = MaskText(u"maskinoutcreat");
    if (!createButton.Create(this, nullptr, kInOutCreateButtonId, &createRect, 1, text.c_str(), nullptr, 0))
        return false;
    AddChild(&createButton);
    UpdateButtons();
    return true;
}

void CBasicInOutParamPage::UpdateButtons()
{
    MaskWorkspace& space = owner->workspace;
    const PixelBuffer* plane0 = space.Plane(0);
    const PixelBuffer* plane1 = space.Plane(1);
    const bool ready = plane0 && plane1 && plane0->data && plane1->data;
    createButton.enabled = ready ? 1 : 0;
    createButton.opacity = ready ? 255 : 100;
    createButton.dirty = 1;
}

void CBasicInOutParamPage::OnRunDone(bool)
{
    const std::u16string text = MaskText(u"maskinoutapply");
    createButton.SetText(text.c_str());
    UpdateButtons();
}

int64_t CBasicInOutParamPage::OnSpriteMessage(SpriteMessage* message)
{
    if (message && message->message == SM_BUTTON_CLICK && message->sender == &createButton) {
        createButton.enabled = 0;
        createButton.opacity = 100;
        static_cast<CInOutMaskPage*>(owner)->runMode = 2;
        owner->SetActiveTool(nullptr);
        owner->RequestRun();
        return 0;
    }
    return CSTabPage::OnSpriteMessage(message);
}

void CBasicInOutParamPage::ApplyMaskLevel(PixelBuffer* working)
{
    ApplyMaskLevelTable(working, levelTable);
}

void InstallPlainParamPages()
{
    if (!BlueParamPageMaker())
        BlueParamPageMaker() = [](CBlueMaskPage* page) -> std::unique_ptr<CBlueMaskParamPageBase> {
            return std::make_unique<CBasicBlueParamPage>(page);
        };
    if (!InOutParamPageMaker())
        InOutParamPageMaker() = [](CInOutMaskPage* page) -> std::unique_ptr<CInOutParamPageBase> {
            return std::make_unique<CBasicInOutParamPage>(page);
        };
}
