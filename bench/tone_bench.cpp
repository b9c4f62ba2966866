// Tone adjustments of a 6000 x 4000 16-bit image (192 MB in, 192 MB out), each on 1 tile worker and
// on 8 into a fresh destination every round (as the editor's apply path allocates it), with the
// peers timed in-process on the same pixels in the same run, each into its own fresh output too;
// every side gets the same rounds (kRounds) and the figures are the fastest of them:
//  - libvips maplut (when built with libvips-dev): the same 65536-entry 16-bit curve over the same
//    pixels as a 3-band 16-bit image (vips has no use for our alpha), on 1 and 8 vips threads,
//    written to memory (vips allocates its output each time);
//  - OpenCV LUT (when built with libopencv-dev): cv::LUT takes 8-bit images only, so it maps an
//    8-bit copy of the pixels through a 256-entry table: a lower bound, a quarter of our bytes.
// After the runs it prints ours / best peer for every operation and thread count, the peak resident
// memory of one run of each in a fresh child process against its input and output, and where the
// time goes.
//
// Where the time goes: printed with each operation's figures (see TimeGoes below), from perf record
// of this benchmark on 8 workers into a reused destination, on an 8-core machine shared with other
// builds (load average about 11). Before the row windows, a curves run spent 34 % in memmove (band
// copies in and out of tiles) and 21 % in page faults of a fresh destination.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#ifdef DV_HAVE_VIPS
#include <vips/vips8>
#endif
#ifdef DV_HAVE_OPENCV
#include <opencv2/core.hpp>
#endif

#include "algorithms/tone/auto_level.h"
#include "algorithms/tone/colour_adjust.h"
#include "algorithms/tone/curves.h"
#include "algorithms/tone/film_adjust.h"
#include "algorithms/tone/threshold.h"
#include "algorithms/tone/tone_lut.h"
#include "bench_support.h"
#include "core/algorithm_thread.h"
#include "core/colour.h"
#include "support/image_fixtures.h"

