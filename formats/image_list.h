// ImageList: an ordered list of owned Bgra8 buffers (skin strips, icon strips, menu icons,
// thumbnails). The list owns every buffer it points to; clearing or destroying it frees them.
// Not locked: a list shared between threads is guarded by its owner.
#pragma once

#include <filesystem>
#include <vector>

#include "core/pixel_buffer.h"

struct ImageList {
    ImageList() = default;
    ~ImageList();
    ImageList(const ImageList&) = delete;
    ImageList& operator=(const ImageList&) = delete;

    std::vector<PixelBuffer*> images;
};

// Frees every buffer and leaves the list empty (storage kept).
void ClearImageList(ImageList* list);
// ClearImageList, then releases the list's storage.
void DestroyImageList(ImageList* list);

// Loads the image file and appends its floor(width / frameWidth) frames of frameWidth x height,
// left to right; columns beyond the last whole frame are dropped. Entries already in the list are
// left alone. False when frameWidth < 1, loading fails or a frame cannot be allocated (frames
// appended before stay).
bool LoadImageStrip(ImageList* list, const std::filesystem::path& path, int frameWidth);
// Appends a deep copy of image (an empty record for an empty image). False only when the copy
// cannot be allocated.
bool AppendImageCopy(ImageList* list, const PixelBuffer* image);
// Appends deep copies of all of src's images in order; false at the first that fails.
bool AppendImageListCopy(ImageList* dst, const ImageList* src);
// Loads one image file and appends it; false (nothing appended) when loading fails.
bool AppendImageFile(ImageList* list, const std::filesystem::path& path);
// LoadImageStrip into a temporary list, then appends copies of its frames.
bool AppendImageStrip(ImageList* list, const std::filesystem::path& path, int frameWidth);
// Scales the images at [first, end) to `width` wide, keeping the aspect ratio (height =
// width x height / old width, integer division) with 2 x 2 box samples per output pixel. The range
// is clipped to the list. False at the first image that fails; images before it stay rescaled.
bool RescaleImageList(ImageList* list, int width, int first, int end);
