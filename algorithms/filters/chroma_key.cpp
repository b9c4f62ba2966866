#include "algorithms/filters/chroma_key.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "algorithms/filters/filter_support.h"
#include "algorithms/filters/gauss_blur.h"
#include "algorithms/filters/matting_refine.h"
#include "algorithms/tone/tone_lut.h"
#include "core/algorithm_thread.h"
#include "core/byte_io.h"
#include "core/colour.h"
#include "core/colour_distance.h"
#include "core/morphology.h"
#include "core/vector_clones.h"

namespace {

// The hue weights fall off as a Gaussian in this base (close to, but not, Euler's number): the
// tolerances the page stores were tuned against it.
constexpr double kHueWeightBase = 2.7188282;
// Estimates at or below this are transparent black; the unmixing divides by e / 65536.
constexpr int kTransparentEstimate = 256;
constexpr int kStretchTop = 65500;
constexpr int kStretchMaxThreshold = 63000;
// Progress and cancel are polled every this many pixels.
constexpr int64_t kPollPixels = 40000;
constexpr int kMattingIterations = 5;
// Grey-key distances: fully transparent below, fully opaque from 200 x (tolerance + 25).
constexpr int64_t kGreyKeyInner = 5000;
constexpr int kGreyKeyTest = 1000;

inline uint16_t* Plane16Row(const PixelBuffer* plane, int y)
{
    return reinterpret_cast<uint16_t*>(plane->data) + static_cast<size_t>(y) * static_cast<size_t>(plane->width);
}

// The hue and the lightness RgbToHsl16 gives a pixel, by the same operations in the same order,
// without the saturation and the third hue term that it makes and the key never reads: the key
// takes these two for every pixel of the photo.
struct ChromaHueLightness {
    uint16_t hue, lightness;
};

inline ChromaHueLightness ChromaHueAndLightness(uint16_t blue, uint16_t green, uint16_t red)
{
    const double b = blue / 65535.0, g = green / 65535.0, r = red / 65535.0;
    const double maxValue = std::max({r, g, b});
    const double minValue = std::min({r, g, b});
    const double delta = maxValue - minValue;
    const double l = (maxValue + minValue) * 0.5;
    double h = 0.0;
    if (delta != 0.0) {
        auto share = [&](double c) { return ((maxValue - c) / 6.0 + delta / 2.0) / delta; };
        if (r == maxValue)
            h = share(b) - share(g);
        else if (g == maxValue)
            h = 1.0 / 3.0 + share(r) - share(b);
        else
            h = 2.0 / 3.0 + share(g) - share(r);
        if (h < 0.0)
            h += 1.0;
        if (h > 1.0)
            h -= 1.0;
    }
    return {static_cast<uint16_t>(h * 65535.0), static_cast<uint16_t>(l * 65535.0)};
}

#define DV_CHROMA_CLONES DV_VECTOR_CLONES("avx512f", "avx2", "default")

constexpr int kChromaLanes = 8;
typedef double ChromaLanes __attribute__((vector_size(kChromaLanes * sizeof(double))));
typedef int64_t ChromaWords __attribute__((vector_size(kChromaLanes * sizeof(int64_t))));
typedef int32_t ChromaInts __attribute__((vector_size(kChromaLanes * sizeof(int32_t))));
typedef uint16_t ChromaShorts __attribute__((vector_size(kChromaLanes * sizeof(uint16_t))));
typedef uint8_t ChromaBytes __attribute__((vector_size(kChromaLanes * sizeof(uint8_t))));

// Eight values widened exactly into the lanes of doubles.
template <typename Narrow, typename T>
[[gnu::always_inline]] inline void ChromaLanesOf(const T* values, ChromaLanes* lanes)
{
    Narrow narrow;
    std::memcpy(&narrow, values, sizeof narrow);
    *lanes = __builtin_convertvector(__builtin_convertvector(narrow, ChromaInts), ChromaLanes);
}

// ChromaHueAndLightness of eight pixels side by side: every lane takes the same operations in the
// same order (the hues of the two other cases are made too and dropped), so each gives the same
// hue and lightness as the pixel on its own.
DV_CHROMA_CLONES void ChromaHueAndLightnessOfEight(const uint16_t* blue, const uint16_t* green, const uint16_t* red,
                                                   uint16_t* hue, uint16_t* lightness)
{
    ChromaLanes b, g, r;
    ChromaLanesOf<ChromaShorts>(blue, &b);
    ChromaLanesOf<ChromaShorts>(green, &g);
    ChromaLanesOf<ChromaShorts>(red, &r);
    b /= 65535.0;
    g /= 65535.0;
    r /= 65535.0;
    const ChromaLanes zero = {};
    const ChromaLanes one = zero + 1.0;
    ChromaLanes maxValue = r > g ? r : g;
    maxValue = maxValue > b ? maxValue : b;
    ChromaLanes minValue = r < g ? r : g;
    minValue = minValue < b ? minValue : b;
    const ChromaLanes delta = maxValue - minValue;
    const ChromaLanes l = (maxValue + minValue) * 0.5;
    // Grey lanes divide by one instead of zero; their hue is 0 whatever the shares give.
    const ChromaLanes divisor = delta != 0.0 ? delta : one;
    const ChromaLanes shareB = ((maxValue - b) / 6.0 + delta / 2.0) / divisor;
    const ChromaLanes shareG = ((maxValue - g) / 6.0 + delta / 2.0) / divisor;
    const ChromaLanes shareR = ((maxValue - r) / 6.0 + delta / 2.0) / divisor;
    const ChromaLanes fromRed = shareB - shareG;
    const ChromaLanes fromGreen = 1.0 / 3.0 + shareR - shareB;
    const ChromaLanes fromBlue = 2.0 / 3.0 + shareG - shareR;
    ChromaLanes h = r == maxValue ? fromRed : (g == maxValue ? fromGreen : fromBlue);
    h = h < 0.0 ? h + 1.0 : h;
    h = h > 1.0 ? h - 1.0 : h;
    h = delta != 0.0 ? h : zero;
    const ChromaWords hueWords = __builtin_convertvector(h * 65535.0, ChromaWords);
    const ChromaWords lightWords = __builtin_convertvector(l * 65535.0, ChromaWords);
    const ChromaShorts hues = __builtin_convertvector(hueWords, ChromaShorts);
    const ChromaShorts lights = __builtin_convertvector(lightWords, ChromaShorts);
    std::memcpy(hue, &hues, sizeof hues);
    std::memcpy(lightness, &lights, sizeof lights);
}

// The chroma part of CChromakey::RawEstimate for eight pixels: their sRGB codes (r8, g8, b8, l8)
// and hue weights m in, 257 x (255 - weighted chroma) (at least 0) out, by the same operations as
// the pixel on its own.
DV_CHROMA_CLONES void ChromaEstimateOfEight(const uint8_t* red8, const uint8_t* green8, const uint8_t* blue8,
                                            const uint8_t* light8, const uint16_t* weight, double relativeChroma,
                                            uint16_t* estimate)
{
    ChromaLanes r8, g8, b8, l8, m;
    ChromaLanesOf<ChromaBytes>(red8, &r8);
    ChromaLanesOf<ChromaBytes>(green8, &g8);
    ChromaLanesOf<ChromaBytes>(blue8, &b8);
    ChromaLanesOf<ChromaBytes>(light8, &l8);
    ChromaLanesOf<ChromaShorts>(weight, &m);
    const ChromaLanes squares = (r8 - l8) * (r8 - l8) + (g8 - l8) * (g8 - l8) + (b8 - l8) * (b8 - l8);
    ChromaLanes t;
    for (int lane = 0; lane < kChromaLanes; ++lane)
        t[lane] = std::sqrt(squares[lane]);
    const double u = relativeChroma;
    const ChromaLanes mixed = ((t * 255.0 / (l8 + 1.0)) * u + (100.0 - u) * t) / 100.0;
    // The quotients are at least 0 and far below 2^63: the conversion truncates as std::trunc.
    const ChromaWords v = __builtin_convertvector(mixed * m / 65535.0, ChromaWords);
    for (int lane = 0; lane < kChromaLanes; ++lane)
        estimate[lane] = static_cast<uint16_t>(std::max<int64_t>(0, 255 - v[lane]) * 257);
}

inline int Desaturate(int c, int y, int p)
{
    return (c * (255 - p) + y * p) / 255;
}

}  // namespace

