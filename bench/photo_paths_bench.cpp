// What the user waits for on a 6000 x 4000 photo, timed from the click to the finished result:
//  - the image size dialog's OK with "Advanced" at 1.5x (its default kernel and settings): the run on
//    the document on the algorithm thread, then the history step the dialog records;
//  - the same with the exact two-times enlargement (12000 x 8000);
//  - the cut-out page's chroma key on a green-screen photo: a key sampled on the backdrop as the
//    picker samples it, the page's starting hue spreads and edge radius 2, on a fresh object and a
//    fresh result as the page's first run has them, up to the result the page shows: its copy into
//    the page's working image, the mask-level preview and the level table over the alphas.
// The photos are JPEGs made by ImageMagick (a textured, noisy camera-like picture; a subject before
// an unevenly lit green backdrop) and decoded by our codec. The peer of both resizes is OpenCV's
// Lanczos-4 resize on the same 16-bit pixels with as many threads as our workers, twice: into a
// result the library allocates, and into one in huge pages, as ours is (where faulting in small pages
// is dear, as on a virtual machine that hands freed memory back to its host, the first row times
// mostly the system's page faults). Each round times ours, then the peers, so that all see the same
// load. The chroma key has no peer here (OpenCV has no colour-unmixing key). A table at the end
// gives the fastest and the median round of each, their ratio, the peak memory each round added,
// and the load before and after.
#include <benchmark/benchmark.h>

#include <sys/mman.h>
#include <unistd.h>

#include <ctime>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "algorithms/filters/chroma_key.h"
#include "algorithms/resample/geometry_steps.h"
#include "algorithms/resample/image_size.h"
#include "app/contracts/history_store.h"
#include "bench_support.h"
#include "core/algorithm_thread.h"
#include "core/colour.h"
#include "core/document.h"
#include "core/pixel_buffer.h"
#include "formats/open_document.h"
#include "masking/chrome_range.h"
#include "masking/cutout_page.h"
#include "masking/mask_level_box.h"

#ifdef DV_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace fs = std::filesystem;

