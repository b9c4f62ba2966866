// The locks of the two thumbnail loader threads. Each loader guards its request queue and every
// picture it writes into a list item with its own lock; readers of those pictures and code that
// deletes items take both, always the first before the second, after the list's own sprite lock.
// Re-entrant, like the loaders' critical sections.
#pragma once

#include <mutex>

class ListPictureWriters;

std::recursive_mutex& ThumbnailLoaderLock(int loader);  // loader 0 or 1

// Holds both loader locks, in their order, for its lifetime.
class ThumbnailLoaderLocks {
public:
    ThumbnailLoaderLocks() : first_(ThumbnailLoaderLock(0)), second_(ThumbnailLoaderLock(1)) {}
    ThumbnailLoaderLocks(const ThumbnailLoaderLocks&) = delete;
    ThumbnailLoaderLocks& operator=(const ThumbnailLoaderLocks&) = delete;

private:
    std::lock_guard<std::recursive_mutex> first_;
    std::lock_guard<std::recursive_mutex> second_;
};

// Both loader locks, in their order, as the picture writers of a list whose items the loaders fill
// (CListSprite::pictureWriters).
ListPictureWriters& ThumbnailLoaderPictureWriters();
