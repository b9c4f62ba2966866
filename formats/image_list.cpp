#include "formats/image_list.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "core/rect.h"
#include "core/resample8.h"
#include "formats/pixel_file.h"

namespace {

PixelBuffer* NewBuffer()
{
    auto* buffer = new (std::nothrow) PixelBuffer;
    if (buffer)
        InitPixelBuffer(buffer);
    return buffer;
}

void DeleteBuffer(PixelBuffer* buffer)
{
    if (!buffer)
        return;
    FreePixelBuffer(buffer);
    delete buffer;
}

bool Append(ImageList* list, PixelBuffer* buffer)
{
    try {
        list->images.push_back(buffer);
        return true;
    } catch (...) {
        DeleteBuffer(buffer);
        return false;
    }
}

}  // namespace

ImageList::~ImageList()
{
    ClearImageList(this);
}

void ClearImageList(ImageList* list)
{
    if (!list)
        return;
    for (PixelBuffer* buffer : list->images)
        DeleteBuffer(buffer);
    list->images.clear();
}

void DestroyImageList(ImageList* list)
{
    if (!list)
        return;
    ClearImageList(list);
    list->images.shrink_to_fit();
}

bool LoadImageStrip(ImageList* list, const std::filesystem::path& path, int frameWidth)
{
    if (!list || frameWidth < 1)
        return false;
    ScopedPixelBuffer strip;
    if (!LoadBgra8Image(strip, path))
        return false;
    const int frames = strip->width / frameWidth;
    const int height = strip->height;
    for (int j = 0; j < frames; ++j) {
        PixelBuffer* frame = NewBuffer();
        if (!frame || !AllocBgra8Buffer(frame, frameWidth, height)) {
            DeleteBuffer(frame);
            return false;
        }
        for (int i = 0; i < height; ++i)
            std::memcpy(Bgra8PixelAddress(frame, 0, i), Bgra8PixelAddress(strip, j * frameWidth, i),
                        static_cast<size_t>(frameWidth) * 4);
        if (!Append(list, frame))
            return false;
    }
    return true;
}

bool AppendImageCopy(ImageList* list, const PixelBuffer* image)
{
    if (!list)
        return false;
    PixelBuffer* copy = NewBuffer();
    if (!copy)
        return false;
    if (image && image->data && !CopyBgra8Buffer(copy, image)) {
        DeleteBuffer(copy);
        return false;
    }
    return Append(list, copy);
}

bool AppendImageListCopy(ImageList* dst, const ImageList* src)
{
    if (!dst || !src || dst == src)
        return dst && src;
    for (const PixelBuffer* image : src->images)
        if (!AppendImageCopy(dst, image))
            return false;
    return true;
}

bool AppendImageFile(ImageList* list, const std::filesystem::path& path)
{
    if (!list)
        return false;
    PixelBuffer* image = NewBuffer();
    if (!image)
        return false;
    if (!LoadBgra8Image(image, path)) {
        DeleteBuffer(image);
        return false;
    }
    return Append(list, image);
}

bool AppendImageStrip(ImageList* list, const std::filesystem::path& path, int frameWidth)
{
    ImageList strip;
    if (!LoadImageStrip(&strip, path, frameWidth))
        return false;
    return AppendImageListCopy(list, &strip);
}

bool RescaleImageList(ImageList* list, int width, int first, int end)
{
    if (!list || width < 1)
        return false;
    const int count = static_cast<int>(list->images.size());
    first = std::max(first, 0);
    end = std::min(end, count);
    for (int i = first; i < end; ++i) {
        PixelBuffer* image = list->images[static_cast<size_t>(i)];
        if (!image || !image->data || image->width < 1)
            return false;
        const int64_t height = static_cast<int64_t>(width) * image->height / image->width;
        if (height > INT32_MAX)
            return false;
        ScopedPixelBuffer scaled;
        RectI32 whole{0, 0, 0, 0};
        if (!ScaleBgra8Buffer(image, scaled, width, static_cast<int>(height), 2, &whole))
            return false;
        if (!CopyBgra8Buffer(image, scaled))
            return false;
    }
    return true;
}
