// Batch processing as the batch dialog runs it: its photo lanes (output/batch_job.h, as many as
// the dialog makes on this machine, within its memory budget), each photo opened, run through the
// scheme (half size and sharpen), dithered and written as a JPEG at the default preset (Q 95), the
// next photos handed out as earlier ones finish, on the algorithm thread's tile workers.
//
// BM_BatchTwentyPhotosVsVipsFourProcesses: 20 different camera-like 6000 x 4000 JPEGs (ImageMagick's
// plasma, blurred, enlarged, Gaussian noise, each rolled differently; made once and kept in
// $TMPDIR/dv-bench-cache), ours and the peer alternating round by round in one run. The peer, on
// the same files: four files at a time (xargs -P4), each `vips resize 0.5` then `vips sharpen`
// into a JPEG at Q 95. Counters per side: fastest and median round, the ratio of the medians
// (ours / peer), ours' peak resident memory (the whole process, and above the round's start), the
// peer's largest single process, the processors ours kept busy (CPU time / wall time), and the
// load average at the start of the row. Argument 0 runs the lanes as the dialog makes them; 1 one
// photo at a time on a single lane, for comparison.
//
// The rows with a file count run 3 files (DV_BATCH_BENCH_LARGE=1 adds 12): ours, mogrify, one vips
// after the other, four vips at a time; and batch chroma keying of green-screen JPEGs to PNG
// against mogrify -format png -fuzz 20% -transparent '#00FF00'.
//
// Only the twenty photos stay in $TMPDIR/dv-bench-cache: the outputs and the small rows' files are
// written to folders of the run's own, removed when it ends.
//
// Rerun: scripts/bench.sh bench_batch [--benchmark_filter=Twenty]
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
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
constexpr int kBatchBenchTwenty = 20;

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

// The dialog's run over `sources`: the lanes it makes, photos handed out in the list's order as
// earlier ones finish (one queued beyond the lanes), every outcome waited for. False when a photo
// failed.
bool RunAsTheDialog(const SchemeData& scheme, const BatchOutputRule& rule, const std::vector<fs::path>& sources,
                    int count, bool oneLane = false)
{
    std::mutex mutex;
    std::condition_variable changed;
    int settled = 0;
    bool failed = false;
    auto finished = [&](BatchPhotoOutcome outcome) {
        std::lock_guard<std::mutex> guard(mutex);
        ++settled;
        failed = failed || outcome.result != BatchPhotoResult::kDone;
        changed.notify_all();
    };
    std::unique_ptr<BatchPhotoLanes> lanes =
        oneLane ? std::make_unique<BatchPhotoLanes>(1, kBatchMemoryBudget, finished)
                : MakeBatchLanes(finished, [](int, std::unique_ptr<ScopedPixelBuffer>) {}, [] {});
    int next = 0;
    std::unique_lock<std::mutex> guard(mutex);
    while (settled < count) {
        while (next < count && lanes->Unfinished() <= lanes->LaneCount()) {
            BatchPhotoJob job;
            job.entry = next;
            job.path = sources[static_cast<size_t>(next)];
            job.scheme = &scheme;
            job.jpegBlock = DefaultBatchJpegBlock();
            job.thumbnailHeight = 60;
            if (MakeBatchTarget(rule, job.path, next, &job.target) != BatchPathProblem::kNone)
                return false;
            ++next;
            lanes->Submit(std::move(job));
        }
        const int seen = settled;
        changed.wait(guard, [&] { return settled != seen; });
    }
    guard.unlock();
    lanes.reset();
    return !failed;
}

// The tables and the thread a batch runs on, as the program has them before its first batch.
bool StartBatchEngine(benchmark::State& state)
{
    if (!GammaTablesBuilt())
        BuildGammaTables();
    if (!AlgorithmThread.IsStarted() && !AlgorithmThread.Start()) {
        state.SkipWithError("no algorithm thread");
        return false;
    }
    return true;
}

void RunOurs(benchmark::State& state, bool chroma)
{
    BatchBenchFiles& files = Files();
    if (!files.error.empty()) {
        state.SkipWithError(files.error.c_str());
        return;
    }
    if (!StartBatchEngine(state))
        return;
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
            // Fresh lanes per round, as each run of the dialog makes its own.
            return RunAsTheDialog(*scheme, rule, chroma ? files.greenScreens : files.photos, count);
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

// Twenty different camera-like photos, made once and kept between runs.
struct TwentyPhotos {
    fs::path runFolder;
    std::vector<fs::path> photos;
    std::string error;
};

TwentyPhotos& Twenty()
{
    static TwentyPhotos files = [] {
        TwentyPhotos made;
        std::error_code ec;
        const fs::path cache = fs::temp_directory_path(ec) / "dv-bench-cache" / "batch-camera-6000x4000-v1";
        fs::create_directories(cache, ec);
        made.runFolder = MakeBenchFolder("dv-batch-twenty");
        if (ec || made.runFolder.empty() || !ToolAvailable({"convert", "-version"})) {
            made.error = "no cache folder or no ImageMagick";
            return made;
        }
        const fs::path base = cache / "base.jpg";
        const std::string size = std::to_string(kBatchBenchWidth) + "x" + std::to_string(kBatchBenchHeight);
        if (!fs::exists(base) &&
            !RunCommand({"convert", "-size", "1500x1000", "-seed", "7", "plasma:fractal", "-blur", "0x1", "-resize",
                         size + "!", "-seed", "8", "-attenuate", "0.6", "+noise", "Gaussian", "-quality", "98",
                         "-sampling-factor", "1x1", "jpg:" + base.string() + ".part"}))
            made.error = "ImageMagick could not make the photo";
        else if (!fs::exists(base))
            fs::rename(base.string() + ".part", base, ec);
        for (int i = 0; i < kBatchBenchTwenty && made.error.empty(); ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "photo%02d.jpg", i);
            const fs::path photo = cache / name;
            // Each rolled by its own offset, so no two photos are the same pixels.
            if (!fs::exists(photo)) {
                const std::string roll = "+" + std::to_string(i * 397) + "+" + std::to_string(i * 211);
                if (!RunCommand({"convert", base.string(), "-roll", roll, "-quality", "92", "-sampling-factor", "2x2",
                                 "jpg:" + photo.string() + ".part"})) {
                    made.error = "ImageMagick could not make the photos";
                    break;
                }
                fs::rename(photo.string() + ".part", photo, ec);
            }
            made.photos.push_back(photo);
        }
        return made;
    }();
    return files;
}

