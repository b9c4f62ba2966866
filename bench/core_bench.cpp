// Pixel conversion and tiling overhead on a 6000 x 4000 image, in megapixels per second.
#include <benchmark/benchmark.h>

#include "core/algorithm_thread.h"
#include "core/colour.h"
#include "core/parallel_rows.h"
#include "support/image_fixtures.h"

namespace {

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;

void SetMegapixels(benchmark::State& state)
{
    state.counters["Mpix/s"] = benchmark::Counter(static_cast<double>(kWidth) * kHeight / 1e6 * state.iterations(),
                                                  benchmark::Counter::kIsRate);
}

void BM_Srgb8ToWorking16(benchmark::State& state)
{
    BuildGammaTables();
    ScopedPixelBuffer src, dst;
    MakePatternBgra8(src, kWidth, kHeight);
    for (auto _ : state)
        benchmark::DoNotOptimize(ConvertToBgra16(dst, src, kColourSpaceSrgb));
    SetMegapixels(state);
}

void BM_Working16ToSrgb8(benchmark::State& state)
{
    BuildGammaTables();
    ScopedPixelBuffer src, dst;
    MakePatternBgra16(src, kWidth, kHeight);
    for (auto _ : state)
        benchmark::DoNotOptimize(ConvertToBgra8(src, dst));
    SetMegapixels(state);
}

void BM_Working16ToSrgb8Dithered(benchmark::State& state)
{
    BuildGammaTables();
    ScopedPixelBuffer src, dst;
    MakePatternBgra16(src, kWidth, kHeight);
    for (auto _ : state)
        benchmark::DoNotOptimize(DitherBgra16ToBgra8(src, dst));
    SetMegapixels(state);
}

// As a save meets it: the 8-bit picture is fresh memory each time, faulted in by the dither.
void BM_Working16ToSrgb8DitheredFreshOutput(benchmark::State& state)
{
    BuildGammaTables();
    ScopedPixelBuffer src;
    MakePatternBgra16(src, kWidth, kHeight);
    for (auto _ : state) {
        ScopedPixelBuffer dst;
        benchmark::DoNotOptimize(DitherBgra16ToBgra8(src, dst));
    }
    SetMegapixels(state);
}

// The same while the row workers serve another call (a batch lane, the composite's bands): the
// calling thread converts alone, as the one-thread loop did.
void BM_Working16ToSrgb8DitheredFreshOutputWorkersBusy(benchmark::State& state)
{
    BuildGammaTables();
    ScopedPixelBuffer src;
    MakePatternBgra16(src, kWidth, kHeight);
    for (auto _ : state) {
        ScopedPixelBuffer dst;
        // A call made inside a band finds the workers taken by that band's call.
        ParallelRows(2, 1, [&](int64_t first, int64_t) {
            if (first == 0)
                benchmark::DoNotOptimize(DitherBgra16ToBgra8(src, dst));
        });
    }
    SetMegapixels(state);
}

inline void Invert(Bgra16Pixel& p)
{
    p.b = static_cast<uint16_t>(65535 - p.b);
    p.g = static_cast<uint16_t>(65535 - p.g);
    p.r = static_cast<uint16_t>(65535 - p.r);
}

class InvertAlgorithm : public CAlgorithm {
public:
    int Run() override
    {
        MakeTiles(0, 0);
        RunTiles(this);
        return success;
    }
    int ProcessTile(AlgorithmTile* tile) override
    {
        const bool banded = tile->inBuf != source;
        for (int y = tile->first; y < tile->end; ++y) {
            const int row = banded ? y - tile->inFirst : y;
            const Bgra16Pixel* in = Bgra16Row(tile->inBuf, row);
            Bgra16Pixel* out = Bgra16Row(tile->outBuf, row);
            for (int x = 0; x < tile->inBuf->width; ++x) {
                out[x] = in[x];
                Invert(out[x]);
            }
        }
        return 1;
    }
};

void BM_TrivialAlgorithmThroughTiles(benchmark::State& state)
{
    AlgorithmThread.Start();
    ScopedPixelBuffer src, dst;
    MakePatternBgra16(src, kWidth, kHeight);
    for (auto _ : state) {
        InvertAlgorithm algorithm;
        StartAlgorithm(&algorithm, src, dst, nullptr, 0);
        AlgorithmThread.WaitUntilIdle(-1);
    }
    SetMegapixels(state);
    state.counters["workers"] = AlgorithmThread.WorkerCount();
    AlgorithmThread.Shutdown();
}

void BM_TrivialLoopDirect(benchmark::State& state)
{
    ScopedPixelBuffer src, dst;
    MakePatternBgra16(src, kWidth, kHeight);
    AllocBgra16Buffer(dst, kWidth, kHeight);
    for (auto _ : state) {
        const Bgra16Pixel* in = Bgra16Pixels(src);
        Bgra16Pixel* out = Bgra16Pixels(dst);
        for (int32_t i = 0; i < src->pixelCount; ++i) {
            out[i] = in[i];
            Invert(out[i]);
        }
        benchmark::ClobberMemory();
    }
    SetMegapixels(state);
}

BENCHMARK(BM_Srgb8ToWorking16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Working16ToSrgb8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Working16ToSrgb8Dithered)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Working16ToSrgb8DitheredFreshOutput)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Working16ToSrgb8DitheredFreshOutputWorkersBusy)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TrivialAlgorithmThroughTiles)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TrivialLoopDirect)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
