// The layout of a text layer: its text as glyphs, each character drawn alone through the skin
// painter's text renderer (small antialiased sizes at 2 or 4 times the size and reduced), placed
// side by side without kerning on lines as high as their highest glyph, aligned, and composed in
// the text colour with the coverage curve sqrt(c / 255) into the layer's 16-bit pixels. Glyph
// images are kept between layouts: an edit draws only the glyphs that have none.
//
// The text tool holds one for the layer it has open and lays it out after every edit; nothing here
// knows of tools, views or documents.
//
// Threads: one thread at a time; the owner guards it against its drawing (the text tool's
// drawLock). The layer's pixels are replaced under the layer's lock.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/pixel_buffer.h"
#include "core/text_layer.h"
#include "platform/text_renderer.h"
#include "platform/window_types.h"

constexpr int kTextGlyphLimit = 1024;  // UTF-16 units of a text typed in
constexpr int kTextPasteLimit = 1023;  // units a paste or a reopened text may reach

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

// The font a style is drawn with: the size doubled below 50 and quadrupled below 25 when
// antialiased, weight 700 or 400, no underline (the layout draws its own).
TextFont TextFontFor(const TextSettings& settings);
// The coverage curve of the composition: trunc(sqrt(c / 255) * 65535).
uint16_t TextCoverageAlpha(uint8_t c);

class TextLayout {
public:
    TextLayout() = default;
    ~TextLayout();
    TextLayout(const TextLayout&) = delete;
    TextLayout& operator=(const TextLayout&) = delete;

    // Takes the font the style is drawn with.
    void SetFont(const TextSettings& settings);
    // Renders the glyphs that have no image (every one with renderAll), lays them out and aligns
    // them, composes the layer's pixels in the style's colour and rewrites the layer's text from
    // the glyphs. A glyph that cannot be drawn takes no room; when the composed image would pass
    // pixelLimit or cannot be made, the layer keeps its previous pixels (false) and its text is
    // still rewritten.
    bool LayOut(CTextLayer* layer, const TextSettings& settings, bool renderAll);

    // The glyphs of a stored text: a surrogate pair is one glyph, a lone surrogate and control
    // characters other than the breaks none, and the glyphs stop before kTextPasteLimit units.
    void Rebuild(std::u16string_view text);
    // Inserts a character before glyph `at` (clamped into the text); the index it took, or -1 with
    // nothing changed for a lone surrogate, a control character other than the breaks, or when the
    // text would pass kTextGlyphLimit units.
    int Insert(int at, char32_t ch);
    // Inserts pasted text before glyph `at` (in the text): pairs joined, carriage returns, lone
    // surrogates and other control characters but the line feed dropped, up to kTextPasteLimit
    // units in all. Returns how many glyphs went in.
    int InsertPasted(int at, std::u16string_view text);
    // Removes glyph `index`; false when there is none.
    bool Erase(int index);
    // Drops every glyph and line.
    void Clear();

    // The text of glyphs [first, end) as UTF-16 units (clamped into the text; all by default).
    std::u16string Text(int first = 0, int end = INT_MAX) const;
    int Count() const { return static_cast<int>(glyphs.size()); }

    // The line of the last layout that holds the caret (a caret at the end is on the last line)
    // and the caret's column in it; -1 when there is none.
    int LineOf(int caret, int* column) const;
    // The caret position for a point in the layer's pixels (x, y), with the style's size and line
    // spacing; -1 before any layout.
    int CaretFromPoint(int x, int y, int size, int spacing) const;
    // The caret's box in the layer's pixels: the glyph's box at the caret (half the size wide for a
    // break), after the last glyph one glyph further on, or the start of the line after a final
    // break. False for an empty text or a caret outside it.
    bool CaretBox(int caret, int size, int spacing, RECT* box) const;

    std::vector<TextGlyph*> glyphs;
    std::vector<TextLine> lines;
    TextFont font;
    bool hasFont = false;
    // The largest composed image in pixels; a text that would need more keeps the previous pixels.
    int64_t pixelLimit = int64_t{1} << 26;
    // Width and height the last layout asked for (the layer's size when it could be composed).
    int64_t layoutWidth = 0;
    int64_t layoutHeight = 0;
};
