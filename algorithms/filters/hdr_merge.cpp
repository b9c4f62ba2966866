#include "algorithms/filters/hdr_merge.h"

#include <algorithm>

#include "algorithms/filters/filter_support.h"
#include "algorithms/filters/gauss_blur.h"
#include "algorithms/tone/auto_level.h"
#include "core/colour.h"

namespace {

constexpr int kProgressRows = 200;
constexpr unsigned kStretchClipPerMille = 1;

bool SameSize(const PixelBuffer* image, const PixelBuffer* like)
{
    return filters::HasPixels(image) && image->width == like->width && image->height == like->height;
}

}  // namespace

void CHDRMerge::BuildWeightTables(int slope, int weight1, int weight3, uint8_t* l1, uint8_t* l3)
{
    for (int t = 0; t < 65536; ++t) {
        // Integer division truncates toward zero, as the weights' shift is defined.
        const int64_t f = (static_cast<int64_t>(t) - 32768) * slope / 20000;
        l1[t] = static_cast<uint8_t>(std::clamp<int64_t>(weight1 + f, 0, 255));
        l3[t] = static_cast<uint8_t>(std::clamp<int64_t>(256 - static_cast<int64_t>(weight3) + f, 0, 255));
    }
}

bool CHDRMerge::BuildWeightMap()
{
    const PixelBuffer* reference = block.reference;
    ScopedPixelBuffer plane, blurred;
    if (!AllocPlane8Buffer(plane, reference->width, reference->height))
        return false;
    const size_t count = static_cast<size_t>(reference->width) * reference->height;
    const Bgra16Pixel* in = Bgra16Pixels(reference);
    for (size_t i = 0; i < count; ++i)
        plane->data[i] = SrgbEncode(static_cast<uint16_t>((6 * in[i].g + 3 * in[i].r + in[i].b) / 10));
    const PixelBuffer* levels = plane;
    if (block.blur >= 1) {
        CGaussBlur blur;
        if (!blur.BlurMask(plane, blurred, block.blur))
            return false;
        levels = blurred;
    }
    try {
        weightMap.assign(count, 0);
    } catch (...) {
        return false;
    }
    for (size_t i = 0; i < count; ++i)
        weightMap[i] = SrgbDecode(levels->data[i]);
    return true;
}

int CHDRMerge::Run()
{
    if (!params || !filters::HasPixels(source) || !destination)
        return 0;
    block = *static_cast<const HdrMergeParams*>(params);
    if (!CopyBgra16Buffer(destination, source))
        return 0;
    const bool three = block.exposureCount == 3;
    if (block.exposureCount != 2 && !three)
        return 0;
    // Weights are per output pixel of the reference, so every picture must be the source's size.
    if (!SameSize(block.exposure1, source) || !SameSize(block.exposure3, source) ||
        (three && !SameSize(block.exposure2, source)) || !SameSize(block.reference, source))
        return 0;

    std::vector<uint8_t> l1(65536), l3(65536);
    BuildWeightTables(block.slope, block.weight1, block.weight3, l1.data(), l3.data());
    if (!BuildWeightMap())
        return 0;

    const int width = source->width, height = source->height;
    for (int y = 0; y < height; ++y) {
        Bgra16Pixel* out = Bgra16Row(destination, y);
        const uint16_t* map = weightMap.data() + static_cast<size_t>(y) * width;
        for (int x = 0; x < width; ++x) {
            const int t = map[x];
            // A middle weight below zero (shares 1 and 3 above 256 together) is taken as none.
            const int weights[3] = {l1[t], three ? std::max(0, l3[t] - l1[t]) : 0, 256 - l3[t]};
            const PixelBuffer* exposures[3] = {block.exposure1, three ? block.exposure2 : nullptr, block.exposure3};
            const AlignmentMatrix* matrices[3] = {&block.alignment1, &block.alignment2, &block.alignment3};
            uint64_t sumB = 0, sumG = 0, sumR = 0, sumW = 0;
            for (int e = 0; e < 3; ++e) {
                Bgra16Pixel sample;
                if (!exposures[e] || !SampleAffineBilinear16(exposures[e], x, y, matrices[e], &sample))
                    continue;
                const uint64_t w = static_cast<uint64_t>(weights[e]);
                sumB += w * sample.b;
                sumG += w * sample.g;
                sumR += w * sample.r;
                sumW += w;
            }
            // No contributor, or only ones of weight 0: the source's pixel stays.
            if (sumW == 0)
                continue;
            out[x].b = static_cast<uint16_t>(sumB / sumW);
            out[x].g = static_cast<uint16_t>(sumG / sumW);
            out[x].r = static_cast<uint16_t>(sumR / sumW);
        }
        if (y % kProgressRows == 0)
            SetProgress(static_cast<int>(static_cast<int64_t>(y) * 100 / height));
    }

    ScopedPixelBuffer stretched;
    CAutoLevel autoLevel;
    filters::SilenceAsStepOf(autoLevel, this);
    if (autoLevel.AutoContrast(destination, stretched, kStretchClipPerMille) && stretched->data &&
        stretched->byteCount == destination->byteCount)
        std::copy(stretched->data, stretched->data + stretched->byteCount, destination->data);
    return 1;
}