namespace {

constexpr int kPhotoWidth = 6000;
constexpr int kPhotoHeight = 4000;
constexpr int kWorkers = 8;
// The resizes' second peer row: OpenCV writing into a result in huge pages.
constexpr const char* kHugePagePeer = "OpenCV, huge-page result";
// Where the picker takes the key: the backdrop's upper left, away from the subject.
constexpr int kKeyX = 400;
constexpr int kKeyY = 500;

std::string Convert()
{
    // The real ImageMagick, not a wrapper that may stand before it on the path.
    return fs::exists("/usr/bin/convert") ? "/usr/bin/convert" : "convert";
}

bool Moved(const fs::path& from, const fs::path& to)
{
    std::error_code error;
    fs::rename(from, to, error);
    return !error;
}

struct Photos {
    fs::path folder;
    fs::path historyFolder;  // the history files of the rounds, removed at the end
    ScopedPixelBuffer camera;  // the camera-like photo, decoded
    ScopedPixelBuffer green;   // the green-screen photo, decoded
    std::string error;
};

// Opened as the editor opens a photo: the JPEG straight into the 16-bit working format.
bool DecodeJpeg(const fs::path& path, PixelBuffer* out)
{
    COVDoc doc;
    const int opened = OpenImageFile(&doc, path);
    return (opened == kOpened || opened == kOpenedJpegWithoutColourSpace) && doc.LayerCount() == 1 &&
           CopyBgra16Buffer(out, &doc.GetLayer(0)->pixels) && out->width == kPhotoWidth &&
           out->height == kPhotoHeight;
}

Photos& ThePhotos()
{
    static Photos made;
    static const bool once = [] {
        // ImageMagick takes minutes for the two photos on a busy machine: they are kept between runs
        // (a new recipe gets a new folder name).
        // ImageMagick's threads spin while they wait, which under load costs more than they save.
        setenv("OMP_WAIT_POLICY", "PASSIVE", 0);
        std::error_code error;
        made.folder = fs::temp_directory_path(error) / "dv-photo-paths-3";
        fs::create_directories(made.folder, error);
        const std::string size = std::to_string(kPhotoWidth) + "x" + std::to_string(kPhotoHeight);
        const fs::path camera = made.folder / "camera.jpg";
        const fs::path green = made.folder / "green.jpg";
        const fs::path cameraPart = made.folder / "camera.part.jpg";
        const fs::path greenPart = made.folder / "green.part.jpg";
        // Plasma gives soft gradients and fine texture; a few hard-edged shapes give edges; the noise
        // and the JPEG compression give what a camera file has. Seeded and on one thread, the noise
        // is the same on every machine (ImageMagick's threads share out the random numbers by the
        // processors there), and so is the chroma key's hash below.
        const bool cameraMade =
            fs::exists(camera) ||
            (RunCommand({Convert(), "-limit", "thread", "1", "-size", size, "-seed", "11", "plasma:tan-steelblue",
                         "-fill", "#202830", "-draw", "rectangle 700,600 2100,3300", "-fill", "#f0e0c0",
                         "-draw", "circle 4200,1800 4200,2900", "-stroke", "#101010", "-strokewidth", "9", "-draw",
                         "line 0,3600 6000,2400", "-blur", "0x0.8", "-attenuate", "0.5", "+noise", "Gaussian",
                         "-quality", "90", cameraPart.string()}) &&
             Moved(cameraPart, camera));
        // The backdrop falls off from its lit centre; the subject (head and shoulders) is filled with a
        // tile of plasma texture; blur, noise and compression put green into every colour near the
        // edge. One picture-sized image at a time: ImageMagick's memory limit sends more to disk.
        const fs::path subject = made.folder / "subject.png";
        const bool greenMade =
            fs::exists(green) ||
            (RunCommand({Convert(), "-size", "1500x1000", "-seed", "5", "plasma:#c89070-#302838", subject.string()}) &&
             RunCommand({Convert(), "-limit", "thread", "1", "-seed", "7", "-size", size,
                         "radial-gradient:#5ee070-#1c6a28", "-tile", subject.string(), "-draw",
                         "ellipse 3000,1500 1000,1250 0,360", "-draw", "rectangle 1300,2500 4700,4000", "-blur",
                         "0x1.2", "-attenuate", "0.5", "+noise", "Gaussian", "-quality", "90",
                         greenPart.string()}) &&
             Moved(greenPart, green));
        made.historyFolder = MakeBenchFolder("dv-photo-paths-history");
        if (made.historyFolder.empty() || !cameraMade || !greenMade) {
            made.error = "ImageMagick could not make the photos";
            return true;
        }
        if (!DecodeJpeg(camera, made.camera) || !DecodeJpeg(green, made.green))
            made.error = "the photos could not be decoded";
        return true;
    }();
    (void)once;
    return made;
}

struct Rounds {
    std::vector<double> seconds;
    std::vector<double> cpuSeconds;  // processor time of the round, all threads
    double extraMiB = 0;
};

// (path, who) -> rounds.
std::map<std::pair<std::string, std::string>, Rounds>& AllRounds()
{
    static std::map<std::pair<std::string, std::string>, Rounds> rounds;
    return rounds;
}

// Of our rounds, the seconds of the history step (path -> rounds).
std::map<std::string, std::vector<double>>& HistorySeconds()
{
    static std::map<std::string, std::vector<double>> seconds;
    return seconds;
}

// Of our rounds, the largest peak the run alone added, before the history step (path -> MiB).
std::map<std::string, double>& RunPeakMiB()
{
    static std::map<std::string, double> peak;
    return peak;
}

double ProcessCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + t.tv_nsec * 1e-9;
}

double LoadNow()
{
    double load[3] = {0, 0, 0};
    return getloadavg(load, 3) == 3 ? load[0] : 0;
}

double& LoadBefore()
{
    static double load = 0;
    return load;
}

// Times one round of fn (which does its own untimed preparation through prepare) and keeps the
// seconds and the peak memory it added.
template <typename Prepare, typename Fn>
bool TimeRound(const std::string& path, const std::string& who, Prepare&& prepare, Fn&& fn, double* seconds)
{
    prepare();
    Rounds& rounds = AllRounds()[{path, who}];
    const double before = ResidentMiB("VmRSS:");
    ResetPeakMemory();
    const double cpu = ProcessCpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    if (!fn())
        return false;
    *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    rounds.seconds.push_back(*seconds);
    rounds.cpuSeconds.push_back(ProcessCpuSeconds() - cpu);
    rounds.extraMiB = std::max(rounds.extraMiB, ResidentMiB("VmHWM:") - before);
    return true;
}

// The run's outcome, which the thread otherwise posts only to a sprite.
template <typename Algorithm>
struct Outcome : Algorithm {
    int Run() override
    {
        outcome = Algorithm::Run();
        return outcome;
    }
    int outcome = -1;
};

