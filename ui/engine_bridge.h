// The toolkit's side of the engine's EngineHost: algorithm progress and completion become sprite
// messages on the render window, workers' exit events join the window's thread events, and the
// engine's polling workers watch CurrentRenderWindow.
#pragma once

#include "core/engine_host.h"

class RenderWindowEngineHost final : public EngineHost {
public:
    int PostSpriteMessage(CSprite* target, int32_t message, int64_t wParam, int64_t lParam, CSprite* sender) override;
    // Null when no render window is created.
    std::shared_ptr<AutoResetEvent> RegisterThreadEvent() override;
    bool IsMainWindowAlive() override;
    // On the UI thread: paints what the render thread has finished.
    void KeepUiAlive() override;
};

// Installs the one toolkit host for the engine (start-up); idempotent.
void InstallToolkitEngineHost();
