// Saving a 6000 x 4000 photo-like picture as a JPEG at quality 90 the way the save dialog's
// preset does it (optimiser run, metadata added to the encoded bytes, one safe write), and
// cjpeg -quality 90 writing the same picture from a PPM in the same run (the BM_Peer rows: an
// outside program, so its figure includes starting it and reading the PPM), plain and with
// -optimize, which builds the per-picture Huffman tables our encoder always builds. Each row
// reports the file size in kB.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "algorithms/filters/photo_fixtures.h"
#include "bench_support.h"
#include "core/colour.h"
#include "formats/jpeg_optimizer.h"
#include "output/save_writers.h"

namespace {

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;
constexpr int kQuality = 90;

struct Fixture {
    std::filesystem::path dir;
    std::filesystem::path ppm;
    PixelBuffer picture {};
    bool ready = false;

    Fixture()
    {
        BuildGammaTables();
        InitPixelBuffer(&picture);
        dir = MakeBenchFolder("dv_jpeg_save_bench");
        ScopedPixelBuffer photo8, photo16;
        if (dir.empty() || !MakePhotoLike8(photo8, kWidth, kHeight))
            return;
        AddGaussianNoise8(photo8, 4, 11);
        if (!ConvertToBgra16(photo16, photo8, kColourSpaceSrgb) || !DitherBgra16ToBgra8(photo16, &picture))
            return;
        ppm = dir / "picture.ppm";
        FILE* f = std::fopen(ppm.c_str(), "wb");
        if (!f)
            return;
        std::fprintf(f, "P6\n%d %d\n255\n", kWidth, kHeight);
        std::string row(static_cast<size_t>(kWidth) * 3, '\0');
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                const uint8_t* p = Bgra8PixelAddress(&picture, x, y);
                row[3 * x] = static_cast<char>(p[2]);
                row[3 * x + 1] = static_cast<char>(p[1]);
                row[3 * x + 2] = static_cast<char>(p[0]);
            }
            std::fwrite(row.data(), 1, row.size(), f);
        }
        ready = std::fclose(f) == 0;
    }
    ~Fixture()
    {
        FreePixelBuffer(&picture);
        std::error_code error;
        if (!dir.empty())
            std::filesystem::remove_all(dir, error);
    }
};

Fixture& TheFixture()
{
    static Fixture fixture;
    return fixture;
}

void BM_SaveJpeg(benchmark::State& state)
{
    Fixture& f = TheFixture();
    if (!f.ready) {
        state.SkipWithError("the picture could not be made");
        return;
    }
    const std::filesystem::path out = f.dir / "ours.jpg";
    JpegOptimizeParams block = DefaultJpegOptimizeParams();
    block.quality = kQuality;
    block.chromaMode = kJpegChromaSubsampled;
    for (auto _ : state) {
        std::string error;
        if (!SaveJpegWithBlock(out, block, &f.picture, nullptr, &error)) {
            state.SkipWithError(error.c_str());
            return;
        }
    }
    state.counters["kB"] = static_cast<double>(std::filesystem::file_size(out)) / 1024.0;
}
BENCHMARK(BM_SaveJpeg)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_Peer(benchmark::State& state)
{
    const bool optimise = state.range(0) != 0;
    Fixture& f = TheFixture();
    if (!f.ready) {
        state.SkipWithError("the picture could not be made");
        return;
    }
    if (std::system("command -v cjpeg >/dev/null 2>&1") != 0) {
        state.SkipWithError("cjpeg is not installed");
        return;
    }
    const std::filesystem::path out = f.dir / "peer.jpg";
    const std::string command =
        std::string("cjpeg ") + (optimise ? "-optimize " : "") + "-quality " + std::to_string(kQuality) + " -outfile '" + out.string() + "' '" + f.ppm.string() + "'";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("cjpeg failed");
            return;
        }
    }
    state.counters["kB"] = static_cast<double>(std::filesystem::file_size(out)) / 1024.0;
}
BENCHMARK(BM_Peer)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
