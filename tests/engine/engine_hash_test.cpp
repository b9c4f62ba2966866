// The bit-exact record: every algorithm of the engine, core's conversions and compositing, and the
// codecs run on fixed inputs, and a hash of each output must equal its row in engine_hashes.txt.
// Tiled algorithms run with one tile worker and with eight and must give the same hash both times.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "algorithms/filters/defog.h"
#include "algorithms/filters/diffuse_filter.h"
#include "algorithms/filters/enhance_dynamic.h"
#include "algorithms/filters/gauss_blur.h"
#include "algorithms/filters/gradient_filter.h"
#include "algorithms/filters/iter_anti_blur.h"
#include "algorithms/filters/noise_reduction.h"
#include "algorithms/filters/red_eye.h"
#include "algorithms/filters/res_enhance.h"
#include "algorithms/filters/sharpen.h"
#include "algorithms/filters/skin_clean.h"
#include "algorithms/filters/variations.h"
#include "algorithms/resample/bicubic.h"
#include "algorithms/resample/detail_resample.h"
#include "algorithms/resample/image_size.h"
#include "algorithms/resample/x2_enlarge.h"
#include "algorithms/resample/x3_enlarge.h"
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
#include "core/colour.h"
#include "core/compositing.h"
#include "core/document.h"
#include "core/random15.h"
#include "engine_hash_inputs.h"
#include "engine_hash_support.h"
#include "formats/codecs/raster_file.h"
#include "formats/codecs/raster_image.h"
#include "formats/image_codec.h"
#include "formats/pixel_file.h"

