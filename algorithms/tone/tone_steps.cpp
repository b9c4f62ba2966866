#include "algorithms/tone/tone_steps.h"

#include <cstring>
#include <vector>

#include "algorithms/tone/brightness_contrast.h"
#include "algorithms/tone/colour_adjust.h"
#include "algorithms/tone/curves.h"
#include "algorithms/tone/film_adjust.h"
#include "algorithms/tone/threshold.h"
#include "algorithms/tone/tone_maker.h"
#include "core/byte_io.h"

namespace {

ToneStepReplay RunWith(CAlgorithm& algorithm, void* params, PixelBuffer* source, PixelBuffer* destination)
{
    algorithm.source = source;
    algorithm.destination = destination;
    algorithm.params = params;
    return algorithm.Run() ? ToneStepReplay::kDone : ToneStepReplay::kFailed;
}

// A block stored as laid out, its size word the layout's size.
template <typename Algorithm, typename Block>
ToneStepReplay ReplayBlock(const uint8_t* bytes, size_t size, PixelBuffer* source, PixelBuffer* destination)
{
    if (!bytes || size != sizeof(Block) || LoadLE16(bytes) != sizeof(Block))
        return ToneStepReplay::kRefused;
    Block block;
    std::memcpy(&block, bytes, sizeof block);
    Algorithm algorithm;
    return RunWith(algorithm, &block, source, destination);
}

}  // namespace

ToneStepReplay ReplayToneStep(uint16_t stepId, const uint8_t* bytes, size_t size, PixelBuffer* source,
                              PixelBuffer* destination)
{
    switch (stepId) {
    case 1:
        return ReplayBlock<CAFilmAdjust, FilmAdjustParams>(bytes, size, source, destination);
    case 18:
        return ReplayBlock<CBrightnessContrast, BrightnessContrastParams>(bytes, size, source, destination);
    case 19:
        return ReplayBlock<CColorMixer, ColorMixerParams>(bytes, size, source, destination);
    case 20:
        return ReplayBlock<CColorAdjust, ColorAdjustParams>(bytes, size, source, destination);
    case 21:
        return ReplayBlock<CToneMaker, ToneMakerParams>(bytes, size, source, destination);
    case 24:
        return ReplayBlock<CThreshold, ThresholdParams>(bytes, size, source, destination);
    case 22: {
        int32_t mode = -1;
        std::vector<uint16_t> tables;
        if (!bytes || !DecodeCurvesStep(bytes, size, &mode, &tables))
            return ToneStepReplay::kRefused;
        CurveParams block{};
        block.size = sizeof(CurveParams);
        block.channelMode = mode;
        block.entryCount = static_cast<uint32_t>(tables.size());
        block.tables = tables.data();
        CCurve curve;
        return RunWith(curve, &block, source, destination);
    }
    case 23: {
        std::vector<uint16_t> tables;
        if (!bytes || !DecodeHsbCurvesStep(bytes, size, &tables))
            return ToneStepReplay::kRefused;
        CHSBCurve curves;
        return RunWith(curves, tables.data(), source, destination);
    }
    default:
        return ToneStepReplay::kUnknownStep;
    }
}
