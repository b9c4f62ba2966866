// Image size of a 6000 x 4000 16-bit BGRA photo to 0.5x and 1.5x by every kernel, and its exact
// two-times enlargement to 12000 x 8000: ours on one tile worker and on eight (run on the algorithm
// thread, as the editor runs it, so that the workers are all the threads that work), and from the same
// run, where linked, OpenCV's resize and libvips's resize on the same pixels with one thread and
// with eight. The dialog's default (1.5x "Advanced") is also timed as the user waits for it: the
// Image size run on a one-layer document on the algorithm thread, with the document it keeps for a
// restore, then the history step the dialog records. After the benchmarks a table prints ours against the faster peer, the peak memory
// each run added to the process, and where our time goes (the parts timed one by one on this thread).
//
// Every row runs the same rounds and is reported by its median round. Every round starts on fresh
// memory, as the peers' do: the photo-sized blocks the round before gave back are released first
// (after any spare block still being made), so our destination is a new block whose pages the
// round pays to have cleared. The first round that needs so much memory may pay more for that first
// touch than the rounds after it, which get back the pages the round before gave up, still fresh
// to the machine: on a virtual machine that reports free memory to its host (virtio balloon free
// page reporting), huge pages left free for about two seconds are handed back and the host backs
// them again on their first touch (our blocks ask for huge pages); and when free memory is too
// fragmented, the kernel compacts it into huge pages first (hundreds of milliseconds to seconds).
// The same row run in a second process right after the first pays none of it. A row whose first
// round took much longer than its median says so in its label, with the extra time spent in the
// kernel and the compaction stalls. On eight threads a fresh
// destination of a layer's size (the 1.5x results) has a spare of its size made on a thread of its
// own, as the editor does for the history copy that follows; the one-thread rows keep that off, so
// they time one thread.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <cstdlib>
#include <sys/resource.h>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "algorithms/filters/res_enhance.h"
#include "algorithms/resample/bicubic.h"
#include "algorithms/resample/detail_resample.h"
#include "algorithms/resample/image_size.h"
#include "algorithms/resample/x2_enlarge.h"
#include "algorithms/resample/geometry_steps.h"
#include "algorithms/resample/x3_enlarge.h"
#include "app/contracts/history_store.h"
#include "core/algorithm_thread.h"
#include "core/document.h"
#include "core/colour.h"
#include "core/random15.h"
#include "support/image_fixtures.h"
#include "bench_support.h"

#ifdef DV_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif
#ifdef DV_HAVE_VIPS
#include <vips/vips8>
#endif

namespace {

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;
constexpr int kSmallWidth = 1500;
constexpr int kSmallHeight = 1000;
// Scales in percent; 200 stands for the exact two-times enlargement of the small image.
const int kScales[] = {50, 150};
const int kKernels[] = {kResampleNearest, kResampleBilinear, kResampleBicubic, kResampleAdvanced};
constexpr int kTwoTimes = kResampleExactDouble;
// The key of the dialog's own run (Run on a document and its history step) in the figures.
constexpr int kAdvancedRun = 100 + kResampleAdvanced;

const char* KernelName(int kernel)
{
    switch (kernel) {
    case kResampleNearest:
        return "nearest";
    case kResampleBilinear:
        return "bilinear";
    case kResampleBicubic:
        return "bicubic";
    case kResampleAdvanced:
        return "advanced";
    case kAdvancedRun:
        return "adv. Run+hist";
    default:
        return "2x enlarge";
    }
}

const PixelBuffer* Image(bool small = false)
{
    static ScopedPixelBuffer large, little;
    PixelBuffer* image = small ? little.get() : large.get();
    if (!image->data)
        MakePatternBgra16(image, small ? kSmallWidth : kWidth, small ? kSmallHeight : kHeight, 23);
    return image;
}

// Every row, ours and the peers', one thread or eight, runs this many rounds and is reported by its
// median round: a figure must not depend on which row runs first or how many rounds it gets.
constexpr int kRounds = 3;

double Median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

struct Figure {
    std::vector<double> seconds;     // each round's, in order
    std::vector<double> cpuSeconds;  // each round's processor time, all threads (a busy machine
                                     // stretches the wall time far more than this)
    double extraMiB = 0;             // peak resident memory above the resident memory before a round
    std::vector<double> kernelSeconds;  // each round's processor time in the kernel, all threads
    std::vector<long> stalls;        // each round's compaction stalls, machine-wide (/proc/vmstat)
    double Seconds() const { return Median(seconds); }
    double CpuSeconds() const { return Median(cpuSeconds); }
};

// The kernel's count of allocations that stopped to compact memory: a fresh block that asks for
// huge pages (ours do, core/algorithm.cpp) waits for it when free memory is fragmented into small
// pieces, as it is after the page cache has grown over the machine's memory.
long CompactionStalls()
{
    std::ifstream in("/proc/vmstat");
    std::string key;
    long value = 0;
    while (in >> key >> value)
        if (key == "compact_stall")
            return value;
    return 0;
}

double KernelSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_stime.tv_sec) + usage.ru_stime.tv_usec * 1e-6;
}

