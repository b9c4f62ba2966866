#include "algorithms/resample/geometry_steps.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/byte_io.h"
#include "core/geometry.h"

namespace {

// ---- Writers ---------------------------------------------------------------------------------

// The shared shape of the rotation and lens blocks: size, a float64 at 8, an int32 at 16.
StepBytes TwentyFourBytes(double value, int32_t crop)
{
    StepBytes out(24, 0);
    StoreLE16(out.data(), 24);
    StoreLEDouble(out.data() + 8, value);
    StoreLE32(out.data() + 16, static_cast<uint32_t>(crop));
    return out;
}

StepBytes RotateStepBytes(const RotateParams& block)
{
    return TwentyFourBytes(block.angle, block.crop);
}

StepBytes BarrelDistortStepBytes(const BarrelDistortParams& block)
{
    return TwentyFourBytes(block.amount, block.crop);
}

StepBytes ImageSizeStepBytes(const ImageSizeParams& block)
{
    StepBytes out(48, 0);
    StoreLE16(out.data(), 48);
    StoreLE32(out.data() + 4, static_cast<uint32_t>(block.width));
    StoreLE32(out.data() + 8, static_cast<uint32_t>(block.height));
    StoreLE32(out.data() + 12, static_cast<uint32_t>(block.kernel));
    StoreLE32(out.data() + 24, static_cast<uint32_t>(block.edgeEnhance));
    StoreLE32(out.data() + 28, static_cast<uint32_t>(block.sharpness));
    StoreLE32(out.data() + 32, static_cast<uint32_t>(block.detail));
    StoreLE32(out.data() + 40, static_cast<uint32_t>(block.sizeRule));
    return out;
}

// ---- Values of normalised blocks -------------------------------------------------------------

bool RotateFromBlock(const std::vector<uint8_t>& bytes, RotateParams* out)
{
    const RotateParams block = MakeRotateParams(LoadLEDouble(bytes.data() + 8), LoadLE32s(bytes.data() + 16) != 0);
    if (!RotateParamsValid(block))
        return false;
    *out = block;
    return true;
}

bool BarrelFromBlock(const std::vector<uint8_t>& bytes, BarrelDistortParams* out)
{
    const BarrelDistortParams block =
        MakeBarrelDistortParams(LoadLEDouble(bytes.data() + 8), LoadLE32s(bytes.data() + 16) != 0);
    if (!BarrelDistortParamsValid(block))
        return false;
    *out = block;
    return true;
}

// ---- Readers and runs ------------------------------------------------------------------------

bool ReadNoGeometryParams(const uint8_t*, size_t, StepArgs*, std::string*)
{
    return true;
}

template <bool (*Turn)(PixelBuffer*)>
bool RunTurnStep(StepArgs&, StepRun& run)
{
    if (CopyBgra16Buffer(run.destination, run.source) && Turn(run.destination))
        return true;
    run.failure = "out of memory";
    return false;
}

bool ReadRotate(const uint8_t* bytes, size_t size, StepArgs* out, std::string* why)
{
    RotateParams block;
    if (!NormaliseStepBlock(bytes, size, sizeof(RotateParams), &out->block, why))
        return false;
    return RotateFromBlock(out->block, &block) || RefuseStep(why, "parameter out of range");
}

bool RunRotate(StepArgs& args, StepRun& run)
{
    RotateParams block;
    RotateFromBlock(args.block, &block);
    CRotate rotate;
    return RunStepAlgorithm(rotate, &block, run);
}

bool ReadBarrel(const uint8_t* bytes, size_t size, StepArgs* out, std::string* why)
{
    BarrelDistortParams block;
    if (!NormaliseStepBlock(bytes, size, sizeof(BarrelDistortParams), &out->block, why))
        return false;
    return BarrelFromBlock(out->block, &block) || RefuseStep(why, "parameter out of range");
}

bool RunBarrel(StepArgs& args, StepRun& run)
{
    BarrelDistortParams block;
    BarrelFromBlock(args.block, &block);
    CBarrelDistort barrel;
    return RunStepAlgorithm(barrel, &block, run);
}

bool ReadImageSize(const uint8_t* bytes, size_t size, StepArgs* out, std::string* why)
{
    const size_t held = std::min(size, sizeof(ImageSizeParams));
    if (!bytes || held < 2)
        return RefuseStep(why, "no parameter block");
    const size_t word = std::min<size_t>(LoadLE16(bytes), held);
    if (word < 2)
        return RefuseStep(why, "size word below its own size");
    // The construction values where the stored block stops, then its own bytes over them.
    const ImageSizeParams defaults = DefaultImageSizeParams();
    std::vector<uint8_t>& block = out->block;
    block.assign(sizeof(ImageSizeParams), 0);
    StoreLE32(block.data() + 4, static_cast<uint32_t>(defaults.width));
    StoreLE32(block.data() + 8, static_cast<uint32_t>(defaults.height));
    StoreLE32(block.data() + 12, static_cast<uint32_t>(defaults.kernel));
    StoreLE32(block.data() + 24, static_cast<uint32_t>(defaults.edgeEnhance));
    StoreLE32(block.data() + 28, static_cast<uint32_t>(defaults.sharpness));
    StoreLE32(block.data() + 32, static_cast<uint32_t>(defaults.detail));
    std::memcpy(block.data(), bytes, word);
    StoreLE16(block.data(), sizeof(ImageSizeParams));
    std::memset(block.data() + 16, 0, 8);  // the document pointer of the recording run
    ImageSizeParams values;
    return ImageSizeFromBlock(block, &values) || RefuseStep(why, "image size value out of range");
}

bool RunImageSize(StepArgs& args, StepRun& run)
{
    if (run.skipImageSize) {
        if (CopyBgra16Buffer(run.destination, run.source))
            return true;
        run.failure = "out of memory";
        return false;
    }
    ImageSizeParams block;
    ImageSizeFromBlock(args.block, &block);
    int32_t width = 0, height = 0;
    if (!SchemeImageSize(block.sizeRule, block.width, block.height, run.source->width, run.source->height, &width,
                         &height)) {
        run.failure = block.sizeRule == 0 ? "image size step without a size rule" : "new image size out of range";
        return false;
    }
    block.width = width;
    block.height = height;
    block.document = nullptr;
    CImageSize resize;
    return RunStepAlgorithm(resize, &block, run);
}

bool SideFits(int64_t side)
{
    return side >= 1 && side <= kImageSizeMaxSide;
}

}  // namespace

