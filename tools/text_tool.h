// The text tool: writes text layers on the canvas and opens them again from their stored text. A
// click on empty canvas makes a text layer in the style last committed; a click on a text layer
// opens it. While one is open the user types with the edit field's keys (ui/text_editing.h: word
// deletion, Shift selection, Ctrl+A, C, X, V, Z and Y), drags the layer and changes the style from
// the options panel, and every change is drawn at once. The commit icon, a double
// click or Yes to the question on leaving commits it as one undo step, and its style becomes the
// default ("TextTool" settings). The glyphs, their layout and the layer's pixels are the
// TextLayout's (tools/text_layout.h); the tool edits them and lays them out after every change.
//
// Threads: UI thread; Draw runs on the render thread and reads the glyph boxes, the caret and the
// layer's place under drawLock.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app/contracts/edit_tool.h"
#include "core/pixel_buffer.h"
#include "core/text_layer.h"
#include "formats/image_list.h"
#include "platform/font_families.h"
#include "platform/text_renderer.h"
#include "tools/text_layout.h"
#include "ui/menu.h"
#include "ui/panel.h"
#include "ui/text_editing.h"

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

// hoverState values.
constexpr int kTextHoverNone = -1;
constexpr int kTextHoverInBox = 0;
constexpr int kTextHoverOutside = 1;
constexpr int kTextHoverCommit = 2;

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
    // Asks "textConfirm" about a changed text; a box closed without an answer cancels the close.
    bool FinishBeforeClose() override;
    // While a layer is open.
    bool TypesText() override { return layer != nullptr && LayerStillThere(); }
    int OnMouseDown(int left, POINT point, UINT flags) override;
    int OnMouseUp(int left, POINT point, UINT flags) override;
    int OnDoubleClick(int left, POINT point, UINT flags) override;
    int OnMouseMove(int leftHeld, POINT previous, POINT point) override;
    int OnKey(UINT key, int press, UINT flags) override;
    void OnCaptureLost(int) override;
    int OnMessage(SpriteMessage* message) override;
    void Draw(PixelBuffer* overlay, DWORD now) override;

    // Rendering. CreateTextFont takes the style in use; LayoutAndRender lays the glyphs out into
    // the layer (TextLayout::LayOut) and marks the document changed; RebuildGlyphs makes the
    // glyphs anew from the layer's stored text.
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
    // The clipboard's text at the caret, in place of the selection.
    void PasteText();
    // The selected text to the clipboard (line breaks as line feeds); nothing without a selection.
    void CopySelection();
    // Removes the selected glyphs; the caret goes to where they began. False without a selection.
    bool DeleteSelection();
    // Ctrl+Z and Ctrl+Y: the text and caret before (after) the last key that changed the text, while
    // the layer stays open. False when there is nothing to undo (redo).
    bool UndoTyping();
    bool RedoTyping();
    void PlaceCaret(POINT imagePoint);
    void Commit();
    void SaveForRestore();
    void RestoreLayer();
    void ClearLists();

    // The glyphs' text as UTF-16 units.
    std::u16string GlyphText() const { return layout.Text(); }
    int GlyphCount() const { return layout.Count(); }

    // Binds the tool to a text layer of the document and lays its stored text out, as a click on
    // the layer does.
    void TakeLayer(COVDoc* doc, CTextLayer* textLayer)
    {
        document = doc;
        layer = textLayer;
        settings = textLayer ? &textLayer->settings : nullptr;
        RebuildGlyphs();
    }
    // Where the families come from (the system's unless another is set before Create).
    void SetFontSource(std::function<std::vector<FontFamilyInfo>()> source) { fontSource = std::move(source); }

    // The tool's options panel, for clicks as the user makes them.
    CPanelSprite& Panel() { return panel; }
    // The layer being edited (null when none) and its style.
    CTextLayer* Layer() const { return layer; }
    const TextSettings* Settings() const { return settings; }
    const TextLayout& Layout() const { return layout; }
    // The caret's glyph index, the part of the box under the pointer (kTextHover...) and whether
    // the layer is being dragged.
    int32_t Caret() const { return caret; }
    // The selected glyphs [start, end); empty when none.
    TextSelection Selection() const { return selection; }
    int32_t HoverState() const { return hoverState; }
    bool Moving() const { return moving != 0; }
    // The fonts offered, in menu order.
    const std::vector<FontEntry*>& Fonts() const { return fonts; }

private:
    CPanelSprite panel;
    ImageList icons;  // "texttool.png" in 24-pixel cells
    CTextLayer* layer = nullptr;
    TextSettings* settings = nullptr;
    int32_t isNew = 0;
    CSMenu spacingMenu;
    CSMenu fontMenu;
    COVDoc* document = nullptr;
    std::vector<FontEntry*> fonts;
    TextLayout layout;
    int32_t caret = 0;
    TextSelection selection;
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

    std::function<std::vector<FontFamilyInfo>()> fontSource;
    // The text and caret before each key that changed the text, and those undone since.
    struct TypingState {
        std::u16string text;
        int32_t caret;
    };
    std::deque<TypingState> undoTyping;
    std::deque<TypingState> redoTyping;
    // A unit of a surrogate pair typed alone waits here for its partner.
    char16_t pendingHighSurrogate = 0;

    // Held by Draw and by every change of the glyphs, the caret or the layer's place.
    std::recursive_mutex drawLock;

    bool LayerStillThere() const;
    int LayerIndex() const;
    // Takes the layer out of the document (a new one left or committed empty).
    void RemoveLayer();
    void Deselect();
    // Yes to "textConfirm": commit; No: a new layer goes, an opened one comes back as it was.
    void SettleEdit(bool keep);
    void MoveInputCaret();
    void MarkChanged();
    int LineOfCaret(int* column) const;
    // The keys the edit field has (ui/text_editing.h), on this text of several lines.
    void RunEditKey(const TextEditKey& edit);
    void RunEditCommand(TextEditCommand command);
    // Moves the caret; with extend the selection follows it, otherwise it is dropped.
    void MoveCaretTo(int position, bool extend);
    // Lays out a text and caret of the undo lists.
    void RestoreTyping(const TypingState& state);
    // Removes glyphs [start, end) and lays the text out once.
    void DeleteRange(int start, int end);
    // Where Home and End go on the caret's line, and Up and Down on the line above or below.
    int LineStartOfCaret() const;
    int LineEndOfCaret() const;
    int VerticalTarget(bool up) const;
};

// The tool's settings from the store ("TextTool"), range-checked, with the defaults of a new layer.
TextSettings ReadStoredTextSettings();
// Writes the style to the store; false when a field is out of range (nothing is written then).
bool WriteStoredTextSettings(const TextSettings& settings);

CTextTool& TextTool();
