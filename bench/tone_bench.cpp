// Tone adjustments on a 6000 x 4000 16-bit image, in megapixels per second, with libvips applying a
// lookup table (`vips maplut`) to the same image from the same run for comparison. The vips figure
// times the whole command (load, map, save of its native format), so it is also given against a
// plain `vips copy` of the same files; run it with libvips-tools installed.
#include <benchmark/benchmark.h>

#include "bench_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "algorithms/tone/auto_level.h"
#include "algorithms/tone/colour_adjust.h"
#include "algorithms/tone/curves.h"
#include "algorithms/tone/film_adjust.h"
#include "algorithms/tone/tone_lut.h"
#include "core/algorithm_thread.h"
#include "core/colour.h"
#include "support/image_fixtures.h"


namespace {

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;

const PixelBuffer* Image()
{
    static ScopedPixelBuffer image;
    if (!image->data)
        MakePatternBgra16(image, kWidth, kHeight, 17);
    return image;
}

// An S-shaped curve, the kind a user draws.
const ToneLut& Curve()
{
    static ToneLut table = [] {
        ToneLut t = MakeIdentityLut();
        ApplySineToneToLut(t.data(), -0.05);
        return t;
    }();
    return table;
}

void Prepare()
{
    BuildGammaTables();
    if (!AlgorithmThread.IsStarted())
        AlgorithmThread.Start();
    Image();
    Curve();
}

void SetMegapixels(benchmark::State& state)
{
    state.counters["Mpix/s"] = benchmark::Counter(static_cast<double>(kWidth) * kHeight / 1e6 * state.iterations(),
                                                  benchmark::Counter::kIsRate);
}

int RunAlgorithm(CAlgorithm& algorithm, PixelBuffer* dst, void* params)
{
    algorithm.source = const_cast<PixelBuffer*>(Image());
    algorithm.destination = dst;
    algorithm.params = params;
    return algorithm.Run();
}

void BM_Curves(benchmark::State& state)
{
    Prepare();
    ScopedPixelBuffer dst;
    CurveParams p{};
    p.size = sizeof(CurveParams);
    p.channelMode = kCurveAll;
    p.entryCount = kToneLutSize;
    p.tables = Curve().data();
    for (auto _ : state) {
        CCurve curve;
        if (!RunAlgorithm(curve, dst, &p))
            state.SkipWithError("curves failed");
    }
    SetMegapixels(state);
}

void BM_AutoLevels(benchmark::State& state)
{
    Prepare();
    ScopedPixelBuffer dst;
    for (auto _ : state)
        if (!CAutoLevel().AutoLevels(Image(), dst, 2.0))
            state.SkipWithError("levels failed");
    SetMegapixels(state);
}

void BM_ColourAdjustment(benchmark::State& state)
{
    Prepare();
    ScopedPixelBuffer dst;
    ColorAdjustParams p{};
    p.size = sizeof(ColorAdjustParams);
    p.hue = 10;
    p.saturation = 25;
    p.lightness = 5;
    for (auto _ : state) {
        CColorAdjust adjust;
        if (!RunAlgorithm(adjust, dst, &p))
            state.SkipWithError("colour adjustment failed");
    }
    SetMegapixels(state);
}

void BM_FilmAdjustment(benchmark::State& state)
{
    Prepare();
    ScopedPixelBuffer dst;
    FilmAdjustParams p{28, {}, 3, -20, 500, 20, 30, 20};
    for (auto _ : state) {
        CAFilmAdjust film;
        if (!RunAlgorithm(film, dst, &p))
            state.SkipWithError("film adjustment failed");
    }
    SetMegapixels(state);
}

// The comparison files: the same pixels (R, G, B) and the same curve, converted once into vips's
// native format so that the timed commands do little parsing.
struct VipsFiles {
    std::filesystem::path folder, image, lut, output;
    std::string error;
};

bool WriteNetpbm16(const std::filesystem::path& path, const char* magic, int width, int height, int channels,
                   const std::function<uint16_t(size_t, int)>& sample)
{
    std::ofstream out(path, std::ios::binary);
    out << magic << "\n" << width << " " << height << "\n65535\n";
    std::vector<uint8_t> row(static_cast<size_t>(width) * channels * 2);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < channels; ++c) {
                const uint16_t v = sample(static_cast<size_t>(y) * width + x, c);
                row[(static_cast<size_t>(x) * channels + c) * 2] = static_cast<uint8_t>(v >> 8);
                row[(static_cast<size_t>(x) * channels + c) * 2 + 1] = static_cast<uint8_t>(v);
            }
        out.write(reinterpret_cast<const char*>(row.data()), static_cast<std::streamsize>(row.size()));
    }
    return static_cast<bool>(out);
}

bool filesMade = false;

const VipsFiles& Files()
{
    static VipsFiles files = [] {
        VipsFiles f;
        filesMade = true;
        f.folder = MakeBenchFolder("tone-bench");
        if (f.folder.empty()) {
            f.error = "cannot create a temporary folder";
            return f;
        }
        const Bgra16Pixel* p = Bgra16Pixels(Image());
        const ToneLut& curve = Curve();
        const auto ppm = f.folder / "image.ppm", pgm = f.folder / "lut.pgm";
        if (!WriteNetpbm16(ppm, "P6", kWidth, kHeight, 3,
                           [&](size_t i, int c) { return c == 0 ? p[i].r : c == 1 ? p[i].g : p[i].b; }) ||
            !WriteNetpbm16(pgm, "P5", kToneLutSize, 1, 1, [&](size_t i, int) { return curve[i]; })) {
            f.error = "cannot write the comparison files";
            return f;
        }
        f.image = f.folder / "image.v";
        f.lut = f.folder / "lut.v";
        f.output = f.folder / "out.v";
        f.error = ConvertForVips({{ppm, f.image}, {pgm, f.lut}});
        return f;
    }();
    return files;
}

void TimeVips(benchmark::State& state, const std::vector<std::string>& args)
{
    if (TimeCommand(state, args, "the vips command failed"))
        SetMegapixels(state);
}

bool VipsReady(benchmark::State& state)
{
    Image();
    return ::VipsReady(state, Files().error);
}

void BM_VipsMaplut(benchmark::State& state)
{
    if (!VipsReady(state))
        return;
    const VipsFiles& f = Files();
    TimeVips(state, {"vips", "maplut", f.image.string(), f.output.string(), f.lut.string()});
}

void BM_VipsCopyBaseline(benchmark::State& state)
{
    if (!VipsReady(state))
        return;
    const VipsFiles& f = Files();
    TimeVips(state, {"vips", "copy", f.image.string(), f.output.string()});
}

}  // namespace

BENCHMARK(BM_Curves)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AutoLevels)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ColourAdjustment)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FilmAdjustment)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_VipsMaplut)->Unit(benchmark::kMillisecond)->UseManualTime();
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
