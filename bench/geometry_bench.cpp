// Free rotation, lens correction, the four-corner shape transform and the mesh warp on a 6000 x 4000
// 16-bit image, in source megapixels per second. From the same run, where OpenCV is linked, its
// bilinear warpAffine, remap (with the same radial map) and warpPerspective on the same pixels
// (4-channel 16-bit, transparent border), single-threaded like ours and with its default threads.
#include <benchmark/benchmark.h>

#include "bench_support.h"

#include <cmath>
#include <cstdio>
#include <vector>

#include "algorithms/resample/free_rotation.h"
#include "algorithms/resample/mesh_transform.h"
#include "support/image_fixtures.h"

#ifdef DV_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;
constexpr double kAngle = 0.3;
constexpr double kAmount = 0.5;

const PixelBuffer* Image()
{
    static ScopedPixelBuffer image;
    if (!image->data)
        MakePatternBgra16(image, kWidth, kHeight, 5);
    return image;
}

void SetMegapixels(benchmark::State& state)
{
    state.counters["Mpix/s"] =
        benchmark::Counter(static_cast<double>(kWidth) * kHeight / 1e6 * state.iterations(), benchmark::Counter::kIsRate);
}

int RunOn(CAlgorithm& algorithm, PixelBuffer* destination, void* params)
{
    algorithm.source = const_cast<PixelBuffer*>(Image());
    algorithm.destination = destination;
    algorithm.params = params;
    return algorithm.Run();
}

// range(0): crop flag.
void BM_Rotate(benchmark::State& state)
{
    ScopedPixelBuffer dst;
    RotateParams block = MakeRotateParams(kAngle, state.range(0) != 0);
    for (auto _ : state) {
        CRotate rotate;
        if (!RunOn(rotate, dst, &block))
            state.SkipWithError("rotation failed");
    }
    SetMegapixels(state);
}

void BM_BarrelDistort(benchmark::State& state)
{
    ScopedPixelBuffer dst;
    BarrelDistortParams block = MakeBarrelDistortParams(kAmount, state.range(0) != 0);
    for (auto _ : state) {
        CBarrelDistort barrel;
        if (!RunOn(barrel, dst, &block))
            state.SkipWithError("lens correction failed");
    }
    SetMegapixels(state);
}

const ShapeCorner kShape[4] = {{400, 150}, {5600, 300}, {100, 3900}, {5900, 3700}};

// range(0): sampling step.
void BM_ShapeTransform(benchmark::State& state)
{
    ScopedPixelBuffer dst;
    ShapeTransformParams block = MakeShapeTransformParams(kShape, kWidth, kHeight, static_cast<int>(state.range(0)));
    for (auto _ : state) {
        CShapeTransform shape;
        if (!RunOn(shape, dst, &block))
            state.SkipWithError("shape transform failed");
    }
    SetMegapixels(state);
}

void BM_MeshTransform(benchmark::State& state)
{
    ScopedPixelBuffer dst;
    const int cell = 100, columns = kWidth / cell + 1, rows = kHeight / cell + 1;
    std::vector<MeshNode> nodes(static_cast<size_t>(columns) * rows);
    for (size_t i = 0; i < nodes.size(); ++i)
        nodes[i] = {7.0 * std::sin(i * 0.37), 5.0 * std::cos(i * 0.91)};
    CMeshTransform mesh;
    mesh.SetMesh(nodes.data(), cell, columns, rows);
    for (auto _ : state) {
        if (!RunOn(mesh, dst, nullptr))
            state.SkipWithError("mesh warp failed");
    }
    SetMegapixels(state);
}

BENCHMARK(BM_Rotate)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BarrelDistort)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ShapeTransform)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MeshTransform)->Unit(benchmark::kMillisecond)->UseRealTime();

#ifdef DV_HAVE_OPENCV
cv::Mat ImageMat()
{
    const PixelBuffer* image = Image();
    return cv::Mat(image->height, image->width, CV_16UC4, image->data);
}

