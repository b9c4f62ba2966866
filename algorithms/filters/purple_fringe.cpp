#include "algorithms/filters/purple_fringe.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "algorithms/filters/filter_support.h"
#include "algorithms/filters/gauss_blur.h"
#include "core/algorithm_thread.h"
#include "core/colour.h"
#include "core/morphology.h"

namespace {

constexpr int kFringeGrowRadius = 2;
constexpr double kFringeBlurSigma = 2.0;
constexpr double kAberrationEdgeDivisor = 2.5;
constexpr int kAlignRowsPerCheck = 200;

inline uint8_t* FringePlane8Row(const PixelBuffer* plane, int y)
{
    return plane->data + static_cast<size_t>(y) * static_cast<size_t>(plane->width);
}

int HueDistance(int p, int q)
{
    const int d = std::abs(p - q);
    return std::min(d, 65536 - d);
}

// 8-bit bilinear sample of one channel (0 B, 2 R) at a real position, as the alignment defines it.
uint16_t SampleChannel(const PixelBuffer* src, int channel, double sx, double sy)
{
    const int width = src->width, height = src->height;
    auto axis = [](double s, int size, int* i0, int* i1, int* f) {
        const int t = static_cast<int>(std::clamp(std::trunc(s), -1e9, 1e9));
        *i0 = t;
        *i1 = s >= 0 ? t + 1 : t - 1;
        *f = static_cast<int>(std::trunc(std::fabs(s - t) * 256.0));
        *i0 = std::clamp(*i0, 0, size - 1);
        *i1 = std::clamp(*i1, 0, size - 1);
    };
    int x0, x1, fx, y0, y1, fy;
    axis(sx, width, &x0, &x1, &fx);
    axis(sy, height, &y0, &y1, &fy);
    auto c = [&](int x, int y) -> int64_t {
        const uint16_t* p = reinterpret_cast<const uint16_t*>(&Bgra16Row(src, y)[x]);
        return p[channel];
    };
    const int64_t top = static_cast<uint16_t>((c(x1, y0) * fx + c(x0, y0) * (256 - fx)) >> 8);
    const int64_t bottom = static_cast<uint16_t>((c(x0, y1) * (256 - fx) + c(x1, y1) * fx) >> 8);
    return static_cast<uint16_t>(((256 - fy) * top + fy * bottom) >> 8);
}

}  // namespace

PurpleFringeParams DefaultPurpleFringeParams()
{
    PurpleFringeParams p{};
    p.size = sizeof(PurpleFringeParams);
    p.fringeColour[0] = 40000;
    p.fringeColour[1] = 0;
    p.fringeColour[2] = 20000;
    p.fringeColour[3] = 65535;
    return p;
}

bool PurpleFringeParamsValid(const PurpleFringeParams& p)
{
    return filters::InRange(p.redScale, -100, 100) && filters::InRange(p.blueScale, -100, 100);
}

bool FringeEdgeMap(const PixelBuffer* grey, PixelBuffer* edges, double divisor)
{
    const int width = grey->width, height = grey->height;
    if (!AllocPlane8Buffer(edges, width, height))
        return false;
    std::memset(edges->data, 0, static_cast<size_t>(width) * height);
    for (int y = 1; y + 1 < height; ++y) {
        const uint8_t* up = FringePlane8Row(grey, y - 1);
        const uint8_t* mid = FringePlane8Row(grey, y);
        const uint8_t* down = FringePlane8Row(grey, y + 1);
        uint8_t* out = FringePlane8Row(edges, y);
        for (int x = 1; x + 1 < width; ++x) {
            const int gx = std::abs(up[x - 1] + mid[x - 1] + down[x - 1] - up[x + 1] - mid[x + 1] - down[x + 1]);
            const int gy = std::abs(up[x - 1] + up[x] + up[x + 1] - down[x - 1] - down[x] - down[x + 1]);
            int e = std::max(gx, gy);
            if (divisor != 1.0)
                e = static_cast<int>(e / divisor);
            out[x] = static_cast<uint8_t>(std::min(e, 255));
        }
    }
    return true;
}

void BuildFringeHueTable(uint16_t fringeHue, uint8_t* table)
{
    const int hf = fringeHue;
    const int complement = (hf - 32768 + 65536) % 65536;
    for (int k = 0; k < 65536; ++k) {
        const int t = std::min(HueDistance(k, hf), HueDistance(k, complement));
        table[k] = static_cast<uint8_t>(t < 4000 ? 255 : (t < 8000 ? (8000 - t) * 255 / 4000 : 0));
    }
}

double ChannelScaleFactor(double x, double y, int width, int height, double k)
{
    const double d = std::sqrt(static_cast<double>(height) * height + static_cast<double>(width) * width);
    const double cx = width / 2.0, cy = height / 2.0;
    const double rx = (x - cx) / d, ry = (y - cy) / d;
    return 1.0 + k * std::pow(std::sqrt(rx * rx + ry * ry), 0.6);
}

CPurpleFringe::CPurpleFringe()
{
    block = DefaultPurpleFringeParams();
    InitPixelBuffer(&fringeMask);
}

CPurpleFringe::~CPurpleFringe()
{
    FreePixelBuffer(&fringeMask);
}

