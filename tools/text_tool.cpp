#include "tools/text_tool.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string_view>

#include "app/edit_page.h"
#include "app/edit_view.h"
#include "app/history_store.h"
#include "core/document.h"
#include "core/rect.h"
#include "core/resample8.h"
#include "core/text16.h"
#include "tools/tool_common.h"
#include "ui/clipboard_data.h"
#include "ui/colour_picker.h"
#include "ui/input_router.h"
#include "ui/message_box.h"
#include "ui/render_window.h"
#include "ui/resource_manager.h"
#include "ui/settings_store.h"
#include "ui/skin_drawing.h"
#include "ui/sprite_message.h"
#include "ui/sprite_registry.h"
#include "ui/string_prompt.h"

namespace {

constexpr int kBoxColour = 0xE6E6E6;
constexpr int kIconCount = 10;
constexpr int kIconUnderline = 0, kIconItalic = 1, kIconBold = 2, kIconAlignLeft = 3, kIconSpacing = 6;
constexpr int kIconAntialiasOn = 7, kIconAntialiasOff = 8, kIconCommit = 9;
constexpr const char* kSettingsKey = "TextTool";

bool IsLineBreak(char32_t c)
{
    return c == 10 || c == 13;
}

bool IsSurrogate(char32_t c)
{
    return c >= 0xD800 && c <= 0xDFFF;
}

int UnitsOf(char32_t c)
{
    return c > 0xFFFF ? 2 : 1;
}

void AppendUnits(std::u16string* out, char32_t c)
{
    if (c > 0xFFFF) {
        c -= 0x10000;
        out->push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
        out->push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
        out->push_back(static_cast<char16_t>(c));
    }
}

const char16_t* TextToolText(const char16_t* key)
{
    const char16_t* text = Resources.Text(key);
    return text ? text : key;
}

void Log(const char* line)
{
    WriteLogLine(&Resources, line);
}

// Drops the sprite's registration so that Create may make it again in another window.
void Unmake(CSprite& sprite)
{
    sprite.ReleaseBuffers(true);
    if (const int32_t key = sprite.registryKey.exchange(0))
        UnregisterSprite(key);
}

// The leading integer of a text as the C library's reading of it does: spaces, a sign, digits;
// anything else ends it. Saturates instead of overflowing.
int64_t LeadingInteger(std::u16string_view text)
{
    size_t i = 0;
    while (i < text.size() && (text[i] == u' ' || text[i] == u'\t'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'-' || text[i] == u'+'))
        negative = text[i++] == u'-';
    int64_t value = 0;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i)
        value = std::min<int64_t>(value * 10 + (text[i] - u'0'), int64_t{1} << 40);
    return negative ? -value : value;
}

}  // namespace

// ------------------------------------------------------------------------------------------------
// Style, settings store and fonts.

uint16_t TextCoverageAlpha(uint8_t c)
{
    static const auto table = [] {
        std::array<uint16_t, 256> t{};
        for (int i = 0; i < 256; ++i)
            t[static_cast<size_t>(i)] = static_cast<uint16_t>(std::sqrt(i / 255.0) * 65535.0);
        return t;
    }();
    return table[c];
}

TextFont TextFontFor(const TextSettings& s)
{
    TextFont f;
    f.face.assign(s.face, std::find(s.face, s.face + kTextFaceUnits - 1, u'\0'));
    f.size = s.size;
    if (s.antialias && s.size < 25)
        f.size = s.size * 4;
    else if (s.antialias && s.size < 50)
        f.size = s.size * 2;
    f.weight = s.bold ? 700 : 400;
    f.italic = s.italic != 0;
    f.underline = false;
    f.antialias = s.antialias != 0;
    return f;
}

TextSettings ReadStoredTextSettings()
{
    TextSettings s;
    ReadSettingString(kSettingsKey, "Font", u"Tahoma", s.face, kTextFaceUnits);
    s.charset = static_cast<int32_t>(ReadSettingDword(kSettingsKey, "Charset", 0));
    // Numbers are range-checked as 32-bit values before they are narrowed.
    s.size = static_cast<int32_t>(std::min<uint32_t>(ReadSettingDword(kSettingsKey, "Size", 20), kTextSizeMax));
    s.colour[2] = static_cast<uint16_t>(std::min<uint32_t>(ReadSettingDword(kSettingsKey, "R", 0), 0xFFFF));
    s.colour[1] = static_cast<uint16_t>(std::min<uint32_t>(ReadSettingDword(kSettingsKey, "G", 0), 0xFFFF));
    s.colour[0] = static_cast<uint16_t>(std::min<uint32_t>(ReadSettingDword(kSettingsKey, "B", 0), 0xFFFF));
    s.colour[3] = 0xFFFF;
    s.underline = ReadSettingDword(kSettingsKey, "Underline", 0) != 0;
    s.italic = ReadSettingDword(kSettingsKey, "Italic", 0) != 0;
    s.bold = ReadSettingDword(kSettingsKey, "Bold", 0) != 0;
    s.antialias = ReadSettingDword(kSettingsKey, "Antialias", 1) != 0;
    const uint32_t alignment = ReadSettingDword(kSettingsKey, "Alignment", 0);
    s.alignment = static_cast<uint8_t>(alignment <= kTextAlignRight ? alignment : kTextAlignLeft);
    const auto spacing = static_cast<int32_t>(ReadSettingDword(kSettingsKey, "Linespace", 20));
    s.lineSpacing = spacing;
    ClampTextSettings(&s);
    return s;
}

