// Cut-out from strokes on a 6000 x 4000 photo: a soft orange ellipse of known alpha over a
// textured background, an inside cross drawn on it and an outside stroke along the frame. Times
// stroke growing, inside/outside matting and the two together, and, in the same run and from the
// same strokes, OpenCV's grabCut (when the OpenCV development package is installed). Each prints
// its mean alpha error against the known alpha, over the whole photo and over the soft edge.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "algorithms/filters/inout_matting.h"
#include "algorithms/filters/stroke_grow.h"
#include "core/algorithm_thread.h"
#include "core/colour.h"

#ifdef DV_HAVE_OPENCV
#include <opencv2/imgproc.hpp>
#endif

namespace {

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;
constexpr double kEdgeSoftness = 6.0;  // pixels over which the ellipse's alpha falls from 1 to 0

struct Scene {
    ScopedPixelBuffer photo;       // Bgra16
    ScopedPixelBuffer photo8;      // Bgra8, for the peer
    ScopedPixelBuffer strokes;     // Plane8: 0, 1 outside, 3 inside
    std::vector<uint8_t> alpha;    // the known alpha
};

Scene& TheScene()
{
    static Scene scene;
    if (scene.photo->data)
        return scene;
    BuildGammaTables();
    AllocBgra8Buffer(scene.photo8, kWidth, kHeight);
    AllocPlane8Buffer(scene.strokes, kWidth, kHeight);
    scene.alpha.assign(static_cast<size_t>(kWidth) * kHeight, 0);
    const double cx = kWidth / 2.0, cy = kHeight / 2.0, rx = kWidth * 0.26, ry = kHeight * 0.27;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            // Distance outside the ellipse, approximately in pixels.
            const double u = (x - cx) / rx, v = (y - cy) / ry;
            const double edge = (std::sqrt(u * u + v * v) - 1.0) * std::min(rx, ry);
            const double a = std::clamp(0.5 - edge / kEdgeSoftness, 0.0, 1.0);
            const double tb = 90 + 40 * std::sin(x * 0.004) + 20 * std::sin((x + y) * 0.013);
            const double tg = 120 + 35 * std::cos(y * 0.005) + 15 * std::sin(x * 0.011 - y * 0.007);
            const double tr = 80 + 30 * std::sin((x - y) * 0.003) + 10 * std::cos(y * 0.017);
            uint8_t* p = Bgra8PixelAddress(scene.photo8, x, y);
            p[0] = static_cast<uint8_t>(std::lround(40 * a + tb * (1 - a)));
            p[1] = static_cast<uint8_t>(std::lround(130 * a + tg * (1 - a)));
            p[2] = static_cast<uint8_t>(std::lround(235 * a + tr * (1 - a)));
            p[3] = 255;
            const size_t i = static_cast<size_t>(y) * kWidth + x;
            scene.alpha[i] = static_cast<uint8_t>(std::lround(a * 255));
            const bool frame = x < 8 || y < 8 || x >= kWidth - 8 || y >= kHeight - 8;
            const bool cross = (std::abs(y - cy) < 6 && std::abs(x - cx) < rx * 0.5) ||
                               (std::abs(x - cx) < 6 && std::abs(y - cy) < ry * 0.5);
            scene.strokes->data[i] = frame ? kStrokeOutside : cross ? kStrokeInside : kStrokeNone;
        }
    }
    ConvertToBgra16(scene.photo, scene.photo8, kColourSpaceSrgb);
    return scene;
}

struct AlphaError {
    double all, edge;
};

template <typename AlphaAt>
AlphaError MeasureAlpha(const Scene& scene, AlphaAt alphaAt)
{
    double total = 0, edgeTotal = 0;
    int64_t edgeCount = 0;
    const size_t count = scene.alpha.size();
    for (size_t i = 0; i < count; ++i) {
        const double error = std::abs(alphaAt(i) - scene.alpha[i]);
        total += error;
        if (scene.alpha[i] > 0 && scene.alpha[i] < 255) {
            edgeTotal += error;
            ++edgeCount;
        }
    }
    return AlphaError{total / static_cast<double>(count), edgeCount ? edgeTotal / static_cast<double>(edgeCount) : 0};
}

