// The bit-exact record: every algorithm of the engine, core's conversions and compositing, and the
// codecs run on fixed inputs, and a hash of each output must equal its row in engine_hashes.txt.
// Tiled algorithms run with one tile worker and with eight and must give the same hash both times.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "algorithms/filters/chroma_key.h"
#include "algorithms/filters/defog.h"
#include "algorithms/filters/descreen.h"
#include "algorithms/filters/diffuse_filter.h"
#include "algorithms/filters/enhance_dynamic.h"
#include "algorithms/filters/gauss_blur.h"
#include "algorithms/filters/gradient_filter.h"
#include "algorithms/filters/hdr_merge.h"
#include "algorithms/filters/inout_matting.h"
#include "algorithms/filters/inpaint.h"
#include "algorithms/filters/iter_anti_blur.h"
#include "algorithms/filters/lens_blur.h"
#include "algorithms/filters/matting_refine.h"
#include "algorithms/filters/noise_reduction.h"
#include "algorithms/filters/photo_align.h"
#include "algorithms/filters/print_prepare.h"
#include "algorithms/filters/purple_fringe.h"
#include "algorithms/filters/red_eye.h"
#include "algorithms/filters/res_enhance.h"
#include "algorithms/filters/shake_deblur.h"
#include "algorithms/filters/sharpen.h"
#include "algorithms/filters/skin_clean.h"
#include "algorithms/filters/starlight.h"
#include "algorithms/filters/stroke_grow.h"
#include "algorithms/filters/variations.h"
#include "algorithms/resample/bicubic.h"
#include "algorithms/resample/detail_resample.h"
#include "algorithms/resample/free_rotation.h"
#include "algorithms/resample/image_size.h"
#include "algorithms/resample/mesh_transform.h"
#include "algorithms/resample/seam_carving.h"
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
#include "formats/jpeg_optimizer.h"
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
    const Input* only = nullptr;  // slow at any size: this input alone
    // Heavy, yet its output on 333 x 257 is worth the time once: those inputs too, with one tile
    // worker only.
    bool fullSizeOnce = false;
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

// A Plane8 of the image's size: `inside` within a disc around the scene's bright disc, `edge` in a
// ring of `ring` pixels around it, `outside` elsewhere. The masks, strokes and trimaps of the
// matting, keying and filling cases are made from it.
bool DiscPlane(const PixelBuffer* src, PixelBuffer* plane, int ring, uint8_t inside, uint8_t edge, uint8_t outside)
{
    if (!AllocPlane8Buffer(plane, src->width, src->height))
        return false;
    const int64_t cx = src->width * 2 / 3, cy = src->height / 2;
    const int64_t r = std::max(2, std::min(src->width, src->height) / 5);
    for (int y = 0; y < src->height; ++y)
        for (int x = 0; x < src->width; ++x) {
            const int64_t d2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
            plane->data[static_cast<size_t>(y) * src->width + x] =
                d2 < r * r ? inside : (d2 < (r + ring) * (r + ring) ? edge : outside);
        }
    return true;
}

// A 128 x 128 shape for the lens and star cases: a soft-edged hexagon-like disc, or a cross of
// two bars.
bool ApertureShape(PixelBuffer* plane, bool cross)
{
    if (!AllocPlane8Buffer(plane, kApertureSide, kApertureSide))
        return false;
    for (int y = 0; y < kApertureSide; ++y)
        for (int x = 0; x < kApertureSide; ++x) {
            const int dx = std::abs(x - 64), dy = std::abs(y - 64);
            int v;
            if (cross) {
                v = (dx < 4 || dy < 4) ? 255 : (dx < 6 || dy < 6 ? 90 : 0);
            } else {
                const int d = std::max(dx, (dx + 2 * dy) / 2);
                v = d < 52 ? 255 : (d < 60 ? 255 - (d - 52) * 30 : 0);
            }
            plane->data[static_cast<size_t>(y) * kApertureSide + x] = static_cast<uint8_t>(v);
        }
    return true;
}