bool WriteStoredTextSettings(const TextSettings& s)
{
    if (!TextSettingsInRange(s))
        return false;
    const std::u16string_view face(s.face, Text16Length(s.face, kTextFaceUnits));
    bool ok = WriteSettingString(kSettingsKey, "Font", face);
    ok &= WriteSettingDword(kSettingsKey, "Charset", static_cast<uint32_t>(s.charset));
    ok &= WriteSettingDword(kSettingsKey, "Size", static_cast<uint32_t>(s.size));
    ok &= WriteSettingDword(kSettingsKey, "R", s.colour[2]);
    ok &= WriteSettingDword(kSettingsKey, "G", s.colour[1]);
    ok &= WriteSettingDword(kSettingsKey, "B", s.colour[0]);
    ok &= WriteSettingDword(kSettingsKey, "Underline", s.underline);
    ok &= WriteSettingDword(kSettingsKey, "Italic", s.italic);
    ok &= WriteSettingDword(kSettingsKey, "Bold", s.bold);
    ok &= WriteSettingDword(kSettingsKey, "Antialias", s.antialias);
    ok &= WriteSettingDword(kSettingsKey, "Alignment", s.alignment);
    ok &= WriteSettingDword(kSettingsKey, "Linespace", static_cast<uint32_t>(s.lineSpacing));
    return ok;
}

CTextTool& TextTool()
{
    static CTextTool& tool = *new CTextTool;
    return tool;
}

CTextTool::CTextTool()
{
    fontSource = [] { return SystemFontFamilies(); };
}

CTextTool::~CTextTool()
{
    ClearLists();
    for (FontEntry* entry : fonts)
        delete entry;
}

int CTextTool::Create(int toolId, const PixelBuffer* toolIcon, const char16_t* toolTip)
{
    if (!CTool::Create(toolId, toolIcon, toolTip))
        return 0;
    // Made anew for each window the tools are created in (a test makes many).
    Unmake(panel);
    Unmake(spacingMenu);
    Unmake(fontMenu);
    optionsPanel = nullptr;
    CRenderWindow* window = CurrentRenderWindow.constructed.load();
    const RECT panelRect{0, 0, 400, 40};
    if (!panel.Create(nullptr, window, kToolPanelIdBase + toolId, &panelRect, 5))
        return 0;
    ClearImageList(&icons);
    if (!LoadImageStrip(&icons, Resources.painter.SkinPath(u"texttool.png"), 24) ||
        static_cast<int>(icons.images.size()) < kIconCount)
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
        {kTextItemUnderline, 160, 190, 2, u"textUnderline", kIconUnderline},
        {kTextItemItalic, 190, 220, 2, u"textItalic", kIconItalic},
        {kTextItemBold, 220, 250, 2, u"textBold", kIconBold},
        {kTextItemAlign, 250, 280, 1, u"textAlign", kIconAlignLeft},
        {kTextItemSpacing, 280, 310, 1, u"textLinespace", kIconSpacing},
        {kTextItemAntialias, 310, 340, 1, u"textAias", kIconAntialiasOn},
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
    Log("Create Text Tool - OK");
    return 1;
}

void CTextTool::EnumerateFonts()
{
    Log("Enum All fonts");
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
    Log(line.c_str());
    if (!family.scalable || family.name.empty() || family.name[0] == u'@' || family.charset == kCharsetSymbol)
        return;
    AddFont(family.name, family.charset);
}

bool CTextTool::AddFont(const std::u16string& face, int32_t charset)
{
    TextFont sampleFont;
    sampleFont.face = face;
    sampleFont.size = 64;
    Log("Create Font OK");
    ScopedPixelBuffer drawn;
    if (!Resources.painter.RenderTextWithFont(sampleFont, u"ABCdef", drawn, 200))
        return false;
    Log("Create Font Sample OK");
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
    Log("Add Font OK");
    return true;
}

// ------------------------------------------------------------------------------------------------
// Activation and the panel.

