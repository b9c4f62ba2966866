#include "masking/chrome_range.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "core/colour.h"
#include "ui/input_router.h"
#include "ui/render_window.h"
#include "ui/resource_manager.h"
#include "ui/skin_drawing.h"
#include "ui/skin_image_loader.h"
#include "ui/sprite_message.h"

namespace {

constexpr int kChromeHandleWidth = 13;
constexpr int kChromeHandleHeight = 14;

}  // namespace

bool IsGreyKeyColour(const Bgra16Pixel& c)
{
    const int y = (6 * c.g + 3 * c.r + c.b) / 10;
    return std::abs(c.b - y) + std::abs(c.g - y) + std::abs(c.r - y) <= 999;
}

int ChromeSpreadAt(int x, int centre)
{
    if (centre <= 0)
        return kChromeSpreadMax;
    const int64_t spread = static_cast<int64_t>(std::abs(x - centre)) * 10000 / centre;
    return static_cast<int>(std::clamp<int64_t>(spread, kChromeSpreadMin, kChromeSpreadMax));
}

int ChromeBandWeight(double x, int lowerSpread, int upperSpread)
{
    const double sigma = (x <= 0 ? lowerSpread : upperSpread) / 10000.0;
    if (sigma <= 0)
        return x == 0 ? 65535 : 0;
    const double w = std::pow(kChromeBandBase, -(x * x) / (2 * sigma * sigma));
    return static_cast<int>(std::clamp(w * 65535.0, 0.0, 65535.0));
}

CSChromeRange::CSChromeRange()
{
    flags = 3;
}

CSChromeRange::~CSChromeRange()
{
    if (window)
        InputRouterFor(window).ReleaseMouse(this);
}

bool CSChromeRange::OnCreate()
{
    ScopedPixelBuffer loaded;
    std::filesystem::path path = Resources.painter.SkinPath(u"chromehandle.png");
    std::error_code ec;
    if (!std::filesystem::exists(path, ec))
        path = Resources.painter.BasicPath(u"chromehandle.png");
    if (LoadSkinImage(loaded, path))
        std::swap(*handleImage_.get(), *loaded.get());
    return true;
}

void CSChromeRange::SetKey(const Bgra16Pixel& colour, uint16_t hue)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    keyColour = colour;
    keyHue = hue;
    dirty = 1;
}

int CSChromeRange::HandleAt(POINT point)
{
    // The rectangles are laid out by Draw on the render thread.
    std::lock_guard<std::recursive_mutex> guard(lock);
    for (int k = 0; k < 2; ++k) {
        const RECT& r = handleRects[k];
        if (point.x >= r.left && point.x < r.right && point.y >= r.top && point.y < r.bottom)
            return k;
    }
    return -1;
}

bool CSChromeRange::Draw(DWORD)
{
    if (!backBuffer.data || !dirty.load())
        return false;
    DrawBand();
    dirty = 0;
    RECT whole{0, 0, 0, 0};
    InvalidateRect(&whole, 1);
    return true;
}

