// Gaussian blur of a 6000 x 4000 16-bit BGRA photo at sigma 2, 10, 50 and 100: ours on one tile
// worker and on eight (the editor's filter through Run), and from the same run, where linked,
// OpenCV's GaussianBlur and libvips's gaussblur on the same pixels with one thread and with eight.
// Every side writes a fresh destination each round, as the editor's apply path does (its first
// touches of new memory are part of the cost), and every side gets the same number of rounds; the
// table keeps the fastest of them.
// After the benchmarks a table prints ours against the faster peer, the peak memory each run added
// to the process, and where our time goes (the passes timed one by one on this thread).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <tuple>

#include "algorithms/filters/gauss_blur.h"
#include "core/algorithm_thread.h"
#include "support/image_fixtures.h"
#include "bench_support.h"

#ifdef DV_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif
#ifdef DV_HAVE_VIPS
#include <vips/vips8>
#endif

namespace {

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;
const double kSigmas[] = {2, 10, 50, 100};

const PixelBuffer* Image()
{
    static ScopedPixelBuffer image;
    if (!image->data)
        MakePatternBgra16(image, kWidth, kHeight, 5);
    return image;
}

struct Figure {
    double seconds = 0;   // fastest round
    double extraMiB = 0;  // peak resident memory above the resident memory before the round
};

// (who, sigma, threads) -> figure.
std::map<std::tuple<std::string, double, int>, Figure>& Figures()
{
    static std::map<std::tuple<std::string, double, int>, Figure> figures;
    return figures;
}

// Times fn per round and records the fastest round and the largest peak.
template <typename Fn>
void TimeRounds(benchmark::State& state, const std::string& who, double sigma, int threads, Fn&& fn)
{
    Figure& figure = Figures()[{who, sigma, threads}];
    for (auto _ : state)
        if (!MeasureRound(state, &figure.seconds, &figure.extraMiB, "the blur failed", fn))
            return;
    state.counters["Mpix/s"] = benchmark::Counter(static_cast<double>(kWidth) * kHeight / 1e6 * state.iterations(),
                                                  benchmark::Counter::kIsRate);
    state.SetLabel(who + ", " + std::to_string(threads) + (threads == 1 ? " thread" : " threads"));
}

// range(0): sigma, range(1): tile workers.
void BM_GaussBlur(benchmark::State& state)
{
    const double sigma = static_cast<double>(state.range(0));
    const int threads = static_cast<int>(state.range(1));
    AlgorithmThread.Shutdown();
    AlgorithmThread.Start(threads);
    TimeRounds(state, "ours", sigma, threads, [&] {
        ScopedPixelBuffer out;
        CGaussBlur blur;
        double s = sigma;
        blur.source = const_cast<PixelBuffer*>(Image());
        blur.destination = out;
        blur.params = &s;
        return blur.Run() != 0;
    });
    AlgorithmThread.Shutdown();
}

#ifdef DV_HAVE_OPENCV
void BM_OpenCvGaussianBlur(benchmark::State& state)
{
    const double sigma = static_cast<double>(state.range(0));
    const int threads = static_cast<int>(state.range(1));
    cv::setNumThreads(threads);
    const cv::Mat src(kHeight, kWidth, CV_16UC4, Image()->data);
    TimeRounds(state, "OpenCV", sigma, threads, [&] {
        cv::Mat dst;
        cv::GaussianBlur(src, dst, cv::Size(0, 0), sigma, sigma, cv::BORDER_REPLICATE);
        return !dst.empty();
    });
}
#endif

#ifdef DV_HAVE_VIPS
void BM_VipsGaussblur(benchmark::State& state)
{
    const double sigma = static_cast<double>(state.range(0));
    const int threads = static_cast<int>(state.range(1));
    vips_concurrency_set(threads);
    std::vector<uint16_t> out(static_cast<size_t>(kWidth) * kHeight * 4);
    TimeRounds(state, "vips", sigma, threads, [&] {
        vips::VImage src = vips::VImage::new_from_memory(Image()->data, static_cast<size_t>(Image()->byteCount),
                                                         kWidth, kHeight, 4, VIPS_FORMAT_USHORT);
        // Its default integer precision, the closest to our 11-bit kernel.
        vips::VImage blurred = src.gaussblur(sigma);
        size_t size = 0;
        void* bytes = blurred.write_to_memory(&size);
        const bool ok = bytes && size == out.size() * sizeof(uint16_t);
        g_free(bytes);
        return ok;
    });
}
#endif

// Rounds per run, the same for every side: the peers' cost grows with sigma (tens of seconds at 50
// and 100), so there every side gets two.
int Rounds(double sigma, int threads)
{
    return sigma > 10 ? 2 : (threads == 1 ? 3 : 5);
}

void RegisterAll()
{
    for (double sigma : kSigmas)
        for (int threads : {1, 8}) {
            const std::string suffix = "/sigma:" + std::to_string(static_cast<int>(sigma)) + "/threads:" + std::to_string(threads);
            const std::pair<const char*, void (*)(benchmark::State&)> sides[] = {
                {"BM_GaussBlur", BM_GaussBlur},
#ifdef DV_HAVE_OPENCV
                {"BM_OpenCvGaussianBlur", BM_OpenCvGaussianBlur},
#endif
#ifdef DV_HAVE_VIPS
                {"BM_VipsGaussblur", BM_VipsGaussblur},
#endif
            };
            for (const auto& [name, fn] : sides)
                benchmark::RegisterBenchmark((name + suffix).c_str(), fn)
                    ->Args({static_cast<int64_t>(sigma), threads})
                    ->Unit(benchmark::kMillisecond)
                    ->UseManualTime()
                    ->Iterations(Rounds(sigma, threads));
        }
}

double Seconds(const std::string& who, double sigma, int threads)
{
    auto it = Figures().find({who, sigma, threads});
    return it == Figures().end() ? 0 : it->second.seconds;
}

// Our passes one by one on this thread: what the rows of the table are made of.
void PrintWhereTheTimeGoes(double sigma)
{
    CGaussBlur blur;
    blur.ApplyReductionRule(sigma, kWidth, kHeight);
    auto now = [] { return std::chrono::steady_clock::now(); };
    auto ms = [](auto a, auto b) { return std::chrono::duration<double, std::milli>(b - a).count(); };
    // The outputs are made and touched first, so that the passes are timed alone; the rounds above
    // pay for their fresh destination's first touches, these do not.
    static ScopedPixelBuffer blurred, big;
    if (!big->data)
        for (PixelBuffer* image : {blurred.get(), big.get()}) {
            AllocBgra16Buffer(image, kWidth, kHeight);
            std::memset(image->data, 0, static_cast<size_t>(image->byteCount));
        }
    ScopedPixelBuffer small;
    if (blur.reduction == 1) {
        const auto t0 = now();
        GaussBlurBgra16(nullptr, Image(), blurred, sigma);
        const auto t1 = now();
        std::printf("  sigma %5.1f: no reduction; row and column passes in one sweep of strips %.0f ms\n", sigma,
                    ms(t0, t1));
        return;
    }
    const auto t0 = now();
    blur.ReduceBgra16(Image(), small);
    const auto t1 = now();
    GaussBlurBgra16(nullptr, small, blurred, blur.workingSigma);
    const auto t2 = now();
    blur.EnlargeBgra16(blurred, big, kWidth, kHeight);
    const auto t3 = now();
    std::printf("  sigma %5.1f: reduced %dx to %dx%d (sigma %.2f): reduce %.0f ms, blur %.0f ms, enlarge %.0f ms\n",
                sigma, blur.reduction, small->width, small->height, blur.workingSigma, ms(t0, t1), ms(t1, t2),
                ms(t2, t3));
}

void PrintSummary()
{
    std::printf("\nGaussian blur, %dx%d BGRA 16-bit into a fresh destination, fastest of the same rounds for every "
                "side (sigma <= 10: 3 on one thread, 5 on eight; above: 2); ratio = ours / faster peer (below 1: ours "
                "faster)\n",
                kWidth, kHeight);
    std::printf("%6s %7s %10s %10s %10s %8s %12s %12s %12s\n", "sigma", "threads", "ours s", "OpenCV s", "vips s",
                "ratio", "ours +MiB", "OpenCV +MiB", "vips +MiB");
    for (double sigma : kSigmas)
        for (int threads : {1, 8}) {
            const double ours = Seconds("ours", sigma, threads);
            const double cv = Seconds("OpenCV", sigma, threads);
            const double vips = Seconds("vips", sigma, threads);
            double best = 0;
            for (double peer : {cv, vips})
                if (peer > 0 && (best == 0 || peer < best))
                    best = peer;
            char ratio[32] = "n/a";
            if (best > 0 && ours > 0)
                std::snprintf(ratio, sizeof(ratio), "%.3f", ours / best);
            std::printf("%6.0f %7d %10.3f %10.3f %10.3f %8s %12.0f %12.0f %12.0f\n", sigma, threads, ours, cv, vips, ratio,
                        Figures()[{"ours", sigma, threads}].extraMiB, Figures()[{"OpenCV", sigma, threads}].extraMiB,
                        Figures()[{"vips", sigma, threads}].extraMiB);
        }
#ifndef DV_HAVE_OPENCV
    std::printf("OpenCV is not linked: install libopencv-dev (scripts/bench.sh) for its figures\n");
#endif
#ifndef DV_HAVE_VIPS
    std::printf("libvips is not linked: install libvips-dev (scripts/bench.sh) for its figures\n");
#endif
    std::printf("\nWhere our time goes (one thread, each pass timed alone):\n");
    for (double sigma : kSigmas)
        PrintWhereTheTimeGoes(sigma);
}

}  // namespace

int main(int argc, char** argv)
{
#ifdef DV_HAVE_VIPS
    if (VIPS_INIT(argv[0]))
        return 1;
    vips_cache_set_max(0);
#endif
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    Image();  // made before any round, so that no round's time or memory holds it
    RegisterAll();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    PrintSummary();
    return 0;
}
