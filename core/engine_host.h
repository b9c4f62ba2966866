// What the image engine needs of the user interface, as an interface the toolkit installs at
// start-up (tests install a fake). The engine never includes a toolkit header: sprites are opaque
// pointers here.
//
// Threads: every member may be called from any thread (the algorithm thread and the tile workers
// post progress; workers register their exit events). Calls go through an EngineHostCall, which
// holds the host for the length of the call; installing another host (or none) waits until every
// call still running on the old one has returned, so a host may be destroyed as soon as it is
// uninstalled. A host member therefore must not wait for a thread that may be installing a host.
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
    // A host destroyed while still installed is uninstalled first, so later calls find no host
    // instead of a freed one. Uninstall before destroying a derived host: by the time this runs,
    // the derived part is gone.
    virtual ~EngineHost();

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

namespace engine_host_detail {
struct Installation;
}

// The installed host, held for one call or a few: while an EngineHostCall lives, uninstalling its
// host waits. Keep it no longer than the calls it makes. Empty (false) when no host is installed.
class EngineHostCall {
public:
    EngineHostCall();
    ~EngineHostCall();
    EngineHostCall(const EngineHostCall&) = delete;
    EngineHostCall& operator=(const EngineHostCall&) = delete;

    explicit operator bool() const { return host_ != nullptr; }
    EngineHost* operator->() const { return host_; }
    EngineHost* get() const { return host_; }

private:
    std::shared_ptr<engine_host_detail::Installation> installation_;
    EngineHost* host_ = nullptr;
};

// Installs the host (null removes it) and returns once no call is running on the host it replaced
// (calls the calling thread itself is making excepted). The caller keeps the object alive while
// installed.
void InstallEngineHost(EngineHost* host);
// Holds the installed host for the caller's calls: `if (auto host = CurrentEngineHost()) ...`.
EngineHostCall CurrentEngineHost();

// Number of InstallEngineHost calls now waiting for calls on a replaced host to return.
int EngineHostUninstallsWaiting();

// PostSpriteMessage through the installed host; 0 when none is installed.
int PostEngineSpriteMessage(CSprite* target, int32_t message, int64_t wParam, int64_t lParam,
                            CSprite* sender = nullptr);