// Whether this machine hands free memory back to the host it runs on: a virtio balloon that
// reports free pages (feature bit 5).
bool ReportsFreeMemoryToHost()
{
    std::error_code error;
    for (const auto& device : std::filesystem::directory_iterator("/sys/bus/virtio/drivers/virtio_balloon", error)) {
        std::ifstream in(device.path() / "features");
        std::string bits;
        if (in >> bits && bits.size() > 5 && bits[5] == '1')
            return true;
    }
    return false;
}

// What a row's first round paid beyond its median, when it paid much more (see the top of the file).
std::string FirstRoundNote(const Figure& figure)
{
    if (figure.seconds.size() < 2 || figure.seconds[0] < 1.25 * figure.Seconds())
        return "";
    const double extra = figure.seconds[0] - figure.Seconds();
    const double kernelExtra = figure.kernelSeconds[0] - Median({figure.kernelSeconds.begin() + 1,
                                                                 figure.kernelSeconds.end()});
    const long laterStalls = *std::max_element(figure.stalls.begin() + 1, figure.stalls.end());
    char stalls[80] = "";
    if (figure.stalls[0] > laterStalls)
        std::snprintf(stalls, sizeof stalls, ", %ld compaction stalls in it (machine-wide)", figure.stalls[0]);
    char note[300];
    std::snprintf(note, sizeof note, "; first round %.0f ms (median %.0f ms), %+.0f ms in the kernel%s%s",
                  1000 * figure.seconds[0], 1000 * figure.Seconds(), 1000 * kernelExtra,
                  kernelExtra > extra / 2 ? ": the first touch of its fresh memory" : ": not its memory's first touch",
                  stalls);
    return note;
}

double ProcessCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + t.tv_nsec * 1e-9;
}

// (who, kernel, scale, threads) -> figure.
using Key = std::tuple<std::string, int, int, int>;
std::map<Key, Figure>& Figures()
{
    static std::map<Key, Figure> figures;
    return figures;
}

// Gives back the blocks earlier rounds freed, once a spare still being made has landed among them:
// the next round's buffers are then fresh pages, as a new process's are.
void StartOnFreshMemory()
{
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         SparePixelBlockPending() && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ReleaseRecycledPixelBlocks();
}

// `note` ends the row's label.
template <typename Fn>
void TimeRounds(benchmark::State& state, const std::string& who, int kernel, int scale, int threads, Fn&& fn,
                const std::string& note = "")
{
    Figure& figure = Figures()[{who, kernel, scale, threads}];
    figure = Figure{};
    for (auto _ : state) {
        StartOnFreshMemory();
        const long stalls = CompactionStalls();
        const double cpu0 = ProcessCpuSeconds(), kernel0 = KernelSeconds();
        double seconds = 0;
        if (!MeasureRound(state, &seconds, &figure.extraMiB, "the resize failed", fn))
            return;
        figure.cpuSeconds.push_back(ProcessCpuSeconds() - cpu0);
        figure.kernelSeconds.push_back(KernelSeconds() - kernel0);
        figure.seconds.push_back(seconds);
        figure.stalls.push_back(CompactionStalls() - stalls);
    }
    state.counters["median_ms"] = 1000 * figure.Seconds();
    state.counters["Mpix/s"] = static_cast<double>(kWidth) * kHeight / 1e6 / figure.Seconds();
    state.SetLabel(who + ", " + std::to_string(threads) + (threads == 1 ? " thread" : " threads") + note +
                   FirstRoundNote(figure));
}