// The source with every colour channel scaled by num / den and offset, limited to 16 bits.
bool ScaledExposure(const PixelBuffer* src, PixelBuffer* out, int num, int den, int offset)
{
    if (!CopyBgra16Buffer(out, src))
        return false;
    Bgra16Pixel* p = Bgra16Pixels(out);
    for (int i = 0; i < out->pixelCount; ++i) {
        p[i].b = Clamp16(int64_t(p[i].b) * num / den + offset);
        p[i].g = Clamp16(int64_t(p[i].g) * num / den + offset);
        p[i].r = Clamp16(int64_t(p[i].r) * num / den + offset);
    }
    return true;
}

// The source with small bright lamps on a 37-pixel grid, each smeared over `smear` pixels along a
// diagonal (0: sharp 3 x 3 lamps).
bool WithLamps(const PixelBuffer* src, PixelBuffer* out, int smear)
{
    if (!CopyBgra16Buffer(out, src))
        return false;
    for (int cy = 18; cy < src->height - 18; cy += 37)
        for (int cx = 18; cx < src->width - 18; cx += 37)
            for (int t = 0; t <= smear; ++t)
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        Bgra16Pixel& p = Bgra16Row(out, cy + dy + t / 2)[cx + dx + t];
                        const uint16_t v = static_cast<uint16_t>(smear ? 20000 + 40000 / (smear + 1) : 65535);
                        p.b = std::max(p.b, v);
                        p.g = std::max(p.g, v);
                        p.r = std::max(p.r, v);
                    }
    return true;
}

// Inside and outside strokes: a short bar in the disc and one along the top left.
bool StrokePlane(const PixelBuffer* src, PixelBuffer* strokes)
{
    if (!DiscPlane(src, strokes, 0, kStrokeNone, kStrokeNone, kStrokeNone))
        return false;
    const int cx = src->width * 2 / 3, cy = src->height / 2;
    for (int x = std::max(0, cx - 3); x <= std::min(src->width - 1, cx + 3); ++x)
        strokes->data[static_cast<size_t>(cy) * src->width + x] = kStrokeInside;
    const int y0 = src->height / 10;
    for (int x = 0; x < std::max(1, src->width / 4); ++x)
        strokes->data[static_cast<size_t>(y0) * src->width + x] = kStrokeOutside;
    return true;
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
                   true});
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
        ops.push_back({"hue-saturation-lightness", WithBlock<CColorAdjust>(hsl), true});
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
    ops.push_back({"tone-maker-default", WithBlock<CToneMaker>(DefaultToneMakerParams()), true});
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

void AddPhotoToolOps(std::vector<Op>& ops);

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
    // The filter cuts its passes into strips on the workers: the tiled photo compares the splits.
    ops.push_back({"gauss-blur-2", gauss(2.0), true});
    ops.push_back({"gauss-blur-40", gauss(40.0), true});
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
        ops.push_back({"diffuse-blend", WithBlock<CDiffuseFilter>(blend), true});
        DiffuseParams glow = blend;
        glow.glowMode = 1;
        glow.sigma = 1.5;
        ops.push_back({"diffuse-glow", WithBlock<CDiffuseFilter>(glow), false});
    }
    ops.push_back({"enhance-dynamic-global", WithBlock<CEnhanceDynamic>(EnhanceDynamicParams{16, {}, kEnhanceModeGlobal, 60, 40}), false});
    ops.push_back({"enhance-dynamic-local", WithBlock<CEnhanceDynamic>(EnhanceDynamicParams{16, {}, kEnhanceModeLocal, 50, 30}), false});
    ops.push_back({"defog", WithBlock<CDefog>(DefogParams{12, {}, 40, 60}), true});
    ops.push_back({"gradient-exposure", WithBlock<CGradientFilter>(DefaultGradientFilterParams()), true});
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
    AddPhotoToolOps(ops);
    return ops;
}

