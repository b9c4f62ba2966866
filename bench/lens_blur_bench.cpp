// Lens blur with a disc aperture on a 6000 x 4000 16-bit photo-like image at radius 8, 32 and 64,
// run on the tile workers as the editor runs it, in megapixels per second. In the same run the
// same pixels go through ImageMagick's `-morphology Convolve Disk:<r>` (normalised). ImageMagick's
// cost grows with the full (2r + 1)^2 kernel, so from radius 32 on it is timed on a centre crop of
// 1500 x 1000 and its rate is printed per megapixel of that crop.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "algorithms/filters/lens_blur.h"
#include "algorithms/filters/photo_fixtures.h"
#include "bench_support.h"
#include "core/algorithm_thread.h"
#include "core/colour.h"

namespace {

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;
constexpr int kCropWidth = 1500;
constexpr int kCropHeight = 1000;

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

PixelBuffer* DiscAperture()
{
    static ScopedPixelBuffer disc;
    if (!disc->data) {
        AllocPlane8Buffer(disc, kApertureSide, kApertureSide);
        for (int y = 0; y < kApertureSide; ++y)
            for (int x = 0; x < kApertureSide; ++x) {
                const double dx = x + 0.5 - 64, dy = y + 0.5 - 64;
                disc->data[y * kApertureSide + x] = dx * dx + dy * dy <= 64.0 * 64.0 ? 255 : 0;
            }
    }
    return disc;
}

void BM_LensBlur(benchmark::State& state)
{
    PixelBuffer* source = Photo();
    AlgorithmThread.Start();
    ScopedPixelBuffer destination;
    LensBlurParams p{nullptr, DiscAperture(), static_cast<double>(state.range(0)), 0.0, 0};
    for (auto _ : state) {
        CLensBlur blur;
        if (!StartAlgorithm(&blur, source, destination, &p, 0) || !AlgorithmThread.WaitUntilIdle(-1))
            state.SkipWithError("the lens blur did not run");
    }
    state.counters["Mpix/s"] = benchmark::Counter(static_cast<double>(kWidth) * kHeight / 1e6 * state.iterations(),
                                                  benchmark::Counter::kIsRate);
    state.counters["workers"] = AlgorithmThread.WorkerCount();
    std::fprintf(stderr, "lens blur radius %d: %d x %d\n", static_cast<int>(state.range(0)), kWidth, kHeight);
    AlgorithmThread.Shutdown();
}

// The input files for ImageMagick: the whole picture and its centre crop, written once.
struct PeerFiles {
    std::filesystem::path folder, whole, crop, output;
    bool ready = false;
};

const PeerFiles& Files()
{
    static PeerFiles files;
    if (files.folder.empty()) {
        files.folder = MakeBenchFolder("dv-lens-blur-bench");
        files.whole = files.folder / "whole.ppm";
        files.crop = files.folder / "crop.ppm";
        files.output = files.folder / "out.ppm";
        ScopedPixelBuffer crop;
        AllocBgra16Buffer(crop, kCropWidth, kCropHeight);
        const PixelBuffer* photo = Photo();
        for (int y = 0; y < kCropHeight; ++y)
            for (int x = 0; x < kCropWidth; ++x)
                Bgra16Row(crop, y)[x] = Bgra16Row(photo, y + (kHeight - kCropHeight) / 2)[x + (kWidth - kCropWidth) / 2];
        files.ready = !files.folder.empty() && WritePpm16(files.whole, photo) && WritePpm16(files.crop, crop);
    }
    return files;
}

void BM_ImageMagickDisk(benchmark::State& state)
{
    const int radius = static_cast<int>(state.range(0));
    const bool cropped = radius >= 32;
    if (!ToolAvailable({"convert", "-version"})) {
        state.SkipWithError("ImageMagick's convert is not installed");
        return;
    }
    const PeerFiles& f = Files();
    if (!f.ready) {
        state.SkipWithError("the comparison files could not be written");
        return;
    }
    const std::vector<std::string> args = {"convert", (cropped ? f.crop : f.whole).string(), "-define",
                                           "convolve:scale=!", "-morphology", "Convolve",
                                           "Disk:" + std::to_string(radius), "-depth", "16", f.output.string()};
    if (!TimeCommand(state, args, "ImageMagick failed"))
        return;
    const double pixels = cropped ? static_cast<double>(kCropWidth) * kCropHeight : static_cast<double>(kWidth) * kHeight;
    state.counters["Mpix/s"] = benchmark::Counter(pixels / 1e6 * state.iterations(), benchmark::Counter::kIsRate);
    std::fprintf(stderr, "ImageMagick Disk:%d on %s (%s)\n", radius, cropped ? "a 1500 x 1000 crop" : "6000 x 4000",
                 "file read and write included");
}

}  // namespace

BENCHMARK(BM_LensBlur)->Arg(8)->Arg(32)->Arg(64)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_ImageMagickDisk)
    ->Arg(8)
    ->Arg(32)
    ->Arg(64)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseManualTime();

BENCHMARK_MAIN();
