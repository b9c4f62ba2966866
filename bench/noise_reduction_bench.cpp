// Noise reduction of a 1600 x 1200 photo-like picture with Gaussian noise (sigma 10 in 8-bit
// levels), on one tile worker and on eight: ours in both dialog styles at the strength estimated
// from the picture, and at the setting of our best PSNR on this picture; and from the same run,
// where linked, OpenCV's fastNlMeansDenoisingColored on the same pixels as 8-bit BGR at its
// default settings and at the settings with small search windows that come near our best PSNR.
// After the benchmarks a table prints each run's time, PSNR against the clean picture and the peak
// memory it added to the process; then ours / OpenCV at equal PSNR (ours at its best against the
// fastest OpenCV setting that reaches it), whether ours reaches OpenCV's default PSNR, and where our
// time goes (the run repeated without the colour pass and without the block matching, on eight
// workers, and the shares taken by difference).
//
// The fixed settings come from two sweeps this program makes on request (minutes each, three
// threads): --sweep prints the PSNR of our every style and strength with the colour pass on and off
// and of the colour pass alone; --sweep-opencv tunes h and hColor for PSNR at each template and
// search window.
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

// Rounds of each run whose fastest counts (ours and OpenCV's small windows alike): a run takes tens
// of milliseconds, so a short stall of the machine can spoil a round or two.
constexpr int kRounds = 5;

// Stands for the strength estimated from the picture.
constexpr int kEstimated = -1;

// Our runs: a dialog style at a strength; all with the
// colour pass. "ours best" is the best PSNR of --sweep (40.13 dB; without the colour pass no
// setting passes 28.3 dB, the colour pass alone none 34.3 dB).
struct OurSetting {
    const char* name;
    int style;
    int strength;
};
constexpr OurSetting kOurs[] = {
    {"ours texture", 1, kEstimated},
    {"ours smooth", 2, kEstimated},
    {"ours best", 1, 100},
};
constexpr int kOursBest = 2;

// OpenCV's runs: its defaults, and h / hColor tuned by --sweep-opencv for the best PSNR at the
// smallest search windows (5 falls short of our best PSNR at every template size; 7 passes it).
// fastNlMeansDenoisingColored's time follows the search window; the template matters little.
struct CvSetting {
    const char* name;
    float h;
    float hColor;
    int templateWindow;
    int searchWindow;
};
constexpr CvSetting kCv[] = {
    {"OpenCV default", 10, 10, 7, 21},
    {"OpenCV t3 s5", 19, 17, 3, 5},
    {"OpenCV t3 s7", 17, 14, 3, 7},
    {"OpenCV t5 s7", 14, 13, 5, 7},
    {"OpenCV t7 s7", 13, 13, 7, 7},
};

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

// The block of a style and strength (or kEstimated).
NoiseReductionParams Block(int style, int strength, bool colour, bool colourOnly)
{
    NoiseReductionParams p{};
    p.size = sizeof(p);
    p.strength = strength == kEstimated ? Fixture().strength : strength;
    p.reduceColourNoise = colour ? 1 : 0;
    p.colourOnly = colourOnly ? 1 : 0;
    p.style = static_cast<uint8_t>(style);
    return p;
}