// One round of ours on the algorithm thread, where the editor's Image size runs: there the tiles go
// to the workers alone, while a call from any other thread works on them itself beside the workers
// and so uses one thread more than the pool has (two on a "1 thread" row).
class ImageSizeRound : public CAlgorithm {
public:
    int Run() override
    {
        // One thread is one thread: no spare block is made beside it. The scope holds for the
        // thread that makes the destination, this one.
        std::optional<NoLayerSparesScope> noSpare;
        if (noSpares)
            noSpare.emplace();
        // A fresh destination every round, as the editor makes one: its first touches are part of
        // the cost (as they are for the peers below).
        ScopedPixelBuffer out;
        CImageSize sizer;
        sizer.block.kernel = kernel;
        sizer.block.sharpness = 75;
        sizer.block.detail = 35;
        // As CImageSize::Run sets it on this thread.
        sizer.useWorkers = AlgorithmThread.SharesTileWorkers();
        const PixelBuffer* src = Image();
        resized = sizer.Resample(src, out, src->width * scale / 100, src->height * scale / 100);
        return resized ? 1 : 0;
    }
    int kernel = kResampleNearest;
    int scale = 100;
    bool noSpares = false;
    bool resized = false;
};

// range(0): kernel, range(1): scale in percent, range(2): tile workers.
void BM_ImageSize(benchmark::State& state)
{
    const int kernel = static_cast<int>(state.range(0));
    const int scale = static_cast<int>(state.range(1));
    const int threads = static_cast<int>(state.range(2));
    AlgorithmThread.Shutdown();
    AlgorithmThread.Start(threads);
    // A fresh 16-bit block of a layer's size (64 MiB and more, up to the largest spare) has a spare
    // of its size made on a thread of its own (core/pixel_buffer.h): the 1.5x results.
    const int64_t resultBytes = PixelBufferBytes(kWidth * scale / 100, kHeight * scale / 100, 8);
    const bool spareBeside = resultBytes >= (int64_t{64} << 20) && resultBytes <= LargestSparePixelBlockBytes();
    const std::string note = threads == 1 ? ", no spare block" : spareBeside ? ", a spare block made beside" : "";
    ImageSizeRound round;
    round.kernel = kernel;
    round.scale = scale;
    round.noSpares = threads == 1;
    TimeRounds(state, "ours", kernel, scale, threads, [&] {
        round.resized = false;
        return StartAlgorithm(&round, nullptr, nullptr, nullptr, 0) && AlgorithmThread.WaitUntilIdle(600000) &&
               round.resized;
    }, note);
    AlgorithmThread.Shutdown();
}

// The dialog's OK as the user waits for it: Image size 1.5x "Advanced" run on a one-layer document
// on the algorithm thread (as the dialog starts it), then the whole-document history step the
// dialog records. Each round starts from the document as opened, with its first step recorded; that
// set-up is not timed.
struct ImageSizeRunFixture {
    ImageSizeRunFixture()
    {
        folder = MakeBenchFolder("dv-imagesize");
        store.makeFileName = [this] { return folder / "his1.ovtmp"; };
    }
    ~ImageSizeRunFixture() { std::filesystem::remove_all(folder); }
    bool Reset()
    {
        store.ClearHistorySteps();
        doc.ClearLayers();
        ScopedPixelBuffer copy;
        if (!CopyBgra16Buffer(copy, Image()) || !doc.AddLayerTaking(copy, u"photo", -1))
            return false;
        if (!made) {
            std::ofstream(folder / "his1.ovtmp");
            made = store.CreateHistoryFile(&doc);
        }
        const bool opened = made && store.AddHistoryStep(kStepDocument, -1, u"open", false, 0, nullptr, 0) &&
                            store.FinishPendingStep();
        // The blocks the last round freed would spare this one the clearing of fresh pages: every
        // round starts from fresh memory, as the peer's does.
        ReleaseRecycledPixelBlocks();
        return opened;
    }
    std::filesystem::path folder;
    COVDoc doc;
    HistoryStore store;
    bool made = false;
    // The parts of each round: the run, then the history step.
    std::vector<double> runSeconds, stepSeconds;
};

