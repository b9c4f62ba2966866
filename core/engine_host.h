// What the image engine needs of the user interface, as an interface the toolkit installs at
// start-up (tests install a fake). The engine never includes a toolkit header: sprites are opaque
// pointers here.
//
// Threads: every member may be called from any thread (the algorithm thread and the tile workers
// post progress; workers register their exit events).
#pragma once

#include <cstdint>
#include <memory>

#include "core/sync.h"

class CSprite;  // the toolkit's sprite; the engine only passes its address back

// Sprite message that carries algorithm progress (wParam 0..100) and completion (wParam job code +
// 1000, lParam the algorithm's result).
constexpr int32_t SM_ALGORITHM = 11101;

class EngineHost {
public:
    virtual ~EngineHost() = default;

    // Queues a sprite message for the target's window; it is delivered later on the user-interface
    // thread while the target is still alive. Returns nonzero when queued.
    virtual int PostSpriteMessage(CSprite* target, int32_t message, int64_t wParam, int64_t lParam,
                                  CSprite* sender) = 0;

    // Creates an auto-reset event that the main window waits for when it closes, or null when
    // none can be made (no main window).
    virtual std::shared_ptr<AutoResetEvent> RegisterThreadEvent() = 0;

    // True while the main window exists (the design's CurrentRenderWindow is set). Polling workers
    // end their loops once it turns false.
    virtual bool IsMainWindowAlive() = 0;

    // Called on the user-interface thread at intervals while it waits for the algorithm thread, so
    // that the window keeps presenting frames.
    virtual void KeepUiAlive() {}
};

// Installs the host (null removes it). The caller keeps the object alive while installed.
void InstallEngineHost(EngineHost* host);
EngineHost* CurrentEngineHost();

// PostSpriteMessage through the installed host; 0 when none is installed.
int PostEngineSpriteMessage(CSprite* target, int32_t message, int64_t wParam, int64_t lParam,
                            CSprite* sender = nullptr);
