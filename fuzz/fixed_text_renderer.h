// Text metrics for the toolkit's fuzz targets: fixed, 7 pixels a unit, so a target stays fast and
// does not depend on the fonts installed.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/text_renderer.h"

class FixedTextRenderer : public TextRenderer {
public:
    bool Measure(const TextFont& font, std::u16string_view text, int* width, int* height) override
    {
        *width = static_cast<int>(text.size()) * 7;
        *height = font.size;
        return true;
    }
    bool Draw(const TextFont&, std::u16string_view text, uint8_t* coverage, int width, int height) override
    {
        for (int i = 0; i < width * height; ++i)
            coverage[i] = static_cast<uint8_t>((i * 37 + text.size()) & 0xFF);
        return true;
    }
};
