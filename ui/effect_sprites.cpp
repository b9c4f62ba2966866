#include "ui/effect_sprites.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/resample8.h"
#include "ui/render_window.h"
#include "ui/resource_manager.h"
#include "ui/skin_drawing.h"
#include "ui/skin_image_loader.h"
#include "ui/sprite_registry.h"

namespace {

void InvalidateWhole(CSprite* sprite)
{
    RECT whole{0, 0, 0, 0};
    sprite->InvalidateRect(&whole, 1);
}

// Each colour channel below `below` is multiplied by `factor`; the others become 255.
void Brighten(PixelBuffer* image, int below, int factor)
{
    const size_t n = static_cast<size_t>(image->width) * static_cast<size_t>(image->height);
    uint8_t* p = image->data;
    for (size_t i = 0; i < n; ++i, p += 4)
        for (int c = 0; c < 3; ++c)
            p[c] = p[c] < below ? static_cast<uint8_t>(p[c] * factor) : 255;
}

}  // namespace

bool MakeGreyBackground(CSprite* sprite, const PixelBuffer* source)
{
    if (!sprite || !source || !source->data)
        return false;
    std::lock_guard<std::recursive_mutex> guard(sprite->lock);
    if (!sprite->AllocBuffers() || !sprite->backBuffer.data)
        return false;
    PixelBuffer& out = sprite->backBuffer;
    const int w = std::min(out.width, source->width);
    const int h = std::min(out.height, source->height);
    std::memset(out.data, 0, static_cast<size_t>(out.byteCount));
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x) {
            uint8_t* d = Bgra8PixelAddress(&out, x, y);
            if (x < w && y < h) {
                const uint8_t* s = Bgra8PixelAddress(source, x, y);
                const uint8_t grey = static_cast<uint8_t>((6 * s[1] + 3 * s[2] + s[0]) / 20);
                d[0] = d[1] = d[2] = grey;
            }
            d[3] = 255;
        }
    sprite->dirty = 1;
    return true;
}

void CSFocusIndicate::SetRect(int x, int y, int w, int h)
{
    opacity = 255;
    InvalidateWhole(this);
    CSprite::SetRect(x, y, w, h);
    dirty = 1;
}

bool CSFocusIndicate::OnCreate()
{
    ScopedPixelBuffer image;
    if (!LoadSkinImage(image, Resources.painter.BasicPath(u"kbd.png")))
        return false;
    std::lock_guard<std::recursive_mutex> guard(lock);
    std::swap(*markerImage.get(), *image.get());
    return true;
}

bool CSFocusIndicate::Draw(DWORD)
{
    const int level = opacity.load();
    if (level > kFocusMarkerRestOpacity) {
        opacity = std::max(kFocusMarkerRestOpacity, level - kFocusMarkerFadeStep);
        dirty = 1;
    }
    CSprite* target = focusSprite.load();
    bool hidden = !target || !IsSpriteAlive(target);
    if (!hidden) {
        CSprite* above = target->parent;
        hidden = (above && IsSpriteAlive(above) && !above->visible.load()) || !target->visible.load();
    }
    if (hidden) {
        visible = 0;
        opacity = 0;
        InvalidateWhole(this);
        FreeBackBuffers();
        return true;
    }
    if (!dirty.load() || !backBuffer.data)
        return false;
    std::memset(backBuffer.data, 0, static_cast<size_t>(backBuffer.byteCount));
    if (Width() > kFocusMarkerImageAbove && Height() > kFocusMarkerImageAbove && markerImage->data) {
        RECT clip{0, 0, 0, 0};
        BlendImage(&backBuffer, markerImage, 1, 1, true, &clip, 256);
    }
    InvalidateWhole(this);
    return true;
}

bool CDialogBaseLayer::Render(DWORD)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    if (!backBuffer.data || !dirty.load())
        return false;
    InvalidateWhole(this);
    dirty = 0;
    return true;
}

bool CClickWave::Create(CSprite* parentSprite, CRenderWindow* ownerWindow, int spriteId, const RECT* spriteRect, int z)
{
    CRenderWindow* host = ownerWindow ? ownerWindow : (parentSprite ? parentSprite->window : nullptr);
    if (!host)
        return false;
    const uint32_t now = host->clock().NowMs();
    animStart = now;
    animEnd = now + kClickWaveMs;
    return CSprite::Create(parentSprite, host, spriteId, spriteRect, z);
}

