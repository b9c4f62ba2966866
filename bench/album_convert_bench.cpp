// Converting a folder of 24-megapixel JPEG photos to PNG the way the album's rename and convert
// dialog does it (decode as the editor opens it, 8 bits, metadata carried over, written beside the
// original without replacing anything), beside `vips copy` converting the same files in the same
// run. Each round writes fresh PNG files into an empty folder.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include "album/rename_convert.h"
#include "bench_support.h"
#include "core/colour.h"
#include "core/pixel_buffer.h"
#include "formats/codecs/raster_image.h"
#include "formats/image_codec.h"

namespace {

constexpr int kPhotos = 4;
constexpr int kWidth = 6000;
constexpr int kHeight = 4000;

struct PhotoFolder {
    std::filesystem::path root;
    std::vector<std::filesystem::path> photos;
    std::string error;

    PhotoFolder()
    {
        BuildGammaTables();
        root = MakeBenchFolder("album-convert-bench");
        if (root.empty()) {
            error = "no temporary folder";
            return;
        }
        ScopedPixelBuffer image;
        if (!AllocBgra8Buffer(image, kWidth, kHeight)) {
            error = "no memory for the photo";
            return;
        }
        const JpegQuantTable noTable{};
        for (int n = 0; n < kPhotos; ++n) {
            // Smooth gradients with fine texture: what a photo's entropy looks like to both coders.
            for (int y = 0; y < kHeight; ++y)
                for (int x = 0; x < kWidth; ++x) {
                    uint8_t* p = Bgra8PixelAddress(image, x, y);
                    const uint32_t noise = (static_cast<uint32_t>(x) * 2654435761u ^ static_cast<uint32_t>(y) * 40503u) >> 27;
                    p[0] = static_cast<uint8_t>((x * 255 / kWidth + noise + n * 20) & 0xFF);
                    p[1] = static_cast<uint8_t>((y * 255 / kHeight + noise) & 0xFF);
                    p[2] = static_cast<uint8_t>(((x + y) * 255 / (kWidth + kHeight) + n * 40) & 0xFF);
                    p[3] = 255;
                }
            const auto path = root / ("photo" + std::to_string(n) + ".jpg");
            if (!SaveBufferAsJpeg(noTable, path, image, 92)) {
                error = "cannot write the photos";
                return;
            }
            photos.push_back(path);
        }
    }
    ~PhotoFolder()
    {
        std::error_code ignored;
        if (!root.empty())
            std::filesystem::remove_all(root, ignored);
    }
    // An empty folder for one round's outputs, with links to the photos.
    std::vector<std::filesystem::path> FreshRound(const char* name)
    {
        const auto folder = root / name;
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
        std::filesystem::create_directories(folder, ignored);
        std::vector<std::filesystem::path> linked;
        for (const auto& photo : photos) {
            const auto link = folder / photo.filename();
            std::filesystem::create_hard_link(photo, link, ignored);
            linked.push_back(link);
        }
        return linked;
    }
};

PhotoFolder& Folder()
{
    static PhotoFolder folder;
    return folder;
}

void BM_ConvertJpegFolderToPng(benchmark::State& state)
{
    PhotoFolder& folder = Folder();
    if (!folder.error.empty()) {
        state.SkipWithError(folder.error.c_str());
        return;
    }
    RenameConvertJob job;
    job.targetType = kImageFilePng;
    job.several = true;
    double fastest = 0, extraMiB = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const auto round = folder.FreshRound("ours");
        state.ResumeTiming();
        if (!MeasureRound(state, &fastest, &extraMiB, "a conversion failed", [&] {
                for (const auto& photo : round)
                    if (!ProcessRenameEntry(photo, job))
                        return false;
                return true;
            }))
            return;
    }
    state.counters["photos"] = kPhotos;
    state.counters["MP/s"] = kPhotos * (kWidth * double{kHeight} / 1e6) / fastest;
    state.counters["+MiB"] = extraMiB;
}
BENCHMARK(BM_ConvertJpegFolderToPng)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_PeerVipsCopyToPng(benchmark::State& state)
{
    PhotoFolder& folder = Folder();
    if (!folder.error.empty()) {
        state.SkipWithError(folder.error.c_str());
        return;
    }
    if (!ToolAvailable({"vips", "--version"})) {
        state.SkipWithError("vips is not installed (libvips-tools)");
        return;
    }
    double fastest = 0, extraMiB = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const auto round = folder.FreshRound("vips");
        state.ResumeTiming();
        if (!MeasureRound(state, &fastest, &extraMiB, "vips copy failed", [&] {
                for (const auto& photo : round) {
                    auto target = photo;
                    target.replace_extension(".png");
                    if (!RunCommand({"vips", "copy", photo.string(), target.string()}))
                        return false;
                }
                return true;
            }))
            return;
    }
    state.counters["photos"] = kPhotos;
    state.counters["MP/s"] = kPhotos * (kWidth * double{kHeight} / 1e6) / fastest;
}
BENCHMARK(BM_PeerVipsCopyToPng)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
