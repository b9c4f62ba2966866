// The album's thumbnail list: frame times while scrolling 100,000 items (placeholders only, and
// thumbnails already made), a refill of 100,000 items from a folder listing, and the time from
// choosing a folder of 100 different photos of 24 megapixels to the first screenful of thumbnails,
// decoding the photos at 1/8 scale (the headline row; vipsthumbnail shrinks on load the same way)
// and reading their 160 x 120 EXIF thumbnails, alternating round by round with `vipsthumbnail -s
// 200` on the same files in as many processes as the list's first loader has workers; and the sort
// by shooting date of a folder of 3,000 photos whose metadata no loader has read yet, from the
// sort command to the list sorted by their dates on the screen, alternating round by round with
// `exiftool -fast2` reading the same dates and with a plain read of the same JPEG heads; and a
// paste of 5,000 small photos into the folder the album shows, from the paste command to the list
// settled with every photo (the watcher's notices all taken), beside `cp` of the same files
// followed by `sync -f` of their folder (the paste, too, has its files on disk when it ends),
// with the ratio of the two and how many times the album read the target folder's whole list.
//
// A frame is the wheel turn, the render thread's composition and the window's presentation; the
// goal is 16 ms for every frame, so the median and the worst frame are reported.
#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "album/album_messages.h"
#include "album/album_photo_list.h"
#include "album/clipboard_files.h"
#include "album/folder_pane.h"
#include "album/folder_tree.h"
#include "album/photo_list.h"
#include "album/thumbnail_loader.h"
#include "bench_support.h"
#include "platform/ui_application.h"
#include "ui/engine_bridge.h"
#include "ui/render_window.h"
#include "ui/resource_manager.h"
#include "ui/tab_page.h"
#include "album/thumbnail_loader_locks.h"
#include "core/folder_reads.h"
#include "core/parallel_rows.h"
#include "formats/codecs/jpeg/raster_image_jpg.h"
#include "formats/metadata_container.h"