bool CClickWave::Render(DWORD now)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    if (!AllocBuffers() || !backBuffer.data)
        return false;
    const uint32_t start = animStart.load();
    const uint32_t span = animEnd.load() - start;
    // Tick differences, so that a wrap of the 32-bit clock changes nothing.
    const int64_t elapsed = static_cast<int32_t>(now - start);
    int m = 0;
    if (span == 0 || elapsed >= static_cast<int64_t>(span)) {
        InvalidateWhole(this);
        if (window && !parent)
            window->DetachTopLevel(this);
    } else {
        const double t = std::clamp(static_cast<double>(elapsed) / span, 0.0, 1.0);
        m = static_cast<uint8_t>(255 - static_cast<int>(t * 256));
    }
    const double outer = (255 - m) * 90.0 / 256.0 + 10.0;
    const double inner = outer - 20.0;
    const double cx = backBuffer.width / 2;
    const double cy = backBuffer.height / 2;
    const uint8_t alpha = static_cast<uint8_t>(m >> 2);
    for (int y = 0; y < backBuffer.height; ++y) {
        uint8_t* p = Bgra8PixelAddress(&backBuffer, 0, y);
        for (int x = 0; x < backBuffer.width; ++x, p += 4) {
            const double d = std::hypot(x - cx, y - cy);
            if (d > inner && d < outer) {
                p[0] = p[1] = p[2] = 255;
                p[3] = alpha;
            } else {
                std::memset(p, 0, 4);
            }
        }
    }
    InvalidateWhole(this);
    return true;
}

void CSFadeEffect::PrepareGlow(const PixelBuffer* source, bool opaque)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    FreePixelBuffer(glowImage);
    if (!source || !source->data)
        return;
    const int w = source->width + 2 * kFadeEffectMargin;
    const int h = source->height + 2 * kFadeEffectMargin;
    if (!AllocBgra8Buffer(glowImage, w, h))
        return;
    std::memset(glowImage->data, 0, static_cast<size_t>(glowImage->byteCount));
    for (int y = 0; y < source->height; ++y) {
        const uint8_t* s = Bgra8PixelAddress(source, 0, y);
        uint8_t* d = Bgra8PixelAddress(glowImage, kFadeEffectMargin, y + kFadeEffectMargin);
        for (int x = 0; x < source->width; ++x, s += 4, d += 4) {
            for (int c = 0; c < 4; ++c)
                d[c] = static_cast<uint8_t>((3 * s[c] + 255) >> 2);
            if (opaque)
                d[3] = 255;
        }
    }
}

bool CSFadeEffect::CopyGlowToBackBuffer(const PixelBuffer* image)
{
    std::memset(backBuffer.data, 0, static_cast<size_t>(backBuffer.byteCount));
    const int w = std::min(image->width, backBuffer.width);
    const int h = std::min(image->height, backBuffer.height);
    for (int y = 0; y < h; ++y)
        std::memcpy(Bgra8PixelAddress(&backBuffer, 0, y), Bgra8PixelAddress(image, 0, y), static_cast<size_t>(w) * 4);
    return true;
}

bool CSFadeEffect::Render(DWORD)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    if (!AllocBuffers() || !backBuffer.data)
        return false;
    const int level = opacity.load();
    const int next = level == 255 ? 254 : level - kFadeEffectStep;
    if (next < 0 || step.load() > kFadeEffectMaxSteps) {
        opacity = 0;
        InvalidateWhole(this);
        if (window && !parent)
            window->DetachTopLevel(this);
        return true;
    }
    opacity = next;
    if (glowImage->data) {
        ScopedPixelBuffer work;
        if (step.load() == 0) {
            if (GaussianBlurBgra8(glowImage, work, 1)) {
                Brighten(work, 86, 3);
                CopyGlowToBackBuffer(work);
            }
        } else {
            ScopedPixelBuffer half;
            RectI32 whole{0, 0, 0, 0};
            const int w = backBuffer.width;
            const int h = backBuffer.height;
            if (ScaleBgra8Buffer(glowImage, half, glowImage->width / 2, glowImage->height / 2, 1, &whole) &&
                GaussianBlurBgra8(half, work, 2)) {
                Brighten(work, 64, 4);
                if ((glowImage->width == w && glowImage->height == h) || AllocBgra8Buffer(glowImage, w, h)) {
                    if (ResizeBgra8Bilinear(work, glowImage, w, h, 0, 0, -1, -1))
                        CopyGlowToBackBuffer(glowImage);
                }
            }
        }
    }
    ++step;
    InvalidateWhole(this);
    return true;
}
