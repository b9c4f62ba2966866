// The text tool: writes text layers on the canvas and opens them again from their stored text. A
// click on empty canvas makes a text layer in the style last committed; a click on a text layer
// opens it. While one is open the user types, moves the caret, pastes, drags the layer and changes
// the style from the options panel, and every change is drawn at once. The commit icon, a double
// click or Yes to the question on leaving commits it as one undo step, and its style becomes the
// default ("TextTool" settings).
//
// Rendering: each character is drawn alone through the skin painter's text renderer (small
// antialiased sizes at 2 or 4 times the size and reduced), placed side by side without kerning on
// lines as high as their highest glyph, aligned, and composed in the text colour with the coverage
// curve sqrt(c / 255) into the layer's 16-bit pixels.
//
// Threads: UI thread; Draw runs on the render thread and reads the glyph boxes, the caret and the
// layer's place under drawLock.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "app/contracts/edit_tool.h"
#include "core/pixel_buffer.h"
#include "core/text_layer.h"
#include "formats/image_list.h"
#include "platform/font_families.h"
#include "platform/text_renderer.h"
#include "ui/menu.h"
#include "ui/panel.h"

class COVDoc;

// Options panel items.
enum TextToolItem : int {
    kTextItemFont = 30001,
    kTextItemSize = 30002,
    kTextItemColour = 30003,
    kTextItemUnderline = 30004,
    kTextItemItalic = 30005,
    kTextItemBold = 30006,
    kTextItemAlign = 30007,
    kTextItemSpacing = 30008,
    kTextItemAntialias = 30009,
};
// Menu commands: a font entry n is kTextFontCommandBase + n, a spacing row n kTextSpacingCommandBase + n.
constexpr int kTextFontCommandBase = 30001000;
constexpr int kTextSpacingCommandBase = 3000800;
constexpr int kTextSpacingRows = 9;  // -10 % to 70 %
constexpr int kTextGlyphLimit = 1024;  // UTF-16 units of a text typed in
constexpr int kTextPasteLimit = 1023;  // units a paste or a reopened text may reach

// hoverState values.
constexpr int kTextHoverNone = -1;
constexpr int kTextHoverInBox = 0;
constexpr int kTextHoverOutside = 1;
constexpr int kTextHoverCommit = 2;

struct TextGlyph {
    // A character; one above 0xFFFF stands for its surrogate pair (two units of the stored text).
    char32_t character = 0;
    RECT box{0, 0, 0, 0};  // in the layer's pixels
    int32_t drawable = 0;  // 0 for the line breaks
    ScopedPixelBuffer image;  // Bgra8, empty until rendered or when drawing failed
};

// One line of the last layout: its first and last glyph (a line ending in a break includes it).
struct TextLine {
    int32_t first;
    int32_t last;
};

struct FontEntry {
    char16_t name[64] = {};
    ScopedPixelBuffer sample;  // "ABCdef" in black with coverage as alpha, at a quarter of 64 px
    int32_t charset = 0;
};

class CTextTool : public CTool {
public:
    CTextTool();
    ~CTextTool() override;

    int Create(int toolId, const PixelBuffer* toolIcon, const char16_t* toolTip) override;
    int Activate() override;
    void Deactivate() override;
    int OnMouseDown(int left, POINT point, UINT flags) override;
    int OnMouseUp(int left, POINT point, UINT flags) override;
    int OnDoubleClick(int left, POINT point, UINT flags) override;
    int OnMouseMove(int leftHeld, POINT previous, POINT point) override;
    int OnKey(UINT key, int press, UINT flags) override;
    void OnCaptureLost(int) override;
    int OnMessage(SpriteMessage* message) override;
    void Draw(PixelBuffer* overlay, DWORD now) override;

    // Rendering. CreateTextFont takes the style in use; LayoutAndRender renders the glyphs that
    // have no image (all of them with renderAll), lays them out, composes the layer's pixels and
    // rewrites its text; RebuildGlyphs makes the glyphs anew from the layer's stored text.
    void CreateTextFont();
    void LayoutAndRender(bool renderAll);
    void RebuildGlyphs();

    void UpdatePanel();
    void EnumerateFonts();
    void OnFontFamily(const FontFamilyInfo& family);
    bool AddFont(const std::u16string& face, int32_t charset);
    void ShowFontMenu();
    void ShowLineSpacingMenu();
    CTextLayer* HitTextLayer(POINT imagePoint);
    bool CreateTextLayer(POINT imagePoint);
    // ch is a code point; a lone surrogate and control characters other than the breaks are refused.
    void InsertChar(char32_t ch);
    void DeleteGlyph(int index);
    void PasteText();
    void PlaceCaret(POINT imagePoint);
    void Commit();
    void SaveForRestore();
    void RestoreLayer();
    void ClearLists();

    // The glyphs' text as UTF-16 units.
    std::u16string GlyphText() const;
    int GlyphCount() const { return static_cast<int>(glyphs.size()); }

    CPanelSprite panel;
    ImageList icons;  // "texttool.png" in 24-pixel cells
    CTextLayer* layer = nullptr;
    TextSettings* settings = nullptr;
    int32_t isNew = 0;
    CSMenu spacingMenu;
    CSMenu fontMenu;
    COVDoc* document = nullptr;
    std::vector<FontEntry*> fonts;
    std::vector<TextGlyph*> glyphs;
    TextFont font;
    bool hasFont = false;
    int32_t caret = 0;
    std::vector<TextLine> lines;
    RECT textBox{0, 0, 0, 0};
    int32_t hoverState = kTextHoverNone;
    int32_t moving = 0;
    POINT dragStart{0, 0};
    POINT layerStart{0, 0};
    RECT commitIcon{0, 0, 0, 0};
    int32_t changed = 0;
    int32_t pendingNew = 0;
    ScopedPixelBuffer savedPixels;
    POINT savedOffset{0, 0};
    char16_t savedText[kTextLayerTextUnits] = {};
    TextSettings savedSettings;
    bool hasSaved = false;

    // Where the families come from (the system's unless a test sets another).
    std::function<std::vector<FontFamilyInfo>()> fontSource;
    // The largest composed image in pixels; a text that would need more keeps the previous pixels.
    int64_t pixelLimit = int64_t{1} << 26;
    // Width and height the last layout asked for (the layer's size when it could be composed).
    int64_t layoutWidth = 0;
    int64_t layoutHeight = 0;
    // A unit of a surrogate pair typed alone waits here for its partner.
    char16_t pendingHighSurrogate = 0;

    // Held by Draw and by every change of the glyphs, the caret or the layer's place.
    std::recursive_mutex drawLock;

private:
    bool LayerStillThere() const;
    int LayerIndex() const;
    // Takes the layer out of the document (a new one left or committed empty).
    void RemoveLayer();
    void Deselect();
    void MoveInputCaret();
    void MarkChanged();
    int LineOfCaret(int* column) const;
};

// The tool's settings from the store ("TextTool"), range-checked, with the defaults of a new layer.
TextSettings ReadStoredTextSettings();
// Writes the style to the store; false when a field is out of range (nothing is written then).
bool WriteStoredTextSettings(const TextSettings& settings);
// The font a style is drawn with: the size doubled below 50 and quadrupled below 25 when
// antialiased, weight 700 or 400, no underline (the tool draws its own).
TextFont TextFontFor(const TextSettings& settings);
// The coverage curve of the composition: trunc(sqrt(c / 255) * 65535).
uint16_t TextCoverageAlpha(uint8_t c);

CTextTool& TextTool();
