#include "algorithms/filters/effect_steps.h"

#include <cmath>
#include <cstring>

#include "algorithms/filters/filter_support.h"
#include "algorithms/filters/gauss_blur.h"
#include "algorithms/filters/res_enhance.h"
#include "core/byte_io.h"

namespace {

bool EffectRadiusInRange(double radius, bool zeroAllowed)
{
    return std::isfinite(radius) && (zeroAllowed ? radius >= 0.0 : radius > 0.0) && radius <= kLargestStepRadius;
}

bool EffectPercent(int32_t v)
{
    return v >= 0 && v <= 100;
}

void StoreEffectColour(uint8_t* p, const Bgra16Pixel& c)
{
    StoreLE16(p, c.b);
    StoreLE16(p + 2, c.g);
    StoreLE16(p + 4, c.r);
    StoreLE16(p + 6, c.a);
}

Bgra16Pixel LoadEffectColour(const uint8_t* p)
{
    return Bgra16Pixel{LoadLE16(p), LoadLE16(p + 2), LoadLE16(p + 4), LoadLE16(p + 6)};
}

// ---- Sharpen ---------------------------------------------------------------------------------

StepBytes SharpenStepBytes(const SharpenStepParams& p)
{
    StepBytes out(kSharpenStepBytes, 0);
    EncodeSharpenStep(p.block, p.curvePoints, out.data());
    return out;
}

bool ReadSharpen(const uint8_t* bytes, size_t size, StepArgs* out, std::string* why)
{
    if (!bytes || size != kSharpenStepBytes)
        return RefuseStep(why, "sharpen step of a wrong length");
    // The curve follows the 40-byte block whatever its size word claims.
    uint8_t copy[kSharpenStepBytes];
    std::memcpy(copy, bytes, sizeof copy);
    if (LoadLE16(copy) > sizeof(SharpenParams))
        StoreLE16(copy, sizeof(SharpenParams));
    SharpenParams block{};
    if (!DecodeSharpenStep(copy, sizeof copy, &block, &out->tables))
        return RefuseStep(why, "sharpen step does not decode");
    if (!filters::SigmaInRange(block.sigma) || block.amount < 0 || block.amount > 100)
        return RefuseStep(why, "sharpen value out of range");
    out->real = block.sigma;
    out->mode = block.amount;
    return true;
}

bool RunSharpen(StepArgs& args, StepRun& run)
{
    SharpenParams block{};
    block.size = sizeof(SharpenParams);
    block.sigma = args.real;
    block.amount = args.mode;
    block.gainTable = args.tables.data();
    CSharpen sharpen;
    return RunStepAlgorithm(sharpen, &block, run);
}

// ---- Edge shrink and Gaussian blur -----------------------------------------------------------

StepBytes RealStepBytes(const double& value)
{
    StepBytes out(8, 0);
    StoreLEDouble(out.data(), value);
    return out;
}

bool ReadEdgeShrink(const uint8_t* bytes, size_t size, StepArgs* out, std::string* why)
{
    if (!bytes || size != 8)
        return RefuseStep(why, "a real number takes 8 bytes");
    const double value = LoadLEDouble(bytes);
    if (!std::isfinite(value) || value < 0.0 || value > kLargestEdgeShrink)
        return RefuseStep(why, "edge shrink out of range");
    out->real = value;
    return true;
}

bool RunEdgeShrink(StepArgs& args, StepRun& run)
{
    CResEnhance enhance;
    return RunStepAlgorithm(enhance, &args.real, run);
}

bool ReadGaussBlur(const uint8_t* bytes, size_t size, StepArgs* out, std::string* why)
{
    if (!bytes || size != 8)
        return RefuseStep(why, "a real number takes 8 bytes");
    const double radius = LoadLEDouble(bytes);
    if (!EffectRadiusInRange(radius, false))
        return RefuseStep(why, "blur radius out of range");
    out->real = radius;
    return true;
}

bool RunGaussBlur(StepArgs& args, StepRun& run)
{
    CGaussBlur blur;
    return RunStepAlgorithm(blur, &args.real, run);
}

// ---- Diffuse glow ----------------------------------------------------------------------------

StepBytes DiffuseStepBytes(const DiffuseParams& b)
{
    StepBytes out(32, 0);
    StoreLE16(out.data(), 32);
    out[2] = b.glowMode;
    StoreLEDouble(out.data() + 8, b.sigma);
    StoreLE32(out.data() + 16, static_cast<uint32_t>(b.amount));
    StoreLE32(out.data() + 20, static_cast<uint32_t>(b.highlight));
    StoreLE32(out.data() + 24, static_cast<uint32_t>(b.shadow));
    return out;
}

// The values of a normalised block; false when one is out of range.
bool DiffuseFromBlock(const uint8_t* bytes, DiffuseParams* block)
{
    DiffuseParams b{};
    b.size = 32;
    b.glowMode = bytes[2];
    b.sigma = LoadLEDouble(bytes + 8);
    b.amount = LoadLE32s(bytes + 16);
    b.highlight = LoadLE32s(bytes + 20);
    b.shadow = LoadLE32s(bytes + 24);
    if (b.glowMode > 1 || !EffectRadiusInRange(b.sigma, true) || !EffectPercent(b.amount) ||
        !EffectPercent(b.highlight) || !EffectPercent(b.shadow))
        return false;
    *block = b;
    return true;
}

bool ReadDiffuse(const uint8_t* bytes, size_t size, StepArgs* out, std::string* why)
{
    DiffuseParams block;
    if (!NormaliseStepBlock(bytes, size, sizeof(DiffuseParams), &out->block, why))
        return false;
    return DiffuseFromBlock(out->block.data(), &block) || RefuseStep(why, "parameter out of range");
}

bool RunDiffuse(StepArgs& args, StepRun& run)
{
    DiffuseParams block;
    DiffuseFromBlock(args.block.data(), &block);
    CDiffuseFilter glow;
    return RunStepAlgorithm(glow, &block, run);
}

// ---- Graduated filter ------------------------------------------------------------------------

StepBytes GradientStepBytes(const GradientFilterParams& b)
{
    StepBytes out(48, 0);
    StoreLE16(out.data(), 48);
    StoreLE32(out.data() + 4, static_cast<uint32_t>(b.gradientMode));
    StoreLEDouble(out.data() + 8, b.exposureBias);
    StoreEffectColour(out.data() + 16, b.fromColour);
    StoreEffectColour(out.data() + 24, b.toColour);
    StoreLE32(out.data() + 32, static_cast<uint32_t>(b.amount));
    StoreLE32(out.data() + 36, static_cast<uint32_t>(b.angle));
    StoreLE32(out.data() + 40, static_cast<uint32_t>(b.transitionStart));
    StoreLE32(out.data() + 44, static_cast<uint32_t>(b.transitionEnd));
    return out;
}

bool GradientFromBlock(const uint8_t* bytes, GradientFilterParams* block)
{
    GradientFilterParams b{};
    b.size = 48;
    b.gradientMode = LoadLE32s(bytes + 4);
    b.exposureBias = LoadLEDouble(bytes + 8);
    b.fromColour = LoadEffectColour(bytes + 16);
    b.toColour = LoadEffectColour(bytes + 24);
    b.amount = LoadLE32s(bytes + 32);
    b.angle = LoadLE32s(bytes + 36);
    b.transitionStart = LoadLE32s(bytes + 40);
    b.transitionEnd = LoadLE32s(bytes + 44);
    if ((b.gradientMode != 0 && b.gradientMode != 1) || !std::isfinite(b.exposureBias) || b.exposureBias < -1.0 ||
        b.exposureBias > 1.0 || !EffectPercent(b.amount) || b.angle < 0 || b.angle > 360 ||
        !EffectPercent(b.transitionStart) || !EffectPercent(b.transitionEnd) || b.transitionEnd < b.transitionStart)
        return false;
    *block = b;
    return true;
}

bool ReadGradient(const uint8_t* bytes, size_t size, StepArgs* out, std::string* why)
{
    GradientFilterParams block;
    if (!NormaliseStepBlock(bytes, size, sizeof(GradientFilterParams), &out->block, why))
        return false;
    return GradientFromBlock(out->block.data(), &block) || RefuseStep(why, "parameter out of range");
}

bool RunGradient(StepArgs& args, StepRun& run)
{
    GradientFilterParams block;
    GradientFromBlock(args.block.data(), &block);
    CGradientFilter gradient;
    return RunStepAlgorithm(gradient, &block, run);
}

}  // namespace

