// One preview refresh of an adjustment dialog on a 6000 x 4000 16-bit layer, as the dialog does it
// while the user drags: the algorithm from the saved copy into the live layer (the layer's buffer,
// reused), then, where the user asked for them, the blend at 60 % opacity and the restriction to a
// soft selection, then the after view's scaling to a 1500 x 1000 8-bit picture (4 x 4 box
// averaging, the view's own). Curves, brightness/contrast, colour adjustment and hue curves, each
// plain and with blend and mask. The thread count is the algorithm's workers; the blend, the mask
// and the view's scaling run in bands on the process's interactive row workers in both cases.
//
// Where the time goes (8 workers, a machine shared with other builds): the algorithm's pass is most
// of a plain refresh (the hue curves and the colour adjustment convert every pixel to HSL and back);
// the blend and the mask add one pass each over the layer and its saved copy. Before they ran in
// bands, they ran on the calling thread alone and added 250 to 460 ms to every refresh.
//
// The peer, in-process on the same pixels in the same run when built with libvips-dev: vips maplut
// with the same 65536-entry curve over the pixels as a 3-band 16-bit image (vips has no use for our
// alpha), then vips resize by 1/4 to the view's size, written to memory. Both sides get the same
// rounds (kRounds), thread counts 1 and 8, and the fastest round is kept. Ours moves 4 channels to
// its 3, and its hue curves and colour adjustment convert each pixel to HSL and back, which maplut
// does not: the curves rows compare like with like, the others show what the extra work costs.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#ifdef DV_HAVE_VIPS
#include <vips/vips8>
#endif

#include "algorithms/tone/brightness_contrast.h"
#include "algorithms/tone/colour_adjust.h"
#include "algorithms/tone/curves.h"
#include "algorithms/tone/tone_lut.h"
#include "core/algorithm_thread.h"
#include "core/colour.h"
#include "core/resample8.h"
#include "dialogs/filter_mixing.h"
#include "support/image_fixtures.h"

namespace {

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;
constexpr int kViewWidth = 1500;
constexpr int kViewHeight = 1000;
constexpr int kRounds = 5;

const PixelBuffer* Saved()
{
    static ScopedPixelBuffer image;
    if (!image->data)
        MakePatternBgra16(image, kWidth, kHeight, 23);
    return image;
}

// A soft selection: a disc fading out towards its rim.
const PixelBuffer* Selection()
{
    static ScopedPixelBuffer plane;
    if (!plane->data) {
        AllocPlane8Buffer(plane, kWidth, kHeight);
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                const double dx = (x - kWidth / 2) / 2500.0, dy = (y - kHeight / 2) / 1800.0;
                const double d = std::min(1.0, dx * dx + dy * dy);
                plane->data[static_cast<size_t>(y) * kWidth + x] = static_cast<uint8_t>(255 * (1 - d));
            }
    }
    return plane;
}

const ToneLut& Curve()
{
    static ToneLut table = [] {
        ToneLut t = MakeIdentityLut();
        ApplySineToneToLut(t.data(), -0.05);
        return t;
    }();
    return table;
}

// Hue shift flat, saturation raised around red, luminance lowered around blue.
const std::vector<uint16_t>& HueCurves()
{
    static std::vector<uint16_t> tables = [] {
        std::vector<uint16_t> t(3 * static_cast<size_t>(kToneLutSize), 0x8000);
        for (int h = 0; h < kToneLutSize; ++h) {
            const double red = std::max(0.0, 1 - std::min(h, 65536 - h) / 10000.0);
            const double blue = std::max(0.0, 1 - std::abs(h - 43690) / 10000.0);
            t[kToneLutSize + h] = static_cast<uint16_t>(0x8000 * (1 + 0.6 * red));
            t[2 * kToneLutSize + h] = static_cast<uint16_t>(0x8000 * (1 - 0.3 * blue));
        }
        return t;
    }();
    return tables;
}

void UseWorkers(int workers)
{
    BuildGammaTables();
    if (AlgorithmThread.IsStarted() && AlgorithmThread.WorkerCount() == workers)
        return;
    AlgorithmThread.Shutdown();
    AlgorithmThread.Start(workers);
}

bool Run(CAlgorithm& algorithm, PixelBuffer* live, void* params)
{
    algorithm.source = const_cast<PixelBuffer*>(Saved());
    algorithm.destination = live;
    algorithm.params = params;
    return algorithm.Run() != 0;
}

using Operation = std::function<bool(PixelBuffer* live)>;

const std::map<std::string, Operation>& Operations()
{
    static const std::map<std::string, Operation> operations = {
        {"curves",
         [](PixelBuffer* live) {
             CurveParams p{};
             p.size = sizeof p;
             p.channelMode = kCurveAll;
             p.entryCount = kToneLutSize;
             p.tables = Curve().data();
             CCurve curve;
             return Run(curve, live, &p);
         }},
        {"brightness-contrast",
         [](PixelBuffer* live) {
             BrightnessContrastParams p{sizeof(BrightnessContrastParams), {}, 20, 15};
             CBrightnessContrast bc;
             return Run(bc, live, &p);
         }},
        {"colour-adjustment",
         [](PixelBuffer* live) {
             ColorAdjustParams p{};
             p.size = sizeof p;
             p.hue = 10;
             p.saturation = 25;
             p.lightness = 5;
             CColorAdjust adjust;
             return Run(adjust, live, &p);
         }},
        {"hue-curves",
         [](PixelBuffer* live) {
             CHSBCurve curves;
             return Run(curves, live, const_cast<uint16_t*>(HueCurves().data()));
         }},
    };
    return operations;
}

