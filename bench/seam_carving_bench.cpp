// Content-aware narrowing of a 6000 x 4000 16-bit photo-like image by 10 % and by 25 %: the
// preparation with the carve (what print preparation and the dialog's first carve pay), and the
// carve alone from prepared maps (the dialog's later carves). From the same run ImageMagick's
// `convert -liquid-rescale` narrows the same pixels; its figure times the whole command (reading
// and writing a 16-bit PPM), so a plain `convert` copy of the same file is given as the baseline.
// A summary line on stderr prints our time beside ImageMagick's.
#include <benchmark/benchmark.h>

#include "bench_support.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "algorithms/filters/photo_fixtures.h"
#include "algorithms/resample/seam_carving.h"
#include "core/colour.h"

namespace {

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;

const PixelBuffer* Image()
{
    static ScopedPixelBuffer image;
    if (!image->data) {
        BuildGammaTables();
        ScopedPixelBuffer photo8;
        MakePhotoLike8(photo8, kWidth, kHeight);
        AddGaussianNoise8(photo8, 3.0, 11);
        ConvertToBgra16(image, photo8, kColourSpaceSrgb);
    }
    return image.get();
}

// Seconds per iteration of each figure, for the summary.
std::map<std::string, double>& Seconds()
{
    static std::map<std::string, double> seconds;
    return seconds;
}

std::string Key(const char* what, int percent)
{
    return std::string(what) + " " + std::to_string(percent) + "%";
}

int TargetWidth(int percent)
{
    return kWidth - kWidth * percent / 100;
}

ContentAwareScaleParams Block(int width, bool prepareOnly)
{
    ContentAwareScaleParams p{};
    p.size = sizeof p;
    p.targetWidth = width;
    p.targetHeight = kHeight;
    p.prepareOnly = prepareOnly;
    return p;
}

void SetMegapixels(benchmark::State& state)
{
    state.counters["Mpix/s"] = benchmark::Counter(static_cast<double>(kWidth) * kHeight / 1e6 * state.iterations(),
                                                  benchmark::Counter::kIsRate);
}

void BM_SeamCarvePrepareAndCarve(benchmark::State& state)
{
    const PixelBuffer* src = Image();
    const int percent = static_cast<int>(state.range(0));
    double total = 0;
    for (auto _ : state) {
        ScopedPixelBuffer dst;
        CContentAwareScale scale;
        ContentAwareScaleParams p = Block(TargetWidth(percent), false);
        scale.source = const_cast<PixelBuffer*>(src);
        scale.destination = dst;
        scale.params = &p;
        const auto start = std::chrono::steady_clock::now();
        const int result = scale.Run();
        const auto end = std::chrono::steady_clock::now();
        if (result != 1 || dst->width != TargetWidth(percent)) {
            state.SkipWithError("seam carving failed");
            return;
        }
        const double seconds = std::chrono::duration<double>(end - start).count();
        state.SetIterationTime(seconds);
        total += seconds;
    }
    Seconds()[Key("ours, prepare + carve", percent)] = total / static_cast<double>(state.iterations());
    SetMegapixels(state);
}

void BM_SeamCarveFromPreparedMaps(benchmark::State& state)
{
    const PixelBuffer* src = Image();
    const int percent = static_cast<int>(state.range(0));
    CContentAwareScale scale;
    ScopedPixelBuffer dst;
    ContentAwareScaleParams prepare = Block(TargetWidth(percent), true);
    scale.source = const_cast<PixelBuffer*>(src);
    scale.destination = dst;
    scale.params = &prepare;
    if (scale.Run() != 1) {
        state.SkipWithError("preparation failed");
        return;
    }
    ContentAwareScaleParams carve = Block(TargetWidth(percent), false);
    scale.params = &carve;
    double total = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const int result = scale.Run();
        const auto end = std::chrono::steady_clock::now();
        if (result != 1) {
            state.SkipWithError("carving failed");
            return;
        }
        const double seconds = std::chrono::duration<double>(end - start).count();
        state.SetIterationTime(seconds);
        total += seconds;
    }
    Seconds()[Key("ours, carve only", percent)] = total / static_cast<double>(state.iterations());
    SetMegapixels(state);
}

struct MagickFiles {
    std::filesystem::path folder, input, output;
    std::string error;
};

bool filesMade = false;

MagickFiles& Files()
{
    static MagickFiles files = [] {
        filesMade = true;
        MagickFiles f;
        if (!ToolAvailable({"/usr/bin/convert", "-version"})) {
            f.error = "ImageMagick's convert is not installed";
            return f;
        }
        f.folder = MakeBenchFolder("seam-carving-bench");
        if (f.folder.empty()) {
            f.error = "no temporary folder";
            return f;
        }
        f.input = f.folder / "in.ppm";
        f.output = f.folder / "out.ppm";
        if (!WritePpm16(f.input, Image()))
            f.error = "cannot write the comparison file";
        return f;
    }();
    return files;
}

void TimeMagick(benchmark::State& state, const std::vector<std::string>& args, const std::string& key)
{
    if (!Files().error.empty()) {
        state.SkipWithError(Files().error.c_str());
        return;
    }
    double total = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const bool ok = RunCommand(args, true);
        const auto end = std::chrono::steady_clock::now();
        if (!ok) {
            state.SkipWithError("the convert command failed (no liquid rescale in this ImageMagick?)");
            return;
        }
        const double seconds = std::chrono::duration<double>(end - start).count();
        state.SetIterationTime(seconds);
        total += seconds;
    }
    Seconds()[key] = total / static_cast<double>(state.iterations());
    SetMegapixels(state);
}

void BM_MagickLiquidRescale(benchmark::State& state)
{
    const int percent = static_cast<int>(state.range(0));
    const std::string geometry = std::to_string(TargetWidth(percent)) + "x" + std::to_string(kHeight) + "!";
    TimeMagick(state,
               {"/usr/bin/convert", Files().input.string(), "-liquid-rescale", geometry, Files().output.string()},
               Key("convert -liquid-rescale", percent));
}

void BM_MagickCopyBaseline(benchmark::State& state)
{
    TimeMagick(state, {"/usr/bin/convert", Files().input.string(), Files().output.string()}, "convert copy baseline");
}

}  // namespace

BENCHMARK(BM_SeamCarvePrepareAndCarve)->Arg(10)->Arg(25)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_SeamCarveFromPreparedMaps)->Arg(10)->Arg(25)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_MagickLiquidRescale)->Arg(10)->Arg(25)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_MagickCopyBaseline)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::fprintf(stderr, "seam carving of %d x %d, narrowed (seconds):\n", kWidth, kHeight);
    for (const auto& [what, seconds] : Seconds())
        std::fprintf(stderr, "  %-36s %8.3f\n", what.c_str(), seconds);
    if (filesMade && !Files().folder.empty())
        std::filesystem::remove_all(Files().folder);
    return 0;
}