// The restoration, compositing and selection filters.
void AddPhotoToolOps(std::vector<Op>& ops)
{
    auto inpaint = [](int patchSize, int soften) {
        return [patchSize, soften](const PixelBuffer* src, PixelBuffer* dst) {
            ScopedPixelBuffer mask;
            if (!DiscPlane(src, mask, 3, 255, 140, 0))
                return -1;
            InpaintParams p{mask.get(), patchSize, 1, 1, soften};
            CImageInpainting a;
            return RunAlgorithm(a, src, dst, &p);
        };
    };
    ops.push_back({"inpaint-8", inpaint(8, 0), false, false, true});
    ops.push_back({"inpaint-5-softened", inpaint(5, 1), false, false, true});
    for (int count : {2, 3}) {
        ops.push_back({"hdr-merge-" + std::to_string(count),
                       [count](const PixelBuffer* src, PixelBuffer* dst) {
                           ScopedPixelBuffer dark, middle, bright;
                           if (!ScaledExposure(src, dark, 5, 8, 0) || !ScaledExposure(src, middle, 9, 8, 500) ||
                               !ScaledExposure(src, bright, 3, 2, 2000))
                               return -1;
                           HdrMergeParams p;
                           p.exposureCount = count;
                           p.exposure1 = dark;
                           p.exposure2 = count == 3 ? middle.get() : nullptr;
                           p.exposure3 = bright;
                           p.reference = const_cast<PixelBuffer*>(src);
                           p.slope = 20000;
                           p.weight1 = 76;
                           p.weight2 = 128;
                           p.weight3 = count == 3 ? 51 : 179;
                           p.blur = count == 3 ? 3 : 0;
                           if (count == 3) {
                               // Slightly shifted and turned exposures, as an alignment would report.
                               p.alignment1.m2 = 1.5;
                               p.alignment3.m0 = 0.999;
                               p.alignment3.m1 = 0.01;
                               p.alignment3.m5 = -0.75;
                           }
                           CHDRMerge a;
                           return RunAlgorithm(a, src, dst, &p);
                       },
                       false});
    }
    struct Lens {
        const char* name;
        bool depth;
        double radius, angle;
        int boost;
    };
    for (const Lens& lens : {Lens{"lens-blur-depth", true, 6.0, 0.3, 40}, Lens{"lens-blur-flat", false, 4.0, 0.0, 0}}) {
        ops.push_back({lens.name,
                       [lens](const PixelBuffer* src, PixelBuffer* dst) {
                           ScopedPixelBuffer aperture, depth;
                           if (!ApertureShape(aperture, false) || !AllocPlane8Buffer(depth, src->width, src->height))
                               return -1;
                           for (int y = 0; y < src->height; ++y)
                               for (int x = 0; x < src->width; ++x)
                                   depth->data[static_cast<size_t>(y) * src->width + x] =
                                       static_cast<uint8_t>(14 * x / std::max(1, src->width - 1));
                           LensBlurParams p{lens.depth ? depth.get() : nullptr, aperture, lens.radius, lens.angle, lens.boost};
                           CLensBlur a;
                           return RunAlgorithm(a, src, dst, &p);
                       },
                       false, false, true});
    }
    for (uint8_t colourful : {uint8_t(0), uint8_t(1)}) {
        ops.push_back({"starlight-" + std::to_string(colourful),
                       [colourful](const PixelBuffer* src, PixelBuffer* dst) {
                           ScopedPixelBuffer shape, lamps;
                           if (!ApertureShape(shape, true) || !WithLamps(src, lamps, 0) || !CopyBgra16Buffer(dst, lamps))
                               return -1;
                           StarlightParams p{};
                           p.rayLength = 12;
                           p.intensity = 60;
                           p.threshold = 40;
                           p.angle = 0.2;
                           p.colourful = colourful;
                           p.starShape = shape;
                           CStarlight a;
                           return RunAlgorithm(a, lamps, dst, &p);
                       },
                       false, false, false, &HeavyInput()});
    }
    for (auto [pattern, luma] : {std::pair{1, 0}, std::pair{2, 1}}) {
        DescreenParams p = DefaultDescreenParams();
        p.patternSize = pattern;
        p.descreenStrength = 70;
        p.lumaOnly = luma;
        ops.push_back({"descreen-" + std::to_string(pattern) + (luma ? "-luma" : ""), WithBlock<CDescreen>(p), false,
                       false, false, &HeavyInput()});
    }
    {
        PurpleFringeParams fringe = DefaultPurpleFringeParams();
        ops.push_back({"purple-fringe", WithBlock<CPurpleFringe>(fringe), false});
        PurpleFringeParams aberration = DefaultPurpleFringeParams();
        aberration.fringeMode = 1;
        aberration.redScale = 40;
        aberration.blueScale = -30;
        ops.push_back({"chromatic-aberration", WithBlock<CPurpleFringe>(aberration), false});
    }
    // The dialog always deblurs the luminance only.
    for (int luma : {1}) {
        ops.push_back({"shake-deblur" + std::string(luma ? "-luma" : ""),
                       [luma](const PixelBuffer* src, PixelBuffer* dst) {
                           // Small lamps smeared along a short diagonal give the kernel search its points.
                           ScopedPixelBuffer shaken;
                           if (!WithLamps(src, shaken, 6))
                               return -1;
                           CAntiShakeBlur a;
                           a.settings.lumaOnly = luma;
                           return RunAlgorithm(a, shaken, dst, nullptr);
                       },
                       false, false, false, &SmallInputs()[4]});
    }
    {
        ChromaKeyParams key = DefaultChromaKeyParams();
        key.keyColors[0] = {30000, 14000, 9000, 65535};  // the sky of the scene
        key.keyColors[1] = {700, 650, 900, 65535};       // the doorway
        key.keyCount = 2;
        key.toleranceBelow = 6000;
        key.toleranceAbove = 4000;
        key.relativeChroma = 30;
        key.edgeRadius = 2;
        key.reflectionRemoval = 30;
        key.featherRadius = 1;
        ops.push_back({"chroma-key", WithBlock<CChromakey>(key), true});
        ChromaKeyParams batch = key;
        batch.keyCount = 1;
        batch.batchMode = 1;
        batch.edgeRadius = 0;
        for (int i = 0; i < 256; ++i)
            batch.levelCurve[i] = static_cast<uint8_t>(i < 40 ? 0 : (i > 215 ? 255 : (i - 40) * 255 / 175));
        ops.push_back({"chroma-key-batch", WithBlock<CChromakey>(batch), false});
    }
    for (int32_t single : {0, 1}) {
        ops.push_back({"matting-refine-" + std::to_string(single),
                       [single](const PixelBuffer* src, PixelBuffer* dst) {
                           ScopedPixelBuffer known;
                           if (!DiscPlane(src, dst, 4, 255, 128, 0) || !DiscPlane(src, known, 4, 255, 0, 255))
                               return -1;
                           MattingParams p{};
                           p.size = sizeof(p);
                           p.image = const_cast<PixelBuffer*>(src);
                           p.singleWindow = single;
                           p.alpha = dst;
                           p.known = known;
                           p.iterations = 12;
                           CLaplasianMattingOptimize a;
                           return RunAlgorithm(a, src, nullptr, &p);
                       },
                       false, false, true});
    }
    for (bool sure : {true, false}) {
        ops.push_back({std::string("stroke-grow-") + (sure ? "sure" : "possible"),
                       [sure](const PixelBuffer* src, PixelBuffer* dst) {
                           ScopedPixelBuffer strokes, other;
                           if (!StrokePlane(src, strokes))
                               return -1;
                           CStrokeGrow grow;
                           return int(sure ? grow.Grow(strokes, dst, other, src) : grow.Grow(strokes, other, dst, src));
                       },
                       false});
    }
    ops.push_back({"inout-matting",
                   [](const PixelBuffer* src, PixelBuffer* dst) {
                       ScopedPixelBuffer strokes, sure, possible;
                       CStrokeGrow grow;
                       if (!StrokePlane(src, strokes) || !grow.Grow(strokes, sure, possible, src) ||
                           !CopyBgra16Buffer(dst, src))
                           return -1;
                       InOutParams p{};
                       p.size = sizeof(p);
                       p.surePlane = sure;
                       p.possiblePlane = possible;
                       CInOutMatting a;
                       return RunAlgorithm(a, src, dst, &p);
                   },
                   false, false, true});
    ops.push_back({"affine-sample",
                   [](const PixelBuffer* src, PixelBuffer* dst) {
                       // The sampler the merges read aligned photos with; outside pixels stay zero.
                       AlignmentMatrix m;
                       m.m0 = 0.998;
                       m.m1 = 0.035;
                       m.m2 = -1.25;
                       m.m3 = -0.035;
                       m.m4 = 0.998;
                       m.m5 = 2.5;
                       if (!AllocBgra16Buffer(dst, src->width, src->height))
                           return -1;
                       std::memset(dst->data, 0, static_cast<size_t>(dst->byteCount));
                       int inside = 0;
                       for (int y = 0; y < src->height; ++y)
                           for (int x = 0; x < src->width; ++x)
                               inside += SampleAffineBilinear16(src, x, y, &m, &Bgra16Row(dst, y)[x]) ? 1 : 0;
                       return inside;
                   },
                   false});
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
            ops.back().fullSizeOnce = kernel == kResampleExactDouble;
        }
    }
    // The advanced kernel picks its method by the scale: strong and mild reductions too.
    for (const std::pair<int, int>& ratio : {std::pair{3, 10}, std::pair{4, 5}}) {
        const int num = ratio.first, den = ratio.second;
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
    ops.back().fullSizeOnce = true;
    ops.push_back({"x3-enlarge", WithBlock<CX3Enlarge>(X3EnlargeParams{24, 0, 0, 0, 0, 0, 0}), false});
    ops.push_back({"x3-enlarge-finished", WithBlock<CX3Enlarge>(X3EnlargeParams{24, 0, 30, 60, 1, 1, 1}), false, false, true});
    ops.back().fullSizeOnce = true;
    ops.push_back({"rotate-7", WithBlock<CRotate>(MakeRotateParamsFromDegrees(7, false)), false});
    ops.push_back({"rotate-crop", WithBlock<CRotate>(MakeRotateParams(-0.61, true)), false});
    ops.push_back({"barrel-0.4", WithBlock<CBarrelDistort>(MakeBarrelDistortParams(0.4, false)), false});
    ops.push_back({"pincushion-crop", WithBlock<CBarrelDistort>(MakeBarrelDistortParams(-0.3, true)), false});
    ops.push_back({"mesh-warp",
                   [](const PixelBuffer* src, PixelBuffer* dst) {
                       const int cell = 16, columns = src->width / cell + 2, rows = src->height / cell + 2;
                       std::vector<MeshNode> nodes(static_cast<size_t>(columns) * rows);
                       for (int r = 0; r < rows; ++r)
                           for (int c = 0; c < columns; ++c)
                               nodes[static_cast<size_t>(r) * columns + c] = {((r * 7 + c * 3) % 11 - 5) * 0.75,
                                                                               ((r * 5 + c * 2) % 9 - 4) * 0.5};
                       CMeshTransform a;
                       if (!a.SetMesh(nodes.data(), cell, columns, rows))
                           return -1;
                       return RunAlgorithm(a, src, dst, nullptr);
                   },
                   false});
    for (int step : {1, 3}) {
        ops.push_back({"shape-transform-" + std::to_string(step),
                       [step](const PixelBuffer* src, PixelBuffer* dst) {
                           const int w = src->width, h = src->height;
                           const ShapeCorner corners[4] = {
                               {w / 10, h / 8}, {w - 1 - w / 20, h / 12}, {w / 25, h - 1}, {w - 1 - w / 7, h - 1 - h / 9}};
                           ShapeTransformParams p =
                               MakeShapeTransformParams(corners, ScaledSide(w, 4, 5), ScaledSide(h, 4, 5), step);
                           CShapeTransform a;
                           return RunAlgorithm(a, src, dst, &p);
                       },
                       false});
    }
    for (bool narrow : {true, false}) {
        ops.push_back({std::string("seam-carve-") + (narrow ? "narrow" : "lower-protected"),
                       [narrow](const PixelBuffer* src, PixelBuffer* dst) {
                           ScopedPixelBuffer protect;
                           if (!DiscPlane(src, protect, 2, 255, 128, 0))
                               return -1;
                           ContentAwareScaleParams p{};
                           p.size = sizeof(p);
                           p.targetWidth = narrow ? ScaledSide(src->width, 3, 4) : src->width;
                           p.targetHeight = narrow ? src->height : ScaledSide(src->height, 4, 5);
                           p.protect = narrow ? nullptr : protect.get();
                           CContentAwareScale a;
                           return RunAlgorithm(a, src, dst, &p);
                       },
                       false, false, true});
    }
    return ops;
}