NoiseReductionParams Block(const OurSetting& setting, bool colour = true, bool colourOnly = false)
{
    return Block(setting.style, setting.strength, colour, colourOnly);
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

std::string Describe(const OurSetting& setting)
{
    return std::string(setting.name) + " (" + (setting.style == 2 ? "smooth" : "texture") + ", strength " +
           std::to_string(Block(setting).strength) + ")";
}

std::string Describe(const CvSetting& setting)
{
    char text[96];
    std::snprintf(text, sizeof(text), "%s (h %g, hColor %g, template %d, search %d)", setting.name, setting.h,
                  setting.hColor, setting.templateWindow, setting.searchWindow);
    return text;
}

// range(0): index into kOurs, range(1): tile workers.
void BM_NoiseReduction(benchmark::State& state)
{
    const OurSetting& setting = kOurs[state.range(0)];
    const int threads = static_cast<int>(state.range(1));
    AlgorithmThread.Shutdown();
    AlgorithmThread.Start(threads);
    ScopedPixelBuffer out;
    const NoiseReductionParams block = Block(setting);
    TimeRounds(state, setting.name, threads, [&] { return RunOurs(block, out); });
    Figures()[{setting.name, threads}].psnr = Psnr16(out);
    AlgorithmThread.Shutdown();
}

#ifdef DV_HAVE_OPENCV
// range(0): index into kCv, range(1): threads.
void BM_OpenCvNlMeans(benchmark::State& state)
{
    const CvSetting& setting = kCv[state.range(0)];
    const int threads = static_cast<int>(state.range(1));
    cv::setNumThreads(threads);
    const PixelBuffer* noisy = Fixture().noisy8;
    cv::Mat bgra(kHeight, kWidth, CV_8UC4, noisy->data, static_cast<size_t>(kWidth) * 4);
    cv::Mat src;
    cv::cvtColor(bgra, src, cv::COLOR_BGRA2BGR);
    cv::Mat dst;
    TimeRounds(state, setting.name, threads, [&] {
        cv::fastNlMeansDenoisingColored(src, dst, setting.h, setting.hColor, setting.templateWindow,
                                        setting.searchWindow);
        return !dst.empty();
    });
    Figures()[{setting.name, threads}].psnr = Psnr(dst.data, 3, dst.step);
}
#endif

void RegisterAll()
{
    for (int threads : {1, 8}) {
        for (size_t i = 0; i < std::size(kOurs); ++i) {
            const std::string name =
                std::string("BM_NoiseReduction/") + kOurs[i].name + "/threads:" + std::to_string(threads);
            benchmark::RegisterBenchmark(name.c_str(), BM_NoiseReduction)
                ->Args({static_cast<int64_t>(i), threads})
                ->Unit(benchmark::kMillisecond)
                ->UseManualTime()
                ->Iterations(kRounds);
        }
#ifdef DV_HAVE_OPENCV
        for (size_t i = 0; i < std::size(kCv); ++i) {
            // The default search window costs seconds a round on one thread; the small ones a tenth.
            const bool large = kCv[i].searchWindow > 7;
            const std::string name =
                std::string("BM_OpenCvNlMeans/") + kCv[i].name + "/threads:" + std::to_string(threads);
            benchmark::RegisterBenchmark(name.c_str(), BM_OpenCvNlMeans)
                ->Args({static_cast<int64_t>(i), threads})
                ->Unit(benchmark::kMillisecond)
                ->UseManualTime()
                ->Iterations(large ? (threads == 1 ? 1 : 2) : kRounds);
        }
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
void PrintWhereTheTimeGoes(const OurSetting& setting)
{
    AlgorithmThread.Shutdown();
    AlgorithmThread.Start(8);
    const double whole = FastestOf(Block(setting), 3);
    const double noColour = FastestOf(Block(setting, false, false), 3);
    const double colourOnly = FastestOf(Block(setting, true, true), 3);
    AlgorithmThread.Shutdown();
    if (whole <= 0)
        return;
    const double matching = std::max(0.0, whole - colourOnly);
    const double colour = std::max(0.0, whole - noColour);
    const double rest = std::max(0.0, whole - matching - colour);
    std::printf("  %-13s %6.0f ms: block matching %5.0f ms (%2.0f%%), colour pass %5.0f ms (%2.0f%%), "
                "conversions and edge smoothing %5.0f ms (%2.0f%%)\n",
                setting.name, whole * 1e3, matching * 1e3, 100 * matching / whole, colour * 1e3,
                100 * colour / whole, rest * 1e3, 100 * rest / whole);
}

// The steps that still run on one thread inside each run, timed alone on this one: the halving
// of the luminance and edge planes (smooth style only). The seam rows of the block matching (four
// block rows per band) run on the workers too unless a band is too short to keep two seams apart;
// everything else runs on the workers.
void PrintSerialSteps()
{
    ScopedPixelBuffer work, luma, edge;
    CopyBgra16Buffer(work, Fixture().noisy16);
    RgbToYcc16(work);
    ExtractChannel16(luma, work, 2);
    ExtractChannel16(edge, work, 3);
    const auto start = std::chrono::steady_clock::now();
    HalvePlane16(luma);
    HalvePlane16(edge);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::printf("  one-thread steps inside each run: halving of two planes (smooth style) %.0f ms (the seam rows of "
                "the block matching run on the workers)\n",
                ms);
}

void PrintSummary()
{
    const double noisyPsnr =
        Psnr(static_cast<const uint8_t*>(Fixture().noisy8->data), 4, static_cast<size_t>(kWidth) * 4);
    std::printf("\nNoise reduction, %dx%d photo-like picture, noise sigma %.0f; fastest round; PSNR in dB against the\n"
                "clean picture (noisy: %.2f)\n",
                kWidth, kHeight, kNoiseSigma, noisyPsnr);
    std::printf("%-66s %7s %8s %8s %6s\n", "who", "threads", "s", "PSNR", "+MiB");
    for (const OurSetting& setting : kOurs)
        for (int threads : {1, 8}) {
            const Figure f = Figures()[{setting.name, threads}];
            std::printf("%-66s %7d %8.3f %8.2f %6.0f\n", Describe(setting).c_str(), threads, f.seconds, f.psnr,
                        f.extraMiB);
        }
#ifdef DV_HAVE_OPENCV
    for (const CvSetting& setting : kCv)
        for (int threads : {1, 8}) {
            const Figure f = Figures()[{setting.name, threads}];
            std::printf("%-66s %7d %8.3f %8.2f %6.0f\n", Describe(setting).c_str(), threads, f.seconds, f.psnr,
                        f.extraMiB);
        }

    // Equal PSNR: ours at its best against the fastest OpenCV run (per thread count) that reaches it.
    const OurSetting& best = kOurs[kOursBest];
    std::printf("\nAt equal PSNR (ratio = ours / OpenCV; below 1: ours faster):\n");
    for (int threads : {1, 8}) {
        const Figure ours = Figures()[{best.name, threads}];
        const CvSetting* cheapest = nullptr;
        Figure cvFigure;
        for (const CvSetting& setting : kCv) {
            const Figure f = Figures()[{setting.name, threads}];
            if (f.seconds > 0 && f.psnr >= ours.psnr && (!cheapest || f.seconds < cvFigure.seconds)) {
                cheapest = &setting;
                cvFigure = f;
            }
        }
        if (ours.seconds <= 0 || !cheapest) {
            std::printf("  %d thread%s: no OpenCV run measured here reaches our %.2f dB\n", threads,
                        threads == 1 ? "" : "s", ours.psnr);
            continue;
        }
        std::printf("  %d thread%s: %s %.3f s at %.2f dB; fastest OpenCV reaching it: %s %.3f s at %.2f dB; "
                    "ratio %.3f (OpenCV / ours %.2f)\n",
                    threads, threads == 1 ? "" : "s", best.name, ours.seconds, ours.psnr, Describe(*cheapest).c_str(),
                    cvFigure.seconds, cvFigure.psnr, ours.seconds / cvFigure.seconds,
                    cvFigure.seconds / ours.seconds);
    }
    const Figure cvDefault = Figures()[{kCv[0].name, 8}];
    const Figure oursBest = Figures()[{best.name, 8}];
    if (cvDefault.seconds > 0 && oursBest.seconds > 0)
        std::printf("Ours at its best %s OpenCV's default PSNR: %.2f dB against %.2f dB (%+.2f dB); "
                    "OpenCV default / ours best in time: %.2f at 8 threads\n",
                    oursBest.psnr >= cvDefault.psnr ? "REACHES" : "does NOT reach", oursBest.psnr, cvDefault.psnr,
                    oursBest.psnr - cvDefault.psnr, cvDefault.seconds / oursBest.seconds);
#else
    std::printf("OpenCV is not linked: install libopencv-dev (scripts/bench.sh) for its figures\n");
#endif
    std::printf("\nWhere our time goes (eight workers, passes left out one at a time):\n");
    for (const OurSetting& setting : kOurs)
        PrintWhereTheTimeGoes(setting);
    PrintSerialSteps();
}

// --sweep: PSNR of every setting of our block (style, strength, colour pass, colour only) on the
// fixture, one line each, on three workers; for finding the best setting, not part of the normal run.
void Sweep()
{
    AlgorithmThread.Shutdown();
    AlgorithmThread.Start(3);
    ScopedPixelBuffer out;
    std::printf("style colour colourOnly strength psnr\n");
    for (int strength = 0; strength <= 100; ++strength) {
        for (int style = 0; style <= 2; ++style)
            for (int colour = 0; colour <= 1; ++colour) {
                NoiseReductionParams b = Block(style, strength, colour != 0, false);
                if (!RunOurs(b, out))
                    return;
                std::printf("%d %d %d %d %.3f\n", style, colour, 0, strength, Psnr16(out));
            }
        NoiseReductionParams b = Block(1, strength, true, true);
        if (!RunOurs(b, out))
            return;
        std::printf("%d %d %d %d %.3f\n", 1, 1, 1, strength, Psnr16(out));
        std::fflush(stdout);
    }
    AlgorithmThread.Shutdown();
}


#ifdef DV_HAVE_OPENCV
// --sweep-opencv: for each template and search window, h and hColor tuned for PSNR by turns of a
// line search over whole values 1..40, on three threads; one line per tried setting.
void SweepOpenCv()
{
    cv::setNumThreads(3);
    const PixelBuffer* noisy = Fixture().noisy8;
    cv::Mat bgra(kHeight, kWidth, CV_8UC4, noisy->data, static_cast<size_t>(kWidth) * 4);
    cv::Mat src;
    cv::cvtColor(bgra, src, cv::COLOR_BGRA2BGR);
    std::printf("template search h hColor psnr seconds\n");
    for (int tw : {3, 5, 7})
        for (int sw : {3, 5, 7, 9, 11, 13, 15, 21}) {
            if (sw < tw)
                continue;
            std::map<std::pair<int, int>, double> seen;
            auto psnrAt = [&](int h, int hc) {
                auto it = seen.find({h, hc});
                if (it != seen.end())
                    return it->second;
                cv::Mat dst;
                const auto start = std::chrono::steady_clock::now();
                cv::fastNlMeansDenoisingColored(src, dst, static_cast<float>(h), static_cast<float>(hc), tw, sw);
                const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                const double p = Psnr(dst.data, 3, dst.step);
                std::printf("%d %d %d %d %.3f %.3f\n", tw, sw, h, hc, p, secs);
                std::fflush(stdout);
                seen[{h, hc}] = p;
                return p;
            };
            int h = 10, hc = 10;
            double best = psnrAt(h, hc);
            for (int turn = 0; turn < 3; ++turn) {
                bool moved = false;
                for (int axis = 0; axis < 2; ++axis)
                    for (int dir : {-1, 1}) {
                        for (;;) {
                            const int nh = axis == 0 ? h + dir : h;
                            const int nc = axis == 1 ? hc + dir : hc;
                            if (nh < 1 || nc < 1 || nh > 40 || nc > 40)
                                break;
                            const double p = psnrAt(nh, nc);
                            if (p <= best)
                                break;
                            best = p;
                            h = nh;
                            hc = nc;
                            moved = true;
                        }
                    }
                if (!moved)
                    break;
            }
            std::printf("best %d %d %d %d %.3f\n", tw, sw, h, hc, best);
        }
}
#endif

}  // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::string(argv[1]) == "--sweep") {
        Fixture();
        Sweep();
        return 0;
    }
#ifdef DV_HAVE_OPENCV
    if (argc > 1 && std::string(argv[1]) == "--sweep-opencv") {
        Fixture();
        SweepOpenCv();
        return 0;
    }
#endif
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
