// The undo history on a 6000 x 4000 document of three layers: recording a whole-document step and
// undoing to it, against `cp` copying a file of as many bytes in the same run.
#include <benchmark/benchmark.h>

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

BENCHMARK(BM_WholeDocumentStep)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UndoToWholeDocument)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopySameBytesWithCp)->Unit(benchmark::kMillisecond)->UseManualTime();

BENCHMARK_MAIN();
