#include "output/scheme_player.h"

#include <algorithm>
#include <utility>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "algorithms/filters/chroma_key.h"
#include "algorithms/filters/defog.h"
#include "algorithms/filters/descreen.h"
#include "algorithms/filters/diffuse_filter.h"
#include "algorithms/filters/effect_steps.h"
#include "algorithms/filters/enhance_dynamic.h"
#include "algorithms/filters/filter_support.h"
#include "algorithms/filters/gauss_blur.h"
#include "algorithms/filters/gradient_filter.h"
#include "algorithms/filters/noise_reduction.h"
#include "algorithms/filters/purple_fringe.h"
#include "algorithms/filters/res_enhance.h"
#include "algorithms/filters/sharpen.h"
#include "algorithms/filters/skin_clean.h"
#include "algorithms/resample/free_rotation.h"
#include "algorithms/resample/geometry_steps.h"
#include "algorithms/resample/image_size.h"
#include "algorithms/tone/auto_level.h"
#include "algorithms/tone/brightness_contrast.h"
#include "algorithms/tone/colour_adjust.h"
#include "algorithms/tone/curves.h"
#include "algorithms/tone/film_adjust.h"
#include "algorithms/tone/threshold.h"
#include "algorithms/tone/tone_lut.h"
#include "algorithms/tone/tone_maker.h"
#include "algorithms/tone/white_balance.h"
#include "core/algorithm_thread.h"
#include "core/byte_io.h"
#include "core/document.h"
#include "core/geometry.h"
#include "core/text16.h"

