#include "algorithms/filters/shake_deblur.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "algorithms/filters/filter_support.h"
#include "algorithms/filters/frequency_blocks.h"
#include "algorithms/resample/detail_resample.h"
#include "algorithms/resample/image_size.h"
#include "core/algorithm_thread.h"
#include "core/colour.h"

namespace {

constexpr int kKernelOffset = (kShakeBlock - kShakeKernelSide) / 2;  // 40
constexpr int kThresholdSteps = 33;

inline const uint8_t* DeblurPlane8Row(const PixelBuffer* plane, int y)
{
    return plane->data + static_cast<size_t>(y) * static_cast<size_t>(plane->width);
}

// Grey plane of a copy reduced to width x height by area averaging; false when a side is 0 or a
// step fails.
bool ReducedGrey(const PixelBuffer* src, int width, int height, PixelBuffer* grey)
{
    if (width < 1 || height < 1)
        return false;
    CImageSize sizer;
    sizer.block.sharpness = 100;
    ScopedPixelBuffer reduced;
    return ShrinkByAreaAverage(&sizer, src, reduced, width, height) && MakeGrey8FromBgra16(reduced, grey);
}

}  // namespace

CAntiShakeBlur::CAntiShakeBlur()
{
    settings.size = sizeof(AntiShakeSettings);
    settings.lumaOnly = 1;
}

void CAntiShakeBlur::FindShakePoints(const PixelBuffer* grey)
{
    points.clear();
    const int width = grey->width, height = grey->height;
    for (int r = 1; r + 1 < height; ++r)
        for (int c = 1; c + 1 < width; ++c) {
            int v[9];
            int sum = 0, hi = 0, lo = 255;
            for (int k = 0; k < 9; ++k) {
                v[k] = DeblurPlane8Row(grey, r - 1 + k / 3)[c - 1 + k % 3];
                sum += v[k];
                hi = std::max(hi, v[k]);
                lo = std::min(lo, v[k]);
            }
            if (hi - lo < (sum / 9) * 80 / 512 + 10)
                continue;
            const int a = (5 * lo + 3 * hi) / 8;
            const int b = (3 * lo + 5 * hi) / 8;
            const int centre = v[4];
            const bool dark = centre < a;
            const bool bright = centre > b;
            if (!dark && !bright)
                continue;
            bool outside = true;
            int opposite = 0;
            for (int k = 0; k < 9; ++k) {
                if (k == 4)
                    continue;
                if (v[k] >= a && v[k] <= b)
                    outside = false;
                opposite += bright ? v[k] < a : v[k] > b;
            }
            if (outside && opposite >= 5)
                points.push_back({6 * c + 3, 6 * r + 3, bright});
        }
}

void CAntiShakeBlur::RefineShakePoints(const PixelBuffer* grey, int width, int height)
{
    std::vector<ShakePoint> refined;
    const int pw = grey->width, ph = grey->height;
    for (const ShakePoint& point : points) {
        const int x0 = std::max(2, point.x / 2 - 6), x1 = std::min(pw - 2, point.x / 2 + 6);
        const int y0 = std::max(2, point.y / 2 - 6), y1 = std::min(ph - 2, point.y / 2 + 6);
        int64_t best = 0;
        int bestX = -1, bestY = -1;
        bool bestBright = false;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) {
                int v[9], hi = 0, lo = 255;
                for (int k = 0; k < 9; ++k) {
                    v[k] = DeblurPlane8Row(grey, y - 1 + k / 3)[x - 1 + k % 3];
                    hi = std::max(hi, v[k]);
                    lo = std::min(lo, v[k]);
                }
                if (hi - lo <= 79)
                    continue;
                const int m = (hi + lo) / 2;
                const bool bright = v[4] > m;
                int k = 0;
                for (int n = 0; n < 9; ++n)
                    if (n != 4 && (v[n] > m) != bright)
                        ++k;
                const int64_t score = k >= 3 ? static_cast<int64_t>(hi - lo) * k : 0;
                if (score > best) {
                    best = score;
                    bestX = x;
                    bestY = y;
                    bestBright = bright;
                }
            }
        if (bestX < 0)
            continue;
        const int fx = 2 * bestX + 1, fy = 2 * bestY + 1;
        if (kShakeBorder < fx && fx < width - kShakeBorder && kShakeBorder < fy && fy < height - kShakeBorder)
            refined.push_back({fx, fy, bestBright});
    }
    points = std::move(refined);
}