int CTextTool::Activate()
{
    if (fonts.empty()) {
        EnumerateFonts();
        Log("Enum fonts OK");
        if (fonts.empty())
            return 0;
    }
    {
        std::lock_guard<std::recursive_mutex> guard(drawLock);
        hoverState = kTextHoverNone;
        layer = nullptr;
        settings = nullptr;
        moving = 0;
        changed = 0;
        pendingNew = 0;
        pendingHighSurrogate = 0;
    }
    document = view ? view->document : nullptr;
    if (!document)
        return 0;
    UpdatePanel();
    return 1;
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
    panel.SetItemImage(kTextItemAlign, icons.images.size() > 5 ? icons.images[static_cast<size_t>(kIconAlignLeft + alignment)] : nullptr);
    if (icons.images.size() > kIconAntialiasOff)
        panel.SetItemImage(kTextItemAntialias, icons.images[s.antialias ? kIconAntialiasOn : kIconAntialiasOff]);
    panel.dirty = 1;
}

// ------------------------------------------------------------------------------------------------
// Rendering.

void CTextTool::CreateTextFont()
{
    if (!settings)
        return;
    font = TextFontFor(*settings);
    hasFont = true;
}

void CTextTool::LayoutAndRender(bool renderAll)
{
    if (!layer || !settings)
        return;
    std::lock_guard<std::recursive_mutex> guard(drawLock);
    if (!hasFont)
        CreateTextFont();
    const TextSettings s = *settings;
    const int size = s.size;

    // 1. Glyph images.
    for (TextGlyph* g : glyphs) {
        if (!g->drawable || (g->image->data && !renderAll))
            continue;
        FreePixelBuffer(g->image);
        std::u16string one;
        AppendUnits(&one, g->character);
        ScopedPixelBuffer drawn;
        if (!Resources.painter.RenderTextWithFont(font, one, drawn, 0))
            continue;
        if (s.antialias && size < 50) {
            const int factor = size <= 24 ? 4 : 2;
            RectI32 whole{0, 0, 0, 0};
            if (!ScaleBgra8Buffer(drawn, g->image, drawn->width / factor, drawn->height / factor, factor, &whole))
                continue;
        } else {
            std::swap(*g->image.get(), *drawn.get());
        }
        if (s.underline && g->image->data)
            std::memset(Bgra8PixelAddress(g->image, 0, g->image->height - 1), 255,
                        static_cast<size_t>(g->image->width) * 4);
    }

    // 2. Layout.
    lines.clear();
    const int count = GlyphCount();
    int64_t x = 0, y = 0, lineHeight = 0, width = 8, height = 8;
    int lineStart = 0;
    const auto clampInt = [](int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
    for (int i = 0; i < count; ++i) {
        TextGlyph* g = glyphs[static_cast<size_t>(i)];
        if (!g->drawable) {
            g->box = {clampInt(x), clampInt(y), clampInt(x), clampInt(y + size)};
            if (IsLineBreak(g->character)) {
                if (lineHeight == 0)
                    lineHeight = size;
                y += lineHeight + lineHeight * s.lineSpacing / 100;
                height = std::max(height, size + y);
                lines.push_back({lineStart, i});
                lineStart = i + 1;
                lineHeight = 0;
                x = 0;
            }
        } else if (g->image->data) {
            const int w = g->image->width, h = g->image->height;
            g->box = {clampInt(x), clampInt(y), clampInt(x + w), clampInt(y + h)};
            x += w;
            lineHeight = std::max<int64_t>(lineHeight, h);
            width = std::max(width, x);
            height = std::max(height, lineHeight + y);
        } else {
            // A glyph that could not be drawn takes no room.
            g->box = {clampInt(x), clampInt(y), clampInt(x), clampInt(y)};
        }
    }
    lines.push_back({lineStart, count - 1});

    // 3. Alignment.
    if (s.alignment == kTextAlignCentre || s.alignment == kTextAlignRight) {
        for (const auto& [first, last] : lines) {
            if (first < 0 || last >= count || first > last)
                continue;
            const int64_t dx = glyphs[static_cast<size_t>(first)]->box.left + width -
                               glyphs[static_cast<size_t>(last)]->box.right;
            const int64_t shift = s.alignment == kTextAlignCentre ? dx / 2 : dx;
            for (int k = first; k <= last; ++k) {
                RECT& b = glyphs[static_cast<size_t>(k)]->box;
                b.left = clampInt(b.left + shift);
                b.right = clampInt(b.right + shift);
            }
        }
    }

    layoutWidth = width;
    layoutHeight = height;

    // 4, 5. Composition.
    ScopedPixelBuffer composed;
    bool made = width * height <= pixelLimit && width <= INT32_MAX && height <= INT32_MAX &&
                AllocBgra16Buffer(composed, static_cast<int>(width), static_cast<int>(height));
    if (made) {
        std::memset(composed->data, 0, static_cast<size_t>(composed->byteCount));
        for (const TextGlyph* g : glyphs) {
            if (!g->drawable || !g->image->data)
                continue;
            const int w = g->image->width, h = g->image->height;
            for (int py = 0; py < h; ++py) {
                const int64_t ty = static_cast<int64_t>(g->box.top) + py;
                if (ty < 0 || ty >= height)
                    continue;
                Bgra16Pixel* row = Bgra16Row(composed, static_cast<int>(ty));
                for (int px = 0; px < w; ++px) {
                    const int64_t tx = static_cast<int64_t>(g->box.left) + px;
                    if (tx < 0 || tx >= width)
                        continue;
                    const uint8_t c = Bgra8PixelAddress(g->image, px, py)[1];
                    if (c > 0)
                        row[tx] = {s.colour[0], s.colour[1], s.colour[2], TextCoverageAlpha(c)};
                }
            }
        }
    }

    // 6. The layer takes the image; its offset stays, so the text grows right and down.
    if (made) {
        std::lock_guard<std::recursive_mutex> layerGuard(layer->lock);
        std::swap(layer->pixels, *composed.get());
    }
    // 7.
    if (document)
        std::atomic_ref<int32_t>(document->dirty).store(1);
    // 8. The layer's text: every glyph's units, line breaks included.
    std::fill(layer->text, layer->text + kTextLayerTextUnits, u'\0');
    const std::u16string units = GlyphText();
    std::copy_n(units.begin(), std::min<size_t>(units.size(), kTextLayerTextUnits - 1), layer->text);
    // 9.
    MoveInputCaret();
    MarkOverlayDirty(view);
}

void CTextTool::RebuildGlyphs()
{
    if (!layer)
        return;
    std::lock_guard<std::recursive_mutex> guard(drawLock);
    ClearLists();
    int units = 0;
    const char16_t* text = layer->text;
    const size_t length = Text16Length(text, kTextLayerTextUnits);
    for (size_t i = 0; i < length; ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF) {
            // A pair is one glyph; a unit without its partner none.
            if (i + 1 < length && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
                c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
                ++i;
            } else {
                continue;
            }
        } else if (IsSurrogate(c)) {
            continue;
        }
        if (c <= 31 && !IsLineBreak(c))
            continue;
        if (units + UnitsOf(c) > kTextPasteLimit)
            break;
        auto* g = new TextGlyph;
        g->character = c;
        g->drawable = IsLineBreak(c) ? 0 : 1;
        glyphs.push_back(g);
        units += UnitsOf(c);
    }
    ClampTextSettings(&layer->settings);
    settings = &layer->settings;
    caret = GlyphCount();
    CreateTextFont();
    LayoutAndRender(true);
}

