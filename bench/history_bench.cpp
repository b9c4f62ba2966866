// The undo history on a 6000 x 4000 document of three layers: recording a whole-document step and
// undoing to it, against `cp` copying a file of as many bytes in the same run. Then the step an
// exact 2x enlargement of a 24-megapixel photo records (one 12000 x 8000 layer): the time the
// caller waits for it and the memory the step adds above the document while it is written.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "app/contracts/history_store.h"
#include "bench_support.h"
#include "core/document.h"
#include "support/image_fixtures.h"

namespace {

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;

struct HistoryFixture {
    HistoryFixture()
    {
        folder = MakeBenchFolder("dv-history");
        ScopedPixelBuffer image;
        for (int i = 0; i < 3; ++i) {
            MakePatternBgra16(image, kWidth, kHeight, static_cast<uint32_t>(i + 1));
            doc.AddLayer(image, u"layer", -1);
        }
        store.makeFileName = [this] { return folder / "his1.ovtmp"; };
        std::ofstream(folder / "his1.ovtmp");
        store.CreateHistoryFile(&doc);
    }
    ~HistoryFixture() { std::filesystem::remove_all(folder); }

    std::filesystem::path folder;
    COVDoc doc;
    HistoryStore store;
};

double ProcessCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

HistoryFixture& Fixture()
{
    static HistoryFixture fixture;
    return fixture;
}

void SetBytes(benchmark::State& state, uint64_t bytes)
{
    state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
    state.counters["MB"] = static_cast<double>(bytes) / 1e6;
}

void BM_WholeDocumentStep(benchmark::State& state)
{
    HistoryFixture& f = Fixture();
    for (auto _ : state) {
        f.store.ClearHistorySteps();
        if (!f.store.AddHistoryStep(kStepDocument, -1, u"open", false, 0, nullptr, 0)) {
            state.SkipWithError(f.store.Error().c_str());
            return;
        }
    }
    SetBytes(state, f.store.Steps()[0].dataSize);
}

void BM_UndoToWholeDocument(benchmark::State& state)
{
    HistoryFixture& f = Fixture();
    f.store.ClearHistorySteps();
    if (!f.store.AddHistoryStep(kStepDocument, -1, u"open", false, 0, nullptr, 0) ||
        !f.store.AddHistoryStep(kStepAttributes, -1, u"attributes", false, 0, nullptr, 0)) {
        state.SkipWithError(f.store.Error().c_str());
        return;
    }
    for (auto _ : state) {
        if (!f.store.GoToHistoryStep(0, false)) {
            state.SkipWithError(f.store.Error().c_str());
            return;
        }
    }
    SetBytes(state, f.store.Steps()[0].dataSize);
}

// The peer: `cp` of a file as large as the whole-document step.
void BM_CopySameBytesWithCp(benchmark::State& state)
{
    HistoryFixture& f = Fixture();
    f.store.ClearHistorySteps();
    if (!f.store.AddHistoryStep(kStepDocument, -1, u"open", false, 0, nullptr, 0)) {
        state.SkipWithError(f.store.Error().c_str());
        return;
    }
    const uint64_t bytes = f.store.Steps()[0].dataSize;
    const auto source = f.folder / "source.bin";
    std::filesystem::copy_file(f.store.Path(), source, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::resize_file(source, bytes);
    if (!TimeCommand(state, {"cp", source.string(), (f.folder / "copy.bin").string()}, "cp failed"))
        return;
    SetBytes(state, bytes);
}

} // namespace

// A smooth picture with a little noise, as an enlargement gives; each round changes a column, so
// no chunk of the round before is reused.
void BM_EnlargedPhotoStep(benchmark::State& state)
{
    constexpr int kBigWidth = 2 * kWidth;
    constexpr int kBigHeight = 2 * kHeight;
    const std::filesystem::path folder = MakeBenchFolder("dv-history-big");
    COVDoc doc;
    {
        ScopedPixelBuffer image;
        if (!AllocBgra16Buffer(image, kBigWidth, kBigHeight)) {
            state.SkipWithError("no memory for the enlarged photo");
            return;
        }
        uint32_t noise = 1;
        for (int y = 0; y < kBigHeight; ++y) {
            Bgra16Pixel* row = Bgra16Row(image, y);
            for (int x = 0; x < kBigWidth; ++x) {
                noise = noise * 1664525u + 1013904223u;
                const int n = static_cast<int>(noise >> 28);
                row[x] = {static_cast<uint16_t>(20000 + x * 2 + y + n * 8),
                          static_cast<uint16_t>(30000 + (x * 7 + y * 3) % 6000 + n * 9),
                          static_cast<uint16_t>(25000 + ((x / 64 + y / 64) % 2) * 9000 + n * 7), 65535};
            }
        }
        doc.AddLayer(image, u"enlarged", -1);
    }
    HistoryStore store;
    store.makeFileName = [&folder] { return folder / "his1.ovtmp"; };
    std::ofstream(folder / "his1.ovtmp");
    store.CreateHistoryFile(&doc);
    double extraMiB = 0;
    double cpuSeconds = 0;
    int round = 0;
    for (auto _ : state) {
        store.ClearHistorySteps();
        PixelBuffer& pixels = doc.layers[0]->pixels;
        for (int y = 0; y < kBigHeight; ++y)
            Bgra16Row(&pixels, y)[round % kBigWidth].r ^= 0x100;
        ++round;
        const double before = ResidentMiB("VmRSS:");
        ResetPeakMemory();
        const double cpuBefore = ProcessCpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        const bool ok = store.AddHistoryStep(kStepDocument, -1, u"image size", false, 0, nullptr, 0);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        cpuSeconds += ProcessCpuSeconds() - cpuBefore;
        if (!ok || !store.FinishPendingStep()) {
            state.SkipWithError(store.Error().c_str());
            break;
        }
        extraMiB = std::max(extraMiB, ResidentMiB("VmHWM:") - before);
    }
    state.counters["peak_MiB"] = extraMiB;
    // Processor time of all threads per step: beside the wait, how much of the cores it takes.
    state.counters["cpu_s"] = state.iterations() > 0 ? cpuSeconds / static_cast<double>(state.iterations()) : 0;
    if (store.Count() > 0)
        SetBytes(state, store.Steps()[0].dataSize);
    std::filesystem::remove_all(folder);
}

BENCHMARK(BM_WholeDocumentStep)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UndoToWholeDocument)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopySameBytesWithCp)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_EnlargedPhotoStep)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(4);

BENCHMARK_MAIN();