bool RunOnAlgorithmThread(CAlgorithm* algorithm, PixelBuffer* source, PixelBuffer* destination, void* params)
{
    return AlgorithmThread.WaitUntilIdle(60000) && StartAlgorithm(algorithm, source, destination, params, 0) &&
           AlgorithmThread.WaitUntilIdle(-1);
}

// The document the user has open: the decoded photo as its one layer, with its history begun.
struct OpenDocument {
    explicit OpenDocument(const fs::path& folder) : folder(folder)
    {
        store.makeFileName = [this] { return this->folder / ("his" + std::to_string(++files) + ".ovtmp"); };
    }
    // The opening step is written out before the round starts: a user does not reach the dialog's
    // OK while the photo's first step is still being packed, and that packing is not the resize's.
    bool Open(const PixelBuffer* photo)
    {
        return doc.AddLayer(photo, u"photo", -1) && store.CreateHistoryFile(&doc) &&
               store.AddHistoryStep(kStepDocument, -1, u"open", false, 0, nullptr, 0) && store.FinishPendingStep();
    }
    fs::path folder;
    int files = 0;
    COVDoc doc;
    HistoryStore store;
};

// range(0): the kernel (Advanced at 1.5x or the exact double).
void BM_ImageSizeOk(benchmark::State& state)
{
    const int kernel = static_cast<int>(state.range(0));
    const std::string path = kernel == kResampleAdvanced ? "image size 1.5x Advanced" : "exact 2x enlargement";
    Photos& photos = ThePhotos();
    if (!photos.error.empty()) {
        state.SkipWithError(photos.error.c_str());
        return;
    }
    const PixelBuffer* photo = photos.camera;
    const int width = kernel == kResampleAdvanced ? photo->width * 3 / 2 : photo->width * 2;
    const int height = kernel == kResampleAdvanced ? photo->height * 3 / 2 : photo->height * 2;
    AlgorithmThread.Shutdown();
    AlgorithmThread.Start(kWorkers);
#ifdef DV_HAVE_OPENCV
    cv::setNumThreads(kWorkers);
    const cv::Mat src(photo->height, photo->width, CV_16UC4, photo->data);
#endif
    for (auto _ : state) {
        std::unique_ptr<OpenDocument> open;
        Outcome<CImageSize> sizer;
        ImageSizeParams block = DefaultImageSizeParams();
        double ours = 0;
        bool opened = false;
        double before = 0;
        const bool ok = TimeRound(
            path, "ours",
            [&] {
                open = std::make_unique<OpenDocument>(photos.historyFolder);
                opened = open->Open(photo);
                // The spare block the opening asked for is made while a user reads the dialog; a
                // round that started at once would count its making in the run's peak.
                for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                     SparePixelBlockPending() && std::chrono::steady_clock::now() < until;)
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                // Blocks the last round freed would spare this one the clearing of fresh pages (and
                // hide them from its peak): every round starts from fresh memory, as the peer's.
                ReleaseRecycledPixelBlocks();
            },
            [&] {
                // As the dialog's OK: the block with its settings, the run on the algorithm thread,
                // then the step the history records.
                block.width = width;
                block.height = height;
                block.kernel = kernel;
                block.document = &open->doc;
                block.edgeEnhance = 1;
                block.sharpness = 75;
                block.detail = 35;
                before = ResidentMiB("VmRSS:");
                // As the dialog: the step that will store the exact double is packed while it runs.
                if (kernel == kResampleExactDouble && opened)
                    sizer.rowsObserver = open->store.PrepareStepAhead(width, height);
                if (!opened || !RunOnAlgorithmThread(&sizer, nullptr, nullptr, &block) || sizer.outcome != 1 ||
                    open->doc.width != width) {
                    open->store.DropStepAhead();
                    return false;
                }
                sizer.rowsObserver.reset();
                RunPeakMiB()[path] = std::max(RunPeakMiB()[path], ResidentMiB("VmHWM:") - before);
                const StepBytes bytes = kImageSizeStep.Write(block);
                const auto stepStart = std::chrono::steady_clock::now();
                const bool recorded = open->store.AddHistoryStep(kStepDocument, -1, u"image size", true,
                                                                 kImageSizeStep.id, bytes.data(),
                                                                 static_cast<int32_t>(bytes.size()));
                HistorySeconds()[path].push_back(
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - stepStart).count());
                return recorded;
            },
            &ours);
        open.reset();
        if (!ok) {
            state.SkipWithError("the resize failed");
            return;
        }
        state.SetIterationTime(ours);