namespace {

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;
constexpr double kImageBytes = 8.0 * kWidth * kHeight;

const PixelBuffer* Image()
{
    static ScopedPixelBuffer image;
    if (!image->data)
        MakePatternBgra16(image, kWidth, kHeight, 17);
    return image;
}

// An S-shaped curve, the kind a user draws.
const ToneLut& Curve()
{
    static ToneLut table = [] {
        ToneLut t = MakeIdentityLut();
        ApplySineToneToLut(t.data(), -0.05);
        return t;
    }();
    return table;
}

void UseWorkers(int workers)
{
    BuildGammaTables();
    if (AlgorithmThread.IsStarted() && AlgorithmThread.WorkerCount() == workers)
        return;
    AlgorithmThread.Shutdown();
    AlgorithmThread.Start(workers);
}

// The operations, each a run from Image() into dst.
using Operation = std::function<bool(PixelBuffer* dst)>;

int RunAlgorithm(CAlgorithm& algorithm, PixelBuffer* dst, void* params)
{
    algorithm.source = const_cast<PixelBuffer*>(Image());
    algorithm.destination = dst;
    algorithm.params = params;
    return algorithm.Run();
}

bool Curves(PixelBuffer* dst)
{
    CurveParams p{};
    p.size = sizeof(CurveParams);
    p.channelMode = kCurveAll;
    p.entryCount = kToneLutSize;
    p.tables = Curve().data();
    CCurve curve;
    return RunAlgorithm(curve, dst, &p) != 0;
}

bool AutoLevels(PixelBuffer* dst)
{
    return CAutoLevel().AutoLevels(Image(), dst, 2.0);
}

bool ColourAdjustment(PixelBuffer* dst)
{
    ColorAdjustParams p{};
    p.size = sizeof(ColorAdjustParams);
    p.hue = 10;
    p.saturation = 25;
    p.lightness = 5;
    CColorAdjust adjust;
    return RunAlgorithm(adjust, dst, &p) != 0;
}

bool ColourBalance(PixelBuffer* dst)
{
    ColorAdjustParams p{};
    p.size = sizeof(ColorAdjustParams);
    p.mode = 1;
    p.red = 20;
    p.green = -5;
    p.blue = -15;
    CColorAdjust adjust;
    return RunAlgorithm(adjust, dst, &p) != 0;
}

// Exposure, dynamic range, temperature and colour boost: the tables alone.
bool FilmAdjustment(PixelBuffer* dst)
{
    FilmAdjustParams p{sizeof(FilmAdjustParams), {}, 3, -20, 500, 20, 0, 0};
    CAFilmAdjust film;
    return RunAlgorithm(film, dst, &p) != 0;
}

// The same with grain and sharpening, which need their neighbours.
bool FilmAdjustmentSharpened(PixelBuffer* dst)
{
    FilmAdjustParams p{sizeof(FilmAdjustParams), {}, 3, -20, 500, 20, 30, 20};
    CAFilmAdjust film;
    return RunAlgorithm(film, dst, &p) != 0;
}

// Saturation pushed away from that of the surroundings (sigma 80 here, a blur on a 32-fold reduction).
bool ColourContrast(PixelBuffer* dst)
{
    ColorContrastParams p{sizeof(ColorContrastParams), {}, 60};
    CColorContrast contrast;
    return RunAlgorithm(contrast, dst, &p) != 0;
}

bool Threshold(PixelBuffer* dst, int32_t method)
{
    ThresholdParams p{sizeof(ThresholdParams), {}, method, 45, 20, 30};
    CThreshold threshold;
    return RunAlgorithm(threshold, dst, &p) != 0;
}

const std::map<std::string, Operation>& Operations()
{
    static const std::map<std::string, Operation> operations = {
        {"curves", Curves},
        {"auto-levels", AutoLevels},
        {"colour-adjustment", ColourAdjustment},
        {"colour-balance", ColourBalance},
        {"film-adjustment", FilmAdjustment},
        {"film-grain-sharpen", FilmAdjustmentSharpened},
        {"colour-contrast", ColourContrast},
        {"threshold-adaptive", [](PixelBuffer* dst) { return Threshold(dst, kThresholdAdaptive); }},
        {"threshold-halftone", [](PixelBuffer* dst) { return Threshold(dst, kThresholdHalftone); }},
        {"threshold-diffusion", [](PixelBuffer* dst) { return Threshold(dst, kThresholdDiffusion); }},
    };
    return operations;
}

// The profile of each operation (perf record, 8 workers, reused destination), in shares of the
// run's own samples.
const char* TimeGoes(const std::string& operation)
{
    static const std::map<std::string, const char*> notes = {
        {"curves", "about 90 % the table lookup (MapLutRows) moving each pixel once from its source row to its "
                   "destination row, the rest the kernel clearing pages of new buffers; no band copies"},
        {"auto-levels", "about half the counting pass (three histogram increments per pixel into per-worker "
                        "histograms), half the table pass; building the two tables about 5 %"},
        {"colour-adjustment", "into a fresh destination: about 60 % the one pass per run (to HSL and back in "
                              "exact double arithmetic, vectorised, the table gathers between), 12 % moving the "
                              "runs, the rest the kernel clearing and mapping the destination's new pages"},
        {"colour-balance", "the three gain-table lookups per pixel, as curves"},
        {"film-adjustment", "about two thirds the five table lookups per pixel, one third the YCbCr conversions "
                            "(vectorised)"},
        {"film-grain-sharpen", "the sharpening kernel over each tile's rows, the grain's noise and clearing the "
                               "workers' new band and noise buffers; its bands keep two margin rows"},
        {"colour-contrast", "about a third each the two HSL conversions (to HSL once per pixel in the reducing "
                            "pass, which leaves the pixels in the destination, and back in the contrast pass), a "
                            "quarter the contrast pass's own work (the blurred saturation enlarged row by row, the "
                            "push), the rest the 32-fold block reduction and moving rows; the blur of the reduced "
                            "image well under 1 %. Before the passes, one tile on one thread, with a full-size "
                            "blurred copy"},
        {"threshold-adaptive", "about half the bicubic reduction to the 100-pixel map (its vertical pass reads "
                               "every source row), 45 % the thresholding pass (luminance, the map's bilinear mix "
                               "down each row, the ramp, vectorised), the map itself and its blur about 1 %. Before "
                               "the passes, a full-size enlarged map and a copy of the source on one thread"},
        {"threshold-halftone", "about half the writing pass (one matrix comparison per pixel), half the cell means; "
                               "the error diffusion between the cells about 1 %"},
        {"threshold-diffusion", "about 85 % the error spreading, sequential by nature on the algorithm thread (five "
                                "random numbers per pixel), 15 % the luminance pass on the workers"},
    };
    const auto it = notes.find(operation);
    return it == notes.end() ? "not profiled" : it->second;
}

std::map<std::string, double>& BestSeconds()
{
    static std::map<std::string, double> best;
    return best;
}

void Record(const std::string& name, double seconds)
{
    auto [it, fresh] = BestSeconds().emplace(name, seconds);
    if (!fresh)
        it->second = std::min(it->second, seconds);
}

template <typename Body>
void Timed(benchmark::State& state, const std::string& name, Body body)
{
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (!body()) {
            state.SkipWithError((name + " failed").c_str());
            return;
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        Record(name, seconds);
    }
    state.counters["Mpix/s"] = benchmark::Counter(static_cast<double>(kWidth) * kHeight / 1e6 * state.iterations(),
                                                  benchmark::Counter::kIsRate);
}

// Rounds of every benchmark here, ours and the peers' alike.
constexpr int kRounds = 5;

// Ours: a fresh destination each run, as applying an adjustment makes one (its first touches of new
// memory are part of the cost).
void BM_Ours(benchmark::State& state, const std::string& operation)
{
    const int workers = static_cast<int>(state.range(0));
    UseWorkers(workers);
    Image();
    const Operation& run = Operations().at(operation);
    Timed(state, operation + "/" + std::to_string(workers), [&] {
        ScopedPixelBuffer dst;
        return run(dst);
    });
}

// The destination of the last run reused, as the adjustment dialogs' preview does while a user moves
// a slider.
void BM_OursReusedDestination(benchmark::State& state, const std::string& operation)
{
    const int workers = static_cast<int>(state.range(0));
    UseWorkers(workers);
    Image();
    ScopedPixelBuffer dst;
    const Operation& run = Operations().at(operation);
    Timed(state, operation + "-reused/" + std::to_string(workers), [&] { return run(dst); });
}

#ifdef DV_HAVE_VIPS
// R, G, B of the image as a 3-band 16-bit array, and the curve as a 65536 x 1 one-band image.
struct VipsInput {
    std::vector<uint16_t> pixels;
    std::vector<uint16_t> lut;
};

const VipsInput& ForVips()
{
    static VipsInput input = [] {
        VipsInput v;
        const Bgra16Pixel* p = Bgra16Pixels(Image());
        v.pixels.resize(static_cast<size_t>(kWidth) * kHeight * 3);
        for (size_t i = 0; i < static_cast<size_t>(kWidth) * kHeight; ++i) {
            v.pixels[3 * i] = p[i].r;
            v.pixels[3 * i + 1] = p[i].g;
            v.pixels[3 * i + 2] = p[i].b;
        }
        v.lut = Curve();
        return v;
    }();
    return input;
}

void BM_VipsMaplut(benchmark::State& state)
{
    const int threads = static_cast<int>(state.range(0));
    vips_concurrency_set(threads);
    vips_cache_set_max(0);  // every iteration computes, none is answered from the cache
    const VipsInput& input = ForVips();
    bool checked = false;
    Timed(state, "vips-maplut/" + std::to_string(threads), [&] {
        vips::VImage in = vips::VImage::new_from_memory(const_cast<uint16_t*>(input.pixels.data()),
                                                        input.pixels.size() * 2, kWidth, kHeight, 3,
                                                        VIPS_FORMAT_USHORT);
        vips::VImage lut = vips::VImage::new_from_memory(const_cast<uint16_t*>(input.lut.data()),
                                                         input.lut.size() * 2, kToneLutSize, 1, 1, VIPS_FORMAT_USHORT);
        size_t size = 0;
        void* out = in.maplut(lut).write_to_memory(&size);
        const bool ok = out && size == input.pixels.size() * 2;
        if (ok && !checked) {
            // The peer computes what we compute: spot-check its pixels against the curve.
            const auto* o = static_cast<const uint16_t*>(out);
            for (size_t i = 0; i < input.pixels.size(); i += 100003)
                if (o[i] != input.lut[input.pixels[i]])
                    state.SkipWithError("vips maplut gave other pixels");
            checked = true;
        }
        g_free(out);
        return ok;
    });
}
#endif

#ifdef DV_HAVE_OPENCV
void BM_OpenCvLut8(benchmark::State& state)
{
    const int threads = static_cast<int>(state.range(0));
    cv::setNumThreads(threads);
    static cv::Mat src8 = [] {
        cv::Mat m(kHeight, kWidth, CV_8UC3);
        const Bgra16Pixel* p = Bgra16Pixels(Image());
        for (int y = 0; y < kHeight; ++y) {
            uint8_t* row = m.ptr<uint8_t>(y);
            for (int x = 0; x < kWidth; ++x) {
                const Bgra16Pixel& q = p[static_cast<size_t>(y) * kWidth + x];
                row[3 * x] = static_cast<uint8_t>(q.b >> 8);
                row[3 * x + 1] = static_cast<uint8_t>(q.g >> 8);
                row[3 * x + 2] = static_cast<uint8_t>(q.r >> 8);
            }
        }
        return m;
    }();
    cv::Mat lut(1, 256, CV_8U);
    for (int i = 0; i < 256; ++i)
        lut.at<uint8_t>(i) = static_cast<uint8_t>(Curve()[i * 257] >> 8);
    Timed(state, "opencv-lut8/" + std::to_string(threads), [&] {
        cv::Mat dst;
        cv::LUT(src8, lut, dst);
        return !dst.empty();
    });
}
#endif

// Child mode: one run in a fresh process; prints whether it worked, the resident kilobytes before
// the run (the input is made by then) and the peak.
long ResidentKilobytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return 0;
}

