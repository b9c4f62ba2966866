#include "tools/text_tool.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "app/contracts/edit_page_face.h"
#include "app/contracts/edit_view_face.h"
#include "core/resample8.h"
#include "core/rect.h"
#include "core/text16.h"
#include "tools/text_tool_pvt.h"
#include "tools/tool_common.h"
#include "ui/colour_picker.h"
#include "ui/input_router.h"
#include "ui/render_window.h"
#include "ui/resource_manager.h"
#include "ui/settings_store.h"
#include "ui/sprite_message.h"
#include "ui/sprite_registry.h"
#include "ui/string_prompt.h"

namespace {

constexpr const char* kTextSettingsKey = "TextTool";

// Drops the sprite's registration so that Create may make it again in another window.
void UnmakeTextToolSprite(CSprite& sprite)
{
    sprite.ReleaseBuffers(true);
    if (const int32_t key = sprite.registryKey.exchange(0))
        UnregisterSprite(key);
}

}  // namespace

// ------------------------------------------------------------------------------------------------
// Style, settings store and fonts.

TextSettings ReadStoredTextSettings()
{
    TextSettings s;
    ReadSettingString(kTextSettingsKey, "Font", u"Tahoma", s.face, kTextFaceUnits);
    s.charset = static_cast<int32_t>(ReadSettingDword(kTextSettingsKey, "Charset", 0));
    // Numbers are range-checked as 32-bit values before they are narrowed.
    s.size = static_cast<int32_t>(std::min<uint32_t>(ReadSettingDword(kTextSettingsKey, "Size", 20), kTextSizeMax));
    s.colour[2] = static_cast<uint16_t>(std::min<uint32_t>(ReadSettingDword(kTextSettingsKey, "R", 0), 0xFFFF));
    s.colour[1] = static_cast<uint16_t>(std::min<uint32_t>(ReadSettingDword(kTextSettingsKey, "G", 0), 0xFFFF));
    s.colour[0] = static_cast<uint16_t>(std::min<uint32_t>(ReadSettingDword(kTextSettingsKey, "B", 0), 0xFFFF));
    s.colour[3] = 0xFFFF;
    s.underline = ReadSettingDword(kTextSettingsKey, "Underline", 0) != 0;
    s.italic = ReadSettingDword(kTextSettingsKey, "Italic", 0) != 0;
    s.bold = ReadSettingDword(kTextSettingsKey, "Bold", 0) != 0;
    s.antialias = ReadSettingDword(kTextSettingsKey, "Antialias", 1) != 0;
    const uint32_t alignment = ReadSettingDword(kTextSettingsKey, "Alignment", 0);
    s.alignment = static_cast<uint8_t>(alignment <= kTextAlignRight ? alignment : kTextAlignLeft);
    const auto spacing = static_cast<int32_t>(ReadSettingDword(kTextSettingsKey, "Linespace", 20));
    s.lineSpacing = spacing;
    ClampTextSettings(&s);
    return s;
}

bool WriteStoredTextSettings(const TextSettings& s)
{
    if (!TextSettingsInRange(s))
        return false;
    const std::u16string_view face(s.face, Text16Length(s.face, kTextFaceUnits));
    bool ok = WriteSettingString(kTextSettingsKey, "Font", face);
    ok &= WriteSettingDword(kTextSettingsKey, "Charset", static_cast<uint32_t>(s.charset));
    ok &= WriteSettingDword(kTextSettingsKey, "Size", static_cast<uint32_t>(s.size));
    ok &= WriteSettingDword(kTextSettingsKey, "R", s.colour[2]);
    ok &= WriteSettingDword(kTextSettingsKey, "G", s.colour[1]);
    ok &= WriteSettingDword(kTextSettingsKey, "B", s.colour[0]);
    ok &= WriteSettingDword(kTextSettingsKey, "Underline", s.underline);
    ok &= WriteSettingDword(kTextSettingsKey, "Italic", s.italic);
    ok &= WriteSettingDword(kTextSettingsKey, "Bold", s.bold);
    ok &= WriteSettingDword(kTextSettingsKey, "Antialias", s.antialias);
    ok &= WriteSettingDword(kTextSettingsKey, "Alignment", s.alignment);
    ok &= WriteSettingDword(kTextSettingsKey, "Linespace", static_cast<uint32_t>(s.lineSpacing));
    return ok;
}

