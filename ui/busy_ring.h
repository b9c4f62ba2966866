// The busy ring over a window for as long as the object lives, so that every way out of a
// blocking step (a file written on the UI thread, a thumbnail run) takes it down again.
#pragma once

#include "ui/render_window.h"

class ScopedBusyRing {
public:
    // The program's window by default; null shows nothing.
    explicit ScopedBusyRing(CRenderWindow* window = CurrentRenderWindow.created.load()) : window_(window)
    {
        if (window_) {
            RECT centred{0, 0, 0, 0};
            window_->ShowBusy(&centred);
        }
    }
    // A square of that side centred on the sprite, in the sprite's window.
    ScopedBusyRing(CSprite* over, int side) : window_(over->window)
    {
        if (!window_)
            return;
        POINT centre;
        over->PointToWindow(&centre, {over->Width() / 2, over->Height() / 2});
        RECT square{centre.x - side / 2, centre.y - side / 2, centre.x + side / 2, centre.y + side / 2};
        window_->ShowBusy(&square);
    }
    ~ScopedBusyRing()
    {
        if (window_)
            window_->HideBusy();
    }
    ScopedBusyRing(const ScopedBusyRing&) = delete;
    ScopedBusyRing& operator=(const ScopedBusyRing&) = delete;

private:
    CRenderWindow* window_;
};
