// Selections of a 6000 x 4000 document: the colour-range mask (a hue band with midtones, and every
// criterion with the edge strength) and the ellipse selection's plane, each into a fresh plane as
// the tools allocate it, against ImageMagick splitting the same picture into its hue, saturation
// and lightness planes (`convert in.png -colorspace HSL -separate`), in the same run. ImageMagick's
// figure includes decoding the PNG file; the row BM_ImageMagickDecodeOnly times that alone.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>

#include "bench_support.h"
#include "core/colour.h"
#include "core/document.h"
#include "tools/colour_range.h"
#include "tools/selection_tools.h"

namespace {

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;

// A photo-like picture: hues across, lightness down, a little texture.
COVDoc& Document()
{
    static COVDoc doc;
    if (doc.LayerCount() == 0) {
        BuildGammaTables();
        ScopedPixelBuffer image;
        if (!AllocBgra16Buffer(image, kWidth, kHeight))
            return doc;
        for (int y = 0; y < kHeight; ++y) {
            Bgra16Pixel* row = Bgra16Row(image, y);
            for (int x = 0; x < kWidth; ++x) {
                const int t = (x * 7 + y * 3) & 0x3FF;
                row[x] = {static_cast<uint16_t>((x * 11 + t) & 0xFFFF), static_cast<uint16_t>((y * 16 + t * 5) & 0xFFFF),
                          static_cast<uint16_t>(((x ^ y) * 97) & 0xFFFF), 0xFFFF};
            }
        }
        doc.AddLayerTaking(image, u"photo", -1);
        doc.width = kWidth;
        doc.height = kHeight;
        doc.SetCurrentLayer(0);
    }
    return doc;
}

void RunMask(benchmark::State& state, const ColourRangeCriteria& criteria)
{
    COVDoc& doc = Document();
    for (auto _ : state) {
        ScopedPixelBuffer mask;
        if (!ComputeColourRangeMask(doc, criteria, mask)) {
            state.SkipWithError("the mask could not be computed");
            return;
        }
        benchmark::DoNotOptimize(mask->data);
    }
    state.counters["Mpix/s"] =
        benchmark::Counter(static_cast<double>(kWidth) * kHeight / 1e6 * state.iterations(), benchmark::Counter::kIsRate);
}

void BM_ColourRangeSkinPreset(benchmark::State& state)
{
    const ColourRangePreset& skin = kColourRangePresets[6];
    ColourRangeCriteria c;
    c.useHue = 1;
    c.useMidtone = 1;
    for (int i = 0; i < 4; ++i)
        c.corners[i] = skin.corners[i];
    c.offset = skin.offset;
    RunMask(state, c);
}

void BM_ColourRangeAllCriteriaWithEdge(benchmark::State& state)
{
    ColourRangeCriteria c;
    c.useHue = c.useHighlight = c.useMidtone = c.useShadow = c.useEdge = 1;
    RunMask(state, c);
}

void BM_EllipseSelection(benchmark::State& state)
{
    for (auto _ : state) {
        ScopedPixelBuffer plane;
        if (!BuildEllipsePlane(plane, kWidth, kHeight, {100, 100, kWidth - 100, kHeight - 100})) {
            state.SkipWithError("the ellipse could not be built");
            return;
        }
        benchmark::DoNotOptimize(plane->data);
    }
    state.counters["Mpix/s"] =
        benchmark::Counter(static_cast<double>(kWidth) * kHeight / 1e6 * state.iterations(), benchmark::Counter::kIsRate);
}

// The picture as a 16-bit PNG file, written once.
std::filesystem::path PngFile(benchmark::State& state)
{
    static std::filesystem::path png;
    if (!png.empty())
        return png;
    if (!ToolAvailable({"convert", "-version"})) {
        state.SkipWithError("ImageMagick's convert is not installed");
        return {};
    }
    const std::filesystem::path folder = MakeBenchFolder("dv-selection-bench");
    const std::filesystem::path ppm = folder / "in.ppm", file = folder / "in.png";
    if (folder.empty() || !WritePpm16(ppm, &Document().GetLayer(0)->pixels) ||
        !RunCommand({"convert", ppm.string(), "-define", "png:compression-level=1", file.string()})) {
        state.SkipWithError("the comparison file could not be written");
        return {};
    }
    std::filesystem::remove(ppm);
    png = file;
    return png;
}

void BM_ImageMagickHslSeparate(benchmark::State& state)
{
    const std::filesystem::path in = PngFile(state);
    if (in.empty())
        return;
    if (TimeCommand(state, {"convert", in.string(), "-colorspace", "HSL", "-separate", "null:"}, "ImageMagick failed"))
        std::fprintf(stderr, "ImageMagick -colorspace HSL -separate on %d x %d (PNG decoding included)\n", kWidth,
                     kHeight);
}

void BM_ImageMagickDecodeOnly(benchmark::State& state)
{
    const std::filesystem::path in = PngFile(state);
    if (in.empty())
        return;
    TimeCommand(state, {"convert", in.string(), "null:"}, "ImageMagick failed");
}

}  // namespace

BENCHMARK(BM_ColourRangeSkinPreset)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ColourRangeAllCriteriaWithEdge)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_EllipseSelection)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ImageMagickHslSeparate)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();
BENCHMARK(BM_ImageMagickDecodeOnly)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

BENCHMARK_MAIN();