const StepEntryOf<SharpenStepParams> kSharpenStep{{25, u"hisAdvSharpen", 35, StepForm::kSharpen, 0,
                                                   WriteStepAs<SharpenStepParams, SharpenStepBytes>, ReadSharpen,
                                                   RunSharpen}};
const StepEntryOf<double> kEdgeShrinkStep{{26, u"hisEdgeShrink", 35, StepForm::kReal, 0,
                                           WriteStepAs<double, RealStepBytes>, ReadEdgeShrink, RunEdgeShrink}};
const StepEntryOf<double> kGaussBlurStep{{27, u"hisAdvBlur", 35, StepForm::kReal, 0, WriteStepAs<double, RealStepBytes>,
                                          ReadGaussBlur, RunGaussBlur}};
const StepEntryOf<DiffuseParams> kDiffuseStep{{28, u"hisDiffuse", 40, StepForm::kBlock, sizeof(DiffuseParams),
                                               WriteStepAs<DiffuseParams, DiffuseStepBytes>, ReadDiffuse,
                                               RunDiffuse}};
const StepEntryOf<GradientFilterParams> kGradientStep{{31, u"hisGradient", 15, StepForm::kBlock,
                                                       sizeof(GradientFilterParams),
                                                       WriteStepAs<GradientFilterParams, GradientStepBytes>,
                                                       ReadGradient, RunGradient}};

std::span<const StepEntry* const> EffectSteps()
{
    static const StepEntry* const steps[] = {&kSharpenStep, &kEdgeShrinkStep, &kGaussBlurStep, &kDiffuseStep,
                                             &kGradientStep};
    return steps;
}
