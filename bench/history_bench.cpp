// The undo history on two 6000 x 4000 documents: a smooth pattern of three layers, and a
// camera-like photo of one layer (noise that grows in the shadows, fine detail, dark areas), which
// packs far worse than the pattern. For each: recording a whole-document step until its data is in
// the file, and undoing to it, against `cp` copying the very bytes of that step in the same run;
// the step's bytes a pixel; medians of fixed rounds (and the undo's 95th percentile, which on the
// photo is to stay under 300 ms on a quiet machine). A table of both pictures ends the run. Then
// the step an exact 2x enlargement of a 24-megapixel photo records (one 12000 x 8000 layer): the
// time the caller waits for it and the memory the step adds above the document while it is written.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <vector>

#include "app/contracts/history_store.h"
#include "bench_support.h"
#include "core/document.h"
#include "support/image_fixtures.h"

namespace {

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;
constexpr int kPattern = 0;
constexpr int kCameraLike = 1;
constexpr double kUndoTargetMs = 300;

const char* PictureName(int picture) { return picture == kPattern ? "pattern, 3 layers" : "camera-like photo"; }

// A photo as a camera gives it, in 16 bits: a lit wall, a sky, a dark doorway and a deep shadow,
// fine texture everywhere, and sensor noise whose share of the signal grows in the dark.
bool MakeCameraLikePhoto(PixelBuffer* image, int width, int height)
{
    if (!AllocBgra16Buffer(image, width, height))
        return false;
    uint64_t state = 0x9E3779B97F4A7C15ull;
    auto noise = [&state] {
        // The sum of four uniform values: close enough to a normal distribution, and fast.
        int sum = 0;
        for (int i = 0; i < 4; ++i) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            sum += static_cast<int>(state & 0xFFFF);
        }
        return (sum - 2 * 65535) / 37837.0;  // about unit spread
    };
    for (int y = 0; y < height; ++y) {
        Bgra16Pixel* row = Bgra16Row(image, y);
        for (int x = 0; x < width; ++x) {
            double b = 0.78 - 0.3 * y / height, g = 0.66 - 0.2 * y / height, r = 0.47 + 0.08 * x / width;
            if (y > height / 3) {  // wall
                b = 0.43 + 0.08 * x / width;
                g = 0.55 + 0.1 * y / height;
                r = 0.7 + 0.1 * y / height;
            }
            if (x > width / 8 && x < width / 3 && y > height / 2)  // doorway
                b = 0.05, g = 0.045, r = 0.06;
            if (y > height / 3 && x + y > width)  // shadow
                b *= 0.2, g *= 0.2, r *= 0.2;
            // Detail: brickwork and leaves at a few pixels' scale.
            const double detail = 0.04 * std::sin(x * 0.9 + std::sin(y * 0.31) * 3) * std::cos(y * 0.7);
            const double v[3] = {b, g, r};
            uint16_t out[3];
            for (int c = 0; c < 3; ++c) {
                const double signal = std::max(0.0, v[c] * (1 + detail));
                const double spread = 0.004 + 0.012 * std::sqrt(signal);  // shot noise and read noise
                out[c] = static_cast<uint16_t>(std::clamp((signal + spread * noise()) * 65535.0, 0.0, 65535.0));
            }
            row[x] = {out[0], out[1], out[2], 65535};
        }
    }
    return true;
}

struct HistoryFixture {
    explicit HistoryFixture(int picture)
    {
        folder = MakeBenchFolder("dv-history");
        ScopedPixelBuffer image;
        if (picture == kPattern) {
            ready = true;
            for (int i = 0; i < 3; ++i) {
                ready = ready && MakePatternBgra16(image, kWidth, kHeight, static_cast<uint32_t>(i + 1)) &&
                        doc.AddLayer(image, u"layer", -1);
                pixels += static_cast<double>(kWidth) * kHeight;
            }
        } else {
            ready = MakeCameraLikePhoto(image, kWidth, kHeight) && doc.AddLayer(image, u"photo", -1);
            pixels = static_cast<double>(kWidth) * kHeight;
        }
        store.makeFileName = [this] { return folder / "his1.ovtmp"; };
        std::ofstream(folder / "his1.ovtmp");
        ready = ready && !folder.empty() && store.CreateHistoryFile(&doc);
    }
    ~HistoryFixture() { std::filesystem::remove_all(folder); }

