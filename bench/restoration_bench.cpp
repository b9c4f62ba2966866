// Restoration on 6000 x 4000 photos: inpainting a hole in a noisy periodic texture and aligning a
// turned and shifted shot, each beside OpenCV on the same pixels (cv::inpaint, findTransformECC)
// when OpenCV is linked. Each prints its quality figure beside the time: the hole's mean error in
// 8-bit levels, and the largest distance between the found and the true position of nine points.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "algorithms/filters/inpaint.h"
#include "algorithms/filters/photo_align.h"
#include "algorithms/filters/restoration_fixtures.h"
#include "core/colour.h"

#ifdef DV_HAVE_OPENCV
#include <opencv2/imgproc.hpp>
#include <opencv2/photo.hpp>
#include <opencv2/video/tracking.hpp>
#endif

namespace {

constexpr int kWidth = 6000, kHeight = 4000;
constexpr int kHoleX = 2900, kHoleY = 1900, kHoleSide = 160;
constexpr double kNoise = 600.0;
// The turn moves the far corners about 13 px against the centre, inside the block search reach of
// 16 px around the global shift.
constexpr double kTurnDegrees = 0.2, kMoveX = 9.0, kMoveY = -5.0;

struct InpaintScene {
    ScopedPixelBuffer truth, source, mask;
    bool ready = false;
};

InpaintScene& Scene()
{
    static InpaintScene scene;
    if (scene.ready)
        return scene;
    MakeNoisyPeriodic16(scene.truth, kWidth, kHeight, kNoise, 17);
    CopyBgra16Buffer(scene.source, scene.truth);
    AllocPlane8Buffer(scene.mask, kWidth, kHeight);
    std::memset(scene.mask->data, 0, static_cast<size_t>(kWidth) * kHeight);
    for (int y = kHoleY; y < kHoleY + kHoleSide; ++y)
        for (int x = kHoleX; x < kHoleX + kHoleSide; ++x) {
            // A round hole, so no side lines up with the texture's period.
            const int dx = x - kHoleX - kHoleSide / 2, dy = y - kHoleY - kHoleSide / 2;
            if (dx * dx + dy * dy > kHoleSide * kHoleSide / 4)
                continue;
            scene.mask->data[static_cast<size_t>(y) * kWidth + x] = 255;
            Bgra16Row(scene.source, y)[x] = {0, 65535, 0, 65535};
        }
    scene.ready = true;
    return scene;
}

// Mean |d| over B, G, R inside the hole, in 8-bit levels (16-bit values >> 8).
template <typename Read>
double HoleError8(const InpaintScene& scene, Read read)
{
    double sum = 0;
    int64_t count = 0;
    for (int y = kHoleY; y < kHoleY + kHoleSide; ++y)
        for (int x = kHoleX; x < kHoleX + kHoleSide; ++x) {
            if (!scene.mask->data[static_cast<size_t>(y) * kWidth + x])
                continue;
            const Bgra16Pixel t = Bgra16Row(scene.truth, y)[x];
            int got[3];
            read(x, y, got);
            sum += std::abs(got[0] - (t.b >> 8)) + std::abs(got[1] - (t.g >> 8)) + std::abs(got[2] - (t.r >> 8));
            count += 3;
        }
    return sum / static_cast<double>(count);
}

void BM_Inpaint(benchmark::State& state)
{
    InpaintScene& scene = Scene();
    const int patch = static_cast<int>(state.range(0));
    double error = 0;
    for (auto _ : state) {
        state.PauseTiming();
        ScopedPixelBuffer mask, result;
        AllocPlane8Buffer(mask, kWidth, kHeight);
        std::memcpy(mask->data, scene.mask->data, static_cast<size_t>(kWidth) * kHeight);
        state.ResumeTiming();
        CImageInpainting inpaint;
        InpaintParams block{mask, patch, 0, 1, 0};
        inpaint.source = scene.source;
        inpaint.destination = result;
        inpaint.params = &block;
        if (!inpaint.Run()) {
            state.SkipWithError("inpainting failed");
            return;
        }
        state.PauseTiming();
        error = HoleError8(scene, [&](int x, int y, int* out) {
            const Bgra16Pixel p = Bgra16Row(result, y)[x];
            out[0] = p.b >> 8;
            out[1] = p.g >> 8;
            out[2] = p.r >> 8;
        });
        state.ResumeTiming();
    }
    state.counters["hole_error_8bit"] = error;
    std::fprintf(stderr, "inpaint cell %d: hole error %.2f levels (8-bit)\n", patch, error);
}
BENCHMARK(BM_Inpaint)->Arg(16)->Arg(32)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

#ifdef DV_HAVE_OPENCV
void BM_OpenCvInpaint(benchmark::State& state)
{
    InpaintScene& scene = Scene();
    cv::Mat image(kHeight, kWidth, CV_8UC3), mask(kHeight, kWidth, CV_8UC1, scene.mask->data), result;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const Bgra16Pixel p = Bgra16Row(scene.source, y)[x];
            image.at<cv::Vec3b>(y, x) = cv::Vec3b(p.b >> 8, p.g >> 8, p.r >> 8);
        }
    const int method = state.range(0) ? cv::INPAINT_TELEA : cv::INPAINT_NS;
    for (auto _ : state)
        cv::inpaint(image, mask, result, 3.0, method);
    const double error = HoleError8(scene, [&](int x, int y, int* out) {
        const cv::Vec3b p = result.at<cv::Vec3b>(y, x);
        out[0] = p[0];
        out[1] = p[1];
        out[2] = p[2];
    });
    state.counters["hole_error_8bit"] = error;
    std::fprintf(stderr, "cv::inpaint %s: hole error %.2f levels (8-bit)\n", method == cv::INPAINT_TELEA ? "Telea" : "NS",
                 error);
}
BENCHMARK(BM_OpenCvInpaint)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
#endif

