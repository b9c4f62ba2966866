// Small files that once kept a decoder busy for half a minute (found by fuzzing, kept in
// tests/data): two GIFs of 2.2 KB and a 10-byte raw BGR file claiming 32259 x 11724. Each must now
// finish far under half a second; these rows print how long each takes in the optimised build.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "core/pixel_buffer.h"
#include "formats/codecs/gif/raster_image_gif.h"
#include "formats/codecs/raster_file.h"

namespace {

const std::filesystem::path kData = DV_TEST_DATA_DIR;

std::vector<uint8_t> ReadAll(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Both frames the fuzz target asks for: the first, and the fourth (which composes the ones before).
void BM_DecodeSlowGif(benchmark::State& state)
{
    const auto bytes = ReadAll(kData / (state.range(0) == 1 ? "slow-gif-1.gif" : "slow-gif-2.gif"));
    if (bytes.empty()) {
        state.SkipWithError("fixture missing");
        return;
    }
    int decoded = 0;
    for (auto _ : state) {
        for (int32_t frame : {0, 3}) {
            CRasterMemFile input(bytes.data(), static_cast<int32_t>(bytes.size()));
            CRasterImageGIF codec;
            codec.info.frame = frame;
            decoded += codec.Decode(&input) ? 1 : 0;
            benchmark::DoNotOptimize(codec.dib);
        }
    }
    state.counters["decoded"] = decoded / static_cast<double>(state.iterations());
}
BENCHMARK(BM_DecodeSlowGif)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_LoadRawBgrShortFile(benchmark::State& state)
{
    const std::filesystem::path path = kData / "slow-raw-bgr.bin";
    if (!std::filesystem::exists(path)) {
        state.SkipWithError("fixture missing");
        return;
    }
    for (auto _ : state) {
        ScopedPixelBuffer image;
        benchmark::DoNotOptimize(LoadRawBgr(image, path));
        benchmark::DoNotOptimize(image->data);
    }
}
BENCHMARK(BM_LoadRawBgrShortFile)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
