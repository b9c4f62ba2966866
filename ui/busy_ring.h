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