std::u16string CTextTool::GlyphText() const
{
    std::u16string out;
    for (const TextGlyph* g : glyphs)
        AppendUnits(&out, g->character);
    return out;
}

void CTextTool::ClearLists()
{
    std::lock_guard<std::recursive_mutex> guard(drawLock);
    for (TextGlyph* g : glyphs)
        delete g;
    glyphs.clear();
    lines.clear();
    caret = 0;
}

void CTextTool::MoveInputCaret()
{
    if (!view || !view->window || !layer)
        return;
    const POINT c = ImageToCanvas(*view, {layer->x, layer->y + layer->pixels.height + 40});
    POINT w;
    view->PointToWindow(&w, {c.x + view->canvasRect.left, c.y + view->canvasRect.top});
    const double scale = view->window->Scale() > 0 ? view->window->Scale() : 1.0;
    const int dx = static_cast<int>(w.x * scale), dy = static_cast<int>(w.y * scale);
    view->window->host().SetTextInput(true, RECT{dx, dy, dx + 1, dy + 1});
}

// ------------------------------------------------------------------------------------------------
// Layers.

bool CTextTool::LayerStillThere() const
{
    return LayerIndex() >= 0;
}

int CTextTool::LayerIndex() const
{
    if (!document || !layer)
        return -1;
    for (int i = 0; i < document->LayerCount(); ++i)
        if (document->layers[static_cast<size_t>(i)].get() == layer)
            return i;
    return -1;
}

CTextLayer* CTextTool::HitTextLayer(POINT p)
{
    if (!document)
        return nullptr;
    for (int i = document->LayerCount() - 1; i >= 1; --i) {
        COVLayer* candidate = document->GetLayer(i);
        auto* text = dynamic_cast<CTextLayer*>(candidate);
        if (!text || !(text->typeFlags & kLayerIsText) || !text->pixels.data)
            continue;
        const RECT r{text->x, text->y, text->x + text->pixels.width, text->y + text->pixels.height};
        if (PtInRect(r, p))
            return text;
    }
    return nullptr;
}