ImageSizeRunFixture& RunFixture()
{
    static ImageSizeRunFixture fixture;
    return fixture;
}

void BM_ImageSizeRun(benchmark::State& state)
{
    const int threads = static_cast<int>(state.range(2));
    AlgorithmThread.Shutdown();
    AlgorithmThread.Start(threads);
    ImageSizeRunFixture& fixture = RunFixture();
    Figure& figure = Figures()[{"ours", kAdvancedRun, 150, threads}];
    figure = Figure{};
    fixture.runSeconds.clear();
    fixture.stepSeconds.clear();
    for (auto _ : state) {
        if (!fixture.Reset()) {
            state.SkipWithError("the document could not be made");
            return;
        }
        const long stalls = CompactionStalls();
        const double cpu0 = ProcessCpuSeconds(), kernel0 = KernelSeconds();
        double seconds = 0, runSeconds = 0;
        const bool ok = MeasureRound(state, &seconds, &figure.extraMiB, "the image size run failed", [&] {
            const auto start = std::chrono::steady_clock::now();
            CImageSize sizer;
            ImageSizeParams block = DefaultImageSizeParams();
            block.width = kWidth * 3 / 2;
            block.height = kHeight * 3 / 2;
            block.kernel = kResampleAdvanced;
            block.document = &fixture.doc;
            // The dialog's defaults: "Details" 75, "Sharpen" 35.
            block.sharpness = 75;
            block.detail = 35;
            if (!StartAlgorithm(&sizer, nullptr, nullptr, &block, 1) || !AlgorithmThread.WaitUntilIdle(600000))
                return false;
            if (fixture.doc.width != block.width || fixture.doc.height != block.height)
                return false;
            runSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            // The dialog returns once the step is added; a step still being written in the background
            // is not waited for (the next step waits for it).
            block.document = nullptr;
            return fixture.store.AddHistoryStep(kStepDocument, -1, u"Image size", true, kImageSizeStep.id, &block,
                                                static_cast<int32_t>(sizeof block));
        });
        if (!ok)
            return;
        figure.cpuSeconds.push_back(ProcessCpuSeconds() - cpu0);
        figure.kernelSeconds.push_back(KernelSeconds() - kernel0);
        figure.seconds.push_back(seconds);
        figure.stalls.push_back(CompactionStalls() - stalls);
        fixture.runSeconds.push_back(runSeconds);
        fixture.stepSeconds.push_back(seconds - runSeconds);
        fixture.store.FinishPendingStep();
    }
    state.counters["median_ms"] = 1000 * figure.Seconds();
    state.SetLabel("ours, Run on a document + history step, " + std::to_string(threads) + " threads" +
                   FirstRoundNote(figure));
    AlgorithmThread.Shutdown();
}

#ifdef DV_HAVE_OPENCV
// Nearest, linear, cubic; area averaging for shrinking and Lanczos for enlarging stand for our
// detail-preserving kernel and the two-times enlargement.
int OpenCvInterpolation(int kernel, int scale)
{
    switch (kernel) {
    case kResampleNearest:
        return cv::INTER_NEAREST;
    case kResampleBilinear:
        return cv::INTER_LINEAR;
    case kResampleBicubic:
        return cv::INTER_CUBIC;
    default:
        return scale < 100 ? cv::INTER_AREA : cv::INTER_LANCZOS4;
    }
}

void BM_OpenCvResize(benchmark::State& state)
{
    const int kernel = static_cast<int>(state.range(0));
    const int scale = static_cast<int>(state.range(1));
    const int threads = static_cast<int>(state.range(2));
    cv::setNumThreads(threads);
    const PixelBuffer* image = Image();
    const cv::Mat src(image->height, image->width, CV_16UC4, image->data);
    TimeRounds(state, "OpenCV", kernel, scale, threads, [&] {
        cv::Mat dst;
        cv::resize(src, dst, cv::Size(image->width * scale / 100, image->height * scale / 100), 0, 0,
                   OpenCvInterpolation(kernel, scale));
        return !dst.empty();
    });
}
#endif