ChromaKeyParams DefaultChromaKeyParams()
{
    ChromaKeyParams block{};
    block.size = static_cast<uint16_t>(kChromaKeyBlockSize);
    block.toleranceBelow = 2000;
    block.toleranceAbove = 2000;
    block.edgeRadius = 2;
    return block;
}

void ChromaKeyParamsToBytes(const ChromaKeyParams& block, uint8_t* bytes)
{
    StoreLE16(bytes, block.size);
    std::memcpy(bytes + 2, block.reserved, sizeof block.reserved);
    for (int i = 0; i < kChromaKeyMaxKeys; ++i) {
        uint8_t* p = bytes + 8 + 8 * i;
        StoreLE16(p, block.keyColors[i].b);
        StoreLE16(p + 2, block.keyColors[i].g);
        StoreLE16(p + 4, block.keyColors[i].r);
        StoreLE16(p + 6, block.keyColors[i].a);
    }
    bytes[88] = block.keyCount;
    bytes[89] = block.reserved2;
    StoreLE16(bytes + 90, block.toleranceBelow);
    StoreLE16(bytes + 92, block.toleranceAbove);
    bytes[94] = block.relativeChroma;
    bytes[95] = block.edgeRadius;
    bytes[96] = block.reflectionRemoval;
    bytes[97] = block.featherRadius;
    std::memcpy(bytes + 98, block.reserved3, sizeof block.reserved3);
    StoreLE32(bytes + 100, block.batchMode);
    std::memcpy(bytes + 104, block.levelCurve, sizeof block.levelCurve);
}

