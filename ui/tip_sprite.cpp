#include "ui/tip_sprite.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "core/name_shortening.h"
#include "core/text16.h"
#include "ui/render_window.h"
#include "ui/resource_manager.h"
#include "ui/skin_drawing.h"
#include "ui/skin_image_loader.h"

namespace {

constexpr const char* kTipFrameName = "tip.png";
constexpr const char* kTipPointerName = "tippoint.png";
constexpr uint8_t kTipTextGrey = 235;

}  // namespace

std::vector<std::u16string> SplitTipLines(std::u16string_view text)
{
    std::vector<std::u16string> lines;
    for (size_t pos = 0; pos < text.size();) {
        size_t end = pos;
        while (end < text.size() && text[end] != u'\r' && text[end] != u'\n' && end - pos < kTipLineLimit)
            ++end;
        lines.emplace_back(text.substr(pos, end - pos));
        pos = end;
        while (pos < text.size() && (text[pos] == u'\r' || text[pos] == u'\n'))
            ++pos;
    }
    return lines;
}

CSTip::CSTip() = default;

CSTip::~CSTip()
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    FreePixelBuffer(textImage.get());
    FreePixelBuffer(pictureImage.get());
}

bool CSTip::OnCreate()
{
    const std::filesystem::path basic = Resources.programFolder / "basic";
    if (!LoadSkinImage(tipFrame.get(), basic / kTipFrameName) || !LoadSkinImage(tipPointer.get(), basic / kTipPointerName))
        return false;
    flags = 0;
    return true;
}

void CSTip::FreeBackBufferUnderFrameLock()
{
    if (window) {
        std::lock_guard<std::recursive_mutex> frame(window->frameLock);
        std::lock_guard<std::recursive_mutex> guard(lock);
        FreePixelBuffer(&backBuffer);
    } else {
        std::lock_guard<std::recursive_mutex> guard(lock);
        FreePixelBuffer(&backBuffer);
    }
}

bool CSTip::SetText(std::u16string_view text)
{
    if (textImage->data && text == sourceText_)
        return true;
    FreeBackBufferUnderFrameLock();
    std::lock_guard<std::recursive_mutex> guard(lock);
    FreePixelBuffer(pictureImage.get());
    FreePixelBuffer(textImage.get());
    sourceText_.assign(text);
    const std::u16string terminated(text.substr(0, std::min(text.find(u'\0'), text.size())));
    CopyTextTruncated(tipText, kTipTextCapacity - 1, terminated.c_str());
    std::vector<std::unique_ptr<ScopedPixelBuffer>> images;
    for (const std::u16string& line : SplitTipLines(std::u16string_view(tipText, Text16Length(tipText)))) {
        auto image = std::make_unique<ScopedPixelBuffer>();
        if (!Resources.painter.RenderText(line, image->get()))
            break;  // the lines rendered so far are shown
        images.push_back(std::move(image));
    }
    int width = 0, height = 0;
    for (const auto& image : images) {
        width = std::max(width, (*image)->width);
        height += (*image)->height;
    }
    if (!AllocBgra8Buffer(textImage.get(), width, height)) {
        sourceText_.clear();
        return false;
    }
    std::memset(textImage->data, 0, static_cast<size_t>(textImage->byteCount));
    int y = 0;
    for (const auto& image : images) {
        for (int row = 0; row < (*image)->height; ++row)
            std::memcpy(Bgra8PixelAddress(textImage.get(), 0, y + row), Bgra8PixelAddress(image->get(), 0, row),
                        static_cast<size_t>((*image)->width) * 4);
        y += (*image)->height;
    }
    dirty = 1;
    return true;
}

bool CSTip::SetImage(const PixelBuffer* image)
{
    FreeBackBufferUnderFrameLock();
    std::lock_guard<std::recursive_mutex> guard(lock);
    FreePixelBuffer(textImage.get());
    sourceText_.clear();
    tipText[0] = 0;
    if (!image || !CopyBgra8Buffer(pictureImage.get(), image))
        return false;
    dirty = 1;
    return true;
}

int CSTip::TipContentWidth()
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    return pictureImage->data ? pictureImage->width : textImage->data ? textImage->width : 0;
}

int CSTip::TipContentHeight()
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    return pictureImage->data ? pictureImage->height : textImage->data ? textImage->height : 0;
}

bool CSTip::Draw(DWORD)
{
    if (!dirty.load() || !backBuffer.data)
        return false;
    PixelBuffer* canvas = &backBuffer;
    if (pictureImage->data) {
        std::memset(canvas->data, 0, static_cast<size_t>(canvas->byteCount));
        RECT clip{0, 0, 0, 0};
        BlendImage(canvas, pictureImage.get(), 0, 0, true, &clip, 256);
    } else {
        if (!textImage->data || !DrawNinePartFrame(canvas, tipFrame.get(), 0, 0))
            return false;
        const int w = canvas->width;
        const int h = canvas->height;
        if (opaque.load() && h > 4)
            for (int y = 2; y <= h - 3; ++y)
                for (int x = 2; x <= w - 3; ++x)
                    Bgra8PixelAddress(canvas, x, y)[3] = 255;
        BlendColorByMask(canvas, textImage.get(), (w - textImage->width) / 2, (h - textImage->height) / 2, nullptr,
                         kTipTextGrey, kTipTextGrey, kTipTextGrey);
    }
    RECT whole{0, 0, 0, 0};
    InvalidateRect(&whole, 1);
    return true;
}
