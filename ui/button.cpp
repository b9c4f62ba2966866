#include "ui/button.h"

#include <algorithm>
#include <cstring>

#include "core/name_shortening.h"
#include "core/text16.h"
#include "ui/input_router.h"
#include "ui/render_window.h"
#include "ui/resource_manager.h"
#include "ui/skin_constants.h"
#include "ui/skin_drawing.h"
#include "ui/sprite_message.h"
#include "ui/sprite_registry.h"

namespace {

// The button asks itself, on the UI thread, to show its tip: Draw runs on the render thread, which
// never touches the window's tip.
constexpr int32_t kShowTipMessage = 0x7F01;
// The focus frame: a line this far inside the button's edge, in the caption's brightest grey.
constexpr int kFocusFrameInset = 3;
constexpr int kFocusFrameColour = 0xFFFFFF;

bool ButtonSameText(const char16_t* a, const char16_t* b)
{
    return std::u16string_view(a, Text16Length(a)) == std::u16string_view(b, Text16Length(b));
}

}  // namespace

CSButton::CSButton()
{
    flags = 259;
}

CSButton::~CSButton()
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    FreePixelBuffer(image);
    FreePixelBuffer(textImage);
    FreePixelBuffer(background);
}

bool CSButton::RenderCaption(const char16_t* caption, int maxWidth)
{
    ScopedPixelBuffer rendered;
    int cut = 0;
    if (!Resources.painter.RenderText(std::u16string_view(caption, Text16Length(caption)), rendered, nullptr,
                                      textSize.load(), std::max(maxWidth, 0), &cut))
        return false;
    std::lock_guard<std::recursive_mutex> guard(lock);
    std::swap(*textImage.get(), *rendered.get());
    if (cut)
        CopyTextTruncated(tip, kButtonTipCapacity, caption);
    return true;
}

bool CSButton::FillBackground(int w, int h)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    const PixelBuffer* frame = Resources.painter.ButtonImage();
    if (w <= 0 || h <= 0 || !frame || !frame->data)
        return false;
    return AllocBgra8Buffer(background, w, h) && DrawNinePartFrame(background, frame, 0, 0);
}

bool CSButton::Create(CSprite* parentSprite, CRenderWindow* owner, int spriteId, const RECT* r, int z,
                      const char16_t* caption, const char16_t* imageFile, int mode)
{
    if (!CSprite::Create(parentSprite, owner, spriteId, r, z))
        return false;
    if (caption && *caption) {
        {
            std::lock_guard<std::recursive_mutex> guard(lock);
            CopyTextTruncated(text, kButtonTextCapacity, caption);
        }
        // The full caption, which may be longer than the stored one, decides about the tip.
        if (!RenderCaption(caption, wrap.load() ? Width() - 20 : 0))
            return false;
    }
    layoutMode = mode;
    if (imageFile && !SetImage(imageFile))
        return false;
    return FillBackground(Width(), Height());
}

void CSButton::SetText(const char16_t* caption)
{
    if (caption && !ButtonSameText(caption, text)) {
        {
            // Draw reads the caption on the render thread.
            std::lock_guard<std::recursive_mutex> guard(lock);
            CopyTextTruncated(text, kButtonTextCapacity, caption);
        }
        if (!RenderCaption(caption, wrap.load() ? Width() - 10 : 0))
            return;
    }
    dirty = 1;
}

bool CSButton::SetImage(const char16_t* fileName)
{
    if (!fileName)
        return false;
    ScopedPixelBuffer loaded;
    if (!Resources.painter.LoadSkinFile(loaded, std::u16string_view(fileName, Text16Length(fileName))))
        return false;
    std::lock_guard<std::recursive_mutex> guard(lock);
    std::swap(*image.get(), *loaded.get());
    dirty = 1;
    return true;
}

void CSButton::DropBackground()
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    FreePixelBuffer(background);
    dirty = 1;
}

void CSButton::SetRect(int x, int y, int w, int h)
{
    const int oldWidth = Width();
    dirty = 1;
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        CSprite::SetRect(x, y, w, h);
    }
    if (FillBackground(w, h) && w != oldWidth && text[0])
        RenderCaption(text, wrap.load() ? w - 10 : 0);
}

void CSButton::ReleaseBuffers(bool release)
{
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        FreePixelBuffer(image);
        FreePixelBuffer(textImage);
        FreePixelBuffer(background);
    }
    CSprite::ReleaseBuffers(release);
}