#ifdef DV_HAVE_OPENCV
        double peer = 0;
        // The peer's result outlives its round, as ours does (the document is let go after the
        // round): giving back its pages is not the resize's work, and is not timed.
        cv::Mat dst;
        TimeRound(path, "OpenCV Lanczos4 16-bit", [] {}, [&] {
            cv::resize(src, dst, cv::Size(width, height), 0, 0, cv::INTER_LANCZOS4);
            return !dst.empty();
        }, &peer);
        dst.release();
        // The same resize into a result in huge pages, as NumPy allocates large arrays (and so
        // OpenCV's Python users get it), and as ours is: where the system's first touch of a small
        // page is dear, the library's own allocation costs the peer far more than the resize.
        const size_t resultBytes = static_cast<size_t>(width) * height * 4 * sizeof(uint16_t);
        void* hugeResult = MAP_FAILED;
        TimeRound(path, kHugePagePeer, [] {}, [&] {
            hugeResult = mmap(nullptr, resultBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (hugeResult == MAP_FAILED)
                return false;
            madvise(hugeResult, resultBytes, MADV_HUGEPAGE);
            cv::Mat into(height, width, CV_16UC4, hugeResult);
            cv::resize(src, into, cv::Size(width, height), 0, 0, cv::INTER_LANCZOS4);
            return into.data == hugeResult;
        }, &peer);
        if (hugeResult != MAP_FAILED)
            munmap(hugeResult, resultBytes);
#endif
    }
    AlgorithmThread.Shutdown();
}

uint64_t& ChromaKeyHash()
{
    static uint64_t hash = 0;
    return hash;
}

// The picker's sample: the mean of the pixels within radius of the point.
Bgra16Pixel SampledKey(const PixelBuffer* image, int x, int y, int radius)
{
    uint64_t sum[4] = {}, n = 0;
    for (int dy = -radius; dy <= radius; ++dy)
        for (int dx = -radius; dx <= radius; ++dx) {
            if (dx * dx + dy * dy > radius * radius)
                continue;
            const Bgra16Pixel p = Bgra16Row(image, y + dy)[x + dx];
            sum[0] += p.b, sum[1] += p.g, sum[2] += p.r, sum[3] += p.a, ++n;
        }
    return {static_cast<uint16_t>(sum[0] / n), static_cast<uint16_t>(sum[1] / n), static_cast<uint16_t>(sum[2] / n),
            static_cast<uint16_t>(sum[3] / n)};
}

void BM_ChromaKeyPage(benchmark::State& state)
{
    Photos& photos = ThePhotos();
    if (!photos.error.empty()) {
        state.SkipWithError(photos.error.c_str());
        return;
    }
    AlgorithmThread.Shutdown();
    AlgorithmThread.Start(kWorkers);
    ChromaKeyParams block = DefaultChromaKeyParams();
    block.keyColors[0] = SampledKey(photos.green, kKeyX, kKeyY, kKeySampleRadius);
    block.keyCount = 1;
    const ChromaKeySettings settings;
    block.toleranceBelow = kChromeLowerStart;
    block.toleranceAbove = kChromeUpperStart;
    block.edgeRadius = static_cast<uint8_t>(settings.edgeRefinement);
    block.reflectionRemoval = static_cast<uint8_t>(settings.reflectionRemoval);
    block.featherRadius = static_cast<uint8_t>(settings.feather);
    // The page's working image: the photo it shows, made when the page opened (not timed).
    ScopedPixelBuffer working;
    if (!CopyBgra16Buffer(working, photos.green)) {
        state.SkipWithError("no memory for the page's working image");
        return;
    }
    const std::vector<uint16_t> levels = IdentityLevelTable();
    for (auto _ : state) {
        std::unique_ptr<Outcome<CChromakey>> key;
        ScopedPixelBuffer result, levelPreview;
        double ours = 0, copy = 0;
        const bool ok = TimeRound("chroma key, radius 2, green screen", "ours",
                                  [&] { key = std::make_unique<Outcome<CChromakey>>(); },
                                  [&] {
                                      if (!RunOnAlgorithmThread(key.get(), photos.green, result, &block) ||
                                          key->outcome != 1)
                                          return false;
                                      // What the page does with the result on the user-interface
                                      // thread before it shows it: the copy into its working image,
                                      // the mask-level curve's preview and its table over the alphas.
                                      const auto start = std::chrono::steady_clock::now();
                                      if (result->byteCount != working->byteCount)
                                          return false;
                                      std::memcpy(working->data, result->data, static_cast<size_t>(working->byteCount));
                                      const bool previewed = BuildMaskLevelPreview(working, levelPreview);
                                      ApplyMaskLevelTable(working, levels);
                                      copy = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                                      return previewed;
                                  },
                                  &ours);
        HistorySeconds()["chroma key, radius 2, green screen"].push_back(copy);
        if (!ok) {
            state.SkipWithError("the key failed");
            return;
        }
        state.SetIterationTime(ours);
        // The result's hash, so that a faster key can be seen to give the same mask and colours.
        uint64_t hash = 1469598103934665603ull;
        for (size_t i = 0; i < static_cast<size_t>(result->byteCount); ++i)
            hash = (hash ^ result->data[i]) * 1099511628211ull;
        ChromaKeyHash() = hash;
    }
    AlgorithmThread.Shutdown();
}

