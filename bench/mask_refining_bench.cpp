// The re-matte brush on a 24-megapixel photo: a stroke of 200 segments of 100 pixels with six
// object and six backdrop samples (36 sample pairs for every covered pixel), timed per segment.
// The plain mask brush's stroke over the same path runs in the same rounds as the figure to
// compare with: no outside program re-mattes from colour samples.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "core/colour.h"
#include "masking/mask_brushes.h"
#include "masking/mask_tool.h"
#include "support/image_fixtures.h"

namespace {

constexpr int kPhotoWidth = 6000;
constexpr int kPhotoHeight = 4000;
constexpr int kStrokeSegments = 200;

const PixelBuffer* Photo()
{
    static ScopedPixelBuffer image;
    static bool made = false;
    if (!made) {
        made = true;
        BuildGammaTables();
        if (!MakePatternBgra16(image, kPhotoWidth, kPhotoHeight, 17))
            FreePixelBuffer(image);
    }
    return image->data ? image.get() : nullptr;
}

// A zigzag across the photo, 100 pixels a segment.
template <typename Tool>
void Stroke(Tool& tool)
{
    tool.BeginStroke();
    POINT at{300, 2000};
    for (int i = 0; i < kStrokeSegments; ++i) {
        const POINT next{at.x + 80, at.y + (i % 2 ? 60 : -60)};
        tool.StrokeSegment(at, next);
        at = next.x > kPhotoWidth - 300 ? POINT{300, next.y} : next;
    }
    tool.EndStroke();
}

template <typename Tool>
bool Prepare(benchmark::State& state, MaskWorkspace& space, Tool& tool)
{
    const PixelBuffer* photo = Photo();
    if (!photo || !space.SetImage(photo)) {
        state.SkipWithError("cannot make the photo");
        return false;
    }
    tool.Attach(&space, nullptr);
    tool.SetRecordsUndo(false);
    if (!tool.Activate()) {
        state.SkipWithError("cannot activate the brush");
        return false;
    }
    tool.SetBrushValues(static_cast<int32_t>(state.range(0)), 100, 50);
    tool.RebuildTip();
    // The snapshot buffer stays from stroke to stroke: only the page's first stroke pays for it.
    tool.BeginStroke();
    tool.EndStroke();
    return true;
}

void Report(benchmark::State& state, int64_t segments, int size)
{
    state.counters["s/segment"] =
        benchmark::Counter(static_cast<double>(segments), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetItemsProcessed(segments);
    state.SetLabel("brush " + std::to_string(size) + " px, 100-px segments, 24 MP");
}

void BM_ReMatteStrokePerSegment(benchmark::State& state)
{
    MaskWorkspace space;
    CMaskReMatte matte;
    if (!Prepare(state, space, matte))
        return;
    // Six samples of each kind from the photo's own colours.
    for (int i = 0; i < kMatteSampleLimit; ++i) {
        matte.AddSample({100 + 700 * i, 500}, true);
        matte.AddSample({150 + 700 * i, 3500}, false);
    }
    int64_t segments = 0;
    for (auto _ : state) {
        Stroke(matte);
        segments += kStrokeSegments;
    }
    Report(state, segments, matte.Brush().size);
}

void BM_MaskBrushStrokePerSegmentSamePath(benchmark::State& state)
{
    MaskWorkspace space;
    CMaskFreePaint paint;
    if (!Prepare(state, space, paint))
        return;
    int64_t segments = 0;
    for (auto _ : state) {
        Stroke(paint);
        segments += kStrokeSegments;
    }
    Report(state, segments, paint.Brush().size);
}

}  // namespace

BENCHMARK(BM_ReMatteStrokePerSegment)->Arg(30)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MaskBrushStrokePerSegmentSamePath)->Arg(30)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
