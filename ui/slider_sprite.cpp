#include "ui/slider_sprite.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/name_shortening.h"
#include "ui/grab_cursor.h"
#include "ui/number_input.h"
#include "ui/render_window.h"
#include "ui/resource_manager.h"
#include "ui/skin_drawing.h"
#include "ui/skin_image_loader.h"
#include "ui/sprite_message.h"
#include "ui/sprite_registry.h"
#include "ui/text_format.h"

namespace {

constexpr int kBarCornerWidth = 25;
constexpr int kBarCornerHeight = 5;
constexpr int kFillTop = 3;
constexpr int kFillBottom = 16;  // inclusive
constexpr int kFillAlphaScale = 128;

// Half away from zero, saturated to 32 bits (callers clamp to the range afterwards).
int64_t RoundHalfAway(double x)
{
    if (std::isnan(x))
        return 0;
    const double r = x < 0 ? -std::floor(-x + 0.5) : std::floor(x + 0.5);
    return static_cast<int64_t>(std::clamp(r, -4e18, 4e18));
}

}  // namespace

int SliderThumbOffset(int64_t value, int64_t minimum, int64_t maximum, int64_t travel)
{
    if (maximum == minimum || travel <= 0)
        return 0;
    const int64_t c = (value - minimum) * travel / (maximum - minimum);
    return static_cast<int>(std::clamp<int64_t>(c, 0, travel));
}

CSliderSprite::CSliderSprite() = default;

CSliderSprite::~CSliderSprite() = default;

int CSliderSprite::Clamp(int64_t v) const
{
    const int64_t lo = min.load(), hi = max.load();
    // An inverted range (owners set the fields directly) keeps the upper bound.
    return static_cast<int>(std::max<int64_t>(std::min<int64_t>(v, hi), std::min(lo, hi)));
}

int CSliderSprite::ThumbWidth() const
{
    return thumbImage_->data ? thumbImage_->width : 0;
}

void CSliderSprite::SetRect(int x, int y, int w, int h)
{
    CMoveOverSprite::SetRect(x, y, w, h);
    trackRect.Store({kSliderTrackLeft, 0, w - kSliderTrackRightInset, kSliderHeight});
    if (IsSpriteAlive(&minusButton))
        minusButton.SetRect(2, 2, 16, 16);
    if (IsSpriteAlive(&plusButton))
        plusButton.SetRect(w - 63, 2, 18, 18);
    if (IsSpriteAlive(&labelButton))
        labelButton.SetRect(w - 40, 0, 35, 20);
}

bool CSliderSprite::OnCreate()
{
    const int w = Width();
    trackRect.Store({kSliderTrackLeft, 0, w - kSliderTrackRightInset, kSliderHeight});
    const RECT labelRect{w - 40, 0, w - 5, 20};
    labelButton.wrap = 0;  // the value is never cut to the label's width
    if (!labelButton.Create(this, nullptr, kSliderLabelId, &labelRect, 2, u"0", nullptr, 0))
        return false;
    AddChild(&labelButton);
    const RECT plusRect{w - 64, 2, w - 47, 18};
    if (!plusButton.Create(this, nullptr, kSliderPlusId, &plusRect, 2, nullptr, u"add.png", 0))
        return false;
    AddChild(&plusButton);
    plusButton.DropBackground();
    const RECT minusRect{3, 2, 19, 18};
    if (!minusButton.Create(this, nullptr, kSliderMinusId, &minusRect, 2, nullptr, u"sub.png", 0))
        return false;
    AddChild(&minusButton);
    minusButton.DropBackground();
    if (!LoadSkinImage(barSkin_, Resources.painter.BasicPath(u"sliderbar.png")) ||
        !LoadSkinImage(thumbImage_, Resources.painter.BasicPath(u"slider.png")))
        return false;
    UpdateValueText();
    return true;
}

void CSliderSprite::SetRange(int minimum, int maximum, int current, int scale, const char16_t* unitText)
{
    min = minimum;
    max = maximum;
    value = current;
    divisor = scale;
    if (unitText)
        CopyTextTruncated(unit, kSliderUnitCapacity, unitText);
    UpdateValueText();
    dirty = 1;
}