namespace {

constexpr int kItems = 100000;
constexpr int kWidth = 1280;
constexpr int kHeight = 800;
constexpr int kPhotos = 100;

using Clock = std::chrono::steady_clock;

std::string LoadText()
{
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return a + " " + b + " " + c;
}

double Median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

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

// The first screenful's photos: 100 different camera-like pictures of 6000 x 4000, JPEG quality 92
// 4:2:0, made here from seeded noise so that every machine gets the same files: a sky-to-ground
// blend under fractal texture down to a few pixels (plasma-like clouds, foliage), a few hard-edged
// objects, and sensor grain. One folder has them bare, so the list decodes each whole photo; the
// other has the same photos with a 160 x 120 EXIF thumbnail and camera fields, which the list reads
// instead. Made once (a few minutes on a busy machine) and kept between runs; a new recipe gets a
// new folder name.
constexpr int kPhotoWidth = 6000;
constexpr int kPhotoHeight = 4000;

uint64_t Mix(uint64_t x)
{
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// A value in [0, 1) fixed by its arguments.
float Unit(uint64_t seed, uint64_t a, uint64_t b)
{
    return static_cast<float>(Mix(seed ^ Mix(a * 0x100000001B3ull ^ Mix(b))) >> 40) / 16777216.0f;
}

// Value noise of one octave: a lattice of random values every `cell` pixels, interpolated
// bilinearly.
struct Octave {
    int cell;
    int columns;
    float amplitude;
    std::vector<float> lattice;

    Octave(uint64_t seed, int cellSize, float weight) : cell(cellSize), amplitude(weight)
    {
        columns = kPhotoWidth / cell + 2;
        const int rows = kPhotoHeight / cell + 2;
        lattice.resize(static_cast<size_t>(columns) * rows);
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < columns; ++x)
                lattice[static_cast<size_t>(y) * columns + x] = Unit(seed, static_cast<uint64_t>(cell) << 32 | y, x) - 0.5f;
    }
    // Adds the octave over one row.
    void AddRow(int y, float* row) const
    {
        const int gy = y / cell;
        const float fy = static_cast<float>(y % cell) / cell;
        const float* top = &lattice[static_cast<size_t>(gy) * columns];
        const float* bottom = top + columns;
        for (int x = 0; x < kPhotoWidth; ++x) {
            const int gx = x / cell;
            const float fx = static_cast<float>(x % cell) / cell;
            const float upper = top[gx] + (top[gx + 1] - top[gx]) * fx;
            const float lower = bottom[gx] + (bottom[gx + 1] - bottom[gx]) * fx;
            row[x] += amplitude * (upper + (lower - upper) * fy);
        }
    }
};

struct Colour {
    float r, g, b;
};

Colour RandomColour(uint64_t seed, uint64_t which, float low, float high)
{
    return {low + (high - low) * Unit(seed, which, 0), low + (high - low) * Unit(seed, which, 1),
            low + (high - low) * Unit(seed, which, 2)};
}

bool MakePhoto(uint64_t seed, PixelBuffer* photo)
{
    if (!AllocBgra8Buffer(photo, kPhotoWidth, kPhotoHeight))
        return false;
    std::vector<Octave> texture, tint;
    float weight = 0.5f;
    for (int cell = 1024; cell >= 3; cell /= 2, weight *= 0.7f)
        texture.emplace_back(seed * 16 + 1, cell, weight);
    for (int cell = 1024; cell >= 128; cell /= 2)
        tint.emplace_back(seed * 16 + 2, cell, 40.0f);
    const Colour sky = RandomColour(seed, 10, 90, 235), ground = RandomColour(seed, 11, 25, 160);
    const float horizon = kPhotoHeight * (0.3f + 0.4f * Unit(seed, 12, 0));
    struct Shape {
        bool ellipse;
        float left, top, right, bottom;
        Colour colour;
    };
    std::vector<Shape> shapes;
    for (int k = 0, n = 4 + static_cast<int>(Unit(seed, 13, 0) * 9); k < n; ++k) {
        const float w = kPhotoWidth * (0.02f + 0.25f * Unit(seed, 20 + k, 0));
        const float h = kPhotoHeight * (0.02f + 0.35f * Unit(seed, 20 + k, 1));
        const float x = (kPhotoWidth - w) * Unit(seed, 20 + k, 2), y = (kPhotoHeight - h) * Unit(seed, 20 + k, 3);
        shapes.push_back({Unit(seed, 20 + k, 4) < 0.5f, x, y, x + w, y + h, RandomColour(seed, 40 + k, 10, 245)});
    }
    ParallelRows(kPhotoHeight, 16, [&](int64_t first, int64_t end) {
        std::vector<float> light(kPhotoWidth), shift(kPhotoWidth);
        for (int y = static_cast<int>(first); y < end; ++y) {
            std::fill(light.begin(), light.end(), 1.0f);
            std::fill(shift.begin(), shift.end(), 0.0f);
            for (const Octave& o : texture) o.AddRow(y, light.data());
            for (const Octave& o : tint) o.AddRow(y, shift.data());
            const float t = std::clamp((y - horizon) / (0.15f * kPhotoHeight) + 0.5f, 0.0f, 1.0f);
            const Colour base{sky.r + (ground.r - sky.r) * t, sky.g + (ground.g - sky.g) * t,
                              sky.b + (ground.b - sky.b) * t};
            uint8_t* p = photo->data + static_cast<size_t>(y) * photo->width * 4;
            for (int x = 0; x < kPhotoWidth; ++x) {
                Colour c = base;
                for (const Shape& s : shapes) {
                    bool inside = x >= s.left && x < s.right && y >= s.top && y < s.bottom;
                    if (inside && s.ellipse) {
                        const float dx = (x - (s.left + s.right) / 2) / ((s.right - s.left) / 2);
                        const float dy = (y - (s.top + s.bottom) / 2) / ((s.bottom - s.top) / 2);
                        inside = dx * dx + dy * dy <= 1;
                    }
                    if (inside) c = s.colour;
                }
                // Sensor grain: about 3 levels, the sum of four uniform values per channel.
                const uint64_t grain = Mix(seed << 40 ^ static_cast<uint64_t>(y) << 16 ^ x);
                const auto noise = [grain](int channel) {
                    int sum = 0;
                    for (int k = 0; k < 4; ++k) sum += static_cast<int>((grain >> (channel * 16 + k * 4)) & 15);
                    return (sum - 30) * 0.6f;
                };
                const float values[3] = {c.b * light[x] + shift[x] * 0.5f + noise(0), c.g * light[x] + noise(1),
                                         c.r * light[x] - shift[x] * 0.5f + noise(2)};
                for (int ch = 0; ch < 3; ++ch) p[4 * x + ch] = static_cast<uint8_t>(std::clamp(values[ch], 0.0f, 255.0f));
                p[4 * x + 3] = 255;
            }
        }
    });
    return true;
}

// A 160 x 120 thumbnail as a camera stores it: the photo scaled to fit, black bars above and below.
bool MakeThumbnail(const PixelBuffer* photo, PixelBuffer* thumbnail)
{
    if (!AllocBgra8Buffer(thumbnail, 160, 120))
        return false;
    std::memset(thumbnail->data, 0, static_cast<size_t>(thumbnail->byteCount));
    const int height = 160 * kPhotoHeight / kPhotoWidth, top = (120 - height) / 2;
    for (int ty = 0; ty < height; ++ty)
        for (int tx = 0; tx < 160; ++tx) {
            const int x0 = tx * kPhotoWidth / 160, x1 = (tx + 1) * kPhotoWidth / 160;
            const int y0 = ty * kPhotoHeight / height, y1 = (ty + 1) * kPhotoHeight / height;
            uint64_t sum[3] = {};
            for (int y = y0; y < y1; y += 4)
                for (int x = x0; x < x1; x += 4)
                    for (int ch = 0; ch < 3; ++ch) sum[ch] += photo->data[static_cast<size_t>(y) * photo->width * 4 + 4 * x + ch];
            const uint64_t count = static_cast<uint64_t>((y1 - y0 + 3) / 4) * ((x1 - x0 + 3) / 4);
            uint8_t* t = thumbnail->data + (static_cast<size_t>(top + ty) * thumbnail->width + tx) * 4;
            for (int ch = 0; ch < 3; ++ch) t[ch] = static_cast<uint8_t>(sum[ch] / count);
            t[3] = 255;
        }
    return true;
}

bool WriteJpeg(const PixelBuffer* image, int quality, const std::filesystem::path& path)
{
    JpegBufferSettings settings;
    settings.quality = quality;
    settings.subsampled = true;
    std::vector<uint8_t> bytes;
    std::string error;
    if (!EncodeBgra8Jpeg(image, settings, &bytes, &error))
        return false;
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

std::string PhotoName(int i)
{
    char name[32];
    std::snprintf(name, sizeof name, "DSC_%04d.JPG", i);
    return name;
}

std::filesystem::path PhotoFolder(bool withExifThumbnail, std::string* error)
{
    static std::string made = [] {
        const std::filesystem::path base = std::filesystem::temp_directory_path() / "dv-firstscreen-3";
        if (std::filesystem::exists(base / "complete"))
            return base.string();
        std::error_code ignored;
        std::filesystem::remove_all(base, ignored);
        for (const char* kind : {"whole", "exif", "thumbnails"})
            std::filesystem::create_directories(base / kind, ignored);
        std::printf("making %d photos of %d x %d for the first screenful...\n", kPhotos, kPhotoWidth, kPhotoHeight);
        for (int i = 0; i < kPhotos; ++i) {
            ScopedPixelBuffer photo, thumbnail;
            if (!MakePhoto(static_cast<uint64_t>(i) + 1, photo) || !MakeThumbnail(photo, thumbnail) ||
                !WriteJpeg(photo, 92, base / "whole" / PhotoName(i)) ||
                !WriteJpeg(thumbnail, 90, base / "thumbnails" / PhotoName(i)))
                return std::string();
            std::filesystem::copy_file(base / "whole" / PhotoName(i), base / "exif" / PhotoName(i), ignored);
        }
        if (!RunCommand({"exiftool", "-q", "-overwrite_original", "-ThumbnailImage<=" + (base / "thumbnails").string() + "/%f.JPG",
                         "-Make=NIKON CORPORATION", "-Model=NIKON D7100", "-DateTimeOriginal=2021:07:04 10:00:00",
                         "-FNumber=4", "-ExposureTime=0.004", "-ISO=200", (base / "exif").string()}))
            return std::string();
        std::ofstream(base / "complete") << "made\n";
        return base.string();
    }();
    if (made.empty()) {
        *error = "the photos could not be made (exiftool is needed)";
        return {};
    }
    return std::filesystem::path(made) / (withExifThumbnail ? "exif" : "whole");
}

// The workers of the list's first loader, which makes the first screenful: one per core.
// Renders frames and handles the loaders' messages until every item on screen has its thumbnail,
// then renders once more; the items on screen. *firstFrame gets the time of the first frame.
int RenderUntilFirstScreenShown(CRenderWindow& window, CSAlbumPhotoList& list, DWORD* now,
                                double* firstFrame = nullptr)
{
    for (bool first = true;; first = false) {
        const auto frameStart = Clock::now();
        window.RenderFrame(++*now);
        if (first && firstFrame)
            *firstFrame = std::chrono::duration<double>(Clock::now() - frameStart).count();
        PumpMessagesUntilIdle();
        int onScreen = 0;
        bool done = true;
        for (int i = 0; i < list.ItemCount(); ++i) {
            CPhotoItem* item = list.PhotoItem(i);
            if (!item->onScreen)
                continue;
            ++onScreen;
            ThumbnailLoaderLocks loaders;
            done = done && item->image.data != nullptr;
        }
        if (done && onScreen > 0) {
            window.RenderFrame(++*now);
            return onScreen;
        }
        usleep(1000);
    }
}

int LoaderWorkers()
{
    return static_cast<int>(std::clamp<unsigned>(std::thread::hardware_concurrency(), 1, kMaxLoaderWorkers));
}

// From choosing the folder to the first screenful of thumbnails on the screen, alternating round by
// round with vipsthumbnail making 200-pixel thumbnails of the same photos (the ones our list showed
// in its first screenful; it also encodes and writes them, which the list does not): as many
// vipsthumbnail processes at once as our loader has workers, the photos dealt to them in turn.
// Each of our rounds has a fresh list: nothing made in the round before is reused. The peer
// decodes every photo at 1/8 scale, so its ratio is printed only against ours doing the same: a
// row that reads EXIF thumbnails gives the peer's time beside it but no ratio.
void FirstScreenBesideVips(benchmark::State& state, bool withExifThumbnail)
{
    std::string error;
    const std::filesystem::path folder = PhotoFolder(withExifThumbnail, &error);
    if (folder.empty()) {
        state.SkipWithError(error.c_str());
        return;
    }
    if (!ToolAvailable({"vipsthumbnail", "--version"})) {
        state.SkipWithError("vipsthumbnail missing: install libvips-tools (scripts/install-deps.sh)");
        return;
    }
    auto window = OpenWindow(state);
    if (!window)
        return;
    const int peers = LoaderWorkers();
    state.SetLabel("load " + LoadText() + ", " + std::to_string(peers) + " loader workers, " +
                   std::to_string(peers) + " vipsthumbnail processes");
    const std::filesystem::path out = MakeBenchFolder("dv-vipsthumb");
    int onScreen = 0;
    std::vector<double> ours, peer;
    for (auto _ : state) {
        CSAlbumPhotoList list;
        if (!CreateList(state, *window, list))
            return;
        DWORD now = 1;
        const auto start = Clock::now();
        list.ShowFolder(folder, ListFolderEntries(folder, false));
        onScreen = RenderUntilFirstScreenShown(*window, list, &now);
        window->host().PresentNow();
        ours.push_back(std::chrono::duration<double>(Clock::now() - start).count());
        state.SetIterationTime(ours.back());
        ThumbnailLoader(0).Stop();
        ThumbnailLoader(1).Stop();
        window->DetachTopLevel(&list);
        list.ReleaseBuffers(true);

        std::vector<std::vector<std::string>> commands;
        for (int i = 0; i < std::min(onScreen, kPhotos); ++i) {
            if (i < peers)
                commands.push_back({"vipsthumbnail", "-s", "200", "-o", (out / "%s.jpg").string()});
            commands[static_cast<size_t>(i % peers)].push_back((folder / PhotoName(i)).string());
        }
        const auto peerStart = Clock::now();
        if (!RunCommandsTogether(commands)) {
            state.SkipWithError("vipsthumbnail failed");
            return;
        }
        peer.push_back(std::chrono::duration<double>(Clock::now() - peerStart).count());
    }
    const double m = Median(ours), p = Median(peer);
    state.counters["photos_on_screen"] = onScreen;
    state.counters["ours_med_ms"] = m * 1000;
    state.counters["vips_med_ms"] = p * 1000;
    if (!withExifThumbnail)
        state.counters["ratio"] = p > 0 ? m / p : 0;
    std::error_code ignored;
    std::filesystem::remove_all(out, ignored);
}

// The headline row: every photo on the first screen decoded at 1/8 scale (no EXIF thumbnail to
// read), the 750 x 500 picture then scaled to the thumbnail.
void BM_FirstScreenOfThumbnails_PhotosDecodedAtOneEighth(benchmark::State& state)
{
    FirstScreenBesideVips(state, false);
}
BENCHMARK(BM_FirstScreenOfThumbnails_PhotosDecodedAtOneEighth)->UseManualTime()->Iterations(5)
    ->Unit(benchmark::kMillisecond);

// The same photos with a 160 x 120 EXIF thumbnail each, which the list reads instead of the photo:
// no ratio, the peer still decodes the photos.
void BM_FirstScreenOfThumbnails_Exif160x120ThumbnailsRead(benchmark::State& state)
{
    FirstScreenBesideVips(state, true);
}
BENCHMARK(BM_FirstScreenOfThumbnails_Exif160x120ThumbnailsRead)->UseManualTime()->Iterations(5)
    ->Unit(benchmark::kMillisecond);

// ---- Sort by shooting date ----

// 3,000 camera-like JPEGs of 640 x 480 with EXIF as a camera writes it (make, model, exposure, a
// 160 x 120 thumbnail, and a 32 KB comment that makes the head as long as a camera's maker notes
// make it) and each its own shot date, the photos' order by date unlike their order by name. The
// dates are read from the head of a file up to its first scan, so the picture's size does not
// matter to the sort. Made once and kept between runs; a new recipe gets a new folder name.
constexpr int kDatedPhotos = 3000;

std::string DatedPhotoName(int i)
{
    char name[32];
    std::snprintf(name, sizeof name, "IMG_%04d.JPG", i);
    return name;
}

std::filesystem::path DatedPhotoFolder(std::string* error)
{
    static std::string made = [] {
        const std::filesystem::path base = std::filesystem::temp_directory_path() / "dv-shotdates-2";
        if (std::filesystem::exists(base / "complete"))
            return base.string();
        std::error_code ignored;
        std::filesystem::remove_all(base, ignored);
        std::filesystem::create_directories(base / "photos", ignored);
        ScopedPixelBuffer picture, thumbnail;
        if (!AllocBgra8Buffer(picture, 640, 480) || !AllocBgra8Buffer(thumbnail, 160, 120))
            return std::string();
        for (PixelBuffer* image : {static_cast<PixelBuffer*>(picture), static_cast<PixelBuffer*>(thumbnail)})
            for (int y = 0; y < image->height; ++y)
                for (int x = 0; x < image->width; ++x) {
                    uint8_t* p = image->data + (static_cast<size_t>(y) * image->width + x) * 4;
                    const uint64_t grain = Mix(static_cast<uint64_t>(y) << 16 ^ x) & 7;
                    p[0] = static_cast<uint8_t>(40 + x * 150 / image->width + grain);
                    p[1] = static_cast<uint8_t>(60 + y * 120 / image->height + grain);
                    p[2] = static_cast<uint8_t>(200 - x * 100 / image->width + grain);
                    p[3] = 255;
                }
        const std::filesystem::path templ = base / "template.jpg", small = base / "thumbnail.jpg";
        // The two dates are written as markers, replaced in each copy by the photo's own date.
        const std::string original = "2001:01:01 01:01:01", digitised = "2002:02:02 02:02:02";
        if (!WriteJpeg(picture, 92, templ) || !WriteJpeg(thumbnail, 90, small) ||
            !RunCommand({"exiftool", "-q", "-overwrite_original", "-ThumbnailImage<=" + small.string(),
                         "-Make=NIKON CORPORATION", "-Model=NIKON D7100", "-DateTimeOriginal=" + original,
                         "-CreateDate=" + digitised, "-FNumber=4", "-ExposureTime=0.004", "-ISO=200",
                         "-Software=Ver.1.02", "-UserComment=" + std::string(32000, 'n'), templ.string()}))
            return std::string();
        std::ifstream in(templ, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const size_t atOriginal = bytes.find(original), atDigitised = bytes.find(digitised);
        if (atOriginal == std::string::npos || atDigitised == std::string::npos)
            return std::string();
        for (int i = 0; i < kDatedPhotos; ++i) {
            const uint64_t r = Mix(static_cast<uint64_t>(i) + 777);
            char date[32];
            std::snprintf(date, sizeof date, "%04d:%02d:%02d %02d:%02d:%02d", 2012 + static_cast<int>(r % 12),
                          1 + static_cast<int>((r >> 8) % 12), 1 + static_cast<int>((r >> 16) % 28),
                          static_cast<int>((r >> 24) % 24), static_cast<int>((r >> 32) % 60),
                          static_cast<int>((r >> 40) % 60));
            std::string photo = bytes;
            photo.replace(atOriginal, original.size(), date);
            photo.replace(atDigitised, digitised.size(), date);
            std::ofstream out(base / "photos" / DatedPhotoName(i), std::ios::binary);
            out.write(photo.data(), static_cast<std::streamsize>(photo.size()));
            if (!out)
                return std::string();
        }
        std::ofstream(base / "complete") << "made\n";
        return base.string();
    }();
    if (made.empty()) {
        *error = "the dated photos could not be made (exiftool is needed)";
        return {};
    }
    return std::filesystem::path(made) / "photos";
}

// Drops the folder's files from the page cache (only these files): the next read comes from the
// disk, as it does for a folder not opened since the machine started.
void DropFromCache(const std::filesystem::path& folder)
{
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const int fd = ::open(entry.path().c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        ::fdatasync(fd);
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        ::close(fd);
    }
}

// The floor of reading the dates: each file's head, as many bytes as the list's date reader takes
// from it, read with open and read on one thread, nothing parsed.
bool PlainHeadRead(const std::vector<std::pair<std::filesystem::path, size_t>>& heads)
{
    std::vector<char> buffer;
    for (const auto& [path, length] : heads) {
        buffer.resize(length);
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return false;
        size_t got = 0;
        while (got < length) {
            const ssize_t n = ::read(fd, buffer.data() + got, length - got);
            if (n <= 0)
                break;
            got += static_cast<size_t>(n);
        }
        ::close(fd);
        if (got != length)
            return false;
    }
    return true;
}

// Whether the list is in shooting-date order with every photo's dates known.
bool SortedByShotDate(CSAlbumPhotoList& list)
{
    ThumbnailLoaderLocks loaders;
    uint64_t last = 0;
    for (int i = 0; i < list.ItemCount(); ++i) {
        const CPhotoItem* item = list.PhotoItem(i);
        if (item->IsFolder())
            continue;
        const uint64_t key = PhotoShotDateKey(item->info);
        if (!PhotoDatesKnown(*item) || key == 0 || key < last)
            return false;
        last = key;
    }
    return true;
}

// Each round: a fresh list shows the folder sorted by name and its first screenful of thumbnails
// (the loaders read those photos' metadata, no other's); then the sort command (the menu's "Sort by
// shooting date"), timed to the first frame presented with every photo in its place by date. What
// the user-interface thread did at once in that time tells how long the window stood still: the
// command itself (the gathering of the photos to read and the first sort), the longest frame, and
// the longest run of messages between two frames (the one that takes the dates in and sorts again
// among them); beside them the first frame of the folder opened, which draws a screenful of new
// tiles as the frame after the sort does. Then the peers on the same files: exiftool reading the
// two dates in one process, and the plain read of the heads. `cold`: the files are dropped from
// the page cache before each of the three.
void SortByShotDate(benchmark::State& state, bool cold)
{
    std::string error;
    const std::filesystem::path folder = DatedPhotoFolder(&error);
    if (folder.empty()) {
        state.SkipWithError(error.c_str());
        return;
    }
    std::vector<std::pair<std::filesystem::path, size_t>> heads;
    for (int i = 0; i < kDatedPhotos; ++i) {
        std::vector<uint8_t> head;
        if (!ReadJpegHead(folder / DatedPhotoName(i), &head)) {
            state.SkipWithError("a photo's head cannot be read");
            return;
        }
        heads.emplace_back(folder / DatedPhotoName(i), head.size());
    }
    auto window = OpenWindow(state);
    if (!window)
        return;
    std::vector<double> ours, command, longestFrame, longestMessages, openFrame, exiftool, plain;
    int unread = 0;
    for (auto _ : state) {
        CSAlbumPhotoList list;
        if (!CreateList(state, *window, list))
            return;
        list.sortMode = kSortByName;
        DWORD now = 1;
        list.ShowFolder(folder, ListFolderEntries(folder, false));
        double firstFrame = 0;
        RenderUntilFirstScreenShown(*window, list, &now, &firstFrame);
        openFrame.push_back(firstFrame);
        window->host().PresentNow();
        unread = 0;
        {
            ThumbnailLoaderLocks loaders;
            for (int i = 0; i < list.ItemCount(); ++i)
                unread += !PhotoDatesKnown(*list.PhotoItem(i));
        }
        if (cold)
            DropFromCache(folder);

        const auto start = Clock::now();
        list.sortMode = kSortByShotDate;
        list.SortItems();
        command.push_back(std::chrono::duration<double>(Clock::now() - start).count());
        double frame = 0, messages = 0;
        for (;;) {
            const auto frameStart = Clock::now();
            window->RenderFrame(++now);
            window->host().PresentNow();
            const auto messagesStart = Clock::now();
            PumpMessagesUntilIdle();
            const auto messagesEnd = Clock::now();
            frame = std::max(frame, std::chrono::duration<double>(messagesStart - frameStart).count());
            messages = std::max(messages, std::chrono::duration<double>(messagesEnd - messagesStart).count());
            if (!list.ShotDatesPending())
                break;
            usleep(1000);
        }
        const auto lastFrame = Clock::now();
        window->RenderFrame(++now);
        window->host().PresentNow();
        const auto end = Clock::now();
        frame = std::max(frame, std::chrono::duration<double>(end - lastFrame).count());
        ours.push_back(std::chrono::duration<double>(end - start).count());
        longestFrame.push_back(frame);
        longestMessages.push_back(messages);
        state.SetIterationTime(ours.back());
        if (!SortedByShotDate(list)) {
            state.SkipWithError("the list is not in shooting-date order after the dates came in");
            return;
        }
        ThumbnailLoader(0).Stop();
        ThumbnailLoader(1).Stop();
        window->DetachTopLevel(&list);
        list.ReleaseBuffers(true);

        if (cold)
            DropFromCache(folder);
        const auto exiftoolStart = Clock::now();
        if (!RunCommand({"exiftool", "-q", "-fast2", "-s3", "-DateTimeOriginal", "-CreateDate", folder.string()})) {
            state.SkipWithError("exiftool failed");
            return;
        }
        exiftool.push_back(std::chrono::duration<double>(Clock::now() - exiftoolStart).count());
        if (cold)
            DropFromCache(folder);
        const auto plainStart = Clock::now();
        if (!PlainHeadRead(heads)) {
            state.SkipWithError("the plain read failed");
            return;
        }
        plain.push_back(std::chrono::duration<double>(Clock::now() - plainStart).count());
    }
    const double m = Median(ours);
    state.SetLabel("load " + LoadText() + (cold ? ", files dropped from the page cache" : ", files in the page cache"));
    state.counters["photos"] = kDatedPhotos;
    state.counters["dates_read"] = unread;
    state.counters["ours_med_ms"] = m * 1000;
    state.counters["command_med_ms"] = Median(command) * 1000;
    state.counters["frame_max_ms"] = *std::max_element(longestFrame.begin(), longestFrame.end()) * 1000;
    state.counters["open_frame_max_ms"] = *std::max_element(openFrame.begin(), openFrame.end()) * 1000;
    state.counters["messages_max_ms"] = *std::max_element(longestMessages.begin(), longestMessages.end()) * 1000;
    state.counters["exiftool_med_ms"] = Median(exiftool) * 1000;
    state.counters["plain_read_med_ms"] = Median(plain) * 1000;
}

void BM_SortByShootingDate_3000PhotosUnread_Cached(benchmark::State& state)
{
    SortByShotDate(state, false);
}
BENCHMARK(BM_SortByShootingDate_3000PhotosUnread_Cached)->UseManualTime()->Iterations(5)
    ->Unit(benchmark::kMillisecond);

void BM_SortByShootingDate_3000PhotosUnread_FromDisk(benchmark::State& state)
{
    SortByShotDate(state, true);
}
BENCHMARK(BM_SortByShootingDate_3000PhotosUnread_FromDisk)->UseManualTime()->Iterations(5)
    ->Unit(benchmark::kMillisecond);

// The album's own page as the program has it: the pane inside a tab page that hands it the
// watcher's notices.
class PastePage final : public CSTabPage {
public:
    PastePage() : CSTabPage(u"bench") {}
    int64_t OnSpriteMessage(SpriteMessage* message) override
    {
        if (pane && pane->OnSpriteMessage(message))
            return 1;
        return CSTabPage::OnSpriteMessage(message);
    }
    AlbumFolderPane* pane = nullptr;
};

constexpr int kPastedPhotos = 5000;

// Each round: a new folder is shown, the photos go onto the clipboard and the timed paste runs
// from the command (its progress dialog included) to the list settled: every photo shown, the
// watcher's notices all delivered and taken; then `cp` copies the same files into another folder
// and `sync -f` puts them on disk, timed as a whole. The counters: both medians, their ratio (the
// goal is at most 3) and the readings of the target folder per paste. A list that does not settle
// within 10 minutes fails the run rather than giving a time.
void BM_PasteIntoTheShownFolderBesideCpAndSync(benchmark::State& state)
{
    const std::filesystem::path root = MakeBenchFolder("dv-paste");
    if (root.empty()) {
        state.SkipWithError("no folder for the photos");
        return;
    }
    const std::filesystem::path source = root / "source", byCp = root / "cp";
    std::vector<std::filesystem::path> photos;
    std::filesystem::create_directories(source);
    for (int i = 0; i < kPastedPhotos; ++i) {
        photos.push_back(source / ("IMG_" + std::to_string(10000 + i) + ".jpg"));
        std::ofstream(photos.back(), std::ios::binary) << std::string(20000, static_cast<char>(i));
    }
    auto window = OpenWindow(state);
    if (!window)
        return;
    PastePage page;
    const RECT rect{0, 0, kWidth, kHeight};
    if (!page.Create(nullptr, window.get(), 1, &rect, 5)) {
        state.SkipWithError("no page");
        return;
    }
    window->AddTopLevel(&page);
    AlbumFolderPane pane;
    page.pane = &pane;
    if (!pane.Create(&page)) {
        state.SkipWithError("no album pane (program resources missing?)");
        return;
    }
    pane.Layout(kWidth, kHeight);
    pane.Start();
    // Settled: every photo listed, and every change the watcher has read told and taken in. The
    // wait delivers the window's messages as the program's loop does: a notice that came after
    // the paste's own re-list is taken before the paste counts as done.
    const auto settled = [&] {
        return pane.photoList.ItemCount() >= kPastedPhotos + 1 &&
               !window->HasPendingSpriteMessage(&page, SM_FOLDER_CHANGED) &&
               pane.watcher.EventsReported() == pane.watcher.EventsSeen() && !pane.watcher.WriteNoticePending();
    };
    std::vector<double> pasteTimes, cpTimes;
    uint64_t folderReads = 0;
    int round = 0;
    std::filesystem::path before;
    for (auto _ : state) {
        // A folder of its own each round: deleting the shown one would end its watch, and the
        // paste could start before the watcher has seen that and watched the folder made again.
        const std::filesystem::path shown = root / ("shown-" + std::to_string(++round));
        std::filesystem::remove_all(byCp);
        std::filesystem::create_directories(shown);
        std::filesystem::create_directories(byCp);
        // The system's volumes reach the tree by a notice of their own after the pane starts.
        const auto volumesDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        bool shownThere = pane.folderPage->GotoPath(shown);
        while (!shownThere && std::chrono::steady_clock::now() < volumesDeadline) {
            PumpMessagesUntilIdle();
            shownThere = pane.folderPage->GotoPath(shown);
        }
        if (!shownThere) {
            state.SkipWithError("the shown folder is on no volume the album lists");
            break;
        }
        // The folder of the round before goes once it is no longer shown.
        if (!before.empty())
            std::filesystem::remove_all(before);
        before = shown;
        if (!PutFilesOnClipboard(photos, false)) {
            state.SkipWithError("the clipboard refused the photos");
            break;
        }
        // The watch on the folder is open before the paste, as it is once the user looks at it.
        if (!RunNestedLoop([&] { return pane.watcher.IsWatching() && pane.watcher.Folder() == shown; }, 60000)) {
            state.SkipWithError("the watcher did not watch the shown folder");
            break;
        }
        PumpMessagesUntilIdle();
        // The data of the round before is on disk: neither side pays for the other's writes.
        ::sync();
        CountFolderReads(shown);
        const auto start = Clock::now();
        pane.photoList.RunCommand(kPhotoCmdPaste);
        const bool done = RunNestedLoop(settled, 10 * 60 * 1000);
        const double pasted = std::chrono::duration<double>(Clock::now() - start).count();
        folderReads = std::max(folderReads, CountedFolderReads());
        StopCountingFolderReads();
        if (!done) {
            const std::string why = "the list did not settle within 10 minutes of the paste: " +
                                    std::to_string(pane.photoList.ItemCount()) + " items listed, a notice " +
                                    (window->HasPendingSpriteMessage(&page, SM_FOLDER_CHANGED) ? "" : "not ") +
                                    "waiting, " + std::to_string(pane.watcher.EventsSeen()) + " changes seen and " +
                                    std::to_string(pane.watcher.EventsReported()) + " told";
            state.SkipWithError(why.c_str());
            break;
        }
        state.SetIterationTime(pasted);
        pasteTimes.push_back(pasted);
        ::sync();
        const std::string command =
            "cp -p '" + source.string() + "'/*.jpg '" + byCp.string() + "'/ && sync -f '" + byCp.string() + "'";
        const auto cpStart = Clock::now();
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("cp failed");
            break;
        }
        cpTimes.push_back(std::chrono::duration<double>(Clock::now() - cpStart).count());
    }
    state.counters["photos"] = pane.photoList.ItemCount() - 1;
    state.counters["paste_ms"] = Median(pasteTimes) * 1000;
    state.counters["cp_sync_ms"] = Median(cpTimes) * 1000;
    state.counters["ratio"] = Median(cpTimes) > 0 ? Median(pasteTimes) / Median(cpTimes) : 0;
    state.counters["folder_reads"] = static_cast<double>(folderReads);
    state.counters["listings"] = static_cast<double>(pane.FolderListings());
    state.SetLabel("load " + LoadText());
    pane.watcher.Stop();
    window->DetachTopLevel(&page);
    std::filesystem::remove_all(root);
}
BENCHMARK(BM_PasteIntoTheShownFolderBesideCpAndSync)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    if (!InitUiApplication())
        return 1;
    InstallToolkitEngineHost();
    if (!Resources.Init(DV_PROGRAM_DATA))
        return 1;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