int CTextTool::Create(int toolId, const PixelBuffer* toolIcon, const char16_t* toolTip)
{
    if (!CTool::Create(toolId, toolIcon, toolTip))
        return 0;
    // Made anew for each window the tools are created in (a test makes many).
    UnmakeTextToolSprite(panel);
    UnmakeTextToolSprite(spacingMenu);
    UnmakeTextToolSprite(fontMenu);
    optionsPanel = nullptr;
    CRenderWindow* window = CurrentRenderWindow.constructed.load();
    const RECT panelRect{0, 0, 400, 40};
    if (!panel.Create(nullptr, window, kToolPanelIdBase + toolId, &panelRect, 5))
        return 0;
    ClearImageList(&icons);
    if (!LoadImageStrip(&icons, Resources.painter.SkinPath(u"texttool.png"), 24) ||
        static_cast<int>(icons.images.size()) < kTextIconCount)
        return 0;
    struct Item {
        int id, left, right, kind;
        const char16_t* tip;
        int icon;
    };
    static constexpr Item kItems[] = {
        {kTextItemFont, 0, 90, 1, u"textFont", -1},
        {kTextItemSize, 90, 130, 1, u"textSize", -1},
        {kTextItemColour, 130, 160, 1, u"textColor", -1},
        {kTextItemUnderline, 160, 190, 2, u"textUnderline", kTextIconUnderline},
        {kTextItemItalic, 190, 220, 2, u"textItalic", kTextIconItalic},
        {kTextItemBold, 220, 250, 2, u"textBold", kTextIconBold},
        {kTextItemAlign, 250, 280, 1, u"textAlign", kTextIconAlignLeft},
        {kTextItemSpacing, 280, 310, 1, u"textLinespace", kTextIconSpacing},
        {kTextItemAntialias, 310, 340, 1, u"textAias", kTextIconAntialiasOn},
    };
    for (const Item& item : kItems) {
        const RECT rect{item.left, 4, item.right, 36};
        const PixelBuffer* image = item.icon >= 0 ? icons.images[static_cast<size_t>(item.icon)] : nullptr;
        if (!panel.AddItem(item.id, &rect, item.kind, nullptr, TextToolText(item.tip), image))
            return 0;
    }
    const RECT menuRect{0, 0, 100, 100};
    if (!spacingMenu.Create(nullptr, window, 100, &menuRect, 201) || !fontMenu.Create(nullptr, window, 101, &menuRect, 201))
        return 0;
    optionsPanel = &panel;
    UpdatePanel();
    TextToolLog("Create Text Tool - OK");
    return 1;
}

void CTextTool::EnumerateFonts()
{
    TextToolLog("Enum All fonts");
    if (fontSource)
        for (const FontFamilyInfo& family : fontSource())
            OnFontFamily(family);
    std::stable_sort(fonts.begin(), fonts.end(), [](const FontEntry* a, const FontEntry* b) {
        return std::u16string_view(a->name) < std::u16string_view(b->name);
    });
}

void CTextTool::OnFontFamily(const FontFamilyInfo& family)
{
    std::string line;
    for (char16_t c : family.name)
        line.push_back(static_cast<char>(c & 0xFF));
    TextToolLog(line.c_str());
    if (!family.scalable || family.name.empty() || family.name[0] == u'@' || family.charset == kCharsetSymbol)
        return;
    AddFont(family.name, family.charset);
}

bool CTextTool::AddFont(const std::u16string& face, int32_t charset)
{
    TextFont sampleFont;
    sampleFont.face = face;
    sampleFont.size = 64;
    TextToolLog("Create Font OK");
    ScopedPixelBuffer drawn;
    if (!Resources.painter.RenderTextWithFont(sampleFont, u"ABCdef", drawn, 200))
        return false;
    TextToolLog("Create Font Sample OK");
    auto* entry = new FontEntry;
    RectI32 whole{0, 0, 0, 0};
    if (!ScaleBgra8Buffer(drawn, entry->sample, drawn->width / 4, drawn->height / 4, 4, &whole)) {
        delete entry;
        return false;
    }
    for (int i = 0; i < entry->sample->pixelCount; ++i) {
        uint8_t* p = entry->sample->data + 4 * static_cast<size_t>(i);
        p[3] = p[2];
        p[0] = p[1] = p[2] = 0;
    }
    if (face.size() > 62)
        CopyTextTruncated(entry->name, 64, face.substr(0, 61) + u"..");
    else
        CopyTextTruncated(entry->name, 64, face);
    entry->charset = charset;
    fonts.push_back(entry);
    TextToolLog("Add Font OK");
    return true;
}