void CSliderSprite::Notify()
{
    CSprite* target = parent;
    if (target && (target->flags.load() & kSpriteTakesInput))
        PostSpriteMessage(target, SM_SLIDER_CHANGED, value.load(), divisor.load(), this);
}

void CSliderSprite::SetValue(double x, bool notify)
{
    const int before = value.load();
    value = Clamp(RoundHalfAway(x * divisor.load()));
    if (value.load() == before && !notify)
        return;
    UpdateValueText();
    dirty = 1;
    if (notify)
        Notify();
}

void CSliderSprite::UpdateValueText()
{
    if (!IsSpriteAlive(&labelButton))
        return;
    const int scale = divisor.load();
    std::u16string text = scale == 1 ? FormatText(u"%d%s", {value.load(), unit})
                                     : FormatText(u"%g%s", {static_cast<double>(value.load()) / scale, unit});
    if (text.size() > 63)
        text.resize(63);
    labelButton.SetText(text.c_str());
}

int CSliderSprite::StepSize() const
{
    const int width = trackRect.Load().right - trackRect.Load().left;
    const int scale = divisor.load();
    if (width <= 0 || scale == 0)
        return 1;
    const double s = static_cast<double>(int64_t{max.load()} - min.load()) / width / scale;
    if (!(s >= 1))
        return 1;
    return static_cast<int>(std::min<double>(s, std::numeric_limits<int32_t>::max()));
}

void CSliderSprite::Step(int direction)
{
    const int scale = divisor.load();
    if (scale == 0)
        return;
    const int64_t next = int64_t{value.load()} + int64_t{direction} * StepSize();
    SetValue(static_cast<double>(next) / scale, true);
}

void CSliderSprite::GetText(char16_t* buffer, int size, int)
{
    if (!buffer || size <= 0)
        return;
    CopyTextTruncated(buffer, size, FormatText(u"%d", {value.load()}).c_str());
}

void CSliderSprite::SetText(const char16_t* text)
{
    value = Clamp(ReadDecimalInt32(text));
    UpdateValueText();
    dirty = 1;
    Notify();
}

// ---- mouse and keys ----

int CSliderSprite::DragValue(int x) const
{
    const int width = trackRect.Load().right - trackRect.Load().left;
    const int scale = divisor.load();
    if (width <= 0 || scale == 0)
        return value.load();
    const double moved = static_cast<double>(x - dragStartX) * (int64_t{max.load()} - min.load()) / width / scale;
    return Clamp(RoundHalfAway((moved + dragStartValue) * scale));
}

bool CSliderSprite::OnSetCursor(POINT point)
{
    if (!window)
        return false;
    if (dragging.load() || PtInRect(thumbRect.Load(), point)) {
        window->SetCursorId(IDC_GRAB);
        return true;
    }
    return CMoveOverSprite::OnSetCursor(point);
}

void CSliderSprite::FinishDrag(int x)
{
    const int scale = divisor.load();
    const int final = DragValue(x);
    dragging = 0;
    if (scale != 0)
        SetValue(static_cast<double>(final) / scale, true);
    if (window)
        window->SetCursorId(IDC_ARROW);
}

void CSliderSprite::OnLButtonDown(POINT point, UINT flags)
{
    if (!enabled.load())
        return;
    POINT childPoint;
    if (ForwardTarget(point, &childPoint)) {
        CMoveOverSprite::OnLButtonDown(point, flags);
        return;
    }
    const int scale = divisor.load();
    if (PtInRect(thumbRect.Load(), point)) {
        dragging = 1;
        dragStartX = point.x;
        dragStartValue = scale ? static_cast<double>(value.load()) / scale : 0;
        OnSetCursor(point);
        return;
    }
    const RECT track = trackRect.Load();
    if (!PtInRect(track, point) || scale == 0)
        return;
    const int t = ThumbWidth();
    const int64_t travel = int64_t{track.right - track.left} - t;
    if (travel <= 0)
        return;
    const int64_t v = min.load() + (int64_t{point.x} - t / 2 - track.left) * (int64_t{max.load()} - min.load()) / travel;
    SetValue(static_cast<double>(v) / scale, true);
}