// range(0): OpenCV threads (0: its default).
void SetThreads(benchmark::State& state)
{
    cv::setNumThreads(state.range(0) == 0 ? -1 : static_cast<int>(state.range(0)));
    state.SetLabel(state.range(0) == 0 ? "opencv default threads" : "opencv 1 thread");
}

void BM_OpenCvWarpAffine(benchmark::State& state)
{
    SetThreads(state);
    const cv::Mat src = ImageMat();
    const double s = std::sin(kAngle), c = std::cos(kAngle);
    const int outWidth = static_cast<int>(std::fabs(kWidth * c) + std::fabs(kHeight * s));
    const int outHeight = static_cast<int>(std::fabs(kHeight * c) + std::fabs(kWidth * s));
    // Output to source, as ours: sx = dx c + dy s + cx, sy = -dx s + dy c + cy.
    const cv::Matx23d inverse(c, s, kWidth / 2 - c * (outWidth / 2) - s * (outHeight / 2), -s, c,
                              kHeight / 2 + s * (outWidth / 2) - c * (outHeight / 2));
    cv::Mat dst;
    for (auto _ : state)
        cv::warpAffine(src, dst, inverse, cv::Size(outWidth, outHeight), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP,
                       cv::BORDER_CONSTANT, cv::Scalar::all(0));
    SetMegapixels(state);
}

void BM_OpenCvRemapBarrel(benchmark::State& state)
{
    SetThreads(state);
    const cv::Mat src = ImageMat();
    const double diagonal = std::hypot(kWidth, kHeight), g = 1 - kAmount / 5;
    cv::Mat mapX(kHeight, kWidth, CV_32FC1), mapY(kHeight, kWidth, CV_32FC1);
    cv::Mat dst;
    // The map is rebuilt every round: ours computes its positions in the run too.
    for (auto _ : state) {
        for (int y = 0; y < kHeight; ++y) {
            float* mx = mapX.ptr<float>(y);
            float* my = mapY.ptr<float>(y);
            const double v = (y - kHeight * 0.5) / diagonal;
            for (int x = 0; x < kWidth; ++x) {
                const double u = (x - kWidth * 0.5) / diagonal;
                const double scale = (1 + kAmount * (u * u + v * v)) * g * diagonal;
                mx[x] = static_cast<float>(u * scale + kWidth * 0.5);
                my[x] = static_cast<float>(v * scale + kHeight * 0.5);
            }
        }
        cv::remap(src, dst, mapX, mapY, cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar::all(0));
    }
    SetMegapixels(state);
}

void BM_OpenCvWarpPerspective(benchmark::State& state)
{
    SetThreads(state);
    const cv::Mat src = ImageMat();
    const cv::Point2f from[4] = {{0, 0}, {kWidth, 0}, {0, kHeight}, {kWidth, kHeight}};
    cv::Point2f to[4];
    for (int k = 0; k < 4; ++k)
        to[k] = cv::Point2f(static_cast<float>(kShape[k].x), static_cast<float>(kShape[k].y));
    const cv::Mat matrix = cv::getPerspectiveTransform(from, to);
    cv::Mat dst;
    for (auto _ : state)
        cv::warpPerspective(src, dst, matrix, cv::Size(kWidth, kHeight), cv::INTER_LINEAR, cv::BORDER_CONSTANT,
                            cv::Scalar::all(0));
    SetMegapixels(state);
}

BENCHMARK(BM_OpenCvWarpAffine)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenCvRemapBarrel)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenCvWarpPerspective)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
#else
void BM_OpenCvMissing(benchmark::State& state)
{
    for (auto _ : state) {
    }
    state.SkipWithError("OpenCV is not linked: install libopencv-dev (scripts/bench.sh) for the peer figures");
}
BENCHMARK(BM_OpenCvMissing);
#endif

}  // namespace

BENCHMARK_MAIN();
