#include "algorithms/filters/restore_steps.h"

#include <initializer_list>

#include "core/byte_io.h"

namespace {

void StoreRestoreFields(StepBytes& out, size_t offset, std::initializer_list<int32_t> fields)
{
    for (int32_t f : fields) {
        StoreLE32(out.data() + offset, static_cast<uint32_t>(f));
        offset += 4;
    }
}

StepBytes NoiseReductionStepBytes(const NoiseReductionParams& b)
{
    StepBytes out(20, 0);
    StoreLE16(out.data(), 20);
    StoreRestoreFields(out, 4, {b.strength, b.reduceColourNoise, b.colourOnly});
    out[16] = b.style;
    return out;
}

StepBytes DefogStepBytes(const DefogParams& b)
{
    StepBytes out(12, 0);
    StoreLE16(out.data(), 12);
    StoreRestoreFields(out, 4, {b.window, b.amount});
    return out;
}

StepBytes DescreenStepBytes(const DescreenParams& b)
{
    StepBytes out(16, 0);
    StoreLE16(out.data(), 16);
    StoreRestoreFields(out, 4, {b.patternSize, b.descreenStrength, b.lumaOnly});
    return out;
}

StepBytes PurpleFringeStepBytes(const PurpleFringeParams& b)
{
    StepBytes out(24, 0);
    StoreLE16(out.data(), 24);
    StoreRestoreFields(out, 4, {b.fringeMode, b.redScale, b.blueScale});
    for (int i = 0; i < 4; ++i)
        StoreLE16(out.data() + 16 + 2 * i, b.fringeColour[i]);
    return out;
}

StepBytes EnhanceDynamicStepBytes(const EnhanceDynamicParams& b)
{
    StepBytes out(16, 0);
    StoreLE16(out.data(), 16);
    StoreRestoreFields(out, 4, {b.enhanceMode, b.shadows, b.highlights});
    return out;
}

StepBytes SkinCleanStepBytes(const SkinCleanParams& b)
{
    StepBytes out(40, 0);
    StoreLE16(out.data(), 40);
    StoreRestoreFields(out, 4, {b.radius, b.amount, b.moreLight, b.morePink, b.useNoiseReduction, b.fakeTexture});
    StoreLE16(out.data() + 32, b.skinColour.b);
    StoreLE16(out.data() + 34, b.skinColour.g);
    StoreLE16(out.data() + 36, b.skinColour.r);
    StoreLE16(out.data() + 38, b.skinColour.a);
    return out;
}

StepBytes ChromaKeyStepBytes(const ChromaKeyParams& b)
{
    StepBytes out(kChromaKeyBlockSize, 0);
    ChromaKeyParamsToBytes(b, out.data());
    return out;
}

bool ReadChromaKey(const uint8_t* bytes, size_t size, StepArgs* out, std::string* why)
{
    ChromaKeyParams block;
    if (!NormaliseStepBlock(bytes, size, sizeof(ChromaKeyParams), &out->block, why))
        return false;
    if (!ChromaKeyParamsFromBytes(out->block.data(), out->block.size(), &block) || !ChromaKeyParamsInRange(block))
        return RefuseStep(why, "parameter out of range");
    return true;
}

bool RunChromaKey(StepArgs& args, StepRun& run)
{
    ChromaKeyParams block;
    ChromaKeyParamsFromBytes(args.block.data(), args.block.size(), &block);
    CChromakey key;
    return RunStepAlgorithm(key, &block, run);
}

}  // namespace

const StepEntryOf<NoiseReductionParams> kNoiseReductionStep{
    {29, u"hisNR", 80, StepForm::kBlock, sizeof(NoiseReductionParams),
     WriteStepAs<NoiseReductionParams, NoiseReductionStepBytes>, ReadCheckedBlockStep<NoiseReductionParams, NoiseReductionParamsValid>,
     RunBlockStep<CNoiseReduction>}};
const StepEntryOf<DefogParams> kDefogStep{{30, u"hisDefog", 40, StepForm::kBlock, sizeof(DefogParams),
                                           WriteStepAs<DefogParams, DefogStepBytes>, ReadCheckedBlockStep<DefogParams, DefogParamsValid>,
                                           RunBlockStep<CDefog>}};
const StepEntryOf<DescreenParams> kDescreenStep{{32, u"hisDescreen", 120, StepForm::kBlock, sizeof(DescreenParams),
                                                 WriteStepAs<DescreenParams, DescreenStepBytes>,
                                                 ReadCheckedBlockStep<DescreenParams, DescreenParamsValid>,
                                                 RunBlockStep<CDescreen>}};
const StepEntryOf<PurpleFringeParams> kPurpleFringeStep{
    {34, u"hisPurpleFringe", 25, StepForm::kBlock, sizeof(PurpleFringeParams),
     WriteStepAs<PurpleFringeParams, PurpleFringeStepBytes>,
     ReadCheckedBlockStep<PurpleFringeParams, PurpleFringeParamsValid>, RunBlockStep<CPurpleFringe>}};
const StepEntryOf<EnhanceDynamicParams> kEnhanceDynamicStep{
    {35, u"hisEnhanceDynamic", 40, StepForm::kBlock, sizeof(EnhanceDynamicParams),
     WriteStepAs<EnhanceDynamicParams, EnhanceDynamicStepBytes>, ReadCheckedBlockStep<EnhanceDynamicParams, EnhanceDynamicParamsValid>,
     RunBlockStep<CEnhanceDynamic>}};
const StepEntryOf<SkinCleanParams> kSkinCleanStep{{37, u"hisSkin", 0, StepForm::kBlock, sizeof(SkinCleanParams),
                                                   WriteStepAs<SkinCleanParams, SkinCleanStepBytes>,
                                                   ReadCheckedBlockStep<SkinCleanParams, SkinCleanParamsValid>, RunBlockStep<CSkinClean>}};
// Never recorded in a history: no undo label.
const StepEntryOf<ChromaKeyParams> kChromaKeyStep{{38, nullptr, 0, StepForm::kBlock, sizeof(ChromaKeyParams),
                                                   WriteStepAs<ChromaKeyParams, ChromaKeyStepBytes>, ReadChromaKey,
                                                   RunChromaKey}};

std::span<const StepEntry* const> RestoreSteps()
{
    static const StepEntry* const steps[] = {&kNoiseReductionStep, &kDefogStep,     &kDescreenStep, &kPurpleFringeStep,
                                             &kEnhanceDynamicStep, &kSkinCleanStep, &kChromaKeyStep};
    return steps;
}
