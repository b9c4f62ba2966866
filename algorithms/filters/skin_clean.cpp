#include "algorithms/filters/skin_clean.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <vector>

#include "algorithms/filters/filter_support.h"
#include "algorithms/filters/gauss_blur.h"
#include "algorithms/filters/noise_reduction.h"
#include "algorithms/tone/film_adjust.h"
#include "algorithms/tone/tone_lut.h"
#include "core/algorithm_thread.h"
#include "core/colour.h"
#include "core/morphology.h"
#include "core/random15.h"

namespace {

// The weights are defined with this base, a little above Euler's number.
constexpr double kWeightBase = 2.7188282;
constexpr int kProgressRows = 200;
constexpr int kNestedNoiseStrength = 90;
constexpr int kMaskFloor = 8;

// Likeness of a level to the reference level: rising as clamp(i / ref * rise - offset, 0, 1) below
// it, full up to half way to white, then falling to 0 at white.
void BuildLikenessTable(uint8_t* table, int reference, double rise, double offset)
{
    const int m = (reference + 65535) / 2;
    for (int i = 0; i < 65536; ++i) {
        if (i < reference)
            table[i] = static_cast<uint8_t>(255 * std::clamp(static_cast<double>(i) / reference * rise - offset, 0.0, 1.0));
        else if (i < m)
            table[i] = 255;
        else
            table[i] = static_cast<uint8_t>(m >= 65535 ? 255 : 255 - (i - m) * 255 / (65535 - m));
    }
}

}  // namespace

SkinCleanParams DefaultSkinCleanParams()
{
    SkinCleanParams p{};
    p.size = sizeof(SkinCleanParams);
    p.radius = 4;
    p.amount = 50;
    p.skinColour = {12000, 18000, 30000, 65535};
    return p;
}

CSkinClean::CSkinClean() : block(DefaultSkinCleanParams()) {}

CSkinClean::~CSkinClean()
{
    FreePixelBuffer(&skinMask);
    FreePixelBuffer(&tonedImage);
}

int CSkinClean::BuildWeights(int radius, int* weights)
{
    std::fill(weights, weights + 256, 0);
    const double spread = 2.0 * radius * radius;
    int i = 0;
    for (; i < 128; ++i) {
        const int w = static_cast<int>(255 * std::pow(kWeightBase, -static_cast<double>(i * i) / spread));
        if (w == 0)
            break;
        weights[128 + i] = w;
        weights[128 - i] = w;
    }
    return i;
}

void CSkinClean::SmoothLineMasked(const Bgra16Pixel* in, Bgra16Pixel* out, const uint8_t* mask, int n,
                                  const int* weights, int taps)
{
    for (int i = 0; i < n; ++i) {
        if (mask[i] == 0) {
            out[i] = in[i];
            continue;
        }
        // 64-bit sums: up to 255 taps of weight 255 times 16-bit samples pass 32 bits.
        uint64_t b = 0, g = 0, r = 0, total = 0;
        const int lo = std::max(0, i - taps + 1);
        const int hi = std::min(n, i + taps);
        for (int j = lo; j < hi; ++j) {
            const uint64_t w = static_cast<uint64_t>(mask[j]) * weights[128 + j - i] / 255;
            b += w * in[j].b;
            g += w * in[j].g;
            r += w * in[j].r;
            total += w;
        }
        out[i] = {static_cast<uint16_t>(b / total), static_cast<uint16_t>(g / total), static_cast<uint16_t>(r / total),
                  in[i].a};
    }
}