bool ChromaKeyParamsFromBytes(const uint8_t* bytes, size_t length, ChromaKeyParams* block)
{
    if (!bytes || !block || length < kChromaKeyBlockSize)
        return false;
    ChromaKeyParams b{};
    b.size = LoadLE16(bytes);
    std::memcpy(b.reserved, bytes + 2, sizeof b.reserved);
    for (int i = 0; i < kChromaKeyMaxKeys; ++i) {
        const uint8_t* p = bytes + 8 + 8 * i;
        b.keyColors[i] = {LoadLE16(p), LoadLE16(p + 2), LoadLE16(p + 4), LoadLE16(p + 6)};
    }
    b.keyCount = bytes[88];
    b.reserved2 = bytes[89];
    b.toleranceBelow = LoadLE16(bytes + 90);
    b.toleranceAbove = LoadLE16(bytes + 92);
    b.relativeChroma = bytes[94];
    b.edgeRadius = bytes[95];
    b.reflectionRemoval = bytes[96];
    b.featherRadius = bytes[97];
    std::memcpy(b.reserved3, bytes + 98, sizeof b.reserved3);
    b.batchMode = LoadLE32(bytes + 100);
    std::memcpy(b.levelCurve, bytes + 104, sizeof b.levelCurve);
    *block = b;
    return true;
}

bool ChromaKeyParamsInRange(const ChromaKeyParams& block)
{
    return block.keyCount <= kChromaKeyMaxKeys && block.relativeChroma <= kChromaKeyMaxPercent &&
           block.reflectionRemoval <= kChromaKeyMaxPercent && block.edgeRadius <= kChromaKeyMaxRadius &&
           block.featherRadius <= kChromaKeyMaxRadius && block.batchMode <= 1;
}

int ChromaHueDifference(int h, int k)
{
    const int direct = h - k;
    const int wrapped = h < k ? direct + 65535 : direct - 65535;
    return std::abs(wrapped) < std::abs(direct) ? wrapped : direct;
}

CChromakey::CChromakey()
{
    block = DefaultChromaKeyParams();
    InitPixelBuffer(&estimate);
    InitPixelBuffer(&alpha8_);
    InitPixelBuffer(&known_);
}

CChromakey::~CChromakey()
{
    FreePixelBuffer(&estimate);
    FreePixelBuffer(&alpha8_);
    FreePixelBuffer(&known_);
}

int CChromakey::HueOf(const Bgra16Pixel& p) const
{
    return ChromaHueAndLightness(p.b, p.g, p.r).hue;
}

uint16_t CChromakey::AlphaOfEstimate(uint16_t e) const
{
    if (e <= kTransparentEstimate)
        return 0;
    if (e == 65535)
        return 65535;
    return partialAlpha[e];
}

uint16_t CChromakey::EstimateAt(int x, int row) const
{
    row = std::clamp(row, 0, estimate.height - 1);
    return Plane16Row(&estimate, row)[x];
}

int CChromakey::Run()
{
    ChromaKeyParams copy = block;
    if (!CAlgorithm::CopySizedParams(&copy, sizeof(copy), params))
        return 0;
    // A stored step is replayed only with values the page can produce.
    if (!ChromaKeyParamsInRange(copy))
        return 0;
    if (!filters::HasPixels(source) || !destination || destination == source ||
        static_cast<int64_t>(source->byteCount) < static_cast<int64_t>(source->width) * source->height * 8)
        return 0;
    block = copy;
    greyKey = 0;

    keyColour = block.keyColors[0];
    if (block.batchMode)
        PickKeyFromImage();
    for (int i = 0; i < block.keyCount; ++i)
        if (ChromaGrey(block.keyColors[i]) < ChromaGrey(keyColour))
            keyColour = block.keyColors[i];

    const int g = ChromaGrey(keyColour);
    if (std::abs(keyColour.b - g) + std::abs(keyColour.g - g) + std::abs(keyColour.r - g) < kGreyKeyTest) {
        greyKey = 1;
        if (!CopyBgra16Buffer(destination, source))
            return 0;
        return GreyKey();
    }
    // The key bands write every pixel of the result: it needs no copy of the photo first (rows a
    // cancel leaves unwritten get the photo's pixels afterwards). A result of the right size from
    // the last run keeps its pages.
    if (!destination->data || destination->width != source->width || destination->height != source->height ||
        destination->byteCount != source->byteCount) {
        if (!AllocBgra16Buffer(destination, source->width, source->height))
            return 0;
        AdviseTransparentHugePages(destination->data, static_cast<size_t>(destination->byteCount));
    }

    if (!BuildTables())
        return 0;
    SetProgress(10);
    if (!EstimateAlpha())
        return 0;
    SetProgress(20);

    savedLow = progressLow;
    savedHigh = progressHigh;
    const int span = savedHigh - savedLow;
    progressLow = savedLow + span * 20 / 100;
    progressHigh = savedLow + span * 80 / 100;
    storesEveryRow = true;
    MakeTiles(block.edgeRadius, 0);
    try {
        keyWindows_.assign(2 * tiles.size(), PixelBuffer{});
        keyWindowed_.assign(tiles.size(), 0);
    } catch (const std::bad_alloc&) {
        keyWindows_.clear();  // every band takes the copies
        keyWindowed_.clear();
    }
    RunTiles(this);
    storesEveryRow = false;
    progressLow = savedLow;
    progressHigh = savedHigh;
    // A band that could not be prepared leaves its rows unprocessed: report the run as failed
    // rather than hand back a half-keyed image.
    if (!success)
        return 0;

    if (block.featherRadius != 0) {
        CGaussBlur blur;
        blur.parent = this;
        blur.progressLow = 80;
        blur.progressHigh = 100;
        blur.nesting = nesting + 1;
        blur.ResetProgress(80);
        ScopedPixelBuffer blurred;
        if (blur.BlurImage(destination, blurred, block.featherRadius)) {
            const Bgra16Pixel* from = Bgra16Pixels(blurred);
            Bgra16Pixel* to = Bgra16Pixels(destination);
            for (int32_t i = 0; i < destination->pixelCount; ++i)
                to[i].a = from[i].a;
        }
    }

    if (!RefineWithMatting())
        return 0;
    if (block.batchMode)
        ApplyLevelCurve();
    return 1;
}

