// Descreening, purple-fringe removal and the camera-shake block deconvolution on a 6000 x 4000
// 16-bit photo made in memory, with the tile workers running.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>

#include "algorithms/filters/descreen.h"
#include "algorithms/filters/purple_fringe.h"
#include "algorithms/filters/shake_deblur.h"
#include "algorithms/filters/photo_fixtures.h"
#include "core/algorithm_thread.h"
#include "core/colour.h"
#include "core/pixel_buffer.h"

namespace {

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;

const PixelBuffer* Photo()
{
    static PixelBuffer* photo = [] {
        BuildGammaTables();
        static ScopedPixelBuffer photo8, photo16;
        if (!MakePhotoLike8(photo8, kWidth, kHeight) || !ConvertToBgra16(photo16, photo8, kColourSpaceSrgb))
            return static_cast<PixelBuffer*>(nullptr);
        return photo16.get();
    }();
    return photo;
}

void StartWorkers()
{
    if (!AlgorithmThread.IsStarted())
        AlgorithmThread.Start();
}

template <typename Run>
void TimeFilter(benchmark::State& state, Run run)
{
    const PixelBuffer* photo = Photo();
    if (!photo) {
        state.SkipWithError("the photo cannot be allocated");
        return;
    }
    StartWorkers();
    for (auto _ : state) {
        ScopedPixelBuffer out;
        if (!run(const_cast<PixelBuffer*>(photo), out.get())) {
            state.SkipWithError("the filter failed");
            return;
        }
    }
    state.counters["Mpixel/s"] =
        benchmark::Counter(static_cast<double>(kWidth) * kHeight * state.iterations() / 1e6, benchmark::Counter::kIsRate);
    state.counters["workers"] = AlgorithmThread.WorkerCount();
}

void BM_Descreen(benchmark::State& state)
{
    DescreenParams p = DefaultDescreenParams();
    p.lumaOnly = static_cast<int32_t>(state.range(0));
    TimeFilter(state, [&](PixelBuffer* src, PixelBuffer* dst) {
        CDescreen descreen;
        descreen.source = src;
        descreen.destination = dst;
        descreen.params = &p;
        return descreen.Run() != 0;
    });
}
BENCHMARK(BM_Descreen)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_PurpleFringe(benchmark::State& state)
{
    PurpleFringeParams p = DefaultPurpleFringeParams();
    p.fringeMode = static_cast<int32_t>(state.range(0));
    p.redScale = 40;
    p.blueScale = -40;
    TimeFilter(state, [&](PixelBuffer* src, PixelBuffer* dst) {
        CPurpleFringe fringe;
        fringe.source = src;
        fringe.destination = dst;
        fringe.params = &p;
        return fringe.Run() != 0;
    });
}
BENCHMARK(BM_PurpleFringe)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// The deconvolution blocks with a 9-tap line kernel (the point search depends on the picture).
void BM_ShakeDeblurBlocks(benchmark::State& state)
{
    TimeFilter(state, [&](PixelBuffer* src, PixelBuffer* dst) {
        CAntiShakeBlur deblur;
        if (!AllocFftPlane(&deblur.kernelPlane, 7))
            return false;
        std::fill(deblur.kernelPlane.values, deblur.kernelPlane.values + kShakeBlock * kShakeBlock, 0.0);
        for (int i = 0; i < 9; ++i)
            deblur.kernelPlane.values[64 * kShakeBlock + 60 + i] = 1.0 / 9;
        deblur.kernelSpectrum.resize(kShakeBlock * kShakeBlock);
        if (!ForwardFftComplex(&deblur.kernelPlane, deblur.kernelSpectrum.data()))
            return false;
        deblur.source = src;
        deblur.destination = dst;
        return deblur.DeblurTiles() != 0;
    });
}
BENCHMARK(BM_ShakeDeblurBlocks)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