bool CTextTool::CreateTextLayer(POINT p)
{
    if (!document || document->LayerCount() < 1)
        return false;
    auto made = std::make_unique<CTextLayer>();
    CopyTextTruncated(made->name, kLayerNameLength, TextToolText(u"text"));
    made->x = p.x;
    made->y = p.y;
    if (!AllocBgra16Buffer(&made->pixels, 8, 8))
        return false;
    std::memset(made->pixels.data, 0, static_cast<size_t>(made->pixels.byteCount));
    made->settings = ReadStoredTextSettings();
    CTextLayer* raw = made.get();
    {
        std::lock_guard<std::recursive_mutex> docGuard(document->lock);
        const int at = std::clamp(document->currentLayer + 1, 1, document->LayerCount());
        document->layers.insert(document->layers.begin() + at, std::move(made));
        document->SetCurrentLayer(at);
        document->dirty = 1;
    }
    std::lock_guard<std::recursive_mutex> guard(drawLock);
    layer = raw;
    settings = &raw->settings;
    ClearLists();
    caret = 0;
    CreateTextFont();
    LayoutAndRender(false);
    return true;
}

void CTextTool::RemoveLayer()
{
    const int index = LayerIndex();
    {
        std::lock_guard<std::recursive_mutex> guard(drawLock);
        ClearLists();
        layer = nullptr;
        settings = nullptr;
    }
    if (index >= 0) {
        std::lock_guard<std::recursive_mutex> docGuard(document->lock);
        document->DeleteLayer(index);
        document->dirty = 1;
    }
}

void CTextTool::SaveForRestore()
{
    hasSaved = false;
    if (!layer || !CopyBgra16Buffer(savedPixels, &layer->pixels))
        return;
    savedOffset = {layer->x, layer->y};
    std::copy(layer->text, layer->text + kTextLayerTextUnits, savedText);
    savedSettings = layer->settings;
    hasSaved = true;
}

void CTextTool::RestoreLayer()
{
    if (isNew || !hasSaved || !LayerStillThere())
        return;
    {
        std::lock_guard<std::recursive_mutex> guard(drawLock);
        std::lock_guard<std::recursive_mutex> layerGuard(layer->lock);
        std::swap(layer->pixels, *savedPixels.get());
        layer->x = savedOffset.x;
        layer->y = savedOffset.y;
        std::copy(savedText, savedText + kTextLayerTextUnits, layer->text);
        layer->settings = savedSettings;
    }
    FreePixelBuffer(savedPixels);
    hasSaved = false;
    std::atomic_ref<int32_t>(document->dirty).store(1);
}

// ------------------------------------------------------------------------------------------------
// Editing.

void CTextTool::MarkChanged()
{
    changed = 1;
}

void CTextTool::InsertChar(char32_t ch)
{
    // Only what the stored text can hold and give back: no control character but the breaks.
    if (!layer || IsSurrogate(ch) || ch > 0x10FFFF || (ch <= 31 && !IsLineBreak(ch)))
        return;
    std::lock_guard<std::recursive_mutex> guard(drawLock);
    if (static_cast<int>(GlyphText().size()) + UnitsOf(ch) > kTextGlyphLimit)
        return;
    MarkChanged();
    auto* g = new TextGlyph;
    g->character = ch;
    g->drawable = IsLineBreak(ch) ? 0 : 1;
    caret = std::clamp(caret, 0, GlyphCount());
    glyphs.insert(glyphs.begin() + caret, g);
    ++caret;
    LayoutAndRender(false);
}

void CTextTool::DeleteGlyph(int index)
{
    std::lock_guard<std::recursive_mutex> guard(drawLock);
    if (index < 0 || index >= GlyphCount())
        return;
    delete glyphs[static_cast<size_t>(index)];
    glyphs.erase(glyphs.begin() + index);
    caret = std::clamp(caret, 0, GlyphCount());
    LayoutAndRender(false);
    MarkChanged();
}

void CTextTool::PasteText()
{
    if (!layer)
        return;
    size_t bytes = 0;
    const std::unique_ptr<uint8_t[]> data = CopyClipboardData(CF_TEXT, &bytes);
    if (!data)
        return;
    // The data ends at its first zero byte and never beyond its length.
    const auto* begin = reinterpret_cast<const char*>(data.get());
    const std::string_view utf8(begin, std::find(begin, begin + bytes, '\0') - begin);
    const std::u16string text = Utf8ToUtf16(utf8);
    std::lock_guard<std::recursive_mutex> guard(drawLock);
    int units = static_cast<int>(GlyphText().size());
    caret = std::clamp(caret, 0, GlyphCount());
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        }
        if (IsSurrogate(c) || !(c > 31 || c == 10))
            continue;
        if (units + UnitsOf(c) > kTextPasteLimit)
            break;
        auto* g = new TextGlyph;
        g->character = c;
        g->drawable = c == 10 ? 0 : 1;
        glyphs.insert(glyphs.begin() + caret, g);
        ++caret;
        units += UnitsOf(c);
    }
    MarkChanged();
    LayoutAndRender(false);
}