namespace enginehash {
namespace {

// One operation on a Bgra16 source; returns its status and leaves its output in dst.
using Operation = std::function<int(const PixelBuffer* src, PixelBuffer* dst)>;

struct Op {
    std::string name;
    Operation run;
    bool tiled;          // also runs on the tiled input, where the worker count decides the bands
    bool banded = false; // cuts even small inputs into bands of its own: compared across worker counts
    bool heavy = false;  // slow under sanitizers: the small odd-sized photo replaces 333 x 257
};

// Runs a CAlgorithm as the algorithm thread would, on this thread.
template <typename Algorithm>
int RunAlgorithm(Algorithm& algorithm, const PixelBuffer* src, PixelBuffer* dst, void* params)
{
    algorithm.source = const_cast<PixelBuffer*>(src);
    algorithm.destination = dst;
    algorithm.params = params;
    return algorithm.Run();
}

template <typename Algorithm, typename Block>
Operation WithBlock(Block block)
{
    return [block](const PixelBuffer* src, PixelBuffer* dst) mutable {
        Algorithm algorithm;
        return RunAlgorithm(algorithm, src, dst, &block);
    };
}

// An S-shaped table with a lifted black, from integers only.
std::vector<uint16_t> SCurve(int lift)
{
    std::vector<uint16_t> table(kToneLutSize);
    for (int i = 0; i < kToneLutSize; ++i) {
        const int64_t t = i - 32768;
        const int64_t bend = t * (32768 - (t < 0 ? -t : t)) / 98304;
        table[i] = Clamp16(lift + i + bend - lift * i / 65535);
    }
    return table;
}

std::vector<Op> ToneOps()
{
    static const std::vector<uint16_t> sCurve = SCurve(900);
    static const std::vector<uint16_t> rgbCurves = [] {
        std::vector<uint16_t> t;
        for (int lift : {0, 1500, 3000}) {
            const std::vector<uint16_t> c = SCurve(lift);
            t.insert(t.end(), c.begin(), c.end());
        }
        return t;
    }();
    static const std::vector<uint16_t> hsbCurves = [] {
        std::vector<uint16_t> t(3 * kToneLutSize);
        for (int i = 0; i < kToneLutSize; ++i) {
            t[i] = static_cast<uint16_t>(32768 + (i < 20000 ? 3000 : -1500));           // hue shift
            t[kToneLutSize + i] = static_cast<uint16_t>(32768 + (i > 40000 ? 9000 : -4000));  // saturation
            t[2 * kToneLutSize + i] = static_cast<uint16_t>(28000 + i / 8);                 // brightness
        }
        return t;
    }();

    std::vector<Op> ops;
    auto curve = [](int32_t mode, const std::vector<uint16_t>* tables) {
        CurveParams p{};
        p.size = sizeof(p);
        p.channelMode = mode;
        p.entryCount = CurveEntryCount(mode);
        p.tables = tables->data();
        return WithBlock<CCurve>(p);
    };
    ops.push_back({"curves-all", curve(kCurveAll, &sCurve), true});
    ops.push_back({"curves-rgb", curve(kCurveRed, &rgbCurves), false});
    ops.push_back({"curves-luminance", curve(kCurveLuminance, &sCurve), false});
    ops.push_back({"hsb-curves",
                   [](const PixelBuffer* src, PixelBuffer* dst) {
                       CHSBCurve a;
                       return RunAlgorithm(a, src, dst, const_cast<uint16_t*>(hsbCurves.data()));
                   },
                   false});
    ops.push_back({"lut-levels-gain-contrast-sine",
                   [](const PixelBuffer* src, PixelBuffer* dst) {
                       std::vector<uint16_t> t(kToneLutSize);
                       BuildLevelsLut(t.data(), 2500, 52000);
                       ApplyGainToLut(t.data(), 1.13, 4000);
                       ApplyContrastToLut(t.data(), 1.27, 3000);
                       ApplySineToneToLut(t.data(), 1800.0);
                       std::vector<uint16_t> points(kCurvePointCount);
                       LutToCurvePoints(t.data(), points.data());
                       std::vector<uint16_t> rebuilt(kToneLutSize);
                       CurvePointsToLut(rebuilt.data(), points.data());
                       if (!MapLutsBgra16(src, dst, t.data(), rebuilt.data(), t.data()))
                           return 0;
                       ApplyLutToBgra16(dst, rebuilt.data());
                       return 1;
                   },
                   false});
    ops.push_back({"auto-levels", [](const PixelBuffer* s, PixelBuffer* d) { return int(CAutoLevel().AutoLevels(s, d, 2.0)); }, false});
    ops.push_back({"auto-contrast", [](const PixelBuffer* s, PixelBuffer* d) { return int(CAutoLevel().AutoContrast(s, d, 5)); }, false});
    ops.push_back({"auto-levels-linear", [](const PixelBuffer* s, PixelBuffer* d) { return int(CAutoLevel().AutoLevelsLinear(s, d, 1.0)); }, false});
    ops.push_back({"auto-contrast-linear", [](const PixelBuffer* s, PixelBuffer* d) { return int(CAutoLevel().AutoContrastLinear(s, d)); }, false});
    ops.push_back({"white-balance-auto", WithBlock<CWhiteBalance>(GreyPointParams{0, 0, 0, kWhiteBalanceAuto}), false});
    ops.push_back({"white-balance-partial", WithBlock<CWhiteBalance>(GreyPointParams{0, 0, 0, kWhiteBalancePartial}), false});
    ops.push_back({"white-balance-manual", WithBlock<CWhiteBalance>(GreyPointParams{30000, 32000, 36000, kWhiteBalanceManual}), false});
    ops.push_back({"spot-metering-auto", WithBlock<CSpotMetering>(GreyPointParams{0, 0, 0, kSpotMeteringAuto}), false});
    ops.push_back({"spot-metering-colour", WithBlock<CSpotMetering>(GreyPointParams{9000, 14000, 21000, 1}), false});
    ops.push_back({"brightness-contrast-up", WithBlock<CBrightnessContrast>(BrightnessContrastParams{12, {}, 30, -20}), false});
    ops.push_back({"brightness-contrast-down", WithBlock<CBrightnessContrast>(BrightnessContrastParams{12, {}, -45, 60}), false});
    {
        ColorMixerParams mix = IdentityMixerParams();
        mix.red = {80, 30, -10, 2};
        mix.blue = {-5, 20, 90, -3};
        ops.push_back({"colour-mixer", WithBlock<CColorMixer>(mix), false});
        ColorMixerParams lum = IdentityMixerParams();
        lum.luminanceMode = 1;
        lum.luminance = {40, 50, 20, 1};
        ops.push_back({"colour-mixer-luminance", WithBlock<CColorMixer>(lum), false});
    }
    {
        ColorAdjustParams balance{};
        balance.size = sizeof(balance);
        balance.mode = 1;
        balance.red = 20;
        balance.green = -10;
        balance.blue = 5;
        ops.push_back({"colour-balance", WithBlock<CColorAdjust>(balance), true});
        ColorAdjustParams hsl{};
        hsl.size = sizeof(hsl);
        hsl.hue = 15;
        hsl.saturation = 30;
        hsl.lightness = -10;
        ops.push_back({"hue-saturation-lightness", WithBlock<CColorAdjust>(hsl), false});
        ColorAdjustParams band = hsl;
        band.hue = -25;
        band.saturation = 60;
        band.lightness = 5;
        band.hueRange = 1;
        band.rangeStart = 60000;
        band.fullStart = 64000;
        band.fullEnd = 69000;
        band.rangeEnd = 75000;
        band.rangeOffset = 0;
        ops.push_back({"hue-saturation-lightness-band", WithBlock<CColorAdjust>(band), false});
    }
    ops.push_back({"colour-contrast", WithBlock<CColorContrast>(ColorContrastParams{8, {}, 60}), true});
    ops.push_back({"film-adjust", WithBlock<CAFilmAdjust>(FilmAdjustParams{28, {}, 3, -20, 500, 20, 0, 20}), true});
    ops.push_back({"film-adjust-soft", WithBlock<CAFilmAdjust>(FilmAdjustParams{28, {}, -4, 25, -900, -30, 0, -35}), false});
    for (int method : {kThresholdFixed, kThresholdAdaptive, kThresholdDiffusion, kThresholdHalftone})
        ops.push_back({"threshold-" + std::to_string(method), WithBlock<CThreshold>(ThresholdParams{20, {}, method, 45, 20, 30}), false});
    ops.push_back({"tone-maker-default", WithBlock<CToneMaker>(DefaultToneMakerParams()), false});
    {
        ToneMakerParams sepia = DefaultToneMakerParams();
        sepia.monochrome = 70;
        sepia.strength = 60;
        sepia.shadow = ToneColour(3000, 5000, 9000);
        sepia.midtone = ToneColour(14000, 20000, 27000);
        sepia.highlight = ToneColour(40000, 46000, 52000);
        ops.push_back({"tone-maker-sepia", WithBlock<CToneMaker>(sepia), false});
    }
    return ops;
}

std::vector<Op> FilterOps()
{
    static const std::vector<uint16_t> gains = [] {
        std::vector<uint16_t> t(kToneLutSize);
        for (int i = 0; i < kToneLutSize; ++i)
            t[i] = static_cast<uint16_t>(i < 200 ? i * 20 : (i < 20000 ? 4000 : 4000 - (i - 20000) / 12));
        return t;
    }();
    static const int32_t box[9] = {1, 2, 1, 2, 4, 2, 1, 2, 1};

    std::vector<Op> ops;
    auto gauss = [](double sigma) {
        return [sigma](const PixelBuffer* src, PixelBuffer* dst) {
            double s = sigma;
            CGaussBlur a;
            return RunAlgorithm(a, src, dst, &s);
        };
    };
    ops.push_back({"gauss-blur-1.2", gauss(1.2), false});
    ops.push_back({"gauss-blur-6", gauss(6.0), false});
    auto sharpen = [](double sigma, int amount) {
        SharpenParams p{};
        p.size = sizeof(p);
        p.sigma = sigma;
        p.amount = amount;
        p.gainTable = gains.data();
        return WithBlock<CSharpen>(p);
    };
    ops.push_back({"sharpen-1.5", sharpen(1.5, 60), true});
    ops.push_back({"sharpen-4", sharpen(4.0, 35), false});
    {
        DiffuseParams blend{};
        blend.size = sizeof(blend);
        blend.sigma = 3.0;
        blend.amount = 40;
        blend.highlight = 30;
        blend.shadow = 20;
        ops.push_back({"diffuse-blend", WithBlock<CDiffuseFilter>(blend), false});
        DiffuseParams glow = blend;
        glow.glowMode = 1;
        glow.sigma = 1.5;
        ops.push_back({"diffuse-glow", WithBlock<CDiffuseFilter>(glow), false});
    }
    ops.push_back({"enhance-dynamic-global", WithBlock<CEnhanceDynamic>(EnhanceDynamicParams{16, {}, kEnhanceModeGlobal, 60, 40}), false});
    ops.push_back({"enhance-dynamic-local", WithBlock<CEnhanceDynamic>(EnhanceDynamicParams{16, {}, kEnhanceModeLocal, 50, 30}), false});
    ops.push_back({"defog", WithBlock<CDefog>(DefogParams{12, {}, 40, 60}), true});
    ops.push_back({"gradient-exposure", WithBlock<CGradientFilter>(DefaultGradientFilterParams()), false});
    {
        GradientFilterParams colour = DefaultGradientFilterParams();
        colour.gradientMode = 0;
        colour.fromColour = {30000, 20000, 9000, 65535};
        colour.toColour = {9000, 24000, 36000, 65535};
        colour.amount = 70;
        colour.angle = 35;
        colour.transitionStart = 20;
        colour.transitionEnd = 80;
        ops.push_back({"gradient-colour", WithBlock<CGradientFilter>(colour), false});
    }
    for (uint8_t style : {uint8_t(0), uint8_t(2)}) {
        NoiseReductionParams p{};
        p.size = sizeof(p);
        p.strength = 55;
        p.reduceColourNoise = 1;
        p.style = style;
        ops.push_back({"noise-reduction-style" + std::to_string(style), WithBlock<CNoiseReduction>(p), false});
    }
    {
        NoiseReductionParams colourOnly{};
        colourOnly.size = sizeof(colourOnly);
        colourOnly.strength = 80;
        colourOnly.reduceColourNoise = 1;
        colourOnly.colourOnly = 1;
        colourOnly.style = 1;
        ops.push_back({"noise-reduction-colour-only", WithBlock<CNoiseReduction>(colourOnly), false});
    }
    ops.push_back({"noise-estimate", [](const PixelBuffer* src, PixelBuffer* dst) { return EstimateNoiseLevel(src); }, false});
    {
        SkinCleanParams skin = DefaultSkinCleanParams();
        skin.fakeTexture = 1;
        skin.moreLight = 2;
        skin.morePink = 30;
        skin.skinColour = {9000, 14000, 24000, 65535};
        ops.push_back({"skin-clean",
                       [skin](const PixelBuffer* src, PixelBuffer* dst) mutable {
                           CSkinClean a;
                           a.grainSeed = 977;
                           return RunAlgorithm(a, src, dst, &skin);
                       },
                       false});
        SkinCleanParams nr = skin;
        nr.useNoiseReduction = 1;
        nr.fakeTexture = 0;
        ops.push_back({"skin-clean-noise-reduction",
                       [nr](const PixelBuffer* src, PixelBuffer* dst) mutable {
                           CSkinClean a;
                           a.grainSeed = 977;
                           return RunAlgorithm(a, src, dst, &nr);
                       },
                       false});
    }
    for (double strength : {1.0, 1.8}) {
        ops.push_back({"res-enhance-" + std::to_string(static_cast<int>(strength * 10)),
                       [strength](const PixelBuffer* src, PixelBuffer* dst) {
                           double s = strength;
                           CResEnhance a;
                           return RunAlgorithm(a, src, dst, &s);
                       },
                       strength < 1.5});
    }
    ops.push_back({"red-eye",
                   [](const PixelBuffer* src, PixelBuffer* dst) {
                       // A soft-edged disc over the bright disc of the scene.
                       ScopedPixelBuffer mask;
                       if (!AllocPlane8Buffer(mask, src->width, src->height))
                           return -1;
                       const int cx = src->width * 2 / 3, cy = src->height / 2;
                       const int r = std::max(2, std::min(src->width, src->height) / 6);
                       for (int y = 0; y < src->height; ++y)
                           for (int x = 0; x < src->width; ++x) {
                               const int d2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
                               mask->data[static_cast<size_t>(y) * src->width + x] =
                                   d2 < r * r ? static_cast<uint8_t>(255 - 128 * d2 / (r * r)) : 0;
                           }
                       CopyBgra16Buffer(dst, src);
                       CRedEye a;
                       return RunAlgorithm(a, src, dst, mask.get());
                   },
                   false});
    ops.push_back({"variations", WithBlock<CVisual>(VisualParams{28, {}, 2, 1, -1, 0, 2, 10}), true});
    ops.push_back({"variations-down", WithBlock<CVisual>(VisualParams{28, {}, -3, -2, 1, 2, -1, 25}), false});
    for (int tiled : {1, 0}) {
        ops.push_back({std::string("iter-anti-blur-") + (tiled ? "bands" : "whole"),
                       [tiled](const PixelBuffer* src, PixelBuffer* dst) {
                           DeblurParams p{};
                           p.size = sizeof(p);
                           p.weights = box;
                           p.kernelWidth = 3;
                           p.kernelHeight = 3;
                           p.originX = 1;
                           p.originY = 1;
                           p.divisor = 16;
                           p.iterations = 4;
                           p.tiled = tiled;
                           p.limitMode = tiled ? 1 : 0;
                           CIterAntiBlur a;
                           return RunAlgorithm(a, src, dst, &p);
                       },
                       false, tiled == 1});
    }
    ops.push_back({"deblur-area",
                   [](const PixelBuffer* src, PixelBuffer* dst) {
                       DeblurParams p{};
                       p.size = sizeof(p);
                       p.weights = box;
                       p.kernelWidth = 3;
                       p.kernelHeight = 3;
                       p.originX = 1;
                       p.originY = 1;
                       p.divisor = 16;
                       p.iterations = 3;
                       p.limitMode = 2;
                       CDeblurForDlg a;
                       a.area = {src->width / 5, src->height / 6, src->width - src->width / 7, src->height};
                       return RunAlgorithm(a, src, dst, &p);
                   },
                   false});
    return ops;
}

int ScaledSide(int side, int numerator, int denominator)
{
    return std::max(1, side * numerator / denominator);
}

std::vector<Op> ResampleOps()
{
    std::vector<Op> ops;
    const std::pair<const char*, std::pair<int, int>> scales[] = {{"0.5", {1, 2}}, {"1.5", {3, 2}}};
    for (int kernel : {kResampleNearest, kResampleBilinear, kResampleBicubic, kResampleAdvanced, kResampleExactDouble}) {
        for (const auto& [label, ratio] : scales) {
            if (kernel == kResampleExactDouble && ratio.first == 1)
                continue;  // always twice the size: one case is enough
            const int num = ratio.first, den = ratio.second;
            ops.push_back({"image-size-k" + std::to_string(kernel) + "-" + label,
                           [kernel, num, den](const PixelBuffer* src, PixelBuffer* dst) {
                               ImageSizeParams p = DefaultImageSizeParams();
                               p.kernel = kernel;
                               p.width = ScaledSide(src->width, num, den);
                               p.height = ScaledSide(src->height, num, den);
                               CImageSize a;
                               return RunAlgorithm(a, src, dst, &p);
                           },
                           false, (kernel == kResampleAdvanced && num > den) || kernel == kResampleExactDouble,
                           kernel == kResampleExactDouble});
        }
    }
    // The advanced kernel picks its method by the scale: strong and mild reductions too.
    for (auto [num, den] : {std::pair{3, 10}, std::pair{4, 5}}) {
        ops.push_back({"image-size-advanced-" + std::to_string(num) + "of" + std::to_string(den),
                       [num, den](const PixelBuffer* src, PixelBuffer* dst) {
                           ImageSizeParams p = DefaultImageSizeParams();
                           p.kernel = kResampleAdvanced;
                           p.width = ScaledSide(src->width, num, den);
                           p.height = ScaledSide(src->height, num, den);
                           p.sharpness = 40;
                           p.detail = 60;
                           p.edgeEnhance = 0;
                           CImageSize a;
                           return RunAlgorithm(a, src, dst, &p);
                       },
                       false});
    }
    ops.push_back({"bicubic-mitchell-1.5",
                   [](const PixelBuffer* src, PixelBuffer* dst) {
                       return int(ResampleBicubic(nullptr, src, dst, ScaledSide(src->width, 3, 2),
                                                  ScaledSide(src->height, 3, 2), 1.0f / 3, 1.0f / 3));
                   },
                   false});
    ops.push_back({"bicubic-catmull-0.6",
                   [](const PixelBuffer* src, PixelBuffer* dst) {
                       return int(ResampleBicubic(nullptr, src, dst, ScaledSide(src->width, 3, 5),
                                                  ScaledSide(src->height, 3, 5), 0.0f, 0.5f));
                   },
                   false});
    ops.push_back({"area-average-0.4",
                   [](const PixelBuffer* src, PixelBuffer* dst) {
                       CImageSize owner;
                       owner.block.sharpness = 30;
                       owner.block.detail = 50;
                       return int(ShrinkByAreaAverage(&owner, src, dst, ScaledSide(src->width, 2, 5),
                                                      ScaledSide(src->height, 2, 5)));
                   },
                   false});
    ops.push_back({"weighted-sampler-0.7",
                   [](const PixelBuffer* src, PixelBuffer* dst) {
                       CImageSize owner;
                       return int(ResampleWeighted(&owner, src, dst, ScaledSide(src->width, 7, 10),
                                                   ScaledSide(src->height, 7, 10), MakeDetailKernel(50), 0.7, false));
                   },
                   false});
    ops.push_back({"x2-enlarge",
                   [](const PixelBuffer* src, PixelBuffer* dst) {
                       C2XEnlarge a;
                       return RunAlgorithm(a, src, dst, nullptr);
                   },
                   false, true, true});
    ops.push_back({"x3-enlarge", WithBlock<CX3Enlarge>(X3EnlargeParams{24, 0, 0, 0, 0, 0, 0}), false});
    ops.push_back({"x3-enlarge-finished", WithBlock<CX3Enlarge>(X3EnlargeParams{24, 0, 30, 60, 1, 1, 1}), false, false, true});
    return ops;
}

// The inputs an op runs on.
std::vector<const Input*> InputsFor(const Op& op)
{
    std::vector<const Input*> inputs;
    for (const Input& input : SmallInputs())
        if (!op.heavy || input.width < 100 || input.height < 100)
            inputs.push_back(&input);
    if (op.heavy)
        inputs.push_back(&HeavyInput());
    if (op.tiled)
        inputs.push_back(&TiledInput());
    return inputs;
}

// Runs every op on its inputs with one tile worker and checks each hash against the table; the ops
// whose work is cut into bands run again with eight workers and must give the same hashes.
void CheckOps(const std::string& family, const std::vector<Op>& ops)
{
    BuildGammaTables();
    const bool timing = std::getenv("DV_HASH_TIMING") != nullptr;
    for (int workers : {1, 8}) {
        AlgorithmThread.Shutdown();
        ASSERT_TRUE(AlgorithmThread.Start(workers));
        for (const Op& op : ops) {
            if (workers > 1 && !op.tiled && !op.banded)
                continue;
            for (const Input* input : InputsFor(op)) {
                SeedRandom15(20261212);
                ScopedPixelBuffer out;
                const auto start = std::chrono::steady_clock::now();
                const int status = op.run(Image16(*input), out);
                const uint64_t hash = HashResult(status, out);
                const std::string name = family + "/" + op.name + "/" + input->name;
                if (timing)
                    std::fprintf(stderr, "%s %d workers: %lld ms\n", name.c_str(), workers,
                                 static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                            std::chrono::steady_clock::now() - start)
                                                            .count()));
                if (workers == 1)
                    HashTable::Instance().Check(name, hash);
                else
                    HashTable::Instance().CheckSameAsFirstRun(name, hash, workers);
            }
        }
        AlgorithmThread.Shutdown();
    }
}