#ifdef DV_HAVE_VIPS
VipsKernel VipsKernelFor(int kernel)
{
    switch (kernel) {
    case kResampleNearest:
        return VIPS_KERNEL_NEAREST;
    case kResampleBilinear:
        return VIPS_KERNEL_LINEAR;
    case kResampleBicubic:
        return VIPS_KERNEL_CUBIC;
    default:
        return VIPS_KERNEL_LANCZOS3;
    }
}

void BM_VipsResize(benchmark::State& state)
{
    const int kernel = static_cast<int>(state.range(0));
    const int scale = static_cast<int>(state.range(1));
    const int threads = static_cast<int>(state.range(2));
    vips_concurrency_set(threads);
    const PixelBuffer* image = Image();
    TimeRounds(state, "vips", kernel, scale, threads, [&] {
        vips::VImage src = vips::VImage::new_from_memory(image->data, static_cast<size_t>(image->byteCount),
                                                         image->width, image->height, 4, VIPS_FORMAT_USHORT);
        vips::VImage resized =
            src.resize(scale / 100.0, vips::VImage::option()->set("kernel", VipsKernelFor(kernel)));
        size_t size = 0;
        void* bytes = resized.write_to_memory(&size);
        const bool ok = bytes && size > 0;
        g_free(bytes);
        return ok;
    });
}
#endif

void Register(const char* name, void (*fn)(benchmark::State&), int kernel, int scale, int threads)
{
    const std::string full = std::string(name) + "/" + KernelName(kernel) + "/scale:" + std::to_string(scale) +
                             "/threads:" + std::to_string(threads);
    benchmark::RegisterBenchmark(full.c_str(), fn)
        ->Args({kernel, scale, threads})
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(kRounds);
}

void RegisterAll()
{
    std::vector<std::pair<int, int>> runs;
    for (int kernel : kKernels)
        for (int scale : kScales)
            runs.push_back({kernel, scale});
    runs.push_back({kTwoTimes, 200});
    for (const auto& [kernel, scale] : runs)
        for (int threads : {1, 8}) {
            // The 24-megapixel doubling takes minutes on one thread: eight only.
            if (kernel == kTwoTimes && threads == 1)
                continue;
            if (kernel == kResampleAdvanced && scale == 150 && threads == 8)
                Register("BM_ImageSizeRun", BM_ImageSizeRun, kernel, scale, threads);
            Register("BM_ImageSize", BM_ImageSize, kernel, scale, threads);
#ifdef DV_HAVE_OPENCV
            Register("BM_OpenCvResize", BM_OpenCvResize, kernel, scale, threads);
#endif
#ifdef DV_HAVE_VIPS
            Register("BM_VipsResize", BM_VipsResize, kernel, scale, threads);
#endif
        }
}

double Seconds(const std::string& who, int kernel, int scale, int threads)
{
    auto it = Figures().find({who, kernel, scale, threads});
    return it == Figures().end() ? 0 : it->second.Seconds();
}

using Clock = std::chrono::steady_clock;
double ThreadCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + t.tv_nsec * 1e-9;
}

double Ms(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double, std::milli>(b - a).count();
}

