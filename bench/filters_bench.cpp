// Photo filters on a 6000 x 4000 photo-like image with noise, in megapixels per second: noise
// reduction in both dialog styles, sharpening, skin smoothing and defogging, run on the tile
// workers as the editor runs them. The row NoiseReductionPeerOpenCv denoises the same image once
// with OpenCV's fastNlMeansDenoisingColored (through python3, when python3-opencv is installed), so
// a filter that selects the noise reduction rows times the peer in the same run; like every row, it
// runs only when selected (a listing of the rows runs none).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "algorithms/filters/defog.h"
#include "algorithms/filters/noise_reduction.h"
#include "algorithms/filters/sharpen.h"
#include "algorithms/filters/skin_clean.h"
#include "algorithms/filters/photo_fixtures.h"
#include "core/algorithm_thread.h"
#include "core/colour.h"
#include "bench_support.h"

namespace {

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;
constexpr double kNoiseSigma = 10.0;

// The noisy photo, built once and shared by every benchmark.
PixelBuffer* NoisyPhoto()
{
    static ScopedPixelBuffer photo16;
    if (!photo16->data) {
        BuildGammaTables();
        ScopedPixelBuffer photo8;
        MakePhotoLike8(photo8, kWidth, kHeight);
        AddGaussianNoise8(photo8, kNoiseSigma, 77);
        ConvertToBgra16(photo16, photo8, kColourSpaceSrgb);
    }
    return photo16;
}

void SetMegapixels(benchmark::State& state)
{
    state.counters["Mpix/s"] = benchmark::Counter(static_cast<double>(kWidth) * kHeight / 1e6 * state.iterations(),
                                                  benchmark::Counter::kIsRate);
    state.counters["workers"] = AlgorithmThread.WorkerCount();
}

template <typename Algorithm, typename Block>
void RunFilter(benchmark::State& state, Block block)
{
    PixelBuffer* source = NoisyPhoto();
    AlgorithmThread.Start();
    ScopedPixelBuffer destination;
    for (auto _ : state) {
        Algorithm algorithm;
        if (!StartAlgorithm(&algorithm, source, destination, &block, 0) || !AlgorithmThread.WaitUntilIdle(-1))
            state.SkipWithError("the algorithm did not run");
    }
    SetMegapixels(state);
    AlgorithmThread.Shutdown();
}

void BM_NoiseReductionTexture(benchmark::State& state)
{
    NoiseReductionParams p{};
    p.size = sizeof(p);
    p.strength = EstimateNoiseLevel(NoisyPhoto());
    p.reduceColourNoise = 1;
    p.style = 1;
    state.counters["strength"] = p.strength;
    RunFilter<CNoiseReduction>(state, p);
}

void BM_NoiseReductionSmooth(benchmark::State& state)
{
    NoiseReductionParams p{};
    p.size = sizeof(p);
    p.strength = EstimateNoiseLevel(NoisyPhoto());
    p.reduceColourNoise = 1;
    p.style = 2;
    state.counters["strength"] = p.strength;
    RunFilter<CNoiseReduction>(state, p);
}

void BM_Sharpen(benchmark::State& state)
{
    // The one-click "sharpen": sigma 0.8, amount 30, gain rising to 16000 at 8000 and back to 0.
    static std::vector<uint16_t> gain(65536);
    for (int d = 0; d < 65536; ++d)
        gain[d] = static_cast<uint16_t>(d <= 8000 ? 2 * d : (d <= 32767 ? 16000 : 16000 - (d - 32767) * 16000 / 32768));
    SharpenParams p{};
    p.size = sizeof(p);
    p.sigma = 0.8;
    p.amount = 30;
    p.gainTable = gain.data();
    RunFilter<CSharpen>(state, p);
}

void BM_SkinSmoothing(benchmark::State& state)
{
    RunFilter<CSkinClean>(state, DefaultSkinCleanParams());
}

void BM_Defog(benchmark::State& state)
{
    RunFilter<CDefog>(state, DefogParams{sizeof(DefogParams), {}, 40, 50});
}

// OpenCV's non-local means on the same image (as 8-bit BGR), its time the row's. The image goes to
// a private temporary folder; the script reads it with numpy and prints the seconds of the call
// alone.
void BM_NoiseReductionPeerOpenCv(benchmark::State& state)
{
    // The Debian package serves the system interpreter, which a user's own python3 may shadow.
    std::string python;
    for (const char* candidate : {"python3", "/usr/bin/python3"}) {
        if (RunCommand({candidate, "-c", "import cv2, numpy"})) {
            python = candidate;
            break;
        }
    }
    if (python.empty()) {
        state.SkipWithError("python3 with cv2 and numpy is not installed (./scripts/install-deps.sh python3-opencv)");
        return;
    }
    const std::filesystem::path dir = MakeBenchFolder("dv-filters-bench");
    if (dir.empty()) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::filesystem::path image = dir / "photo.bgr";
    const std::filesystem::path script = dir / "nlmeans.py";
    {
        ScopedPixelBuffer photo8;
        ConvertToBgra8(NoisyPhoto(), photo8);
        std::ofstream out(image, std::ios::binary);
        std::vector<uint8_t> row(static_cast<size_t>(kWidth) * 3);
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x)
                for (int c = 0; c < 3; ++c)
                    row[static_cast<size_t>(x) * 3 + c] = Bgra8PixelAddress(photo8, x, y)[c];
            out.write(reinterpret_cast<const char*>(row.data()), static_cast<std::streamsize>(row.size()));
        }
        std::ofstream py(script);
        py << "import sys, time, numpy, cv2\n"
              "w, h = int(sys.argv[2]), int(sys.argv[3])\n"
              "img = numpy.fromfile(sys.argv[1], dtype=numpy.uint8).reshape(h, w, 3)\n"
              "t = time.perf_counter()\n"
              "cv2.fastNlMeansDenoisingColored(img, None, 10, 10, 7, 21)\n"
              "print(time.perf_counter() - t)\n";
    }
    // In a process group of its own, as every peer: a stopped run ends the interpreter with it.
    const std::vector<std::string> command = {python, script.string(), image.string(), std::to_string(kWidth),
                                              std::to_string(kHeight)};
    for (auto _ : state) {
        double seconds = -1;
        std::string printed;
        if (!RunCommandOutput(command, &printed) || std::sscanf(printed.c_str(), "%lf", &seconds) != 1)
            seconds = -1;
        if (seconds <= 0) {
            state.SkipWithError("the python3 script failed");
            break;
        }
        state.SetIterationTime(seconds);
    }
    std::filesystem::remove_all(dir);
    state.SetLabel("fastNlMeansDenoisingColored(h=10, hColor=10, template 7, search 21), its own threads");
    state.counters["Mpix/s"] = benchmark::Counter(static_cast<double>(kWidth) * kHeight / 1e6 * state.iterations(),
                                                  benchmark::Counter::kIsRate);
}

BENCHMARK(BM_NoiseReductionTexture)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_NoiseReductionSmooth)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_NoiseReductionPeerOpenCv)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_Sharpen)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_SkinSmoothing)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_Defog)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
