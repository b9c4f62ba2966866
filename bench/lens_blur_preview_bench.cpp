// The lens blur dialog's preview on a 6000 x 4000 16-bit photo-like picture at its opening radius
// of 8: what one slider move costs, from the planes the dialog builds on the user-interface thread
// (the aperture plane and, outside the even depth, the 6000 x 4000 depth plane) to the blur on the
// tile workers into the live image. In the same run, with the same rounds, ImageMagick's
// `-morphology Convolve Disk:8` (normalised) on the same pixels, file read and write included.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "algorithms/filters/depth_plane.h"
#include "algorithms/filters/lens_blur.h"
#include "algorithms/filters/photo_fixtures.h"
#include "bench_support.h"
#include "core/algorithm_thread.h"
#include "core/colour.h"

namespace {

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;
constexpr int kRadius = 8;
constexpr int kRounds = 5;

PixelBuffer* Photo()
{
    static ScopedPixelBuffer photo16;
    if (!photo16->data) {
        BuildGammaTables();
        ScopedPixelBuffer photo8;
        MakePhotoLike8(photo8, kWidth, kHeight);
        ConvertToBgra16(photo16, photo8, kColourSpaceSrgb);
    }
    return photo16;
}

// A hexagon in the green channel of a 128-pixel Bgra8 cell, as the skin strip holds it.
PixelBuffer* ApertureCell()
{
    static ScopedPixelBuffer cell;
    if (!cell->data) {
        AllocBgra8Buffer(cell, kApertureSide, kApertureSide);
        for (int y = 0; y < kApertureSide; ++y)
            for (int x = 0; x < kApertureSide; ++x) {
                const double dx = std::abs(x + 0.5 - 64), dy = std::abs(y + 0.5 - 64);
                const bool inside = dy <= 52 && dx * 0.5 + dy * 0.8660254 <= 52;
                uint8_t* p = Bgra8PixelAddress(cell, x, y);
                p[0] = p[1] = p[2] = p[3] = inside ? 255 : 0;
            }
    }
    return cell;
}

void BM_LensBlurPreview(benchmark::State& state)
{
    const int mode = static_cast<int>(state.range(0));
    PixelBuffer* source = Photo();
    ScopedPixelBuffer live;
    CopyBgra16Buffer(live, source);  // the layer the preview writes, there before the dialog opens
    AlgorithmThread.Start();
    ScopedPixelBuffer aperture, depth;
    for (auto _ : state) {
        FreePixelBuffer(aperture);
        if (!ExtractChannel8(aperture, ApertureCell(), 1) ||
            (mode != kDepthPlain && !BuildDepthPlane(depth, kWidth, kHeight, mode, 500, 500, 500, 0, kRadius))) {
            state.SkipWithError("the planes could not be built");
            break;
        }
        LensBlurParams p{mode != kDepthPlain ? depth.get() : nullptr, aperture, static_cast<double>(kRadius),
                         3.14159265358979323846, 0};
        CLensBlur blur;
        if (!StartAlgorithm(&blur, source, live, &p, 0) || !AlgorithmThread.WaitUntilIdle(-1)) {
            state.SkipWithError("the lens blur did not run");
            break;
        }
    }
    state.counters["Mpix/s"] = benchmark::Counter(static_cast<double>(kWidth) * kHeight / 1e6 * state.iterations(),
                                                  benchmark::Counter::kIsRate);
    state.counters["workers"] = AlgorithmThread.WorkerCount();
    AlgorithmThread.Shutdown();
}

struct PeerFiles {
    std::filesystem::path folder, whole, output;
    bool ready = false;
};

const PeerFiles& Files()
{
    static PeerFiles files;
    if (files.folder.empty()) {
        files.folder = MakeBenchFolder("dv-lens-preview-bench");
        files.whole = files.folder / "whole.ppm";
        files.output = files.folder / "out.ppm";
        files.ready = !files.folder.empty() && WritePpm16(files.whole, Photo());
    }
    return files;
}

void BM_ImageMagickDisk8(benchmark::State& state)
{
    if (!ToolAvailable({"convert", "-version"})) {
        state.SkipWithError("ImageMagick's convert is not installed");
        return;
    }
    const PeerFiles& f = Files();
    if (!f.ready) {
        state.SkipWithError("the comparison file could not be written");
        return;
    }
    const std::vector<std::string> args = {"convert",  f.whole.string(), "-define", "convolve:scale=!", "-morphology",
                                           "Convolve", "Disk:8",         "-depth",  "16",               f.output.string()};
    if (!TimeCommand(state, args, "ImageMagick failed"))
        return;
    state.counters["Mpix/s"] = benchmark::Counter(static_cast<double>(kWidth) * kHeight / 1e6 * state.iterations(),
                                                  benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(BM_LensBlurPreview)->Arg(kDepthPlain)->Arg(kDepthTunnel)->Iterations(kRounds)->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_ImageMagickDisk8)->Iterations(kRounds)->Unit(benchmark::kMillisecond)->UseManualTime();

BENCHMARK_MAIN();
