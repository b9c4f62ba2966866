// Opening a 6000 x 4000 (24 MP) JPEG with a wide-gamut colour profile, beside the open of the same
// file without the profile, in the same run: both decode straight into the working format, and the
// profile open also converts every pixel from the profile's space to sRGB on the way (by tables
// made from the profile through lcms2). Both files are the program's own save at quality 90 (4:2:0) of one
// photo-like picture; the profile file is that file with a Wide Gamut RGB profile in an APP2
// segment after its start.
// Rows (each the median of its timed rounds; the ratio of the medians is printed at the end):
//  - OpenPlain / OpenWithProfile: OpenImageFile into a new document, as the user waits for it;
//  - ConvertOnly: the conversion of the decoded 8-bit picture alone (ConvertBgra8ToSrgb);
//  - the peer, where libvips is built in: libvips' own decode of the profile file and conversion
//    by its embedded profile to sRGB into memory (icc_transform, lcms2 as well), same file.
#include <benchmark/benchmark.h>
#include <lcms2.h>

#ifdef DV_HAVE_VIPS
#include <vips/vips8>
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "bench_support.h"
#include "core/colour.h"
#include "core/document.h"
#include "core/pixel_buffer.h"
#include "formats/colour_profile.h"
#include "formats/image_codec.h"
#include "formats/metadata_container.h"
#include "formats/open_document.h"

