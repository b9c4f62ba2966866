#include "app/contracts/cutout_pages.h"

#include <cstring>
#include <new>
#include <utility>

namespace {

bool WorkspaceIsBgra16Image(const PixelBuffer* image)
{
    return image && image->data && image->width > 0 && image->height > 0 &&
           static_cast<int64_t>(image->byteCount) == PixelBufferBytes(image->width, image->height, 8);
}

}  // namespace

bool MaskWorkspace::SetImage(const PixelBuffer* source)
{
    if (!WorkspaceIsBgra16Image(source))
        return false;
    std::lock_guard<std::mutex> guard(imageLock);
    PixelBuffer* images[2] = {working_.get(), reference_.get()};
    for (PixelBuffer* image : images) {
        if (image->data && image->byteCount == source->byteCount) {
            std::memcpy(image->data, source->data, source->byteCount);
            image->width = source->width;
            image->height = source->height;
            image->pixelCount = source->pixelCount;
            continue;
        }
        ScopedPixelBuffer copy;
        if (!CopyBgra16Buffer(copy, source))
            return false;
        std::swap(*image, *copy.get());
    }
    changed = 1;
    return true;
}

bool MaskWorkspace::AddRegionPlanes()
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    try {
        for (int i = 0; i < 3; ++i)
            planes_.push_back(std::make_unique<ScopedPixelBuffer>());
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

void MaskWorkspace::ClearPlanes()
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    planes_.clear();
}

int MaskWorkspace::PlaneCount()
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    return static_cast<int>(planes_.size());
}

PixelBuffer* MaskWorkspace::Plane(int index)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    return index >= 0 && index < static_cast<int>(planes_.size()) ? planes_[index]->get() : nullptr;
}

