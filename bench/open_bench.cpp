// Opening photos: 200 x 200 thumbnails of a folder of 6000 x 4000 JPEGs (made here), through the
// reduced-size decode (files without a preview) and through the embedded EXIF preview (camera-like
// files), and reading the metadata of the folder. From the same run, `vipsthumbnail -s 200` makes
// the thumbnails of the same files and `exiftool -fast2` reads their metadata (each is one process
// for the whole folder, so its start-up is counted; vipsthumbnail also writes its thumbnails).
// Install the peers with ./scripts/install-deps.sh libvips-tools (exiftool comes with the set-up).
#include <benchmark/benchmark.h>

#include "bench_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/pixel_buffer.h"
#include "formats/image_codec.h"
#include "formats/image_metadata.h"
#include "formats/metadata_container.h"


namespace {

constexpr int kFileCount = 6;
constexpr int kWidth = 6000, kHeight = 4000;
constexpr int kThumbnailSize = 200;

struct Folder {
    std::filesystem::path root, output;
    std::vector<std::filesystem::path> plain, camera;
    std::string error;
};

// EXIF fields a camera writes, and for camera files a 160 x 120 preview.
bool AddExif(const std::filesystem::path& path, int index, bool withPreview)
{
    std::vector<uint8_t> file;
    if (!ReadWholeFile(path, &file, 1ULL << 30))
        return false;
    TagTree tree;
    tree.bigEndian = true;
    ImageMetadata md;
    md.make = u"Acme";
    md.model = u"Acme X1";
    md.software = u"firmware 1.0";
    md.fNumber = {56, 10};
    md.exposureTime = {1, 250};
    md.isoSpeed = static_cast<uint16_t>(100 * (index + 1));
    md.focalLength = {350, 10};
    md.dateTimeOriginal = {2020, 5, 0, 17, 10, 20, static_cast<uint16_t>(index), 0};
    md.dateTimeDigitized = md.dateTimeOriginal;
    md.dateTime = md.dateTimeOriginal;
    md.keywords = u"bench photo";
    ApplyFieldsToTree(md, &tree, true);
    if (withPreview) {
        PixelBuffer preview;
        InitPixelBuffer(&preview);
        if (!AllocBgra8Buffer(&preview, 160, 120))
            return false;
        for (int i = 0; i < 160 * 120; ++i) {
            preview.data[4 * i] = 90;
            preview.data[4 * i + 1] = static_cast<uint8_t>(i % 160);
            preview.data[4 * i + 2] = 160;
        }
        const std::filesystem::path previewFile = path.string() + ".preview.jpg";
        JpegQuantTable none {};
        const bool saved = SaveBufferAsJpeg(none, previewFile, &preview, 80);
        FreePixelBuffer(&preview);
        if (!saved || !ReadWholeFile(previewFile, &tree.preview, 1 << 16))
            return false;
        std::filesystem::remove(previewFile);
    }
    std::vector<uint8_t> rewritten;
    std::string error;
    return ReplaceTagTree(file, tree, &rewritten, &error) && ReplaceFileContents(path, rewritten);
}

const Folder& Files()
{
    static const Folder folder = [] {
        Folder f;
        f.root = MakeBenchFolder("open-bench");
        if (f.root.empty()) {
            f.error = "cannot make the bench folder";
            return f;
        }
        f.output = f.root / "out";
        std::filesystem::create_directories(f.output);
        PixelBuffer image;
        InitPixelBuffer(&image);
        if (!AllocBgra8Buffer(&image, kWidth, kHeight)) {
            f.error = "cannot allocate the picture";
            return f;
        }
        for (int i = 0; i < kFileCount; ++i) {
            uint32_t noise = 12345u + static_cast<uint32_t>(i);
            for (int y = 0; y < kHeight; ++y) {
                uint8_t* row = Bgra8PixelAddress(&image, 0, y);
                for (int x = 0; x < kWidth; ++x) {
                    noise = noise * 1664525u + 1013904223u;
                    const int n = static_cast<int>(noise >> 28);
                    row[4 * x] = static_cast<uint8_t>((x / 24 + i * 30 + n) & 255);
                    row[4 * x + 1] = static_cast<uint8_t>((y / 16 + n) & 255);
                    row[4 * x + 2] = static_cast<uint8_t>(((x + y) / 40 + n) & 255);
                    row[4 * x + 3] = 255;
                }
            }
            for (int camera = 0; camera < 2; ++camera) {
                const auto path = f.root / ((camera ? "camera_" : "plain_") + std::to_string(i) + ".jpg");
                JpegQuantTable none {};
                if (!SaveBufferAsJpeg(none, path, &image, 85) || !AddExif(path, i, camera == 1)) {
                    f.error = "cannot write the bench files";
                    break;
                }
                (camera ? f.camera : f.plain).push_back(path);
            }
        }
        FreePixelBuffer(&image);
        return f;
    }();
    return folder;
}

bool Ready(benchmark::State& state)
{
    if (!Files().error.empty()) {
        state.SkipWithError(Files().error.c_str());
        return false;
    }
    return true;
}

void SetFiles(benchmark::State& state)
{
    state.counters["files/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kFileCount, benchmark::Counter::kIsRate);
}

void Thumbnails(benchmark::State& state, const std::vector<std::filesystem::path>& files, bool fast, int expected)
{
    if (!Ready(state))
        return;
    PixelBuffer thumb;
    InitPixelBuffer(&thumb);
    for (auto _ : state)
        for (const auto& file : files)
            if (MakeThumbnail(file, kThumbnailSize, &thumb, fast) != expected) {
                state.SkipWithError("a thumbnail failed");
                break;
            }
    FreePixelBuffer(&thumb);
    SetFiles(state);
}

void BM_ThumbnailsReducedDecode(benchmark::State& state) { Thumbnails(state, Files().plain, false, kThumbnailMade); }
void BM_ThumbnailsFastJpeg(benchmark::State& state) { Thumbnails(state, Files().plain, true, kThumbnailMade); }
void BM_ThumbnailsFromExifPreview(benchmark::State& state)
{
    Thumbnails(state, Files().camera, false, kThumbnailFromPreview);
}

void BM_Metadata(benchmark::State& state)
{
    if (!Ready(state))
        return;
    for (auto _ : state)
        for (const auto& file : Files().plain) {
            ImageMetadata md;
            if (!md.ReadFromFile(file) || md.isoSpeed == 0xFFFF) {
                state.SkipWithError("metadata not read");
                break;
            }
        }
    SetFiles(state);
}

void TimePeer(benchmark::State& state, std::vector<std::string> args, const char* missing)
{
    if (!Ready(state))
        return;
    for (const auto& file : Files().plain)
        args.push_back(file.string());
    if (!TimeCommand(state, args, missing))
        return;
    SetFiles(state);
}

void BM_Vipsthumbnail(benchmark::State& state)
{
    TimePeer(state, {"vipsthumbnail", "-s", std::to_string(kThumbnailSize), "-o", (Files().output / "%s.jpg").string()},
             "vipsthumbnail failed: install libvips-tools (./scripts/install-deps.sh libvips-tools)");
}

void BM_ExiftoolFast2(benchmark::State& state)
{
    TimePeer(state, {"exiftool", "-fast2", "-j"}, "exiftool failed: install libimage-exiftool-perl");
}

}  // namespace

BENCHMARK(BM_ThumbnailsReducedDecode)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ThumbnailsFastJpeg)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ThumbnailsFromExifPreview)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Vipsthumbnail)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_Metadata)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ExiftoolFast2)->Unit(benchmark::kMillisecond)->UseManualTime();

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (!Files().root.empty())
        std::filesystem::remove_all(Files().root);
    return 0;
}
