#include "ui/static_text.h"

#include <algorithm>
#include <cstring>

#include "core/name_shortening.h"
#include "core/text16.h"
#include "ui/resource_manager.h"
#include "ui/skin_drawing.h"

CSStaticText::~CSStaticText()
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    FreePixelBuffer(linesImage);
}

bool CSStaticText::LayOut(int width)
{
    ScopedPixelBuffer laid;
    if (!Resources.painter.RenderMultilineText(laid, text, std::max(width, 1), 0))
        return false;
    std::lock_guard<std::recursive_mutex> guard(lock);
    std::swap(*linesImage.get(), *laid.get());
    return true;
}

bool CSStaticText::Create(CSprite* parentSprite, int spriteId, const RECT* r, const char16_t* caption)
{
    text.assign(caption ? caption : u"", caption ? Text16Length(caption) : 0);
    if (!r || !LayOut(r->right - r->left))
        return false;
    return CSprite::Create(parentSprite, nullptr, spriteId, r, 2);
}

void CSStaticText::SetText(const char16_t* caption)
{
    text.assign(caption ? caption : u"", caption ? Text16Length(caption) : 0);
    LayOut(Width());
    dirty = 1;
}

void CSStaticText::GetText(char16_t* buffer, int size, int)
{
    CopyTextTruncated(buffer, size, text.c_str());
}

int CSStaticText::TextHeight()
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    return linesImage->data ? linesImage->height : 0;
}

bool CSStaticText::Draw(DWORD)
{
    if (!dirty.load() || !backBuffer.data)
        return false;
    std::memset(backBuffer.data, 0, static_cast<size_t>(backBuffer.byteCount));
    const int W = backBuffer.width;
    const int H = backBuffer.height;
    if (W < 5 || H < 5) {
        if (H > 4) {
            DrawGradientLine(&backBuffer, {0, 0}, {0, H}, 0xFF808080, 0xFF000000, 0, 1.0);
            if (W > 1)
                DrawGradientLine(&backBuffer, {1, 0}, {1, H}, 0xFF808080, 0xFF000000, 0, 1.0);
        } else {
            DrawGradientLine(&backBuffer, {0, 0}, {W, 0}, 0xFF808080, 0xFF000000, 0, 4.0);
            if (H > 1)
                DrawGradientLine(&backBuffer, {0, 1}, {W, 1}, 0xFF808080, 0xFF000000, 0, 4.0);
        }
    } else if (linesImage->data) {
        BlendColorByMask(&backBuffer, linesImage, 0, (H - linesImage->height) / 2, nullptr, kStaticTextGrey,
                         kStaticTextGrey, kStaticTextGrey);
    }
    RECT whole{0, 0, 0, 0};
    InvalidateRect(&whole, 1);
    return true;
}
