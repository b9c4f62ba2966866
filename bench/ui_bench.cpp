// The render window's frame cost: a full recomposition of a 1920 x 1080 window with a backdrop and
// twenty half-transparent sprites, against the 50 ms a frame may take at 20 frames a second; and
// the per-cell enlargements for dense screens.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/list_paint_peer.h"
#include "platform/ui_application.h"
#include "ui/flat_simple_list.h"
#include "ui/list_sprite.h"
#include "ui/render_window.h"
#include "ui/upscale.h"

namespace {

void Fill(CSprite& sprite, uint8_t b, uint8_t g, uint8_t r, uint8_t a)
{
    std::lock_guard<std::recursive_mutex> guard(sprite.lock);
    for (int i = 0; i < sprite.backBuffer.pixelCount; ++i) {
        const uint8_t pixel[4] = {b, g, r, a};
        std::memcpy(sprite.backBuffer.data + 4 * i, pixel, 4);
    }
}

void BM_FullWindowFrame(benchmark::State& state)
{
    RenderWindowOptions options;
    options.startRenderThread = false;
    options.maximise = false;
    options.dpi = static_cast<int>(state.range(0));
    options.width = 1920;
    options.height = 1080;
    options.loadResources = false;
    CRenderWindow window(options);
    if (!window.CreateAndInitialise(u"bench")) {
        state.SkipWithError("no window");
        return;
    }
    window.host().Resize(1920, 1080);
    PumpMessagesUntilIdle();
    window.host().PostMessage(WM_ACTIVATE, WA_ACTIVE, 0);
    PumpMessagesUntilIdle();
    std::vector<std::unique_ptr<CWindowPartSprite>> sprites;
    auto add = [&](RECT rect, uint8_t shade, uint8_t alpha) {
        auto sprite = std::make_unique<CWindowPartSprite>();
        if (!sprite->Create(nullptr, &window, 0, &rect, 1))
            return;
        Fill(*sprite, shade, shade / 2, 255 - shade, alpha);
        window.AddTopLevel(sprite.get());
        sprites.push_back(std::move(sprite));
    };
    add({0, 0, 1920, 1080}, 40, 255);
    for (int i = 0; i < 20; ++i)
        add({(i % 5) * 360, (i / 5) * 250, (i % 5) * 360 + 420, (i / 5) * 250 + 300}, static_cast<uint8_t>(i * 12), 128);
    DWORD now = 1;
    window.RenderFrame(now);
    for (auto _ : state) {
        window.InvalidateAll();
        window.RenderFrame(++now);
    }
    state.counters["frame_budget_ms"] = 50;
    state.counters["logical_width"] = window.LogicalWidth();
    sprites.clear();
    window.DestroyWindow();
    PumpMessagesUntilIdle();
}
BENCHMARK(BM_FullWindowFrame)->Arg(96)->Arg(144)->Arg(192)->Unit(benchmark::kMillisecond);

void BM_UpscaleCell(benchmark::State& state)
{
    std::vector<uint8_t> cell(64 * 64 * 4);
    for (size_t i = 0; i < cell.size(); ++i)
        cell[i] = static_cast<uint8_t>(i * 7);
    std::vector<uint8_t> out(128 * 128 * 4);
    const bool twice = state.range(0) == 2;
    for (auto _ : state) {
        if (twice)
            Upscale2x(cell.data(), 64 * 4, 64, 64, out.data(), 128 * 4);
        else
            Upscale3Halves(cell.data(), 64 * 4, 64, 64, out.data(), 128 * 4);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * 64 * 64);
}
BENCHMARK(BM_UpscaleCell)->Arg(2)->Arg(15);

}  // namespace

