// The render window's entry point for the closing fade of dialogs. Dialogs call it at the moments
// the effects belong to; the effect sprites themselves come with their own module and replace
// this body.
#include "ui/render_window.h"

void CRenderWindow::FadeOutRect(const RECT*, const PixelBuffer*) {}