// The reference photo and the moving one: turned by kTurnDegrees about the centre and moved, sampled
// bilinearly in double precision. A reference point (x, y) lies at Truth(x, y) in the moving photo.
struct AlignScene {
    ScopedPixelBuffer reference, moving;
    bool ready = false;
};

void Truth(double x, double y, double* u, double* v)
{
    const double c = std::cos(kTurnDegrees * M_PI / 180.0), s = std::sin(kTurnDegrees * M_PI / 180.0);
    const double cx = kWidth / 2.0, cy = kHeight / 2.0;
    *u = c * (x - cx) - s * (y - cy) + cx + kMoveX;
    *v = s * (x - cx) + c * (y - cy) + cy + kMoveY;
}

AlignScene& Photos()
{
    static AlignScene scene;
    if (scene.ready)
        return scene;
    MakeTexturedPhoto8(scene.reference, kWidth, kHeight, 31);
    AllocBgra8Buffer(scene.moving, kWidth, kHeight);
    const double c = std::cos(kTurnDegrees * M_PI / 180.0), s = std::sin(kTurnDegrees * M_PI / 180.0);
    const double cx = kWidth / 2.0, cy = kHeight / 2.0;
    for (int v = 0; v < kHeight; ++v)
        for (int u = 0; u < kWidth; ++u) {
            // Inverse of Truth: where the moving pixel (u, v) comes from in the reference.
            const double du = u - cx - kMoveX, dv = v - cy - kMoveY;
            const double x = std::clamp(c * du + s * dv + cx, 0.0, kWidth - 1.001);
            const double y = std::clamp(-s * du + c * dv + cy, 0.0, kHeight - 1.001);
            const int x0 = static_cast<int>(x), y0 = static_cast<int>(y);
            const double fx = x - x0, fy = y - y0;
            uint8_t* out = Bgra8PixelAddress(scene.moving, u, v);
            for (int k = 0; k < 3; ++k) {
                const double top = Bgra8PixelAddress(scene.reference, x0, y0)[k] * (1 - fx) +
                                   Bgra8PixelAddress(scene.reference, x0 + 1, y0)[k] * fx;
                const double bottom = Bgra8PixelAddress(scene.reference, x0, y0 + 1)[k] * (1 - fx) +
                                      Bgra8PixelAddress(scene.reference, x0 + 1, y0 + 1)[k] * fx;
                out[k] = static_cast<uint8_t>(std::lround(top * (1 - fy) + bottom * fy));
            }
            out[3] = 255;
        }
    scene.ready = true;
    return scene;
}

