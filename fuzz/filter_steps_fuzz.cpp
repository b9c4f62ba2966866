// Replayed filter steps from arbitrary bytes: a stored parameter block (any size word, any values)
// run on a tiny image through descreening, purple-fringe removal, the chroma key, haze removal,
// shadows and highlights, noise reduction, skin smoothing or sharpening (whose record carries its
// curve). The first byte chooses the step, the next three the image size; the block follows, then
// the pixels (repeated to fill the image). A replay that succeeds must have had settings in range.
#include <cstdint>
#include <cstring>
#include <vector>

#include "algorithms/filters/chroma_key.h"
#include "algorithms/filters/defog.h"
#include "algorithms/filters/descreen.h"
#include "algorithms/filters/diffuse_filter.h"
#include "algorithms/filters/effect_steps.h"
#include "algorithms/filters/gauss_blur.h"
#include "algorithms/filters/gradient_filter.h"
#include "algorithms/filters/enhance_dynamic.h"
#include "algorithms/filters/noise_reduction.h"
#include "algorithms/filters/purple_fringe.h"
#include "algorithms/filters/sharpen.h"
#include "algorithms/filters/skin_clean.h"
#include "core/byte_io.h"
#include "core/colour.h"
#include "core/pixel_buffer.h"

namespace {

enum FilterStep : uint8_t {
    kStepDescreen = 0,
    kStepPurpleFringe = 1,
    kStepChromaKey = 2,
    kStepDefog = 3,
    kStepEnhanceDynamic = 4,
    kStepNoiseReduction = 5,
    kStepSkinClean = 6,
    kStepSharpen = 7,
    kStepCount = 8,
};

template <typename Algorithm>
int Replay(Algorithm& algorithm, const uint8_t* block, size_t blockSize, PixelBuffer* source)
{
    // The player hands over a buffer of the step's own size; the size word inside may claim anything.
    std::vector<uint8_t> params(blockSize, 0);
    std::memcpy(params.data(), block, blockSize);
    ScopedPixelBuffer destination;
    algorithm.source = source;
    algorithm.destination = destination;
    algorithm.params = params.data();
    const int result = algorithm.Run();
    if (result && destination->data) {
        volatile uint32_t sum = 0;
        for (int32_t i = 0; i < destination->byteCount; i += 61)
            sum += destination->data[i];
    }
    return result;
}

bool InRange(int32_t value, int32_t low, int32_t high)
{
    return value >= low && value <= high;
}

// The blur, glow and graduated filter steps: first bytes 0xC0 and up (the selector's remainder
// by three picks the step). The stored bytes go through the replay's reader; a block it accepts
// must run, one it refuses is never run.
constexpr uint8_t kEffectStepsFirst = 0xC0;

void ReplayEffectStep(uint8_t selector, const uint8_t* block, PixelBuffer* source)
{
    ScopedPixelBuffer destination;
    int result = 0;
    switch (selector % 3) {
    case 0: {
        double radius = 0;
        if (!GaussBlurStepFromBytes(block, 8, &radius))
            return;
        CGaussBlur blur;
        blur.source = source;
        blur.destination = destination;
        blur.params = &radius;
        result = blur.Run();
        break;
    }
    case 1: {
        DiffuseParams params{};
        if (!DiffuseStepFromBytes(block, sizeof(DiffuseParams), &params))
            return;
        CDiffuseFilter glow;
        glow.source = source;
        glow.destination = destination;
        glow.params = &params;
        result = glow.Run();
        break;
    }
    default: {
        GradientFilterParams params{};
        if (!GradientStepFromBytes(block, sizeof(GradientFilterParams), &params))
            return;
        CGradientFilter gradient;
        gradient.source = source;
        gradient.destination = destination;
        gradient.params = &params;
        result = gradient.Run();
        break;
    }
    }
    if (!result || destination->width != source->width || destination->height != source->height)
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool tables = [] {
        BuildGammaTables();
        return true;
    }();
    (void)tables;
    constexpr size_t kHeader = 4;
    constexpr size_t kLargestBlock = sizeof(ChromaKeyParams);
    static_assert(kLargestBlock >= sizeof(PurpleFringeParams) && kLargestBlock >= sizeof(DescreenParams));
    if (size < kHeader + kLargestBlock)
        return 0;
    const uint8_t step = data[0] % kStepCount;
    const int width = 1 + ((data[1] | (data[2] << 8)) % 300);
    const int height = 1 + data[3] % 48;
    const uint8_t* block = data + kHeader;
    // The sharpening record is the block and its 132 curve samples.
    const size_t blockBytes = step == kStepSharpen ? kSharpenStepBytes : kLargestBlock;
    if (size < kHeader + blockBytes)
        return 0;
    const uint8_t* pixels = block + blockBytes;
    const size_t pixelBytes = size - kHeader - blockBytes;

    ScopedPixelBuffer source;
    if (!AllocBgra16Buffer(source, width, height))
        return 0;
    uint8_t* bytes = source->data;
    for (int32_t i = 0; i < source->byteCount; ++i)
        bytes[i] = pixelBytes ? pixels[static_cast<size_t>(i) % pixelBytes] : static_cast<uint8_t>(i * 37);

    if (data[0] >= kEffectStepsFirst) {
        ReplayEffectStep(data[0], block, source);
        return 0;
    }
    switch (step) {
    case kStepDescreen: {
        CDescreen descreen;
        Replay(descreen, block, sizeof(DescreenParams), source);
        break;
    }
    case kStepPurpleFringe: {
        CPurpleFringe fringe;
        Replay(fringe, block, sizeof(PurpleFringeParams), source);
        break;
    }
    case kStepChromaKey: {
        // The stored bytes as the player reads them: field by field, then the block as it stands
        // (an out-of-range block must be refused, not run).
        ChromaKeyParams params;
        if (!ChromaKeyParamsFromBytes(block, sizeof(ChromaKeyParams), &params))
            break;
        CChromakey key;
        ScopedPixelBuffer destination;
        key.source = source;
        key.destination = destination;
        key.params = &params;
        const int result = key.Run();
        // The run takes as many bytes as the size word says over its defaults: the block it ran
        // with is the one that must have been in range.
        if (result && !ChromaKeyParamsInRange(key.block))
            __builtin_trap();
        break;
    }
    case kStepDefog: {
        CDefog defog;
        if (Replay(defog, block, sizeof(DefogParams), source) && !InRange(LoadLE32s(block + 8), 0, 100))
            __builtin_trap();
        break;
    }
    case kStepEnhanceDynamic: {
        CEnhanceDynamic enhance;
        if (Replay(enhance, block, sizeof(EnhanceDynamicParams), source) &&
            (!InRange(LoadLE32s(block + 8), 0, 100) || !InRange(LoadLE32s(block + 12), 0, 100)))
            __builtin_trap();
        break;
    }
    case kStepNoiseReduction: {
        CNoiseReduction reduction;
        Replay(reduction, block, sizeof(NoiseReductionParams), source);
        break;
    }
    case kStepSkinClean: {
        CSkinClean skin;
        if (Replay(skin, block, sizeof(SkinCleanParams), source) &&
            (!InRange(LoadLE32s(block + 4), 1, 16) || !InRange(LoadLE32s(block + 8), 0, 100)))
            __builtin_trap();
        break;
    }
    case kStepSharpen: {
        SharpenParams params{};
        std::vector<uint16_t> table;
        if (!DecodeSharpenStep(block, kSharpenStepBytes, &params, &table))
            break;
        CSharpen sharpen;
        ScopedPixelBuffer destination;
        sharpen.source = source;
        sharpen.destination = destination;
        sharpen.params = &params;
        if (sharpen.Run() && (!(params.sigma >= 0.0 && params.sigma <= 1e6) || !InRange(params.amount, 0, 100)))
            __builtin_trap();
        break;
    }
    default:
        break;
    }
    return 0;
}
