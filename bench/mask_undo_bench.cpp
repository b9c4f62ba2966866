// The cut-out page's mask undo log on a 24-megapixel photo with a soft mask: the whole image it
// stores when the page's algorithm ends (and every eighth stroke), a stroke's rectangle, and an
// undo that rebuilds the image from a whole image and seven rectangles. Each reports the bytes it
// writes or reads; the file lives in the temporary folder, as the page's does.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/contracts/temp_files.h"
#include "bench/bench_support.h"
#include "masking/mask_undo_log.h"

namespace {

constexpr int kPhotoWidth = 6000;
constexpr int kPhotoHeight = 4000;
// A stroke of a 60-pixel brush across a third of the photo.
constexpr RECT kStroke{1000, 1800, 3000, 1860};

// A smooth picture with a little noise and a soft-edged mask, as a chroma key leaves it.
struct UndoFixture {
    UndoFixture()
    {
        folder = MakeBenchFolder("dv-mask-undo");
        if (folder.empty() || !ProcessTempFolder().Open(folder))
            return;
        ScopedPixelBuffer image;
        if (!AllocBgra16Buffer(image, kPhotoWidth, kPhotoHeight))
            return;
        uint32_t noise = 1;
        for (int y = 0; y < kPhotoHeight; ++y) {
            Bgra16Pixel* row = Bgra16Row(image, y);
            for (int x = 0; x < kPhotoWidth; ++x) {
                noise = noise * 1664525u + 1013904223u;
                const int n = static_cast<int>(noise >> 28);
                const int edge = std::abs(x - 3000 - (y % 400 - 200)) * 300;
                row[x] = {static_cast<uint16_t>(20000 + x * 2 + y + n * 8),
                          static_cast<uint16_t>(30000 + (x * 7 + y * 3) % 6000 + n * 9),
                          static_cast<uint16_t>(25000 + ((x / 64 + y / 64) % 2) * 9000 + n * 7),
                          static_cast<uint16_t>(x < 3000 ? std::min(65535, edge) : std::max(0, 65535 - edge))};
            }
        }
        ready = space.SetImage(image) && log.Create(&space);
    }

    std::filesystem::path folder;
    MaskWorkspace space;
    MaskUndoLog log;
    bool ready = false;
};

UndoFixture& Fixture()
{
    static UndoFixture fixture;
    return fixture;
}

void Report(benchmark::State& state, uint64_t bytes)
{
    state.counters["MB"] = static_cast<double>(bytes) / 1e6;
    state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
}

// The reset after a run: one whole image at the start of the file.
void BM_WholeImage(benchmark::State& state)
{
    UndoFixture& f = Fixture();
    if (!f.ready) {
        state.SkipWithError("cannot make the photo or the log");
        return;
    }
    for (auto _ : state)
        if (!f.log.Add(kMaskUndoReset)) {
            state.SkipWithError("the log refused the whole image");
            return;
        }
    Report(state, f.log.Entries()[0].size);
}

// One stroke's rectangle after the reset (the reset itself is not timed).
void BM_StrokeRectangle(benchmark::State& state)
{
    UndoFixture& f = Fixture();
    if (!f.ready) {
        state.SkipWithError("cannot make the photo or the log");
        return;
    }
    for (auto _ : state) {
        if (!f.log.Add(kMaskUndoReset)) {
            state.SkipWithError("the log refused the whole image");
            return;
        }
        const auto start = std::chrono::steady_clock::now();
        const bool ok = f.log.Add(kMaskUndoRect, &kStroke);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (!ok) {
            state.SkipWithError("the log refused the rectangle");
            return;
        }
    }
    Report(state, f.log.Entries()[1].size);
}

// Undo and redo between the whole image and the seventh rectangle after it: each rebuild reads
// the whole image and the rectangles up to its entry.
void BM_UndoThroughRectangles(benchmark::State& state)
{
    UndoFixture& f = Fixture();
    if (!f.ready || !f.log.Add(kMaskUndoReset)) {
        state.SkipWithError("cannot make the photo or the log");
        return;
    }
    for (int i = 0; i < 7; ++i) {
        RECT r = kStroke;
        r.top += 70 * i;
        r.bottom += 70 * i;
        if (!f.log.Add(kMaskUndoRect, &r)) {
            state.SkipWithError("the log refused a rectangle");
            return;
        }
    }
    uint64_t bytes = 0;
    for (const MaskUndoEntry& e : f.log.Entries())
        bytes += e.size;
    for (auto _ : state) {
        if (!f.log.GoTo(6) || !f.log.GoTo(7)) {
            state.SkipWithError("a rebuild failed");
            return;
        }
    }
    state.SetLabel("two rebuilds a round");
    Report(state, 2 * bytes - f.log.Entries()[7].size);
}

}  // namespace

BENCHMARK(BM_WholeImage)->Unit(benchmark::kMillisecond)->Iterations(8);
BENCHMARK(BM_StrokeRectangle)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(8);
BENCHMARK(BM_UndoThroughRectangles)->Unit(benchmark::kMillisecond)->Iterations(8);

BENCHMARK_MAIN();
