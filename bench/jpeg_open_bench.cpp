// Opening a 6000 x 4000 JPEG, made here from a 16-bit photo-like picture in memory and saved by the
// program at quality 90 twice: with chroma sampled 2 x 2 (4:2:0, as cameras write it; the open
// smooths its chroma) and with full chroma (4:4:4, as the program saves at "no subsampling"; the
// open takes its chroma as decoded). Each row runs on both files (its argument: 420 or 444):
//  - DecodeOurs: the codec layer's decode to Bgra8, against TurboJPEG: libjpeg-turbo's own
//    tjDecompress2 to memory with the same settings, into a reused and into a fresh buffer, in the
//    same run (each row the median of its timed rounds; ratios of the medians printed at the end);
//  - OpenImageFile: the program's own open of the file into a new document, as the user waits for
//    it (the header read, the direct decode with the chroma decision from the header, the
//    metadata), on all the processors the process may use and pinned to one processor (the
//    program then runs its one-processor path; the critical path of the open);
//  - OpenStepByStep: the general path the direct decode replaces and must match bit for bit
//    (decode to Bgra8, opaque, chroma smoothing where the header says the chroma was sampled 2 x 2,
//    conversion), one step after the other, the chroma decision made as the program makes it;
//  - the peak resident memory of each open, measured in a fresh child process after the row's
//    timing, above the process's start and against the document's own size (6000 x 4000 x 8
//    bytes), as the counters extra_MiB and x_document.
// Where the time goes: libjpeg-turbo's decoding, on one thread, is the critical path; the fused
// chroma smoothing and conversion and the first touch of the document's fresh pages run on the
// other threads, a band behind the decoder. A 4:4:4 file has no chroma smoothing to run.
#include <benchmark/benchmark.h>

#include <sched.h>
#include <sys/resource.h>
#include <turbojpeg.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench_support.h"
#include "core/colour.h"
#include "core/document.h"
#include "core/pixel_buffer.h"
#include "formats/image_codec.h"
#include "formats/image_metadata.h"
#include "formats/jpeg_open.h"
#include "formats/metadata_container.h"
#include "formats/open_document.h"

