#include "ui/engine_bridge.h"

#include "platform/ui_application.h"
#include "ui/render_window.h"
#include "ui/sprite_message.h"

int RenderWindowEngineHost::PostSpriteMessage(CSprite* target, int32_t message, int64_t wParam, int64_t lParam,
                                              CSprite* sender)
{
    return ::PostSpriteMessage(target, message, wParam, lParam, sender);
}

std::shared_ptr<AutoResetEvent> RenderWindowEngineHost::RegisterThreadEvent()
{
    return ::RegisterThreadEvent();
}

bool RenderWindowEngineHost::IsMainWindowAlive()
{
    return CurrentRenderWindow.created.load() != nullptr;
}

void RenderWindowEngineHost::KeepUiAlive()
{
    CRenderWindow* window = CurrentRenderWindow.created.load();
    if (window && IsUiThread())
        window->host().PresentNow();
}

void InstallToolkitEngineHost()
{
    static RenderWindowEngineHost host;
    InstallEngineHost(&host);
}