void CChromakey::PickKeyFromImage()
{
    const Bgra16Pixel target = block.keyColors[0];
    double best = 1e8;
    const Bgra16Pixel* pixels = Bgra16Pixels(source);
    for (int32_t i = 0; i < source->pixelCount; ++i) {
        const double d = ColorDistance16(pixels[i], target);
        if (d < best) {
            best = d;
            keyColour = pixels[i];
        }
    }
}

int CChromakey::GreyKey()
{
    const int64_t limit = 200 * (static_cast<int64_t>(block.toleranceBelow) + 25);
    const Bgra16Pixel* in = Bgra16Pixels(source);
    Bgra16Pixel* out = Bgra16Pixels(destination);
    for (int32_t i = 0; i < source->pixelCount; ++i) {
        const double db = in[i].b - keyColour.b, dg = in[i].g - keyColour.g, dr = in[i].r - keyColour.r;
        const int64_t d = static_cast<int64_t>(std::sqrt(db * db + dg * dg + dr * dr));
        if (d < kGreyKeyInner)
            out[i].a = 0;
        else if (d >= limit)
            out[i].a = 65535;
        else
            out[i].a = static_cast<uint16_t>((d - kGreyKeyInner) * 65535 / (limit - kGreyKeyInner));
    }
    return 1;
}

bool CChromakey::BuildTables()
{
    try {
        if (partialAlpha.size() != 65536) {
            partialAlpha.resize(65536);
            for (int e = 0; e < 65536; ++e) {
                const double x = e / 65536.0;
                const double v = std::trunc(65536.0 * (std::sqrt(x) * (1.0 - x) + x * x));
                partialAlpha[e] = static_cast<uint16_t>(std::min(65535.0, v));
            }
        }
        tableR.resize(65536);
        tableG.resize(65536);
        tableB.resize(65536);
        hueWeights.resize(65536);
    } catch (const std::bad_alloc&) {
        partialAlpha.clear();
        return false;
    }

    FillIdentityLut(tableR.data());
    FillIdentityLut(tableG.data());
    FillIdentityLut(tableB.data());
    if (block.reflectionRemoval != 0) {
        const int64_t s = block.reflectionRemoval / 3;
        const int64_t grey = ChromaGrey(keyColour);
        const int channels[3] = {keyColour.r, keyColour.g, keyColour.b};
        uint16_t* tables[3] = {tableR.data(), tableG.data(), tableB.data()};
        for (int i = 0; i < 3; ++i) {
            const int64_t mixed = (s * channels[i] + (100 - s) * grey) / 100;
            if (mixed <= 0)
                continue;  // only a black key gets here, and it takes the grey-key path before
            const double gain = static_cast<double>(grey) / static_cast<double>(mixed);
            ApplyGainToLut(tables[i], gain, gain < 1.0 ? 3000 : 40000);
        }
    }

    int keyHues[kChromaKeyMaxKeys];
    for (int i = 0; i < block.keyCount; ++i) {
        const Bgra16Pixel& k = block.keyColors[i];
        keyHues[i] = HueOf({tableB[k.b], tableG[k.g], tableR[k.r], k.a});
    }
    const double below = block.toleranceBelow;
    const double above = block.toleranceAbove;
    for (int h = 0; h < 65536; ++h) {
        int d = 65535;
        for (int i = 0; i < block.keyCount; ++i) {
            const int candidate = ChromaHueDifference(h, keyHues[i]);
            if (std::abs(candidate) < std::abs(d))
                d = candidate;
        }
        const double w = d < 0 ? below : above;
        if (w == 0.0) {
            hueWeights[h] = 0;
            continue;
        }
        const double dd = static_cast<double>(d) * d;
        hueWeights[h] = static_cast<uint16_t>(std::trunc(65535.0 * std::pow(kHueWeightBase, -dd / (2.0 * w * w))));
    }
    return true;
}

uint16_t CChromakey::RawEstimate(const Bgra16Pixel& s) const
{
    const ChromaHueLightness hl = ChromaHueAndLightness(tableB[s.b], tableG[s.g], tableR[s.r]);
    const int m = hueWeights[hl.hue];
    if (m == 0)
        return 65535;
    const double u = block.relativeChroma;
    const double l8 = SrgbEncode(hl.lightness);
    const double r8 = SrgbEncode(s.r), g8 = SrgbEncode(s.g), b8 = SrgbEncode(s.b);
    const double t = std::sqrt((r8 - l8) * (r8 - l8) + (g8 - l8) * (g8 - l8) + (b8 - l8) * (b8 - l8));
    const double mixed = ((t * 255.0 / (l8 + 1.0)) * u + (100.0 - u) * t) / 100.0;
    const int64_t v = static_cast<int64_t>(std::trunc(mixed * m / 65535.0));
    return static_cast<uint16_t>(std::max<int64_t>(0, 255 - v) * 257);
}