bool ImageSizeFromBlock(const std::vector<uint8_t>& bytes, ImageSizeParams* out)
{
    ImageSizeParams block = DefaultImageSizeParams();
    block.size = 48;
    block.width = LoadLE32s(bytes.data() + 4);
    block.height = LoadLE32s(bytes.data() + 8);
    block.kernel = LoadLE32s(bytes.data() + 12);
    block.document = nullptr;
    block.edgeEnhance = LoadLE32s(bytes.data() + 24);
    block.sharpness = LoadLE32s(bytes.data() + 28);
    block.detail = LoadLE32s(bytes.data() + 32);
    block.reserved1 = 0;
    block.sizeRule = LoadLE32s(bytes.data() + 40);
    block.reserved2 = 0;
    auto within = [](int32_t v, int32_t lo, int32_t hi) { return v >= lo && v <= hi; };
    if (!within(block.width, 1, kImageSizeMaxSide) || !within(block.height, 1, kImageSizeMaxSide) ||
        !within(block.kernel, kResampleNearest, kResampleExactDouble) || !within(block.edgeEnhance, 0, 1) ||
        !within(block.sharpness, 0, 100) || !within(block.detail, 0, 100) || !within(block.sizeRule, 0, 4))
        return false;
    *out = block;
    return true;
}