void CTextTool::UpdatePanel()
{
    static constexpr int kAll[] = {kTextItemFont,      kTextItemSize,  kTextItemColour,
                                   kTextItemUnderline, kTextItemItalic, kTextItemBold,
                                   kTextItemAlign,     kTextItemSpacing, kTextItemAntialias};
    const bool open = layer && settings;
    for (int id : kAll)
        panel.ShowItem(id, open);
    if (!open) {
        panel.dirty = 1;
        return;
    }
    const TextSettings& s = *settings;
    panel.SetItemChecked(kTextItemUnderline, s.underline);
    panel.SetItemChecked(kTextItemItalic, s.italic);
    panel.SetItemChecked(kTextItemBold, s.bold);
    {
        const std::u16string face(s.face, std::min<size_t>(16, Text16Length(s.face, kTextFaceUnits)));
        ScopedPixelBuffer label;
        const bool drawn = !face.empty() && Resources.painter.RenderText(face, label, nullptr, 0, 80);
        std::lock_guard<std::recursive_mutex> guard(panel.lock);
        if (PanelItem* item = panel.FindItem(kTextItemFont)) {
            CopyTextTruncated(item->name, kPanelNameCapacity, face);
            FreePixelBuffer(&item->nameImage);
            if (drawn)
                std::swap(item->nameImage, *label.get());
        }
    }
    {
        const std::string digits = std::to_string(s.size) + "px";
        ScopedPixelBuffer sizeImage;
        if (Resources.painter.RenderText(std::u16string(digits.begin(), digits.end()), sizeImage))
            panel.SetItemImage(kTextItemSize, sizeImage);
    }
    {
        ScopedPixelBuffer swatch;
        if (AllocBgra8Buffer(swatch, 24, 24)) {
            for (int y = 0; y < 24; ++y)
                for (int x = 0; x < 24; ++x) {
                    uint8_t* p = Bgra8PixelAddress(swatch, x, y);
                    const bool edge = x == 0 || y == 0 || x == 23 || y == 23;
                    p[0] = edge ? 230 : static_cast<uint8_t>(s.colour[0] >> 8);
                    p[1] = edge ? 230 : static_cast<uint8_t>(s.colour[1] >> 8);
                    p[2] = edge ? 230 : static_cast<uint8_t>(s.colour[2] >> 8);
                    p[3] = 255;
                }
            panel.SetItemImage(kTextItemColour, swatch);
        }
    }
    const int alignment = std::min<int>(s.alignment, kTextAlignRight);
    panel.SetItemImage(kTextItemAlign, icons.images.size() > 5 ? icons.images[static_cast<size_t>(kTextIconAlignLeft + alignment)] : nullptr);
    if (icons.images.size() > kTextIconAntialiasOff)
        panel.SetItemImage(kTextItemAntialias, icons.images[s.antialias ? kTextIconAntialiasOn : kTextIconAntialiasOff]);
    panel.dirty = 1;
}

// ------------------------------------------------------------------------------------------------
// Panel and menus.

void CTextTool::ShowFontMenu()
{
    if (!view || !view->window || !IsSpriteAlive(&fontMenu))
        return;
    auto& stack = view->window->popupStack;
    if (std::find(stack.begin(), stack.end(), &fontMenu) != stack.end())
        return;
    fontMenu.ReleaseBuffers(false);
    for (size_t i = 0; i < fonts.size(); ++i)
        if (fonts[i]->sample->data)
            fontMenu.AddImageItem(nullptr, kTextFontCommandBase + static_cast<int>(i), fonts[i]->name, fonts[i]->sample);
    for (size_t i = 0; i < fonts.size(); ++i)
        if (settings && std::u16string_view(fonts[i]->name) == std::u16string_view(settings->face))
            fontMenu.CheckItem(kTextFontCommandBase + static_cast<int>(i), true);
    POINT corner{0, 0};
    if (const PanelItem* item = panel.FindItem(kTextItemFont))
        panel.PointToWindow(&corner, {item->rect.left, item->rect.bottom});
    InputRouterFor(view->window).TrackPopupMenu(&fontMenu, corner, true, true, view);
}

