#include "algorithms/filters/variations.h"

#include <cmath>
#include <cstring>
#include <new>

#include "algorithms/tone/tone_lut.h"
#include "core/algorithm_thread.h"

namespace {

bool StepsInRange(int32_t v)
{
    return v >= -kVisualMaxSteps && v <= kVisualMaxSteps;
}

int64_t ColourWeight(const VisualParams& p, int32_t steps)
{
    return static_cast<int64_t>(p.stepSize) * steps * 70 + 32768;
}

}  // namespace

bool VisualParamsValid(const VisualParams& p)
{
    if (!StepsInRange(p.contrastSteps) || !StepsInRange(p.brightnessSteps) || !StepsInRange(p.redSteps) ||
        !StepsInRange(p.greenSteps) || !StepsInRange(p.blueSteps))
        return false;
    if (p.stepSize < 0 || p.stepSize > kVisualMaxStepSize)
        return false;
    // A non-positive channel weight would turn its gain negative or divide by zero.
    return ColourWeight(p, p.redSteps) > 0 && ColourWeight(p, p.greenSteps) > 0 && ColourWeight(p, p.blueSteps) > 0;
}

void CVisual::BrightnessGain(int steps, int stepSize, double* gain, int* knee)
{
    if (steps >= 1) {
        *gain = (steps * stepSize) / 100.0 + 1.0;
        *knee = static_cast<int>(*gain) * 20000;
    } else {
        *gain = std::pow(1.0 - stepSize / 200.0, -steps);
        *knee = 5000;
    }
}

double CVisual::ContrastFactor(int steps, int stepSize)
{
    if (steps >= 1)
        return (steps * stepSize) / 300.0 + 1.0;
    return std::pow(1.0 - stepSize / 300.0, -steps);
}

void CVisual::ColourGains(const VisualParams& p, double gains[3], int knees[3])
{
    const double w[3] = {static_cast<double>(ColourWeight(p, p.redSteps)),
                         static_cast<double>(ColourWeight(p, p.greenSteps)),
                         static_cast<double>(ColourWeight(p, p.blueSteps))};
    const double o = (3 * w[0] + 6 * w[1] + w[2]) / 10;
    for (int i = 0; i < 3; ++i) {
        gains[i] = w[i] / o;
        knees[i] = gains[i] > 1 ? static_cast<int>(gains[i] * 20000) : 0;
    }
}

bool CVisual::AllCountsZero() const
{
    return block.contrastSteps == 0 && block.brightnessSteps == 0 && block.redSteps == 0 && block.greenSteps == 0 &&
           block.blueSteps == 0;
}

const uint16_t* CVisual::Curve(int channel) const
{
    return curves_ ? curves_.get() + static_cast<size_t>(channel) * kToneLutSize : nullptr;
}

void CVisual::FreeCurves()
{
    curves_.reset();
}

bool CVisual::BuildCurves()
{
    if (!VisualParamsValid(block))
        return false;
    curves_.reset(new (std::nothrow) uint16_t[3 * static_cast<size_t>(kToneLutSize)]);
    if (!curves_)
        return false;
    double gain;
    int knee;
    BrightnessGain(block.brightnessSteps, block.stepSize, &gain, &knee);
    const double factor = ContrastFactor(block.contrastSteps, block.stepSize);
    double gains[3];
    int knees[3];
    ColourGains(block, gains, knees);
    for (int c = 0; c < 3; ++c) {
        uint16_t* curve = curves_.get() + static_cast<size_t>(c) * kToneLutSize;
        FillIdentityLut(curve);
        ApplyGainToLut(curve, gain, knee);
        ApplyContrastToLut(curve, factor, 20000);
        ApplyGainToLut(curve, gains[c], knees[c]);
    }
    return true;
}

bool CVisual::ApplyCurves(const PixelBuffer* in, PixelBuffer* out)
{
    if (!VisualParamsValid(block) || !in || !in->data)
        return false;
    if (AllCountsZero())
        return CopyBgra16Buffer(out, in);
    if (!curves_ && !BuildCurves())
        return false;
    return MapLutsBgra16(in, out, Curve(0), Curve(1), Curve(2));
}

int CVisual::Run()
{
    if (!params)
        return 0;
    VisualParams copy{};
    if (!CopySizedParams(&copy, sizeof(VisualParams), params) || !VisualParamsValid(copy))
        return 0;
    block = copy;
    if (AllCountsZero())
        return CopyBgra16Buffer(destination, source) ? 1 : 0;
    if (!source || !source->data || !BuildCurves())
        return 0;
    MakeTiles(0, 0);
    RunTiles(this);
    FreeCurves();
    return success.load();
}

int CVisual::ProcessTile(AlgorithmTile* tile)
{
    return ApplyCurves(tile->inBuf, tile->outBuf) ? 1 : 0;
}