void CTextTool::PlaceCaret(POINT p)
{
    std::lock_guard<std::recursive_mutex> guard(drawLock);
    if (!layer || lines.empty())
        return;
    const int count = GlyphCount();
    const int size = settings ? settings->size : 20;
    const int spacing = settings ? settings->lineSpacing : 20;
    // Top and bottom of a line: its first glyph's box; an empty last line after a break starts
    // where the caret after that break is drawn.
    const auto lineSpan = [&](size_t li, int* top, int* bottom) {
        const int first = lines[li].first;
        if (first >= 0 && first < count) {
            *top = glyphs[static_cast<size_t>(first)]->box.top;
            *bottom = glyphs[static_cast<size_t>(first)]->box.bottom;
        } else if (count > 0) {
            *top = glyphs[static_cast<size_t>(count - 1)]->box.bottom + size * spacing / 100;
            *bottom = *top + size;
        } else {
            *top = 0;
            *bottom = size;
        }
    };
    const int y = p.y - layer->y;
    size_t li = lines.size() - 1;
    if (y < 1) {
        li = 0;
    } else {
        for (size_t k = 0; k < lines.size(); ++k) {
            int top, bottom;
            lineSpan(k, &top, &bottom);
            int nextTop = bottom;
            if (k + 1 < lines.size()) {
                int nextBottom;
                lineSpan(k + 1, &nextTop, &nextBottom);
            }
            if (top <= y && nextTop >= y) {
                li = k;
                break;
            }
        }
    }
    const int first = lines[li].first, last = lines[li].last;
    const int x = p.x - layer->x;
    int at = x < 0 ? first : last;
    for (int i = first; i < last && i < count; ++i) {
        const RECT& b = glyphs[static_cast<size_t>(i)]->box;
        if (b.left - 5 <= x && x <= b.right - 5) {
            at = i;
            break;
        }
    }
    // On the last line, a click past the middle of its final character puts the caret after it:
    // otherwise nothing could be typed at the end of the text with the mouse.
    if (li + 1 == lines.size() && last >= 0 && last < count && at == last && glyphs[static_cast<size_t>(last)]->drawable &&
        x > glyphs[static_cast<size_t>(last)]->box.right - 5)
        at = last + 1;
    caret = std::clamp(at, 0, count);
    MarkOverlayDirty(view);
}

int CTextTool::LineOfCaret(int* column) const
{
    for (size_t li = 0; li < lines.size(); ++li)
        if (lines[li].first <= caret && caret <= lines[li].last) {
            *column = caret - lines[li].first;
            return static_cast<int>(li);
        }
    if (!lines.empty() && caret == GlyphCount()) {
        *column = caret - lines.back().first;
        return static_cast<int>(lines.size()) - 1;
    }
    return -1;
}

int CTextTool::OnKey(UINT key, int press, UINT)
{
    if (!layer || !LayerStillThere())
        return 1;
    std::lock_guard<std::recursive_mutex> guard(drawLock);
    const int count = GlyphCount();
    if (!press) {
        // Typed units; an input method's pair comes as two in a row.
        const auto unit = static_cast<char32_t>(key);
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            pendingHighSurrogate = static_cast<char16_t>(unit);
            return 1;
        }
        if (unit >= 0xDC00 && unit <= 0xDFFF) {
            const char16_t high = pendingHighSurrogate;
            pendingHighSurrogate = 0;
            if (high)
                InsertChar(0x10000 + ((static_cast<char32_t>(high) - 0xD800) << 10) + (unit - 0xDC00));
            return 1;
        }
        pendingHighSurrogate = 0;
        if (unit > 31)
            InsertChar(unit);
        return 1;
    }
    switch (key) {
    case VK_RETURN:
    case 10:
        InsertChar(key);
        break;
    case VK_BACK:
        if (caret > 0) {
            caret -= 1;
            DeleteGlyph(caret);
        }
        break;
    case VK_DELETE:
        DeleteGlyph(caret);
        break;
    case VK_HOME:
        caret = 0;
        break;
    case VK_END:
        caret = count;
        break;
    case VK_LEFT:
        caret = std::max(0, caret - 1);
        break;
    case VK_RIGHT:
        caret = std::min(count, caret + 1);
        break;
    case VK_UP:
    case VK_DOWN: {
        int column = 0;
        const int li = LineOfCaret(&column);
        const int target = li + (key == VK_UP ? -1 : 1);
        if (li >= 0 && target >= 0 && target < static_cast<int>(lines.size())) {
            const auto [first, last] = lines[static_cast<size_t>(target)];
            caret = std::clamp(first > last ? first : std::min(first + column, last), 0, count);
        }
        break;
    }
    case VK_INSERT:
        if (IsVirtualKeyDown(VK_SHIFT))
            PasteText();
        break;
    default:
        break;
    }
    MarkOverlayDirty(view);
    return 1;
}

