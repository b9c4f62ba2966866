// Text of the skin painter: one line with its cutting rules, several lines with line breaks and word
// wrap, and aligned text painted in a colour.
#include <algorithm>
#include <cstring>
#include <vector>

#include "ui/skin_drawing.h"
#include "ui/skin_painter.h"

namespace {

constexpr size_t kLineTextLimit = 1022;       // longer lines keep 1021 characters and ".."
constexpr size_t kMultilineTextLimit = 4096;  // longer texts are cut to 4095 characters
constexpr size_t kMultilineLineLimit = 1023;
constexpr size_t kSegmentLimit = 255;

TextFont DefaultFont(const char16_t* face, int size)
{
    TextFont font;
    font.face = face && *face ? std::u16string(face).substr(0, 31) : u"Tahoma";
    font.size = size != 0 ? size : kDefaultTextSize;
    return font;
}

bool IsWrapBlank(char16_t c)
{
    return c == u' ' || c == u'\t' || c == u'\u3000';
}

bool ClearedImage(PixelBuffer* out, int width, int height)
{
    if (!AllocBgra8Buffer(out, width, height))
        return false;
    std::memset(out->data, 0, static_cast<size_t>(out->byteCount));
    return true;
}

}  // namespace

bool IsWrapBreak(char16_t c)
{
    if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9'))
        return false;
    if (c >= u'!' && c <= u'/')
        return false;
    if (c >= 127 && c <= 512)
        return false;
    return true;
}

bool SkinPainter::Measure(const TextFont& font, std::u16string_view text, int* width, int* height)
{
    if (!renderer_)
        renderer_ = &SystemTextRenderer();
    if (!renderer_->Measure(font, text, width, height))
        return false;
    // Room for slanted and heavy strokes beyond the advance.
    if (font.italic)
        *width += *width / 3;
    if (font.weight >= 700)
        *width += static_cast<int>(text.size());
    if (*width >= 65536 || *height >= 65536)
        *width = *height = 32;
    return true;
}

bool SkinPainter::RenderLine(const TextFont& font, std::u16string_view source, PixelBuffer* out, int maxWidth,
                             int* cut, bool retrySmaller)
{
    if (cut)
        *cut = 0;
    if (source.empty())
        return ClearedImage(out, 1, std::clamp(font.size, 1, kTextWorkHeight));
    std::u16string text(source);
    if (text.size() > kLineTextLimit) {
        text.resize(kLineTextLimit - 1);
        text += u"..";
    }

    std::unique_lock<std::recursive_mutex> hold(lock);
    int width = 0, height = 0;
    if (!Measure(font, text, &width, &height))
        return false;
    const int limit = maxWidth > 0 ? std::min(kTextWorkWidth, maxWidth) : kTextWorkWidth;
    if (width >= limit) {
        if (retrySmaller && font.size > 14) {
            hold.unlock();
            TextFont smaller = font;
            smaller.size = 12;
            return RenderLine(smaller, source, out, maxWidth, cut, false);
        }
        if (cut)
            *cut = 1;
        if (limit > 31) {
            // Shorter and shorter heads with ".." until one is narrower than the limit; no head
            // left gives a single space.
            for (ptrdiff_t keep = static_cast<ptrdiff_t>(text.size()) - 2;; --keep) {
                std::u16string candidate = keep > 0 ? text.substr(0, keep) + u".." : u" ";
                if (!Measure(font, candidate, &width, &height))
                    return false;
                text = std::move(candidate);
                if (width < limit || keep <= 0)
                    break;
            }
        } else {
            text = u"..";
            if (!Measure(font, text, &width, &height))
                return false;
        }
    }
    width = std::clamp(width, 1, kTextWorkWidth);
    height = std::clamp(height, 1, kTextWorkHeight);
    std::vector<uint8_t> coverage(static_cast<size_t>(width) * height);
    if (!renderer_->Draw(font, text, coverage.data(), width, height))
        return false;
    if (!AllocBgra8Buffer(out, width, height))
        return false;
    for (size_t i = 0; i < coverage.size(); ++i)
        std::memset(out->data + i * 4, coverage[i], 4);
    return true;
}

bool SkinPainter::RenderText(std::u16string_view text, PixelBuffer* out, const char16_t* face, int size, int maxWidth,
                             int* cut)
{
    return RenderLine(DefaultFont(face, size), text, out, maxWidth, cut, true);
}

bool SkinPainter::RenderTextWithFont(const TextFont& font, std::u16string_view text, PixelBuffer* out, int maxWidth)
{
    // The caller's font is drawn as it is: no retry at a smaller size.
    return RenderLine(font, text, out, maxWidth, nullptr, false);
}