namespace {

// How a step's parameters are laid out.
enum class StepForm : uint8_t {
    kNone,       // no parameters; whatever is stored is ignored
    kFlag,       // the first byte (0 when none is stored)
    kBlock,      // a block that starts with its size word
    kReal,       // a bare float64, exactly 8 bytes
    kCurves,     // mode byte and one or three compressed curves
    kHsbCurves,  // three compressed curves
    kSharpen,    // sharpen block and one compressed curve
    kImageSize,  // the image-size block
    kNested,     // a scheme file's path
};

using BlockCheck = bool (*)(const uint8_t* block);

template <typename Block, bool (*Valid)(const Block&)>
bool CheckLaidOut(const uint8_t* bytes)
{
    Block block;
    std::memcpy(&block, bytes, sizeof block);
    return Valid(block);
}

bool CheckRotate(const uint8_t* bytes)
{
    RotateParams block;
    return ReadRotateStep(bytes, sizeof(RotateParams), &block);
}

bool CheckBarrel(const uint8_t* bytes)
{
    BarrelDistortParams block;
    return ReadBarrelDistortStep(bytes, sizeof(BarrelDistortParams), &block);
}

bool CheckDiffuse(const uint8_t* bytes)
{
    DiffuseParams block;
    return DiffuseStepFromBytes(bytes, sizeof(DiffuseParams), &block);
}

bool CheckGradient(const uint8_t* bytes)
{
    GradientFilterParams block;
    return GradientStepFromBytes(bytes, sizeof(GradientFilterParams), &block);
}

bool CheckChromaKey(const uint8_t* bytes)
{
    ChromaKeyParams block;
    return ChromaKeyParamsFromBytes(bytes, sizeof(ChromaKeyParams), &block) && ChromaKeyParamsInRange(block);
}

// The strongest edge shrink a stored step may ask for; the window stops growing long before.
constexpr double kLargestEdgeShrink = 100.0;

struct StepEntry {
    uint16_t id;
    uint8_t weight;
    StepForm form;
    uint16_t blockBytes;  // kBlock, kImageSize: the algorithm's block
    BlockCheck check;     // ranges of a normalised block; null where the algorithm checks them all
};

// The one table of what a scheme may hold. Ids not listed fail.
constexpr StepEntry kStepTable[] = {
    {1, 8, StepForm::kBlock, sizeof(FilmAdjustParams), CheckLaidOut<FilmAdjustParams, FilmAdjustParamsValid>},
    {2, 2, StepForm::kNone, 0, nullptr},
    {3, 2, StepForm::kNone, 0, nullptr},
    {4, 2, StepForm::kNone, 0, nullptr},
    {5, 2, StepForm::kNone, 0, nullptr},
    {8, 15, StepForm::kBlock, sizeof(RotateParams), CheckRotate},
    {10, 15, StepForm::kBlock, sizeof(BarrelDistortParams), CheckBarrel},
    {12, 15, StepForm::kImageSize, sizeof(ImageSizeParams), nullptr},
    {13, 5, StepForm::kFlag, 0, nullptr},
    {14, 5, StepForm::kFlag, 0, nullptr},
    {15, 15, StepForm::kNone, 0, nullptr},
    {18, 5, StepForm::kBlock, sizeof(BrightnessContrastParams), nullptr},
    {19, 8, StepForm::kBlock, sizeof(ColorMixerParams), nullptr},
    {20, 15, StepForm::kBlock, sizeof(ColorAdjustParams), CheckLaidOut<ColorAdjustParams, ColorAdjustParamsValid>},
    {21, 15, StepForm::kBlock, sizeof(ToneMakerParams), CheckLaidOut<ToneMakerParams, ToneMakerParamsValid>},
    {22, 5, StepForm::kCurves, 0, nullptr},
    {23, 5, StepForm::kHsbCurves, 0, nullptr},
    {24, 25, StepForm::kBlock, sizeof(ThresholdParams), nullptr},
    {25, 35, StepForm::kSharpen, 0, nullptr},
    {26, 35, StepForm::kReal, 0, nullptr},
    {27, 35, StepForm::kReal, 0, nullptr},
    {28, 40, StepForm::kBlock, sizeof(DiffuseParams), CheckDiffuse},
    {29, 80, StepForm::kBlock, sizeof(NoiseReductionParams), nullptr},
    {30, 40, StepForm::kBlock, sizeof(DefogParams), nullptr},
    {31, 15, StepForm::kBlock, sizeof(GradientFilterParams), CheckGradient},
    {32, 120, StepForm::kBlock, sizeof(DescreenParams), CheckLaidOut<DescreenParams, DescreenParamsValid>},
    {34, 25, StepForm::kBlock, sizeof(PurpleFringeParams), CheckLaidOut<PurpleFringeParams, PurpleFringeParamsValid>},
    {35, 40, StepForm::kBlock, sizeof(EnhanceDynamicParams), nullptr},
    {36, 0, StepForm::kNested, 0, nullptr},
    {37, 0, StepForm::kBlock, sizeof(SkinCleanParams), nullptr},
    {38, 0, StepForm::kBlock, sizeof(ChromaKeyParams), CheckChromaKey},
};

const StepEntry* FindStep(uint16_t id)
{
    for (const StepEntry& entry : kStepTable)
        if (entry.id == id)
            return &entry;
    return nullptr;
}

// A step's parameters made safe to hand to its algorithm.
struct DecodedStep {
    const StepEntry* entry = nullptr;
    std::vector<uint8_t> block;     // kBlock: the algorithm's whole block; kFlag: one byte
    std::vector<uint16_t> tables;   // curves and sharpen gains
    CurveParams curve{};
    SharpenParams sharpen{};
    ImageSizeParams size{};
    double real = 0;
    std::filesystem::path nested;
};

bool Refuse(std::string* why, const char* text)
{
    if (why)
        *why = text;
    return false;
}

// The block the algorithm would build from the stored bytes: its own length, zero where the record
// or the size word stops, the size word no larger than either.
bool NormaliseBlock(const SchemeStep& step, size_t blockBytes, std::vector<uint8_t>* block, std::string* why)
{
    const uint32_t held = std::min<uint32_t>(step.paramSize, static_cast<uint32_t>(blockBytes));
    if (held < 2)
        return Refuse(why, "no parameter block");
    const uint16_t word = std::min<uint32_t>(LoadLE16(step.Bytes()), held);
    if (word < 2)
        return Refuse(why, "size word below its own size");
    block->assign(blockBytes, 0);
    std::memcpy(block->data(), step.Bytes(), word);
    StoreLE16(block->data(), static_cast<uint16_t>(blockBytes));
    return true;
}

bool DecodeStep(const SchemeStep& step, DecodedStep* out, std::string* why)
{
    const StepEntry* entry = FindStep(step.stepId);
    if (!entry)
        return Refuse(why, "unknown step");
    out->entry = entry;
    const uint8_t* bytes = step.Bytes();
    const uint32_t size = step.paramSize;
    switch (entry->form) {
    case StepForm::kNone:
        return true;
    case StepForm::kFlag:
        out->block.assign(1, size ? bytes[0] : 0);
        return true;
    case StepForm::kBlock:
        if (!NormaliseBlock(step, entry->blockBytes, &out->block, why))
            return false;
        if (entry->check && !entry->check(out->block.data()))
            return Refuse(why, "parameter out of range");
        return true;
    case StepForm::kReal: {
        if (size != 8)
            return Refuse(why, "a real number takes 8 bytes");
        const double value = LoadLEDouble(bytes);
        if (entry->id == 27) {
            if (!GaussBlurStepFromBytes(bytes, 8, &out->real))
                return Refuse(why, "blur radius out of range");
        } else if (!std::isfinite(value) || value < 0.0 || value > kLargestEdgeShrink) {
            return Refuse(why, "edge shrink out of range");
        }
        out->real = value;
        return true;
    }
    case StepForm::kCurves: {
        // One curve (modes 0 and 4) or three (1 to 3); any other mode leaves no table to run.
        if (size != 1 + kCurvePointsBytes && size != 1 + 3 * kCurvePointsBytes)
            return Refuse(why, "curve step of a wrong length");
        int32_t mode = -1;
        if (!DecodeCurvesStep(bytes, size, &mode, &out->tables))
            return Refuse(why, "unknown curve mode");
        out->curve.size = sizeof(CurveParams);
        out->curve.channelMode = mode;
        out->curve.entryCount = static_cast<uint32_t>(out->tables.size());
        out->curve.tables = out->tables.data();
        return true;
    }
    case StepForm::kHsbCurves:
        if (size != kHsbCurvesStepBytes || !DecodeHsbCurvesStep(bytes, size, &out->tables))
            return Refuse(why, "hue curve step of a wrong length");
        return true;
    case StepForm::kSharpen: {
        if (size != kSharpenStepBytes)
            return Refuse(why, "sharpen step of a wrong length");
        // The curve follows the 40-byte block whatever its size word claims.
        uint8_t copy[kSharpenStepBytes];
        std::memcpy(copy, bytes, sizeof copy);
        if (LoadLE16(copy) > sizeof(SharpenParams))
            StoreLE16(copy, sizeof(SharpenParams));
        if (!DecodeSharpenStep(copy, sizeof copy, &out->sharpen, &out->tables))
            return Refuse(why, "sharpen step does not decode");
        if (!filters::SigmaInRange(out->sharpen.sigma) || out->sharpen.amount < 0 || out->sharpen.amount > 100)
            return Refuse(why, "sharpen value out of range");
        return true;
    }
    case StepForm::kImageSize: {
        std::vector<uint8_t> block;
        const ImageSizeParams defaults = DefaultImageSizeParams();
        const uint32_t held = std::min<uint32_t>(size, sizeof(ImageSizeParams));
        if (held < 2)
            return Refuse(why, "no parameter block");
        const uint16_t word = std::min<uint32_t>(LoadLE16(bytes), held);
        if (word < 2)
            return Refuse(why, "size word below its own size");
        // The construction values where the stored block stops, then its own bytes over them.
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
        if (!ReadImageSizeStep(block.data(), block.size(), &out->size))
            return Refuse(why, "image size value out of range");
        return true;
    }
    case StepForm::kNested: {
        // A path that ends, with its NUL, inside the inline area.
        if (size < 2 || size >= kSchemeInlineBytes)
            return Refuse(why, "nested scheme path does not fit");
        std::u16string text;
        bool ended = false;
        for (uint32_t at = 0; at + 1 < size; at += 2) {
            const char16_t unit = static_cast<char16_t>(LoadLE16(bytes + at));
            if (unit == 0) {
                ended = true;
                break;
            }
            text.push_back(unit);
        }
        if (!ended || text.empty())
            return Refuse(why, "nested scheme path not terminated");
        out->nested = PathFromUtf16(text);
        if (!out->nested.is_absolute())
            return Refuse(why, "nested scheme path is not absolute");
        return true;
    }
    }
    return Refuse(why, "unknown step");
}

bool SideFits(int64_t side)
{
    return side >= 1 && side <= kImageSizeMaxSide;
}

}  // namespace