double Median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

void PrintTable()
{
    std::printf("\n6000 x 4000 photos, %d workers; ours and the peer alternate round by round\n", kWorkers);
    std::printf("%-36s %-24s %7s %9s %9s %9s %10s %9s\n", "path", "who", "rounds", "fastest s", "median s",
                "ratio", "peak +MiB", "cpu s");
    for (const char* path : {"image size 1.5x Advanced", "exact 2x enlargement", "chroma key, radius 2, green screen"}) {
        const Rounds* ours = nullptr;
        for (auto& [key, rounds] : AllRounds())
            if (key.first == path && key.second == "ours")
                ours = &rounds;
        for (auto& [key, rounds] : AllRounds()) {
            if (key.first != path)
                continue;
            char ratio[32] = "";
            if (ours && &rounds != ours && !rounds.seconds.empty() && !ours->seconds.empty())
                std::snprintf(ratio, sizeof ratio, "%.2f", Median(ours->seconds) / Median(rounds.seconds));
            std::printf("%-36s %-24s %7zu %9.3f %9.3f %9s %10.0f %9.2f\n", path, key.second.c_str(),
                        rounds.seconds.size(), *std::min_element(rounds.seconds.begin(), rounds.seconds.end()),
                        Median(rounds.seconds), ratio, rounds.extraMiB, Median(rounds.cpuSeconds));
        }
        if (std::string(path) == "chroma key, radius 2, green screen" && ChromaKeyHash() != 0)
            std::printf("%-36s   result (colours and mask) FNV-1a %016llx\n", "",
                        static_cast<unsigned long long>(ChromaKeyHash()));
        if (!HistorySeconds()[path].empty()) {
            if (std::string(path).rfind("chroma", 0) == 0)
                std::printf("%-36s   of which the page's copy of the result: median %.3f s\n", "",
                            Median(HistorySeconds()[path]));
            else
                std::printf("%-36s   of which our history step: median %.3f s; the run alone added at most %.0f MiB\n", "",
                            Median(HistorySeconds()[path]), RunPeakMiB()[path]);
        }
    }
    std::printf("ratio: our median over the peer's median; cpu s: median processor seconds of a round, all "
                "threads (a busy machine stretches the wall time far more). Load average (1 min): %.1f before, %.1f after, on %ld "
                "processors\n",
                LoadBefore(), LoadNow(), sysconf(_SC_NPROCESSORS_ONLN));
#ifndef DV_HAVE_OPENCV
    std::printf("OpenCV is not linked: install libopencv-dev (scripts/bench.sh) for the peer's figures\n");
#endif
}

}  // namespace

BENCHMARK(BM_ImageSizeOk)
    ->Name("BM_ImageSizeOk/advanced_1.5x")
    ->Arg(kResampleAdvanced)
    ->UseManualTime()
    ->Unit(benchmark::kSecond)
    ->Iterations(3);
BENCHMARK(BM_ImageSizeOk)
    ->Name("BM_ImageSizeOk/exact_2x")
    ->Arg(kResampleExactDouble)
    ->UseManualTime()
    ->Unit(benchmark::kSecond)
    ->Iterations(3);
BENCHMARK(BM_ChromaKeyPage)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(3);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    BuildGammaTables();
    LoadBefore() = LoadNow();
    ThePhotos();  // made and decoded before any round
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    PrintTable();
    if (!ThePhotos().historyFolder.empty())
        fs::remove_all(ThePhotos().historyFolder);
    return 0;
}