const StepEntryOf<NoStepParams> kRotateRightStep{{2, u"hisRR", 2, StepForm::kNone, 0,
                                                  WriteStepAs<NoStepParams, WriteNoStepParams>, ReadNoGeometryParams,
                                                  RunTurnStep<RotateImage90CW>}};
const StepEntryOf<NoStepParams> kRotateLeftStep{{3, u"hisRL", 2, StepForm::kNone, 0,
                                                 WriteStepAs<NoStepParams, WriteNoStepParams>, ReadNoGeometryParams,
                                                 RunTurnStep<RotateImage90CCW>}};
const StepEntryOf<NoStepParams> kMirrorStep{{4, u"hisFH", 2, StepForm::kNone, 0,
                                             WriteStepAs<NoStepParams, WriteNoStepParams>, ReadNoGeometryParams,
                                             RunTurnStep<MirrorImage>}};
const StepEntryOf<NoStepParams> kFlipStep{{5, u"hisFV", 2, StepForm::kNone, 0,
                                           WriteStepAs<NoStepParams, WriteNoStepParams>, ReadNoGeometryParams,
                                           RunTurnStep<FlipImage>}};
const StepEntryOf<RotateParams> kFreeRotateStep{{8, u"hisRotate", 15, StepForm::kBlock, sizeof(RotateParams),
                                                 WriteStepAs<RotateParams, RotateStepBytes>, ReadRotate, RunRotate}};
const StepEntryOf<BarrelDistortParams> kLensDistortionStep{{10, u"hisBarrel", 15, StepForm::kBlock,
                                                            sizeof(BarrelDistortParams),
                                                            WriteStepAs<BarrelDistortParams, BarrelDistortStepBytes>,
                                                            ReadBarrel, RunBarrel}};
const StepEntryOf<ImageSizeParams> kImageSizeStep{{12, u"hisIS", 15, StepForm::kImageSize, sizeof(ImageSizeParams),
                                                   WriteStepAs<ImageSizeParams, ImageSizeStepBytes>, ReadImageSize,
                                                   RunImageSize}};

std::span<const StepEntry* const> GeometrySteps()
{
    static const StepEntry* const steps[] = {&kRotateRightStep, &kRotateLeftStep,     &kMirrorStep,   &kFlipStep,
                                             &kFreeRotateStep,  &kLensDistortionStep, &kImageSizeStep};
    return steps;
}

bool SchemeImageSize(int rule, int64_t w, int64_t h, int64_t W, int64_t H, int32_t* newWidth, int32_t* newHeight)
{
    if (W < 1 || H < 1 || w < 1 || h < 1 || w > kImageSizeMaxSide || h > kImageSizeMaxSide)
        return false;
    int64_t nw = 0, nh = 0;
    switch (rule) {
    case 1:
        nw = w, nh = H * w / W;
        break;
    case 2:
        nw = W * h / H, nh = h;
        break;
    case 3: {
        const int64_t c = std::max(w, h);
        if (W > H)
            nw = c, nh = H * c / W;
        else
            nw = W * c / H, nh = c;
        break;
    }
    case 4: {
        // The recorded pixel count at this image's aspect: nw / nh = W / H, nw * nh = w * h.
        const double pixels = static_cast<double>(w) * static_cast<double>(h);
        const double width = std::sqrt(pixels * static_cast<double>(W) / static_cast<double>(H));
        if (!(width < static_cast<double>(kImageSizeMaxSide) + 1.0))
            return false;
        nw = std::llround(width);
        nh = std::llround(static_cast<double>(nw) * static_cast<double>(H) / static_cast<double>(W));
        break;
    }
    default:
        return false;
    }
    if (!SideFits(nw) || !SideFits(nh))
        return false;
    *newWidth = static_cast<int32_t>(nw);
    *newHeight = static_cast<int32_t>(nh);
    return true;
}
