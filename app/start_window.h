// The program's window until the main window's pages arrive: the render window with a start-up
// scene of a few animated sprites, and the deferred start-up that starts the algorithm thread on
// the first tick of timer 123.
#pragma once

#include <memory>
#include <vector>

#include "ui/render_window.h"

class StartWindow : public CRenderWindow {
public:
    explicit StartWindow(const RenderWindowOptions& options);
    ~StartWindow() override;

    bool OnInitDialog() override;
    void Layout(int width, int height) override;
    void OnTimer(UINT id) override;

    bool engineStarted = false;

private:
    std::vector<std::unique_ptr<CSprite>> scene_;
};

constexpr UINT kDeferredStartTimerId = 123;