// Largest distance between where a matrix puts nine spread points and where they truly lie.
double WorstPointError(const double m[6])
{
    double worst = 0;
    for (double y : {400.0, 2000.0, 3600.0})
        for (double x : {600.0, 3000.0, 5400.0}) {
            double u, v;
            Truth(x, y, &u, &v);
            worst = std::max(worst, std::hypot(m[0] * x + m[1] * y + m[2] - u, m[3] * x + m[4] * y + m[5] - v));
        }
    return worst;
}

void BM_Align(benchmark::State& state)
{
    AlignScene& scene = Photos();
    double error = 0;
    for (auto _ : state) {
        CShakeMap shake;
        ShakeMapParams block{{1, 2, 1, 0}, scene.reference, scene.moving};
        shake.params = &block;
        if (!shake.Run()) {
            state.SkipWithError("alignment failed");
            return;
        }
        const double m[6] = {shake.matrix.m0, shake.matrix.m1, shake.matrix.m2,
                             shake.matrix.m3, shake.matrix.m4, shake.matrix.m5};
        error = WorstPointError(m);
    }
    state.counters["worst_point_error_px"] = error;
    std::fprintf(stderr, "alignment: worst point error %.3f px\n", error);
}
BENCHMARK(BM_Align)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

#ifdef DV_HAVE_OPENCV
// ECC on the grey planes of the same pixels, affine motion; its warp maps the template (the
// reference) into the input (the moving photo), the same direction as our matrix.
void BM_OpenCvFindTransformEcc(benchmark::State& state)
{
    AlignScene& scene = Photos();
    auto grey = [](const PixelBuffer* image) {
        cv::Mat out(kHeight, kWidth, CV_8UC1);
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                const uint8_t* p = Bgra8PixelAddress(image, x, y);
                out.at<uint8_t>(y, x) = static_cast<uint8_t>((6 * p[1] + 3 * p[2] + p[0]) / 10);
            }
        return out;
    };
    const cv::Mat reference = grey(scene.reference), moving = grey(scene.moving);
    double error = 0;
    for (auto _ : state) {
        cv::Mat warp = cv::Mat::eye(2, 3, CV_32F);
        try {
            cv::findTransformECC(reference, moving, warp, cv::MOTION_AFFINE,
                                 cv::TermCriteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 50, 1e-6), cv::noArray(),
                                 5);
        } catch (const cv::Exception& e) {
            state.SkipWithError(e.what());
            return;
        }
        const double m[6] = {warp.at<float>(0, 0), warp.at<float>(0, 1), warp.at<float>(0, 2),
                             warp.at<float>(1, 0), warp.at<float>(1, 1), warp.at<float>(1, 2)};
        error = WorstPointError(m);
    }
    state.counters["worst_point_error_px"] = error;
    std::fprintf(stderr, "findTransformECC: worst point error %.3f px\n", error);
}
BENCHMARK(BM_OpenCvFindTransformEcc)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
#else
void BM_OpenCvPeersMissing(benchmark::State& state)
{
    for (auto _ : state) {
    }
    state.SkipWithError("OpenCV not linked: install libopencv-dev (scripts/bench.sh does) for cv::inpaint and findTransformECC");
}
BENCHMARK(BM_OpenCvPeersMissing);
#endif

}  // namespace

int main(int argc, char** argv)
{
    BuildGammaTables();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