    // A fresh list holding one whole-document step, its data in the file.
    bool RecordStep()
    {
        store.ClearHistorySteps();
        return store.AddHistoryStep(kStepDocument, -1, u"open", false, 0, nullptr, 0) && store.FinishPendingStep();
    }

    std::filesystem::path folder;
    COVDoc doc;
    HistoryStore store;
    double pixels = 0;  // over all layers
    bool ready = false;
};

HistoryFixture& Fixture(int picture)
{
    static std::unique_ptr<HistoryFixture> fixtures[2];
    if (!fixtures[picture])
        fixtures[picture] = std::make_unique<HistoryFixture>(picture);
    return *fixtures[picture];
}

double ProcessCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// The value below which the share `fraction` of the sorted values lies (nearest rank).
double Percentile(std::vector<double> values, double fraction)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t rank = static_cast<size_t>(std::ceil(fraction * static_cast<double>(values.size())));
    return values[std::clamp<size_t>(rank, 1, values.size()) - 1];
}

double Median(const std::vector<double>& values)
{
    std::vector<double> sorted = values;
    std::sort(sorted.begin(), sorted.end());
    const size_t n = sorted.size();
    return n == 0 ? 0 : n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
}

// What the rows measured, by picture, for the table at the end.
struct Figures {
    double bytesPerPixel = 0, stepMB = 0, writeMs = 0, callerMs = 0, undoMs = 0, undoP95Ms = 0, cpMs = 0;
};
std::map<int, Figures>& Table()
{
    static std::map<int, Figures> table;
    return table;
}

bool Ready(benchmark::State& state, HistoryFixture& f)
{
    if (!f.ready)
        state.SkipWithError(("the document or its history file could not be made: " + f.store.Error()).c_str());
    return f.ready;
}

void SetBytes(benchmark::State& state, const HistoryFixture& f, uint64_t bytes)
{
    state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
    state.counters["MB"] = static_cast<double>(bytes) / 1e6;
    state.counters["bytes_per_px"] = static_cast<double>(bytes) / f.pixels;
    state.SetLabel(PictureName(static_cast<int>(state.range(0))));
}

// The step written whole: the caller's wait (AddHistoryStep) and the background write after it,
// until the data is in the file, as `cp` writes its copy.
void BM_WholeDocumentStep(benchmark::State& state)
{
    HistoryFixture& f = Fixture(static_cast<int>(state.range(0)));
    if (!Ready(state, f))
        return;
    std::vector<double> whole, caller;
    for (auto _ : state) {
        f.store.ClearHistorySteps();
        const auto start = std::chrono::steady_clock::now();
        const bool added = f.store.AddHistoryStep(kStepDocument, -1, u"open", false, 0, nullptr, 0);
        const auto returned = std::chrono::steady_clock::now();
        if (!added || !f.store.FinishPendingStep()) {
            state.SkipWithError(f.store.Error().c_str());
            return;
        }
        whole.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        caller.push_back(std::chrono::duration<double>(returned - start).count());
        state.SetIterationTime(whole.back());
    }
    const uint64_t bytes = f.store.Steps()[0].dataSize;
    SetBytes(state, f, bytes);
    Figures& row = Table()[static_cast<int>(state.range(0))];
    row.bytesPerPixel = static_cast<double>(bytes) / f.pixels;
    row.stepMB = static_cast<double>(bytes) / 1e6;
    row.writeMs = Median(whole) * 1e3;
    row.callerMs = Median(caller) * 1e3;
    state.counters["median_ms"] = row.writeMs;
    state.counters["caller_median_ms"] = row.callerMs;
}

