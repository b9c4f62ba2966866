// The busy ring over the window while a file is written on the UI thread, for as long as the
// object lives.
#pragma once

#include "ui/render_window.h"

class SaveBusyRing {
public:
    SaveBusyRing() : window_(CurrentRenderWindow.created.load())
    {
        if (window_) {
            RECT centred{0, 0, 0, 0};
            window_->ShowBusy(&centred);
        }
    }
    ~SaveBusyRing()
    {
        if (window_)
            window_->HideBusy();
    }
    SaveBusyRing(const SaveBusyRing&) = delete;
    SaveBusyRing& operator=(const SaveBusyRing&) = delete;

private:
    CRenderWindow* window_;
};
