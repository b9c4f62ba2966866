// Recorded tone and colour steps replayed from arbitrary bytes through their entries: the first
// byte picks the step id (ids outside the family included), the rest is the stored block. Accepted
// blocks run on a 16 x 16 layer. A block that ran must have had values in range, a block's reading
// must read again as itself, and a curve block that was read must be written back to the same bytes.
#include <cstdint>
#include <cstring>
#include <vector>

#include "algorithms/tone/tone_steps.h"
#include "core/byte_io.h"
#include "core/colour.h"
#include "core/pixel_buffer.h"

namespace {

template <typename Block>
Block Load(const uint8_t* bytes)
{
    Block block;
    std::memcpy(&block, bytes, sizeof block);
    return block;
}

bool In(int v, int lo, int hi)
{
    return v >= lo && v <= hi;
}

bool MixerRowValid(const MixerRow& row)
{
    const int32_t v[4] = {row.weightR, row.weightG, row.weightB, row.constant};
    for (int32_t x : v)
        if (!In(x, -kMixerPercentLimit, kMixerPercentLimit))
            return false;
    return true;
}

// The checks a block that ran must have passed, by step: `read` is the block as the entry read it
// (fixed blocks normalised to their layout; curves are checked by their round trip).
bool RanWithValidBlock(uint16_t id, const std::vector<uint8_t>& read)
{
    const uint8_t* bytes = read.data();
    const size_t size = read.size();
    auto fixed = [&](size_t layout) { return size == layout && LoadLE16(bytes) == layout; };
    switch (id) {
    case 1:
        return fixed(sizeof(FilmAdjustParams)) && FilmAdjustParamsValid(Load<FilmAdjustParams>(bytes));
    case 18: {
        if (!fixed(sizeof(BrightnessContrastParams)))
            return false;
        const auto b = Load<BrightnessContrastParams>(bytes);
        return In(b.brightness, -100, 100) && In(b.contrast, -100, 100);
    }
    case 19: {
        if (!fixed(sizeof(ColorMixerParams)))
            return false;
        const auto m = Load<ColorMixerParams>(bytes);
        return MixerRowValid(m.red) && MixerRowValid(m.green) && MixerRowValid(m.blue) && MixerRowValid(m.luminance);
    }
    case 20:
        return fixed(sizeof(ColorAdjustParams)) && ColorAdjustParamsValid(Load<ColorAdjustParams>(bytes));
    case 21:
        return fixed(sizeof(ToneMakerParams)) && ToneMakerParamsValid(Load<ToneMakerParams>(bytes));
    case 24: {
        if (!fixed(sizeof(ThresholdParams)))
            return false;
        const auto t = Load<ThresholdParams>(bytes);
        return In(t.level, 0, 100) && In(t.softness, 0, 100) && In(t.area, 0, 100);
    }
    case 13:
    case 14:
    case 15:
    case 22:
    case 23:
        return true;
    default:
        return false;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool tables = [] {
        BuildGammaTables();
        return true;
    }();
    (void)tables;
    if (size < 1)
        return 0;
    // Ids 0..31: the family and its neighbours, so that most inputs reach a decoder.
    const uint16_t id = data[0] % 32;
    // The block as the history hands it over: a buffer of exactly the stored size.
    const std::vector<uint8_t> block(data + 1, data + size);
    const uint8_t* bytes = block.empty() ? nullptr : block.data();

    ScopedPixelBuffer source, destination;
    if (!AllocBgra16Buffer(source, 16, 16))
        return 0;
    auto* px = Bgra16Pixels(source);
    for (int i = 0; i < 256; ++i)
        px[i] = {static_cast<uint16_t>(i * 257), static_cast<uint16_t>((i * 7919) & 0xFFFF),
                 static_cast<uint16_t>(65535 - i * 251), static_cast<uint16_t>(i & 1 ? 65535 : i * 200)};
    const std::vector<uint8_t> before(source->data, source->data + source->byteCount);

    const StepEntry* entry = FindStepEntry(ToneSteps(), id);
    const bool family = id == 1 || (id >= 13 && id <= 15) || (id >= 18 && id <= 24);
    if (family != (entry != nullptr))
        __builtin_trap();
    StepArgs args;
    if (!entry || !entry->read(bytes, block.size(), &args, nullptr))
        return 0;
    // What a reading makes of a block is a block that reads as itself.
    StepArgs again;
    if (!args.block.empty() &&
        (!entry->read(args.block.data(), args.block.size(), &again, nullptr) || again.block != args.block))
        __builtin_trap();
    // The writer gives back exactly the curve bytes that were read.
    if ((id == 22 && kCurvesStep.Write({args.mode, args.tables.data()}) != block) ||
        (id == 23 && kHsbCurvesStep.Write({args.tables.data()}) != block))
        __builtin_trap();
    StepRun run;
    run.source = source;
    run.destination = destination;
    if (entry->run(args, run)) {
        if (!RanWithValidBlock(id, args.block))
            __builtin_trap();
        if (!destination->data || destination->width != 16 || destination->height != 16)
            __builtin_trap();
        // Every result byte is read, so that an unwritten one shows under the sanitizers.
        uint32_t sum = 0;
        for (int32_t i = 0; i < destination->byteCount; ++i)
            sum += destination->data[i];
        if (sum == UINT32_MAX)
            __builtin_trap();
    }
    // The source is the user's saved layer: a replay only ever reads it.
    if (std::memcmp(source->data, before.data(), before.size()) != 0)
        __builtin_trap();
    return 0;
}