// The worker comparison means something only if the tiled input is really cut into bands.
TEST(EngineHash, TiledInputIsCutIntoBands)
{
    ASSERT_TRUE(AlgorithmThread.Start(8));
    CAlgorithm probe;
    probe.source = const_cast<PixelBuffer*>(Image16(TiledInput()));
    EXPECT_GT(probe.MakeTiles(4, 0), 2);
    AlgorithmThread.Shutdown();
}

TEST(EngineHash, ToneAlgorithmsMatchTheRecord) { CheckOps("tone", ToneOps()); }
TEST(EngineHash, FilterAlgorithmsMatchTheRecord) { CheckOps("filters", FilterOps()); }
TEST(EngineHash, ResampleAlgorithmsMatchTheRecord) { CheckOps("resample", ResampleOps()); }

std::vector<const Input*> InputsWithTransparent()
{
    std::vector<const Input*> inputs;
    for (const Input& input : SmallInputs())
        inputs.push_back(&input);
    inputs.push_back(&TransparentInput());
    return inputs;
}

TEST(EngineHash, CoreConversionsMatchTheRecord)
{
    BuildGammaTables();
    HashTable& table = HashTable::Instance();
    for (const Input* input : InputsWithTransparent()) {
        const std::string suffix = "/" + input->name;
        const PixelBuffer* image16 = Image16(*input);
        const PixelBuffer* image8 = Image8(*input);
        table.Check("core/bgra16-to-bgra8" + suffix, HashResult(1, image8));
        {
            ScopedPixelBuffer out;
            const int ok = ConvertToBgra16(out, image8, kColourSpaceSrgb);
            table.Check("core/bgra8-to-bgra16-srgb" + suffix, HashResult(ok, out));
        }
        {
            ScopedPixelBuffer out;
            const int ok = ConvertToBgra16(out, image8, kColourSpaceAdobe);
            table.Check("core/bgra8-to-bgra16-adobe" + suffix, HashResult(ok, out));
        }
        {
            ScopedPixelBuffer out;
            SeedRandom15(20261212);
            const int ok = DitherBgra16ToBgra8(image16, out);
            table.Check("core/dither-to-bgra8" + suffix, HashResult(ok, out));
        }
        {
            ScopedPixelBuffer out;
            const int ok = MakeGrey8FromBgra16(image16, out);
            table.Check("core/grey8" + suffix, HashResult(ok, out));
            ScopedPixelBuffer blurred;
            const int blurOk = ok && GaussBlurPlane8(out, blurred, 2.0);
            table.Check("core/grey8-gauss-2" + suffix, HashResult(blurOk, blurred));
        }
        {
            ScopedPixelBuffer ycc, hsl;
            CopyBgra16Buffer(ycc, image16);
            RgbToYcc16(ycc);
            table.Check("core/rgb-to-ycc16" + suffix, HashResult(1, ycc));
            YccToRgb16(ycc);
            table.Check("core/ycc16-round-trip" + suffix, HashResult(1, ycc));
            CopyBgra16Buffer(hsl, image16);
            RgbToHsl16(reinterpret_cast<uint16_t*>(hsl->data), hsl->pixelCount);
            table.Check("core/rgb-to-hsl16" + suffix, HashResult(1, hsl));
            HslToRgb16(reinterpret_cast<uint16_t*>(hsl->data), hsl->pixelCount);
            table.Check("core/hsl16-round-trip" + suffix, HashResult(1, hsl));
        }
        {
            ScopedPixelBuffer ycc, adobe;
            CopyBgra8Buffer(ycc, image8);
            RgbToYcc8(ycc);
            table.Check("core/rgb-to-ycc8" + suffix, HashResult(1, ycc));
            YccToRgb8(ycc);
            table.Check("core/ycc8-round-trip" + suffix, HashResult(1, ycc));
            CopyBgra8Buffer(adobe, image8);
            AdobeRgbToSrgb8(adobe);
            table.Check("core/adobe-to-srgb8" + suffix, HashResult(1, adobe));
        }
    }
}

