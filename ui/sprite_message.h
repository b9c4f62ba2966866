// Sprite messages: small records that sprites and worker threads post to a sprite and that the
// user-interface thread delivers later through the target's window (window message 0x500).
//
// Threads: PostSpriteMessage from any thread; delivery and handlers on the user-interface thread.
#pragma once

#include <cstdint>

class CSprite;

struct SpriteMessage {
    CSprite* sender;  // the poster, or null (workers, broadcasts)
    CSprite* target;
    int32_t message;
    int64_t wparam;
    int64_t lparam;
    // The target's registry key when posted: delivery needs this key alive, since the target's
    // address alone may have been reused by a newer sprite.
    int32_t targetKey;
};

// Message codes of the toolkit itself.
constexpr int32_t SM_FOCUS_CHANGED = 300;  // wparam 1 gained, 0 lost; sender the new focus
constexpr int32_t SM_REFRESH = 20000;      // refresh broadcast

// Allocates a record and queues it on the target's window. Returns nonzero when queued; 0, with
// nothing kept, when the target is not a live sprite with a window or that window cannot take
// posted messages (no native window yet, or closing).
int PostSpriteMessage(CSprite* target, int32_t message, int64_t wparam, int64_t lparam, CSprite* sender = nullptr);
