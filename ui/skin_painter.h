// The skin painter: the toolkit's drawing kit. It loads the basic skin images every widget shares,
// finds further skin files, renders text into coverage images (white text whose alpha is the
// coverage; colour bytes equal alpha) that widgets blend wherever needed, and draws lines, outlines
// and ellipses into 8-bit BGRA images.
//
// Threads: shared by the UI thread and the render thread. `lock` guards the font cache, the text
// renderer and the current point; it is the innermost lock of the toolkit (taken under the frame
// lock and sprite locks, never the other way round). The skin images are written only by
// LoadBasicImages before any drawing and are read without a lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "formats/image_list.h"
#include "core/pixel_buffer.h"
#include "platform/text_renderer.h"
#include "platform/window_types.h"

class SkinPainter {
public:
    SkinPainter();
    ~SkinPainter();
    SkinPainter(const SkinPainter&) = delete;
    SkinPainter& operator=(const SkinPainter&) = delete;

    // Loads the basic images and the glyph table from programFolder/basic. False on the first
    // image that is missing, cannot be decoded or has fewer cells than the toolkit addresses;
    // LastError() then names it.
    bool LoadBasicImages(const std::filesystem::path& programFolder);
    const std::string& LastError() const { return lastError_; }

    // programFolder/skin/name. The toolkit's rule for a skin file: the skin folder first, then the
    // basic folder; LoadSkinFile applies it.
    std::filesystem::path SkinPath(std::u16string_view name) const;
    std::filesystem::path BasicPath(std::u16string_view name) const;
    bool LoadSkinFile(PixelBuffer* out, std::u16string_view name) const;

    // The text renderer (the system one unless a test installs another).
    void SetTextRenderer(TextRenderer* renderer);

    // One line of text into out (width x line height, coverage form). face null or empty: "Tahoma";
    // size 0: 14. maxWidth 0: no limit beyond 1024 pixels. A text as wide as the limit or wider is
    // rendered again at size 12 when its size is above 14, otherwise cut to fit with ".."; *cut then
    // reports whether it was cut. An empty text gives a cleared 1 x size image. False when out
    // cannot be allocated or the text cannot be drawn.
    bool RenderText(std::u16string_view text, PixelBuffer* out, const char16_t* face = nullptr, int size = 0,
                    int maxWidth = 0, int* cut = nullptr);
    // The same with the caller's font: no retry at size 12.
    bool RenderTextWithFont(const TextFont& font, std::u16string_view text, PixelBuffer* out, int maxWidth);
    // Several lines, split at line feeds and carriage returns and, with wrapWidth, word wrapped; the
    // lines are stacked at x = 0. The text is drawn as written: a backslash is a backslash (the text
    // table's own escapes are expanded when it is loaded). An empty text gives a 1 x 1 image.
    bool RenderMultilineText(PixelBuffer* out, std::u16string_view text, int wrapWidth, int size);
    // Renders the text with the default face, cut to the rectangle's width, and paints it in the
    // colour (0xRRGGBB) inside the rectangle: horizontal 0 left, 1 centred, 2 right; vertical 0 top,
    // 1 middle, 2 bottom. False when the text cannot be rendered.
    bool DrawTextAligned(PixelBuffer* target, std::u16string_view text, int size, const RECT* rect, int colour,
                         int horizontal, int vertical);

    // Word-wrap segments of one line (no line breaks inside) as [start, end) pairs, measured in the
    // default face at size; the blanks where the line wraps are in no segment. Exposed for the wrap
    // rules' tests.
    std::vector<std::pair<size_t, size_t>> WrapSegments(std::u16string_view line, int wrapWidth, int size);

    // Shapes. LineTo draws an anti-aliased line of widthTenths / 10 pixels from the current point to
    // `to`, which becomes the current point; dashed lines alternate the colour with black about every
    // 4 pixels.
    void MoveTo(POINT point);
    POINT CurrentPoint();
    void LineTo(PixelBuffer* image, POINT to, int colour, int widthTenths, bool dashed, uint8_t alpha);
    void DrawRectLines(PixelBuffer* image, const RECT* rect, int colour, int widthTenths, bool dashed);
    // Normalises rect in the caller's variable; nothing when its height is 0.
    void DrawEllipse(PixelBuffer* image, RECT* rect, const int* colour);

    // The basic images.
    const PixelBuffer* FrameImage() const { return frameImage_.get(); }
    const PixelBuffer* ButtonImage() const { return buttonImage_.get(); }
    const PixelBuffer* RoundFrameImage() const { return roundFrameImage_.get(); }
    const PixelBuffer* TabTitleImage() const { return tabTitleImage_.get(); }
    const PixelBuffer* ScrollBarImage() const { return scrollBarImage_.get(); }
    const ImageList& DigitStrip() const { return digitStrip_; }
    const ImageList& SmallDigitStrip() const { return smallDigitStrip_; }
    const ImageList& Glyphs() const { return glyphs_; }
    // Glyph of the shared table, or null when out of range.
    const PixelBuffer* Glyph(int index) const;

    std::recursive_mutex lock;

private:
    bool LoadBasic(ScopedPixelBuffer* out, const char* name);
    bool LoadStrip(ImageList* list, const char* name, int cellWidth, int cellCount);
    bool Measure(const TextFont& font, std::u16string_view text, int* width, int* height);
    bool RenderLine(const TextFont& font, std::u16string_view text, PixelBuffer* out, int maxWidth, int* cut,
                    bool retrySmaller);

    std::filesystem::path programFolder_;
    std::string lastError_;
    TextRenderer* renderer_ = nullptr;
    POINT currentPoint_{0, 0};
    ScopedPixelBuffer frameImage_;
    ScopedPixelBuffer buttonImage_;
    ScopedPixelBuffer roundFrameImage_;
    ScopedPixelBuffer tabTitleImage_;
    ScopedPixelBuffer scrollBarImage_;
    ImageList digitStrip_;
    ImageList smallDigitStrip_;
    ImageList glyphs_;
};

// Size of the work image text is drawn into: a rendered line is at most this large.
constexpr int kTextWorkWidth = 1024;
constexpr int kTextWorkHeight = 256;
constexpr int kDefaultTextSize = 14;

// True for the characters at which word wrap may break a line.
bool IsWrapBreak(char16_t c);
