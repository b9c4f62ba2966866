// The final runs of the straightening and content-aware resize dialogs on a 6000 x 4000 16-bit
// photo-like image, beside ImageMagick on the same pixels in the same run: a turn by 7.5 degrees
// (the dialog's run with auto crop, the copy into the layer and the opaque alpha) against
// `convert -rotate 7.5`, and narrowing to 75 % (the dialog's analysis pass, then its carve) against
// `convert -liquid-rescale 75x100%`. ImageMagick's figures time whole commands that read and write
// a 16-bit PPM, so a plain `convert` copy of the same file is given as the baseline. A summary on
// stderr prints the figures side by side.
#include <benchmark/benchmark.h>

#include "bench_support.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "algorithms/filters/photo_fixtures.h"
#include "algorithms/resample/free_rotation.h"
#include "algorithms/resample/seam_carving.h"
#include "core/colour.h"

namespace {

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;
constexpr double kDegrees = 7.5;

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

std::map<std::string, double>& Seconds()
{
    static std::map<std::string, double> seconds;
    return seconds;
}

template <typename Fn>
void TimeOurs(benchmark::State& state, const std::string& key, Fn&& run)
{
    double total = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const bool ok = run();
        const auto end = std::chrono::steady_clock::now();
        if (!ok) {
            state.SkipWithError((key + " failed").c_str());
            return;
        }
        const double seconds = std::chrono::duration<double>(end - start).count();
        state.SetIterationTime(seconds);
        total += seconds;
    }
    Seconds()[key] = total / static_cast<double>(state.iterations());
}

void BM_DialogRotate(benchmark::State& state)
{
    TimeOurs(state, "ours, rotate 7.5 + crop", [] {
        // Fresh buffers, as the dialog allocates its result and the layer's copy.
        ScopedPixelBuffer result, layer;
        RotateParams block = MakeRotateParams(kDegrees * 3.1415926 / 180, true);
        CRotate rotate;
        rotate.source = const_cast<PixelBuffer*>(Image());
        rotate.destination = result;
        rotate.params = &block;
        if (rotate.Run() != 1 || !CopyBgra16Buffer(layer, result))
            return false;
        Bgra16Pixel* px = Bgra16Pixels(layer);
        for (int64_t i = 0; i < int64_t{layer->width} * layer->height; ++i)
            px[i].a = 65535;
        return true;
    });
}

void BM_DialogNarrow(benchmark::State& state)
{
    TimeOurs(state, "ours, analyse + narrow to 75%", [] {
        ScopedPixelBuffer result;
        CContentAwareScale scale;
        ContentAwareScaleParams block{};
        block.size = sizeof block;
        block.prepareOnly = 1;
        scale.source = const_cast<PixelBuffer*>(Image());
        scale.destination = result;
        scale.params = &block;
        if (scale.Run() != 1)
            return false;
        block.prepareOnly = 0;
        block.targetWidth = kWidth * 75 / 100;
        block.targetHeight = kHeight;
        return scale.Run() == 1 && result->width == kWidth * 75 / 100;
    });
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
        f.folder = MakeBenchFolder("geometry-dialogs-bench");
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

void TimeMagick(benchmark::State& state, std::vector<std::string> options, const std::string& key)
{
    if (!Files().error.empty()) {
        state.SkipWithError(Files().error.c_str());
        return;
    }
    std::vector<std::string> args{"/usr/bin/convert", Files().input.string()};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(Files().output.string());
    double total = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const bool ok = RunCommand(args, true);
        const auto end = std::chrono::steady_clock::now();
        if (!ok) {
            state.SkipWithError("the convert command failed");
            return;
        }
        const double seconds = std::chrono::duration<double>(end - start).count();
        state.SetIterationTime(seconds);
        total += seconds;
    }
    Seconds()[key] = total / static_cast<double>(state.iterations());
}

void BM_MagickRotate(benchmark::State& state)
{
    TimeMagick(state, {"-rotate", "7.5"}, "convert -rotate 7.5");
}

void BM_MagickLiquidRescale(benchmark::State& state)
{
    TimeMagick(state, {"-liquid-rescale", "75x100%"}, "convert -liquid-rescale 75x100%");
}

void BM_MagickCopyBaseline(benchmark::State& state)
{
    TimeMagick(state, {}, "convert copy baseline");
}

}  // namespace

BENCHMARK(BM_DialogRotate)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_MagickRotate)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_DialogNarrow)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_MagickLiquidRescale)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_MagickCopyBaseline)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::fprintf(stderr, "geometry dialogs' final runs on %d x %d (seconds):\n", kWidth, kHeight);
    for (const auto& [what, seconds] : Seconds())
        std::fprintf(stderr, "  %-36s %8.3f\n", what.c_str(), seconds);
    if (filesMade && !Files().folder.empty())
        std::filesystem::remove_all(Files().folder);
    return 0;
}