bool CSButton::Draw(DWORD)
{
    // Hover level, one step a frame.
    int level = hoverLevel.load();
    const int before = level;
    if (!enabled.load()) {
        level = 0;
    } else if (hovered.load()) {
        if (pressed.load() || (toggle.load() && state.load())) {
            level = kButtonPressedLevel;
        } else if (level > kButtonHoverTop) {
            level = kButtonHoverTop;
        } else if (level < kButtonHoverTop) {
            ++level;
            if (level == kButtonHoverTop && tip[0])
                PostSpriteMessage(this, kShowTipMessage, 0, 0, this);
        }
    } else if (level > 0 && !(toggle.load() && state.load())) {
        --level;
    }
    if (level != before) {
        hoverLevel = level;
        dirty = 1;
    }
    if (!dirty.load() || !backBuffer.data)
        return false;

    const int W = backBuffer.width;
    const int H = backBuffer.height;
    const uint32_t colour = backgroundColour.load();
    const uint8_t cb = colour & 0xFF, cg = colour >> 8 & 0xFF, cr = colour >> 16 & 0xFF;
    const int f = ButtonTintFactor(level);
    const bool framed = background->data && background->width == W && background->height == H;
    for (int y = 0; y < H; ++y) {
        uint8_t* d = Bgra8PixelAddress(&backBuffer, 0, y);
        const uint8_t* s = framed ? Bgra8PixelAddress(background, 0, y) : nullptr;
        for (int x = 0; x < W; ++x, d += 4) {
            d[0] = cb;
            d[1] = cg;
            d[2] = cr;
            d[3] = static_cast<uint8_t>(framed ? std::min(255, (s[4 * x + 2] * f) >> 8) : std::min(255, f / 4));
        }
    }
    const bool hasPicture = image->data != nullptr;
    const bool hasText = textImage->data != nullptr && text[0];
    const int pw = hasPicture ? image->width : 0, ph = hasPicture ? image->height : 0;
    const int tw = hasText ? textImage->width : 0, th = hasText ? textImage->height : 0;
    const bool sideBySide = layoutMode.load() == 0;
    RECT clip{0, 0, 0, 0};
    if (hasPicture) {
        const int x = sideBySide ? (W - pw - (hasText ? tw + 4 : 0)) / 2 : (W - pw) / 2;
        const int y = sideBySide ? (H - ph) / 2 : (H - ph - (hasText ? th + 4 : 0)) / 2;
        BlendImage(&backBuffer, image, x, y, true, &clip, enabled.load() ? 256 : 128);
    }
    if (hasText) {
        const int x = sideBySide ? (W - tw - (hasPicture ? pw + 4 : 0)) / 2 + (hasPicture ? pw + 4 : 0) : (W - tw) / 2;
        const int y = sideBySide ? (H - th) / 2 : (H - th - (hasPicture ? ph + 4 : 0)) / 2 + (hasPicture ? ph + 4 : 0);
        uint8_t grey = pressed.load() ? 0xFF : hovered.load() ? 0xEB : 0xC8;
        if (!enabled.load())
            grey = 0x80;
        BlendColorByMask(&backBuffer, textImage, x, y, &clip, grey, grey, grey);
    }
    if (arrow.load())
        if (const PixelBuffer* glyph = Resources.painter.Glyph(kGlyphExpanded))
            BlendImage(&backBuffer, glyph, W - 16, (H - 16) / 2, true, &clip, 256);
    if (HasDialogFocus() && W > 2 * kFocusFrameInset && H > 2 * kFocusFrameInset) {
        // The button Return and Space press: framed, as a desktop dialog shows its focused button.
        const RECT frame{kFocusFrameInset, kFocusFrameInset, W - kFocusFrameInset, H - kFocusFrameInset};
        DrawFrameRect(&backBuffer, &frame, kFocusFrameColour, 255);
    }
    RECT whole{0, 0, 0, 0};
    InvalidateRect(&whole, 1);
    return true;
}

bool CSButton::Inside(POINT point) const
{
    return point.x >= 0 && point.y >= 0 && point.x < Width() && point.y < Height();
}

void CSButton::OnMouseMove(POINT point, UINT)
{
    if (!window)
        return;
    InputRouter& router = InputRouterFor(window);
    if (!enabled.load()) {
        router.ReleaseMouse(this);
        hovered = 0;
        pressed = 0;
    } else if (!Inside(point)) {
        hovered = 0;
        if (tip[0])
            router.HideTip();
        if (!pressed.load())
            router.ReleaseMouse(this);
    } else if (!hovered.load()) {
        hovered = 1;
        router.CaptureMouse(this);
    }
    OnSetCursor(point);
}

void CSButton::OnLButtonDown(POINT point, UINT)
{
    if (Inside(point) && enabled.load()) {
        pressed = 1;
        dirty = 1;
    }
}

void CSButton::OnLButtonUp(POINT point, UINT)
{
    if (Inside(point) && enabled.load()) {
        if (pressed.exchange(0)) {
            OnClick();
            if (window)
                window->ShowClickWave();
        }
    } else {
        pressed = 0;
    }
    hovered = 0;
    dirty = 1;
}

bool CSButton::HasDialogFocus() const
{
    CSprite* above = parent;
    return window && window->focus.load() == this && above && (above->flags.load() & kSpriteDialog) &&
           enabled.load() && visible.load();
}

void CSButton::OnKeyDown(UINT key, UINT, UINT)
{
    // Space only in a dialog: elsewhere a button keeps the focus after a click, and Space held to
    // pan a picture must not press it again.
    if ((key != VK_RETURN && !(key == VK_SPACE && HasDialogFocus())) || !enabled.load() || !visible.load())
        return;
    if (parent && IsSpriteAlive(parent) && !parent->IsVisibleInTree())
        return;
    OnClick();
}

void CSButton::OnCaptureLost(int)
{
    hovered = 0;
}

bool CSButton::OnSetCursor(POINT point)
{
    if ((pressed.load() || Inside(point)) && enabled.load() && window) {
        window->SetCursorId(IDC_HAND);
        return true;
    }
    return false;
}

void CSButton::OnClick()
{
    if (toggle.load()) {
        state = state.load() ? 0 : 1;
        dirty = 1;
    }
    if (parent && IsSpriteAlive(parent) && (parent->flags.load() & kSpriteTakesInput)) {
        PostSpriteMessage(parent, SM_BUTTON_CLICK, id, 0, this);
        return;
    }
    if (window)
        window->host().PostMessage(WM_BUTTON_CLICK, static_cast<uint64_t>(id), 0);
}

int64_t CSButton::OnSpriteMessage(SpriteMessage* message)
{
    if (message && message->message == kShowTipMessage) {
        if (window && tip[0] && hovered.load()) {
            POINT corner;
            PointToWindow(&corner, {Width(), Height()});
            InputRouterFor(window).ShowTip(corner.x, corner.y, std::u16string_view(tip, Text16Length(tip)), false,
                                           false);
        }
        return 1;
    }
    return CMessageSprite::OnSpriteMessage(message);
}
