#include "ui/skin_painter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/text16.h"
#include "ui/skin_constants.h"
#include "ui/skin_image_loader.h"

namespace fs = std::filesystem;

SkinPainter::SkinPainter() = default;
SkinPainter::~SkinPainter() = default;

void SkinPainter::SetTextRenderer(TextRenderer* renderer)
{
    std::lock_guard<std::recursive_mutex> hold(lock);
    renderer_ = renderer;
}

fs::path SkinPainter::SkinPath(std::u16string_view name) const
{
    return programFolder_ / "skin" / PathFromUtf16(name);
}

fs::path SkinPainter::BasicPath(std::u16string_view name) const
{
    return programFolder_ / "basic" / PathFromUtf16(name);
}

bool SkinPainter::LoadSkinFile(PixelBuffer* out, std::u16string_view name) const
{
    // Skin names come from the program's own code and data; a name that tries to leave the skin
    // folders is refused.
    const fs::path relative = PathFromUtf16(name);
    if (name.empty() || relative.is_absolute() || std::any_of(relative.begin(), relative.end(), [](const fs::path& part) {
            return part == "..";
        }))
        return false;
    return LoadSkinImage(out, SkinPath(name)) || LoadSkinImage(out, BasicPath(name));
}

bool SkinPainter::LoadBasic(ScopedPixelBuffer* out, const char* name)
{
    if (LoadSkinImage(out->get(), programFolder_ / "basic" / name))
        return true;
    lastError_ = std::string("missing or unreadable skin image basic/") + name;
    return false;
}

bool SkinPainter::LoadStrip(ImageList* list, const char* name, int cellWidth, int cellCount)
{
    ImageList cells;
    if (!LoadImageStrip(&cells, programFolder_ / "basic" / name, cellWidth)) {
        lastError_ = std::string("missing or unreadable skin image basic/") + name;
        return false;
    }
    if (static_cast<int>(cells.images.size()) < cellCount) {
        lastError_ = std::string("skin image basic/") + name + " holds fewer than " + std::to_string(cellCount) +
                     " cells of " + std::to_string(cellWidth) + " pixels";
        return false;
    }
    for (int i = 0; i < cellCount; ++i)
        if (!AppendImageCopy(list, cells.images[i])) {
            lastError_ = "not enough memory for the skin images";
            return false;
        }
    return true;
}

const PixelBuffer* SkinPainter::Glyph(int index) const
{
    if (index < 0 || index >= static_cast<int>(glyphs_.images.size()))
        return nullptr;
    return glyphs_.images[index];
}

bool SkinPainter::LoadBasicImages(const fs::path& programFolder)
{
    programFolder_ = programFolder;
    lastError_.clear();
    ClearImageList(&digitStrip_);
    ClearImageList(&smallDigitStrip_);
    ClearImageList(&glyphs_);
    if (!LoadBasic(&frameImage_, kFrameImageName) || !LoadBasic(&buttonImage_, kButtonImageName) ||
        !LoadBasic(&roundFrameImage_, kRoundFrameImageName) || !LoadBasic(&tabTitleImage_, kTabTitleImageName) ||
        !LoadStrip(&digitStrip_, kDigitStripName, kDigitCellWidth, kDigitCellCount) ||
        !LoadStrip(&smallDigitStrip_, kSmallDigitStripName, kSmallDigitCellWidth, kSmallDigitCellCount) ||
        !LoadBasic(&scrollBarImage_, kScrollBarImageName))
        return false;
    // Only the addressed cells join the table, so that positions never shift when a strip has
    // spare cells.
    for (const GlyphStrip& strip : kGlyphStrips)
        if (!LoadStrip(&glyphs_, strip.name, strip.cellWidth, strip.cellCount))
            return false;
    if (!renderer_)
        renderer_ = &SystemTextRenderer();
    return true;
}

void SkinPainter::MoveTo(POINT point)
{
    std::lock_guard<std::recursive_mutex> hold(lock);
    currentPoint_ = point;
}

POINT SkinPainter::CurrentPoint()
{
    std::lock_guard<std::recursive_mutex> hold(lock);
    return currentPoint_;
}