TEST(EngineHash, CompositingMatchesTheRecord)
{
    BuildGammaTables();
    HashTable& table = HashTable::Instance();
    const PixelBuffer* base = Image16(SmallInputs()[3]);    // opaque
    const PixelBuffer* top = Image16(SmallInputs()[4]);     // varying alpha
    const PixelBuffer* clear = Image16(TransparentInput());
    const PixelBuffer* column = Image16(SmallInputs()[1]);  // a one-pixel column with alpha
    for (uint8_t mode : {kBlendNormal, kBlendDarken, kBlendLighten, kBlendMultiply, kBlendScreen, kBlendOverlay,
                         kBlendHardLight, kBlendSoftLight, kBlendDifference}) {
        COVDoc doc;
        ASSERT_TRUE(doc.AddLayer(base, u"base", -1));
        ASSERT_TRUE(doc.AddLayer(top, u"top", -1));
        ASSERT_TRUE(doc.AddLayer(clear, u"clear", -1));
        ASSERT_TRUE(doc.AddLayer(column, u"column", -1));
        // The top layer shifted so that it hangs over the document's edges.
        doc.layers[1]->x = 57;
        doc.layers[1]->y = -31;
        doc.layers[1]->opacity = 180;
        doc.layers[1]->blendMode = mode;
        doc.layers[3]->blendMode = mode;
        doc.layers[3]->x = 300;
        const std::string suffix = "/mode" + std::to_string(mode);
        ScopedPixelBuffer flat, withAlpha;
        const int ok = doc.Composite(flat, 0xffff2000a0004000ull);
        table.Check("core/composite" + suffix, HashResult(ok, flat));
        // The base layer made partly transparent too, for the true-alpha path.
        for (int i = 0; i < doc.layers[0]->pixels.pixelCount; i += 3)
            Bgra16Pixels(&doc.layers[0]->pixels)[i].a = static_cast<uint16_t>(i * 7);
        const int alphaOk = CompositeLayersWithAlpha(doc, withAlpha);
        table.Check("core/composite-with-alpha" + suffix, HashResult(alphaOk, withAlpha));
        ScopedPixelBuffer merged;
        const int mergeOk = COVDoc::MergeLayerDown(&doc, 1) && doc.Composite(merged, 0);
        table.Check("core/merge-down" + suffix, HashResult(mergeOk, merged));
    }
}

