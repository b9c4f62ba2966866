// The editor canvas on a 6000 x 4000 document of three layers in a 1600 x 1000 canvas: one full
// re-render (every layer resampled into the display, conversion, histogram, tab preview) at the
// fitting zoom and at 100 %. From the same run, libvips works on the same composite written as a
// .v file: `vips resize` to the fitting zoom, and `vips crop` of the 1600 x 1000 part shown at
// 100 %. Displayed megapixels per second are reported for all four.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "app/clipboard_commands.h"
#include "app/contracts/temp_files.h"
#include "app/edit_page.h"
#include "app/edit_view.h"
#include "app/editor_commands.h"
#include "bench_support.h"
#include "core/colour.h"
#include "core/document.h"
#include "platform/image_draw_peer.h"
#include "platform/ui_application.h"
#include "support/image_fixtures.h"
#include "ui/animation_switch.h"
#include "ui/blend_tables.h"
#include "ui/render_window.h"
#include "ui/resource_manager.h"
#include "ui/tab_frame.h"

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

bool filesMade = false;

const VipsFiles& Files()
{
    static VipsFiles files = [] {
        filesMade = true;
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

// ---- The editor page as the user feels it ----------------------------------------------------
// Two editor tabs, each a 6000 x 4000 photo of one layer, in a 1600 x 1000 window. Every figure is
// one user action through to the frame that shows its result: a tab switch (animations off), one
// wheel notch of zoom, an undo to the opening step from the history, a quarter turn of the photo
// and pasting a photo of the same size as a layer. The peers from the same run: QPainter's smooth
// scaled draw of the whole 8-bit photo into the displayed size (what a redraw has to do at least),
// and `cp` of as many bytes as the action's undo step holds.

constexpr int kPageWindowWidth = 1600;
constexpr int kPageWindowHeight = 1000;

struct PageSetup {
    PageSetup()
    {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        folder = MakeBenchFolder("edit-page-bench");
        if (folder.empty() || !InitUiApplication() || !BuildBlendTables())
            return;
        BuildGammaTables();
        setenv("HOME", folder.c_str(), 1);
        setenv("XDG_CACHE_HOME", (folder / "cache").c_str(), 1);
        std::string error;
        if (!InitTempFiles(&error))
            return;
        AnimationsEnabled = 0;
        RenderWindowOptions options;
        options.startRenderThread = false;
        options.maximise = false;
        options.width = kPageWindowWidth;
        options.height = kPageWindowHeight;
        options.loadResources = true;
        options.programFolder = DV_PROGRAM_DATA;
        window = std::make_unique<CRenderWindow>(options);
        if (!window->CreateAndInitialise(u"bench"))
            return;
        const RECT r{0, 0, kPageWindowWidth, kPageWindowHeight};
        if (!frame.Create(nullptr, window.get(), 5, &r, 1))
            return;
        window->AddTopLevel(&frame);
        for (int i = 0; i < 2; ++i) {
            auto* page = new CSEditPage(i == 0 ? u"harbour.jpg" : u"market.jpg");
            if (frame.AddPage(page) < 0) {
                delete page;
                return;
            }
            pages[i] = page;
            ScopedPixelBuffer photo;
            if (!MakePatternBgra16(photo, kDocWidth, kDocHeight, static_cast<uint32_t>(i + 1)))
                return;
            // A photo is opaque.
            for (int64_t k = 0; k < int64_t{kDocWidth} * kDocHeight; ++k)
                Bgra16Pixels(photo)[k].a = 0xFFFF;
            if (!page->Document().AddLayer(photo, u"photo", -1) ||
                !page->History().AddHistoryStep(kStepDocument, 0, u"hisopen", false, 0, nullptr, 0))
                return;
            page->RefreshView();
        }
        if (!frame.SelectPage(pages[0], true))
            return;
        Frame();
        ready = true;
    }
    ~PageSetup()
    {
        if (window) {
            window->DetachTopLevel(&frame);
            window->RenderFrame(++now);
        }
        DeleteTempFiles();
        std::error_code ec;
        if (!folder.empty())
            std::filesystem::remove_all(folder, ec);
    }
    void Frame() { window->RenderFrame(++now); }
    CSEditPage* Current() { return static_cast<CSEditPage*>(frame.CurrentPage()); }
    // Puts the current page back to its opening step only, untimed.
    bool ResetHistory()
    {
        CSEditPage* page = Current();
        if (page->History().Count() > 1 && !page->History().GoToHistoryStep(0, true))
            return false;
        page->History().ClearHistorySteps();
        if (!page->History().AddHistoryStep(kStepDocument, 0, u"hisopen", false, 0, nullptr, 0))
            return false;
        page->RefreshView();
        Frame();
        return true;
    }

    std::filesystem::path folder;
    std::unique_ptr<CRenderWindow> window;
    CSTabFrame frame;
    CSEditPage* pages[2] = {nullptr, nullptr};
    DWORD now = 1;
    bool ready = false;
};

PageSetup& Pages()
{
    static PageSetup setup;
    return setup;
}

bool PagesReady(benchmark::State& state)
{
    if (!Pages().ready) {
        state.SkipWithError("cannot build the window or its editor pages");
        return false;
    }
    return true;
}

void BM_PageTabSwitch(benchmark::State& state)
{
    if (!PagesReady(state))
        return;
    PageSetup& s = Pages();
    int next = 1;
    for (auto _ : state) {
        if (!s.frame.SelectPage(s.pages[next], false)) {
            state.SkipWithError("the tab switch was refused");
            return;
        }
        s.Frame();
        next ^= 1;
    }
    state.counters["frame_budget_ms"] = 50;
}

void BM_PageWheelZoomStep(benchmark::State& state)
{
    if (!PagesReady(state))
        return;
    PageSetup& s = Pages();
    CSEditView& view = s.Current()->editView;
    view.ZoomToFit();
    s.Frame();
    const RECT shown = view.ImageRectNow();
    // Absolute position of the image's centre: the view lies at the page's left.
    const POINT centre{(shown.left + shown.right) / 2, (shown.top + shown.bottom) / 2};
    short delta = 120;
    for (auto _ : state) {
        view.OnMouseWheel(centre, delta);
        s.Frame();
        delta = static_cast<short>(-delta);
    }
    state.SetLabel("zoom " + std::to_string(view.zoom));
    state.counters["frame_budget_ms"] = 50;
}

// Undo of one whole-document step (a filter on the photo) from the history panel, and the redo
// that follows it untimed.
void BM_PageUndoFromHistory(benchmark::State& state)
{
    if (!PagesReady(state))
        return;
    PageSetup& s = Pages();
    if (!s.ResetHistory()) {
        state.SkipWithError("cannot reset the history");
        return;
    }
    CSEditPage* page = s.Current();
    HistoryStore& history = page->History();
    if (!history.AddHistoryStep(kStepLayer, -1, u"filter", false, 0, nullptr, 0)) {
        state.SkipWithError(history.Error().c_str());
        return;
    }
    for (auto _ : state) {
        if (!history.GoToHistoryStep(0, true)) {
            state.SkipWithError(history.Error().c_str());
            return;
        }
        page->RefreshView();
        s.Frame();
        state.PauseTiming();
        history.GoToHistoryStep(1, true);
        page->RefreshView();
        s.Frame();
        state.ResumeTiming();
    }
    state.counters["step_MB"] = history.Steps()[0].dataSize / 1e6;
}

void BM_PageRotateRight(benchmark::State& state)
{
    if (!PagesReady(state))
        return;
    PageSetup& s = Pages();
    CSEditPage* page = s.Current();
    double stepBytes = 0;
    for (auto _ : state) {
        page->RunCommand(cmd::kRotateRight);
        page->RefreshView();
        s.Frame();
        state.PauseTiming();
        stepBytes = page->History().Steps().back().dataSize;
        const bool reset = s.ResetHistory();
        state.ResumeTiming();
        if (!reset) {
            state.SkipWithError("cannot reset the history");
            return;
        }
    }
    state.counters["step_MB"] = stepBytes / 1e6;
}

void BM_PagePasteAsLayer(benchmark::State& state)
{
    if (!PagesReady(state))
        return;
    PageSetup& s = Pages();
    CSEditPage* page = s.Current();
    if (!CopyToClipboard(&page->Document()) || !FinishClipboardCopy()) {
        state.SkipWithError("cannot put the photo on the clipboard");
        return;
    }
    double stepBytes = 0;
    for (auto _ : state) {
        if (!PasteAsLayer(&page->Document(), &page->History())) {
            state.SkipWithError("the paste failed");
            return;
        }
        page->RefreshView();
        s.Frame();
        state.PauseTiming();
        stepBytes = page->History().Steps().back().dataSize;
        const bool reset = s.ResetHistory();
        state.ResumeTiming();
        if (!reset) {
            state.SkipWithError("cannot reset the history");
            return;
        }
    }
    state.counters["step_MB"] = stepBytes / 1e6;
}

// Edit number i of the photo: even ones change every pixel (a tone change), odd ones a patch of
// 1200 x 800 (a retouch).
void EditPhoto(COVDoc* doc, int i)
{
    PixelBuffer* pixels = &doc->layers[0]->pixels;
    const bool global = i % 2 == 0;
    const int x0 = global ? 0 : (i * 700) % (kDocWidth - 1200);
    const int y0 = global ? 0 : (i * 450) % (kDocHeight - 800);
    const int x1 = global ? kDocWidth : x0 + 1200;
    const int y1 = global ? kDocHeight : y0 + 800;
    for (int y = y0; y < y1; ++y) {
        Bgra16Pixel* row = Bgra16Row(pixels, y);
        for (int x = x0; x < x1; ++x) {
            row[x].g = static_cast<uint16_t>(std::min(65535, row[x].g + 900));
            row[x].r = static_cast<uint16_t>(row[x].r * 15 / 16);
        }
    }
}

// What the temporary folder holds after ten steps of the photo (each a whole-document step on a
// one-layer photo) and a switch to the other tab and back, against the photo's own 16-bit pixels.
// range(0) 0: the steps record the photo unchanged; 1: each follows an edit (EditPhoto).
void BM_PageTempFilesAfterTenSteps(benchmark::State& state)
{
    if (!PagesReady(state))
        return;
    PageSetup& s = Pages();
    const bool edits = state.range(0) != 0;
    uint64_t bytes = 0;
    for (auto _ : state) {
        if (!s.ResetHistory()) {
            state.SkipWithError("cannot reset the history");
            return;
        }
        CSEditPage* page = s.Current();
        for (int i = 0; i < 9; ++i) {
            if (edits)
                EditPhoto(&page->Document(), i);
            if (!page->History().AddHistoryStep(kStepLayer, -1, u"filter", false, 0, nullptr, 0)) {
                state.SkipWithError(page->History().Error().c_str());
                return;
            }
        }
        CSTabPage* other = page == s.pages[0] ? s.pages[1] : s.pages[0];
        if (!s.frame.SelectPage(other, false) || !s.frame.SelectPage(page, false)) {
            state.SkipWithError("the tab switch was refused");
            return;
        }
        bytes = 0;
        std::error_code ec;
        const auto folder = page->History().Path().parent_path();
        for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
            if (entry.is_regular_file(ec))
                bytes += entry.file_size(ec);
    }
    const double photo = double{kDocWidth} * kDocHeight * 8;
    state.counters["temp_MB"] = static_cast<double>(bytes) / 1e6;
    state.counters["x_photo"] = static_cast<double>(bytes) / photo;
}

// Peer of the redraws: QPainter's smooth draw of the whole photo (8 bits) into the size the view
// shows it at when it fits.
void BM_PageQPainterScaledDraw(benchmark::State& state)
{
    if (!PagesReady(state))
        return;
    PageSetup& s = Pages();
    CSEditView& view = s.Current()->editView;
    view.ZoomToFit();
    const RECT shown = view.ImageRectNow();
    ScopedPixelBuffer photo, target;
    if (!MakePatternBgra8(photo, kDocWidth, kDocHeight) ||
        !AllocBgra8Buffer(target, shown.right - shown.left, shown.bottom - shown.top)) {
        state.SkipWithError("no buffers");
        return;
    }
    const RECT from{0, 0, kDocWidth, kDocHeight};
    const RECT to{0, 0, target->width, target->height};
    for (auto _ : state) {
        if (!DrawImageRectSmooth(photo, from, target, to)) {
            state.SkipWithError("QPainter failed");
            return;
        }
        benchmark::DoNotOptimize(target->data);
    }
    SetDisplayed(state, target->width, target->height);
}

// Peer of the history work: `cp` of as many bytes as the photo's whole-document step.
void BM_PageCpStepBytes(benchmark::State& state)
{
    if (!PagesReady(state))
        return;
    PageSetup& s = Pages();
    if (!s.ResetHistory()) {
        state.SkipWithError("cannot reset the history");
        return;
    }
    const HistoryStore& history = s.Current()->History();
    const uint64_t bytes = history.Steps()[0].dataSize;
    const auto source = s.folder / "step.bin";
    std::filesystem::copy_file(history.Path(), source, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::resize_file(source, bytes);
    if (!TimeCommand(state, {"cp", source.string(), (s.folder / "copy.bin").string()}, "cp failed"))
        return;
    state.counters["step_MB"] = bytes / 1e6;
}

}  // namespace

BENCHMARK(BM_PageTabSwitch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PageWheelZoomStep)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PageQPainterScaledDraw)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PageUndoFromHistory)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PageRotateRight)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PagePasteAsLayer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PageCpStepBytes)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_PageTempFilesAfterTenSteps)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_EditViewRenderFit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EditViewRender100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VipsResizeFit)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_VipsCrop100)->Unit(benchmark::kMillisecond)->UseManualTime();

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (filesMade && !Files().folder.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(Files().folder, ec);
    }
    return 0;
}
