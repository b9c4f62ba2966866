// Small files that once kept a decoder busy for half a minute (found by fuzzing, kept in
// tests/data and the fuzz corpus): two GIFs of 2.2 KB, a 10-byte raw BGR file claiming
// 32259 x 11724, and a 680-byte PCX file 65,293 pixels wide whose lines hold 13 bytes each. Each
// must now finish far under half a second; these rows print how long each takes in the optimised
// build. The PCX file's picture is the same whether its decoder unpacks the whole declared width
// of every row or only the pixels the lines hold: only this row shows the difference.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "core/pixel_buffer.h"
#include "formats/codecs/gif/raster_image_gif.h"
#include "formats/codecs/pcx/raster_image_pcx.h"
#include "formats/codecs/raster_file.h"

namespace {

const std::filesystem::path kData = DV_TEST_DATA_DIR;
const std::filesystem::path kCorpus = DV_FUZZ_CORPUS_DIR;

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

// Declares 65,293 x 256 one-bit pixels in one plane of 13 bytes a line: 104 pixels a row come from
// the file, the rest of each row stays 0. The decoder refuses the file in the end (the counter
// decoded stays 0); the time it takes to get there is the figure.
void BM_DecodePcxNarrowLines(benchmark::State& state)
{
    const auto bytes = ReadAll(kCorpus / "tga_pcx_wbmp" / "planar-pcx-rows.pcx");
    if (bytes.size() != 680) {
        state.SkipWithError("fixture missing");
        return;
    }
    int decoded = 0;
    for (auto _ : state) {
        CRasterMemFile input(bytes.data(), static_cast<int32_t>(bytes.size()));
        CRasterImagePCX codec;
        decoded += codec.Decode(&input) ? 1 : 0;
        benchmark::DoNotOptimize(codec.dib);
    }
    state.counters["decoded"] = decoded / static_cast<double>(state.iterations());
}
BENCHMARK(BM_DecodePcxNarrowLines)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
