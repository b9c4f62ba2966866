// A text layer's stored style and text from arbitrary bytes, laid out the way a reopened layer is
// (the glyphs rebuilt from the text, every glyph drawn, laid out and composed), then edited:
// characters inserted, glyphs erased, text pasted, the style changed and laid out again, with the
// caret placed from points and boxed after each layout. Glyph metrics are fixed, so the target
// needs no fonts.
//
// Input: 224 bytes of the style record, one byte of edit count, then UTF-16LE units of the text.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/byte_io.h"
#include "core/text_layer.h"
#include "fuzz/fixed_text_renderer.h"
#include "tools/text_layout.h"
#include "ui/resource_manager.h"

namespace {

void CheckAt(bool condition, int line)
{
    if (!condition) {
        std::fprintf(stderr, "text_layout_fuzz.cpp:%d: check failed\n", line);
        __builtin_trap();
    }
}
#define Check(condition) CheckAt((condition), __LINE__)

struct World {
    World() { Resources.painter.SetTextRenderer(&renderer); }
    FixedTextRenderer renderer;
};

// The invariants after a layout: the stored text is the glyphs' text, every drawn glyph lies
// inside the layer's pixels, the lines cover the glyphs in order, and every caret position has a
// line and (in a text) a box.
void CheckLaidOut(const TextLayout& layout, const CTextLayer& layer)
{
    // A layout too large to compose leaves the layer's previous pixels.
    Check(layer.pixels.data && layer.pixels.width >= 8 && layer.pixels.height >= 8);
    Check(layout.layoutWidth >= 8 && layout.layoutHeight >= 8);
    if (layout.layoutWidth * layout.layoutHeight <= layout.pixelLimit)
        Check(layer.pixels.width == layout.layoutWidth && layer.pixels.height == layout.layoutHeight);
    Check(std::u16string(layer.text) == layout.Text().substr(0, kTextLayerTextUnits - 1));
    Check(layout.Text().size() <= static_cast<size_t>(kTextGlyphLimit));
    for (const TextGlyph* g : layout.glyphs) {
        if (!g->drawable || !g->image->data)
            continue;
        Check(g->box.left >= 0 && g->box.top >= 0);
        Check(g->box.right <= layout.layoutWidth && g->box.bottom <= layout.layoutHeight);
    }
    Check(!layout.lines.empty());
    int next = 0;
    for (const TextLine& line : layout.lines) {
        Check(line.first == next);
        next = line.last + 1;
    }
    Check(next == layout.Count());
    for (int caret = 0; caret <= layout.Count(); ++caret) {
        int column = -1;
        Check(layout.LineOf(caret, &column) >= 0 && column >= 0);
        RECT box;
        Check(layout.CaretBox(caret, layer.settings.size, layer.settings.lineSpacing, &box) == (layout.Count() > 0));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static World world;
    if (size < kTextLayerSettingsBytes + 1)
        return 0;
    CTextLayer layer;
    // Pixels as a layer from a project has them.
    if (!AllocBgra16Buffer(&layer.pixels, 8, 8))
        return 0;
    std::memset(layer.pixels.data, 0, static_cast<size_t>(layer.pixels.byteCount));
    ReadTextSettings(data, &layer.settings);
    const int edits = data[kTextLayerSettingsBytes];
    const uint8_t* units = data + kTextLayerSettingsBytes + 1;
    const size_t count = std::min<size_t>((size - kTextLayerSettingsBytes - 1) / 2, kTextLayerTextUnits);
    for (size_t i = 0; i < count; ++i)
        layer.text[i] = static_cast<char16_t>(LoadLE16(units + 2 * i));
    const std::u16string stored(layer.text, std::find(layer.text, layer.text + kTextLayerTextUnits, u'\0'));

    TextLayout layout;
    layout.pixelLimit = int64_t{1} << 20;  // larger layouts take the same path, only slower
    layout.Rebuild(stored);
    ClampTextSettings(&layer.settings);
    Check(TextSettingsInRange(layer.settings));
    layout.SetFont(layer.settings);
    layout.LayOut(&layer, layer.settings, true);
    CheckLaidOut(layout, layer);

    // Edits driven by the text's own units: insert them at a caret, erase some, paste a run of the
    // text, place the caret from a point, change the style.
    for (int e = 0; e < edits && e < 16; ++e) {
        const char16_t unit = count ? layer.text[static_cast<size_t>(e) % count] : u'x';
        const int glyphs = layout.Count();
        switch (e % 6) {
        case 0: {
            const int at = layout.Insert(glyphs ? unit % (glyphs + 1) : 0, unit);
            Check(at == -1 ? layout.Count() == glyphs : at >= 0 && at <= glyphs && layout.Count() == glyphs + 1);
            layout.LayOut(&layer, layer.settings, false);
            break;
        }
        case 1:
            Check(layout.Erase(unit % (glyphs + 1)) == (unit % (glyphs + 1) < glyphs));
            layout.LayOut(&layer, layer.settings, false);
            break;
        case 2: {
            const std::u16string pasted = stored.substr(unit % (stored.size() + 1), 40);
            const size_t before = layout.Text().size();
            const int inserted = layout.InsertPasted(unit % (glyphs + 1), pasted);
            Check(inserted >= 0 && layout.Count() == glyphs + inserted);
            Check(layout.Text().size() <= std::max<size_t>(kTextPasteLimit, before));
            layout.LayOut(&layer, layer.settings, false);
            break;
        }
        case 3: {
            layer.settings.alignment = static_cast<uint8_t>(unit % 3);
            layer.settings.lineSpacing = unit % 9 * 10 - 10;
            layout.LayOut(&layer, layer.settings, false);
            const int caret = layout.CaretFromPoint(unit % 97 - 10, unit % 89 - 10, layer.settings.size,
                                                    layer.settings.lineSpacing);
            Check(caret >= 0 && caret <= layout.Count());
            break;
        }
        case 4:
            layer.settings.antialias ^= 1;
            layer.settings.underline = unit & 1;
            layer.settings.italic = (unit >> 1) & 1;
            layer.settings.bold = (unit >> 2) & 1;
            layout.SetFont(layer.settings);
            layout.LayOut(&layer, layer.settings, true);
            break;
        default:
            layer.settings.size = unit % kTextSizeMax + 1;
            layout.SetFont(layer.settings);
            layout.LayOut(&layer, layer.settings, true);
            break;
        }
        CheckLaidOut(layout, layer);
    }
    return 0;
}