// Encodes an 8-bit image through one codec into memory; the bytes, or an empty vector on failure.
std::vector<uint8_t> EncodeToBytes(const PixelBuffer* image8, uint32_t format, bool withAlpha,
                                   const std::function<void(CRasterImage&)>& setup, int* status)
{
    CRasterImage image(format);
    *status = CopyBgra8ToRasterImage(image8, image, withAlpha) ? 1 : 0;
    if (!*status)
        return {};
    if (setup)
        setup(image);
    CRasterMemFile file;
    *status = image.Encode(&file, format) ? 1 : 0;
    if (!*status)
        return {};
    return std::vector<uint8_t>(file.buffer, file.buffer + file.size);
}

int DecodeFromBytes(const std::vector<uint8_t>& bytes, uint32_t format, PixelBuffer* out)
{
    CRasterImage image(format);
    CRasterMemFile file(bytes.data(), static_cast<int32_t>(bytes.size()));
    if (!image.Decode(&file, format))
        return 0;
    return CopyRasterImageToBgra8(out, image) ? 1 : 0;
}

TEST(EngineHash, CodecsMatchTheRecord)
{
    BuildGammaTables();
    HashTable& table = HashTable::Instance();
    struct Codec {
        const char* name;
        uint32_t format;
        bool withAlpha;
        std::function<void(CRasterImage&)> setup;
    };
    const std::vector<Codec> codecs = {
        {"bmp", kRasterBmp, false, nullptr},
        {"gif", kRasterGif, false, nullptr},
        {"jpeg-q75", kRasterJpeg, false, nullptr},
        {"jpeg-q92-444", kRasterJpeg, false,
         [](CRasterImage& i) {
             i.info.quality = 92;
             i.info.jpegOption = false;
         }},
        {"png", kRasterPng, false, nullptr},
        {"png-alpha", kRasterPng, true, nullptr},
        {"tiff", kRasterTiff, false, nullptr},
        {"tiff-alpha", kRasterTiff, true, nullptr},
        {"tga", kRasterTga, false, nullptr},
        {"tga-alpha", kRasterTga, true, nullptr},
        {"pcx", kRasterPcx, false, nullptr},
        {"wbmp", kRasterWbmp, false, nullptr},
    };
    for (const Input* input : InputsWithTransparent()) {
        const PixelBuffer* image8 = Image8(*input);
        {
            // WBMP holds one bit per pixel: the grey plane thresholded at its middle.
            ScopedPixelBuffer grey, decoded;
            ASSERT_TRUE(MakeGrey8FromBgra16(Image16(*input), grey));
            CRasterImage mono(kRasterWbmp);
            ASSERT_NE(mono.Create(input->width, input->height, 1, kRasterWbmp), nullptr);
            mono.SetGreyRamp();
            for (int y = 0; y < input->height; ++y)
                for (int x = 0; x < input->width; ++x)
                    mono.SetPixelIndex(x, input->height - 1 - y,
                                       grey->data[static_cast<size_t>(y) * input->width + x] >= 128 ? 1 : 0);
            CRasterMemFile file;
            const int ok = mono.Encode(&file, kRasterWbmp) ? 1 : 0;
            const std::vector<uint8_t> bytes(file.buffer, file.buffer + (ok ? file.size : 0));
            table.Check("codec/encode-wbmp-1bit/" + input->name, HashBytes(ok, bytes.data(), bytes.size()));
            const int decodedOk = ok && DecodeFromBytes(bytes, kRasterWbmp, decoded);
            table.Check("codec/decode-wbmp-1bit/" + input->name, HashResult(decodedOk, decoded));
        }
        for (const Codec& codec : codecs) {
            const std::string suffix = std::string(codec.name) + "/" + input->name;
            int status = 0;
            const std::vector<uint8_t> bytes = EncodeToBytes(image8, codec.format, codec.withAlpha, codec.setup, &status);
            table.Check("codec/encode-" + suffix, HashBytes(status, bytes.data(), bytes.size()));
            if (!status)
                continue;
            ScopedPixelBuffer decoded;
            const int decodedOk = DecodeFromBytes(bytes, codec.format, decoded);
            table.Check("codec/decode-" + suffix, HashResult(decodedOk, decoded));
            if (codec.format == kRasterJpeg) {
                ScopedPixelBuffer system, viaClass;
                const int systemOk = DecodeWithSystemCodec(bytes.data(), bytes.size(), system);
                table.Check("codec/system-decode-" + suffix, HashResult(systemOk, system));
                const int classOk = LoadBgra8FromJpegMemory(bytes.data(), bytes.size(), viaClass);
                table.Check("codec/memory-decode-" + suffix, HashResult(classOk, viaClass));
                ScopedPixelBuffer thumb;
                const int thumbOk = DecodeJpegThumbnailDcOnly(bytes.data(), bytes.size(), 32, thumb);
                table.Check("codec/dc-thumbnail-" + suffix, HashResult(thumbOk, thumb));
            }
        }
    }
}

