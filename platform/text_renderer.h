// Text measuring and drawing for the skin painter, in the toolkit's coverage form: white text on
// black, read back as one coverage byte per pixel. The painter owns every rule about cutting and
// wrapping; a renderer only measures and draws one run of text in one font.
//
// The system renderer lays text out with Qt into an image with greyscale antialiasing; the faces of
// the design ("Tahoma", "MS Shell Dlg") map to DejaVu Sans Condensed, and a size is a cell height in pixels
// (the font's line height never exceeds it); a face the system does not have is drawn in the one it
// substitutes, while the caller keeps the name. Tests use a renderer with fixed metrics.
//
// Threads: a renderer is used under the painter's lock, from the UI thread or the render thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct TextFont {
    std::u16string face;   // empty: the default face
    int size = 14;         // cell height in pixels
    int weight = 400;      // 700 and more is bold
    bool italic = false;
    bool underline = false;
    bool antialias = true;  // false: glyph edges drawn without grey levels

    bool operator==(const TextFont&) const = default;
};

class TextRenderer {
public:
    virtual ~TextRenderer() = default;
    // Width (advance) and line height of the text in pixels; false when the font cannot be made.
    virtual bool Measure(const TextFont& font, std::u16string_view text, int* width, int* height) = 0;
    // Draws the text white on black with its top-left at (0, 0) into a coverage image of
    // width x height bytes (rows without gaps), cleared first; pixels beyond it are cut off.
    virtual bool Draw(const TextFont& font, std::u16string_view text, uint8_t* coverage, int width, int height) = 0;
};

// The Qt-backed renderer of the process (needs the GUI application object).
TextRenderer& SystemTextRenderer();
