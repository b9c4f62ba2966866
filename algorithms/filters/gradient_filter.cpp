#include "algorithms/filters/gradient_filter.h"

#include <algorithm>
#include <cmath>

#include "algorithms/filters/filter_support.h"
#include "algorithms/tone/film_adjust.h"
#include "algorithms/tone/tone_maker.h"
#include "core/algorithm_thread.h"

namespace {

constexpr double kPi = 3.14159265359;

uint64_t PackTint(const Bgra16Pixel& p)
{
    return ToneColour(p.b, p.g, p.r);
}

// The gradient line of one image, set up once per band.
struct GradientLine {
    GradientLine(int w, int h, int angle)
        : width(w), height(h), halfDiagonal(std::sqrt((h / 2.0) * (h / 2.0) + (w / 2.0) * (w / 2.0)))
    {
        const double a = angle * kPi / 180;
        cosA = std::cos(a);
        sinA = std::sin(a);
    }
    int Position(int x, int y) const
    {
        const double u = std::clamp((y - height / 2.0) / halfDiagonal, -1.0, 1.0);
        const double v = std::clamp((x - width / 2.0) / halfDiagonal, -1.0, 1.0);
        const double p = std::trunc((u * cosA + v * sinA + 1) * 500);
        return static_cast<int>(std::clamp(p, 0.0, 1000.0));
    }
    int width, height;
    double halfDiagonal, cosA = 1, sinA = 0;
};

}  // namespace

GradientFilterParams DefaultGradientFilterParams()
{
    GradientFilterParams p{};
    p.size = sizeof(GradientFilterParams);
    p.gradientMode = 1;
    p.exposureBias = -1.0;
    p.fromColour = {0, 0, 0, 65535};
    p.toColour = {65525, 65525, 65525, 65535};
    p.amount = 50;
    p.angle = 0;
    p.transitionStart = 33;
    p.transitionEnd = 66;
    return p;
}

CGradientFilter::CGradientFilter() : block(DefaultGradientFilterParams()) {}

CGradientFilter::~CGradientFilter()
{
    FreePixelBuffer(&fromImage);
}

int CGradientFilter::GradientPosition(int x, int y, int width, int height, int angle)
{
    return GradientLine(width, height, angle).Position(x, y);
}

int CGradientFilter::ToWeight(int position, int transitionStart, int transitionEnd)
{
    const int s = 10 * transitionStart;
    const int e = 10 * transitionEnd;
    if (position > e)
        return 255;
    if (position > s)
        return (position - s) * 255 / (e - s);
    return 0;
}

int CGradientFilter::Run()
{
    GradientFilterParams copy{};
    if (!CAlgorithm::CopySizedParams(&copy, sizeof(copy), params))
        return 0;
    if (!std::isfinite(copy.exposureBias) || copy.exposureBias < -1.0 || copy.exposureBias > 1.0 ||
        !filters::InRange(copy.amount, 0, 100) || !filters::InRange(copy.transitionStart, 0, 100) ||
        !filters::InRange(copy.transitionEnd, 0, 100))
        return 0;
    if (!filters::HasPixels(source) || !destination)
        return 0;
    block = copy;

    // Both versions go into images of the source's size, whatever the buffers held before.
    if (!filters::PrepareDestination(source, &fromImage) || !filters::PrepareDestination(source, destination))
        return 0;
    SetProgress(0);
    if (block.gradientMode != 0) {
        FilmAdjustParams from{};
        from.size = sizeof(FilmAdjustParams);
        from.exposure = static_cast<int32_t>((block.exposureBias - 1) * 10);
        FilmAdjustParams to = from;
        to.exposure = static_cast<int32_t>((block.exposureBias + 1) * 10);
        CAFilmAdjust fromStep, toStep;
        if (!RunChild(fromStep, source, &fromImage, &from, 10))
            return 0;
        SetProgress(10);
        if (!RunChild(toStep, source, destination, &to, 20))
            return 0;
    } else {
        ToneMakerParams tint{};
        tint.size = sizeof(ToneMakerParams);
        tint.redWeight = 33;
        tint.greenWeight = 33;
        tint.blueWeight = 34;
        tint.monochrome = 0;
        tint.strength = 50;
        ToneMakerParams from = tint;
        from.shadow = from.midtone = from.highlight = PackTint(block.fromColour);
        ToneMakerParams to = tint;
        to.shadow = to.midtone = to.highlight = PackTint(block.toColour);
        CToneMaker fromStep, toStep;
        if (!RunChild(fromStep, source, &fromImage, &from, 10))
            return 0;
        SetProgress(10);
        if (!RunChild(toStep, source, destination, &to, 20))
            return 0;
    }
    SetProgress(20);
    if (IsAlgorithmCancelled())
        return 1;

    MakeTiles(0, 0);
    RunTiles(this);
    return success ? 1 : 0;
}

int CGradientFilter::ProcessTile(AlgorithmTile* tile)
{
    const int width = source->width;
    const int height = source->height;
    const int amount = block.amount;
    const GradientLine line(width, height, block.angle);
    for (int y = tile->first; y < tile->end; ++y) {
        const int bandRow = y - tile->inFirst;
        const Bgra16Pixel* in = Bgra16Row(tile->inBuf, bandRow);
        const Bgra16Pixel* to = Bgra16Row(destination, y);
        const Bgra16Pixel* from = Bgra16Row(&fromImage, y);
        Bgra16Pixel* out = Bgra16Row(tile->outBuf, bandRow);
        for (int x = 0; x < width; ++x) {
            const int b = ToWeight(line.Position(x, y), block.transitionStart,
                                   block.transitionEnd);
            auto mix = [b, amount](int source, int toValue, int fromValue) {
                const int m = (toValue * b + fromValue * (255 - b)) / 255;
                return static_cast<uint16_t>((source * (100 - amount) + m * amount) / 100);
            };
            // The "to" pixel is read whole before the output (which may be the same pixel) is written.
            const Bgra16Pixel t = to[x];
            const Bgra16Pixel f = from[x];
            const Bgra16Pixel s = in[x];
            out[x].b = mix(s.b, t.b, f.b);
            out[x].g = mix(s.g, t.g, f.g);
            out[x].r = mix(s.r, t.r, f.r);
            out[x].a = s.a;
        }
    }
    return 1;
}
