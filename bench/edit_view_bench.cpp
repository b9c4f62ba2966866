// The editor canvas on a 6000 x 4000 document of three layers in a 1600 x 1000 canvas: one full
// re-render (every layer resampled into the display, conversion, histogram, tab preview) at the
// fitting zoom and at 100 %. From the same run, libvips works on the same composite written as a
// .v file: `vips resize` to the fitting zoom, and `vips crop` of the 1600 x 1000 part shown at
// 100 %. Displayed megapixels per second are reported for all four.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "app/edit_view.h"
#include "bench_support.h"
#include "core/colour.h"
#include "core/document.h"
#include "platform/ui_application.h"
#include "ui/blend_tables.h"
#include "ui/render_window.h"
#include "ui/resource_manager.h"

namespace {

constexpr int kDocWidth = 6000;
constexpr int kDocHeight = 4000;
constexpr int kCanvasWidth = 1600;
constexpr int kCanvasHeight = 1000;

bool AddPatternLayer(COVDoc& doc, int w, int h, int x, int y, uint16_t alpha, int seed)
{
    ScopedPixelBuffer image;
    if (!AllocBgra16Buffer(image, w, h))
        return false;
    for (int row = 0; row < h; ++row) {
        Bgra16Pixel* p = Bgra16Row(image, row);
        for (int col = 0; col < w; ++col)
            p[col] = {static_cast<uint16_t>(col * 11 + seed), static_cast<uint16_t>(row * 16 + seed * 3),
                      static_cast<uint16_t>((col + row) * 7), alpha};
    }
    if (!doc.AddLayer(image, u"layer", -1))
        return false;
    COVLayer* layer = doc.GetLayer(doc.LayerCount() - 1);
    if (doc.LayerCount() > 1) {
        layer->x = x;
        layer->y = y;
    }
    return true;
}

struct ViewSetup {
    ViewSetup()
    {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        if (!InitUiApplication() || !BuildBlendTables())
            return;
        BuildGammaTables();
        RenderWindowOptions options;
        options.startRenderThread = false;
        options.maximise = false;
        options.width = kCanvasWidth + 20;
        options.height = kCanvasHeight + kEditViewBarHeight + 20;
        options.loadResources = true;
        options.programFolder = DV_PROGRAM_DATA;
        window = std::make_unique<CRenderWindow>(options);
        if (!window->CreateAndInitialise(u"bench"))
            return;
        if (!AddPatternLayer(doc, kDocWidth, kDocHeight, 0, 0, 0xFFFF, 1) ||
            !AddPatternLayer(doc, 4000, 3000, 500, 400, 0x9000, 2) ||
            !AddPatternLayer(doc, 2500, 2500, 3000, 1000, 0xFFFF, 3))
            return;
        doc.GetLayer(1)->blendMode = kBlendMultiply;
        doc.GetLayer(2)->opacity = 160;
        view.SetDocument(&doc);
        const RECT r{0, 0, kCanvasWidth, kCanvasHeight + kEditViewBarHeight};
        if (!view.Create(nullptr, window.get(), 1, &r, 1))
            return;
        window->AddTopLevel(&view);
        ready = true;
    }
    ~ViewSetup()
    {
        if (window) {
            window->DetachTopLevel(&view);
            window->RenderFrame(1);
        }
    }

    std::unique_ptr<CRenderWindow> window;
    COVDoc doc;
    CSEditView view;
    bool ready = false;
};

ViewSetup& Setup()
{
    static ViewSetup setup;
    return setup;
}

// The composite the view shows, in vips's own format.
struct VipsFiles {
    std::filesystem::path folder, composite, output;
    std::string error;
};

const VipsFiles& Files()
{
    static VipsFiles files = [] {
        VipsFiles f;
        f.folder = MakeBenchFolder("edit-view-bench");
        if (f.folder.empty()) {
            f.error = "cannot create a temporary folder";
            return f;
        }
        ScopedPixelBuffer composite;
        if (!Setup().ready || !Setup().doc.Composite(composite, 0xFFFF000000000000ull)) {
            f.error = "cannot composite the document";
            return f;
        }
        const auto ppm = f.folder / "composite.ppm";
        if (!WritePpm16(ppm, composite)) {
            f.error = "cannot write the composite";
            return f;
        }
        f.composite = f.folder / "composite.v";
        f.output = f.folder / "out.v";
        f.error = ConvertForVips({{ppm, f.composite}});
        return f;
    }();
    return files;
}

void SetDisplayed(benchmark::State& state, int w, int h)
{
    state.counters["display_MP/s"] = benchmark::Counter(static_cast<double>(w) * h * state.iterations() / 1e6,
                                                        benchmark::Counter::kIsRate);
    state.counters["display"] = static_cast<double>(w) * 10000 + h;
}

void RenderAt(benchmark::State& state, bool fit)
{
    ViewSetup& s = Setup();
    if (!s.ready) {
        state.SkipWithError("cannot build the window or the document");
        return;
    }
    if (fit) {
        s.view.ZoomToFit();
    } else {
        s.view.zoom = 1.0;
        s.view.ScrollTo(0, 0);
    }
    for (auto _ : state)
        s.view.RenderComposite();
    const RECT shown = s.view.ImageRectNow();
    SetDisplayed(state, shown.right - shown.left, shown.bottom - shown.top);
    state.SetLabel("zoom " + std::to_string(s.view.zoom));
}

void BM_EditViewRenderFit(benchmark::State& state)
{
    RenderAt(state, true);
}

void BM_EditViewRender100(benchmark::State& state)
{
    RenderAt(state, false);
}

void BM_VipsResizeFit(benchmark::State& state)
{
    const VipsFiles& f = Files();
    if (!VipsReady(state, f.error))
        return;
    ViewSetup& s = Setup();
    s.view.ZoomToFit();
    const double zoom = s.view.zoom;
    if (!TimeCommand(state, {"vips", "resize", f.composite.string(), f.output.string(), std::to_string(zoom)},
                     "vips resize failed"))
        return;
    SetDisplayed(state, static_cast<int>(kDocWidth * zoom + 0.5), static_cast<int>(kDocHeight * zoom + 0.5));
    state.SetLabel("scale " + std::to_string(zoom));
}

void BM_VipsCrop100(benchmark::State& state)
{
    const VipsFiles& f = Files();
    if (!VipsReady(state, f.error))
        return;
    if (!TimeCommand(state,
                     {"vips", "crop", f.composite.string(), f.output.string(), "0", "0",
                      std::to_string(kCanvasWidth), std::to_string(kCanvasHeight)},
                     "vips crop failed"))
        return;
    SetDisplayed(state, kCanvasWidth, kCanvasHeight);
}

}  // namespace

BENCHMARK(BM_EditViewRenderFit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EditViewRender100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VipsResizeFit)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_VipsCrop100)->Unit(benchmark::kMillisecond)->UseManualTime();

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (!Files().folder.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(Files().folder, ec);
    }
    return 0;
}
