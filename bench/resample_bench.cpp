// Gaussian blur and resampling on a 6000 x 4000 16-bit image, and the exact two-times enlargement
// of a 1500 x 1000 image, in source megapixels per second. From the same run, libvips does the
// matching operation (`vips gaussblur`, `vips resize` with the matching kernel) on the same pixels;
// its figure times the whole command (load, operation, save of its native format), so a plain
// `vips copy` of the same files is given as the baseline. Run with libvips-tools installed.
#include <benchmark/benchmark.h>

#include "bench_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "algorithms/filters/gauss_blur.h"
#include "algorithms/resample/image_size.h"
#include "algorithms/resample/x2_enlarge.h"
#include "core/algorithm_thread.h"
#include "core/colour.h"
#include "support/image_fixtures.h"


namespace {

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;
constexpr int kSmallWidth = 1500;
constexpr int kSmallHeight = 1000;

const PixelBuffer* Image(bool small = false)
{
    static ScopedPixelBuffer large, little;
    PixelBuffer* image = small ? little.get() : large.get();
    if (!image->data)
        MakePatternBgra16(image, small ? kSmallWidth : kWidth, small ? kSmallHeight : kHeight, 23);
    return image;
}

void Prepare()
{
    BuildGammaTables();
    if (!AlgorithmThread.IsStarted())
        AlgorithmThread.Start();
}

void SetMegapixels(benchmark::State& state, bool small = false)
{
    const double pixels = small ? static_cast<double>(kSmallWidth) * kSmallHeight : static_cast<double>(kWidth) * kHeight;
    state.counters["Mpix/s"] = benchmark::Counter(pixels / 1e6 * state.iterations(), benchmark::Counter::kIsRate);
}

void BM_GaussBlur(benchmark::State& state)
{
    Prepare();
    ScopedPixelBuffer dst;
    const double sigma = static_cast<double>(state.range(0));
    for (auto _ : state) {
        CGaussBlur blur;
        if (!blur.BlurImage(Image(), dst, sigma))
            state.SkipWithError("blur failed");
    }
    SetMegapixels(state);
}

// range(0): kernel; range(1): target scale in percent.
void BM_ImageSize(benchmark::State& state)
{
    Prepare();
    ScopedPixelBuffer dst;
    const int width = static_cast<int>(kWidth * state.range(1) / 100);
    const int height = static_cast<int>(kHeight * state.range(1) / 100);
    for (auto _ : state) {
        CImageSize sizer;
        sizer.block.kernel = static_cast<int32_t>(state.range(0));
        sizer.block.sharpness = 75;
        sizer.block.detail = 35;
        if (!sizer.Resample(Image(), dst, width, height))
            state.SkipWithError("resample failed");
    }
    SetMegapixels(state);
}

void BM_TwoTimesEnlargement(benchmark::State& state)
{
    Prepare();
    ScopedPixelBuffer dst;
    for (auto _ : state) {
        C2XEnlarge enlarge;
        enlarge.source = const_cast<PixelBuffer*>(Image(true));
        enlarge.destination = dst;
        if (!enlarge.Run())
            state.SkipWithError("enlargement failed");
    }
    SetMegapixels(state, true);
}

// The comparison images in vips's native format (R, G, B of the same pixels).
struct VipsFiles {
    std::filesystem::path folder, image, small, output;
    std::string error;
};

bool filesMade = false;

const VipsFiles& Files()
{
    static VipsFiles files = [] {
        VipsFiles f;
        filesMade = true;
        f.folder = MakeBenchFolder("resample-bench");
        if (f.folder.empty()) {
            f.error = "cannot create a temporary folder";
            return f;
        }
        const auto ppm = f.folder / "image.ppm", smallPpm = f.folder / "small.ppm";
        if (!WritePpm16(ppm, Image()) || !WritePpm16(smallPpm, Image(true))) {
            f.error = "cannot write the comparison files";
            return f;
        }
        f.image = f.folder / "image.v";
        f.small = f.folder / "small.v";
        f.output = f.folder / "out.v";
        f.error = ConvertForVips({{ppm, f.image}, {smallPpm, f.small}});
        return f;
    }();
    return files;
}

bool VipsReady(benchmark::State& state)
{
    return ::VipsReady(state, Files().error);
}

void TimeVips(benchmark::State& state, const std::vector<std::string>& args, bool small = false)
{
    if (TimeCommand(state, args, "the vips command failed"))
        SetMegapixels(state, small);
}

void BM_VipsGaussBlur(benchmark::State& state)
{
    if (!VipsReady(state))
        return;
    TimeVips(state, {"vips", "gaussblur", Files().image.string(), Files().output.string(), std::to_string(state.range(0))});
}

// range(0): 2 linear, 3 cubic, 4 lanczos3 (the nearest to the detail-preserving kernel); range(1):
// scale in percent.
void BM_VipsResize(benchmark::State& state)
{
    if (!VipsReady(state))
        return;
    const char* kernel = state.range(0) == 2 ? "linear" : state.range(0) == 3 ? "cubic" : "lanczos3";
    TimeVips(state, {"vips", "resize", Files().image.string(), Files().output.string(),
                     std::to_string(state.range(1) / 100.0), "--kernel", kernel});
}

void BM_VipsTwoTimes(benchmark::State& state)
{
    if (!VipsReady(state))
        return;
    TimeVips(state, {"vips", "resize", Files().small.string(), Files().output.string(), "2", "--kernel", "lanczos3"},
             true);
}

void BM_VipsCopyBaseline(benchmark::State& state)
{
    if (!VipsReady(state))
        return;
    TimeVips(state, {"vips", "copy", Files().image.string(), Files().output.string()});
}

}  // namespace

BENCHMARK(BM_GaussBlur)->Arg(2)->Arg(10)->Arg(50)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ImageSize)
    ->ArgsProduct({{kResampleBilinear, kResampleBicubic, kResampleAdvanced}, {50, 150}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);
BENCHMARK(BM_TwoTimesEnlargement)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_VipsGaussBlur)->Arg(2)->Arg(10)->Arg(50)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_VipsResize)
    ->ArgsProduct({{2, 3, 4}, {50, 150}})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(2);
BENCHMARK(BM_VipsTwoTimes)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);
BENCHMARK(BM_VipsCopyBaseline)->Unit(benchmark::kMillisecond)->UseManualTime();

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    AlgorithmThread.Shutdown();
    if (filesMade && !Files().folder.empty())
        std::filesystem::remove_all(Files().folder);
    return 0;
}
