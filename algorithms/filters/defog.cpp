#include "algorithms/filters/defog.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "algorithms/filters/filter_support.h"
#include "core/algorithm_thread.h"
#include "algorithms/filters/gauss_blur.h"
#include "algorithms/resample/bicubic.h"
#include "algorithms/resample/image_size.h"
#include "algorithms/tone/tone_params.h"

namespace {

constexpr double kHazeSigma = 12.0;

double EncodeSrgb(double x)
{
    return x < 0.0031308 ? 12.92 * x : 1.055 * std::pow(x, 1.0 / 2.4) - 0.055;
}

const std::vector<double>& EncodedLevels()
{
    static const std::vector<double> table = [] {
        std::vector<double> t(65536);
        for (int v = 0; v < 65536; ++v)
            t[v] = EncodeSrgb(v / 65535.0);
        return t;
    }();
    return table;
}

// Running maximum and minimum of a line over the window [i - r, i + r - 1], clipped to the line.
void WindowExtremes(const uint16_t* maxIn, const uint16_t* minIn, int step, int length, int r, uint16_t* maxOut,
                    uint16_t* minOut, int outStep)
{
    for (int i = 0; i < length; ++i) {
        const int lo = std::max(0, i - r);
        const int hi = std::min(length, i + r);
        int largest = 0;
        int smallest = 65535;
        for (int k = lo; k < hi; ++k) {
            largest = std::max<int>(largest, maxIn[static_cast<size_t>(k) * step]);
            smallest = std::min<int>(smallest, minIn[static_cast<size_t>(k) * step]);
        }
        maxOut[static_cast<size_t>(i) * outStep] = static_cast<uint16_t>(largest);
        minOut[static_cast<size_t>(i) * outStep] = static_cast<uint16_t>(smallest);
    }
}

}  // namespace

uint16_t StretchEncoded(int v, int lower, int upper)
{
    if (lower == 0 && upper == 65535)
        return static_cast<uint16_t>(v);
    const std::vector<double>& enc = EncodedLevels();
    auto encoded = [&enc](int x) { return enc[static_cast<size_t>(std::clamp(x, 0, 65535))]; };
    const double low = encoded(lower);
    double t = (encoded(v) - low) / (encoded(upper) - low);
    if (t < 0)
        t = 0;
    else if (t > 1)
        t = 1;
    const double decoded = t < 0.0404499 ? t / 12.92 : std::pow((t + 0.055) / 1.055, 2.4);
    return static_cast<uint16_t>(std::clamp(decoded * 65535.0, 0.0, 65535.0));
}

CDefog::CDefog()
{
    block.size = sizeof(DefogParams);
    block.window = 40;
    block.amount = 50;
}

CDefog::~CDefog()
{
    FreePixelBuffer(&hazeMap);
}

void CDefog::ReducedSize(int width, int height, int* reducedWidth, int* reducedHeight)
{
    const int64_t side = kDefogStatisticsSide;
    if (height < width) {
        *reducedWidth = kDefogStatisticsSide;
        *reducedHeight = static_cast<int>(static_cast<int64_t>(height) * side / width);
    } else {
        *reducedWidth = static_cast<int>(static_cast<int64_t>(width) * side / height);
        *reducedHeight = kDefogStatisticsSide;
    }
    // A very long, thin photo would reduce to no rows at all; one row still gives statistics.
    *reducedWidth = std::max(1, *reducedWidth);
    *reducedHeight = std::max(1, *reducedHeight);
}

