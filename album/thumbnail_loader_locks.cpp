#include "album/thumbnail_loader_locks.h"

#include "ui/list_sprite.h"

std::recursive_mutex& ThumbnailLoaderLock(int loader)
{
    static std::recursive_mutex locks[2];
    return locks[loader == 0 ? 0 : 1];
}

namespace {

class ThumbnailLoaderWriters final : public ListPictureWriters {
public:
    void LockWriters() override
    {
        ThumbnailLoaderLock(0).lock();
        ThumbnailLoaderLock(1).lock();
    }
    void UnlockWriters() override
    {
        ThumbnailLoaderLock(1).unlock();
        ThumbnailLoaderLock(0).unlock();
    }
};

}  // namespace

ListPictureWriters& ThumbnailLoaderPictureWriters()
{
    static ThumbnailLoaderWriters writers;
    return writers;
}
