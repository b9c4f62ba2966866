// A text layer's stored style and text from arbitrary bytes, opened the way the text tool opens a
// layer (the glyphs rebuilt from the text, every glyph drawn, laid out and composed), then edited:
// characters typed at the caret, glyphs deleted, the style toggled and laid out again. Glyph
// metrics are fixed, so the target needs no fonts.
//
// Input: 224 bytes of the style record, one byte of edit count, then UTF-16LE units of the text.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include "core/byte_io.h"
#include "core/document.h"
#include "core/text_layer.h"
#include "fuzz/fixed_text_renderer.h"
#include "tools/text_tool.h"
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

// The tool's invariants after a layout: the stored text is the glyphs' text, every drawn glyph
// lies inside the layer's pixels, the lines cover the glyphs in order.
void CheckLaidOut(const CTextTool& tool, const CTextLayer& layer)
{
    // A layout too large to compose leaves the layer's previous pixels.
    Check(layer.pixels.data && layer.pixels.width >= 8 && layer.pixels.height >= 8);
    Check(tool.layoutWidth >= 8 && tool.layoutHeight >= 8);
    if (tool.layoutWidth * tool.layoutHeight <= tool.pixelLimit)
        Check(layer.pixels.width == tool.layoutWidth && layer.pixels.height == tool.layoutHeight);
    Check(std::u16string(layer.text) == tool.GlyphText().substr(0, kTextLayerTextUnits - 1));
    Check(tool.GlyphText().size() <= static_cast<size_t>(kTextGlyphLimit));
    for (const TextGlyph* g : tool.glyphs) {
        if (!g->drawable || !g->image->data)
            continue;
        Check(g->box.left >= 0 && g->box.top >= 0);
        Check(g->box.right <= tool.layoutWidth && g->box.bottom <= tool.layoutHeight);
    }
    Check(!tool.lines.empty());
    int next = 0;
    for (const TextLine& line : tool.lines) {
        Check(line.first == next);
        next = line.last + 1;
    }
    Check(next == tool.GlyphCount());
    Check(tool.caret >= 0 && tool.caret <= tool.GlyphCount());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static World world;
    if (size < kTextLayerSettingsBytes + 1)
        return 0;
    COVDoc doc;
    {
        ScopedPixelBuffer base;
        if (!AllocBgra16Buffer(base, 4, 4) || !doc.AddLayer(base, u"base", -1))
            return 0;
    }
    auto owned = std::make_unique<CTextLayer>();
    CTextLayer* layer = owned.get();
    // Pixels as a layer from a project has them.
    if (!AllocBgra16Buffer(&layer->pixels, 8, 8))
        return 0;
    std::memset(layer->pixels.data, 0, static_cast<size_t>(layer->pixels.byteCount));
    ReadTextSettings(data, &layer->settings);
    const int edits = data[kTextLayerSettingsBytes];
    const uint8_t* units = data + kTextLayerSettingsBytes + 1;
    const size_t count = std::min<size_t>((size - kTextLayerSettingsBytes - 1) / 2, kTextLayerTextUnits);
    for (size_t i = 0; i < count; ++i)
        layer->text[i] = static_cast<char16_t>(LoadLE16(units + 2 * i));
    doc.layers.push_back(std::move(owned));

    CTextTool tool;
    tool.pixelLimit = int64_t{1} << 20;  // larger layouts take the same path, only slower
    tool.document = &doc;
    tool.layer = layer;
    tool.settings = &layer->settings;
    tool.RebuildGlyphs();
    Check(TextSettingsInRange(layer->settings));
    CheckLaidOut(tool, *layer);

    // Edits driven by the text's own units: type them at a caret, delete some, flip the style.
    for (int e = 0; e < edits && e < 16; ++e) {
        const char16_t unit = count ? layer->text[static_cast<size_t>(e) % count] : u'x';
        switch (e % 5) {
        case 0:
            tool.caret = tool.GlyphCount() ? unit % (tool.GlyphCount() + 1) : 0;
            tool.InsertChar(unit);
            break;
        case 1:
            tool.DeleteGlyph(unit % (tool.GlyphCount() + 1));
            break;
        case 2:
            layer->settings.alignment = static_cast<uint8_t>(unit % 3);
            layer->settings.lineSpacing = unit % 9 * 10 - 10;
            tool.LayoutAndRender(false);
            break;
        case 3:
            layer->settings.antialias ^= 1;
            layer->settings.underline = unit & 1;
            layer->settings.italic = (unit >> 1) & 1;
            layer->settings.bold = (unit >> 2) & 1;
            tool.CreateTextFont();
            tool.LayoutAndRender(true);
            break;
        default:
            layer->settings.size = unit % kTextSizeMax + 1;
            tool.CreateTextFont();
            tool.LayoutAndRender(true);
            break;
        }
        CheckLaidOut(tool, *layer);
    }
    tool.ClearLists();
    tool.layer = nullptr;
    return 0;
}
