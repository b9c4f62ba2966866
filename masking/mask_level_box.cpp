#include "masking/mask_level_box.h"

#include <algorithm>
#include <mutex>

#include "algorithms/resample/image_size.h"

std::vector<uint16_t> IdentityLevelTable()
{
    std::vector<uint16_t> table(65536);
    for (size_t i = 0; i < table.size(); ++i)
        table[i] = static_cast<uint16_t>(i);
    return table;
}

std::array<uint8_t, 256> MaskLevelTable(const std::vector<uint16_t>& table)
{
    std::array<uint8_t, 256> out{};
    for (int j = 0; j < 256; ++j)
        out[j] = table.size() == 65536 ? static_cast<uint8_t>(table[257 * j] >> 8) : static_cast<uint8_t>(j);
    return out;
}

void ApplyMaskLevelTable(PixelBuffer* working, const std::vector<uint16_t>& table)
{
    if (!working || !working->data || table.size() != 65536)
        return;
    Bgra16Pixel* pixels = Bgra16Pixels(working);
    const size_t count = static_cast<size_t>(working->width) * working->height;
    for (size_t i = 0; i < count; ++i)
        pixels[i].a = table[pixels[i].a];
}

void MaskLevelPreviewSize(int width, int height, int* previewWidth, int* previewHeight)
{
    if (width >= height) {
        *previewWidth = kMaskLevelPreviewSide;
        *previewHeight = width > 0 ? static_cast<int>(static_cast<int64_t>(height) * kMaskLevelPreviewSide / width) : 1;
    } else {
        *previewHeight = kMaskLevelPreviewSide;
        *previewWidth = static_cast<int>(static_cast<int64_t>(width) * kMaskLevelPreviewSide / height);
    }
    // A long thin image would give a side of 0.
    *previewWidth = std::max(1, *previewWidth);
    *previewHeight = std::max(1, *previewHeight);
}

bool BuildMaskLevelPreview(const PixelBuffer* working, PixelBuffer* preview)
{
    if (!working || !working->data || working->width <= 0 || working->height <= 0)
        return false;
    int w = 0, h = 0;
    MaskLevelPreviewSize(working->width, working->height, &w, &h);
    if (!ResampleBilinear(nullptr, working, preview, w, h))
        return false;
    Bgra16Pixel* pixels = Bgra16Pixels(preview);
    for (int i = 0; i < w * h; ++i)
        pixels[i].b = pixels[i].g = pixels[i].r = pixels[i].a;
    return true;
}

bool CMaskLevelBox::Make(CSprite* parentSprite, const RECT& place)
{
    if (!Create(parentSprite, nullptr, kMaskLevelCurveId, &place, 2))
        return false;
    SetScale(2, 2);
    CurveBoxPoint start, end;
    start.x = start.y = 0;
    start.kind = kCurvePointEnd;
    end.x = end.y = 65535;
    end.kind = kCurvePointEnd;
    end.tag = ~uint64_t{0};
    SetPoints({start, end});
    BuildLut(true);
    parentSprite->AddChild(this);
    return true;
}

void CMaskLevelBox::PreparePreview(const PixelBuffer* working)
{
    pendingReady = BuildMaskLevelPreview(working, pending);
}

void CMaskLevelBox::TakePreview()
{
    if (!pendingReady)
        return;
    pendingReady = false;
    std::lock_guard<std::recursive_mutex> guard(lock);
    std::swap(*preview.get(), *pending.get());
    FreePixelBuffer(pending);
    SetSource(preview);
    BuildHistograms();
    dirty = 1;
}
