// The cut-out editor's hot paths: the mask view's best-fit render of a 6000 x 4000 working image
// (and, from the same run, `vips resize` of that image to the same scale), and a mask-brush stroke
// of 200 segments of 100 pixels, timed per segment.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "bench/bench_support.h"
#include "core/colour.h"
#include "masking/mask_render.h"
#include "masking/mask_tool.h"
#include "support/image_fixtures.h"

namespace {

constexpr int kImageWidth = 6000;
constexpr int kImageHeight = 4000;
// The view of a 1600 x 1000 window: the right-hand column, the zoom bar and the status line off.
constexpr int kAreaWidth = 1350;
constexpr int kAreaHeight = 940;

struct Picture {
    ScopedPixelBuffer image;
    bool ready = false;
};

Picture& Working()
{
    static Picture picture;
    static bool made = false;
    if (!made) {
        made = true;
        BuildGammaTables();
        picture.ready = MakePatternBgra16(picture.image, kImageWidth, kImageHeight, 11);
        if (picture.ready)
            for (int i = 0; i < kImageWidth * kImageHeight; i += 3)
                Bgra16Pixels(picture.image)[i].a = static_cast<uint16_t>(i * 7);
    }
    return picture;
}

double FitScale()
{
    return MaskFitScale(kAreaWidth, kAreaHeight, kImageWidth, kImageHeight);
}

void BM_MaskViewRenderFit(benchmark::State& state)
{
    Picture& p = Working();
    if (!p.ready) {
        state.SkipWithError("cannot make the picture");
        return;
    }
    MaskRenderInput input;
    input.image = p.image;
    input.source = {0, 0, kImageWidth, kImageHeight};
    input.scale = FitScale();
    input.mode = kMaskViewNormal;
    ScopedPixelBuffer display;  // the view keeps its display picture between renders
    for (auto _ : state)
        benchmark::DoNotOptimize(RenderMaskDisplay(input, display));
    state.counters["display_MP/s"] = benchmark::Counter(
        static_cast<double>(display->width) * display->height * state.iterations() / 1e6, benchmark::Counter::kIsRate);
    state.SetLabel("scale " + std::to_string(input.scale) + ", " + std::to_string(display->width) + " x " +
                   std::to_string(display->height));
}

struct VipsFiles {
    std::filesystem::path folder, source, output;
    std::string error;
};

bool filesMade = false;

const VipsFiles& Files()
{
    static VipsFiles files = [] {
        filesMade = true;
        VipsFiles f;
        f.folder = MakeBenchFolder("mask-view-bench");
        const std::filesystem::path& folder = f.folder;
        if (folder.empty() || !Working().ready) {
            f.error = "cannot prepare the picture";
            return f;
        }
        const auto ppm = folder / "working.ppm";
        if (!WritePpm16(ppm, Working().image)) {
            f.error = "cannot write the picture";
            return f;
        }
        f.source = folder / "working.v";
        f.output = folder / "out.v";
        f.error = ConvertForVips({{ppm, f.source}});
        return f;
    }();
    return files;
}

void BM_VipsResizeFit(benchmark::State& state)
{
    const VipsFiles& f = Files();
    if (!VipsReady(state, f.error))
        return;
    const double scale = FitScale();
    if (!TimeCommand(state, {"vips", "resize", f.source.string(), f.output.string(), std::to_string(scale)},
                     "vips resize failed"))
        return;
    state.SetLabel("scale " + std::to_string(scale));
}

class StrokeBrush : public CMaskFreePaint {};

void BM_MaskBrushStrokePerSegment(benchmark::State& state)
{
    constexpr int kSegments = 200;
    constexpr int kSegmentLength = 100;
    ScopedPixelBuffer image;
    if (!MakePatternBgra16(image, 4000, 3000, 5)) {
        state.SkipWithError("cannot make the picture");
        return;
    }
    MaskWorkspace space;
    if (!space.SetImage(image)) {
        state.SkipWithError("cannot set the picture");
        return;
    }
    StrokeBrush brush;
    brush.Attach(&space, nullptr);
    brush.SetRecordsUndo(false);
    if (!brush.Activate()) {
        state.SkipWithError("cannot activate the brush");
        return;
    }
    brush.SetBrushValues(static_cast<int32_t>(state.range(0)), brush.Brush().opacity, brush.Brush().softness);
    brush.RebuildTip();
    // The tool keeps its snapshot between strokes: the first stroke of a page also pays for that
    // buffer's pages, later ones only copy into it.
    brush.BeginStroke();
    brush.EndStroke();
    int64_t segments = 0;
    for (auto _ : state) {
        brush.SetPaintIn(false);
        brush.BeginStroke();
        POINT at{200, 1500};
        for (int i = 0; i < kSegments; ++i) {
            // A zigzag across the picture: 100 pixels a segment.
            const POINT next{at.x + 80, at.y + (i % 2 ? 60 : -60)};
            brush.StrokeSegment(at, next);
            at = next.x > 3800 ? POINT{200, next.y} : next;
        }
        brush.EndStroke();
        segments += kSegments;
    }
    // Seconds per segment (the rate inverted).
    state.counters["s/segment"] =
        benchmark::Counter(static_cast<double>(segments), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetItemsProcessed(segments);
    state.SetLabel("brush " + std::to_string(brush.Brush().size) + " px, " + std::to_string(kSegmentLength) +
                   "-px segments");
}

}  // namespace

BENCHMARK(BM_MaskViewRenderFit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VipsResizeFit)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_MaskBrushStrokePerSegment)->Arg(30)->Arg(100)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (filesMade && !Files().folder.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(Files().folder, ec);
    }
    return 0;
}