int CPurpleFringe::Run()
{
    PurpleFringeParams copy{};
    if (!CAlgorithm::CopySizedParams(&copy, sizeof(copy), params))
        return 0;
    if (!PurpleFringeParamsValid(copy) || !filters::HasPixels(source) || !destination)
        return 0;
    block = copy;

    if (block.fringeMode != 0) {
        if (!CopyBgra16Buffer(destination, source))
            return 0;
        if (!AlignRedBlueChannels())
            return 0;
        return DesaturateEdges() ? 1 : 0;
    }

    if (!BuildFringeMask())
        return 0;
    SetProgress(30);
    const int count = MakeTiles(0, 0);
    savedLow = progressLow;
    savedHigh = progressHigh;
    progressLow = savedLow + (savedHigh - savedLow) * 30 / 100;
    tilesProcessed_ = 0;
    RunTiles(this);
    progressLow = savedLow;
    progressHigh = savedHigh;
    // Tiles skipped by a stop request leave their rows in HSL: that is no result.
    return success && tilesProcessed_.load() == count ? 1 : 0;
}

bool CPurpleFringe::BuildFringeMask()
{
    const int width = source->width, height = source->height;
    ScopedPixelBuffer grey, edges, grown;
    if (!MakeGrey8FromBgra16(source, grey) || !FringeEdgeMap(grey, edges, 1.0))
        return false;
    SetProgress(5);
    if (IsAlgorithmCancelled())
        return false;
    CChannelOP morphology;
    if (!morphology.GrowPlane8(edges, grown, kFringeGrowRadius))
        return false;
    SetProgress(10);
    CGaussBlur blur;
    filters::SilenceAsStepOf(blur, this);
    if (!blur.BlurMask(grown, &fringeMask, kFringeBlurSigma))
        return false;
    SetProgress(15);
    if (IsAlgorithmCancelled())
        return false;

    uint16_t colour[4] = {block.fringeColour[0], block.fringeColour[1], block.fringeColour[2], block.fringeColour[3]};
    RgbToHsl16(colour, 1);
    std::vector<uint8_t> hueTable(65536);
    BuildFringeHueTable(colour[2], hueTable.data());

    if (!CopyBgra16Buffer(destination, source))
        return false;
    RgbToHsl16(reinterpret_cast<uint16_t*>(destination->data), destination->pixelCount);
    SetProgress(20);
    for (int y = 0; y < height; ++y) {
        uint8_t* mask = FringePlane8Row(&fringeMask, y);
        const Bgra16Pixel* hsl = Bgra16Row(destination, y);
        for (int x = 0; x < width; ++x)
            mask[x] = static_cast<uint8_t>(mask[x] * hueTable[hsl[x].r] / 255);
    }
    return true;
}

int CPurpleFringe::ProcessTile(AlgorithmTile* tile)
{
    if (block.fringeMode != 0)
        return 1;
    PixelBuffer* out = tile->outBuf;
    const int width = destination->width;
    for (int y = tile->first; y < tile->end; ++y) {
        const Bgra16Pixel* hsl = Bgra16Row(destination, y);
        const uint8_t* mask = FringePlane8Row(&fringeMask, y);
        Bgra16Pixel* to = Bgra16Row(out, y - tile->inFirst);
        for (int x = 0; x < width; ++x) {
            Bgra16Pixel p = hsl[x];
            p.g = static_cast<uint16_t>(p.g * (255 - mask[x]) / 255);
            to[x] = p;
        }
    }
    const int first = tile->first - tile->inFirst;
    HslToRgb16(reinterpret_cast<uint16_t*>(Bgra16Row(out, first)), width * (tile->end - tile->first));
    ++tilesProcessed_;
    return 1;
}

bool CPurpleFringe::AlignRedBlueChannels()
{
    const int width = source->width, height = source->height;
    const double d = std::sqrt(static_cast<double>(height) * height + static_cast<double>(width) * width);
    const double cx = width / 2.0, cy = height / 2.0;
    for (int pass = 0; pass < 2; ++pass) {
        const int scale = pass == 0 ? block.redScale : block.blueScale;
        if (scale == 0)
            continue;
        const double k = scale / 10000.0;
        const int channel = pass == 0 ? 2 : 0;
        for (int y = 0; y < height; ++y) {
            if (y % kAlignRowsPerCheck == 0) {
                if (IsAlgorithmCancelled())
                    return false;
                SetProgress(pass * 40 + 40 * y / height);
            }
            uint16_t* row = reinterpret_cast<uint16_t*>(Bgra16Row(destination, y));
            const double ry = (y - cy) / d;
            for (int x = 0; x < width; ++x) {
                const double rx = (x - cx) / d;
                const double s = 1.0 + k * std::pow(std::sqrt(rx * rx + ry * ry), 0.6);
                row[4 * x + channel] = SampleChannel(source, channel, cx + (x - cx) * s, cy + (y - cy) * s);
            }
        }
    }
    return true;
}

bool CPurpleFringe::DesaturateEdges()
{
    ScopedPixelBuffer grey, edges;
    if (!MakeGrey8FromBgra16(source, grey) || !FringeEdgeMap(grey, edges, kAberrationEdgeDivisor))
        return false;
    SetProgress(90);
    for (int y = 0; y < destination->height; ++y) {
        const uint8_t* weight = FringePlane8Row(edges, y);
        Bgra16Pixel* row = Bgra16Row(destination, y);
        for (int x = 0; x < destination->width; ++x) {
            const int w = weight[x];
            if (w == 0)
                continue;
            Bgra16Pixel& p = row[x];
            const int gray = (p.b + 6 * p.g + 3 * p.r) / 10;
            p.b = static_cast<uint16_t>((gray * w + p.b * (255 - w)) / 255);
            p.g = static_cast<uint16_t>((gray * w + p.g * (255 - w)) / 255);
            p.r = static_cast<uint16_t>((gray * w + p.r * (255 - w)) / 255);
        }
    }
    SetProgress(100);
    return true;
}