namespace {

constexpr int kWidth = 6000, kHeight = 4000;
constexpr double kDocumentMiB = 8.0 * kWidth * kHeight / 1048576.0;

struct Photo {
    std::filesystem::path file;
    std::vector<uint8_t> bytes;
};

struct Fixture {
    std::filesystem::path folder;
    Photo subsampled, fullChroma;  // 4:2:0 and 4:4:4
    std::string error;
};

bool fixtureMade = false;

std::string LoadText()
{
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return a + " " + b + " " + c;
}

int Subsampling(const std::vector<uint8_t>& bytes)
{
    tjhandle handle = tjInitDecompress();
    int width = 0, height = 0, subsampling = -1, colourspace = 0;
    if (!handle || tjDecompressHeader3(handle, bytes.data(), static_cast<unsigned long>(bytes.size()), &width, &height,
                                       &subsampling, &colourspace) != 0)
        subsampling = -1;
    if (handle)
        tjDestroy(handle);
    return subsampling;
}

// A photo-like 16-bit picture: smooth gradients with fine texture, converted and saved as JPEG.
const Fixture& Files()
{
    static Fixture fixture = [] {
        fixtureMade = true;
        Fixture f;
        BuildGammaTables();
        f.folder = MakeBenchFolder("dv-jpeg-open");
        if (f.folder.empty()) {
            f.error = "no temporary folder";
            return f;
        }
        f.subsampled.file = f.folder / "photo-420.jpg";
        f.fullChroma.file = f.folder / "photo-444.jpg";
        PixelBuffer picture16, picture8;
        InitPixelBuffer(&picture16);
        InitPixelBuffer(&picture8);
        if (!AllocBgra16Buffer(&picture16, kWidth, kHeight)) {
            f.error = "out of memory";
            return f;
        }
        uint32_t seed = 12345;
        for (int y = 0; y < kHeight; ++y) {
            Bgra16Pixel* row = Bgra16Row(&picture16, y);
            for (int x = 0; x < kWidth; ++x) {
                seed = seed * 1664525u + 1013904223u;
                const int grain = static_cast<int>(seed >> 24) - 128;
                row[x].b = static_cast<uint16_t>(std::clamp(x * 10 + grain * 40, 0, 65535));
                row[x].g = static_cast<uint16_t>(std::clamp(y * 16 + grain * 40, 0, 65535));
                row[x].r = static_cast<uint16_t>(std::clamp(((x + y) * 7) % 65536 + grain * 40, 0, 65535));
                row[x].a = 65535;
            }
        }
        // Quality 90 subsamples the chroma; 190 is quality 90 without subsampling.
        JpegQuantTable none {};
        if (!ConvertToBgra8(&picture16, &picture8) || !SaveBufferAsJpeg(none, f.subsampled.file, &picture8, 90) ||
            !SaveBufferAsJpeg(none, f.fullChroma.file, &picture8, 190) ||
            !ReadWholeFile(f.subsampled.file, &f.subsampled.bytes, 1ULL << 30) ||
            !ReadWholeFile(f.fullChroma.file, &f.fullChroma.bytes, 1ULL << 30))
            f.error = "the JPEGs could not be made";
        else if (Subsampling(f.subsampled.bytes) != TJSAMP_420 || Subsampling(f.fullChroma.bytes) != TJSAMP_444)
            f.error = "the JPEGs were not saved with the chroma layouts the rows are named by";
        // Told once, so that runs of different builds can be seen to time the same files.
        for (const Photo* photo : {&f.subsampled, &f.fullChroma}) {
            uint64_t hash = 14695981039346656037ull;
            for (uint8_t byte : photo->bytes)
                hash = (hash ^ byte) * 1099511628211ull;
            std::fprintf(stderr, "%s: %zu bytes, FNV-1a %016llx\n", photo->file.filename().c_str(), photo->bytes.size(),
                         static_cast<unsigned long long>(hash));
        }
        FreePixelBuffer(&picture16);
        FreePixelBuffer(&picture8);
        return f;
    }();
    return fixture;
}

const Photo& PhotoOf(const benchmark::State& state)
{
    return state.range(0) == 420 ? Files().subsampled : Files().fullChroma;
}

bool OpenStepByStep(const std::filesystem::path& file, PixelBuffer* out16);
bool OpenOnOneProcessor(const std::filesystem::path& file);

long ResidentKilobytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return 0;
}

// Child mode: one open in a fresh process; prints whether it opened, the resident kilobytes
// before it and the process's peak.
int RunChild(const std::string& variant, const std::filesystem::path& file)
{
    BuildGammaTables();
    const long before = ResidentKilobytes();
    bool ok = false;
    if (variant == "open") {
        COVDoc doc;
        ok = OpenImageFile(&doc, file) != kOpenFailed;
    } else if (variant == "open-1cpu") {
        ok = OpenOnOneProcessor(file);
    } else if (variant == "steps") {
        PixelBuffer out;
        InitPixelBuffer(&out);
        ok = OpenStepByStep(file, &out);
        FreePixelBuffer(&out);
    }
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("%d %ld %ld\n", ok ? 1 : 0, before, usage.ru_maxrss);
    return ok ? 0 : 1;
}

// The peak resident memory of one open in a fresh process above the process's start, in MiB; -1
// when the child failed.
double PeakMemoryOfChild(const char* variant, const std::filesystem::path& file)
{
    // In a process group of its own, as the peers: a stopped run ends the child with it.
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string printed;
    int ok = 0;
    long before = 0, peak = 0;
    const bool read = RunCommandOutput({self, "--rss-child", variant, file.string()}, &printed) &&
                      std::sscanf(printed.c_str(), "%d %ld %ld", &ok, &before, &peak) == 3;
    return read && ok ? (peak - before) / 1024.0 : -1;
}