int SchemeStepWeight(uint16_t stepId)
{
    const StepEntry* entry = FindStep(stepId);
    return entry ? entry->weight : 0;
}

bool IsSchemeStepKnown(uint16_t stepId)
{
    return FindStep(stepId) != nullptr;
}

bool CheckSchemeStep(const SchemeStep& step, std::string* why)
{
    DecodedStep decoded;
    return DecodeStep(step, &decoded, why);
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

// ---- The player ------------------------------------------------------------------------------

bool CAutomationScheme::Fail(std::string why)
{
    failure_ = std::move(why);
    return false;
}

bool CAutomationScheme::AbortRequested() const
{
    // Only a run on the algorithm thread was started there; a run on another thread must not take
    // a cancel meant for whatever the algorithm thread is doing. The count catches a cancel that a
    // tiled step already consumed.
    return AlgorithmThread.OnAlgorithmThread() &&
           (AlgorithmThread.IsCancelled() || AlgorithmThread.cancelRequests.load() != cancelsAtStart_);
}

bool CAutomationScheme::RunAlgorithmStep(CAlgorithm& algorithm, PixelBuffer* work, PixelBuffer* result, void* block)
{
    algorithm.parent = this;
    algorithm.progressLow = ownProgress_;
    algorithm.progressHigh = stepEnd_;
    algorithm.ResetProgress(ownProgress_);
    algorithm.nesting = nesting + 1;
    algorithm.source = work;
    algorithm.destination = result;
    algorithm.params = block;
    return algorithm.Run() != 0;
}

bool CAutomationScheme::RunCurveStep(PixelBuffer* work, PixelBuffer* result, const SchemeStep& step)
{
    DecodedStep decoded;
    if (step.stepId != 22 || !DecodeStep(step, &decoded, &failure_))
        return false;
    CCurve curve;
    return RunAlgorithmStep(curve, work, result, &decoded.curve);
}

bool CAutomationScheme::RunHsbCurveStep(PixelBuffer* work, PixelBuffer* result, const SchemeStep& step)
{
    DecodedStep decoded;
    if (step.stepId != 23 || !DecodeStep(step, &decoded, &failure_))
        return false;
    CHSBCurve curves;
    return RunAlgorithmStep(curves, work, result, decoded.tables.data());
}

bool CAutomationScheme::RunSharpenStep(PixelBuffer* work, PixelBuffer* result, const SchemeStep& step)
{
    DecodedStep decoded;
    if (step.stepId != 25 || !DecodeStep(step, &decoded, &failure_))
        return false;
    CSharpen sharpen;
    return RunAlgorithmStep(sharpen, work, result, &decoded.sharpen);
}

bool CAutomationScheme::RunImageSizeStep(PixelBuffer* work, PixelBuffer* result, const SchemeStep& step)
{
    DecodedStep decoded;
    if (step.stepId != kSchemeStepImageSize || !DecodeStep(step, &decoded, &failure_))
        return false;
    if (skipImageSize)
        return CopyBgra16Buffer(result, work) || Fail("out of memory");
    ImageSizeParams block = decoded.size;
    int32_t width = 0, height = 0;
    if (!SchemeImageSize(block.sizeRule, block.width, block.height, work->width, work->height, &width, &height))
        return Fail(block.sizeRule == 0 ? "image size step without a size rule" : "new image size out of range");
    block.width = width;
    block.height = height;
    block.document = nullptr;
    CImageSize resize;
    return RunAlgorithmStep(resize, work, result, &block);
}

bool CAutomationScheme::RunNestedStep(const SchemeStep& step, PixelBuffer* work, PixelBuffer* result)
{
    DecodedStep decoded;
    if (!DecodeStep(step, &decoded, &failure_))
        return false;
    int depth = 0;
    for (const CAutomationScheme* player = outer; player; player = player->outer)
        ++depth;
    if (depth >= kSchemeMaxNesting)
        return Fail("schemes nested too deeply");
    std::error_code error;
    if (!std::filesystem::is_regular_file(decoded.nested, error))
        return Fail("nested scheme is not a file");
    // A scheme that names itself, directly or through others, would never end.
    for (const CAutomationScheme* player = this; player; player = player->outer) {
        const SchemeData* running = player->scheme_;
        if (running && !running->path.empty() && std::filesystem::equivalent(running->path, decoded.nested, error))
            return Fail("nested scheme is already running");
    }
    SchemeData nested;
    if (!nested.Load(decoded.nested))
        return Fail("nested scheme cannot be read");
    CAutomationScheme player;
    player.outer = this;
    player.strength = 100;
    player.skipImageSize = skipImageSize;
    player.cancelsAtStart_ = cancelsAtStart_;
    const bool done = RunAlgorithmStep(player, work, result, &nested);
    if (!done)
        return Fail("nested scheme: " + player.Failure());
    aborted = player.aborted;
    return true;
}

bool CAutomationScheme::RunStep(const SchemeStep& step, PixelBuffer* work, PixelBuffer* result)
{
    // The steps that decode their own parameters.
    switch (step.stepId) {
    case kSchemeStepImageSize:
        return RunImageSizeStep(work, result, step);
    case kSchemeStepNested:
        return RunNestedStep(step, work, result);
    default:
        break;
    }
    DecodedStep decoded;
    if (!DecodeStep(step, &decoded, &failure_))
        return false;
    auto turned = [&](bool (*turn)(PixelBuffer*)) {
        return (CopyBgra16Buffer(result, work) && turn(result)) || Fail("out of memory");
    };
    auto blockStep = [&](auto&& algorithm) { return RunAlgorithmStep(algorithm, work, result, decoded.block.data()); };
    switch (step.stepId) {
    case 1:
        return blockStep(CAFilmAdjust());
    case 2:
        return turned(RotateImage90CW);
    case 3:
        return turned(RotateImage90CCW);
    case 4:
        return turned(MirrorImage);
    case 5:
        return turned(FlipImage);
    case 8: {
        RotateParams block;
        ReadRotateStep(decoded.block.data(), sizeof block, &block);
        CRotate rotate;
        return RunAlgorithmStep(rotate, work, result, &block);
    }
    case 10: {
        BarrelDistortParams block;
        ReadBarrelDistortStep(decoded.block.data(), sizeof block, &block);
        CBarrelDistort barrel;
        return RunAlgorithmStep(barrel, work, result, &block);
    }
    case 13: {
        CAutoLevel levels;
        return decoded.block[0] ? levels.AutoLevelsLinear(work, result, 2.0) : levels.AutoLevels(work, result, 2.0);
    }
    case 14: {
        CAutoLevel levels;
        return decoded.block[0] ? levels.AutoContrastLinear(work, result) : levels.AutoContrast(work, result, 2);
    }
    case 15: {
        GreyPointParams block{};
        CWhiteBalance balance;
        return RunAlgorithmStep(balance, work, result, &block);
    }
    case 18:
        return blockStep(CBrightnessContrast());
    case 19:
        return blockStep(CColorMixer());
    case 20:
        return blockStep(CColorAdjust());
    case 21:
        return blockStep(CToneMaker());
    case 22:
        return RunCurveStep(work, result, step);
    case 23:
        return RunHsbCurveStep(work, result, step);
    case 24:
        return blockStep(CThreshold());
    case 25:
        return RunSharpenStep(work, result, step);
    case 26: {
        CResEnhance enhance;
        return RunAlgorithmStep(enhance, work, result, &decoded.real);
    }
    case 27: {
        CGaussBlur blur;
        return RunAlgorithmStep(blur, work, result, &decoded.real);
    }
    case 28: {
        DiffuseParams block;
        DiffuseStepFromBytes(decoded.block.data(), sizeof block, &block);
        CDiffuseFilter glow;
        return RunAlgorithmStep(glow, work, result, &block);
    }
    case 29:
        return blockStep(CNoiseReduction());
    case 30:
        return blockStep(CDefog());
    case 31: {
        GradientFilterParams block;
        GradientStepFromBytes(decoded.block.data(), sizeof block, &block);
        CGradientFilter gradient;
        return RunAlgorithmStep(gradient, work, result, &block);
    }
    case 32:
        return blockStep(CDescreen());
    case 34:
        return blockStep(CPurpleFringe());
    case 35:
        return blockStep(CEnhanceDynamic());
    case 37:
        return blockStep(CSkinClean());
    case 38: {
        ChromaKeyParams block;
        ChromaKeyParamsFromBytes(decoded.block.data(), sizeof block, &block);
        CChromakey key;
        return RunAlgorithmStep(key, work, result, &block);
    }
    default:
        return Fail("unknown step");
    }
}

int CAutomationScheme::Run()
{
    scheme_ = static_cast<const SchemeData*>(params);
    failedStep = -1;
    failure_.clear();
    aborted = false;
    ownProgress_ = 0;
    if (!outer)
        cancelsAtStart_ = AlgorithmThread.cancelRequests.load();
    PixelBuffer* work = destination;
    // The source is read again for the blend: it cannot be the working image.
    if (!source || !work || work == source) {
        Fail("the image cannot be copied");
        return 0;
    }
    if (takeSource && !outer && strength >= 100 && source->data) {
        FreePixelBuffer(work);
        std::swap(*work, *source);
    } else if (!CopyBgra16Buffer(work, source)) {
        Fail("the image cannot be copied");
        return 0;
    }
    if (!scheme_ || scheme_->isFolder)
        return 1;

    int64_t total = 1;
    for (const auto& step : scheme_->steps)
        total += SchemeStepWeight(step->stepId);
    int64_t done = 0;
    ScopedPixelBuffer result;
    for (size_t i = 0; i < scheme_->steps.size(); ++i) {
        const SchemeStep& step = *scheme_->steps[i];
        FreePixelBuffer(result);
        const int weight = SchemeStepWeight(step.stepId);
        stepEnd_ = static_cast<int32_t>((done + weight) * 100 / total);
        const bool ok = RunStep(step, work, result);
        done += weight;
        ownProgress_ = static_cast<int32_t>(done * 100 / total);
        SetProgress(ownProgress_);
        if (!ok) {
            failedStep = static_cast<int32_t>(i);
            if (failure_.empty())
                failure_ = "the step's algorithm failed";
            failure_ = "step " + std::to_string(i + 1) + " (id " + std::to_string(step.stepId) + "): " + failure_;
            return 0;
        }
        // The result becomes the working image; the swap hands the old pixels to `result`, which
        // frees them with the next step.
        if (result->data)
            std::swap(*work, *result.get());
        if (aborted || AbortRequested()) {
            aborted = true;
            return 1;
        }
    }

    const int s = std::clamp<int32_t>(strength, 0, 100);
    if (s < 100 && work->width == source->width && work->height == source->height && work->data) {
        const Bgra16Pixel* from = Bgra16Pixels(source);
        Bgra16Pixel* to = Bgra16Pixels(work);
        const int64_t count = static_cast<int64_t>(work->width) * work->height;
        for (int64_t i = 0; i < count; ++i) {
            to[i].b = static_cast<uint16_t>((from[i].b * (100 - s) + s * to[i].b) / 100);
            to[i].g = static_cast<uint16_t>((from[i].g * (100 - s) + s * to[i].g) / 100);
            to[i].r = static_cast<uint16_t>((from[i].r * (100 - s) + s * to[i].r) / 100);
        }
    }
    return 1;
}

// ---- Entry points for other callers ----------------------------------------------------------

bool RunScheme(const SchemeData& scheme, const PixelBuffer* source, PixelBuffer* destination, int strength,
               bool skipImageSize, std::string* error)
{
    CAutomationScheme player;
    player.strength = strength;
    player.skipImageSize = skipImageSize;
    player.source = const_cast<PixelBuffer*>(source);
    player.destination = destination;
    player.params = const_cast<SchemeData*>(&scheme);
    player.ResetProgress(0);
    if (player.Run())
        return true;
    if (error)
        *error = player.Failure();
    return false;
}

bool RunSchemeOnDocument(const SchemeData& scheme, COVDoc* doc, int strength, std::string* error)
{
    COVLayer* layer = doc ? doc->GetCurrentLayer() : nullptr;
    if (!layer || !layer->pixels.data) {
        if (error)
            *error = "no layer to change";
        return false;
    }
    ScopedPixelBuffer result;
    {
        std::lock_guard<std::recursive_mutex> guard(layer->lock);
        if (!RunScheme(scheme, &layer->pixels, result, strength, false, error))
            return false;
    }
    const bool sameSize = result->width == layer->pixels.width && result->height == layer->pixels.height;
    std::lock_guard<std::recursive_mutex> documentGuard(doc->lock);
    if (!sameSize) {
        // A new size suits only the document's one layer covering the whole canvas.
        if (doc->LayerCount() != 1 || layer->x != 0 || layer->y != 0 || layer->pixels.width != doc->width ||
            layer->pixels.height != doc->height) {
            if (error)
                *error = "a step changes the size of a layer among others";
            return false;
        }
        FreePixelBuffer(&doc->selection);
        doc->masks.clear();
        doc->width = result->width;
        doc->height = result->height;
    }
    std::lock_guard<std::recursive_mutex> layerGuard(layer->lock);
    if (!sameSize)
        FreePixelBuffer(&layer->mask);
    std::swap(layer->pixels, *result.get());
    doc->dirty = 1;
    return true;
}
