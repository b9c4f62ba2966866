// Batch processing of 6000 x 4000 JPEGs as the batch dialog does it, entry after entry with one
// worker: open (UI thread; the next file opens on its own thread meanwhile), scheme of half size
// and sharpen (algorithm thread), dither, JPEG at the default preset (algorithm thread). Against, on the same files in the same run:
//   mogrify -path out -resize 50% -unsharp 0x1 -quality 95 *.jpg
//   per file: vips resize 0.5, then vips sharpen into a JPEG at Q 95;
//   the same with four files at a time (xargs -P4).
// And batch chroma keying of green-screen JPEGs to PNG against
//   mogrify -format png -fuzz 20% -transparent '#00FF00'.
// Counters: megapixels of source per second and peak resident memory (ours: above the memory
// before the round; the peers: their own maximum resident set, from /usr/bin/time).
//
// The default count is 3 files; DV_BATCH_BENCH_LARGE=1 adds runs of 12, so that the peak of 12
// files can be compared with that of 3.
#include <benchmark/benchmark.h>

#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "algorithms/filters/chroma_key.h"
#include "algorithms/filters/effect_steps.h"
#include "algorithms/filters/sharpen.h"
#include "algorithms/resample/geometry_steps.h"
#include "algorithms/resample/image_size.h"
#include "algorithms/tone/tone_lut.h"
#include "bench_support.h"
#include "core/algorithm_thread.h"
#include "core/colour.h"
#include "formats/image_codec.h"
#include "masking/batch_chromakey.h"
#include "output/batch_job.h"

namespace fs = std::filesystem;

namespace {

constexpr int kBatchBenchWidth = 6000;
constexpr int kBatchBenchHeight = 4000;
constexpr int kBatchBenchMostFiles = 12;

struct BatchBenchFiles {
    fs::path folder;
    std::vector<fs::path> photos;
    std::vector<fs::path> greenScreens;
    std::string error;
};

bool MakeBenchJpeg(const fs::path& folder, const char* name, bool greenScreen, fs::path* jpeg)
{
    ScopedPixelBuffer photo;
    if (!AllocBgra16Buffer(photo, kBatchBenchWidth, kBatchBenchHeight))
        return false;
    for (int y = 0; y < kBatchBenchHeight; ++y) {
        Bgra16Pixel* row = Bgra16Row(photo, y);
        for (int x = 0; x < kBatchBenchWidth; ++x) {
            if (greenScreen) {
                const int dx = x - 3000, dy = y - 2000;
                const bool subject = dx * dx / 4 + dy * dy < 1200 * 1200;
                row[x] = subject ? Bgra16Pixel{static_cast<uint16_t>(12000 + (x % 97) * 200), 15000,
                                               static_cast<uint16_t>(40000 + (y % 89) * 200), 65535}
                                 : Bgra16Pixel{0, 65535, 0, 65535};
            } else {
                row[x] = Bgra16Pixel{static_cast<uint16_t>(x * 10), static_cast<uint16_t>(y * 16),
                                     static_cast<uint16_t>(((x / 40 + y / 40) % 2) * 40000 + 8000), 65535};
            }
        }
    }
    const fs::path ppm = folder / (std::string(name) + ".ppm");
    *jpeg = folder / (std::string(name) + ".jpg");
    const bool ok = WritePpm16(ppm, photo) &&
                    RunCommand({"convert", ppm.string(), "-depth", "8", "-quality", "92", jpeg->string()});
    fs::remove(ppm);
    return ok;
}

BatchBenchFiles& Files()
{
    static BatchBenchFiles files = [] {
        BatchBenchFiles made;
        made.folder = MakeBenchFolder("dv-batch-bench");
        fs::path photo, green;
        if (made.folder.empty() || !ToolAvailable({"convert", "-version"}) ||
            !MakeBenchJpeg(made.folder, "photo", false, &photo) || !MakeBenchJpeg(made.folder, "green", true, &green)) {
            made.error = "the JPEGs could not be made (ImageMagick)";
            return made;
        }
        fs::create_directories(made.folder / "photos");
        fs::create_directories(made.folder / "greens");
        for (int i = 0; i < kBatchBenchMostFiles; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "p%02d.jpg", i);
            made.photos.push_back(made.folder / "photos" / name);
            made.greenScreens.push_back(made.folder / "greens" / name);
            fs::copy_file(photo, made.photos.back(), fs::copy_options::overwrite_existing);
            fs::copy_file(green, made.greenScreens.back(), fs::copy_options::overwrite_existing);
        }
        return made;
    }();
    return files;
}

