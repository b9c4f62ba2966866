// The free transform's final rendering of a 6000 x 4000 layer (scaled by 1.2 and turned by 15
// degrees) against ImageMagick's perspective distortion of the same picture onto the same corners,
// in the same run. ImageMagick's time includes reading and writing its files.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <sstream>

#include "bench_support.h"
#include "tools/transform_tool.h"

namespace {

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;

const PixelBuffer* Layer()
{
    static ScopedPixelBuffer image;
    if (!image->data && AllocBgra16Buffer(image, kWidth, kHeight))
        for (int y = 0; y < kHeight; ++y) {
            Bgra16Pixel* row = Bgra16Row(image, y);
            for (int x = 0; x < kWidth; ++x)
                row[x] = {static_cast<uint16_t>((x * 11) & 0xFFFF), static_cast<uint16_t>((y * 16) & 0xFFFF),
                          static_cast<uint16_t>(((x ^ y) * 97) & 0xFFFF), 0xFFFF};
        }
    return image.get();
}

const TransformFrame& Frame()
{
    static TransformFrame frame = [] {
        TransformFrame f;
        const double angle = 15 * 3.14159265358979 / 180, scale = 1.2;
        const double corner[4][2] = {{0, 0}, {kWidth, 0}, {0, kHeight}, {kWidth, kHeight}};
        for (int k = 0; k < 4; ++k) {
            const double x = (corner[k][0] - kWidth / 2.0) * scale, y = (corner[k][1] - kHeight / 2.0) * scale;
            f.corner[k] = {static_cast<int>(std::lround(4000 + x * std::cos(angle) - y * std::sin(angle))),
                           static_cast<int>(std::lround(3000 + x * std::sin(angle) + y * std::cos(angle)))};
        }
        return f;
    }();
    return frame;
}

void BM_FreeTransformFinal(benchmark::State& state)
{
    const PixelBuffer* layer = Layer();
    RECT box{};
    for (auto _ : state) {
        ScopedPixelBuffer out;  // the tool renders into a fresh image each time
        if (!RenderTransform(layer, Frame(), 1, out, &box)) {
            state.SkipWithError("the frame was refused");
            return;
        }
        benchmark::DoNotOptimize(out->data);
    }
    state.counters["Mpix/s"] = benchmark::Counter(static_cast<double>(box.right - box.left) * (box.bottom - box.top) / 1e6 *
                                                      state.iterations(),
                                                  benchmark::Counter::kIsRate);
}

void BM_ImageMagickPerspective(benchmark::State& state)
{
    if (!ToolAvailable({"convert", "-version"})) {
        state.SkipWithError("ImageMagick's convert is not installed");
        return;
    }
    static std::filesystem::path folder = MakeBenchFolder("dv-transform-bench");
    const std::filesystem::path in = folder / "layer.ppm", out = folder / "out.ppm";
    if (folder.empty() || (!std::filesystem::exists(in) && !WritePpm16(in, Layer()))) {
        state.SkipWithError("the comparison file could not be written");
        return;
    }
    RECT box;
    if (!TransformOutputBox(Frame(), &box)) {
        state.SkipWithError("the frame was refused");
        return;
    }
    std::ostringstream points;
    const double corner[4][2] = {{0, 0}, {kWidth, 0}, {0, kHeight}, {kWidth, kHeight}};
    for (int k = 0; k < 4; ++k)
        points << corner[k][0] << "," << corner[k][1] << " " << Frame().corner[k].x - box.left << ","
               << Frame().corner[k].y - box.top << " ";
    const std::vector<std::string> args = {"convert", in.string(), "-virtual-pixel", "transparent", "-define",
                                           "distort:viewport=" + std::to_string(box.right - box.left) + "x" +
                                               std::to_string(box.bottom - box.top) + "+0+0",
                                           "-distort", "Perspective", points.str(), "-depth", "16", out.string()};
    if (!TimeCommand(state, args, "ImageMagick failed"))
        return;
    state.counters["Mpix/s"] = benchmark::Counter(static_cast<double>(box.right - box.left) * (box.bottom - box.top) / 1e6 *
                                                      state.iterations(),
                                                  benchmark::Counter::kIsRate);
    std::fprintf(stderr, "ImageMagick -distort Perspective on %d x %d (file read and write included)\n", kWidth, kHeight);
}

}  // namespace

BENCHMARK(BM_FreeTransformFinal)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_ImageMagickPerspective)->Unit(benchmark::kMillisecond)->Iterations(2)->UseManualTime();

BENCHMARK_MAIN();