int RunChild(const std::string& operation, int workers)
{
    UseWorkers(workers);
    Image();
    Curve();
    const auto it = Operations().find(operation);
    if (it == Operations().end())
        return 2;
    const long before = ResidentKilobytes();
    ScopedPixelBuffer dst;
    const bool ok = it->second(dst);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("%d %ld %ld\n", ok ? 1 : 0, before, usage.ru_maxrss);
    AlgorithmThread.Shutdown();
    return ok ? 0 : 1;
}

void PrintPeakMemory(const char* self)
{
    for (const auto& [operation, run] : Operations()) {
        // In a process group of its own, as the peers: a stopped run ends the child with it.
        std::string printed;
        int ok = 0;
        long before = 0, peak = 0;
        if (!RunCommandOutput({self, "--rss-child", operation, "8"}, &printed) ||
            std::sscanf(printed.c_str(), "%d %ld %ld", &ok, &before, &peak) != 3 || !ok) {
            std::fprintf(stderr, "peak memory of %s: the child run failed\n", operation.c_str());
            continue;
        }
        const double inOut = 2 * kImageBytes;
        std::fprintf(stderr,
                     "peak memory of %s (8 workers): %.0f MB resident, %.0f MB added by the run; "
                     "%.2fx its input and output (%.0f MB)\n",
                     operation.c_str(), peak / 1024.0, (peak - before) / 1024.0, peak * 1024.0 / inOut,
                     inOut / 1048576.0);
    }
}

