#include "masking/mask_tool_page.h"

#include <cstring>

#include "app/contracts/services.h"
#include "core/colour.h"
#include "masking/cutout_page.h"
#include "masking/mask_common.h"
#include "ui/colour_picker.h"
#include "ui/settings_store.h"
#include "ui/sprite_message.h"
#include "ui/sprite_registry.h"

namespace {

struct PaletteItem {
    int id;
    RECT rect;
    int kind;
    int cell;
    const char16_t* tip;
};

constexpr PaletteItem kItems[] = {
    {3000, {0, 0, 35, 35}, 2, 0, u"maskviewOrginal"},   {3001, {35, 0, 70, 35}, 2, 1, u"maskviewNormal"},
    {3002, {70, 0, 105, 35}, 2, 2, u"maskviewBW"},      {3003, {105, 0, 140, 35}, 2, 3, u"maskviewMask"},
    {3004, {140, 0, 175, 35}, 2, 4, u"maskviewColor"},  {3020, {0, 35, 35, 70}, 2, 5, u"maskPolygonTool"},
    {3021, {35, 35, 70, 70}, 2, 6, u"maskPaintTool"},   {3022, {70, 35, 105, 70}, 2, 7, u"maskMattingTool"},
    {3023, {105, 35, 140, 70}, 2, 10, u"maskDesatTool"}, {3024, {140, 35, 175, 70}, 2, 11, u"maskFeatherTool"},
    {3101, {0, 70, 35, 105}, 1, 8, u"hisundo"},         {3102, {35, 70, 70, 105}, 1, 9, u"hisredo"},
};

struct PaletteTool {
    int id;
    int cell;
    const char16_t* nameKey;
    const char16_t* settingsName;
};

constexpr PaletteTool kTools[] = {
    {kMaskItemSelectTool, 5, u"maskModify", nullptr},
    {kMaskItemPaintTool, 6, u"maskPaintTool", u"MaskPaintTool"},
    {kMaskItemMatteTool, 7, u"maskMattingTool", u"MaskMatteTool"},
    {kMaskItemDesatTool, 10, u"maskDesatTool", u"MaskDesatTool"},
    {kMaskItemFeatherTool, 11, u"maskFeatherTool", u"MaskFeatherTool"},
};

int OtherIndex(int id)
{
    switch (id) {
    case kMaskItemSelectTool:
        return 0;
    case kMaskItemMatteTool:
        return 1;
    case kMaskItemDesatTool:
        return 2;
    case kMaskItemFeatherTool:
        return 3;
    default:
        return -1;
    }
}

}  // namespace

CMaskToolPage::CMaskToolPage(const char16_t* title) : CSTabPage(title)
{
    paintTool.SetSettingsName(u"MaskPaintTool");
}

CMaskToolPage::~CMaskToolPage()
{
    for (auto& tool : otherTools)
        tool.reset();
    CSTabPage::ReleaseBuffers(true);
    ClearImageList(&icons);
}

void CMaskToolPage::ReleaseBuffers(bool release)
{
    CSTabPage::ReleaseBuffers(release);
}

CMaskTool* CMaskToolPage::ToolOf(int itemId)
{
    if (itemId == kMaskItemPaintTool)
        return &paintTool;
    const int other = OtherIndex(itemId);
    return other >= 0 ? otherTools[other].get() : nullptr;
}

