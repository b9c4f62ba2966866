// Recorded tone and colour steps replayed from arbitrary bytes: the first byte picks the step id
// (ids outside the family included), the rest is the stored block. Accepted blocks run on a 16 x 16
// layer. A block that ran must have passed every check its step makes, and a curve block that
// decoded must encode back to the same bytes.
#include <cstdint>
#include <cstring>
#include <vector>

#include "algorithms/tone/brightness_contrast.h"
#include "algorithms/tone/colour_adjust.h"
#include "algorithms/tone/curves.h"
#include "algorithms/tone/film_adjust.h"
#include "algorithms/tone/threshold.h"
#include "algorithms/tone/tone_maker.h"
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

// The checks a block that ran must have passed, by step.
bool RanWithValidBlock(uint16_t id, const uint8_t* bytes, size_t size)
{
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
    case 22: {
        int32_t mode = -1;
        std::vector<uint16_t> tables;
        return DecodeCurvesStep(bytes, size, &mode, &tables) && EncodeCurvesStep(mode, tables.data()) ==
                                                                    std::vector<uint8_t>(bytes, bytes + size);
    }
    case 23: {
        std::vector<uint16_t> tables;
        return DecodeHsbCurvesStep(bytes, size, &tables) &&
               EncodeHsbCurvesStep(tables.data()) == std::vector<uint8_t>(bytes, bytes + size);
    }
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

    const ToneStepReplay result = ReplayToneStep(id, bytes, block.size(), source, destination);
    const bool family = id == 1 || (id >= 18 && id <= 24);
    if (family == (result == ToneStepReplay::kUnknownStep))
        __builtin_trap();
    if (result == ToneStepReplay::kDone) {
        if (!RanWithValidBlock(id, bytes, block.size()))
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