// Half size (the pixel-count rule, recorded at 3000 x 2000) and sharpen with sigma 1 and the
// identity gain curve at amount 50 (o + (o - blurred), as -unsharp 0x1 does).
void BuildHalfAndSharpen(SchemeData* scheme)
{
    ImageSizeParams size = DefaultImageSizeParams();
    size.width = kBatchBenchWidth / 2, size.height = kBatchBenchHeight / 2, size.kernel = kResampleBicubic;
    size.sizeRule = 4;
    const StepBytes sizeBytes = kImageSizeStep.Write(size);
    scheme->AppendStep(kImageSizeStep.id, sizeBytes.data(), static_cast<uint32_t>(sizeBytes.size()));
    SharpenParams sharpen{};
    sharpen.size = 40, sharpen.sigma = 1.0, sharpen.amount = 50;
    std::vector<uint16_t> identity(kToneLutSize);
    for (int i = 0; i < kToneLutSize; ++i)
        identity[static_cast<size_t>(i)] = static_cast<uint16_t>(i);
    uint16_t points[kCurvePointCount];
    LutToCurvePoints(identity.data(), points);
    const StepBytes bytes = kSharpenStep.Write({sharpen, points});
    scheme->AppendStep(kSharpenStep.id, bytes.data(), static_cast<uint32_t>(bytes.size()));
}

bool RunOnThread(CAlgorithm* algorithm, PixelBuffer* source, PixelBuffer* destination, void* params)
{
    return StartAlgorithm(algorithm, source, destination, params, 0) && AlgorithmThread.WaitUntilIdle(600000);
}

// One entry as the dialog processes it, the next entry's file opening meanwhile; false at the
// first failure.
bool ProcessEntry(BatchWorker& worker, const SchemeData& scheme, const fs::path& source, const BatchTarget& target,
                  const fs::path* next)
{
    if (!worker.LoadSource(source))
        return false;
    if (next)
        worker.Prefetch(*next);
    worker.player.strength = 100;
    worker.player.takeSource = true;
    if (!RunOnThread(&worker.player, worker.source, worker.result, const_cast<SchemeData*>(&scheme)) ||
        !worker.player.Failure().empty() || !worker.PrepareOutput(worker.result))
        return false;
    if (target.fileType == kImageFileJpeg) {
        CBatchJpegJob& job = worker.PrepareJpeg(target, DefaultBatchJpegBlock());
        job.failure = "not run";
        return RunOnThread(&job, nullptr, nullptr, nullptr) && job.failure.empty() && fs::exists(target.path);
    }
    std::string error;
    return worker.WriteOther(target, &error);
}

void RunOurs(benchmark::State& state, bool chroma)
{
    BatchBenchFiles& files = Files();
    if (!files.error.empty()) {
        state.SkipWithError(files.error.c_str());
        return;
    }
    if (!GammaTablesBuilt())
        BuildGammaTables();
    if (!AlgorithmThread.IsStarted() && !AlgorithmThread.Start()) {
        state.SkipWithError("no algorithm thread");
        return;
    }
    const int count = static_cast<int>(state.range(0));
    const fs::path out = files.folder / (chroma ? "ours-keyed" : "ours");
    fs::create_directories(out);
    std::unique_ptr<SchemeData> scheme;
    if (chroma) {
        ChromaKeyParams block = DefaultChromaKeyParams();
        block.keyCount = 1;
        block.keyColors[0] = Bgra16Pixel{0, 65535, 0, 65535};
        scheme = BuildBatchChromakeyScheme(block, {});
    } else {
        scheme = std::make_unique<SchemeData>();
        BuildHalfAndSharpen(scheme.get());
    }
    BatchOutputRule rule;
    rule.format = chroma ? kBatchPng : kBatchJpeg;
    rule.intoSourceFolder = false;
    rule.outputFolder = out;
    rule.naming.addition = chroma ? u"_mat" : u"";
    double fastest = 0, extra = 0;
    for (auto _ : state) {
        const bool ok = MeasureRound(state, &fastest, &extra, "the batch failed", [&] {
            // A fresh worker per round, as each dialog has its own.
            BatchWorker worker;
            const auto& sources = chroma ? files.greenScreens : files.photos;
            for (int i = 0; i < count; ++i) {
                BatchTarget target;
                const fs::path* next = i + 1 < count ? &sources[static_cast<size_t>(i + 1)] : nullptr;
                if (MakeBatchTarget(rule, sources[static_cast<size_t>(i)], i, &target) != BatchPathProblem::kNone ||
                    !ProcessEntry(worker, *scheme, sources[static_cast<size_t>(i)], target, next))
                    return false;
            }
            return true;
        });
        if (!ok)
            return;
    }
    state.counters["MPix_per_s"] = fastest > 0 ? count * 24.0 / fastest : 0;
    state.counters["peak_MiB"] = extra;
}

