#include "ui/sprite_message.h"

#include <new>

#include "ui/render_window.h"
#include "ui/sprite_registry.h"

int PostSpriteMessage(CSprite* target, int32_t message, int64_t wparam, int64_t lparam, CSprite* sender)
{
    int32_t key = 0;
    CRenderWindow* window = nullptr;
    if (!LookUpLiveSprite(target, &key, &window) || !window)
        return 0;
    auto* record = new (std::nothrow) SpriteMessage{sender, target, message, wparam, lparam, key};
    if (!record)
        return 0;
    return window->QueueSpriteMessage(record) ? 1 : 0;
}