bool CSkinClean::BuildSkinMask()
{
    uint16_t skin[4] = {block.skinColour.b, block.skinColour.g, block.skinColour.r, block.skinColour.a};
    RgbToHsl16(skin, 1);
    const int hs = skin[2], ss = skin[1], ls = skin[0];

    std::vector<uint8_t> hue(65536), saturation(65536), lightness(65536);
    for (int i = 0; i < 65536; ++i) {
        const int d = std::min({std::abs(i - hs), std::abs(i - hs + 65536), std::abs(hs + 65535 - i)});
        hue[i] = static_cast<uint8_t>(d < 2000 ? 255 : (d < 5000 ? 255 - (d - 2000) * 255 / 3000 : 0));
    }
    BuildLikenessTable(saturation.data(), ss, 2.0, 0.3);
    BuildLikenessTable(lightness.data(), ls, 2.5, 0.2);

    const int width = source->width;
    const int height = source->height;
    ScopedPixelBuffer raw;
    if (!AllocPlane8Buffer(raw, width, height))
        return false;
    std::vector<uint16_t> row(static_cast<size_t>(width) * 4);
    for (int y = 0; y < height; ++y) {
        std::memcpy(row.data(), Bgra16Row(source, y), row.size() * sizeof(uint16_t));
        RgbToHsl16(row.data(), width);
        uint8_t* out = raw->data + static_cast<size_t>(y) * width;
        for (int x = 0; x < width; ++x) {
            const uint16_t* p = &row[static_cast<size_t>(x) * 4];
            const int m = lightness[p[0]] * saturation[p[1]] * hue[p[2]] / 65025;
            out[x] = static_cast<uint8_t>(m < kMaskFloor ? 0 : m);
        }
    }
    SetProgress(1);
    if (IsAlgorithmCancelled())
        return true;

    const int r = std::max(2, std::min(width, height) / 500);
    ScopedPixelBuffer eroded;
    CChannelOP planes;
    if (!planes.ShrinkPlane8(raw, eroded, r, false) || !eroded->data)
        return false;
    if (IsAlgorithmCancelled())
        return true;
    SetProgress(5);
    CGaussBlur blur;
    return blur.BlurMask(eroded, &skinMask, r / 2.0);
}

bool CSkinClean::ToneSkin()
{
    FilmAdjustParams film{};
    film.size = sizeof(FilmAdjustParams);
    film.exposure = block.moreLight;
    CAFilmAdjust light;
    if (!filters::PrepareDestination(source, &tonedImage) || !RunChild(light, source, &tonedImage, &film, 30))
        return false;

    ToneLut blue = MakeIdentityLut();
    ApplyGainToLut(blue.data(), 1 + block.morePink / 400.0, block.morePink * 100);
    ToneLut greenRed = MakeIdentityLut();
    ApplyGainToLut(greenRed.data(), 1 - block.morePink / 800.0, 0);
    ApplyLutsToBgra16(&tonedImage, greenRed.data(), greenRed.data(), blue.data());

    ScopedPixelBuffer softMask;
    CGaussBlur blur;
    const double sigma = std::min(skinMask.width, skinMask.height) / 200 + 1;
    if (!blur.BlurMask(&skinMask, softMask, sigma))
        return false;
    const int width = source->width;
    for (int y = 0; y < source->height; ++y) {
        const Bgra16Pixel* in = Bgra16Row(source, y);
        Bgra16Pixel* toned = Bgra16Row(&tonedImage, y);
        const uint8_t* mask = softMask->data + static_cast<size_t>(y) * width;
        for (int x = 0; x < width; ++x) {
            const int m = mask[x];
            if (m == 0) {
                toned[x] = in[x];
                continue;
            }
            toned[x].b = static_cast<uint16_t>((in[x].b * (255 - m) + toned[x].b * m) / 255);
            toned[x].g = static_cast<uint16_t>((in[x].g * (255 - m) + toned[x].g * m) / 255);
            toned[x].r = static_cast<uint16_t>((in[x].r * (255 - m) + toned[x].r * m) / 255);
            toned[x].a = in[x].a;
        }
    }
    return true;
}

bool CSkinClean::SmoothSkinGaussian()
{
    const int width = source->width;
    const int height = source->height;
    ScopedPixelBuffer across;
    if (!AllocBgra16Buffer(across, width, height))
        return false;
    for (int y = 0; y < height; ++y) {
        if (y % kProgressRows == 0) {
            if (IsAlgorithmCancelled())
                return true;
            SetProgress(30 + 30 * y / height);
        }
        SmoothLineMasked(Bgra16Row(&tonedImage, y), Bgra16Row(across, y), skinMask.data + static_cast<size_t>(y) * width,
                         width, weights_, taps_);
    }
    SetProgress(60);
    std::vector<Bgra16Pixel> column(static_cast<size_t>(height)), smoothed(static_cast<size_t>(height));
    std::vector<uint8_t> columnMask(static_cast<size_t>(height));
    for (int x = 0; x < width; ++x) {
        if (x % kProgressRows == 0) {
            if (IsAlgorithmCancelled())
                return true;
            SetProgress(60 + 40 * x / width);
        }
        for (int y = 0; y < height; ++y) {
            column[y] = Bgra16Row(across, y)[x];
            columnMask[y] = skinMask.data[static_cast<size_t>(y) * width + x];
        }
        SmoothLineMasked(column.data(), smoothed.data(), columnMask.data(), height, weights_, taps_);
        for (int y = 0; y < height; ++y)
            Bgra16Row(destination, y)[x] = smoothed[y];
    }
    return true;
}

