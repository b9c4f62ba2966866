// Saving a 6000 x 4000 photo-like picture as a JPEG at quality 90 the way the save dialog's
// preset does it (optimiser run, metadata added to the encoded bytes, one safe write), and
// cjpeg -quality 90 writing the same picture from a PPM, round by round in turn with ours (an
// outside program, so its figure includes starting it and reading the PPM), plain and with
// -optimize, which builds the per-picture Huffman tables our encoder always builds. Each row
// reports both medians, their ratio (ours / cjpeg) and both file sizes in kB.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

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

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Ours and the peer alternate round by round, so that whatever else the machine does weighs on
// both alike; the row's time is ours, and the counters give both medians and their ratio.
// Argument 1 runs cjpeg with -optimize.
void BM_SaveJpegAgainstCjpeg(benchmark::State& state)
{
    const bool optimise = state.range(0) != 0;
    Fixture& f = TheFixture();
    if (!f.ready) {
        state.SkipWithError("the picture could not be made");
        return;
    }
    if (!OnPath("cjpeg")) {
        state.SkipWithError("cjpeg is not installed (./scripts/install-deps.sh libjpeg-turbo-progs)");
        return;
    }
    const std::filesystem::path ours = f.dir / "ours.jpg", peer = f.dir / "peer.jpg";
    JpegOptimizeParams block = DefaultJpegOptimizeParams();
    block.quality = kQuality;
    block.chromaMode = kJpegChromaSubsampled;
    std::vector<std::string> command = {"cjpeg", "-quality", std::to_string(kQuality), "-outfile", peer.string(),
                                        f.ppm.string()};
    if (optimise)
        command.insert(command.begin() + 1, "-optimize");
    std::vector<double> oursSeconds, peerSeconds;
    for (auto _ : state) {
        std::string error;
        auto start = std::chrono::steady_clock::now();
        if (!SaveJpegWithBlock(ours, block, &f.picture, nullptr, &error)) {
            state.SkipWithError(error.c_str());
            return;
        }
        oursSeconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        state.SetIterationTime(oursSeconds.back());
        start = std::chrono::steady_clock::now();
        if (!RunCommand(command)) {
            state.SkipWithError("cjpeg failed");
            return;
        }
        peerSeconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    const double oursMedian = Median(oursSeconds), peerMedian = Median(peerSeconds);
    state.counters["ours_median_ms"] = oursMedian * 1e3;
    state.counters["peer_median_ms"] = peerMedian * 1e3;
    state.counters["ratio"] = peerMedian > 0 ? oursMedian / peerMedian : 0;
    state.counters["ours_kB"] = static_cast<double>(std::filesystem::file_size(ours)) / 1024.0;
    state.counters["peer_kB"] = static_cast<double>(std::filesystem::file_size(peer)) / 1024.0;
    state.SetLabel(optimise ? "cjpeg -optimize" : "cjpeg");
}
BENCHMARK(BM_SaveJpegAgainstCjpeg)->ArgName("optimize")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