bool CDefog::EstimateHaze(PixelBuffer* reduced, PixelBuffer* haze)
{
    const int width = reduced->width;
    const int height = reduced->height;
    for (int y = 0; y < height; ++y) {
        Bgra16Pixel* row = Bgra16Row(reduced, y);
        for (int x = 0; x < width; ++x) {
            const uint16_t grey = static_cast<uint16_t>((6 * row[x].g + 3 * row[x].r + row[x].b) / 10);
            row[x].b = row[x].g = row[x].r = grey;
        }
    }
    CGaussBlur blur;
    double sigma = kHazeSigma;
    ScopedPixelBuffer blurred;
    SetProgress(10);
    if (!RunChild(blur, reduced, blurred, &sigma, 20))
        return false;

    // The window maximum and minimum are separable: rows first, then columns.
    const int r = block.window / 2;
    ScopedPixelBuffer rowMax, rowMin;
    if (!AllocPlane16Buffer(rowMax, width, height) || !AllocPlane16Buffer(rowMin, width, height) ||
        !AllocBgra16Buffer(haze, width, height))
        return false;
    std::vector<uint16_t> grey(static_cast<size_t>(width));
    auto planeRow = [width](PixelBuffer* plane, int y) {
        return reinterpret_cast<uint16_t*>(plane->data) + static_cast<size_t>(y) * width;
    };
    for (int y = 0; y < height; ++y) {
        const Bgra16Pixel* row = Bgra16Row(blurred, y);
        for (int x = 0; x < width; ++x)
            grey[x] = row[x].r;
        WindowExtremes(grey.data(), grey.data(), 1, width, r, planeRow(rowMax, y), planeRow(rowMin, y), 1);
    }
    std::vector<uint16_t> columnMax(static_cast<size_t>(height)), columnMin(static_cast<size_t>(height));
    for (int x = 0; x < width; ++x) {
        WindowExtremes(planeRow(rowMax, 0) + x, planeRow(rowMin, 0) + x, width, height, r, columnMax.data(),
                       columnMin.data(), 1);
        for (int y = 0; y < height; ++y)
            Bgra16Row(haze, y)[x] = {0, columnMin[y], columnMax[y], 0};
    }
    return true;
}

bool DefogParamsValid(const DefogParams& p)
{
    return filters::InRange(p.amount, 0, 100);
}

int CDefog::Run()
{
    DefogParams copy{};
    if (!CAlgorithm::CopySizedParams(&copy, sizeof(copy), params))
        return 0;
    if (!DefogParamsValid(copy))
        return 0;
    if (!filters::PrepareDestination(source, destination))
        return 0;
    block = copy;

    int reducedWidth = 0, reducedHeight = 0;
    ReducedSize(source->width, source->height, &reducedWidth, &reducedHeight);
    ScopedPixelBuffer reduced;
    if (!ResampleBicubic(nullptr, source, reduced, reducedWidth, reducedHeight, 0.33f, 0.73f))
        return 0;
    SetProgress(10);
    ScopedPixelBuffer smallHaze;
    if (!EstimateHaze(reduced, smallHaze))
        return 0;
    SetProgress(30);
    CImageSize sizer;
    if (!ResampleBilinear(&sizer, smallHaze, &hazeMap, source->width, source->height))
        return 0;
    SetProgress(50);

    strengthTable_.resize(65536);
    for (int v = 0; v < 65536; ++v)
        strengthTable_[v] = static_cast<uint8_t>(v < 10000 ? 100 : (v < 30000 ? 100 + (v - 10000) / 200 : 200));

    savedLow = progressLow;
    savedHigh = progressHigh;
    const int span = progressHigh - progressLow;
    progressLow = savedLow + span * 50 / 100;
    progressHigh = savedHigh;
    MakeTiles(0, 0);
    RunTiles(this);
    progressLow = savedLow;
    progressHigh = savedHigh;
    return success ? 1 : 0;
}

int CDefog::ProcessTile(AlgorithmTile* tile)
{
    const PixelBuffer* in = tile->inBuf;
    PixelBuffer* out = tile->outBuf;
    const int a = block.amount;
    for (int y = tile->first; y < tile->end; ++y) {
        const int bandRow = y - tile->inFirst;
        const Bgra16Pixel* src = Bgra16Row(in, bandRow);
        Bgra16Pixel* dst = Bgra16Row(out, bandRow);
        const Bgra16Pixel* haze = Bgra16Row(&hazeMap, y);
        for (int x = 0; x < in->width; ++x) {
            const int hi = haze[x].r;
            const int lo = haze[x].g;
            const int k = strengthTable_[(hi + lo) / 2];
            const int upper = (a * (hi - 65535) + k * 65535) / k;
            const int lower = a * lo / (300 - k);
            dst[x] = src[x];
            if (lower < upper) {
                dst[x].b = StretchEncoded(src[x].b, lower, upper);
                dst[x].g = StretchEncoded(src[x].g, lower, upper);
                dst[x].r = StretchEncoded(src[x].r, lower, upper);
            }
        }
    }
    return 1;
}