std::vector<std::pair<size_t, size_t>> SkinPainter::WrapSegments(std::u16string_view line, int wrapWidth, int size)
{
    std::vector<std::pair<size_t, size_t>> segments;
    const TextFont font = DefaultFont(nullptr, size);
    std::lock_guard<std::recursive_mutex> hold(lock);
    size_t start = 0;
    while (start < line.size()) {
        size_t end = std::min(line.size(), start + 2);
        size_t lastBreak = 0;  // 0: none (a break at the segment's first character cannot split it)
        // The colon of an address's "://" is no break: the address stays whole where it fits.
        const auto breaksAt = [&line](size_t i) {
            return IsWrapBreak(line[i]) && !(line[i] == u':' && i + 1 < line.size() && line[i + 1] == u'/');
        };
        for (size_t i = start + 1; i < end; ++i)
            if (breaksAt(i))
                lastBreak = i;
        int width = 0, height = 0;
        if (!Measure(font, line.substr(start, end - start), &width, &height))
            break;
        while (width < wrapWidth && end < line.size() && end - start < kSegmentLimit) {
            if (breaksAt(end))
                lastBreak = end;
            ++end;
            if (!Measure(font, line.substr(start, end - start), &width, &height))
                break;
        }
        if (width >= wrapWidth && end - start > 1) {
            // Too wide: cut at the last break (which starts the next segment), else just before the
            // character that made it too wide.
            end = lastBreak > start ? lastBreak : end - 1;
        }
        // The blanks where the line wraps belong to neither line: one would stand in front of the
        // next line's first word. A blank the line itself starts with is the author's and stays.
        size_t next = end;
        if (end < line.size()) {
            while (end > start && IsWrapBlank(line[end - 1]))
                --end;
            while (next < line.size() && IsWrapBlank(line[next]))
                ++next;
        }
        if (end > start)
            segments.emplace_back(start, end);
        start = next;
    }
    return segments;
}

bool SkinPainter::RenderMultilineText(PixelBuffer* out, std::u16string_view source, int wrapWidth, int size)
{
    if (source.empty())
        return ClearedImage(out, 1, 1);
    if (source.size() > kMultilineTextLimit)
        source = source.substr(0, kMultilineTextLimit - 1);

    const std::u16string text(source.substr(0, std::min(source.find(u'\0'), source.size())));

    std::vector<std::u16string> lines;
    for (size_t pos = 0; pos < text.size();) {
        size_t end = pos;
        while (end < text.size() && text[end] != u'\r' && text[end] != u'\n' && end - pos < kMultilineLineLimit)
            ++end;
        lines.emplace_back(text.substr(pos, end - pos));
        pos = end;
        while (pos < text.size() && (text[pos] == u'\r' || text[pos] == u'\n'))
            ++pos;
    }

    std::vector<std::unique_ptr<ScopedPixelBuffer>> images;
    for (const std::u16string& line : lines) {
        std::vector<std::pair<size_t, size_t>> parts;
        if (wrapWidth != 0)
            parts = WrapSegments(line, wrapWidth, size);
        else
            parts.emplace_back(0, line.size());
        for (const auto& [from, to] : parts) {
            auto image = std::make_unique<ScopedPixelBuffer>();
            if (!RenderText(std::u16string_view(line).substr(from, to - from), image->get(), nullptr, size, 0, nullptr))
                return false;
            images.push_back(std::move(image));
        }
    }
    int width = 1, height = 0;
    for (const auto& image : images) {
        width = std::max(width, (*image)->width);
        height += (*image)->height;
    }
    if (!ClearedImage(out, width, std::max(height, 1)))
        return false;
    int y = 0;
    for (const auto& image : images) {
        for (int row = 0; row < (*image)->height; ++row)
            std::memcpy(Bgra8PixelAddress(out, 0, y + row), Bgra8PixelAddress(image->get(), 0, row),
                        static_cast<size_t>((*image)->width) * 4);
        y += (*image)->height;
    }
    return true;
}

bool SkinPainter::DrawTextAligned(PixelBuffer* target, std::u16string_view text, int size, const RECT* rect, int colour,
                                  int horizontal, int vertical)
{
    ScopedPixelBuffer image;
    const int width = rect->right - rect->left;
    const int height = rect->bottom - rect->top;
    if (!RenderText(text, image.get(), nullptr, size, width > 0 ? width : 1, nullptr))
        return false;
    int x = rect->left;
    if (horizontal == 1)
        x += (width - image->width) >> 1;
    else if (horizontal == 2)
        x += width - image->width;
    int y = rect->top;
    if (vertical == 1)
        y += (height - image->height) >> 1;
    else if (vertical == 2)
        y += height - image->height;
    BlendColorByMask(target, image.get(), x, y, rect, static_cast<uint8_t>(colour & 0xFF),
                     static_cast<uint8_t>(colour >> 8 & 0xFF), static_cast<uint8_t>(colour >> 16 & 0xFF));
    return true;
}