// Our parts one by one on this thread: what the rows of the table are made of.
void PrintWhereTheTimeGoes()
{
    const PixelBuffer* src = Image();
    // Bicubic at 1.5x: the fused passes the kernel runs (a block of rows made by the vertical pass,
    // turned, resampled across and turned back), then the two passes apart for their shares.
    {
        ScopedPixelBuffer fused, tall, out;
        const auto t0 = Clock::now();
        ResampleBicubic(nullptr, src, fused, kWidth * 3 / 2, kHeight * 3 / 2, 0.33f, 0.73f);
        const auto t1 = Clock::now();
        CubicResampleVertical(tall, src, kHeight * 3 / 2, 0.33f, 0.73f, false, nullptr);
        const auto t2 = Clock::now();
        CubicResampleHorizontal(out, tall, kWidth * 3 / 2, 0.33f, 0.73f, false, nullptr);
        const auto t3 = Clock::now();
        std::printf("  bicubic 1.5x: fused passes %.0f ms (apart: vertical pass %.0f ms, horizontal pass %.0f ms)\n",
                    Ms(t0, t1), Ms(t1, t2), Ms(t2, t3));
    }
    // Advanced at 0.5x: the area average (both passes and the detail boost).
    {
        CImageSize sizer;
        sizer.block.sharpness = 75;
        sizer.block.detail = 35;
        ScopedPixelBuffer out;
        const auto t0 = Clock::now();
        ShrinkByAreaAverage(&sizer, src, out, kWidth / 2, kHeight / 2);
        const auto t1 = Clock::now();
        std::printf("  advanced 0.5x: area average with detail boost %.0f ms\n", Ms(t0, t1));
    }
    // The detail-preserving enlargements, per band or tile, as the bands run them: the three-times
    // enlargement (no finishing passes while the enhancement is on) with its tripled rows going
    // straight into the fit, and the enhancement; apart, for comparison, the enlargement into a whole
    // tripled band and the fit of that band's core.
    {
        ScopedPixelBuffer band, tripled, fitted, apart;
        const int context = kAdvancedBandContext;
        const int rows = kAdvancedBandRows + 2 * context;
        AllocBgra16Buffer(band, kWidth + 2 * context, rows);
        for (int r = 0; r < rows; ++r) {
            Bgra16Pixel* row = Bgra16Row(band, r);
            std::fill(row, row + band->width, Bgra16Pixel{65535, 65535, 65535, 65535});
            std::memcpy(row + context, Bgra16Row(src, r), static_cast<size_t>(kWidth) * sizeof(Bgra16Pixel));
        }
        const int fitW = kWidth * 3 / 2;
        const int fitH = kAdvancedBandRows * 3 / 2;
        AllocBgra16Buffer(fitted, fitW, fitH);
        CX3Enlarge x3;
        x3.block = {sizeof(X3EnlargeParams), 0, 0, 0, 0, 0, 0};
        BoxRowFit fit;
        auto streamed = [&] {
            if (!fit.Init(3 * kWidth, 3 * kAdvancedBandRows, fitW, fitH, 3 * band->width, 3 * context))
                return false;
            BoxRowFitSink sink(fit, 3 * context, fitted);
            return x3.EnlargeRows(band, 3 * context, 3 * context + fit.RowsNeeded(), sink);
        };
        // A worker's bands after its first find their buffers made and faulted in: so do these.
        const bool streams = streamed();
        const auto t0 = Clock::now();
        streamed();
        const auto t1 = Clock::now();
        x3.Enlarge(band, tripled);
        const auto t2 = Clock::now();
        x3.Enlarge(band, tripled);
        const auto t3 = Clock::now();
        CImageSize sizer;
        ResampleBilinear(&sizer, ViewOf(tripled, 3 * context, 3 * context, 3 * kWidth, 3 * kAdvancedBandRows), apart,
                         fitW, fitH);
        const auto t4 = Clock::now();
        const bool sameFit = std::memcmp(fitted->data, apart->data, static_cast<size_t>(fitted->byteCount)) == 0;
        // The enhancement in place on the fitted rows, as the band runs it on its destination rows.
        double strength = 0.66 * 1.5 + 0.33;
        PixelBuffer in = *fitted.get();
        CResEnhance enhance;
        enhance.rowsPerTile = INT32_MAX;
        enhance.source = &in;
        enhance.destination = fitted;
        enhance.params = &strength;
        const auto t5 = Clock::now();
        enhance.Run();
        const auto t6 = Clock::now();
        const int bands = (kHeight + kAdvancedBandRows - 1) / kAdvancedBandRows;
        const double band1 = Ms(t0, t1) + Ms(t5, t6);
        std::printf("  advanced 1.5x: per band of %d rows: 3x enlargement into the fit %.0f ms%s, enhancement %.0f ms "
                    "(x %d bands = %.1f s of work, %.1f s over 8 workers at best); apart: 3x enlargement into a "
                    "whole tripled band %.0f ms, fit %.0f ms, same fit %s\n",
                    kAdvancedBandRows, Ms(t0, t1), streams ? "" : " (FAILED)", Ms(t5, t6), bands, band1 * bands / 1000,
                    band1 * ((bands + 7) / 8) / 1000, Ms(t2, t3), Ms(t3, t4), sameFit ? "yes" : "NO");
    }
    {
        const PixelBuffer* small = Image(true);
        const int rows = kX2TileRows + 2 * kX2TileMargin;
        ScopedPixelBuffer strip, tripled, reduced;
        AllocBgra16Buffer(reduced, 2 * kSmallWidth, 2 * kX2TileRows);
        AllocBgra16Buffer(strip, kSmallWidth, rows);
        for (int r = 0; r < rows; ++r)
            std::memcpy(Bgra16Row(strip, r), Bgra16Row(small, r), static_cast<size_t>(kSmallWidth) * sizeof(Bgra16Pixel));
        CX3Enlarge x3;
        x3.block = {sizeof(X3EnlargeParams), 0, 40, 100, 1, 1, 0};
        CImageSize shrink;
        shrink.block.sharpness = 100;
        shrink.block.detail = 50;
        x3.Enlarge(strip, tripled);
        // The fastest of a few rounds: on a shared machine one round says more about the load.
        double enlargeMs = 0, shrinkMs = 0, enlargeCpu = 0, shrinkCpu = 0;
        for (int round = 0; round < 5; ++round) {
            SeedRandom15(7);
            const double cpu0 = ThreadCpuSeconds();
            const auto t0 = Clock::now();
            x3.Enlarge(strip, tripled);
            const auto t1 = Clock::now();
            const double cpu1 = ThreadCpuSeconds();
            ShrinkRowsByAreaAverage(&shrink, tripled, 2 * kSmallWidth, 2 * rows, 2 * kX2TileMargin,
                                    2 * (kX2TileMargin + kX2TileRows), reduced, 0);
            const auto t2 = Clock::now();
            const double cpu2 = ThreadCpuSeconds();
            auto least = [round](double& kept, double v) { kept = round == 0 ? v : std::min(kept, v); };
            least(enlargeMs, Ms(t0, t1));
            least(shrinkMs, Ms(t1, t2));
            least(enlargeCpu, 1000 * (cpu1 - cpu0));
            least(shrinkCpu, 1000 * (cpu2 - cpu1));
        }
        const int tiles = (kSmallHeight + kX2TileRows - 1) / kX2TileRows;
        // On a picture this small the tiles' memory, not the processors, decides how many run at once.
        const int workers = std::min(8, C2XEnlarge::TileWorkersFor(kSmallWidth, kSmallHeight, rows));
        // A digest of the tile's bytes: a faster pass must leave it as it was.
        uint64_t digest = 1469598103934665603ull;
        for (int64_t i = 0; i < reduced->byteCount; ++i)
            digest = (digest ^ reduced->data[i]) * 1099511628211ull;
        std::printf("  2x enlarge: per tile of %d rows: 3x enlargement %.0f ms, area average to 2x %.1f ms (x %d tiles = "
                    "%.1f s of work, %.1f s over the %d workers its memory allows at best); processor time %.0f + %.1f ms; "
                    "bytes %016llx\n",
                    kX2TileRows, enlargeMs, shrinkMs, tiles, (enlargeMs + shrinkMs) * tiles / 1000,
                    (enlargeMs + shrinkMs) * ((tiles + workers - 1) / workers) / 1000, workers, enlargeCpu, shrinkCpu,
                    static_cast<unsigned long long>(digest));
    }
}