void SkinPainter::LineTo(PixelBuffer* image, POINT to, int colour, int widthTenths, bool dashed, uint8_t alpha)
{
    std::lock_guard<std::recursive_mutex> hold(lock);
    const POINT from = currentPoint_;
    if (from.x == to.x && from.y == to.y)
        return;
    currentPoint_ = to;
    if (!image || !image->data)
        return;
    const double t = widthTenths / 10.0;
    const double dx = from.x - to.x;
    const double dy = to.y - from.y;
    const double length = std::sqrt(dx * dx + dy * dy);
    const double half = t / 2;
    const int margin = static_cast<int>((t + 1) / 2);
    const int boxLeft = std::min(from.x, to.x), boxRight = std::max(from.x, to.x);
    const int boxTop = std::min(from.y, to.y), boxBottom = std::max(from.y, to.y);
    const int x0 = std::max(0, boxLeft - margin), x1 = std::min(image->width - 1, boxRight + margin);
    const int y0 = std::max(0, boxTop - margin), y1 = std::min(image->height - 1, boxBottom + margin);
    const double offset = from.x * dy + from.y * dx;
    const int colours[3] = {colour & 0xFF, colour >> 8 & 0xFF, colour >> 16 & 0xFF};
    for (int y = y0; y <= y1; ++y) {
        for (int x = x0; x <= x1; ++x) {
            const double distance = std::abs(y * dx + x * dy - offset) / length;
            if (distance > half + 0.5)
                continue;
            int a = std::clamp(128 - static_cast<int>((distance - half) * 255), 0, 255);
            // The ends: cut off beyond the points' box (a full-coverage pixel anywhere outside it,
            // any pixel beyond two of its corners).
            const bool left = x < boxLeft, right = x > boxRight, above = y < boxTop, below = y > boxBottom;
            if ((left && above) || (right && below) || (a == 255 && (left || right || above || below)))
                a = 0;
            if (a == 0)
                continue;
            bool black = false;
            if (dashed) {
                const double fromStart = std::sqrt(double(x - from.x) * (x - from.x) + double(y - from.y) * (y - from.y));
                black = (static_cast<int>(0.25 * fromStart + 0.5) & 1) != 0;
            }
            a = a * alpha / 255;
            uint8_t* p = Bgra8PixelAddress(image, x, y);
            for (int ch = 0; ch < 3; ++ch) {
                const int target = black ? 0 : colours[ch];
                p[ch] = static_cast<uint8_t>(p[ch] + ((target - p[ch]) * a >> 8));
            }
            p[3] = static_cast<uint8_t>(p[3] + ((255 - p[3]) * a >> 8));
        }
    }
}

void SkinPainter::DrawRectLines(PixelBuffer* image, const RECT* rect, int colour, int widthTenths, bool dashed)
{
    std::lock_guard<std::recursive_mutex> hold(lock);
    currentPoint_ = {rect->left, rect->top};
    LineTo(image, {rect->right, rect->top}, colour, widthTenths, dashed, 255);
    LineTo(image, {rect->right, rect->bottom}, colour, widthTenths, dashed, 255);
    LineTo(image, {rect->left, rect->bottom}, colour, widthTenths, dashed, 255);
    LineTo(image, {rect->left, rect->top}, colour, widthTenths, dashed, 255);
}

void SkinPainter::DrawEllipse(PixelBuffer* image, RECT* rect, const int* colour)
{
    if (rect->bottom == rect->top)
        return;
    if (rect->left > rect->right)
        std::swap(rect->left, rect->right);
    if (rect->top > rect->bottom)
        std::swap(rect->top, rect->bottom);
    const int width = rect->right - rect->left;
    const int height = rect->bottom - rect->top;
    const int n = width + height + 4;
    constexpr double kPi = 3.1415926535;
    std::lock_guard<std::recursive_mutex> hold(lock);
    for (int i = 0; i <= n; ++i) {
        const double a = i * 2 * kPi / n;
        const POINT p{static_cast<int>((std::cos(a) + 1) * width * 0.5 + rect->left + 0.5),
                      static_cast<int>((std::sin(a) + 1) * height * 0.5 + rect->top + 0.5)};
        if (i == 0)
            currentPoint_ = p;
        else
            LineTo(image, p, *colour, 10, false, 255);
    }
}