// Runs a command under /usr/bin/time and returns its maximum resident set in MiB (0 on failure).
double TimedPeerRun(const std::vector<std::string>& args, const fs::path& report)
{
    std::vector<std::string> wrapped = {"/usr/bin/time", "-f", "%M", "-o", report.string()};
    wrapped.insert(wrapped.end(), args.begin(), args.end());
    if (!RunCommand(wrapped))
        return -1;
    std::ifstream in(report);
    double kib = 0;
    in >> kib;
    return kib / 1024.0;
}

void RunPeer(benchmark::State& state, int which)
{
    BatchBenchFiles& files = Files();
    if (!files.error.empty()) {
        state.SkipWithError(files.error.c_str());
        return;
    }
    const bool needsVips = which == 1 || which == 3;
    if (!ToolAvailable({"/usr/bin/time", "true"}) || !ToolAvailable({"mogrify", "-version"}) ||
        (needsVips && !ToolAvailable({"vips", "--version"}))) {
        state.SkipWithError("mogrify, vips or /usr/bin/time is not installed");
        return;
    }
    const int count = static_cast<int>(state.range(0));
    const fs::path out = files.folder / ("peer" + std::to_string(which));
    fs::create_directories(out);
    const fs::path report = files.folder / "time.txt";
    double fastest = 0, peak = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        bool ok = true;
        if (which == 0 || which == 2) {
            std::vector<std::string> args = {"mogrify", "-path", out.string()};
            if (which == 0)
                args.insert(args.end(), {"-resize", "50%", "-unsharp", "0x1", "-quality", "95"});
            else
                args.insert(args.end(), {"-format", "png", "-fuzz", "20%", "-transparent", "#00FF00"});
            const auto& sources = which == 0 ? files.photos : files.greenScreens;
            for (int i = 0; i < count; ++i)
                args.push_back(sources[static_cast<size_t>(i)].string());
            const double mib = TimedPeerRun(args, report);
            ok = mib >= 0;
            peak = std::max(peak, mib);
        } else if (which == 3) {
            // Four files at a time, each in its own pair of processes (xargs -P4): the figure is
            // the largest single process's peak, not the sum.
            std::string list;
            for (int i = 0; i < count; ++i)
                list += files.photos[static_cast<size_t>(i)].string() + "\n";
            const std::string script = "printf '" + list + "' | xargs -P4 -I{} sh -c 'n=$(basename \"$1\" .jpg); "
                                       "vips resize \"$1\" \"" + out.string() + "/$n.v\" 0.5 && vips sharpen \"" +
                                       out.string() + "/$n.v\" \"" + out.string() + "/$n.jpg[Q=95]\"' sh {}";
            const double mib = TimedPeerRun({"sh", "-c", script}, report);
            ok = mib >= 0;
            peak = std::max(peak, mib);
        } else {
            for (int i = 0; i < count && ok; ++i) {
                const fs::path half = out / "half.v";
                const fs::path target = out / ("p" + std::to_string(i) + ".jpg");
                const double a = TimedPeerRun({"vips", "resize", files.photos[static_cast<size_t>(i)].string(),
                                               half.string(), "0.5"},
                                              report);
                const double b = TimedPeerRun({"vips", "sharpen", half.string(), target.string() + "[Q=95]"}, report);
                ok = a >= 0 && b >= 0;
                peak = std::max({peak, a, b});
            }
        }
        if (!ok) {
            state.SkipWithError("the peer failed");
            return;
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        fastest = fastest == 0 ? seconds : std::min(fastest, seconds);
    }
    state.counters["MPix_per_s"] = fastest > 0 ? count * 24.0 / fastest : 0;
    state.counters["peak_MiB"] = peak;
}

void BM_BatchHalfSharpenJpeg(benchmark::State& state) { RunOurs(state, false); }
void BM_PeerMogrifyHalfSharpen(benchmark::State& state) { RunPeer(state, 0); }
void BM_PeerVipsResizeSharpen(benchmark::State& state) { RunPeer(state, 1); }
void BM_PeerVipsFourProcesses(benchmark::State& state) { RunPeer(state, 3); }
void BM_BatchChromakeyPng(benchmark::State& state) { RunOurs(state, true); }
void BM_PeerMogrifyTransparentPng(benchmark::State& state) { RunPeer(state, 2); }

void FileCounts(benchmark::internal::Benchmark* bench)
{
    bench->Arg(3);
    const char* large = std::getenv("DV_BATCH_BENCH_LARGE");
    if (large && *large == '1')
        bench->Arg(kBatchBenchMostFiles);
}

}  // namespace

BENCHMARK(BM_BatchHalfSharpenJpeg)->Apply(FileCounts)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_PeerMogrifyHalfSharpen)->Apply(FileCounts)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_PeerVipsResizeSharpen)->Apply(FileCounts)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_PeerVipsFourProcesses)->Apply(FileCounts)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_BatchChromakeyPng)->Apply(FileCounts)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_PeerMogrifyTransparentPng)->Apply(FileCounts)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK_MAIN();
