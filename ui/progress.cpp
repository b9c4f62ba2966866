#include "ui/progress.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/rect.h"
#include "core/resample8.h"
#include "ui/resource_manager.h"
#include "ui/skin_constants.h"
#include "ui/skin_drawing.h"
#include "ui/text_format.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

}  // namespace

int ProgressRingValue(double x, double y, int c, uint32_t now)
{
    const double r = std::sqrt(x * x + y * y);
    // The angle is needed only on the rings, none of which reaches the centre, where atan(0 / 0)
    // is not a number.
    auto angle = [x, y] { return static_cast<int>((std::atan(y / x) + kPi) * 180 / kPi); };
    const int64_t d = now / 100;
    const int64_t e = (now / 50) % 360;
    auto gap = [&](int h) { return ((h - e + 360) % 180) < 11; };
    if (r < 0.5 * c) {
        if (r > 0.37 * c && r < 0.4 * c && !gap(angle()))
            return 192;
        return 0;
    }
    if (r < 0.75 * c) {
        const int64_t turned = (d + angle()) % 180;
        return turned >= 11 && turned <= 169 ? 144 : 0;
    }
    if (r <= 0.8 * c)
        return 0;
    return r < c && !gap(angle()) ? 96 : 0;
}

bool PaintProgressNumber(int number, PixelBuffer* out)
{
    if (!AllocBgra8Buffer(out, kProgressNumberWidth, kProgressNumberHeight))
        return false;
    std::memset(out->data, 0, static_cast<size_t>(out->byteCount));
    const std::u16string text = FormatText(u"%02d", {number});
    const ImageList& strip = Resources.painter.DigitStrip();
    int painted = 0;
    for (char16_t ch : text) {
        int cell = -1;
        if (ch >= u'0' && ch <= u'9')
            cell = ch - u'0';
        else if (ch == u'+')
            cell = kDigitPlusCell;
        if (cell < 0 || cell >= static_cast<int>(strip.images.size()))
            continue;
        BlendColorByMask(out, strip.images[cell], kDigitCellWidth * painted, 0, nullptr, 220, 220, 220);
        ++painted;
    }
    return true;
}

CSProgress::CSProgress()
{
    flags = 3;
    InitPixelBuffer(&spareImage);
    InitPixelBuffer(&numberImage);
}

CSProgress::~CSProgress()
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    FreePixelBuffer(&spareImage);
    FreePixelBuffer(&numberImage);
}

void CSProgress::ReleaseBuffers(bool)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    FreePixelBuffer(&spareImage);
}

void CSProgress::SetPercent(int newValue)
{
    if (newValue == value.load() || !visible.load())
        return;
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        FreePixelBuffer(&numberImage);
    }
    value = newValue;
    below100 = newValue < 100 ? 1 : 0;
    ScopedPixelBuffer painted;
    if (!PaintProgressNumber(newValue, painted))
        return;
    std::lock_guard<std::recursive_mutex> guard(lock);
    const int s = std::min(Width(), Height()) * 16 / 100;
    if (s > kProgressUnscaledAbove) {
        std::swap(numberImage, *painted.get());
    } else {
        RectI32 whole{0, 0, 0, 0};
        if (!ScaleBgra8Buffer(painted, &numberImage, s, s / 2, 2, &whole))
            FreePixelBuffer(&numberImage);
    }
    dirty = 1;
}

void CSProgress::ForgetPercent()
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    FreePixelBuffer(&numberImage);
    value = -1;
}

bool CSProgress::Draw(DWORD now)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    if (!backBuffer.data)
        return false;
    const int c = std::min(backBuffer.width, backBuffer.height) / 2;
    for (int j = 0; j < 2 * c; ++j) {
        uint8_t* row = Bgra8PixelAddress(&backBuffer, 0, j);
        const double y = j - c;
        for (int i = 0; i < 2 * c; ++i) {
            const double x = i - c;
            const int coverage = (ProgressRingValue(x + 0.5, y + 0.5, c, now) + ProgressRingValue(x, y + 0.5, c, now) +
                                  ProgressRingValue(x + 0.5, y, c, now) + ProgressRingValue(x, y, c, now)) /
                                 4;
            uint8_t* p = row + 4 * i;
            p[0] = p[1] = p[2] = 255;
            p[3] = static_cast<uint8_t>(coverage);
        }
    }
    if (numberImage.data) {
        RECT clip{0, 0, 0, 0};
        BlendImage(&backBuffer, &numberImage, (2 * c - numberImage.width) >> 1, (2 * c - numberImage.height) >> 1, true,
                   &clip, 256);
    }
    RECT whole{0, 0, 0, 0};
    InvalidateRect(&whole, 1);
    return true;
}