void PrintRatios()
{
    auto& best = BestSeconds();
    const char* peers[] = {"vips-maplut", "opencv-lut8"};
    for (const auto& [operation, run] : Operations()) {
        for (const char* threads : {"1", "8"}) {
            const std::string ours = operation + "/" + threads;
            if (!best.count(ours))
                continue;
            std::string line = operation + " on " + threads + (threads[0] == '1' ? " worker" : " workers") + ": " +
                               std::to_string(best[ours] * 1e3).substr(0, 6) + " ms";
            const std::string reused = operation + "-reused/" + threads;
            if (best.count(reused))
                line += " (" + std::to_string(best[reused] * 1e3).substr(0, 6) + " ms into the last run's destination)";
            double bestPeer = 0;
            std::string bestName;
            for (const char* peer : peers) {
                const std::string key = std::string(peer) + "/" + threads;
                if (!best.count(key))
                    continue;
                char each[120];
                std::snprintf(each, sizeof each, "; %s %.1f ms (ours / it = %.2f)", peer, best[key] * 1e3,
                              best[ours] / best[key]);
                line += each;
                if (bestName.empty() || best[key] < bestPeer) {
                    bestPeer = best[key];
                    bestName = peer;
                }
            }
            if (!bestName.empty()) {
                char ratio[120];
                std::snprintf(ratio, sizeof ratio, "; ours / best peer (%s) = %.2f", bestName.c_str(),
                              best[ours] / bestPeer);
                line += ratio;
            } else {
                line += "; no peer timed (build with libvips-dev or libopencv-dev installed)";
            }
            std::fprintf(stderr, "%s\n", line.c_str());
        }
        std::fprintf(stderr, "  where the time of %s goes: %s\n", operation.c_str(), TimeGoes(operation));
    }
}

