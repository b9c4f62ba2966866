// The render window's entry points for effect sprites. Dialogs and buttons call them at the moments
// the effects belong to; the effect sprites themselves come with their own module and replace
// these bodies.
#include "ui/render_window.h"

void CRenderWindow::FadeOutRect(const RECT*, const PixelBuffer*) {}

void CRenderWindow::ShowClickWave(POINT) {}