void PrintSummary()
{
    std::printf("\nImage size, %dx%d BGRA 16-bit, every row the median of its %d rounds, each on fresh memory; "
                "1st = its first round, which may pay more for the first touch of that memory (see the rows' "
                "labels; this machine %s free memory to its host); ratio = ours / faster peer (below 1: ours "
                "faster); cpu = median processor seconds of a round, all threads; +MiB = peak above the memory "
                "before the round (the 2x result alone is %.0f MiB; ours' 1.5x on 8 threads also holds the spare "
                "block its fresh result has made beside it, as in the editor, which one thread keeps off); "
                "adv. Run+hist = the dialog's run on a document with its history step, against the peers' "
                "plain 1.5x resize\n",
                kWidth, kHeight, kRounds, ReportsFreeMemoryToHost() ? "reports" : "does not report", 4.0 * kWidth * kHeight * sizeof(Bgra16Pixel) / (1024.0 * 1024.0));
    std::printf("%-13s %5s %7s %9s %9s %9s %7s %9s %10s %10s %12s %10s %10s %10s %10s\n", "kernel", "scale",
                "threads", "ours s", "OpenCV s", "vips s", "ratio", "ours 1st", "OpenCV 1st", "ours +MiB", "OpenCV +MiB",
                "vips +MiB", "ours cpu", "OpenCV cpu", "vips cpu");
    std::vector<std::pair<int, int>> runs;
    for (int kernel : kKernels)
        for (int scale : kScales)
            runs.push_back({kernel, scale});
    runs.push_back({kAdvancedRun, 150});
    runs.push_back({kTwoTimes, 200});
    for (const auto& [kernel, scale] : runs)
        for (int threads : {1, 8}) {
            // The dialog's run is set against the peers' plain 1.5x Lanczos resize.
            const int peerKernel = kernel == kAdvancedRun ? kResampleAdvanced : kernel;
            const double ours = Seconds("ours", kernel, scale, threads);
            const double cv = Seconds("OpenCV", peerKernel, scale, threads);
            const double vips = Seconds("vips", peerKernel, scale, threads);
            double best = 0;
            for (double peer : {cv, vips})
                if (peer > 0 && (best == 0 || peer < best))
                    best = peer;
            char ratio[32] = "n/a";
            if (best > 0 && ours > 0)
                std::snprintf(ratio, sizeof(ratio), "%.2f", ours / best);
            // Not run by ours (a filter left it out, or the dialog's run, timed on eight threads only):
            // a row of the peers alone would read as ours taking no time.
            if (ours == 0)
                continue;
            const auto first = [](const Figure& figure) { return figure.seconds.empty() ? 0 : figure.seconds[0]; };
            std::printf("%-13s %4.1fx %7d %9.3f %9.3f %9.3f %7s %9.3f %10.3f %10.0f %12.0f %10.0f %10.3f %10.3f %10.3f\n",
                        KernelName(kernel), scale / 100.0, threads, ours, cv, vips, ratio,
                        first(Figures()[{"ours", kernel, scale, threads}]),
                        first(Figures()[{"OpenCV", peerKernel, scale, threads}]),
                        Figures()[{"ours", kernel, scale, threads}].extraMiB,
                        Figures()[{"OpenCV", peerKernel, scale, threads}].extraMiB,
                        Figures()[{"vips", peerKernel, scale, threads}].extraMiB,
                        Figures()[{"ours", kernel, scale, threads}].CpuSeconds(),
                        Figures()[{"OpenCV", peerKernel, scale, threads}].CpuSeconds(),
                        Figures()[{"vips", peerKernel, scale, threads}].CpuSeconds());
        }
#ifndef DV_HAVE_OPENCV
    std::printf("OpenCV is not linked: install libopencv-dev (scripts/bench.sh) for its figures\n");
#endif
#ifndef DV_HAVE_VIPS
    std::printf("libvips is not linked: install libvips-dev (scripts/bench.sh) for its figures\n");
#endif
    if (!RunFixture().runSeconds.empty())
        std::printf("adv. Run+hist, median of its rounds: run on the document %.3f s, history step %.3f s\n",
                    Median(RunFixture().runSeconds), Median(RunFixture().stepSeconds));
    double load[3] = {0, 0, 0};
    if (getloadavg(load, 3) == 3)
        std::printf("Load average at the end: %.1f %.1f %.1f on %ld processors\n", load[0], load[1], load[2],
                    sysconf(_SC_NPROCESSORS_ONLN));
    std::printf("\nWhere our time goes (one thread, each part timed alone):\n");
    PrintWhereTheTimeGoes();
}

}  // namespace

int main(int argc, char** argv)
{
#ifdef DV_HAVE_VIPS
    if (VIPS_INIT(argv[0]))
        return 1;
    vips_cache_set_max(0);
#endif
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    BuildGammaTables();
    Image();  // made before any round, so that no round's time or memory holds them
    Image(true);
    RegisterAll();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    PrintSummary();
    AlgorithmThread.Shutdown();
    return 0;
}