// Which test checks a row of the table, by the row's name.
enum class Owner { kTone, kFilters, kResample, kCore, kCompositing, kCodecs, kFiles, kPhotoAlign, kPrint, kJpegOptimiser, kNone };

Owner RowOwner(const std::string& name)
{
    auto starts = [&name](const char* prefix) { return name.rfind(prefix, 0) == 0; };
    if (starts("tone/"))
        return Owner::kTone;
    if (starts("resample/"))
        return Owner::kResample;
    if (starts("filters/photo-align/") || starts("filters/same-scene/"))
        return Owner::kPhotoAlign;
    if (starts("filters/print-prepare-"))
        return Owner::kPrint;
    if (starts("filters/"))
        return Owner::kFilters;
    if (starts("core/composite") || starts("core/merge-down"))
        return Owner::kCompositing;
    if (starts("core/"))
        return Owner::kCore;
    if (starts("codec/jpeg-optimise-"))
        return Owner::kJpegOptimiser;
    if (starts("codec/"))
        return Owner::kCodecs;
    if (starts("file/") || starts("file-by-type/"))
        return Owner::kFiles;
    return Owner::kNone;
}

// Ends a test: every row it owns must have been checked by one of its cases.
void ExpectEveryRowChecked(Owner owner)
{
    HashTable::Instance().ExpectOwnedRowsChecked([owner](const std::string& name) { return RowOwner(name) == owner; });
}