// ------------------------------------------------------------------------------------------------
// Pointer.

void CTextTool::Deselect()
{
    // Committed or abandoned already: leaving must find nothing left to ask about, whether the
    // view's owner deactivates the tool or only drops it.
    {
        std::lock_guard<std::recursive_mutex> guard(drawLock);
        ClearLists();
        layer = nullptr;
        settings = nullptr;
        hoverState = kTextHoverNone;
        changed = 0;
        pendingNew = 0;
    }
    FreePixelBuffer(savedPixels);
    hasSaved = false;
    if (view && view->window)
        view->window->host().SetTextInput(false, RECT{0, 0, 0, 0});
    UpdatePanel();
    DeselectTool(view);
}

int CTextTool::OnMouseMove(int, POINT, POINT point)
{
    if (!view)
        return 0;
    const POINT p = CanvasToImage(*view, point);
    std::lock_guard<std::recursive_mutex> guard(drawLock);
    if (moving && layer && LayerStillThere()) {
        {
            std::lock_guard<std::recursive_mutex> layerGuard(layer->lock);
            layer->x = layerStart.x + (p.x - dragStart.x);
            layer->y = layerStart.y + (p.y - dragStart.y);
        }
        MarkChanged();
        std::atomic_ref<int32_t>(document->dirty).store(1);
        MoveInputCaret();
        MarkOverlayDirty(view);
        return 1;
    }
    int cursor = IDC_IBEAM;
    if (layer) {
        const int size = settings ? settings->size : 0;
        textBox = {layer->x - size, layer->y - size, layer->x + layer->pixels.width + size,
                   layer->y + layer->pixels.height + size};
        const POINT corner = ImageToCanvas(*view, {textBox.right, textBox.bottom});
        commitIcon = {corner.x - 16, corner.y - 16, corner.x, corner.y};
        if (PtInRect(commitIcon, point)) {
            hoverState = kTextHoverCommit;
            cursor = IDC_HAND;
        } else if (PtInRect(textBox, p)) {
            hoverState = kTextHoverInBox;
        } else {
            hoverState = kTextHoverOutside;
            cursor = IDC_SIZEALL;
        }
    } else {
        hoverState = kTextHoverNone;
    }
    SetToolCursor(view, cursor);
    return 1;
}

int CTextTool::OnMouseDown(int left, POINT point, UINT)
{
    if (!left || !view || !document)
        return 1;
    if (layer && !LayerStillThere()) {
        // The layer went away under the tool (an undo): forget it.
        std::lock_guard<std::recursive_mutex> guard(drawLock);
        ClearLists();
        layer = nullptr;
        settings = nullptr;
        changed = pendingNew = 0;
    }
    const POINT p = CanvasToImage(*view, point);
    if (layer) {
        OnMouseMove(0, point, point);
        switch (hoverState) {
        case kTextHoverInBox:
            if (!lines.empty())
                PlaceCaret(p);
            break;
        case kTextHoverOutside:
            if (!moving) {
                moving = 1;
                captured = 1;
                CaptureMouseFor(view);
                dragStart = p;
                layerStart = {layer->x, layer->y};
            }
            break;
        case kTextHoverCommit:
            Commit();
            Deselect();
            break;
        default:
            break;
        }
        return 1;
    }
    if (CTextLayer* hit = HitTextLayer(p)) {
        {
            std::lock_guard<std::recursive_mutex> guard(drawLock);
            layer = hit;
            settings = &hit->settings;
        }
        isNew = 0;
        pendingNew = 0;
        SaveForRestore();
        RebuildGlyphs();
        changed = 1;
    } else {
        if (!CreateTextLayer(p))
            return 1;
        isNew = 1;
        pendingNew = 1;
    }
    document->SetCurrentLayer(LayerIndex());
    std::atomic_ref<int32_t>(document->dirty).store(1);
    UpdatePanel();
    MarkOverlayDirty(view);
    return 1;
}

int CTextTool::OnMouseUp(int left, POINT, UINT)
{
    if (!left)
        return 1;
    if (moving) {
        moving = 0;
        captured = 0;
        ReleaseMouseFor(view);
    }
    MarkOverlayDirty(view);
    return 1;
}

void CTextTool::OnCaptureLost(int)
{
    moving = 0;
    captured = 0;
    MarkOverlayDirty(view);
}

int CTextTool::OnDoubleClick(int, POINT, UINT)
{
    if (layer && LayerStillThere())
        Commit();
    Deselect();
    return 1;
}

// ------------------------------------------------------------------------------------------------
// Commit and leaving.

