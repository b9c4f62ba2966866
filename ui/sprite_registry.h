// The registry of live sprites. Every sprite is entered when it is created and marked dead when it
// is destroyed; a stored sprite pointer (in a message, a timer, another object's list, a worker's
// request) is used only after the registry says it is alive. Keys are serial and never reused, so a
// key names one sprite even when its address is later reused by another.
//
// Threads: any. The registry lock is a leaf: the operations call out to nothing else.
#pragma once

#include <cstdint>

class CSprite;
class CRenderWindow;

// Enters the sprite and returns its key (1, 2, 3, ... in registration order).
int32_t RegisterSprite(CSprite* sprite);
// Marks the entry with this key dead; the 51st call after a purge first removes the dead entries.
// A key no entry holds changes nothing.
void UnregisterSprite(int32_t key);
// True when a live entry holds this address.
bool IsSpriteAlive(const CSprite* sprite);
// The alive flag of the entry with this key; false when no entry has it.
bool IsSpriteKeyAlive(int32_t key);
// True when the entry with this key is alive and holds this address.
bool IsSpriteKeyAliveFor(int32_t key, const CSprite* sprite);
// For a live sprite: its key and its window, read while the registry keeps it from being
// unregistered (so the sprite cannot be destroyed during the read). False when it is not alive.
bool LookUpLiveSprite(const CSprite* sprite, int32_t* key, CRenderWindow** window);

// Entries in the vector, live and dead (tests watch the purge).
int RegistryEntryCount();