bool CChromakey::EstimateRows(int first, int end)
{
    const int width = source->width;
    std::vector<uint32_t> counts;
    try {
        counts.assign(65536, 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    int64_t sincePoll = 0;
    int y = first;
    for (; y < end; ++y) {
        const Bgra16Pixel* in = Bgra16Row(source, y);
        uint16_t* est = Plane16Row(&estimate, y);
        // Eight pixels at a time through the lanes; the rest one by one.
        int x = 0;
        for (; x + kChromaLanes <= width; x += kChromaLanes) {
            uint16_t blue[kChromaLanes], green[kChromaLanes], red[kChromaLanes];
            for (int lane = 0; lane < kChromaLanes; ++lane) {
                const Bgra16Pixel& s = in[x + lane];
                blue[lane] = tableB[s.b];
                green[lane] = tableG[s.g];
                red[lane] = tableR[s.r];
            }
            uint16_t hue[kChromaLanes], lightness[kChromaLanes], weight[kChromaLanes];
            ChromaHueAndLightnessOfEight(blue, green, red, hue, lightness);
            uint8_t r8[kChromaLanes], g8[kChromaLanes], b8[kChromaLanes], l8[kChromaLanes];
            for (int lane = 0; lane < kChromaLanes; ++lane) {
                const Bgra16Pixel& s = in[x + lane];
                weight[lane] = hueWeights[hue[lane]];
                r8[lane] = SrgbEncode(s.r);
                g8[lane] = SrgbEncode(s.g);
                b8[lane] = SrgbEncode(s.b);
                l8[lane] = SrgbEncode(lightness[lane]);
            }
            ChromaEstimateOfEight(r8, g8, b8, l8, weight, block.relativeChroma, est + x);
            for (int lane = 0; lane < kChromaLanes; ++lane) {
                // Off the key hues the pixel is opaque.
                if (weight[lane] == 0)
                    est[x + lane] = 65535;
                ++counts[est[x + lane]];
            }
        }
        for (; x < width; ++x) {
            est[x] = RawEstimate(in[x]);
            ++counts[est[x]];
        }
        sincePoll += width;
        if (sincePoll >= kPollPixels) {
            sincePoll = 0;
            if (IsAlgorithmCancelled()) {
                ++y;
                break;
            }
        }
    }
    std::lock_guard<std::mutex> guard(histogramLock_);
    for (int level = 0; level < 65536; ++level)
        histogram_[level] += counts[level];
    std::fill(rowEstimated_.begin() + first, rowEstimated_.begin() + y, uint8_t{1});
    return true;
}

bool CChromakey::EstimateAlpha()
{
    const int width = source->width;
    const int height = source->height;
    if (!AllocPlane16Buffer(&estimate, width, height))
        return false;
    std::vector<uint32_t>& histogram = histogram_;
    try {
        histogram.assign(65536, 0);
        rowEstimated_.assign(static_cast<size_t>(height), 0);
    } catch (const std::bad_alloc&) {
        return false;
    }

    // The per-pixel estimates are independent: the tile workers make and count them in bands; the
    // threshold follows here, then the stretch in bands again.
    if (!PlanePass(kEstimatePhase, 10, 15))
        return false;

    const int64_t count = static_cast<int64_t>(width) * height;
    uint16_t* est = reinterpret_cast<uint16_t*>(estimate.data);
    bool cancelled = false;
    for (int y = 0; y < height; ++y) {
        if (!rowEstimated_[y]) {
            // Stopped on request: the bands still read every estimate, so none stays undefined.
            std::fill(est + static_cast<size_t>(y) * width, est + static_cast<size_t>(y + 1) * width, uint16_t{0});
            cancelled = true;
        }
    }
    if (cancelled)
        return true;

    int64_t threshold = 0;
    if (count / 10 != 0) {
        int64_t sum = 0;
        for (int level = 0; level < 65536; ++level) {
            sum += histogram[level];
            ++threshold;
            if (sum >= count / 10)
                break;
        }
    }
    threshold = std::min<int64_t>(threshold, kStretchMaxThreshold);
    // Every estimate maps through one table of the 65536 values, in bands.
    std::vector<uint16_t>& stretch = stretchTable_;
    try {
        stretch.resize(65536);
    } catch (const std::bad_alloc&) {
        return false;
    }
    for (uint32_t e = 0; e < 65536; ++e) {
        uint32_t stretched;
        if (e <= threshold)
            stretched = 0;
        else if (e >= static_cast<uint32_t>(kStretchTop))
            stretched = 65535;
        else
            stretched = std::min<uint32_t>(
                65535, ((e - static_cast<uint32_t>(threshold)) * 16384u) / (kStretchTop - static_cast<uint32_t>(threshold)) * 4u);
        stretch[e] = static_cast<uint16_t>(stretched);
    }
    return PlanePass(kStretchPhase, 15, 20);
}

bool CChromakey::PlanePass(int phase, int low, int high)
{
    savedLow = progressLow;
    savedHigh = progressHigh;
    const int span = savedHigh - savedLow;
    progressLow = savedLow + span * low / 100;
    progressHigh = savedLow + span * high / 100;
    phase_ = phase;
    MakeTiles(0, 0);
    RunTiles(this);
    phase_ = kKeyPhase;
    progressLow = savedLow;
    progressHigh = savedHigh;
    return success != 0;
}

void CChromakey::StretchRows(int first, int end)
{
    const size_t width = static_cast<size_t>(estimate.width);
    uint16_t* est = reinterpret_cast<uint16_t*>(estimate.data);
    const uint16_t* stretch = stretchTable_.data();
    for (size_t i = static_cast<size_t>(first) * width; i < static_cast<size_t>(end) * width; ++i)
        est[i] = stretch[est[i]];
}

int CChromakey::PrepareTile(AlgorithmTile* tile, PixelBuffer* inBuf, PixelBuffer* outBuf)
{
    if (phase_ == kKeyPhase) {
        // A band with margin rows beyond the photo needs them filled in: the framework's copy.
        const size_t index = static_cast<size_t>(tile - tiles.data());
        if (tile->inFirst < 0 || tile->inEnd > source->height || index >= keyWindowed_.size() ||
            2 * index + 1 >= keyWindows_.size())
            return 0;
        // The worker's own buffer stays a token pixel.
        if (!inBuf->data && !AllocBgra16Buffer(inBuf, 1, 1))
            return 0;
        PixelBuffer* windows = &keyWindows_[2 * index];
        windows[0] = Bgra16RowWindow(source, tile->inFirst, tile->inEnd);
        windows[1] = Bgra16RowWindow(destination, tile->inFirst, tile->inEnd);
        if (!windows[0].data || !windows[1].data)
            return 0;
        keyWindowed_[index] = 1;
        tile->inBuf = &windows[0];
        tile->outBuf = &windows[1];
        return 1;
    }
    // The estimate reads the source directly: the band buffers stay a token pixel.
    if (!inBuf->data && !AllocBgra16Buffer(inBuf, 1, 1))
        return 1;
    tile->inBuf = inBuf;
    tile->outBuf = outBuf;
    return 1;
}

void CChromakey::StoreTile(PixelBuffer* band, int firstRow, int endRow, int bandRow)
{
    if (phase_ != kKeyPhase)
        return;
    // A band that worked in place has its rows in the result already.
    for (size_t i = 0; i < keyWindowed_.size() && i < tiles.size(); ++i)
        if (tiles[i].first == firstRow)
            if (keyWindowed_[i])
                return;
    CAlgorithm::StoreTile(band, firstRow, endRow, bandRow);
}

int CChromakey::ProcessTile(AlgorithmTile* tile)
{
    if (phase_ == kEstimatePhase) {
        return EstimateRows(tile->first, tile->end) ? 1 : 0;
    }
    if (phase_ == kStretchPhase) {
        StretchRows(tile->first, tile->end);
        return 1;
    }
    if (phase_ == kMatteOutPhase || phase_ == kMatteInPhase) {
        MatteRows(tile->first, tile->end, phase_ == kMatteOutPhase);
        return 1;
    }
    UnmixTile(tile);
    if (block.edgeRadius != 0)
        RefineEdgesTile(tile);
    return 1;
}

void CChromakey::UnmixTile(AlgorithmTile* tile)
{
    const PixelBuffer* in = tile->inBuf;
    PixelBuffer* out = tile->outBuf;
    const int width = in->width;
    const int k[3] = {keyColour.b, keyColour.g, keyColour.r};
    for (int y = tile->first; y < tile->end; ++y) {
        const int stripRow = y - tile->inFirst;
        const Bgra16Pixel* src = Bgra16Row(in, stripRow);
        Bgra16Pixel* dst = Bgra16Row(out, stripRow);
        const uint16_t* est = Plane16Row(&estimate, y);
        // The unmixed colours first, then their hues eight at a time, then the spill removal. A
        // transparent pixel is black: whatever its spill, it stays black.
        for (int x = 0; x < width; ++x) {
            const uint16_t e = est[x];
            if (e <= kTransparentEstimate) {
                dst[x] = {0, 0, 0, 0};
                continue;
            }
            Bgra16Pixel p = src[x];
            if (e == 65535) {
                p.a = 65535;
            } else {
                const double a = e / 65536.0;
                int c[3] = {p.b, p.g, p.r};
                for (int i = 0; i < 3; ++i)
                    c[i] = static_cast<int>(std::trunc(std::clamp((c[i] - k[i]) / a + k[i], 0.0, 65535.0)));
                p = {static_cast<uint16_t>(c[0]), static_cast<uint16_t>(c[1]), static_cast<uint16_t>(c[2]),
                     partialAlpha[e]};
            }
            dst[x] = p;
        }
        auto removeSpill = [&](Bgra16Pixel& p, uint16_t hue) {
            const int spill = hueWeights[hue] >> 8;
            const int grey = ChromaGrey(p);
            p.b = static_cast<uint16_t>(Desaturate(p.b, grey, spill));
            p.g = static_cast<uint16_t>(Desaturate(p.g, grey, spill));
            p.r = static_cast<uint16_t>(Desaturate(p.r, grey, spill));
        };
        int x = 0;
        for (; x + kChromaLanes <= width; x += kChromaLanes) {
            uint16_t blue[kChromaLanes], green[kChromaLanes], red[kChromaLanes];
            for (int lane = 0; lane < kChromaLanes; ++lane) {
                blue[lane] = dst[x + lane].b;
                green[lane] = dst[x + lane].g;
                red[lane] = dst[x + lane].r;
            }
            uint16_t hue[kChromaLanes], lightness[kChromaLanes];
            ChromaHueAndLightnessOfEight(blue, green, red, hue, lightness);
            for (int lane = 0; lane < kChromaLanes; ++lane)
                removeSpill(dst[x + lane], hue[lane]);
        }
        for (; x < width; ++x)
            removeSpill(dst[x], static_cast<uint16_t>(HueOf(dst[x])));
    }
}

void CChromakey::RefineEdgesTile(AlgorithmTile* tile)
{
    const PixelBuffer* in = tile->inBuf;
    PixelBuffer* out = tile->outBuf;
    const int r = block.edgeRadius;
    const int width = in->width;
    const int height = in->height;
    if (width < 2 * r + 1 || height < 2 * r + 1)
        return;

    ScopedPixelBuffer a8, e8;
    if (!AllocPlane8Buffer(a8, width, height))
        return;
    for (int y = 0; y < height; ++y) {
        uint8_t* row = a8->data + static_cast<size_t>(y) * width;
        for (int x = 0; x < width; ++x)
            row[x] = static_cast<uint8_t>(AlphaOfEstimate(EstimateAt(x, tile->inFirst + y)) >> 8);
    }
    CChannelOP morphology;
    if (!morphology.ShrinkPlane8(a8, e8, 1, false) || !e8->data)
        return;

    // Counts of background pixels (A < 64) over any window: most pixels lie inside the foreground
    // or the backdrop, and a window without background pixels refines nothing.
    // The sums' buffers go from band to band: a band's take would otherwise fault in megabytes of
    // fresh pages.
    std::unique_ptr<EdgeScratch> scratch;
    {
        std::lock_guard<std::mutex> guard(edgeScratchLock_);
        if (!spareEdgeScratch_.empty()) {
            scratch = std::move(spareEdgeScratch_.back());
            spareEdgeScratch_.pop_back();
        }
    }
    struct GiveBack {
        CChromakey* key;
        std::unique_ptr<EdgeScratch>& scratch;
        ~GiveBack()
        {
            if (!scratch)
                return;
            std::lock_guard<std::mutex> guard(key->edgeScratchLock_);
            try {
                key->spareEdgeScratch_.push_back(std::move(scratch));
            } catch (const std::bad_alloc&) {
            }
        }
    } giveBack{this, scratch};
    try {
        if (!scratch)
            scratch = std::make_unique<EdgeScratch>();
        scratch->counts.assign(static_cast<size_t>(width + 1) * (height + 1), 0);
    } catch (const std::bad_alloc&) {
        return;
    }
    std::vector<int32_t>& counts = scratch->counts;
    const size_t stride = static_cast<size_t>(width) + 1;
    for (int y = 0; y < height; ++y) {
        const uint8_t* row = a8->data + static_cast<size_t>(y) * width;
        int32_t running = 0;
        for (int x = 0; x < width; ++x) {
            running += row[x] < 64;
            counts[(y + 1) * stride + x + 1] = counts[y * stride + x + 1] + running;
        }
    }

    const int o = std::max(width, height) + r > 2000 ? 1 : 0;
    // The window sums of the background colours (A < 64) and of the foreground colours weighted by
    // the shrunk alpha (A > 200) slide down the rows and along each row: every sum is an exact
    // integer, so it does not matter in which order the window's pixels are added. Column sums over
    // the rows y - r .. y + r, in the order B, G, R, count for the background, then B, G, R, weight.
    constexpr int kSums = 8;
    std::vector<int64_t>& columns = scratch->columns;
    try {
        columns.assign(static_cast<size_t>(width) * kSums, 0);
    } catch (const std::bad_alloc&) {
        return;
    }
    auto addRow = [&](int row, int64_t sign) {
        const uint8_t* wa = a8->data + static_cast<size_t>(row) * width;
        const uint8_t* we = e8->data + static_cast<size_t>(row) * width;
        const Bgra16Pixel* ws = Bgra16Row(in, row);
        for (int x = 0; x < width; ++x) {
            int64_t* c = columns.data() + static_cast<size_t>(x) * kSums;
            const int64_t background = wa[x] < 64 ? sign : 0;
            const int64_t weight = wa[x] > 200 ? sign * we[x] : 0;
            c[0] += background * ws[x].b;
            c[1] += background * ws[x].g;
            c[2] += background * ws[x].r;
            c[3] += background;
            c[4] += weight * ws[x].b;
            c[5] += weight * ws[x].g;
            c[6] += weight * ws[x].r;
            c[7] += weight;
        }
    };
    for (int row = 0; row < 2 * r; ++row)
        addRow(row, 1);
    for (int y = r; y < height - r; ++y) {
        addRow(y + r, 1);
        if (y > r)
            addRow(y - r - 1, -1);
        // Only the band's own rows are kept (and written, as a band in place shares its margins).
        if (tile->inFirst + y < tile->first || tile->inFirst + y >= tile->end)
            continue;
        const uint8_t* aRow = a8->data + static_cast<size_t>(y) * width;
        const Bgra16Pixel* srcRow = Bgra16Row(in, y);
        Bgra16Pixel* dstRow = Bgra16Row(out, y);
        int64_t window[kSums] = {};
        for (int cx = 0; cx < 2 * r; ++cx)
            for (int k = 0; k < kSums; ++k)
                window[k] += columns[static_cast<size_t>(cx) * kSums + k];
        for (int x = r; x < width - r; ++x) {
            for (int k = 0; k < kSums; ++k)
                window[k] += columns[static_cast<size_t>(x + r) * kSums + k];
            if (x > r)
                for (int k = 0; k < kSums; ++k)
                    window[k] -= columns[static_cast<size_t>(x - r - 1) * kSums + k];
            if (aRow[x] <= 16)
                continue;
            const int32_t backgroundPixels = counts[(y + r + 1) * stride + x + r + 1] -
                                             counts[(y - r) * stride + x + r + 1] -
                                             counts[(y + r + 1) * stride + x - r] + counts[(y - r) * stride + x - r];
            if (backgroundPixels == 0)
                continue;
            // Colour x E over a 17 x 17 window passes 32 bits: the sums are 64-bit.
            const int64_t bg[3] = {int64_t{o} * keyColour.b + window[0], int64_t{o} * keyColour.g + window[1],
                                   int64_t{o} * keyColour.r + window[2]};
            const int64_t bgCount = o + window[3];
            const int64_t fg[3] = {window[4], window[5], window[6]};
            const int64_t fgWeight = window[7];
            if (fgWeight <= 1 || bgCount <= o)
                continue;
            const Bgra16Pixel f = {static_cast<uint16_t>(fg[0] / fgWeight), static_cast<uint16_t>(fg[1] / fgWeight),
                                   static_cast<uint16_t>(fg[2] / fgWeight), 65535};
            const Bgra16Pixel q = {static_cast<uint16_t>(bg[0] / bgCount), static_cast<uint16_t>(bg[1] / bgCount),
                                   static_cast<uint16_t>(bg[2] / bgCount), 65535};
            const double d = ColorDistance16(f, q);
            double opacity = 0.0;
            if (d >= 0.01) {
                const Bgra16Pixel& p = srcRow[x];
                const double db = ColorDistance16(p, q);
                const double df = ColorDistance16(p, f);
                if (db > 0.0) {
                    const double c = (d * d + db * db - df * df) / (2.0 * d * db);
                    opacity = ((c * c * db + (1.0 - c) * db) / d - 0.5) * 1.3 + 0.5;
                    if (!(opacity > 0.0))
                        opacity = 0.0;
                    else if (opacity > 1.0)
                        opacity = 1.0;
                }
            }
            Bgra16Pixel& result = dstRow[x];
            result.b = f.b;
            result.g = f.g;
            result.r = f.r;
            result.a = std::min<uint16_t>(result.a, static_cast<uint16_t>(std::trunc(opacity * 65535.0)));
        }
    }
}

bool CChromakey::RefineWithMatting()
{
    const int width = destination->width;
    const int height = destination->height;
    if (!AllocPlane8Buffer(&alpha8_, width, height) || !AllocPlane8Buffer(&known_, width, height))
        return false;
    // The matte goes to the refinement and comes back in bands on the tile workers.
    if (!PlanePass(kMatteOutPhase, 80, 80))
        return false;
    MattingParams matting{};
    matting.size = sizeof(MattingParams);
    matting.image = source;
    matting.alpha = &alpha8_;
    matting.known = &known_;
    matting.iterations = kMattingIterations;
    // A top-level algorithm of its own: it reports its own progress.
    refine_.source = source;
    refine_.params = &matting;
    refine_.ResetProgress(0);
    if (!refine_.Run())
        return false;
    return PlanePass(kMatteInPhase, 80, 80);
}

void CChromakey::MatteRows(int first, int end, bool out)
{
    const size_t width = static_cast<size_t>(destination->width);
    Bgra16Pixel* pixels = Bgra16Pixels(destination);
    for (size_t i = static_cast<size_t>(first) * width; i < static_cast<size_t>(end) * width; ++i) {
        if (out) {
            const uint8_t a = static_cast<uint8_t>(pixels[i].a >> 8);
            alpha8_.data[i] = a;
            known_.data[i] = a < 16 || a > 240 ? kMattingKnown : 0;
        } else {
            pixels[i].a = static_cast<uint16_t>(alpha8_.data[i] * 257);
        }
    }
}

void CChromakey::ApplyLevelCurve()
{
    std::vector<uint16_t> table(65536);
    const uint8_t* curve = block.levelCurve;
    for (int n = 0; n < 65536; ++n) {
        const int i = n / 257;
        // Alpha 65535 lies at the end of the last segment: its far point is the last point itself.
        const int next = i + 1 < 256 ? curve[i + 1] : curve[255];
        table[n] = static_cast<uint16_t>(curve[i] * (257 * (i + 1) - n) + next * (n - 257 * i));
    }
    Bgra16Pixel* out = Bgra16Pixels(destination);
    for (int32_t i = 0; i < destination->pixelCount; ++i)
        out[i].a = table[out[i].a];
}
