// Opening a 6000 x 4000 JPEG (made here from a 16-bit picture in memory, quality 90, 4:2:0):
//  - DecodeOurs: the codec layer's decode to Bgra8, against TurboJPEG: libjpeg-turbo's own
//    tjDecompress2 to memory with the same settings, in the same run (ratio printed);
//  - OpenDirect/threads: the direct decode into the working format plus the metadata read, on 1
//    thread and on all; OpenImageFile: the whole document open; OpenStepByStep: decode to Bgra8,
//    opaque, chroma smoothing, conversion, one after the other (the path the direct one replaces);
//  - peak resident memory of each open, measured in a fresh child process, against the document's
//    own size (6000 x 4000 x 8 bytes).
// Where the time goes: libjpeg-turbo's decoding, on one thread, is the critical path; the fused
// chroma smoothing and conversion (about two thirds of the decode's processor time) and the first
// touch of the document's fresh pages run on the other threads, a band behind the decoder.
#include <benchmark/benchmark.h>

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
constexpr double kDocumentBytes = 8.0 * kWidth * kHeight;

struct Fixture {
    std::filesystem::path folder, file;
    std::vector<uint8_t> bytes;
    std::string error;
};

// A photo-like 16-bit picture: smooth gradients with fine texture, converted and saved as JPEG.
const Fixture& File()
{
    static Fixture fixture = [] {
        Fixture f;
        BuildGammaTables();
        f.folder = MakeBenchFolder("dv-jpeg-open");
        if (f.folder.empty()) {
            f.error = "no temporary folder";
            return f;
        }
        f.file = f.folder / "photo.jpg";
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
        JpegQuantTable none {};
        if (!ConvertToBgra8(&picture16, &picture8) || !SaveBufferAsJpeg(none, f.file, &picture8, 90) ||
            !ReadWholeFile(f.file, &f.bytes, 1ULL << 30))
            f.error = "the JPEG could not be made";
        FreePixelBuffer(&picture16);
        FreePixelBuffer(&picture8);
        return f;
    }();
    return fixture;
}

bool Ready(benchmark::State& state)
{
    if (!File().error.empty()) {
        state.SkipWithError(File().error.c_str());
        return false;
    }
    return true;
}

std::map<std::string, double>& BestSeconds()
{
    static std::map<std::string, double> best;
    return best;
}

template <typename Body>
void Timed(benchmark::State& state, const std::string& name, Body body)
{
    if (!Ready(state))
        return;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (!body()) {
            state.SkipWithError((name + " failed").c_str());
            return;
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        auto [it, fresh] = BestSeconds().emplace(name, seconds);
        if (!fresh)
            it->second = std::min(it->second, seconds);
    }
    state.counters["MP/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * kWidth * kHeight / 1e6,
                                                benchmark::Counter::kIsRate);
}

// The steps that opening a JPEG took one after the other, as the general path still does.
bool OpenStepByStep(const std::filesystem::path& file, PixelBuffer* out16)
{
    ImageMetadata metadata;
    metadata.ReadFromFile(file);
    PixelBuffer decoded;
    InitPixelBuffer(&decoded);
    if (!DecodeImageFile(file, &decoded))
        return false;
    for (int i = 0; i < decoded.pixelCount; ++i)
        decoded.data[4 * i + 3] = 255;
    SmoothJpegChroma(&decoded);
    const bool ok = ConvertToBgra16(out16, &decoded, metadata.colorSpace == 2 ? kColourSpaceAdobe : kColourSpaceSrgb);
    FreePixelBuffer(&decoded);
    return ok;
}

bool OpenDirect(const std::filesystem::path& file, PixelBuffer* out16, int threads)
{
    ImageMetadata metadata;
    metadata.ReadFromFile(file);
    std::vector<uint8_t> bytes;
    return ReadWholeFile(file, &bytes, kMaxJpegOpenFileBytes) &&
           DecodeJpegToWorking(bytes.data(), bytes.size(),
                               metadata.colorSpace == 2 ? kColourSpaceAdobe : kColourSpaceSrgb, out16,
                               threads) == kJpegWorkingDone;
}

void BM_DecodeOurs(benchmark::State& state)
{
    PixelBuffer out;
    InitPixelBuffer(&out);
    Timed(state, "decode-ours", [&] { return DecodeWithSystemCodec(File().bytes.data(), File().bytes.size(), &out); });
    FreePixelBuffer(&out);
}

void BM_DecodeTurboJpeg(benchmark::State& state)
{
    std::vector<uint8_t> out(static_cast<size_t>(kWidth) * kHeight * 4);
    tjhandle handle = tjInitDecompress();
    Timed(state, "decode-turbojpeg", [&] {
        const int status = tjDecompress2(handle, File().bytes.data(), static_cast<unsigned long>(File().bytes.size()),
                                         out.data(), kWidth, kWidth * 4, kHeight, TJPF_BGRX, TJFLAG_FASTUPSAMPLE);
        return status == 0;
    });
    tjDestroy(handle);
}