bool CMaskToolPage::OnCreate()
{
    if (!page || !CSTabPage::OnCreate())
        return false;
    if (icons.images.empty() && !LoadMaskStrip(&icons, u"masktool.png", kMaskToolIconCell))
        return false;
    if (icons.images.size() < 12)
        return false;
    const RECT panelRect{10, 10, 240, 120};
    if (!panel.Create(this, nullptr, 1, &panelRect, 1))
        return false;
    for (const PaletteItem& item : kItems) {
        const std::u16string tip = MaskText(item.tip);
        if (!panel.AddItem(item.id, &item.rect, item.kind, u"", tip.c_str(), icons.images[item.cell]))
            return false;
    }
    AddChild(&panel);
    for (const PaletteTool& entry : kTools) {
        CMaskTool* tool = nullptr;
        if (entry.id == kMaskItemPaintTool) {
            tool = &paintTool;
        } else {
            std::unique_ptr<CMaskTool>& slot = otherTools[OtherIndex(entry.id)];
            if (!slot && Services().maskPaletteToolMaker)
                slot = Services().maskPaletteToolMaker(entry.id);
            tool = slot.get();
        }
        if (!tool) {
            // That tool comes with the fuller tool set: its button stays greyed.
            panel.EnableItem(entry.id, false);
            continue;
        }
        if (auto* paint = dynamic_cast<CMaskPaintTool*>(tool); paint && entry.settingsName)
            paint->SetSettingsName(entry.settingsName);
        tool->SetButton(&panel, kMaskToolButtonPanelItem);
        tool->Attach(&page->workspace, &page->View());
        const std::u16string name = MaskText(entry.nameKey);
        if (!tool->Create(entry.id, icons.images[entry.cell], name.c_str()))
            return false;
        page->RegisterTool(tool);
    }
    RefreshButtons();
    return true;
}

void CMaskToolPage::RefreshButtons()
{
    if (!page || !IsSpriteAlive(&panel))
        return;
    for (int id = kMaskItemReference; id <= kMaskItemModeLast; ++id)
        panel.SetItemChecked(id, false);
    panel.SetItemChecked(kMaskItemReference + page->View().Mode(), true);
    // The colour button shows the background colour where its icon is opaque black.
    if (icons.images.size() > 4 && CopyBgra8Buffer(colourIcon_, icons.images[4])) {
        uint8_t colour[4];
        const Bgra16Pixel background = page->View().Background();
        ConvertBgra16RunToBgra8(&background, colour, 1);
        uint32_t* pixels = reinterpret_cast<uint32_t*>(colourIcon_->data);
        const uint32_t fill = 0xFF000000u | static_cast<uint32_t>(colour[2]) << 16 |
                              static_cast<uint32_t>(colour[1]) << 8 | colour[0];
        for (int i = 0; i < colourIcon_->width * colourIcon_->height; ++i)
            if (pixels[i] == 0xFF000000u)
                pixels[i] = fill;
        panel.SetItemImage(kMaskItemColourMode, colourIcon_);
    }
    panel.EnableItem(kMaskItemUndo, page->UndoLog().CanUndo());
    panel.EnableItem(kMaskItemRedo, page->UndoLog().CanRedo());
    panel.dirty = 1;
}

int64_t CMaskToolPage::OnSpriteMessage(SpriteMessage* message)
{
    if (!message || !page || message->sender != &panel)
        return CSTabPage::OnSpriteMessage(message);
    const int id = static_cast<int>(message->wparam);
    if (message->message == SM_PANEL_PRESS && id == kMaskItemReference) {
        savedMode = page->View().Mode();
        page->View().SetMode(kMaskViewReference);
        RefreshButtons();
        return 0;
    }
    if (message->message == SM_PANEL_CLICK) {
        if (id == kMaskItemReference) {
            page->View().SetMode(savedMode);
        } else if (id > kMaskItemReference && id <= kMaskItemModeLast) {
            savedMode = page->View().Mode();
            page->View().SetMode(id - kMaskItemReference);
        } else if (id >= kMaskItemSelectTool && id <= kMaskItemFeatherTool) {
            if (CMaskTool* tool = ToolOf(id))
                page->SetActiveTool(tool);
        } else if (id == kMaskItemUndo) {
            page->UndoLog().Undo();
        } else if (id == kMaskItemRedo) {
            page->UndoLog().Redo();
        }
        RefreshButtons();
        return 0;
    }
    if (message->message == SM_PANEL_DOUBLE_CLICK && id == kMaskItemColourMode) {
        const Bgra16Pixel chosen = ShowColorPicker(page->View().Background());
        page->View().SetBackground(chosen);
        page->View().SetMode(kMaskViewColour);
        WriteSettingDword("Mask", "BkColorR", chosen.r);
        WriteSettingDword("Mask", "BkColorG", chosen.g);
        WriteSettingDword("Mask", "BkColorB", chosen.b);
        RefreshButtons();
        return 0;
    }
    return CSTabPage::OnSpriteMessage(message);
}