// Every timed round of each row by name and chroma layout, for the ratios.
std::map<std::string, std::vector<double>>& RoundSeconds()
{
    static std::map<std::string, std::vector<double>> rounds;
    return rounds;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Times body round by round (each a fresh open into fresh memory) and reports the median round;
// the rows run a fixed number of rounds, so that no sizing run of the library, which it discards,
// counts. With `childVariant`, the peak memory of one such open is then measured in a fresh process
// (RunChild) and given as the counters extra_MiB and x_document.
template <typename Body>
void Timed(benchmark::State& state, const std::string& name, Body body, const char* childVariant = nullptr)
{
    if (!Files().error.empty()) {
        state.SkipWithError(Files().error.c_str());
        return;
    }
    const Photo& photo = PhotoOf(state);
    std::vector<double> rounds;
    for (auto _ : state) {
        // Every round opens as the first photo of a session does: no block of an earlier round is
        // kept for it to reuse.
        ReleaseRecycledPixelBlocks();
        const auto start = std::chrono::steady_clock::now();
        if (!body(photo)) {
            state.SkipWithError((name + " failed").c_str());
            return;
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        rounds.push_back(seconds);
    }
    std::vector<double>& kept = RoundSeconds()[name + "/" + std::to_string(state.range(0))];
    kept.insert(kept.end(), rounds.begin(), rounds.end());
    state.counters["MP/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * kWidth * kHeight / 1e6,
                                                benchmark::Counter::kIsRate);
    state.counters["median_ms"] = Median(rounds) * 1e3;
    if (childVariant) {
        const double extraMiB = PeakMemoryOfChild(childVariant, photo.file);
        if (extraMiB < 0) {
            state.SkipWithError("the peak memory run failed");
            return;
        }
        state.counters["extra_MiB"] = extraMiB;
        state.counters["x_document"] = extraMiB / kDocumentMiB;
    }
    state.SetLabel("load " + LoadText());
}

// The general path's steps one after the other, with the program's chroma decision: only a file
// whose header gives 2 x 2 sampled chroma (or grey) is smoothed.
bool OpenStepByStep(const std::filesystem::path& file, PixelBuffer* out16)
{
    ImageMetadata metadata;
    metadata.ReadFromFile(file);
    JpegFileBytes bytes;
    if (!bytes.Read(file, kMaxJpegOpenFileBytes))
        return false;
    const bool replicatedChroma = JpegChromaReplicated(bytes.data(), bytes.size());
    PixelBuffer decoded;
    InitPixelBuffer(&decoded);
    if (!DecodeImageFile(file, &decoded))
        return false;
    for (int i = 0; i < decoded.pixelCount; ++i)
        decoded.data[4 * i + 3] = 255;
    if (replicatedChroma)
        SmoothJpegChroma(&decoded);
    const bool ok = ConvertToBgra16(out16, &decoded, metadata.colorSpace == 2 ? kColourSpaceAdobe : kColourSpaceSrgb);
    FreePixelBuffer(&decoded);
    return ok;
}

// The calling thread, and every thread it starts, kept to the processor it runs on while alive.
class OneProcessor {
public:
    OneProcessor()
    {
        pinned_ = sched_getaffinity(0, sizeof before_, &before_) == 0;
        const int cpu = sched_getcpu();
        if (!pinned_ || cpu < 0) {
            pinned_ = false;
            return;
        }
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        pinned_ = sched_setaffinity(0, sizeof one, &one) == 0;
    }
    ~OneProcessor()
    {
        if (pinned_)
            sched_setaffinity(0, sizeof before_, &before_);
    }
    bool pinned() const { return pinned_; }

private:
    cpu_set_t before_;
    bool pinned_ = false;
};

bool OpenOnOneProcessor(const std::filesystem::path& file)
{
    OneProcessor pin;
    COVDoc doc;
    return pin.pinned() && OpenImageFile(&doc, file) != kOpenFailed;
}

void BM_DecodeOurs(benchmark::State& state)
{
    PixelBuffer out;
    InitPixelBuffer(&out);
    Timed(state, "decode-ours", [&](const Photo& photo) {
        return DecodeWithSystemCodec(photo.bytes.data(), photo.bytes.size(), &out);
    });
    FreePixelBuffer(&out);
}

void BM_DecodeTurboJpeg(benchmark::State& state)
{
    std::vector<uint8_t> out(static_cast<size_t>(kWidth) * kHeight * 4);
    tjhandle handle = tjInitDecompress();
    Timed(state, "decode-turbojpeg", [&](const Photo& photo) {
        return tjDecompress2(handle, photo.bytes.data(), static_cast<unsigned long>(photo.bytes.size()), out.data(),
                             kWidth, kWidth * 4, kHeight, TJPF_BGRX, TJFLAG_FASTUPSAMPLE) == 0;
    });
    tjDestroy(handle);
}

// The same into a fresh buffer each time, as a decode to a new image gets.
void BM_DecodeTurboJpegFreshBuffer(benchmark::State& state)
{
    tjhandle handle = tjInitDecompress();
    Timed(state, "decode-turbojpeg-fresh", [&](const Photo& photo) {
        std::unique_ptr<uint8_t[]> out(new uint8_t[static_cast<size_t>(kWidth) * kHeight * 4]);
        return tjDecompress2(handle, photo.bytes.data(), static_cast<unsigned long>(photo.bytes.size()), out.get(),
                             kWidth, kWidth * 4, kHeight, TJPF_BGRX, TJFLAG_FASTUPSAMPLE) == 0;
    });
    tjDestroy(handle);
}

void BM_OpenImageFile(benchmark::State& state)
{
    Timed(state, "open-image-file", [&](const Photo& photo) {
        COVDoc doc;
        return OpenImageFile(&doc, photo.file) != kOpenFailed;
    }, "open");
}

void BM_OpenImageFileOneProcessor(benchmark::State& state)
{
    Timed(state, "open-image-file-1cpu", [&](const Photo& photo) { return OpenOnOneProcessor(photo.file); },
          "open-1cpu");
}

void BM_OpenStepByStep(benchmark::State& state)
{
    PixelBuffer out;
    InitPixelBuffer(&out);
    Timed(state, "open-step-by-step", [&](const Photo& photo) {
        FreePixelBuffer(&out);  // a fresh document each time, as opening makes one
        return OpenStepByStep(photo.file, &out);
    }, "steps");
    FreePixelBuffer(&out);
}

void PrintRatios()
{
    auto& rounds = RoundSeconds();
    std::fprintf(stderr, "Medians of the timed rounds:\n");
    for (const char* layout : {"420", "444"}) {
        auto show = [&](const char* what, const std::string& ours, const std::string& peer) {
            const std::string a = ours + "/" + layout, b = peer + "/" + layout;
            if (rounds.count(a) && rounds.count(b)) {
                const double x = Median(rounds[a]), y = Median(rounds[b]);
                std::fprintf(stderr, "%s, %s: %.1f ms against %.1f ms = %.2fx\n", layout, what, x * 1e3, y * 1e3,
                             x / y);
            }
        };
        show("decode to Bgra8 / tjDecompress2 into a reused buffer", "decode-ours", "decode-turbojpeg");
        show("decode to Bgra8 / tjDecompress2 into a fresh buffer", "decode-ours", "decode-turbojpeg-fresh");
        show("OpenImageFile / tjDecompress2 into a fresh buffer", "open-image-file", "decode-turbojpeg-fresh");
        show("OpenImageFile on one processor / tjDecompress2 into a fresh buffer", "open-image-file-1cpu",
             "decode-turbojpeg-fresh");
        show("step-by-step open / tjDecompress2 into a fresh buffer", "open-step-by-step", "decode-turbojpeg-fresh");
        show("OpenImageFile / step-by-step open", "open-image-file", "open-step-by-step");
    }
}

}  // namespace

#define DV_JPEG_ROW(f) BENCHMARK(f)->ArgName("chroma")->Arg(420)->Arg(444)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(9)
DV_JPEG_ROW(BM_DecodeOurs);
DV_JPEG_ROW(BM_DecodeTurboJpegFreshBuffer);
DV_JPEG_ROW(BM_DecodeTurboJpeg);
DV_JPEG_ROW(BM_OpenImageFile);
DV_JPEG_ROW(BM_OpenImageFileOneProcessor);
DV_JPEG_ROW(BM_OpenStepByStep);

int main(int argc, char** argv)
{
    if (argc == 4 && std::strcmp(argv[1], "--rss-child") == 0)
        return RunChild(argv[2], argv[3]);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    PrintRatios();
    if (fixtureMade && !Files().folder.empty())
        std::filesystem::remove_all(Files().folder);
    return 0;
}