// The same into a fresh buffer each time, as a decode to a new image gets.
void BM_DecodeTurboJpegFreshBuffer(benchmark::State& state)
{
    tjhandle handle = tjInitDecompress();
    Timed(state, "decode-turbojpeg-fresh", [&] {
        std::unique_ptr<uint8_t[]> out(new uint8_t[static_cast<size_t>(kWidth) * kHeight * 4]);
        const int status = tjDecompress2(handle, File().bytes.data(), static_cast<unsigned long>(File().bytes.size()),
                                         out.get(), kWidth, kWidth * 4, kHeight, TJPF_BGRX, TJFLAG_FASTUPSAMPLE);
        return status == 0;
    });
    tjDestroy(handle);
}

void BM_OpenDirect(benchmark::State& state)
{
    const int threads = static_cast<int>(state.range(0));
    PixelBuffer out;
    InitPixelBuffer(&out);
    Timed(state, "open-direct-" + std::to_string(threads), [&] {
        FreePixelBuffer(&out);  // a fresh document each time, as opening makes one
        return OpenDirect(File().file, &out, threads);
    });
    FreePixelBuffer(&out);
}

void BM_OpenImageFile(benchmark::State& state)
{
    Timed(state, "open-image-file", [&] {
        COVDoc doc;
        return OpenImageFile(&doc, File().file) != kOpenFailed;
    });
}

void BM_OpenStepByStep(benchmark::State& state)
{
    PixelBuffer out;
    InitPixelBuffer(&out);
    Timed(state, "open-step-by-step", [&] {
        FreePixelBuffer(&out);
        return OpenStepByStep(File().file, &out);
    });
    FreePixelBuffer(&out);
}

// Child mode: one open in a fresh process; prints its peak resident kilobytes and the baseline.
long ResidentKilobytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return 0;
}

int RunChild(const std::string& variant, const std::filesystem::path& file)
{
    BuildGammaTables();
    const long before = ResidentKilobytes();
    bool ok = false;
    PixelBuffer out;
    InitPixelBuffer(&out);
    if (variant == "open") {
        COVDoc doc;
        ok = OpenImageFile(&doc, file) != kOpenFailed;
    } else if (variant == "steps") {
        ok = OpenStepByStep(file, &out);
    } else {
        ok = OpenDirect(file, &out, std::atoi(variant.c_str()));
    }
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("%d %ld %ld\n", ok ? 1 : 0, before, usage.ru_maxrss);
    return ok ? 0 : 1;
}

void PrintPeakMemory(const char* self)
{
    const std::pair<const char*, const char*> variants[] = {
        {"open", "OpenImageFile (all threads)"}, {"1", "direct open, 1 thread"}, {"steps", "step-by-step open"}};
    for (const auto& [variant, label] : variants) {
        const std::string command = std::string("'") + self + "' --rss-child " + variant + " '" + File().file.string() + "'";
        FILE* pipe = popen(command.c_str(), "r");
        int ok = 0;
        long before = 0, peak = 0;
        if (!pipe || std::fscanf(pipe, "%d %ld %ld", &ok, &before, &peak) != 3 || !ok) {
            std::fprintf(stderr, "peak memory of %s: the child run failed\n", label);
            if (pipe)
                pclose(pipe);
            continue;
        }
        pclose(pipe);
        const double added = (peak - before) * 1024.0;
        std::fprintf(stderr, "peak memory of %s: %.0f MB resident (%.0f MB above the process's start) = %.2fx the document's %.0f MB\n",
                     label, peak / 1024.0, added / 1048576.0, added / kDocumentBytes, kDocumentBytes / 1048576.0);
    }
}

void PrintRatios()
{
    auto& best = BestSeconds();
    auto show = [&](const char* what, const std::string& ours, const std::string& peer) {
        if (best.count(ours) && best.count(peer))
            std::fprintf(stderr, "%s: %.1f ms against %.1f ms = %.2fx\n", what, best[ours] * 1e3, best[peer] * 1e3,
                         best[ours] / best[peer]);
    };
    show("decode to Bgra8 / tjDecompress2 into a reused buffer", "decode-ours", "decode-turbojpeg");
    show("decode to Bgra8 / tjDecompress2 into a fresh buffer", "decode-ours", "decode-turbojpeg-fresh");
    show("OpenImageFile / tjDecompress2", "open-image-file", "decode-turbojpeg");
    show("direct open, 1 thread / tjDecompress2", "open-direct-1", "decode-turbojpeg");
    show("step-by-step open / tjDecompress2", "open-step-by-step", "decode-turbojpeg");
    show("OpenImageFile / step-by-step open", "open-image-file", "open-step-by-step");
}

}  // namespace

BENCHMARK(BM_DecodeOurs)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(2.0);
BENCHMARK(BM_DecodeTurboJpegFreshBuffer)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(2.0);
BENCHMARK(BM_DecodeTurboJpeg)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(2.0);
BENCHMARK(BM_OpenDirect)->Arg(1)->Arg(DefaultJpegOpenThreads())->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(2.0);
BENCHMARK(BM_OpenImageFile)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(2.0);
BENCHMARK(BM_OpenStepByStep)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(2.0);

int main(int argc, char** argv)
{
    if (argc == 4 && std::strcmp(argv[1], "--rss-child") == 0)
        return RunChild(argv[2], argv[3]);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    PrintRatios();
    if (File().error.empty())
        PrintPeakMemory(std::filesystem::read_symlink("/proc/self/exe").c_str());
    if (!File().folder.empty())
        std::filesystem::remove_all(File().folder);
    return 0;
}
