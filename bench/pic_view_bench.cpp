// The picture viewer on a 6000 x 4000 photo in a 1280 x 800 view, at every zoom of its table: one
// redraw of the visible part (resample and blend into the back buffer) against QPainter's smooth
// drawImage of the same source rectangle into a buffer of the same size, in the same run. Output
// pixels per second are reported for both.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "core/pixel_buffer.h"
#include "platform/image_draw_peer.h"
#include "platform/ui_application.h"
#include "ui/blend_tables.h"
#include "ui/pic_view.h"
#include "ui/render_window.h"
#include "ui/resource_manager.h"

namespace {

struct ViewerSetup {
    ViewerSetup()
    {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        if (!InitUiApplication() || !BuildBlendTables())
            return;
        RenderWindowOptions options;
        options.startRenderThread = false;
        options.maximise = false;
        options.width = 1300;
        options.height = 860;
        options.loadResources = true;
        options.programFolder = DV_PROGRAM_DATA;
        window = std::make_unique<CRenderWindow>(options);
        if (!window->CreateAndInitialise(u"bench"))
            return;
        if (!AllocBgra8Buffer(photo, 6000, 4000))
            return;
        for (int y = 0; y < 4000; ++y)
            for (int x = 0; x < 6000; ++x) {
                uint8_t* p = Bgra8PixelAddress(photo, x, y);
                p[0] = static_cast<uint8_t>(x * 3 + y);
                p[1] = static_cast<uint8_t>((x ^ y) >> 2);
                p[2] = static_cast<uint8_t>(128 + 100 * std::sin(x * 0.01 + y * 0.02));
                p[3] = 255;
            }
        const RECT r{0, 0, 1288, 839};  // view area 1280 x 800
        view = std::make_unique<CSPicView>();
        if (!view->Create(nullptr, window.get(), 1, &r, 1))
            return;
        window->AddTopLevel(view.get());
        view->SetImage(photo, nullptr);
        ready = true;
    }
    ~ViewerSetup()
    {
        if (view && window)
            window->ForgetTopLevel(view.get());
        view.reset();
        window.reset();
    }
    // Sets the zoom with the visible part centred on the photo.
    void ZoomTo(double zoom)
    {
        view->SetZoom(zoom);
        const PicSourceRect s = view->SourceRect();
        view->ScrollTo(3000 - (s.x1 - s.x0) / 2, 2000 - (s.y1 - s.y0) / 2);
    }

    std::unique_ptr<CRenderWindow> window;
    std::unique_ptr<CSPicView> view;
    ScopedPixelBuffer photo;
    bool ready = false;
};

ViewerSetup& Setup()
{
    static ViewerSetup setup;
    return setup;
}

void BM_PicViewRedraw(benchmark::State& state)
{
    ViewerSetup& s = Setup();
    if (!s.ready) {
        state.SkipWithError("no viewer");
        return;
    }
    const double zoom = kPicViewZoomTable[state.range(0)];
    s.ZoomTo(zoom);
    const RECT ir = s.view->ImageRect();
    for (auto _ : state) {
        std::lock_guard<std::recursive_mutex> guard(s.view->lock);
        s.view->RenderImage();
        benchmark::DoNotOptimize(s.view->backBuffer.data);
    }
    state.counters["zoom"] = zoom;
    state.counters["out_px/s"] = benchmark::Counter(
        static_cast<double>(ir.right - ir.left) * (ir.bottom - ir.top), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_QPainterDrawImageSameRect(benchmark::State& state)
{
    ViewerSetup& s = Setup();
    if (!s.ready) {
        state.SkipWithError("no viewer");
        return;
    }
    const double zoom = kPicViewZoomTable[state.range(0)];
    s.ZoomTo(zoom);
    const PicSourceRect part = s.view->SourceRect();
    const RECT ir = s.view->ImageRect();
    ScopedPixelBuffer target;
    if (!AllocBgra8Buffer(target, s.view->backBuffer.width, s.view->backBuffer.height)) {
        state.SkipWithError("no buffer");
        return;
    }
    const RECT from{part.x0, part.y0, part.x1, part.y1};
    for (auto _ : state) {
        if (!DrawImageRectSmooth(s.photo, from, target, ir)) {
            state.SkipWithError("QPainter failed");
            return;
        }
        benchmark::DoNotOptimize(target->data);
    }
    state.counters["zoom"] = zoom;
    state.counters["out_px/s"] = benchmark::Counter(
        static_cast<double>(ir.right - ir.left) * (ir.bottom - ir.top), benchmark::Counter::kIsIterationInvariantRate);
}

}  // namespace

BENCHMARK(BM_PicViewRedraw)->DenseRange(0, kPicViewZoomSteps - 1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QPainterDrawImageSameRect)->DenseRange(0, kPicViewZoomSteps - 1)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