TEST(EngineHash, EveryRowBelongsToATest)
{
    ASSERT_TRUE(HashTable::Instance().Loaded()) << HashTable::Instance().Path();
    for (const std::string& name : HashTable::Instance().RowNames())
        EXPECT_NE(RowOwner(name), Owner::kNone) << "row " << name << " belongs to no test";
}

// The inputs an op runs on with the given number of tile workers.
std::vector<const Input*> InputsFor(const Op& op, int workers)
{
    std::vector<const Input*> inputs;
    if (op.only)
        return {op.only};
    for (const Input& input : SmallInputs())
        if (!op.heavy || input.width < 100 || input.height < 100 || (op.fullSizeOnce && workers == 1))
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
            for (const Input* input : InputsFor(op, workers)) {
                SeedRandom15(20261212);
                ScopedPixelBuffer out;
                const auto start = std::chrono::steady_clock::now();
                const int status = op.run(Image16(*input), out);
                const uint64_t hash = HashResult(status, out);
                const std::string name = family + "/" + op.name + "/" + input->name;
                if (timing)
                    std::fprintf(stderr, "%s %d workers: status %d, %lld ms\n", name.c_str(), workers, status,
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

TEST(EngineHash, ToneAlgorithmsMatchTheRecord)
{
    CheckOps("tone", ToneOps());
    ExpectEveryRowChecked(Owner::kTone);
}

TEST(EngineHash, FilterAlgorithmsMatchTheRecord)
{
    CheckOps("filters", FilterOps());
    ExpectEveryRowChecked(Owner::kFilters);
}

TEST(EngineHash, ResampleAlgorithmsMatchTheRecord)
{
    CheckOps("resample", ResampleOps());
    ExpectEveryRowChecked(Owner::kResample);
}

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
    ExpectEveryRowChecked(Owner::kCore);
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
    ExpectEveryRowChecked(Owner::kCompositing);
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
    ExpectEveryRowChecked(Owner::kCodecs);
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
    ExpectEveryRowChecked(Owner::kFiles);
}

// Photo alignment needs a reference of at least 1024 x 1024: one scene against a copy shifted by
// (6, -4) pixels with a slight brightness change. The matrix, the shifts and the blocks are hashed.
TEST(EngineHash, PhotoAlignmentMatchesTheRecord)
{
    BuildGammaTables();
    const Input input{"1024x1030", 1024, 1030, Alpha::kOpaque, 19};
    ScopedPixelBuffer reference, moving;
    ASSERT_TRUE(ConvertToBgra8(Image16(input), reference));
    ASSERT_TRUE(CopyBgra8Buffer(moving, reference));
    for (int y = 0; y < input.height; ++y)
        for (int x = 0; x < input.width; ++x) {
            const int sx = std::clamp(x - 6, 0, input.width - 1), sy = std::clamp(y + 4, 0, input.height - 1);
            const uint8_t* from = reference->data + (static_cast<size_t>(sy) * input.width + sx) * 4;
            uint8_t* to = moving->data + (static_cast<size_t>(y) * input.width + x) * 4;
            for (int c = 0; c < 3; ++c)
                to[c] = static_cast<uint8_t>(std::min(255, from[c] + 3));
        }
    ShakeMapParams block{{1, 2, 1, 0}, reference, moving};
    CShakeMap align;
    const int status = RunAlgorithm(align, reference.get(), nullptr, &block);
    Fnv64 h;
    h.U32(static_cast<uint32_t>(status));
    const AlignmentMatrix& m = align.matrix;
    h.U32(static_cast<uint32_t>(m.valid));
    for (double v : {m.m0, m.m1, m.m2, m.m3, m.m4, m.m5}) {
        uint64_t bits;
        std::memcpy(&bits, &v, sizeof(bits));
        h.U64(bits);
    }
    h.U32(static_cast<uint32_t>(align.globalDx));
    h.U32(static_cast<uint32_t>(align.globalDy));
    h.U64(align.blocks.size());
    for (const CShakeMap::Block& b : align.blocks)
        for (int v : {b.column, b.row, b.left, b.top, b.right, b.bottom, b.sx, b.sy})
            h.U32(static_cast<uint32_t>(v));
    HashTable::Instance().Check("filters/photo-align/1024x1030", h.Value());
    HashTable::Instance().Check("filters/same-scene/1024x1030",
                                HashBytes(IsSameScene(reference, moving, 0) ? 1 : 0, nullptr, 0));
    ExpectEveryRowChecked(Owner::kPhotoAlign);
}

// Print preparation reads a photo file and writes raw BGR files of the print size: one job per
// crop mode on the odd-sized photo, landscape and portrait prints.
TEST(EngineHash, PrintPreparationMatchesTheRecord)
{
    BuildGammaTables();
    char pattern[] = "/tmp/engine_hash_print_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::filesystem::path folder = pattern;
    const std::filesystem::path photo = folder / "photo.png";
    {
        int status = 0;
        const std::vector<uint8_t> bytes = EncodeToBytes(Image8(SmallInputs()[3]), kRasterPng, false, nullptr, &status);
        ASSERT_EQ(status, 1);
        std::ofstream out(photo, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        ASSERT_TRUE(out.good());
    }
    CPrintPrepare print;
    const std::pair<int, int> sizes[] = {{150, 90}, {80, 130}};
    int number = 0;
    for (int mode : {kPrintCropToShape, kPrintFitWithWhite, kPrintSmartCrop, kPrintContentAware})
        for (const auto& [w, h] : sizes) {
            PrintJob job;
            job.sourcePath = photo;
            job.outputPath = folder / ("job" + std::to_string(number) + ".raw");
            job.width = w;
            job.height = h;
            job.cropMode = mode;
            job.sourceNumber = 1;
            print.jobs.push_back(job);
            ++number;
        }
    const int status = RunAlgorithm(print, nullptr, nullptr, nullptr);
    for (const PrintJob& job : print.jobs) {
        std::ifstream in(job.outputPath, std::ios::binary);
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        HashTable::Instance().Check("filters/print-prepare-mode" + std::to_string(job.cropMode) + "-" +
                                        std::to_string(job.width) + "x" + std::to_string(job.height) + "/333x257",
                                    HashBytes(status && job.written, bytes.data(), bytes.size()));
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    ExpectEveryRowChecked(Owner::kPrint);
}

// The JPEG optimiser in memory: the picture as its chosen encoding decodes, with the encoded size
// and the found quality folded into the status.
TEST(EngineHash, JpegOptimiserMatchesTheRecord)
{
    BuildGammaTables();
    struct Setting {
        const char* name;
        void (*setup)(JpegOptimizeParams&);
    };
    const Setting settings[] = {
        {"adaptive-shrink", [](JpegOptimizeParams& b) {
             b.quality = 80;
             b.adaptiveTable = 1;
             b.shrinkCoefficients = 1;
             b.chromaMode = kJpegChromaAuto;
             b.smoothing = 20;
         }},
        {"resized-full-chroma", [](JpegOptimizeParams& b) {
             b.quality = 70;
             b.chromaMode = kJpegChromaFull;
             b.resizeMode = kJpegResizeLongSide;
             b.resizeValue = 120;
         }},
        {"search-quality", [](JpegOptimizeParams& b) {
             b.quality = 90;
             b.chromaMode = kJpegChromaSubsampled;
             b.targetMode = kJpegTargetSearchQuality;
             b.targetKB = 4;
         }},
        {"shrink-to-size", [](JpegOptimizeParams& b) {
             b.quality = 85;
             b.targetMode = kJpegTargetShrink;
             b.targetKB = 3;
         }},
    };
    for (const Input* input : InputsWithTransparent()) {
        for (const Setting& setting : settings) {
            ScopedPixelBuffer source, working;
            ASSERT_TRUE(CopyBgra8Buffer(source, Image8(*input)));
            CJpegOptimize optimiser;
            optimiser.block = DefaultJpegOptimizeParams();
            setting.setup(optimiser.block);
            optimiser.block.outputFlags = kJpegOutputMemoryOnly;
            optimiser.block.source = source;
            optimiser.block.working = working;
            JpegOptimizeParams block = optimiser.block;
            optimiser.params = &block;
            const int ok = optimiser.Run();
            const int status = ok ? static_cast<int>(optimiser.encodedSize * 128 + optimiser.foundQuality) : 0;
            HashTable::Instance().Check(std::string("codec/jpeg-optimise-") + setting.name + "/" + input->name,
                                        HashResult(status, working));
        }
    }
    ExpectEveryRowChecked(Owner::kJpegOptimiser);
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
