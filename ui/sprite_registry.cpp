#include "ui/sprite_registry.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "ui/sprite.h"

namespace {

// Dead entries kept before the next unregistration purges them.
constexpr int kPurgeAfterDead = 49;

struct RegistryEntry {
    int32_t key;
    CSprite* sprite;
    bool alive;
};

struct SpriteRegistry {
    std::mutex lock;
    std::vector<RegistryEntry> entries;
    int32_t nextKey = 1;
    int32_t deadCount = 0;
};

// Never destroyed: sprites that are static objects may unregister during process exit.
SpriteRegistry& Registry()
{
    static SpriteRegistry* registry = new SpriteRegistry;
    return *registry;
}

}  // namespace

int32_t RegisterSprite(CSprite* sprite)
{
    SpriteRegistry& r = Registry();
    std::lock_guard<std::mutex> guard(r.lock);
    r.entries.push_back({r.nextKey, sprite, true});
    return r.nextKey++;
}

void UnregisterSprite(int32_t key)
{
    SpriteRegistry& r = Registry();
    std::lock_guard<std::mutex> guard(r.lock);
    if (r.deadCount > kPurgeAfterDead) {
        r.entries.erase(std::remove_if(r.entries.begin(), r.entries.end(), [](const RegistryEntry& e) { return !e.alive; }),
                        r.entries.end());
        r.deadCount = 0;
    }
    for (RegistryEntry& entry : r.entries)
        if (entry.key == key) {
            entry.alive = false;
            ++r.deadCount;
            return;
        }
}

bool IsSpriteAlive(const CSprite* sprite)
{
    if (!sprite)
        return false;
    SpriteRegistry& r = Registry();
    std::lock_guard<std::mutex> guard(r.lock);
    for (const RegistryEntry& entry : r.entries)
        if (entry.alive && entry.sprite == sprite)
            return true;
    return false;
}

bool IsSpriteKeyAlive(int32_t key)
{
    SpriteRegistry& r = Registry();
    std::lock_guard<std::mutex> guard(r.lock);
    for (const RegistryEntry& entry : r.entries)
        if (entry.key == key)
            return entry.alive;
    return false;
}

bool IsSpriteKeyAliveFor(int32_t key, const CSprite* sprite)
{
    SpriteRegistry& r = Registry();
    std::lock_guard<std::mutex> guard(r.lock);
    for (const RegistryEntry& entry : r.entries)
        if (entry.key == key)
            return entry.alive && entry.sprite == sprite;
    return false;
}

bool LookUpLiveSprite(const CSprite* sprite, int32_t* key, CRenderWindow** window)
{
    if (!sprite)
        return false;
    SpriteRegistry& r = Registry();
    std::lock_guard<std::mutex> guard(r.lock);
    for (const RegistryEntry& entry : r.entries)
        if (entry.alive && entry.sprite == sprite) {
            if (key)
                *key = entry.key;
            if (window)
                *window = sprite->window;
            return true;
        }
    return false;
}

int RegistryEntryCount()
{
    SpriteRegistry& r = Registry();
    std::lock_guard<std::mutex> guard(r.lock);
    return static_cast<int>(r.entries.size());
}
