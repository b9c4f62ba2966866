// The render window's entry points for effect sprites: dialogs, buttons, menus and lists call them
// at the moments the effects belong to.
#include <memory>

#include "ui/effect_sprites.h"
#include "ui/input_router.h"
#include "ui/render_window.h"

void CRenderWindow::FadeOutRect(const RECT* rect, const PixelBuffer* image)
{
    if (!rect || rect->right <= rect->left || rect->bottom <= rect->top)
        return;
    RECT area = *rect;
    const bool given = image && image->data && image->width == area.right - area.left &&
                       image->height == area.bottom - area.top;
    ScopedPixelBuffer snapshot;
    if (!given && !CopyBackBufferRect(&area, snapshot))
        return;
    const PixelBuffer* picture = given ? image : snapshot.get();
    if (!picture->data)
        return;
    auto effect = std::make_unique<CSFadeEffect>();
    // A snapshot of the window is opaque; a caller's image keeps its own alpha.
    effect->PrepareGlow(picture, !given);
    const RECT grown{area.left - kFadeEffectMargin, area.top - kFadeEffectMargin, area.right + kFadeEffectMargin,
                     area.bottom + kFadeEffectMargin};
    if (!effect->Create(nullptr, this, 0, &grown, kFadeEffectZOrder))
        return;
    effect->autoDelete = 1;
    AddTopLevel(effect.release());
}

void CRenderWindow::ShowClickWave(POINT point)
{
    const RECT area{point.x - kClickWaveSide / 2, point.y - kClickWaveSide / 2, point.x + kClickWaveSide / 2,
                    point.y + kClickWaveSide / 2};
    auto wave = std::make_unique<CClickWave>();
    if (!wave->Create(nullptr, this, 0, &area, kClickWaveZOrder))
        return;
    wave->autoDelete = 1;
    AddTopLevel(wave.release());
}

void CRenderWindow::ShowClickWave()
{
    ShowClickWave(InputRouterFor(this).CursorLogical());
}

bool CRenderWindow::BuildDimLayer()
{
    std::lock_guard<std::recursive_mutex> guard(frameLock);
    return MakeGreyBackground(&rootLayer, &backBuffer_);
}
