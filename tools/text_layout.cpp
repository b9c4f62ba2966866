#include "tools/text_layout.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstring>
#include <mutex>

#include "core/rect.h"
#include "core/text16.h"
#include "core/resample8.h"
#include "ui/resource_manager.h"

namespace {

bool IsTextLineBreak(char32_t c)
{
    return c == 10 || c == 13;
}

bool IsTextSurrogate(char32_t c)
{
    return c >= 0xD800 && c <= 0xDFFF;
}

int TextUnitsOf(char32_t c)
{
    return c > 0xFFFF ? 2 : 1;
}

void AppendTextUnits(std::u16string* out, char32_t c)
{
    if (c > 0xFFFF) {
        c -= 0x10000;
        out->push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
        out->push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
        out->push_back(static_cast<char16_t>(c));
    }
}

}  // namespace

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

TextLayout::~TextLayout()
{
    Clear();
}

void TextLayout::SetFont(const TextSettings& settings)
{
    font = TextFontFor(settings);
    hasFont = true;
}

bool TextLayout::LayOut(CTextLayer* layer, const TextSettings& s, bool renderAll)
{
    const int size = s.size;

    // 1. Glyph images.
    for (TextGlyph* g : glyphs) {
        if (!g->drawable || (g->image->data && !renderAll))
            continue;
        FreePixelBuffer(g->image);
        std::u16string one;
        AppendTextUnits(&one, g->character);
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
    const int count = Count();
    int64_t x = 0, y = 0, lineHeight = 0, width = 8, height = 8;
    int lineStart = 0;
    const auto clampInt = [](int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
    for (int i = 0; i < count; ++i) {
        TextGlyph* g = glyphs[static_cast<size_t>(i)];
        if (!g->drawable) {
            g->box = {clampInt(x), clampInt(y), clampInt(x), clampInt(y + size)};
            if (IsTextLineBreak(g->character)) {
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
    // 8. The layer's text: every glyph's units, line breaks included.
    std::fill(layer->text, layer->text + kTextLayerTextUnits, u'\0');
    const std::u16string units = Text();
    std::copy_n(units.begin(), std::min<size_t>(units.size(), kTextLayerTextUnits - 1), layer->text);
    return made;
}

void TextLayout::Rebuild(std::u16string_view text)
{
    Clear();
    int units = 0;
    const size_t length = text.size();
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
        } else if (IsTextSurrogate(c)) {
            continue;
        }
        if (c <= 31 && !IsTextLineBreak(c))
            continue;
        if (units + TextUnitsOf(c) > kTextPasteLimit)
            break;
        auto* g = new TextGlyph;
        g->character = c;
        g->drawable = IsTextLineBreak(c) ? 0 : 1;
        glyphs.push_back(g);
        units += TextUnitsOf(c);
    }
}

int TextLayout::Insert(int at, char32_t ch)
{
    // Only what the stored text can hold and give back: no control character but the breaks.
    if (IsTextSurrogate(ch) || ch > 0x10FFFF || (ch <= 31 && !IsTextLineBreak(ch)))
        return -1;
    if (static_cast<int>(Text().size()) + TextUnitsOf(ch) > kTextGlyphLimit)
        return -1;
    auto* g = new TextGlyph;
    g->character = ch;
    g->drawable = IsTextLineBreak(ch) ? 0 : 1;
    at = std::clamp(at, 0, Count());
    glyphs.insert(glyphs.begin() + at, g);
    return at;
}

int TextLayout::InsertPasted(int at, std::u16string_view text)
{
    int units = static_cast<int>(Text().size());
    at = std::clamp(at, 0, Count());
    int inserted = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        }
        // Line feeds break lines; no other control code (a tab, DEL, C1) is text on a layer.
        if (IsTextSurrogate(c) || (IsControlCode(c) && c != 10))
            continue;
        if (units + TextUnitsOf(c) > kTextPasteLimit)
            break;
        auto* g = new TextGlyph;
        g->character = c;
        g->drawable = c == 10 ? 0 : 1;
        glyphs.insert(glyphs.begin() + at + inserted, g);
        ++inserted;
        units += TextUnitsOf(c);
    }
    return inserted;
}

bool TextLayout::Erase(int index)
{
    if (index < 0 || index >= Count())
        return false;
    delete glyphs[static_cast<size_t>(index)];
    glyphs.erase(glyphs.begin() + index);
    return true;
}

void TextLayout::Clear()
{
    for (TextGlyph* g : glyphs)
        delete g;
    glyphs.clear();
    lines.clear();
}

std::u16string TextLayout::Text(int first, int end) const
{
    std::u16string out;
    first = std::clamp(first, 0, Count());
    end = std::clamp(end, first, Count());
    for (int i = first; i < end; ++i)
        AppendTextUnits(&out, glyphs[static_cast<size_t>(i)]->character);
    return out;
}

int TextLayout::LineOf(int caret, int* column) const
{
    for (size_t li = 0; li < lines.size(); ++li)
        if (lines[li].first <= caret && caret <= lines[li].last) {
            *column = caret - lines[li].first;
            return static_cast<int>(li);
        }
    if (!lines.empty() && caret == Count()) {
        *column = caret - lines.back().first;
        return static_cast<int>(lines.size()) - 1;
    }
    return -1;
}

int TextLayout::CaretFromPoint(int x, int y, int size, int spacing) const
{
    if (lines.empty())
        return -1;
    const int count = Count();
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
    return std::clamp(at, 0, count);
}

bool TextLayout::CaretBox(int caret, int size, int spacing, RECT* box) const
{
    const int count = Count();
    if (count <= 0 || caret < 0 || caret > count)
        return false;
    if (caret < count) {
        *box = glyphs[static_cast<size_t>(caret)]->box;
        if (box->right == box->left)
            box->right = box->left + size / 2;
    } else {
        const TextGlyph* last = glyphs[static_cast<size_t>(count - 1)];
        if (IsTextLineBreak(last->character)) {
            const int top = last->box.bottom + size * spacing / 100;
            *box = {0, top, size / 2, top + size};
        } else {
            const int width = last->box.right - last->box.left;
            *box = {last->box.left + width, last->box.top, last->box.right + width, last->box.bottom};
        }
    }
    return true;
}
