#include "algorithms/tone/tone_steps.h"

#include <iterator>
#include <vector>

#include "algorithms/tone/auto_level.h"
#include "algorithms/tone/white_balance.h"
#include "core/byte_io.h"

namespace {

// ---- Writers: the stored bytes, field by field, little-endian --------------------------------

StepBytes FilmStepBytes(const FilmAdjustParams& b)
{
    StepBytes out(28, 0);
    StoreLE16(out.data(), 28);
    const int32_t fields[] = {b.exposure, b.dynamicRange, b.temperature, b.colourBoost, b.grain, b.sharpness};
    for (int i = 0; i < 6; ++i)
        StoreLE32(out.data() + 4 + 4 * i, static_cast<uint32_t>(fields[i]));
    return out;
}

StepBytes LinearFlagStepBytes(const uint8_t& linear)
{
    return {linear};
}

StepBytes BrightnessContrastStepBytes(const BrightnessContrastParams& b)
{
    StepBytes out(12, 0);
    StoreLE16(out.data(), 12);
    StoreLE32(out.data() + 4, static_cast<uint32_t>(b.brightness));
    StoreLE32(out.data() + 8, static_cast<uint32_t>(b.contrast));
    return out;
}

StepBytes ColourMixerStepBytes(const ColorMixerParams& b)
{
    StepBytes out(72, 0);
    StoreLE16(out.data(), 72);
    StoreLE32(out.data() + 4, static_cast<uint32_t>(b.luminanceMode));
    const MixerRow* rows[4] = {&b.red, &b.green, &b.blue, &b.luminance};
    for (int i = 0; i < 4; ++i) {
        const int32_t fields[4] = {rows[i]->weightR, rows[i]->weightG, rows[i]->weightB, rows[i]->constant};
        for (int j = 0; j < 4; ++j)
            StoreLE32(out.data() + 8 + 16 * i + 4 * j, static_cast<uint32_t>(fields[j]));
    }
    return out;
}

StepBytes ColourAdjustStepBytes(const ColorAdjustParams& b)
{
    StepBytes out(56, 0);
    StoreLE16(out.data(), 56);
    const int32_t fields[] = {b.mode,     b.red,        b.green,    b.blue,    b.hue,      b.saturation, b.lightness,
                              b.hueRange, b.rangeStart, b.fullStart, b.fullEnd, b.rangeEnd, b.rangeOffset};
    for (size_t i = 0; i < std::size(fields); ++i)
        StoreLE32(out.data() + 4 + 4 * i, static_cast<uint32_t>(fields[i]));
    return out;
}

StepBytes ToneMakerStepBytes(const ToneMakerParams& b)
{
    StepBytes out(48, 0);
    StoreLE16(out.data(), 48);
    const int32_t fields[] = {b.redWeight, b.greenWeight, b.blueWeight, b.monochrome, b.strength};
    for (int i = 0; i < 5; ++i)
        StoreLE32(out.data() + 4 + 4 * i, static_cast<uint32_t>(fields[i]));
    const uint64_t colours[] = {b.shadow, b.midtone, b.highlight};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 4; ++j)
            StoreLE16(out.data() + 24 + 8 * i + 2 * j, static_cast<uint16_t>(colours[i] >> (16 * j)));
    return out;
}

StepBytes CurvesStepBytes(const CurvesStepParams& p)
{
    return EncodeCurvesStep(p.channelMode, p.tables);
}

StepBytes HsbCurvesStepBytes(const HsbCurvesStepParams& p)
{
    return EncodeHsbCurvesStep(p.tables);
}

StepBytes ThresholdStepBytes(const ThresholdParams& b)
{
    StepBytes out(20, 0);
    StoreLE16(out.data(), 20);
    StoreLE32(out.data() + 4, static_cast<uint32_t>(b.method));
    StoreLE32(out.data() + 8, static_cast<uint32_t>(b.level));
    StoreLE32(out.data() + 12, static_cast<uint32_t>(b.softness));
    StoreLE32(out.data() + 16, static_cast<uint32_t>(b.area));
    return out;
}

// ---- Readers and runs ------------------------------------------------------------------------

bool ReadNoToneParams(const uint8_t*, size_t, StepArgs*, std::string*)
{
    return true;
}

bool ReadLinearFlag(const uint8_t* bytes, size_t size, StepArgs* out, std::string*)
{
    out->block.assign(1, size && bytes ? bytes[0] : 0);
    return true;
}

bool RunAutoLevels(StepArgs& args, StepRun& run)
{
    return ReplayAutoLevelsStep(run.source, run.destination, args.block[0]);
}

bool RunAutoContrast(StepArgs& args, StepRun& run)
{
    return ReplayAutoContrastStep(run.source, run.destination, args.block[0]);
}

bool RunAutoWhiteBalance(StepArgs&, StepRun& run)
{
    // An all-zero grey point (mode 0) makes the balance find the white point itself.
    GreyPointParams block{};
    CWhiteBalance balance;
    return RunStepAlgorithm(balance, &block, run);
}

bool ReadCurves(const uint8_t* bytes, size_t size, StepArgs* out, std::string* why)
{
    // One curve (modes 0 and 4) or three (1 to 3); any other mode leaves no table to run.
    if (size != 1 + kCurvePointsBytes && size != 1 + 3 * kCurvePointsBytes)
        return RefuseStep(why, "curve step of a wrong length");
    if (!DecodeCurvesStep(bytes, size, &out->mode, &out->tables))
        return RefuseStep(why, "unknown curve mode");
    return true;
}

