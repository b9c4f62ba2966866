// Document work on a 6000 x 4000 document, in megapixels per second: compositing three layers
// (normal, multiply, screen) and growing and shrinking a selection by the largest radius the
// selection commands allow (32).
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

#include "core/document.h"
#include "core/morphology.h"
#include "support/image_fixtures.h"

namespace {

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;
constexpr int kSelectionRadius = 32;

void SetMegapixels(benchmark::State& state)
{
    state.counters["Mpix/s"] = benchmark::Counter(static_cast<double>(kWidth) * kHeight / 1e6 * state.iterations(),
                                                  benchmark::Counter::kIsRate);
}

void BM_CompositeThreeLayers(benchmark::State& state)
{
    COVDoc doc;
    ScopedPixelBuffer image;
    const uint8_t modes[3] = {kBlendNormal, kBlendMultiply, kBlendScreen};
    for (int i = 0; i < 3; ++i) {
        MakePatternBgra16(image, kWidth, kHeight, static_cast<uint32_t>(i + 1));
        doc.AddLayer(image, u"layer", -1);
        doc.layers.back()->blendMode = modes[i];
        doc.layers.back()->opacity = i == 0 ? 255 : 200;
    }
    ScopedPixelBuffer out;
    for (auto _ : state)
        benchmark::DoNotOptimize(doc.Composite(out, uint64_t{65535} << 48));
    SetMegapixels(state);
}

// An elliptical selection over most of the image with a soft edge, as the selection tools make.
void MakeSelection(PixelBuffer* plane)
{
    AllocPlane8Buffer(plane, kWidth, kHeight);
    const double cx = kWidth / 2.0, cy = kHeight / 2.0, rx = kWidth * 0.4, ry = kHeight * 0.4;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const double d = std::hypot((x - cx) / rx, (y - cy) / ry);
            const double v = std::clamp((1.0 - d) * 200.0, 0.0, 1.0) * 255.0;
            plane->data[static_cast<size_t>(y) * kWidth + x] = static_cast<uint8_t>(v);
        }
}

void BM_GrowSelection(benchmark::State& state)
{
    ScopedPixelBuffer selection, out;
    MakeSelection(selection);
    CChannelOP op;
    for (auto _ : state)
        benchmark::DoNotOptimize(op.GrowPlane8(selection, out, kSelectionRadius));
    SetMegapixels(state);
}

void BM_ShrinkSelection(benchmark::State& state)
{
    ScopedPixelBuffer selection, out;
    MakeSelection(selection);
    CChannelOP op;
    for (auto _ : state)
        benchmark::DoNotOptimize(op.ShrinkPlane8(selection, out, kSelectionRadius, true));
    SetMegapixels(state);
}

}  // namespace

BENCHMARK(BM_CompositeThreeLayers)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GrowSelection)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShrinkSelection)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
