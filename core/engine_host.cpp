#include "core/engine_host.h"

#include <atomic>

namespace {
std::atomic<EngineHost*> installedHost{nullptr};
}

void InstallEngineHost(EngineHost* host)
{
    installedHost.store(host);
}

EngineHost* CurrentEngineHost()
{
    return installedHost.load();
}

int PostEngineSpriteMessage(CSprite* target, int32_t message, int64_t wParam, int64_t lParam, CSprite* sender)
{
    EngineHost* host = installedHost.load();
    return host ? host->PostSpriteMessage(target, message, wParam, lParam, sender) : 0;
}
