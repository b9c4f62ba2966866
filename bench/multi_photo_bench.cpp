// Multi-shot noise reduction of three 6000 x 4000 JPEG shots, from the aligned shots to the result
// handed to a new editor page: decoding each shot, stacking it through its alignment matrix (two
// shots at sub-pixel offsets, the reference as it is), averaging into 16-bit linear pixels and the
// page's copy of the document. The stacking alone (decoded shots in memory) is timed too.
//
// The peer is ImageMagick's `-evaluate-sequence mean` over the same three files: it decodes and
// averages them, and does less work than ours: no resampling through a matrix, no conversion to
// linear light, no document, and its result goes to null:.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "algorithms/filters/photo_stack.h"
#include "bench_support.h"
#include "core/colour.h"
#include "core/document.h"
#include "formats/image_codec.h"
#include "output/multi_photo.h"

namespace fs = std::filesystem;

namespace {

constexpr int kShotWidth = 6000, kShotHeight = 4000, kShots = 3;

struct StackFixture {
    fs::path folder;
    std::vector<fs::path> jpegs;
    std::vector<AlignmentMatrix> matrices;
    std::string error;
};

// A smooth scene with noise of its own in every shot, each shot moved by a few pixels.
StackFixture& GetStackFixture()
{
    static StackFixture f = [] {
        StackFixture made;
        BuildGammaTables();
        made.folder = MakeBenchFolder("dv-multi-photo-bench");
        if (made.folder.empty()) {
            made.error = "no bench folder";
            return made;
        }
        ScopedPixelBuffer shot;
        if (!AllocBgra16Buffer(shot, kShotWidth, kShotHeight)) {
            made.error = "no memory for a shot";
            return made;
        }
        std::mt19937 random(3);
        std::normal_distribution<double> noise(0.0, 2500.0);
        const int offsets[kShots][2] = {{0, 0}, {3, 2}, {-2, 4}};
        for (int i = 0; i < kShots; ++i) {
            for (int y = 0; y < kShotHeight; ++y) {
                Bgra16Pixel* row = Bgra16Row(shot, y);
                for (int x = 0; x < kShotWidth; ++x) {
                    const int sx = x + offsets[i][0], sy = y + offsets[i][1];
                    const double base = 20000.0 + 12000.0 * ((sx / 37 + sy / 23) % 3) + 8.0 * sx;
                    auto level = [&](double v) { return static_cast<uint16_t>(std::clamp(v + noise(random), 0.0, 65535.0)); };
                    row[x] = Bgra16Pixel{level(base * 0.8), level(base), level(base * 0.9), 65535};
                }
            }
            const fs::path ppm = made.folder / ("shot" + std::to_string(i) + ".ppm");
            const fs::path jpeg = made.folder / ("shot" + std::to_string(i) + ".jpg");
            if (!WritePpm16(ppm, shot) ||
                !RunCommand({"convert", ppm.string(), "-depth", "8", "-quality", "92", jpeg.string()})) {
                made.error = "the JPEG shots could not be made (ImageMagick)";
                return made;
            }
            fs::remove(ppm);
            made.jpegs.push_back(jpeg);
            // The reference (the middle shot) as it is; the others at sub-pixel offsets.
            AlignmentMatrix m;
            if (i != kShots / 2) {
                m.m2 = offsets[i][0] - offsets[kShots / 2][0] + 0.37;
                m.m5 = offsets[i][1] - offsets[kShots / 2][1] - 0.21;
            }
            made.matrices.push_back(m);
        }
        return made;
    }();
    return f;
}

// Says nothing, works on the calling thread, and copies the result as the editor page does.
class BenchHost : public MultiPhotoHost {
public:
    int Tell(const std::u16string&, int, int) override { return 1; }
    void ShowBusy() override {}
    void SetBusyPercent(int) override {}
    void HideBusy() override {}
    void Work(const std::function<void()>& work) override { work(); }
    bool Align(CShakeMap*, ShakeMapParams*, const std::u16string&) override { return false; }
    void OpenResult(const std::u16string&, const COVDoc* doc, const std::filesystem::path&) override
    {
        page = std::make_unique<COVDoc>();
        opened = COVDoc::CopyFrom(page.get(), doc);
    }
    std::unique_ptr<COVDoc> page;
    bool opened = false;
};

void BM_NoiseReductionThreeShots(benchmark::State& state)
{
    StackFixture& f = GetStackFixture();
    if (!f.error.empty()) {
        state.SkipWithError(f.error.c_str());
        return;
    }
    std::vector<CollectedPhoto> photos;
    for (const fs::path& jpeg : f.jpegs)
        photos.push_back({jpeg, 0});
    double fastest = 0, extra = 0;
    for (auto _ : state) {
        const bool ok = MeasureRound(state, &fastest, &extra, "stacking failed", [&] {
            BenchHost host;
            return StackAlignedPhotos(photos, f.matrices, host) && host.opened;
        });
        if (!ok)
            break;
    }
    state.counters["fastest_s"] = fastest;
    state.counters["extra_MiB"] = extra;
}

void BM_StackingAloneThreeDecodedShots(benchmark::State& state)
{
    StackFixture& f = GetStackFixture();
    if (!f.error.empty()) {
        state.SkipWithError(f.error.c_str());
        return;
    }
    ScopedPixelBuffer decoded[kShots];
    for (int i = 0; i < kShots; ++i)
        if (!DecodeImageFile(f.jpegs[i], decoded[i])) {
            state.SkipWithError("a shot could not be decoded");
            return;
        }
    double fastest = 0, extra = 0;
    for (auto _ : state) {
        const bool ok = MeasureRound(state, &fastest, &extra, "stacking failed", [&] {
            PhotoStack stack;
            ScopedPixelBuffer average;
            if (!stack.Start(kShotWidth, kShotHeight))
                return false;
            for (int i = 0; i < kShots; ++i)
                if (!stack.Add(decoded[i], f.matrices[i]))
                    return false;
            return stack.TakeAverage(average);
        });
        if (!ok)
            break;
    }
    state.counters["fastest_s"] = fastest;
    state.counters["extra_MiB"] = extra;
}

void BM_PeerMagickMeanLessWork(benchmark::State& state)
{
    StackFixture& f = GetStackFixture();
    if (!f.error.empty()) {
        state.SkipWithError(f.error.c_str());
        return;
    }
    if (!ToolAvailable({"convert", "-version"})) {
        state.SkipWithError("ImageMagick is not installed");
        return;
    }
    std::vector<std::string> args{"convert"};
    for (const fs::path& jpeg : f.jpegs)
        args.push_back(jpeg.string());
    args.insert(args.end(), {"-evaluate-sequence", "mean", "null:"});
    TimeCommand(state, args, "the peer failed");
}

}  // namespace

BENCHMARK(BM_NoiseReductionThreeShots)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_StackingAloneThreeDecodedShots)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_PeerMagickMeanLessWork)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_MAIN();