void CSChromeRange::DrawBand()
{
    const int W = backBuffer.width;
    const int H = backBuffer.height;
    uint8_t* pixels = backBuffer.data;
    if (Grey()) {
        for (int i = 0; i < W * H; ++i) {
            pixels[4 * i] = pixels[4 * i + 1] = pixels[4 * i + 2] = 200;
            pixels[4 * i + 3] = 255;
        }
        handleRects[0] = handleRects[1] = RECT{0, 0, 0, 0};
        return;
    }
    std::memset(pixels, 0, static_cast<size_t>(W) * H * 4);
    const int lower = lowerSpread.load();
    const int upper = upperSpread.load();
    const int half = W / 2;
    const int dl = half - W * lower / 20000;
    const int du = half + W * upper / 20000;
    const int bandRows = std::max(0, H - 12);
    const int split = bandRows / 2;
    for (int i = 0; i < W; ++i) {
        uint8_t top[4] = {0, 0, 0, 255};
        uint8_t bottom[4] = {0, 0, 0, 255};
        if (i != dl && i != du && half > 0) {
            const double x = static_cast<double>(i - half) / half;
            const uint16_t hue = static_cast<uint16_t>(keyHue + static_cast<int>(10000 * x));
            const int w = ChromeBandWeight(x, lower, upper);
            Bgra16Pixel colours[2] = {
                {32767, 65535, hue, 65535},
                {static_cast<uint16_t>((65535 - w) / 2), static_cast<uint16_t>(65535 - w), hue, 65535}};
            HslToRgb16(&colours[0].b, 2);
            ConvertBgra16RunToBgra8(&colours[0], top, 1);
            ConvertBgra16RunToBgra8(&colours[1], bottom, 1);
        }
        for (int y = 0; y < bandRows; ++y)
            std::memcpy(pixels + (static_cast<size_t>(y) * W + i) * 4, y < split ? top : bottom, 4);
    }
    const int handles[2] = {dl, du};
    for (int k = 0; k < 2; ++k) {
        const int d = handles[k];
        handleRects[k] = RECT{d - 6, H - 16, d + 7, H};
        if (handleImage_->data) {
            RECT clip{0, 0, 0, 0};
            BlendImage(&backBuffer, handleImage_, d - 6, H - kChromeHandleHeight, true, &clip, 256);
        } else {
            // Without the skin's handle a plain triangle marks it.
            for (int y = 0; y < kChromeHandleHeight && H - kChromeHandleHeight + y < H; ++y)
                for (int x = d - y / 2; x <= d + y / 2; ++x)
                    if (x >= 0 && x < W && H - kChromeHandleHeight + y >= 0) {
                        uint8_t* p = pixels + (static_cast<size_t>(H - kChromeHandleHeight + y) * W + x) * 4;
                        p[0] = p[1] = p[2] = 230;
                        p[3] = 255;
                    }
        }
    }
    (void)kChromeHandleWidth;
}

void CSChromeRange::OnLButtonDown(POINT point, UINT)
{
    if (Grey())
        return;
    const int k = HandleAt(point);
    if (k < 0)
        return;
    handle = k;
    dragging = 1;
    if (window)
        InputRouterFor(window).CaptureMouse(this);
}

void CSChromeRange::OnMouseMove(POINT point, UINT)
{
    if (Grey())
        return;
    if (!dragging) {
        handle = HandleAt(point);
        return;
    }
    const int c = Width() / 2;
    // Each handle stays on its own side of the centre.
    if (handle == 0 && point.x <= c)
        lowerSpread = ChromeSpreadAt(point.x, c);
    else if (handle == 1 && point.x >= c)
        upperSpread = ChromeSpreadAt(point.x, c);
    dirty = 1;
}

void CSChromeRange::OnLButtonUp(POINT point, UINT flags)
{
    if (!dragging)
        return;
    OnMouseMove(point, flags);
    dragging = 0;
    if (window)
        InputRouterFor(window).ReleaseMouse(this);
    if (parent && (parent->flags.load() & kSpriteTakesInput))
        PostSpriteMessage(parent, SM_CHROME_RANGE_CHANGED, lowerSpread.load(), upperSpread.load(), this);
}

void CSChromeRange::OnCaptureLost(int)
{
    if (!dragging)
        return;
    dragging = 0;
    if (parent && (parent->flags.load() & kSpriteTakesInput))
        PostSpriteMessage(parent, SM_CHROME_RANGE_CHANGED, lowerSpread.load(), upperSpread.load(), this);
}

bool CSChromeRange::OnSetCursor(POINT point)
{
    if (window && !Grey() && (dragging || HandleAt(point) >= 0)) {
        window->SetCursorId(IDC_HAND);
        return true;
    }
    return CMessageSprite::OnSetCursor(point);
}