bool RunCurves(StepArgs& args, StepRun& run)
{
    CurveParams block{};
    block.size = sizeof(CurveParams);
    block.channelMode = args.mode;
    block.entryCount = static_cast<uint32_t>(args.tables.size());
    block.tables = args.tables.data();
    CCurve curve;
    return RunStepAlgorithm(curve, &block, run);
}

bool ReadHsbCurves(const uint8_t* bytes, size_t size, StepArgs* out, std::string* why)
{
    if (size != kHsbCurvesStepBytes || !DecodeHsbCurvesStep(bytes, size, &out->tables))
        return RefuseStep(why, "hue curve step of a wrong length");
    return true;
}

bool RunHsbCurves(StepArgs& args, StepRun& run)
{
    CHSBCurve curves;
    return RunStepAlgorithm(curves, args.tables.data(), run);
}

}  // namespace

const StepEntryOf<FilmAdjustParams> kFilmStep{{1, u"hisFilmAdjust", 8, StepForm::kBlock, sizeof(FilmAdjustParams),
                                                WriteStepAs<FilmAdjustParams, FilmStepBytes>,
                                                ReadCheckedBlockStep<FilmAdjustParams, FilmAdjustParamsValid>,
                                                RunBlockStep<CAFilmAdjust>}};
const StepEntryOf<uint8_t> kAutoLevelsStep{{13, u"hisAutoLevel", 5, StepForm::kFlag, 0,
                                            WriteStepAs<uint8_t, LinearFlagStepBytes>, ReadLinearFlag, RunAutoLevels}};
const StepEntryOf<uint8_t> kAutoContrastStep{{14, u"hisAutoContrast", 5, StepForm::kFlag, 0,
                                              WriteStepAs<uint8_t, LinearFlagStepBytes>, ReadLinearFlag,
                                              RunAutoContrast}};
const StepEntryOf<NoStepParams> kAutoWhiteBalanceStep{{15, u"menuColorAuto", 15, StepForm::kNone, 0,
                                                       WriteStepAs<NoStepParams, WriteNoStepParams>, ReadNoToneParams,
                                                       RunAutoWhiteBalance}};
const StepEntryOf<BrightnessContrastParams> kBrightnessContrastStep{
    {18, u"hisBricon", 5, StepForm::kBlock, sizeof(BrightnessContrastParams),
     WriteStepAs<BrightnessContrastParams, BrightnessContrastStepBytes>, ReadCheckedBlockStep<BrightnessContrastParams, BrightnessContrastParamsValid>,
     RunBlockStep<CBrightnessContrast>}};
const StepEntryOf<ColorMixerParams> kColourMixerStep{{19, u"hisColorMix", 8, StepForm::kBlock, sizeof(ColorMixerParams),
                                                      WriteStepAs<ColorMixerParams, ColourMixerStepBytes>,
                                                      ReadCheckedBlockStep<ColorMixerParams, ColorMixerParamsValid>, RunBlockStep<CColorMixer>}};
const StepEntryOf<ColorAdjustParams> kColourAdjustStep{
    {20, u"hisAdjColor", 15, StepForm::kBlock, sizeof(ColorAdjustParams),
     WriteStepAs<ColorAdjustParams, ColourAdjustStepBytes>,
     ReadCheckedBlockStep<ColorAdjustParams, ColorAdjustParamsValid>, RunBlockStep<CColorAdjust>}};
const StepEntryOf<ToneMakerParams> kToneMakerStep{{21, u"hisToneMaker", 15, StepForm::kBlock, sizeof(ToneMakerParams),
                                                   WriteStepAs<ToneMakerParams, ToneMakerStepBytes>,
                                                   ReadCheckedBlockStep<ToneMakerParams, ToneMakerParamsValid>,
                                                   RunBlockStep<CToneMaker>}};
const StepEntryOf<CurvesStepParams> kCurvesStep{{22, u"hisCurve", 5, StepForm::kCurves, 0,
                                                 WriteStepAs<CurvesStepParams, CurvesStepBytes>, ReadCurves,
                                                 RunCurves}};
const StepEntryOf<HsbCurvesStepParams> kHsbCurvesStep{{23, u"hisHSBCurve", 5, StepForm::kHsbCurves, 0,
                                                       WriteStepAs<HsbCurvesStepParams, HsbCurvesStepBytes>,
                                                       ReadHsbCurves, RunHsbCurves}};
const StepEntryOf<ThresholdParams> kThresholdStep{{24, u"hisThreshold", 25, StepForm::kBlock, sizeof(ThresholdParams),
                                                   WriteStepAs<ThresholdParams, ThresholdStepBytes>,
                                                   ReadCheckedBlockStep<ThresholdParams, ThresholdParamsValid>, RunBlockStep<CThreshold>}};

std::span<const StepEntry* const> ToneSteps()
{
    static const StepEntry* const steps[] = {&kFilmStep,         &kAutoLevelsStep,   &kAutoContrastStep,
                                             &kAutoWhiteBalanceStep, &kBrightnessContrastStep, &kColourMixerStep,
                                             &kColourAdjustStep, &kToneMakerStep,    &kCurvesStep,
                                             &kHsbCurvesStep,    &kThresholdStep};
    return steps;
}