void BM_UndoToWholeDocument(benchmark::State& state)
{
    HistoryFixture& f = Fixture(static_cast<int>(state.range(0)));
    if (!Ready(state, f))
        return;
    if (!f.RecordStep() || !f.store.AddHistoryStep(kStepAttributes, -1, u"attributes", false, 0, nullptr, 0)) {
        state.SkipWithError(f.store.Error().c_str());
        return;
    }
    std::vector<double> rounds;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (!f.store.GoToHistoryStep(0, false)) {
            state.SkipWithError(f.store.Error().c_str());
            return;
        }
        rounds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        state.SetIterationTime(rounds.back());
    }
    SetBytes(state, f, f.store.Steps()[0].dataSize);
    Figures& row = Table()[static_cast<int>(state.range(0))];
    row.undoMs = Median(rounds) * 1e3;
    row.undoP95Ms = Percentile(rounds, 0.95) * 1e3;
    state.counters["median_ms"] = row.undoMs;
    state.counters["p95_ms"] = row.undoP95Ms;
}

// The peer: `cp` of a file holding the very bytes of the whole-document step, once the step is
// written.
void BM_CopySameBytesWithCp(benchmark::State& state)
{
    HistoryFixture& f = Fixture(static_cast<int>(state.range(0)));
    if (!Ready(state, f))
        return;
    if (!f.RecordStep()) {
        state.SkipWithError(f.store.Error().c_str());
        return;
    }
    const HistoryStep& step = f.store.Steps()[0];
    const auto source = f.folder / "source.bin";
    {
        std::ifstream in(f.store.Path(), std::ios::binary);
        std::vector<char> bytes(step.dataSize);
        in.seekg(step.dataOffset);
        in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        std::ofstream out(source, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!in || !out || std::filesystem::file_size(source) != step.dataSize) {
            state.SkipWithError("the step's bytes could not be copied out of the history file");
            return;
        }
    }
    std::vector<double> rounds;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (!RunCommand({"cp", source.string(), (f.folder / "copy.bin").string()})) {
            state.SkipWithError("cp failed");
            return;
        }
        rounds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        state.SetIterationTime(rounds.back());
    }
    SetBytes(state, f, step.dataSize);
    Table()[static_cast<int>(state.range(0))].cpMs = Median(rounds) * 1e3;
    state.counters["median_ms"] = Median(rounds) * 1e3;
    std::filesystem::remove(f.folder / "copy.bin");
}

void PrintTable()
{
    if (Table().empty())
        return;
    std::fprintf(stderr, "\nWhole-document step, medians of the rounds (ms):\n");
    std::fprintf(stderr, "%-20s %11s %9s %8s %8s %8s %8s %8s\n", "picture", "bytes/px", "step MB", "write",
                 "caller", "undo", "undo p95", "cp");
    for (const auto& [picture, row] : Table())
        std::fprintf(stderr, "%-20s %11.3f %9.1f %8.1f %8.1f %8.1f %8.1f %8.1f\n", PictureName(picture),
                     row.bytesPerPixel, row.stepMB, row.writeMs, row.callerMs, row.undoMs, row.undoP95Ms, row.cpMs);
    const auto photo = Table().find(kCameraLike);
    if (photo != Table().end() && photo->second.undoP95Ms > 0)
        std::fprintf(stderr, "Undo of the camera-like photo's step at the 95th percentile: %.1f ms (%s %.0f ms)\n",
                     photo->second.undoP95Ms, photo->second.undoP95Ms < kUndoTargetMs ? "under" : "OVER",
                     kUndoTargetMs);
}

}  // namespace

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
    if (store.Count() > 0) {
        const uint64_t bytes = store.Steps()[0].dataSize;
        state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
        state.counters["MB"] = static_cast<double>(bytes) / 1e6;
    }
    std::filesystem::remove_all(folder);
}

#define DV_HISTORY_ROW(f, rounds)                                                                             \
    BENCHMARK(f)->ArgName("photo")->Arg(kPattern)->Arg(kCameraLike)->Unit(benchmark::kMillisecond)->UseManualTime() \
        ->Iterations(rounds)
DV_HISTORY_ROW(BM_WholeDocumentStep, 7);
DV_HISTORY_ROW(BM_UndoToWholeDocument, 20);
DV_HISTORY_ROW(BM_CopySameBytesWithCp, 7);
BENCHMARK(BM_EnlargedPhotoStep)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(4);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    PrintTable();
    return 0;
}