void CSliderSprite::OnMouseMove(POINT point, UINT flags)
{
    if (!enabled.load())
        return;
    CMoveOverSprite::OnMouseMove(point, flags);
    const bool inside = point.x >= 0 && point.y >= 0 && point.x < Width() && point.y < Height();
    if (!inside) {
        if (dragging.load())
            FinishDrag(point.x);
        return;
    }
    if (dragging.load()) {
        const int next = DragValue(point.x);
        if (next != value.load()) {
            value = next;
            UpdateValueText();
            dirty = 1;
        }
    }
}

void CSliderSprite::OnLButtonUp(POINT point, UINT flags)
{
    if (!enabled.load())
        return;
    if (dragging.load()) {
        FinishDrag(point.x);
        return;
    }
    CMoveOverSprite::OnLButtonUp(point, flags);
}

void CSliderSprite::OnCaptureLost(int)
{
    if (!dragging.load())
        return;
    dragging = 0;
    value = Clamp(value.load());
    UpdateValueText();
    dirty = 1;
    Notify();
}

void CSliderSprite::OnMouseWheel(POINT point, short delta)
{
    if (!enabled.load())
        return;
    Step(delta <= 0 ? 1 : -1);
}

void CSliderSprite::OnKeyDown(UINT key, UINT repeat, UINT flags)
{
    if (key == VK_LEFT)
        Step(-1);
    else if (key == VK_RIGHT)
        Step(1);
}

int64_t CSliderSprite::OnSpriteMessage(SpriteMessage* message)
{
    if (message && message->message == SM_BUTTON_CLICK) {
        switch (message->wparam) {
        case kSliderMinusId:
            Step(-1);
            break;
        case kSliderPlusId:
            Step(1);
            break;
        case kSliderLabelId:
            AskValue();
            break;
        default:
            break;
        }
    }
    return CMoveOverSprite::OnSpriteMessage(message);
}

// ---- drawing ----

bool CSliderSprite::Draw(DWORD now)
{
    CMoveOverSprite::Draw(now);
    if (!dirty.load() || !backBuffer.data)
        return false;
    std::memset(backBuffer.data, 0, static_cast<size_t>(backBuffer.byteCount));
    const int w = backBuffer.width;

    const int barWidth = w - kSliderBarRightInset;
    if (barWidth > 0 && barSkin_->data) {
        if (!barImage_->data || barImage_->width != barWidth || barImage_->height != kSliderHeight) {
            if (AllocBgra8Buffer(barImage_, barWidth, kSliderHeight))
                DrawNinePartFrame(barImage_, barSkin_, kBarCornerWidth, kBarCornerHeight);
        }
        if (barImage_->data) {
            RECT clip{0, 0, 0, 0};
            BlendImage(&backBuffer, barImage_, 0, 0, true, &clip, enabled.load() ? 255 : 128);
        }
    }

    const RECT track{kSliderTrackLeft, 0, w - kSliderTrackRightInset, kSliderHeight};
    trackRect.Store(track);
    const int t = ThumbWidth();
    const int64_t travel = int64_t{track.right} - track.left - t;
    const int c = SliderThumbOffset(value.load(), min.load(), max.load(), travel);

    const int reach = c + t / 2;
    if (reach > 0) {
        const int last = std::min(kSliderTrackLeft + reach - 1, backBuffer.width - 1);
        for (int y = kFillTop; y <= kFillBottom && y < backBuffer.height; ++y)
            for (int x = kSliderTrackLeft; x <= last; ++x) {
                uint8_t* p = Bgra8PixelAddress(&backBuffer, x, y);
                p[0] = p[1] = p[2] = 255;
                p[3] = static_cast<uint8_t>((x - kSliderTrackLeft) * kFillAlphaScale / reach);
            }
    }

    if (enabled.load() && thumbImage_->data) {
        RECT clip{0, 0, 0, 0};
        BlendImage(&backBuffer, thumbImage_, kSliderTrackLeft + c, kSliderThumbTop, true, &clip, 256);
        thumbRect.Store({kSliderTrackLeft + c, kSliderThumbTop, kSliderTrackLeft + c + t, kSliderThumbBottom});
    } else {
        thumbRect.Store({0, 0, 0, 0});
    }
    RECT whole{0, 0, 0, 0};
    InvalidateRect(&whole, 1);
    return true;
}