namespace {

constexpr int kWidth = 6000, kHeight = 4000;

struct Fixture {
    std::filesystem::path folder, plain, profiled;
    std::vector<uint8_t> profile;
    std::string error;
};

bool fixtureMade = false;

std::vector<uint8_t> WideGamutProfile()
{
    const cmsCIExyY white{0.3457, 0.3585, 1.0};
    const cmsCIExyYTRIPLE primaries{{0.7347, 0.2653, 1.0}, {0.1152, 0.8264, 1.0}, {0.1566, 0.0177, 1.0}};
    cmsToneCurve* curve = cmsBuildGamma(nullptr, 2.2);
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(curve);
    std::vector<uint8_t> bytes;
    cmsUInt32Number size = 0;
    if (profile && cmsSaveProfileToMem(profile, nullptr, &size) && size > 0) {
        bytes.resize(size);
        cmsSaveProfileToMem(profile, bytes.data(), &size);
    }
    if (profile)
        cmsCloseProfile(profile);
    return bytes;
}

const Fixture& Files()
{
    static Fixture fixture = [] {
        fixtureMade = true;
        Fixture f;
        BuildGammaTables();
        f.folder = MakeBenchFolder("dv-colour-profile");
        if (f.folder.empty()) {
            f.error = "no temporary folder";
            return f;
        }
        f.plain = f.folder / "plain.jpg";
        f.profiled = f.folder / "wide-gamut.jpg";
        f.profile = WideGamutProfile();
        PixelBuffer picture16, picture8;
        InitPixelBuffer(&picture16);
        InitPixelBuffer(&picture8);
        if (f.profile.empty() || !AllocBgra16Buffer(&picture16, kWidth, kHeight)) {
            f.error = "out of memory";
            return f;
        }
        // Smooth gradients with fine grain, as jpeg_open_bench makes its photo.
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
        JpegQuantTable none{};
        std::vector<uint8_t> bytes;
        if (!ConvertToBgra8(&picture16, &picture8) || !SaveBufferAsJpeg(none, f.plain, &picture8, 90) ||
            !ReadWholeFile(f.plain, &bytes, 1ULL << 30) || bytes.size() < 2) {
            f.error = "the JPEG could not be made";
        } else {
            // The profile in one APP2 segment right after the start of image.
            std::vector<uint8_t> segment = {0xFF, 0xE2, 0, 0};
            const char signature[] = "ICC_PROFILE";
            segment.insert(segment.end(), signature, signature + sizeof signature);
            segment.insert(segment.end(), {1, 1});
            segment.insert(segment.end(), f.profile.begin(), f.profile.end());
            const size_t length = segment.size() - 2;
            segment[2] = static_cast<uint8_t>(length >> 8);
            segment[3] = static_cast<uint8_t>(length);
            bytes.insert(bytes.begin() + 2, segment.begin(), segment.end());
            std::ofstream out(f.profiled, std::ios::binary);
            out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
            std::vector<uint8_t> found;
            if (!out.good())
                f.error = "the profile file could not be written";
            out.close();
            if (f.error.empty() && (!ReadEmbeddedProfile(f.profiled, &found) || ClassifyProfile(found) != ProfileUse::kConvert))
                f.error = "the program does not take the profile as one to convert from";
        }
        FreePixelBuffer(&picture16);
        FreePixelBuffer(&picture8);
        return f;
    }();
    return fixture;
}

std::map<std::string, std::vector<double>>& RoundSeconds()
{
    static std::map<std::string, std::vector<double>> rounds;
    return rounds;
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Each round timed, for the medians.
template <typename Fn>
void TimedRounds(benchmark::State& state, const char* name, Fn&& fn)
{
    if (!Files().error.empty()) {
        state.SkipWithError(Files().error.c_str());
        return;
    }
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (!fn()) {
            state.SkipWithError("the round failed");
            return;
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        RoundSeconds()[name].push_back(seconds);
    }
    state.counters["MP_per_s"] = benchmark::Counter(static_cast<double>(kWidth) * kHeight / 1e6 * state.iterations(),
                                                    benchmark::Counter::kIsRate);
}

void BM_OpenPlain(benchmark::State& state)
{
    TimedRounds(state, "open-plain", [] {
        COVDoc doc;
        return OpenImageFile(&doc, Files().plain) != kOpenFailed;
    });
}

void BM_OpenWithProfile(benchmark::State& state)
{
    TimedRounds(state, "open-profile", [] {
        COVDoc doc;
        return OpenImageFile(&doc, Files().profiled) != kOpenFailed;
    });
}

void BM_ConvertOnly(benchmark::State& state)
{
    PixelBuffer decoded, work;
    InitPixelBuffer(&decoded);
    InitPixelBuffer(&work);
    const bool ready = Files().error.empty() && DecodeImageFile(Files().plain, &decoded) &&
                       AllocBgra8Buffer(&work, decoded.width, decoded.height);
    if (!ready) {
        state.SkipWithError(Files().error.empty() ? "the picture could not be decoded" : Files().error.c_str());
    } else {
        TimedRounds(state, "convert-only", [&] {
            std::memcpy(work.data, decoded.data, static_cast<size_t>(decoded.byteCount));
            return ConvertBgra8ToSrgb(Files().profile, &work);
        });
    }
    FreePixelBuffer(&decoded);
    FreePixelBuffer(&work);
}

#ifdef DV_HAVE_VIPS
void BM_VipsOpenWithProfile(benchmark::State& state)
{
    TimedRounds(state, "vips-profile", [] {
        vips::VImage image = vips::VImage::new_from_file(Files().profiled.c_str(),
                                                         vips::VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL));
        vips::VImage srgb = image.icc_transform("srgb", vips::VImage::option()->set("embedded", true));
        size_t size = 0;
        void* memory = srgb.write_to_memory(&size);
        g_free(memory);
        return size == static_cast<size_t>(kWidth) * kHeight * 3;
    });
}
#endif

void PrintRatios()
{
    auto& rounds = RoundSeconds();
    std::fprintf(stderr, "Medians of the timed rounds (24 MP):\n");
    auto show = [&](const char* what, const char* a, const char* b) {
        if (rounds.count(a) && rounds.count(b)) {
            const double x = Median(rounds[a]), y = Median(rounds[b]);
            std::fprintf(stderr, "%s: %.1f ms against %.1f ms = %.2fx\n", what, x * 1e3, y * 1e3, x / y);
        }
    };
    show("open with a wide-gamut profile / the same open without it", "open-profile", "open-plain");
    show("the conversion alone / the open without a profile", "convert-only", "open-plain");
    show("open with the profile / libvips decode and icc_transform", "open-profile", "vips-profile");
}

}  // namespace

#define DV_PROFILE_ROW(f) BENCHMARK(f)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(9)
DV_PROFILE_ROW(BM_OpenPlain);
DV_PROFILE_ROW(BM_OpenWithProfile);
DV_PROFILE_ROW(BM_ConvertOnly);
#ifdef DV_HAVE_VIPS
DV_PROFILE_ROW(BM_VipsOpenWithProfile);
#endif

int main(int argc, char** argv)
{
#ifdef DV_HAVE_VIPS
    if (VIPS_INIT(argv[0]))
        return 1;
#endif
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    PrintRatios();
#ifndef DV_HAVE_VIPS
    std::fprintf(stderr, "libvips is not built in (scripts/bench.sh installs libvips-dev): no peer row\n");
#endif
    if (fixtureMade && !Files().folder.empty())
        std::filesystem::remove_all(Files().folder);
    return 0;
}
