#include "dialogs/rgb_blender.h"

#include <algorithm>
#include <cstdlib>

#include "ui/input_router.h"
#include "ui/render_window.h"
#include "ui/resource_manager.h"
#include "ui/skin_drawing.h"
#include "ui/sprite_message.h"

namespace {

constexpr int kDividerGrab = 7;  // pixels either side of a divider that pick it up
constexpr int kDividerHalfWidth = 8;
constexpr int kDividerHeight = 16;
constexpr uint32_t kMixBarColours[3] = {0xFF5A0000u, 0xFF005A00u, 0xFF00005Au};

}  // namespace

CRGBBlender::CRGBBlender()
{
    flags = 3;
}

CRGBBlender::~CRGBBlender() = default;

bool CRGBBlender::OnCreate()
{
    FreePixelBuffer(dividerImage);
    return Resources.painter.LoadSkinFile(dividerImage, u"rgbblend.png") && CMessageSprite::OnCreate();
}

void CRGBBlender::SetWeights(int newRed, int newGreen, int newBlue)
{
    red = newRed;
    green = newGreen;
    blue = newBlue;
}

void CRGBBlender::Normalise()
{
    const int r = red.load(), g = green.load(), b = blue.load();
    const int sum = r + g + b;
    if (sum == 100)
        return;
    if (sum <= 0 || r < 0 || g < 0 || b < 0) {
        // Nothing to scale in proportion: the starting mix.
        red = 31;
        green = 60;
        blue = 9;
        return;
    }
    red = r * 100 / sum;
    green = g * 100 / sum;
    blue = std::max(0, 100 - green.load() - red.load());
}

bool CRGBBlender::Draw(DWORD)
{
    Normalise();
    if (!dirty.load() || !backBuffer.data)
        return false;
    const int w = Width(), h = Height();
    const int x1 = w * red.load() / 100;
    const int x2 = w * (red.load() + green.load()) / 100;
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(Bgra8PixelAddress(&backBuffer, 0, y));
        for (int x = 0; x < w; ++x) {
            const uint32_t argb = kMixBarColours[x < x1 ? 0 : x < x2 ? 1 : 2];
            // Stored as B, G, R, A bytes.
            uint8_t* p = reinterpret_cast<uint8_t*>(row + x);
            p[0] = static_cast<uint8_t>(argb);
            p[1] = static_cast<uint8_t>(argb >> 8);
            p[2] = static_cast<uint8_t>(argb >> 16);
            p[3] = static_cast<uint8_t>(argb >> 24);
        }
    }
    for (int x : {x1, x2}) {
        RECT clip{0, 0, 0, 0};
        BlendImage(&backBuffer, dividerImage, x - kDividerHalfWidth, (h - kDividerHeight) / 2, true, &clip, 256);
    }
    firstX = x1;
    secondX = x2;
    dirty = 0;
    RECT whole{0, 0, 0, 0};
    InvalidateRect(&whole, 1);
    return true;
}

void CRGBBlender::OnMouseMove(POINT point, UINT flags)
{
    const int w = Width();
    if (dragging.load() && w > 0) {
        const int x = std::clamp(static_cast<int>(point.x), 0, w);
        if (handle.load() == 1) {
            const int x1 = std::min(x, secondX.load());
            firstX = x1;
            red = x1 * 100 / w;
            green = std::max(0, 100 - blue.load() - red.load());
        } else if (handle.load() == 2) {
            const int x2 = std::max(x, firstX.load());
            secondX = x2;
            blue = (w - x2) * 100 / w;
            green = std::max(0, 100 - red.load() - blue.load());
        }
        dirty = 1;
    } else if (!dragging.load()) {
        const int x = point.x;
        handle = std::abs(x - firstX.load()) <= kDividerGrab       ? 1
                 : std::abs(x - secondX.load()) < kDividerGrab + 1 ? 2
                                                                     : -1;
        if (window)
            window->SetCursorId(handle.load() == -1 ? IDC_ARROW : IDC_SIZEWE);
    }
    CMessageSprite::OnMouseMove(point, flags);
}

void CRGBBlender::OnLButtonDown(POINT, UINT)
{
    if (handle.load() == -1)
        return;
    dragging = 1;
    if (window) {
        window->SetCursorId(IDC_ARROW);
        InputRouterFor(window).CaptureMouse(this);
    }
}

void CRGBBlender::OnLButtonUp(POINT, UINT)
{
    if (!dragging.load())
        return;
    dragging = 0;
    if (window)
        InputRouterFor(window).ReleaseMouse(this);
    if (parent && (parent->flags.load() & kSpriteTakesInput))
        PostSpriteMessage(parent, SM_MIX_BAR_RELEASED, id, 0, this);
}

void CRGBBlender::OnCaptureLost(int)
{
    dragging = 0;
}