void CTextTool::Commit()
{
    changed = 0;
    pendingNew = 0;
    const int index = LayerIndex();
    if (index < 0)
        return;
    if (glyphs.empty()) {
        RemoveLayer();
        return;
    }
    // Text whose step cannot be recorded goes: the history's current step is read back (a new text
    // layer with it).
    if (!RecordToolStep(view, isNew ? kStepDocument : kStepLayer, index, TextToolText(u"hisText"), 0, nullptr, 0))
        return;
    if (settings)
        WriteStoredTextSettings(*settings);
    if (view && view->page)
        view->page->RefreshView();
}

void CTextTool::Deactivate()
{
    if (moving || captured.load()) {
        moving = 0;
        captured = 0;
        ReleaseMouseFor(view);
    }
    if (layer && LayerStillThere()) {
        if (!changed) {
            if (pendingNew)
                RemoveLayer();
        } else {
            const int answer = ShowMessageBox(TextToolText(u"textConfirm"), kMessageIconQuestion, kMessageButtonsYesNo);
            if (answer == kMessageYesId)
                Commit();
            else if (isNew)
                RemoveLayer();
            else
                RestoreLayer();
        }
    }
    {
        std::lock_guard<std::recursive_mutex> guard(drawLock);
        ClearLists();
        layer = nullptr;
        settings = nullptr;
        hoverState = kTextHoverNone;
        changed = 0;
        pendingNew = 0;
    }
    FreePixelBuffer(savedPixels);
    hasSaved = false;
    if (view && view->window)
        view->window->host().SetTextInput(false, RECT{0, 0, 0, 0});
    UpdatePanel();
    MarkOverlayDirty(view);
    if (view && view->page)
        view->page->RefreshView();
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
            std::u16string initial;
            for (char c : std::to_string(settings->size))
                initial.push_back(static_cast<char16_t>(c));
            char16_t buffer[8] = {};
            CopyTextTruncated(buffer, 7, initial);
            POINT at{-1, -1};
            if (const PanelItem* item = panel.FindItem(kTextItemSize))
                panel.PointToWindow(&at, {item->rect.left, item->rect.bottom});
            if (!AskString(buffer, 6, TextToolText(u"textSize"), TextToolText(u"textSizeTip"), at))
                return 1;
            const int64_t value = LeadingInteger(buffer);
            if (value < 1 || !layer || !LayerStillThere())
                return 1;
            settings->size = static_cast<int32_t>(std::min<int64_t>(value, kTextSizeMax));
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

// ------------------------------------------------------------------------------------------------
// Drawing (render thread).

void CTextTool::Draw(PixelBuffer* overlay, DWORD)
{
    if (!view || !overlay || !overlay->data)
        return;
    std::lock_guard<std::recursive_mutex> guard(drawLock);
    if (!layer || !settings)
        return;
    const int size = settings->size;
    const int w = layer->pixels.data ? layer->pixels.width : 0;
    const int h = layer->pixels.data ? layer->pixels.height : 0;
    textBox = {layer->x - size, layer->y - size, layer->x + w + size, layer->y + h + size};
    const POINT a = ImageToCanvas(*view, {textBox.left, textBox.top});
    const POINT b = ImageToCanvas(*view, {textBox.right, textBox.bottom});
    commitIcon = {b.x - 16, b.y - 16, b.x, b.y};
    DrawOverlayLine(overlay, {a.x, a.y}, {b.x, a.y}, kBoxColour, 255);
    DrawOverlayLine(overlay, {b.x, a.y}, {b.x, b.y}, kBoxColour, 255);
    DrawOverlayLine(overlay, {b.x, b.y}, {a.x, b.y}, kBoxColour, 255);
    DrawOverlayLine(overlay, {a.x, b.y}, {a.x, a.y}, kBoxColour, 255);

    const int count = GlyphCount();
    if (count > 0 && caret >= 0 && caret <= count) {
        RECT box;
        if (caret < count) {
            box = glyphs[static_cast<size_t>(caret)]->box;
            if (box.right == box.left)
                box.right = box.left + size / 2;
        } else {
            const TextGlyph* last = glyphs[static_cast<size_t>(count - 1)];
            if (IsLineBreak(last->character)) {
                const int top = last->box.bottom + size * settings->lineSpacing / 100;
                box = {0, top, size / 2, top + size};
            } else {
                const int width = last->box.right - last->box.left;
                box = {last->box.left + width, last->box.top, last->box.right + width, last->box.bottom};
            }
        }
        const POINT c0 = ImageToCanvas(*view, {box.left + layer->x, box.top + layer->y});
        const POINT c1 = ImageToCanvas(*view, {box.right + layer->x, box.bottom + layer->y});
        const RECT onScreen{c0.x, c0.y, c1.x, c1.y};
        FillRectBlend(overlay, &onScreen, 0xFFFFFF, 255);
    }
    if (icons.images.size() > kIconCommit) {
        RECT clip{0, 0, 0, 0};
        BlendImage(overlay, icons.images[kIconCommit], commitIcon.left, commitIcon.top, true, &clip, 256);
    }
}