// A 100,000-item list in rows (the item list and the flat list), scrolled by one wheel notch per
// frame, against QPainter drawing the same visible rows on the same size.
namespace {

constexpr int kListItems = 100000;
constexpr int kListWidth = 800;
constexpr int kListHeight = 600;

std::u16string ListRowText(int i)
{
    std::u16string text = u"Photo ";
    for (char c : std::to_string(i))
        text.push_back(static_cast<char16_t>(c));
    return text;
}

// A list-sized window of the program's own skin; null (and the benchmark skipped) when it cannot
// be made.
std::unique_ptr<CRenderWindow> OpenListWindow(benchmark::State& state)
{
    RenderWindowOptions options;
    options.startRenderThread = false;
    options.maximise = false;
    options.dpi = 96;
    options.width = kListWidth;
    options.height = kListHeight;
    options.programFolder = DV_PROGRAM_DATA;
    auto window = std::make_unique<CRenderWindow>(options);
    if (!window->CreateAndInitialise(u"bench")) {
        state.SkipWithError("no window (program resources missing?)");
        return nullptr;
    }
    window->host().Resize(kListWidth, kListHeight);
    PumpMessagesUntilIdle();
    return window;
}

// Adds the list to the window and scrolls it one wheel notch a frame, turning at either end.
template <class List, class ScrollOf>
void ScrollByWheel(benchmark::State& state, CRenderWindow& window, List& list, int64_t lastScroll, ScrollOf scrollOf)
{
    DWORD now = 1;
    window.RenderFrame(now);
    short delta = -120;
    for (auto _ : state) {
        if (scrollOf() >= lastScroll)
            delta = 120;
        else if (scrollOf() == 0)
            delta = -120;
        list.OnMouseWheel({10, 10}, delta);
        window.RenderFrame(++now);
    }
    window.DetachTopLevel(&list);
    list.ReleaseBuffers(true);
}

void BM_ListWheelFrame(benchmark::State& state)
{
    auto window = OpenListWindow(state);
    if (!window)
        return;
    CListSprite list;
    const RECT rect{0, 0, kListWidth, kListHeight};
    if (!list.Create(nullptr, window.get(), 1, &rect, 1)) {
        state.SkipWithError("no list");
        return;
    }
    window->AddTopLevel(&list);
    list.SetRect(0, 0, kListWidth, kListHeight);
    list.animate = 0;
    for (int i = 0; i < kListItems; ++i)
        list.AddItem(ListRowText(i).c_str(), nullptr, i);
    list.SetViewMode(1);
    ScrollByWheel(state, *window, list, list.ContentHeight() - kListHeight, [&] { return list.ScrollY(); });
}
BENCHMARK(BM_ListWheelFrame)->Unit(benchmark::kMillisecond);

// The same 100,000 rows in the dialogs' flat list.
void BM_FlatListWheelFrame(benchmark::State& state)
{
    auto window = OpenListWindow(state);
    if (!window)
        return;
    CFlatSimpleList list;
    const RECT rect{0, 0, kListWidth, kListHeight};
    if (!list.Create(nullptr, window.get(), 1, &rect, 1)) {
        state.SkipWithError("no list");
        return;
    }
    window->AddTopLevel(&list);
    for (int i = 0; i < kListItems; ++i)
        list.AddItem(ListRowText(i), nullptr);
    const int64_t lastScroll = static_cast<int64_t>(kListItems) * list.rowHeight.load() - kListHeight;
    ScrollByWheel(state, *window, list, lastScroll, [&] { return static_cast<int64_t>(list.scrollY.load()); });
}
BENCHMARK(BM_FlatListWheelFrame)->Unit(benchmark::kMillisecond);

void BM_ListRowsQPainterPeer(benchmark::State& state)
{
    std::vector<std::u16string> rows;
    rows.reserve(kListItems);
    for (int i = 0; i < kListItems; ++i)
        rows.push_back(ListRowText(i));
    ListPaintPeer peer(kListWidth, kListHeight);
    const int content = kListItems * 20;
    int scrollY = 0, delta = 120;
    for (auto _ : state) {
        if (scrollY + delta > content - kListHeight || scrollY + delta < 0)
            delta = -delta;
        scrollY += delta;
        benchmark::DoNotOptimize(peer.Paint(rows, 20, scrollY));
    }
}
BENCHMARK(BM_ListRowsQPainterPeer)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    // Benchmarks need no screen.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    if (!InitUiApplication())
        return 1;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
