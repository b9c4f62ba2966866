// The picture viewer on a 6000 x 4000 photo in a 1280 x 800 view, at every zoom of its table: one
// redraw of the visible part (resample and blend into the back buffer) against QPainter's smooth
// drawImage of the same source rectangle into a buffer of the same size, in the same run. Output
// pixels per second are reported for both, and after the runs a table of the fastest round's wall
// time and the fastest round's processor time (all threads of the process: both sides draw on
// several) for both sides, which a busy machine distorts far less than the wall time. The redraw of
// the same photo in 16 bits (how the dialogs show the document) is timed too.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <cstdlib>
#include <unistd.h>
#include <map>
#include <memory>
#include <string>
#include <utility>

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
        // The same photo in 16 bits, as the dialogs' before and after views show the document.
        if (!AllocBgra16Buffer(photo16, 6000, 4000))
            return;
        for (int y = 0; y < 4000; ++y) {
            const uint8_t* in = Bgra8PixelAddress(photo, 0, y);
            Bgra16Pixel* out = Bgra16Row(photo16, y);
            for (int x = 0; x < 6000; ++x)
                out[x] = {static_cast<uint16_t>(in[4 * x] * 257), static_cast<uint16_t>(in[4 * x + 1] * 257),
                          static_cast<uint16_t>(in[4 * x + 2] * 257), 65535};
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
    ScopedPixelBuffer photo16;
    bool ready = false;
};

double ProcessCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + t.tv_nsec * 1e-9;
}

// Fastest wall time and fastest processor time of any round, per side and zoom step.
struct Fastest {
    double wall = 0;
    double cpu = 0;
};
std::map<std::pair<std::string, int>, Fastest>& Rounds()
{
    static std::map<std::pair<std::string, int>, Fastest> rounds;
    return rounds;
}

// Times one round of fn as the iteration's manual time and keeps the fastest figures.
template <typename Fn>
void TimeRound(benchmark::State& state, const char* who, Fn&& fn)
{
    const double cpu0 = ProcessCpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    fn();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double cpu = ProcessCpuSeconds() - cpu0;
    state.SetIterationTime(wall);
    Fastest& f = Rounds()[{who, static_cast<int>(state.range(0))}];
    f.wall = f.wall == 0 ? wall : std::min(f.wall, wall);
    f.cpu = f.cpu == 0 ? cpu : std::min(f.cpu, cpu);
}

void PrintFastest()
{
    std::printf("\nRedraw of a 6000x4000 photo in a 1280x800 view, fastest of all rounds (ms; cpu = all threads)\n");
    std::printf("%8s %10s %10s %12s %12s %14s %14s\n", "zoom", "ours wall", "ours cpu", "QPainter wall",
                "QPainter cpu", "ours 16b wall", "ours 16b cpu");
    for (int step = 0; step < kPicViewZoomSteps; ++step) {
        const auto ours = Rounds().find({"ours", step});
        const auto peer = Rounds().find({"QPainter", step});
        const auto wide = Rounds().find({"ours16", step});
        if (ours == Rounds().end() && peer == Rounds().end() && wide == Rounds().end())
            continue;
        const Fastest o = ours == Rounds().end() ? Fastest{} : ours->second;
        const Fastest q = peer == Rounds().end() ? Fastest{} : peer->second;
        const Fastest w = wide == Rounds().end() ? Fastest{} : wide->second;
        std::printf("%8.3f %10.2f %10.2f %12.2f %12.2f %14.2f %14.2f\n", kPicViewZoomTable[step], o.wall * 1e3,
                    o.cpu * 1e3, q.wall * 1e3, q.cpu * 1e3, w.wall * 1e3, w.cpu * 1e3);
    }
    double load[3] = {0, 0, 0};
    if (getloadavg(load, 3) == 3)
        std::printf("Load average at the end: %.1f %.1f %.1f on %ld processors\n", load[0], load[1], load[2],
                    sysconf(_SC_NPROCESSORS_ONLN));
}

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
        TimeRound(state, "ours", [&] {
            std::lock_guard<std::recursive_mutex> guard(s.view->lock);
            s.view->RenderImage();
        });
        benchmark::DoNotOptimize(s.view->backBuffer.data);
    }
    state.counters["zoom"] = zoom;
    state.counters["out_px/s"] = benchmark::Counter(
        static_cast<double>(ir.right - ir.left) * (ir.bottom - ir.top), benchmark::Counter::kIsIterationInvariantRate);
}

// The same redraw of the 16-bit copy (averaged in 16 bits, then converted to 8-bit sRGB).
void BM_PicViewRedraw16(benchmark::State& state)
{
    ViewerSetup& s = Setup();
    if (!s.ready) {
        state.SkipWithError("no viewer");
        return;
    }
    s.view->SetImage16(s.photo16, nullptr);
    const double zoom = kPicViewZoomTable[state.range(0)];
    s.ZoomTo(zoom);
    for (auto _ : state) {
        TimeRound(state, "ours16", [&] {
            std::lock_guard<std::recursive_mutex> guard(s.view->lock);
            s.view->RenderImage();
        });
        benchmark::DoNotOptimize(s.view->backBuffer.data);
    }
    s.view->SetImage(s.photo, nullptr);
    state.counters["zoom"] = zoom;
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
        bool drawn = false;
        TimeRound(state, "QPainter", [&] { drawn = DrawImageRectSmooth(s.photo, from, target, ir); });
        if (!drawn) {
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

BENCHMARK(BM_PicViewRedraw)->DenseRange(0, kPicViewZoomSteps - 1)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_PicViewRedraw16)->DenseRange(0, kPicViewZoomSteps - 1)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_QPainterDrawImageSameRect)
    ->DenseRange(0, kPicViewZoomSteps - 1)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    PrintFastest();
    return 0;
}
