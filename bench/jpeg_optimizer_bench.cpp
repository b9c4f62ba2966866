// The JPEG optimiser's target-size modes on a 6000 x 4000 photo-like picture (made in 16 bits and
// dithered to 8, as saving does), and jpegoptim --size on the same picture in the same run (the
// BM_Peer row; skipped when jpegoptim is missing: scripts/bench.sh installs it). jpegoptim starts
// from a quality-100 JPEG of the picture, so its figure includes that file's decode; ours starts
// from the pixels. Each row reports the time, the resulting file size (kB) and, for the quality
// search, the quality found.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "algorithms/filters/photo_fixtures.h"
#include "bench_support.h"
#include "core/colour.h"
#include "formats/image_codec.h"
#include "core/text16.h"
#include "formats/jpeg_optimizer.h"

namespace {

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;
constexpr int kTargetKB = 2000;
constexpr int kQuality = 90;

struct Fixture {
    std::filesystem::path dir;
    std::filesystem::path original;  // quality 100, the peer's input
    PixelBuffer picture {};
    bool ready = false;

    Fixture()
    {
        BuildGammaTables();
        dir = MakeBenchFolder("dv_jpeg_optimizer_bench");
        ScopedPixelBuffer photo8, photo16;
        if (dir.empty() || !MakePhotoLike8(photo8, kWidth, kHeight))
            return;
        AddGaussianNoise8(photo8, 4, 11);
        InitPixelBuffer(&picture);
        if (!ConvertToBgra16(photo16, photo8, kColourSpaceSrgb) || !DitherBgra16ToBgra8(photo16, &picture))
            return;
        original = dir / "original.jpg";
        JpegQuantTable none {};
        ready = SaveBufferAsJpeg(none, original, &picture, 100);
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

void SetPath(JpegOptimizeParams* block, const std::filesystem::path& path)
{
    const std::u16string text = PathToUtf16(path);
    std::copy(text.begin(), text.end(), block->outputPath);
    block->outputPath[text.size()] = 0;
}

void RunTargetMode(benchmark::State& state, uint8_t targetMode, const char* name)
{
    Fixture& f = TheFixture();
    if (!f.ready) {
        state.SkipWithError("the picture could not be made");
        return;
    }
    const std::filesystem::path out = f.dir / (std::string(name) + ".jpg");
    ScopedPixelBuffer working;
    JpegOptimizeParams block = DefaultJpegOptimizeParams();
    block.quality = kQuality;
    block.adaptiveTable = 1;
    block.targetMode = targetMode;
    block.targetKB = kTargetKB;
    block.outputFlags = kJpegOutputWriteFile;
    SetPath(&block, out);
    block.source = &f.picture;
    block.working = working;
    CJpegOptimize optimiser;
    optimiser.params = &block;
    for (auto _ : state) {
        if (!optimiser.Run()) {
            state.SkipWithError(optimiser.LastError().c_str());
            return;
        }
    }
    const double kb = static_cast<double>(std::filesystem::file_size(out)) / 1024;
    state.counters["file_kB"] = kb;
    state.counters["quality"] = optimiser.foundQuality;
    state.counters["width"] = working->width;
    std::fprintf(stderr, "dorvantis %s: %.0f kB (target %d kB), quality %d, %d x %d\n", name, kb, kTargetKB,
                 optimiser.foundQuality > 0 ? optimiser.foundQuality : kQuality, working->width, working->height);
}

void BM_JpegTargetSearchQuality(benchmark::State& state)
{
    RunTargetMode(state, kJpegTargetSearchQuality, "search_quality");
}
BENCHMARK(BM_JpegTargetSearchQuality)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

void BM_JpegTargetShrink(benchmark::State& state)
{
    RunTargetMode(state, kJpegTargetShrink, "shrink");
}
BENCHMARK(BM_JpegTargetShrink)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

void BM_PeerJpegoptimSize(benchmark::State& state)
{
    Fixture& f = TheFixture();
    if (!f.ready) {
        state.SkipWithError("the picture could not be made");
        return;
    }
    if (!ToolAvailable({"jpegoptim", "--version"})) {
        state.SkipWithError("jpegoptim is not installed (scripts/bench.sh installs it)");
        return;
    }
    const std::filesystem::path outDir = f.dir / "jpegoptim";
    std::filesystem::create_directories(outDir);
    // On a busy machine the wall time of a child says little: its CPU time is reported beside it.
    auto childCpuSeconds = [] {
        rusage usage {};
        getrusage(RUSAGE_CHILDREN, &usage);
        return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    };
    const double cpuBefore = childCpuSeconds();
    if (!TimeCommand(state,
                     {"jpegoptim", "--quiet", "--overwrite", "--size=" + std::to_string(kTargetKB),
                      "--dest=" + outDir.string(), f.original.string()},
                     "jpegoptim failed"))
        return;
    const double cpu = (childCpuSeconds() - cpuBefore) / static_cast<double>(state.iterations());
    const double kb = static_cast<double>(std::filesystem::file_size(outDir / f.original.filename())) / 1024;
    state.counters["file_kB"] = kb;
    state.counters["child_cpu_s"] = cpu;
    std::fprintf(stderr, "jpegoptim --size=%d: %.0f kB, %.2f s CPU per run\n", kTargetKB, kb, cpu);
}
BENCHMARK(BM_PeerJpegoptimSize)->Unit(benchmark::kMillisecond)->Iterations(2)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