// Small files written by another program, for decoder paths our own encoders never produce
// (palettes, 4-bit rows, RLE, 16-bit samples, LZW, progressive JPEG, 1-bit WBMP).
TEST(EngineHash, CommittedFilesDecodeAsRecorded)
{
    BuildGammaTables();
    const std::filesystem::path folder = DV_ENGINE_HASH_FILES;
    const std::pair<const char*, uint32_t> files[] = {
        {"grey.png", kRasterPng},          {"palette.png", kRasterPng},  {"rgba16.png", kRasterPng},
        {"palette4.bmp", kRasterBmp},      {"rgb24.bmp", kRasterBmp},    {"palette-transparent.gif", kRasterGif},
        {"tga-rle.tga", kRasterTga},       {"pcx8.pcx", kRasterPcx},     {"tiff16-lzw.tif", kRasterTiff},
        {"progressive.jpg", kRasterJpeg},  {"mono.wbmp", kRasterWbmp},
    };
    for (const auto& [name, format] : files) {
        ASSERT_TRUE(std::filesystem::exists(folder / name)) << name;
        CRasterImage image(format);
        ScopedPixelBuffer viaClass;
        const int classOk = image.LoadFile(folder / name, format) && CopyRasterImageToBgra8(viaClass, image);
        EXPECT_TRUE(classOk) << name << ": " << image.GetLastError();
        HashTable::Instance().Check(std::string("file/") + name, HashResult(classOk, viaClass));
        ScopedPixelBuffer viaType;
        const int typeOk = DecodeImageFile(folder / name, viaType);
        HashTable::Instance().Check(std::string("file-by-type/") + name, HashResult(typeOk, viaType));
    }
}

class SaveTableWhenRegenerating : public ::testing::Environment {
public:
    void TearDown() override
    {
        if (HashTable::Instance().Regenerating()) {
            EXPECT_TRUE(HashTable::Instance().Save()) << "cannot write " << HashTable::Instance().Path();
        }
    }
};

const auto* const kSaveTable = ::testing::AddGlobalTestEnvironment(new SaveTableWhenRegenerating);

}  // namespace
}  // namespace enginehash
