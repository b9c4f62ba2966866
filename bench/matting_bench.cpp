// Chroma keying of a 6000 x 4000 16-bit green-screen photo (a textured subject in front of a noisy,
// saturated green backdrop), on the tile workers as the cut-out page runs it, in megapixels per
// second: the page's default edge radius 2, the largest radius 8, and radius 8 with a feather.
// The matting refinement is timed on its own with the undecided band the key leaves.
// When OpenCV is linked, a plain HSV range key with a blurred mask runs on the same pixels for
// scale (it unmixes no colours and refines no edges).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>

#include "algorithms/filters/chroma_key.h"
#include "algorithms/filters/matting_refine.h"
#include "core/algorithm_thread.h"
#include "core/colour.h"

#ifdef DV_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;
constexpr Bgra16Pixel kScreen = {100, 65000, 100, 65535};

PixelBuffer* GreenScreenPhoto()
{
    static ScopedPixelBuffer photo;
    if (!photo->data) {
        BuildGammaTables();
        AllocBgra16Buffer(photo, kWidth, kHeight);
        std::mt19937 random(5);
        for (int y = 0; y < kHeight; ++y) {
            Bgra16Pixel* row = Bgra16Row(photo, y);
            for (int x = 0; x < kWidth; ++x) {
                const int n = static_cast<int>(random() % 536);
                Bgra16Pixel p = {static_cast<uint16_t>(kScreen.b + n / 8), static_cast<uint16_t>(kScreen.g + n),
                                 static_cast<uint16_t>(kScreen.r + n / 8), 65535};
                // A head-and-shoulders subject: an ellipse over a wide rectangle, with a soft rim.
                const double ex = (x - 3000.0) / 1100.0, ey = (y - 1500.0) / 1300.0;
                const double head = std::sqrt(ex * ex + ey * ey);
                const bool body = y > 2500 && x > 1200 && x < 4800;
                if (head < 1.0 || body) {
                    p = {static_cast<uint16_t>(9000 + (x * 97 + y * 13) % 18000),
                         static_cast<uint16_t>(7000 + (y * 53) % 11000),
                         static_cast<uint16_t>(28000 + ((x + y) * 31) % 32000), 65535};
                } else if (head < 1.002) {
                    p.r = 30000;
                    p.g = 40000;
                }
                row[x] = p;
            }
        }
    }
    return photo;
}

ChromaKeyParams ScreenKey(int edgeRadius, int feather)
{
    ChromaKeyParams block = DefaultChromaKeyParams();
    block.keyColors[0] = kScreen;
    block.keyCount = 1;
    block.toleranceBelow = 5000;
    block.toleranceAbove = 3333;
    block.edgeRadius = static_cast<uint8_t>(edgeRadius);
    block.featherRadius = static_cast<uint8_t>(feather);
    block.reflectionRemoval = 30;
    return block;
}

void SetRates(benchmark::State& state)
{
    state.counters["Mpix/s"] = benchmark::Counter(static_cast<double>(kWidth) * kHeight / 1e6 * state.iterations(),
                                                  benchmark::Counter::kIsRate);
    state.counters["workers"] = AlgorithmThread.WorkerCount();
}

void BM_ChromaKey(benchmark::State& state)
{
    PixelBuffer* source = GreenScreenPhoto();
    ChromaKeyParams block = ScreenKey(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    AlgorithmThread.Start();
    ScopedPixelBuffer destination;
    CChromakey key;  // one object for every run, as the page keeps it
    for (auto _ : state) {
        if (!StartAlgorithm(&key, source, destination, &block, 0) || !AlgorithmThread.WaitUntilIdle(-1) ||
            !destination->data)
            state.SkipWithError("the chroma key did not run");
    }
    SetRates(state);
    int64_t transparent = 0;
    for (int32_t i = 0; i < destination->pixelCount; ++i)
        transparent += Bgra16Pixels(destination)[i].a == 0;
    state.counters["transparent %"] = 100.0 * static_cast<double>(transparent) / destination->pixelCount;
    AlgorithmThread.Shutdown();
}
BENCHMARK(BM_ChromaKey)->Args({2, 0})->Args({8, 0})->Args({8, 2})->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// The refinement alone, 5 iterations over the band the key leaves undecided (about 6 pixels
// around the subject's outline).
void BM_MattingRefine(benchmark::State& state)
{
    PixelBuffer* image = GreenScreenPhoto();
    ScopedPixelBuffer alpha, known;
    AllocPlane8Buffer(alpha, kWidth, kHeight);
    AllocPlane8Buffer(known, kWidth, kHeight);
    int64_t undecided = 0;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const double ex = (x - 3000.0) / 1100.0, ey = (y - 1500.0) / 1300.0;
            const double head = std::sqrt(ex * ex + ey * ey);
            const bool near = std::fabs(head - 1.0) < 0.003;
            const size_t i = static_cast<size_t>(y) * kWidth + x;
            alpha->data[i] = head < 1.0 || (y > 2500 && x > 1200 && x < 4800) ? 255 : 0;
            known->data[i] = near ? 0 : 255;
            if (near) {
                alpha->data[i] = 128;
                ++undecided;
            }
        }
    AlgorithmThread.Start();
    for (auto _ : state) {
        MattingParams block{};
        block.size = sizeof(block);
        block.image = image;
        block.alpha = alpha;
        block.known = known;
        block.iterations = 5;
        CLaplasianMattingOptimize refine;
        refine.source = image;
        refine.params = &block;
        if (!refine.Run())
            state.SkipWithError("the refinement failed");
    }
    SetRates(state);
    state.counters["undecided"] = static_cast<double>(undecided);
    AlgorithmThread.Shutdown();
}
BENCHMARK(BM_MattingRefine)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

#ifdef DV_HAVE_OPENCV
// OpenCV: 16-bit linear to 8-bit, HSV, an inRange mask around the key's hue, a Gaussian feather.
void BM_OpenCvHsvKey(benchmark::State& state)
{
    PixelBuffer* source = GreenScreenPhoto();
    cv::Mat bgra16(kHeight, kWidth, CV_16UC4, source->data);
    cv::Mat bgr8, hsv, mask, soft;
    for (auto _ : state) {
        cv::Mat bgr16;
        cv::cvtColor(bgra16, bgr16, cv::COLOR_BGRA2BGR);
        bgr16.convertTo(bgr8, CV_8U, 1.0 / 257.0);
        cv::cvtColor(bgr8, hsv, cv::COLOR_BGR2HSV);
        cv::inRange(hsv, cv::Scalar(45, 80, 40), cv::Scalar(75, 255, 255), mask);
        cv::bitwise_not(mask, mask);
        cv::GaussianBlur(mask, soft, cv::Size(5, 5), 1.0);
        benchmark::DoNotOptimize(soft.data);
    }
    SetRates(state);
    state.counters["threads"] = cv::getNumThreads();
}
BENCHMARK(BM_OpenCvHsvKey)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
#else
void BM_OpenCvHsvKey(benchmark::State& state)
{
    state.SkipWithError("OpenCV is not linked (scripts/bench.sh installs libopencv-dev)");
}
BENCHMARK(BM_OpenCvHsvKey);
#endif

}  // namespace

BENCHMARK_MAIN();
