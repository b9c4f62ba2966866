// Noise reduction of a 1600 x 1200 photo-like picture with Gaussian noise (sigma 10 in 8-bit
// levels): ours in both dialog styles on one tile worker and on eight, and from the same run, where
// linked, OpenCV's fastNlMeansDenoisingColored (h 10, hColor 10, template 7, search 21) on the same
// pixels as 8-bit BGR with one thread and with eight. After the benchmarks a table prints each
// run's PSNR against the clean picture, ours / OpenCV, the peak memory each run added to the
// process, and where our time goes (the run repeated without the colour pass and without the block
// matching, on eight workers, and the shares taken by difference).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "algorithms/filters/noise_reduction.h"
#include "algorithms/filters/photo_fixtures.h"
#include "algorithms/resample/bicubic.h"
#include "algorithms/resample/image_size.h"
#include "core/algorithm_thread.h"
#include "core/colour.h"
#include "bench_support.h"

#ifdef DV_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/photo.hpp>
#endif

namespace {

constexpr int kWidth = 1600;
constexpr int kHeight = 1200;
constexpr double kNoiseSigma = 10.0;

struct Pictures {
    ScopedPixelBuffer clean8;
    ScopedPixelBuffer noisy8;
    ScopedPixelBuffer noisy16;
    int strength = 0;
};

const Pictures& Fixture()
{
    static Pictures pictures;
    if (!pictures.noisy16->data) {
        BuildGammaTables();
        MakePhotoLike8(pictures.clean8, kWidth, kHeight);
        MakePhotoLike8(pictures.noisy8, kWidth, kHeight);
        AddGaussianNoise8(pictures.noisy8, kNoiseSigma, 77);
        ConvertToBgra16(pictures.noisy16, pictures.noisy8, kColourSpaceSrgb);
        pictures.strength = EstimateNoiseLevel(pictures.noisy16);
    }
    return pictures;
}

// PSNR of B, G and R of an 8-bit picture (bytes per pixel given) against the clean Bgra8 picture.
double Psnr(const uint8_t* pixels, int bytesPerPixel, size_t rowBytes)
{
    const PixelBuffer* clean = Fixture().clean8;
    double squares = 0;
    for (int y = 0; y < kHeight; ++y) {
        const uint8_t* row = pixels + static_cast<size_t>(y) * rowBytes;
        for (int x = 0; x < kWidth; ++x) {
            const uint8_t* want = Bgra8PixelAddress(clean, x, y);
            for (int c = 0; c < 3; ++c) {
                const double d = static_cast<double>(row[static_cast<size_t>(x) * bytesPerPixel + c]) - want[c];
                squares += d * d;
            }
        }
    }
    const double mse = squares / (3.0 * kWidth * kHeight);
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

double Psnr16(const PixelBuffer* image)
{
    ScopedPixelBuffer eight;
    if (!ConvertToBgra8(image, eight))
        return 0;
    return Psnr(static_cast<const uint8_t*>(eight->data), 4, static_cast<size_t>(eight->width) * 4);
}

struct Figure {
    double seconds = 0;   // fastest round
    double extraMiB = 0;  // peak resident memory above the resident memory before the round
    double psnr = 0;
};

// (who, threads) -> figure.
std::map<std::tuple<std::string, int>, Figure>& Figures()
{
    static std::map<std::tuple<std::string, int>, Figure> figures;
    return figures;
}

template <typename Fn>
void TimeRounds(benchmark::State& state, const std::string& who, int threads, Fn&& fn)
{
    Figure& figure = Figures()[{who, threads}];
    for (auto _ : state)
        if (!MeasureRound(state, &figure.seconds, &figure.extraMiB, "the run failed", fn))
            return;
    state.counters["Mpix/s"] = benchmark::Counter(static_cast<double>(kWidth) * kHeight / 1e6 * state.iterations(),
                                                  benchmark::Counter::kIsRate);
    state.SetLabel(who + ", " + std::to_string(threads) + (threads == 1 ? " thread" : " threads"));
}

NoiseReductionParams Block(int style, bool colour, bool colourOnly)
{
    NoiseReductionParams p{};
    p.size = sizeof(p);
    p.strength = Fixture().strength;
    p.reduceColourNoise = colour ? 1 : 0;
    p.colourOnly = colourOnly ? 1 : 0;
    p.style = static_cast<uint8_t>(style);
    return p;
}

bool RunOurs(const NoiseReductionParams& block, PixelBuffer* out)
{
    CNoiseReduction reduction;
    NoiseReductionParams copy = block;
    reduction.source = const_cast<PixelBuffer*>(Fixture().noisy16.get());
    reduction.destination = out;
    reduction.params = &copy;
    return reduction.Run() != 0;
}

std::string OursName(int style)
{
    return style == 2 ? "ours smooth" : "ours texture";
}

// range(0): style, range(1): tile workers.
void BM_NoiseReduction(benchmark::State& state)
{
    const int style = static_cast<int>(state.range(0));
    const int threads = static_cast<int>(state.range(1));
    AlgorithmThread.Shutdown();
    AlgorithmThread.Start(threads);
    ScopedPixelBuffer out;
    const NoiseReductionParams block = Block(style, true, false);
    TimeRounds(state, OursName(style), threads, [&] { return RunOurs(block, out); });
    Figures()[{OursName(style), threads}].psnr = Psnr16(out);
    AlgorithmThread.Shutdown();
}

#ifdef DV_HAVE_OPENCV
void BM_OpenCvNlMeans(benchmark::State& state)
{
    const int threads = static_cast<int>(state.range(0));
    cv::setNumThreads(threads);
    const PixelBuffer* noisy = Fixture().noisy8;
    cv::Mat bgra(kHeight, kWidth, CV_8UC4, noisy->data, static_cast<size_t>(kWidth) * 4);
    cv::Mat src;
    cv::cvtColor(bgra, src, cv::COLOR_BGRA2BGR);
    cv::Mat dst;
    TimeRounds(state, "OpenCV", threads, [&] {
        cv::fastNlMeansDenoisingColored(src, dst, 10, 10, 7, 21);
        return !dst.empty();
    });
    Figures()[{"OpenCV", threads}].psnr = Psnr(dst.data, 3, dst.step);
}
#endif

void RegisterAll()
{
    for (int threads : {1, 8}) {
        for (int style : {1, 2}) {
            const std::string name = "BM_NoiseReduction/style:" + std::to_string(style) + "/threads:" + std::to_string(threads);
            benchmark::RegisterBenchmark(name.c_str(), BM_NoiseReduction)
                ->Args({style, threads})
                ->Unit(benchmark::kMillisecond)
                ->UseManualTime()
                ->Iterations(3);
        }
#ifdef DV_HAVE_OPENCV
        benchmark::RegisterBenchmark(("BM_OpenCvNlMeans/threads:" + std::to_string(threads)).c_str(), BM_OpenCvNlMeans)
            ->Args({threads})
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime()
            ->Iterations(threads == 1 ? 1 : 2);
#endif
    }
}

double FastestOf(const NoiseReductionParams& block, int rounds)
{
    ScopedPixelBuffer out;
    double best = 0;
    for (int i = 0; i < rounds; ++i) {
        const auto start = std::chrono::steady_clock::now();
        if (!RunOurs(block, out))
            return 0;
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        best = best == 0 ? s : std::min(best, s);
    }
    return best;
}

// The run with and without each pass, on eight workers: block matching = whole - colour only,
// colour pass = whole - without colour, the rest (conversions, edge smoothing, copies) what remains.
// Then the steps that still run on one thread, timed alone on this one.
void PrintWhereTheTimeGoes(int style)
{
    AlgorithmThread.Shutdown();
    AlgorithmThread.Start(8);
    const double whole = FastestOf(Block(style, true, false), 3);
    const double noColour = FastestOf(Block(style, false, false), 3);
    const double colourOnly = FastestOf(Block(style, true, true), 3);
    AlgorithmThread.Shutdown();
    if (whole <= 0)
        return;
    const double matching = std::max(0.0, whole - colourOnly);
    const double colour = std::max(0.0, whole - noColour);
    const double rest = std::max(0.0, whole - matching - colour);
    std::printf("  %-13s %6.0f ms: block matching %5.0f ms (%2.0f%%), colour pass %5.0f ms (%2.0f%%), "
                "conversions and edge smoothing %5.0f ms (%2.0f%%)\n",
                OursName(style).c_str(), whole * 1e3, matching * 1e3, 100 * matching / whole, colour * 1e3,
                100 * colour / whole, rest * 1e3, 100 * rest / whole);
}

void PrintSerialSteps()
{
    auto now = [] { return std::chrono::steady_clock::now(); };
    auto ms = [](auto a, auto b) { return std::chrono::duration<double, std::milli>(b - a).count(); };
    ScopedPixelBuffer work, half, back;
    CopyBgra16Buffer(work, Fixture().noisy16);
    const auto t0 = now();
    CopyBgra16Buffer(back, Fixture().noisy16);
    const auto t1 = now();
    RgbToYcc16(work);
    const auto t2 = now();
    ResampleBicubic(nullptr, work, half, kWidth / 2, kHeight / 2, 0.33f, 0.73f);
    const auto t3 = now();
    CImageSize sizer;
    ResampleBilinear(&sizer, half, back, kWidth, kHeight);
    const auto t4 = now();
    YccToRgb16(work);
    const auto t5 = now();
    std::printf("  one-thread steps inside each run: copy of the picture %.0f ms (twice per run), to YCC %.0f ms, "
                "bicubic halving %.0f ms, bilinear enlarging %.0f ms, back to RGB %.0f ms\n",
                ms(t0, t1), ms(t1, t2), ms(t2, t3), ms(t3, t4), ms(t4, t5));
}

void PrintSummary()
{
    std::printf("\nNoise reduction, %dx%d photo-like picture, noise sigma %.0f, our strength %d; fastest round;\n"
                "ratio = ours / OpenCV (below 1: ours faster); PSNR in dB against the clean picture (noisy: %.2f)\n",
                kWidth, kHeight, kNoiseSigma, Fixture().strength,
                Psnr(static_cast<const uint8_t*>(Fixture().noisy8->data), 4, static_cast<size_t>(kWidth) * 4));
    std::printf("%-13s %7s %10s %10s %8s %8s %10s %12s\n", "who", "threads", "s", "OpenCV s", "ratio", "PSNR",
                "+MiB", "OpenCV +MiB");
    for (int threads : {1, 8})
        for (int style : {1, 2}) {
            const Figure ours = Figures()[{OursName(style), threads}];
            const Figure cv = Figures()[{"OpenCV", threads}];
            char ratio[32] = "n/a";
            if (cv.seconds > 0 && ours.seconds > 0)
                std::snprintf(ratio, sizeof(ratio), "%.3f", ours.seconds / cv.seconds);
            std::printf("%-13s %7d %10.3f %10.3f %8s %8.2f %10.0f %12.0f\n", OursName(style).c_str(), threads,
                        ours.seconds, cv.seconds, ratio, ours.psnr, ours.extraMiB, cv.extraMiB);
        }
    for (int threads : {1, 8}) {
        const Figure cv = Figures()[{"OpenCV", threads}];
        if (cv.seconds > 0)
            std::printf("OpenCV PSNR at %d thread%s: %.2f\n", threads, threads == 1 ? "" : "s", cv.psnr);
    }
#ifndef DV_HAVE_OPENCV
    std::printf("OpenCV is not linked: install libopencv-dev (scripts/bench.sh) for its figures\n");
#endif
    std::printf("\nWhere our time goes (eight workers, passes left out one at a time):\n");
    for (int style : {1, 2})
        PrintWhereTheTimeGoes(style);
    PrintSerialSteps();
}

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    Fixture();  // made before any round, so that no round's time or memory holds it
    RegisterAll();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    PrintSummary();
    return 0;
}