bool CAntiShakeBlur::BuildShakeKernel(const PixelBuffer* grey)
{
    constexpr int side = kShakeKernelSide;
    std::vector<double> acc(side * side, 0.0);
    const int width = grey->width, height = grey->height;
    for (const ShakePoint& point : points) {
        // Refined points keep 26 pixels from every border, so the window and its +-2 taps are inside;
        // points set by a caller are checked here instead of trusted.
        if (point.x - side / 2 - 2 < 0 || point.y - side / 2 - 2 < 0 || point.x + side / 2 + 1 >= width ||
            point.y + side / 2 + 1 >= height)
            continue;
        for (int j = 0; j < side; ++j)
            for (int i = 0; i < side; ++i) {
                const int x = point.x - side / 2 + i, y = point.y - side / 2 + j;
                int ring = 0;
                for (int dy = -2; dy <= 2; dy += 2)
                    for (int dx = -2; dx <= 2; dx += 2)
                        if (dx || dy)
                            ring += DeblurPlane8Row(grey, y + dy)[x + dx];
                int l = 8 * DeblurPlane8Row(grey, y)[x] - ring;
                if (!point.bright)
                    l = -l;
                acc[j * side + i] += std::max(l, 0);
            }
    }
    const double cmax = *std::max_element(acc.begin(), acc.end());
    // Without any positive entry the normalisation below would divide by zero and fill every block
    // with NaN.
    if (!(cmax > 0.0))
        return false;
    double lo = 0.0, hi = cmax, t = 0.0;
    for (int step = 0; step < kThresholdSteps; ++step) {
        t = (lo + hi) / 2.0;
        const auto above = std::count_if(acc.begin(), acc.end(), [t](double a) { return a > t; });
        if (above == kShakeKernelPoints)
            break;
        if (above > kShakeKernelPoints)
            lo = t;
        else
            hi = t;
    }
    if (!(cmax - t > 0.0))
        return false;
    double sum = 0.0;
    for (int k = 0; k < side * side; ++k) {
        const double v = acc[k] < t ? 0.0 : (acc[k] - t) / (cmax - t);
        acc[k] = v;
        kernelImage[k] = static_cast<uint8_t>(std::trunc(v * 255.0));
        sum += v;
    }
    if (!(sum > 0.0) || !std::isfinite(sum))
        return false;
    if (!AllocFftPlane(&kernelPlane, 7))
        return false;
    std::fill(kernelPlane.values, kernelPlane.values + kShakeBlock * kShakeBlock, 0.0);
    for (int j = 0; j < side; ++j)
        for (int i = 0; i < side; ++i)
            kernelPlane.values[(kKernelOffset + j) * kShakeBlock + kKernelOffset + i] = acc[j * side + i] / sum;
    try {
        kernelSpectrum.assign(static_cast<size_t>(kShakeBlock) * kShakeBlock, FftComplex());
    } catch (...) {
        return false;
    }
    return ForwardFftComplex(&kernelPlane, kernelSpectrum.data());
}

bool CAntiShakeBlur::DeconvolveFftPlane(FftPlane* plane) const
{
    if (!plane || plane->n != kShakeBlock || kernelSpectrum.size() != static_cast<size_t>(kShakeBlock) * kShakeBlock)
        return false;
    std::vector<FftComplex> spectrum(static_cast<size_t>(kShakeBlock) * kShakeBlock);
    if (!ForwardFftComplex(plane, spectrum.data()))
        return false;
    for (size_t k = 0; k < spectrum.size(); ++k) {
        const double gain = std::abs(kernelSpectrum[k]);
        if (gain > kShakeMinimumGain)
            spectrum[k] = FftComplex(spectrum[k].real() / gain, spectrum[k].imag() / gain);
    }
    return InverseFftComplex(plane, spectrum.data());
}

