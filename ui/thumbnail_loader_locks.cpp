#include "ui/thumbnail_loader_locks.h"

std::recursive_mutex& ThumbnailLoaderLock(int loader)
{
    static std::recursive_mutex locks[2];
    return locks[loader == 0 ? 0 : 1];
}
