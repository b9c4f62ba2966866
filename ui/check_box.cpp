#include "ui/check_box.h"

#include <cstring>

#include "core/name_shortening.h"
#include "core/text16.h"
#include "ui/dialog_sprite.h"
#include "ui/resource_manager.h"
#include "ui/skin_constants.h"
#include "ui/skin_drawing.h"
#include "ui/sprite_message.h"
#include "ui/sprite_registry.h"

CSCheckBox::~CSCheckBox()
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    FreePixelBuffer(captionImage);
}

bool CSCheckBox::Create(CSprite* parentSprite, CRenderWindow* owner, int spriteId, const RECT* r, int z,
                        const char16_t* text)
{
    if (!CSprite::Create(parentSprite, owner, spriteId, r, z))
        return false;
    caption.assign(text ? text : u"", text ? Text16Length(text) : 0);
    ScopedPixelBuffer laid;
    if (!Resources.painter.RenderMultilineText(laid, caption, std::max(Width() - kCheckCaptionInset, 1), 0))
        return false;
    std::lock_guard<std::recursive_mutex> guard(lock);
    std::swap(*captionImage.get(), *laid.get());
    return true;
}

void CSCheckBox::GetText(char16_t* buffer, int size, int)
{
    CopyTextTruncated(buffer, size, checked.load() ? u"1" : u"0");
}

void CSCheckBox::SetText(const char16_t* text)
{
    checked = ParseInteger32(text) != 0 ? 1 : 0;
    dirty = 1;
}

int CSCheckBox::FirstGlyph() const
{
    return kGlyphCheckBox;
}

int CSRatioButton::FirstGlyph() const
{
    return kGlyphRadio;
}

bool CSCheckBox::Draw(DWORD)
{
    if (!dirty.load() || !backBuffer.data)
        return false;
    std::memset(backBuffer.data, 0, static_cast<size_t>(backBuffer.byteCount));
    const bool disabled = !enabled.load();
    RECT clip{0, 0, 0, 0};
    if (const PixelBuffer* glyph = Resources.painter.Glyph(FirstGlyph() + (disabled ? 2 : 0) + (checked.load() ? 1 : 0)))
        BlendImage(&backBuffer, glyph, 2, 2, true, &clip, 256);
    if (captionImage->data) {
        const uint8_t grey = disabled ? 64 : 235;
        BlendColorByMask(&backBuffer, captionImage, 28, 4, nullptr, grey, grey, grey);
    }
    RECT whole{0, 0, 0, 0};
    InvalidateRect(&whole, 1);
    return true;
}

void CSCheckBox::Notify()
{
    if (parent && IsSpriteAlive(parent) && (parent->flags.load() & kSpriteTakesInput))
        PostSpriteMessage(parent, SM_CHECK_CHANGED, id, checked.load(), this);
}

void CSCheckBox::Activate()
{
    checked = checked.load() ? 0 : 1;
    dirty = 1;
    Notify();
}

void CSRatioButton::Activate()
{
    if (checked.load())
        return;
    checked = 1;
    dirty = 1;
    Notify();
}

// A disabled box is drawn greyed and takes no clicks or keys either.
void CSCheckBox::OnLButtonDown(POINT, UINT)
{
    if (enabled.load())
        Activate();
}

void CSCheckBox::OnKeyDown(UINT key, UINT, UINT)
{
    if (enabled.load() && (key == VK_SPACE || key == 10))
        Activate();
}