int CAntiShakeBlur::Run()
{
    if (!filters::HasPixels(source) || !destination)
        return 0;
    const int width = source->width, height = source->height;
    ScopedPixelBuffer grey;
    if (!ReducedGrey(source, width / 6, height / 6, grey))
        return 0;
    SetProgress(3);
    FindShakePoints(grey);
    if (points.empty())
        return 0;
    if (!ReducedGrey(source, width / 2, height / 2, grey))
        return 0;
    RefineShakePoints(grey, width, height);
    if (points.empty())
        return 0;
    SetProgress(5);
    if (!MakeGrey8FromBgra16(source, grey) || !BuildShakeKernel(grey))
        return 0;
    SetProgress(8);
    return DeblurTiles();
}

int CAntiShakeBlur::DeblurTiles()
{
    if (kernelSpectrum.size() != static_cast<size_t>(kShakeBlock) * kShakeBlock ||
        !filters::PrepareDestination(source, destination))
        return 0;
    savedLow = progressLow;
    savedHigh = progressHigh;
    progressLow = savedLow + (savedHigh - savedLow) * 8 / 100;
    MakeTiles(kShakeMargin, kShakeBlock);
    RunTiles(this);
    progressLow = savedLow;
    progressHigh = savedHigh;
    return success ? 1 : 0;
}

int CAntiShakeBlur::ProcessTile(AlgorithmTile* tile)
{
    const PixelBuffer* in = tile->inBuf;
    PixelBuffer* out = tile->outBuf;
    const int width = in->width;
    const int rows = in->height;
    // Strips lower than a block (the bottom of most photos, small images) are padded by repeating
    // their last row, so that every row is deblurred.
    ScopedPixelBuffer strip;
    if (!freqblocks::PadStripRows(in, strip, kShakeBlock))
        return 0;
    const bool luma = settings.lumaOnly != 0;
    if (luma)
        RgbToYcc16(strip);
    const int planeCount = luma ? 1 : 3;
    FftPlane planes[3];
    for (int p = 0; p < planeCount; ++p)
        if (!AllocFftPlane(&planes[p], 7))
            return 0;
    auto slot = [](Bgra16Pixel& px, int p) -> uint16_t& { return p == 0 ? px.r : (p == 1 ? px.g : px.b); };
    std::vector<int> columns(kShakeBlock);

    const int blocks = (width + kShakeBlockStep - 1) / kShakeBlockStep;
    for (int k = 0; k < blocks; ++k) {
        const int left = kShakeBlockStep * k - kShakeMargin;
        for (int c = 0; c < kShakeBlock; ++c)
            columns[c] = freqblocks::ReflectColumn(left + c, width);
        for (int y = 0; y < kShakeBlock; ++y) {
            Bgra16Pixel* row = Bgra16Row(strip, y);
            for (int p = 0; p < planeCount; ++p) {
                double* values = planes[p].values + static_cast<size_t>(y) * kShakeBlock;
                for (int c = 0; c < kShakeBlock; ++c)
                    values[c] = SrgbEncode(slot(row[columns[c]], p));
            }
        }
        for (int p = 0; p < planeCount; ++p)
            if (!DeconvolveFftPlane(&planes[p]))
                return 0;
        // Only the block's own 96 columns are written; its margins, where the block edge rings most,
        // belong to the neighbours.
        const int ownFirst = kShakeBlockStep * k;
        const int ownEnd = std::min(width, ownFirst + kShakeBlockStep);
        for (int y = 0; y < rows; ++y) {
            Bgra16Pixel* row = Bgra16Row(strip, y);
            for (int p = 0; p < planeCount; ++p) {
                const double* values = planes[p].values + static_cast<size_t>(y) * kShakeBlock;
                for (int x = ownFirst; x < ownEnd; ++x) {
                    const double v = std::trunc(values[x - left] + 0.5);
                    const int code = v < 0 ? 0 : (v > 255 ? 255 : static_cast<int>(v));
                    slot(row[x], p) = SrgbDecode(static_cast<uint8_t>(code));
                }
            }
        }
    }
    if (luma)
        YccToRgb16(strip);
    for (int y = 0; y < rows; ++y) {
        const Bgra16Pixel* from = Bgra16Row(strip, y);
        const Bgra16Pixel* alpha = Bgra16Row(in, y);
        Bgra16Pixel* to = Bgra16Row(out, y);
        for (int x = 0; x < width; ++x)
            to[x] = {from[x].b, from[x].g, from[x].r, alpha[x].a};
    }
    return 1;
}