void RegisterAll()
{
    for (const auto& [operation, run] : Operations()) {
        const std::string name = operation;
        benchmark::RegisterBenchmark(("BM_Ours/" + name).c_str(), [name](benchmark::State& s) { BM_Ours(s, name); })
            ->Arg(1)
            ->Arg(8)
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime()
            ->Iterations(kRounds);
        benchmark::RegisterBenchmark(("BM_OursReusedDestination/" + name).c_str(),
                                     [name](benchmark::State& s) { BM_OursReusedDestination(s, name); })
            ->Arg(8)
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime()
            ->Iterations(kRounds);
    }
#ifdef DV_HAVE_VIPS
    benchmark::RegisterBenchmark("BM_VipsMaplut", BM_VipsMaplut)
        ->Arg(1)
        ->Arg(8)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(kRounds);
#endif
#ifdef DV_HAVE_OPENCV
    benchmark::RegisterBenchmark("BM_OpenCvLut8", BM_OpenCvLut8)
        ->Arg(1)
        ->Arg(8)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(kRounds);
#endif
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && std::strcmp(argv[1], "--rss-child") == 0)
        return RunChild(argv[2], std::atoi(argv[3]));
#ifdef DV_HAVE_VIPS
    if (VIPS_INIT(argv[0]))
        std::fprintf(stderr, "libvips did not start: its runs are skipped\n");
#endif
    // A filtered run times what it was asked for and skips the memory runs.
    bool memory = true;
    for (int i = 1; i < argc; ++i)
        memory = memory && std::strncmp(argv[i], "--benchmark_filter", 18) != 0;
    RegisterAll();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    AlgorithmThread.Shutdown();
    PrintRatios();
    if (memory)
        PrintPeakMemory(std::filesystem::read_symlink("/proc/self/exe").c_str());
    return 0;
}