void CTextTool::ShowLineSpacingMenu()
{
    if (!view || !view->window || !IsSpriteAlive(&spacingMenu) || !settings)
        return;
    auto& stack = view->window->popupStack;
    if (std::find(stack.begin(), stack.end(), &spacingMenu) != stack.end())
        return;
    spacingMenu.ReleaseBuffers(false);
    static constexpr const char16_t* kRows[kTextSpacingRows] = {u"-10%", u"0%",  u"10%", u"20%", u"30%",
                                                                u"40%",  u"50%", u"60%", u"70%"};
    for (int n = 0; n < kTextSpacingRows; ++n)
        spacingMenu.AddItem(nullptr, kTextSpacingCommandBase + n, kRows[n], nullptr, nullptr, nullptr, nullptr);
    spacingMenu.CheckItem(settings->lineSpacing / 10 + kTextSpacingCommandBase + 1, true);
    POINT corner{0, 0};
    if (const PanelItem* item = panel.FindItem(kTextItemSpacing))
        panel.PointToWindow(&corner, {item->rect.left, item->rect.bottom});
    InputRouterFor(view->window).TrackPopupMenu(&spacingMenu, corner, true, true, view);
}

int CTextTool::OnMessage(SpriteMessage* message)
{
    if (!message || !layer || !settings || !LayerStillThere())
        return 0;
    const int id = static_cast<int>(message->wparam);
    if (message->message == SM_PANEL_CLICK) {
        switch (id) {
        case kTextItemFont:
            ShowFontMenu();
            return 1;
        case kTextItemSize: {
            // The size is whole pixels from 1 to 256: "12.5", "1x5" or 300 is told while the
            // prompt stays open with it, never read as 12, 1 or 256 without a word.
            int size = settings->size;
            POINT at{-1, -1};
            if (const PanelItem* item = panel.FindItem(kTextItemSize))
                panel.PointToWindow(&at, {item->rect.left, item->rect.bottom});
            if (!AskNumber(&size, kTextSizeMin, kTextSizeMax, 6, TextToolText(u"textSize"), TextToolText(u"textSizeTip"),
                           at))
                return 1;
            if (!layer || !LayerStillThere())
                return 1;
            settings->size = size;
            UpdatePanel();
            CreateTextFont();
            LayoutAndRender(true);
            return 1;
        }
        case kTextItemColour: {
            const Bgra16Pixel before{settings->colour[0], settings->colour[1], settings->colour[2], 0xFFFF};
            const Bgra16Pixel chosen = ShowColorPicker(before);
            if (!layer || !LayerStillThere())
                return 1;
            if (chosen.a != 0) {
                settings->colour[0] = chosen.b;
                settings->colour[1] = chosen.g;
                settings->colour[2] = chosen.r;
            }
            UpdatePanel();
            LayoutAndRender(false);
            return 1;
        }
        case kTextItemUnderline:
        case kTextItemItalic:
        case kTextItemBold:
        case kTextItemAntialias: {
            uint8_t* flag = id == kTextItemUnderline ? &settings->underline
                            : id == kTextItemItalic  ? &settings->italic
                            : id == kTextItemBold    ? &settings->bold
                                                     : &settings->antialias;
            *flag = *flag ? 0 : 1;
            UpdatePanel();
            CreateTextFont();
            LayoutAndRender(true);
            return 1;
        }
        case kTextItemAlign:
            settings->alignment = static_cast<uint8_t>((std::min<int>(settings->alignment, kTextAlignRight) + 1) % 3);
            UpdatePanel();
            LayoutAndRender(false);
            return 1;
        case kTextItemSpacing:
            ShowLineSpacingMenu();
            LayoutAndRender(false);
            return 1;
        default:
            return 0;
        }
    }
    if (message->message == SM_MENU_CHOICE) {
        // Only the rows the menus offer: a spacing outside -10..70 and a font past the list are
        // refused.
        if (id >= kTextSpacingCommandBase && id < kTextSpacingCommandBase + kTextSpacingRows) {
            settings->lineSpacing = id * 10 - (kTextSpacingCommandBase * 10 + 10);
            LayoutAndRender(false);
            return 1;
        }
        if (id >= kTextFontCommandBase && id - kTextFontCommandBase < static_cast<int>(fonts.size())) {
            const FontEntry* entry = fonts[static_cast<size_t>(id - kTextFontCommandBase)];
            std::fill(settings->face, settings->face + kTextFaceUnits, u'\0');
            CopyTextTruncated(settings->face, kTextFaceUnits, entry->name);
            settings->charset = entry->charset;
            UpdatePanel();
            CreateTextFont();
            LayoutAndRender(true);
            return 1;
        }
    }
    return 0;
}
