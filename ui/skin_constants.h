// Names, cell widths and glyph positions of the painter's basic skin images.
//
// The images are drawn by scripts/make_skin_images.py into data/basic; the cell widths and cell
// counts here and there must agree (the painter refuses a basic set whose strips have other
// lengths, and the tests compare both). Widgets address glyphs by these positions only.
#pragma once

// Whole images.
inline constexpr const char* kFrameImageName = "frame.png";
inline constexpr const char* kButtonImageName = "btn.png";
inline constexpr const char* kRoundFrameImageName = "roundframe.png";
inline constexpr const char* kTabTitleImageName = "tabtitlebk.png";
inline constexpr const char* kScrollBarImageName = "scrollbar.png";

// Digit strips: cells 0..9 are the digits; the large strip has "+" in cell 10. Both are coverage
// masks (paint them with BlendColorByMask).
inline constexpr const char* kDigitStripName = "digi.png";
inline constexpr int kDigitCellWidth = 20;
inline constexpr int kDigitCellCount = 11;
inline constexpr int kDigitPlusCell = 10;
inline constexpr const char* kSmallDigitStripName = "smalldigi.png";
inline constexpr int kSmallDigitCellWidth = 5;
inline constexpr int kSmallDigitCellCount = 10;

// The shared glyph table: these strips concatenated in this order.
struct GlyphStrip {
    const char* name;
    int cellWidth;
    int cellCount;
};
inline constexpr GlyphStrip kGlyphStrips[] = {
    {"checkbox.png", 20, 4},
    {"expand.png", 16, 2},
    {"ratio.png", 20, 4},
    {"indicator.png", 12, 6},
    {"menuicon.png", 16, 3},
    {"mpanel.png", 40, 3},
};
inline constexpr int kGlyphCount = 22;

// Glyph positions.
inline constexpr int kGlyphCheckBox = 0;          // + disabled * 2 + checked (0..3)
inline constexpr int kGlyphCollapsed = 4;         // tree node that can be expanded
inline constexpr int kGlyphExpanded = 5;          // expanded node; also a button's drop-down arrow
inline constexpr int kGlyphRadio = 6;             // + disabled * 2 + checked (6..9)
inline constexpr int kGlyphDot = 10;
inline constexpr int kGlyphRingMarker = 11;       // colour picker's wheel and bar markers
inline constexpr int kGlyphSquareHandle = 12;     // corner handles, guide midpoints, outer range handles
inline constexpr int kGlyphRoundHandle = 13;      // inner range handles
inline constexpr int kGlyphCross = 14;
inline constexpr int kGlyphSliderMarker = 15;     // range selector's position marker
inline constexpr int kGlyphSubMenuArrow = 16;     // coverage mask, painted in the item's colour
inline constexpr int kGlyphCheckMark = 17;        // coverage mask
inline constexpr int kGlyphBullet = 18;           // coverage mask
inline constexpr int kGlyphFramedItem = 19;       // nine-part frame of framed panel items
inline constexpr int kGlyphFramedItemHover = 20;
inline constexpr int kGlyphFramedItemPressed = 21;

constexpr int GlyphStripFirst(int strip)
{
    int first = 0;
    for (int i = 0; i < strip; ++i)
        first += kGlyphStrips[i].cellCount;
    return first;
}
static_assert(GlyphStripFirst(6) == kGlyphCount);
static_assert(GlyphStripFirst(1) == kGlyphCollapsed && GlyphStripFirst(2) == kGlyphRadio);
static_assert(GlyphStripFirst(3) == kGlyphDot && GlyphStripFirst(4) == kGlyphSubMenuArrow);
static_assert(GlyphStripFirst(5) == kGlyphFramedItem);