void CSkinClean::BlendSmoothedSkin()
{
    const int width = source->width;
    for (int y = 0; y < source->height; ++y) {
        const Bgra16Pixel* toned = Bgra16Row(&tonedImage, y);
        Bgra16Pixel* out = Bgra16Row(destination, y);
        const uint8_t* mask = skinMask.data + static_cast<size_t>(y) * width;
        for (int x = 0; x < width; ++x) {
            const int a = mask[x] * block.amount / 100;
            if (a == 0) {
                out[x] = toned[x];
                continue;
            }
            out[x].b = static_cast<uint16_t>((a * out[x].b + (255 - a) * toned[x].b) / 255);
            out[x].g = static_cast<uint16_t>((a * out[x].g + (255 - a) * toned[x].g) / 255);
            out[x].r = static_cast<uint16_t>((a * out[x].r + (255 - a) * toned[x].r) / 255);
            out[x].a = toned[x].a;
        }
    }
}

bool CSkinClean::AddFakeTexture()
{
    const int width = source->width;
    const int height = source->height;
    ScopedPixelBuffer grain;
    if (!AllocPlane8Buffer(grain, width, height))
        return false;
    Random15Generator random(grainSeed != 0 ? grainSeed : static_cast<uint32_t>(std::time(nullptr)));
    const size_t count = static_cast<size_t>(width) * height;
    for (size_t i = 0; i < count; ++i) {
        const int skip = random.Next() % 4;
        for (int k = 0; k < skip; ++k)
            random.Next();
        int n = random.Next() % 256 - 128;
        if (n < 0)
            n = 2 * n / 3;
        const double share = std::abs(n) / 128.0;
        const int g = static_cast<int>(share * share * 127);
        grain->data[i] = static_cast<uint8_t>(128 + (n < 0 ? -g : g));
    }
    SetProgress(92);
    ScopedPixelBuffer soft;
    if (!GaussBlurPlane8(grain, soft, 0.6))
        return false;
    SetProgress(99);
    for (int y = 0; y < height; ++y) {
        Bgra16Pixel* out = Bgra16Row(destination, y);
        const uint8_t* g = soft->data + static_cast<size_t>(y) * width;
        const uint8_t* mask = skinMask.data + static_cast<size_t>(y) * width;
        for (int x = 0; x < width; ++x) {
            const int e = (g[x] - 128) * mask[x] * 30 / 255;
            out[x].r = static_cast<uint16_t>(std::clamp(out[x].r + e, 0, 65535));
            out[x].g = static_cast<uint16_t>(std::clamp(out[x].g + e, 0, 65535));
            out[x].b = static_cast<uint16_t>(std::clamp(out[x].b + e / 2, 0, 65535));
        }
    }
    return true;
}

bool SkinCleanParamsValid(const SkinCleanParams& p)
{
    return filters::InRange(p.radius, 1, 16) && filters::InRange(p.amount, 0, 100) &&
           filters::InRange(p.moreLight, -3, 7) && filters::InRange(p.morePink, 0, 100);
}

int CSkinClean::Run()
{
    SkinCleanParams copy{};
    if (!CAlgorithm::CopySizedParams(&copy, sizeof(copy), params))
        return 0;
    if (!SkinCleanParamsValid(copy))
        return 0;
    if (!filters::PrepareDestination(source, destination))
        return 0;
    block = copy;

    if (!BuildSkinMask())
        return 0;
    if (IsAlgorithmCancelled())
        return 1;
    if (!ToneSkin())
        return 0;
    SetProgress(30);
    if (IsAlgorithmCancelled())
        return 1;

    if (block.amount != 0) {
        if (block.useNoiseReduction) {
            NoiseReductionParams nrBlock{};
            nrBlock.size = sizeof(NoiseReductionParams);
            nrBlock.strength = kNestedNoiseStrength;
            CNoiseReduction noise;
            if (!RunChild(noise, &tonedImage, destination, &nrBlock, 90))
                return 0;
        } else {
            taps_ = BuildWeights(block.radius, weights_);
            if (!SmoothSkinGaussian())
                return 0;
        }
        if (IsAlgorithmCancelled())
            return 1;
    } else if (!CopyBgra16Buffer(destination, &tonedImage)) {
        return 0;
    }

    BlendSmoothedSkin();
    if (block.fakeTexture && !AddFakeTexture())
        return 0;
    return 1;
}