// The after view's picture of the live layer.
bool ScaleForView(const PixelBuffer* live, PixelBuffer* view)
{
    RectI32 whole{0, 0, kWidth, kHeight};
    return ScaleBgra16ToBgra8(live, view, kViewWidth, kViewHeight, kWidth / kViewWidth, &whole);
}

std::map<std::string, double>& Best()
{
    static std::map<std::string, double> best;
    return best;
}

template <typename Body>
void Timed(benchmark::State& state, const std::string& name, Body body)
{
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (!body()) {
            state.SkipWithError((name + " failed").c_str());
            return;
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        auto [it, fresh] = Best().emplace(name, seconds);
        if (!fresh)
            it->second = std::min(it->second, seconds);
    }
}

void BM_Refresh(benchmark::State& state, const std::string& operation, bool mixed)
{
    const int workers = static_cast<int>(state.range(0));
    UseWorkers(workers);
    Saved();
    Selection();
    // The live layer and the view's picture exist before the user moves anything.
    ScopedPixelBuffer live, view;
    AllocBgra16Buffer(live, kWidth, kHeight);
    AllocBgra8Buffer(view, kViewWidth, kViewHeight);
    const Operation& run = Operations().at(operation);
    const std::string name = operation + (mixed ? "+blend+mask/" : "/") + std::to_string(workers);
    Timed(state, name, [&] {
        if (!run(live))
            return false;
        if (mixed) {
            BlendFilterResult(live, Saved(), 0, 60);
            RestrictFilterResult(live, Saved(), Selection(), kWidth, kHeight, 0, 0);
        }
        return ScaleForView(live, view);
    });
}

#ifdef DV_HAVE_VIPS
void BM_VipsMaplutResize(benchmark::State& state)
{
    const int threads = static_cast<int>(state.range(0));
    vips_concurrency_set(threads);
    vips_cache_set_max(0);  // every round computes, none is answered from the cache
    static std::vector<uint16_t> pixels = [] {
        std::vector<uint16_t> v(static_cast<size_t>(kWidth) * kHeight * 3);
        const Bgra16Pixel* p = Bgra16Pixels(Saved());
        for (size_t i = 0; i < static_cast<size_t>(kWidth) * kHeight; ++i) {
            v[3 * i] = p[i].r;
            v[3 * i + 1] = p[i].g;
            v[3 * i + 2] = p[i].b;
        }
        return v;
    }();
    const ToneLut& curve = Curve();
    Timed(state, "vips-maplut+resize/" + std::to_string(threads), [&] {
        vips::VImage in = vips::VImage::new_from_memory(pixels.data(), pixels.size() * 2, kWidth, kHeight, 3,
                                                        VIPS_FORMAT_USHORT);
        vips::VImage lut = vips::VImage::new_from_memory(const_cast<uint16_t*>(curve.data()), curve.size() * 2,
                                                         kToneLutSize, 1, 1, VIPS_FORMAT_USHORT);
        size_t size = 0;
        void* out = in.maplut(lut).resize(static_cast<double>(kViewWidth) / kWidth).write_to_memory(&size);
        const bool ok = out && size == static_cast<size_t>(kViewWidth) * kViewHeight * 3 * 2;
        g_free(out);
        return ok;
    });
}
#endif

void PrintFigures()
{
    auto& best = Best();
    for (const char* threads : {"1", "8"}) {
        const std::string peerKey = std::string("vips-maplut+resize/") + threads;
        const bool peer = best.count(peerKey) != 0;
        if (peer)
            std::fprintf(stderr, "vips maplut + resize on %s thread(s): %.1f ms\n", threads, best[peerKey] * 1e3);
        else
            std::fprintf(stderr, "vips maplut + resize: not timed (build with libvips-dev installed)\n");
        for (const auto& [operation, run] : Operations())
            for (const char* mix : {"/", "+blend+mask/"}) {
                const std::string key = operation + mix + threads;
                if (!best.count(key))
                    continue;
                std::fprintf(stderr, "  refresh %s%s on %s worker(s): %.1f ms", operation.c_str(),
                             mix[0] == '+' ? " with blend and mask" : "", threads, best[key] * 1e3);
                if (peer)
                    std::fprintf(stderr, " (ours / vips = %.2f)", best[key] / best[peerKey]);
                std::fprintf(stderr, "\n");
            }
    }
}

void RegisterAll()
{
    for (const auto& [operation, run] : Operations())
        for (const bool mixed : {false, true}) {
            const std::string name = "BM_Refresh/" + operation + (mixed ? "+blend+mask" : "");
            benchmark::RegisterBenchmark(name.c_str(),
                                         [op = operation, mixed](benchmark::State& s) { BM_Refresh(s, op, mixed); })
                ->Arg(1)
                ->Arg(8)
                ->Unit(benchmark::kMillisecond)
                ->UseManualTime()
                ->Iterations(kRounds);
        }
#ifdef DV_HAVE_VIPS
    benchmark::RegisterBenchmark("BM_VipsMaplutResize", BM_VipsMaplutResize)
        ->Arg(1)
        ->Arg(8)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(kRounds);
#endif
}

}  // namespace

int main(int argc, char** argv)
{
#ifdef DV_HAVE_VIPS
    if (VIPS_INIT(argv[0]))
        std::fprintf(stderr, "libvips did not start: its runs are skipped\n");
#endif
    RegisterAll();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    AlgorithmThread.Shutdown();
    PrintFigures();
    return 0;
}