std::string BatchLoadText()
{
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return a + " " + b + " " + c;
}

double BatchMedian(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double ProcessCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// range(0) 1: one photo at a time on one lane, as the batch ran before it had lanes.
void BM_BatchTwentyPhotosVsVipsFourProcesses(benchmark::State& state)
{
    const bool oneLane = state.range(0) == 1;
    TwentyPhotos& files = Twenty();
    if (!files.error.empty()) {
        state.SkipWithError(files.error.c_str());
        return;
    }
    if (!ToolAvailable({"/usr/bin/time", "true"}) || !ToolAvailable({"vips", "--version"})) {
        state.SkipWithError("vips or /usr/bin/time is not installed");
        return;
    }
    if (!StartBatchEngine(state))
        return;
    state.SetLabel("load " + BatchLoadText());
    SchemeData scheme;
    BuildHalfAndSharpen(&scheme);
    const fs::path ours = files.runFolder / "ours", peer = files.runFolder / "peer";
    fs::create_directories(ours);
    fs::create_directories(peer);
    BatchOutputRule rule;
    rule.format = kBatchJpeg;
    rule.intoSourceFolder = false;
    rule.outputFolder = ours;
    std::string list;
    for (const fs::path& photo : files.photos)
        list += photo.string() + "\n";
    const std::string script = "printf '" + list + "' | xargs -P4 -I{} sh -c 'n=$(basename \"$1\" .jpg); "
                               "vips resize \"$1\" \"" + peer.string() + "/$n.v\" 0.5 && vips sharpen \"" +
                               peer.string() + "/$n.v\" \"" + peer.string() + "/$n.jpg[Q=95]\"' sh {}";
    std::vector<double> oursSeconds, peerSeconds;
    double extraMiB = 0, peakMiB = 0, peerMiB = 0, busy = 0;
    for (auto _ : state) {
        const double before = ResidentMiB("VmRSS:");
        ResetPeakMemory();
        const double cpuBefore = ProcessCpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        if (!RunAsTheDialog(scheme, rule, files.photos, kBatchBenchTwenty, oneLane)) {
            state.SkipWithError("the batch failed");
            return;
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        busy = std::max(busy, (ProcessCpuSeconds() - cpuBefore) / seconds);
        peakMiB = std::max(peakMiB, ResidentMiB("VmHWM:"));
        extraMiB = std::max(extraMiB, ResidentMiB("VmHWM:") - before);
        oursSeconds.push_back(seconds);
        state.SetIterationTime(seconds);
        const auto peerStart = std::chrono::steady_clock::now();
        const double mib = TimedPeerRun({"sh", "-c", script}, files.runFolder / "time.txt");
        if (mib < 0) {
            state.SkipWithError("the peer failed");
            return;
        }
        peerSeconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - peerStart).count());
        peerMiB = std::max(peerMiB, mib);
    }
    const double oursMedian = BatchMedian(oursSeconds), peerMedian = BatchMedian(peerSeconds);
    state.counters["ours_fastest_s"] = *std::min_element(oursSeconds.begin(), oursSeconds.end());
    state.counters["ours_median_s"] = oursMedian;
    state.counters["peer_fastest_s"] = *std::min_element(peerSeconds.begin(), peerSeconds.end());
    state.counters["peer_median_s"] = peerMedian;
    state.counters["ratio"] = peerMedian > 0 ? oursMedian / peerMedian : 0;
    state.counters["ours_peak_MiB"] = peakMiB;
    state.counters["ours_above_start_MiB"] = extraMiB;
    state.counters["peer_process_MiB"] = peerMiB;
    state.counters["ours_cores_busy"] = busy;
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

BENCHMARK(BM_BatchTwentyPhotosVsVipsFourProcesses)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(3);
BENCHMARK(BM_BatchHalfSharpenJpeg)->Apply(FileCounts)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_PeerMogrifyHalfSharpen)->Apply(FileCounts)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_PeerVipsResizeSharpen)->Apply(FileCounts)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_PeerVipsFourProcesses)->Apply(FileCounts)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_BatchChromakeyPng)->Apply(FileCounts)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_PeerMogrifyTransparentPng)->Apply(FileCounts)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK_MAIN();
