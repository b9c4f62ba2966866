// Replayed filter steps from arbitrary bytes: a stored parameter block (any size word, any values)
// read through its step's entry and run on a tiny image: descreening, purple-fringe removal, the chroma key, haze removal,
// shadows and highlights, noise reduction, skin smoothing or sharpening (whose record carries its
// curve). The first byte chooses the step, the next three the image size; the block follows, then
// the pixels (repeated to fill the image). A replay that succeeds must have had settings in range.
#include <cstdint>
#include <cstring>
#include <vector>

#include "algorithms/filters/effect_steps.h"
#include "algorithms/filters/restore_steps.h"
#include "core/byte_io.h"
#include "core/colour.h"
#include "core/pixel_buffer.h"

namespace {

// The steps the first byte chooses from (its remainder by eight).
const StepEntry* const kFilterFuzzSteps[] = {&kDescreenStep,       &kPurpleFringeStep,   &kChromaKeyStep,
                                             &kDefogStep,          &kEnhanceDynamicStep, &kNoiseReductionStep,
                                             &kSkinCleanStep,      &kSharpenStep};
constexpr uint8_t kFilterFuzzStepCount = 8;

bool InRange(int32_t value, int32_t low, int32_t high)
{
    return value >= low && value <= high;
}

// Runs a block the entry has read; true when it ran.
bool RunReadFilterStep(const StepEntry& entry, StepArgs& args, PixelBuffer* source)
{
    ScopedPixelBuffer destination;
    StepRun run;
    run.source = source;
    run.destination = destination;
    if (!entry.run(args, run))
        return false;
    if (!destination->data || destination->width != source->width || destination->height != source->height)
        __builtin_trap();
    volatile uint32_t sum = 0;
    for (int32_t i = 0; i < destination->byteCount; i += 61)
        sum += destination->data[i];
    return true;
}

// The blur, glow and graduated filter steps: first bytes 0xC0 and up (the selector's remainder
// by three picks the step). A block their reader accepts must run.
constexpr uint8_t kEffectStepsFirst = 0xC0;

void ReplayEffectStep(uint8_t selector, const uint8_t* block, PixelBuffer* source)
{
    const StepEntry* const effects[] = {&kGaussBlurStep, &kDiffuseStep, &kGradientStep};
    const StepEntry& entry = *effects[selector % 3];
    const size_t stored = entry.blockBytes ? entry.blockBytes : 8;
    StepArgs args;
    if (entry.read(block, stored, &args, nullptr) && !RunReadFilterStep(entry, args, source))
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
    const uint8_t step = data[0] % kFilterFuzzStepCount;
    const StepEntry& entry = *kFilterFuzzSteps[step];
    const int width = 1 + ((data[1] | (data[2] << 8)) % 300);
    const int height = 1 + data[3] % 48;
    const uint8_t* block = data + kHeader;
    // The sharpening record is the block and its 132 curve samples.
    const size_t blockBytes = &entry == &kSharpenStep ? kSharpenStepBytes : kLargestBlock;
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
    // The player hands over the step's own size of stored bytes; the size word inside may claim
    // anything.
    const size_t stored = entry.blockBytes ? entry.blockBytes : kSharpenStepBytes;
    StepArgs args;
    if (!entry.read(block, stored, &args, nullptr) || !RunReadFilterStep(entry, args, source))
        return 0;
    // A replay that ran had its settings in range.
    const uint8_t* ran = args.block.data();
    bool inRange = true;
    if (&entry == &kChromaKeyStep) {
        ChromaKeyParams params;
        inRange = ChromaKeyParamsFromBytes(ran, args.block.size(), &params) && ChromaKeyParamsInRange(params);
    } else if (&entry == &kDefogStep) {
        inRange = InRange(LoadLE32s(ran + 8), 0, 100);
    } else if (&entry == &kEnhanceDynamicStep) {
        inRange = InRange(LoadLE32s(ran + 8), 0, 100) && InRange(LoadLE32s(ran + 12), 0, 100);
    } else if (&entry == &kSkinCleanStep) {
        inRange = InRange(LoadLE32s(ran + 4), 1, 16) && InRange(LoadLE32s(ran + 8), 0, 100);
    } else if (&entry == &kSharpenStep) {
        inRange = args.real >= 0.0 && args.real <= 1e6 && InRange(args.mode, 0, 100);
    }
    if (!inRange)
        __builtin_trap();
    return 0;
}
