// The album's thumbnail list: frame times while scrolling 100,000 items (placeholders only, and
// thumbnails already made), a refill of 100,000 items from a folder listing, and the time from
// choosing a folder of 100 photos of 24 megapixels to the first screenful of thumbnails, with and
// without embedded EXIF thumbnails, beside `vipsthumbnail -s 200` on the same files in the same run.
//
// A frame is the wheel turn, the render thread's composition and the window's presentation; the
// goal is 16 ms for every frame, so the median and the worst frame are reported.
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "album/album_photo_list.h"
#include "album/folder_tree.h"
#include "album/thumbnail_loader.h"
#include "bench_support.h"
#include "platform/ui_application.h"
#include "ui/engine_bridge.h"
#include "ui/render_window.h"
#include "ui/resource_manager.h"
#include "album/thumbnail_loader_locks.h"

namespace {

constexpr int kItems = 100000;
constexpr int kWidth = 1280;
constexpr int kHeight = 800;
constexpr int kPhotos = 100;

using Clock = std::chrono::steady_clock;

std::unique_ptr<CRenderWindow> OpenWindow(benchmark::State& state)
{
    RenderWindowOptions options;
    options.startRenderThread = false;
    options.maximise = false;
    options.dpi = 96;
    options.width = kWidth;
    options.height = kHeight;
    options.programFolder = DV_PROGRAM_DATA;
    auto window = std::make_unique<CRenderWindow>(options);
    if (!window->CreateAndInitialise(u"bench")) {
        state.SkipWithError("no window (program resources missing?)");
        return nullptr;
    }
    window->host().Resize(kWidth, kHeight);
    PumpMessagesUntilIdle();
    return window;
}

bool CreateList(benchmark::State& state, CRenderWindow& window, CSAlbumPhotoList& list)
{
    const RECT rect{0, 0, kWidth, kHeight};
    if (!list.Create(nullptr, &window, 1, &rect, 1)) {
        state.SkipWithError("no list (skin images missing?)");
        return false;
    }
    // Tiles glide as they do in the program (the list's own setting).
    window.AddTopLevel(&list);
    return true;
}

void ReportFrames(benchmark::State& state, std::vector<double> frames)
{
    if (frames.empty())
        return;
    std::sort(frames.begin(), frames.end());
    state.counters["median_ms"] = frames[frames.size() / 2] * 1000;
    state.counters["worst_ms"] = frames.back() * 1000;
    state.counters["goal_ms"] = 16;
    state.counters["items"] = kItems;
}

// One wheel notch a frame over the list, turning at either end; every frame is timed from the
// turn to the presented window.
void ScrollFrames(benchmark::State& state, CRenderWindow& window, CSAlbumPhotoList& list, int lastScroll)
{
    DWORD now = 1;
    window.RenderFrame(now);
    window.host().PresentNow();
    std::vector<double> frames;
    short delta = -120;
    for (auto _ : state) {
        if (list.ScrollY() >= lastScroll)
            delta = 120;
        else if (list.ScrollY() == 0)
            delta = -120;
        const auto start = Clock::now();
        list.OnMouseWheel({10, 10}, delta);
        window.RenderFrame(++now);
        window.host().PresentNow();
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(seconds);
        frames.push_back(seconds);
    }
    ReportFrames(state, std::move(frames));
}

std::filesystem::path FakePhoto(int i)
{
    char name[64];
    std::snprintf(name, sizeof name, "/nonexistent/album/IMG_%06d.JPG", i);
    return name;
}

// 100,000 photos that have no thumbnails yet: the loaders are held at their locks, so every item
// is drawn from the placeholder (its requests queue up as they would behind a slow disk).
void BM_ScrollPlaceholders(benchmark::State& state)
{
    auto window = OpenWindow(state);
    if (!window)
        return;
    CSAlbumPhotoList list;
    if (!CreateList(state, *window, list))
        return;
    for (int i = 0; i < kItems; ++i)
        list.AddPhotoItem(1, FakePhoto(i));
    list.SortItems();
    {
        ThumbnailLoaderLocks hold;
        ScrollFrames(state, *window, list, list.ContentHeight() - kHeight);
        window->DetachTopLevel(&list);
        list.ReleaseBuffers(true);
    }
    ThumbnailLoader(0).Stop();
}
BENCHMARK(BM_ScrollPlaceholders)->UseManualTime()->Iterations(600)->Unit(benchmark::kMillisecond);

// The same list where the photos scrolled over already have their thumbnails (200 x 150, as the
// loaders make them): each newly visible tile is scaled and labelled in its frame.
void BM_ScrollThumbnails(benchmark::State& state)
{
    auto window = OpenWindow(state);
    if (!window)
        return;
    CSAlbumPhotoList list;
    if (!CreateList(state, *window, list))
        return;
    ScopedPixelBuffer thumbnail;
    if (!AllocBgra8Buffer(thumbnail, kThumbnailSize, kThumbnailSize * 3 / 4)) {
        state.SkipWithError("no memory");
        return;
    }
    for (int64_t i = 0; i < static_cast<int64_t>(thumbnail->width) * thumbnail->height; ++i) {
        uint8_t* p = thumbnail->data + 4 * i;
        p[0] = static_cast<uint8_t>(i * 7);
        p[1] = static_cast<uint8_t>(i / 200);
        p[2] = 180;
        p[3] = 255;
    }
    for (int i = 0; i < kItems; ++i)
        list.AddPhotoItem(1, FakePhoto(i));
    list.SortItems();
    // The rows the wheel goes over: 2,400 photos (about 280 MB of thumbnails).
    const int withThumbnails = 2400;
    for (int i = 0; i < withThumbnails; ++i)
        CopyBgra8Buffer(&list.PhotoItem(i)->image, thumbnail);
    const int lastScroll = withThumbnails / std::max(1, list.Columns()) * list.itemHeight.load() - kHeight;
    ScrollFrames(state, *window, list, lastScroll);
    window->DetachTopLevel(&list);
    list.ReleaseBuffers(true);
    ThumbnailLoader(0).Stop();
}
BENCHMARK(BM_ScrollThumbnails)->UseManualTime()->Iterations(600)->Unit(benchmark::kMillisecond);

// A folder of 100,000 photo files listed and refilled over a list that already shows it, as the
// folder watcher's notice does at every change: the listing, the reuse of every item and the sort.
void BM_Refill(benchmark::State& state)
{
    static const std::filesystem::path folder = [] {
        std::filesystem::path made = MakeBenchFolder("dv-refill");
        for (int i = 0; i < kItems && !made.empty(); ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "IMG_%06d.JPG", (i * 7919) % kItems);
            std::ofstream(made / name).put('x');
        }
        return made;
    }();
    auto window = OpenWindow(state);
    if (!window || folder.empty())
        return;
    CSAlbumPhotoList list;
    if (!CreateList(state, *window, list))
        return;
    list.ShowFolder(folder, ListFolderEntries(folder, false));
    for (auto _ : state) {
        const auto start = Clock::now();
        list.ShowFolder(folder, ListFolderEntries(folder, false));
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
    state.counters["items"] = list.ItemCount();
    window->DetachTopLevel(&list);
    list.ReleaseBuffers(true);
}
BENCHMARK(BM_Refill)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

// 100 photos of 6000 x 4000, all copies of one picture, with or without a 160 x 120 EXIF thumbnail.
std::filesystem::path PhotoFolder(bool withExifThumbnail, std::string* error)
{
    static std::filesystem::path base;
    if (base.empty()) {
        base = MakeBenchFolder("dv-firstscreen");
        if (!RunCommand({"convert", "-size", "6000x4000", "plasma:fractal", "-blur", "0x2", "-quality", "90",
                         (base / "plain.jpg").string()}) ||
            !RunCommand({"convert", (base / "plain.jpg").string(), "-resize", "160x120", (base / "thumb.jpg").string()}) ||
            !RunCommand({"cp", (base / "plain.jpg").string(), (base / "exif.jpg").string()}) ||
            !RunCommand({"exiftool", "-q", "-overwrite_original", "-ThumbnailImage<=" + (base / "thumb.jpg").string(),
                         "-DateTimeOriginal=2021:07:04 10:00:00", "-FNumber=4", "-ExposureTime=0.004",
                         (base / "exif.jpg").string()})) {
            *error = "ImageMagick (convert) and exiftool are needed";
            return {};
        }
        for (const char* kind : {"plain", "exif"}) {
            std::filesystem::create_directories(base / kind);
            for (int i = 0; i < kPhotos; ++i) {
                char name[32];
                std::snprintf(name, sizeof name, "DSC_%04d.JPG", i);
                std::filesystem::copy_file(base / (std::string(kind) + ".jpg"), base / kind / name);
            }
        }
    }
    return base / (withExifThumbnail ? "exif" : "plain");
}

void BM_FirstScreenOfThumbnails(benchmark::State& state)
{
    std::string error;
    const std::filesystem::path folder = PhotoFolder(state.range(0) != 0, &error);
    if (folder.empty()) {
        state.SkipWithError(error.c_str());
        return;
    }
    auto window = OpenWindow(state);
    if (!window)
        return;
    int onScreen = 0;
    for (auto _ : state) {
        // A fresh list each round: nothing made in the round before is reused.
        CSAlbumPhotoList list;
        if (!CreateList(state, *window, list))
            return;
        DWORD now = 1;
        const auto start = Clock::now();
        list.ShowFolder(folder, ListFolderEntries(folder, false));
        for (;;) {
            window->RenderFrame(++now);
            PumpMessagesUntilIdle();
            onScreen = 0;
            bool done = true;
            for (int i = 0; i < list.ItemCount(); ++i) {
                CPhotoItem* item = list.PhotoItem(i);
                if (!item->onScreen)
                    continue;
                ++onScreen;
                ThumbnailLoaderLocks loaders;
                done = done && item->image.data != nullptr;
            }
            if (done && onScreen > 0)
                break;
            usleep(1000);
        }
        window->RenderFrame(++now);
        window->host().PresentNow();
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        ThumbnailLoader(0).Stop();
        ThumbnailLoader(1).Stop();
        window->DetachTopLevel(&list);
        list.ReleaseBuffers(true);
    }
    state.counters["photos_on_screen"] = onScreen;
}
BENCHMARK(BM_FirstScreenOfThumbnails)->Arg(1)->Arg(0)->ArgName("exif_thumbnail")->UseManualTime()->Iterations(3)
    ->Unit(benchmark::kMillisecond);

// The peer: vipsthumbnail making 200-pixel thumbnails of the same first screenful of files (it
// also encodes and writes them, which the list does not).
void BM_VipsThumbnailPeer(benchmark::State& state)
{
    std::string error;
    const std::filesystem::path folder = PhotoFolder(state.range(0) != 0, &error);
    if (folder.empty()) {
        state.SkipWithError(error.c_str());
        return;
    }
    const int count = static_cast<int>(state.range(1));
    const std::filesystem::path out = MakeBenchFolder("dv-vipsthumb");
    std::vector<std::string> args = {"vipsthumbnail", "-s", "200", "-o", (out / "%s.jpg").string()};
    for (int i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "DSC_%04d.JPG", i);
        args.push_back((folder / name).string());
    }
    TimeCommand(state, args, "vipsthumbnail failed");
    state.counters["photos"] = count;
    std::error_code ignored;
    std::filesystem::remove_all(out, ignored);
}

}  // namespace

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    if (!InitUiApplication())
        return 1;
    InstallToolkitEngineHost();
    if (!Resources.Init(DV_PROGRAM_DATA))
        return 1;
    // The peer runs on as many files as the list shows in its first screenful.
    const int columns = (kWidth + 10) / 110;
    const int rows = (kHeight + 129) / 130;
    benchmark::RegisterBenchmark("BM_VipsThumbnailPeer", BM_VipsThumbnailPeer)
        ->Args({1, std::min(kPhotos, columns * rows)})
        ->Args({0, std::min(kPhotos, columns * rows)})
        ->ArgNames({"exif_thumbnail", "photos"})
        ->UseManualTime()
        ->Iterations(3)
        ->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