void SetMegapixels(benchmark::State& state)
{
    state.counters["Mpix/s"] = benchmark::Counter(static_cast<double>(kWidth) * kHeight / 1e6 * state.iterations(),
                                                  benchmark::Counter::kIsRate);
}

void ReportError(benchmark::State& state, const char* who, AlphaError error)
{
    state.counters["alpha_err"] = error.all;
    state.counters["edge_alpha_err"] = error.edge;
    std::fprintf(stderr, "%s: mean alpha error %.2f, on the soft edge %.2f (of 255)\n", who, error.all, error.edge);
}

void BM_StrokeGrow(benchmark::State& state)
{
    Scene& scene = TheScene();
    for (auto _ : state) {
        ScopedPixelBuffer sure, possible;
        CStrokeGrow grow;
        if (!grow.Grow(scene.strokes, sure, possible, scene.photo)) {
            state.SkipWithError("stroke growing failed");
            return;
        }
        benchmark::DoNotOptimize(sure->data);
    }
    SetMegapixels(state);
}

void BM_StrokeGrowAndInOutMatting(benchmark::State& state)
{
    Scene& scene = TheScene();
    AlgorithmThread.Start();
    ScopedPixelBuffer result;
    for (auto _ : state) {
        ScopedPixelBuffer sure, possible;
        CStrokeGrow grow;
        CopyBgra16Buffer(result, scene.photo);
        InOutParams params{};
        params.size = sizeof(InOutParams);
        CInOutMatting matting;
        matting.source = scene.photo;
        matting.destination = result;
        matting.params = &params;
        if (!grow.Grow(scene.strokes, sure, possible, scene.photo)) {
            state.SkipWithError("stroke growing failed");
            return;
        }
        params.surePlane = sure;
        params.possiblePlane = possible;
        if (!matting.Run()) {
            state.SkipWithError("matting failed");
            return;
        }
    }
    SetMegapixels(state);
    state.counters["workers"] = AlgorithmThread.WorkerCount();
    ReportError(state, "stroke growing + in/out matting",
                MeasureAlpha(scene, [&](size_t i) { return Bgra16Pixels(result)[i].a / 257.0; }));
    AlgorithmThread.Shutdown();
}

#ifdef DV_HAVE_OPENCV
// grabCut from the same strokes: inside strokes are sure foreground, outside strokes sure
// background, everything else probably background; one iteration (it takes minutes at this size).
void BM_OpenCvGrabCut(benchmark::State& state)
{
    Scene& scene = TheScene();
    cv::Mat bgra(kHeight, kWidth, CV_8UC4, scene.photo8->data);
    cv::Mat bgr;
    cv::cvtColor(bgra, bgr, cv::COLOR_BGRA2BGR);
    cv::Mat mask(kHeight, kWidth, CV_8UC1);
    for (auto _ : state) {
        for (int y = 0; y < kHeight; ++y) {
            uint8_t* row = mask.ptr<uint8_t>(y);
            const uint8_t* strokes = scene.strokes->data + static_cast<size_t>(y) * kWidth;
            for (int x = 0; x < kWidth; ++x)
                row[x] = strokes[x] == kStrokeInside ? cv::GC_FGD : strokes[x] == kStrokeOutside ? cv::GC_BGD
                                                                                                   : cv::GC_PR_BGD;
        }
        cv::Mat bgdModel, fgdModel;
        cv::grabCut(bgr, mask, cv::Rect(), bgdModel, fgdModel, static_cast<int>(state.range(0)),
                    cv::GC_INIT_WITH_MASK);
    }
    SetMegapixels(state);
    ReportError(state, "OpenCV grabCut", MeasureAlpha(scene, [&](size_t i) {
                    const uint8_t m = mask.data[i];
                    return (m == cv::GC_FGD || m == cv::GC_PR_FGD) ? 255.0 : 0.0;
                }));
}
BENCHMARK(BM_OpenCvGrabCut)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);
#else
void BM_OpenCvGrabCut(benchmark::State& state)
{
    state.SkipWithError("OpenCV development package not installed (scripts/bench.sh installs libopencv-dev)");
}
BENCHMARK(BM_OpenCvGrabCut);
#endif

}  // namespace

BENCHMARK(BM_StrokeGrow)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_StrokeGrowAndInOutMatting)->Unit(benchmark::kMillisecond)->Iterations(2);

BENCHMARK_MAIN();
