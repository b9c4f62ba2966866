// JPEG and PNG decode and encode of a 6000 x 4000 photo-like picture, with libjpeg-turbo's djpeg and
// cjpeg and ImageMagick timed on the same files in the same run (the BM_Peer* rows; skipped when a
// tool is missing: ./scripts/install-deps.sh imagemagick libjpeg-turbo-progs). Our decoders build
// the whole 72 MB picture in memory, and its first touch is part of their figure; djpeg writing to
// /dev/null reuses one small buffer, so on machines with costly page faults the gap is mostly that.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "formats/codecs/jpeg/raster_image_jpg.h"
#include "formats/codecs/raster_file.h"
#include "formats/codecs/raster_image.h"
#include "bench_support.h"

namespace {

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;

struct Fixtures {
    std::filesystem::path dir;
    std::string ppm, jpeg, png;
    CRasterImage image{kRasterJpeg};

    Fixtures()
    {
        dir = MakeBenchFolder("dv_codecs_bench");
        if (dir.empty())
            std::abort();
        ppm = (dir / "photo.ppm").string();
        jpeg = (dir / "photo.jpg").string();
        png = (dir / "photo.png").string();
        // Smooth shading with some texture, so both codecs meet photo-like data.
        image.Create(kWidth, kHeight, 24, kRasterJpeg);
        uint32_t noise = 12345;
        for (int y = 0; y < kHeight; ++y) {
            uint8_t* row = image.RowAt(y);
            for (int x = 0; x < kWidth; ++x) {
                noise = noise * 1664525u + 1013904223u;
                const int n = static_cast<int>(noise >> 28) - 8;
                row[3 * x] = static_cast<uint8_t>(std::clamp(128 + static_cast<int>(100 * std::sin(x * 0.003)) + n, 0, 255));
                row[3 * x + 1] = static_cast<uint8_t>(std::clamp((x + y) / 40 + n, 0, 255));
                row[3 * x + 2] = static_cast<uint8_t>(std::clamp(128 + static_cast<int>(90 * std::cos(y * 0.004)) + n, 0, 255));
            }
        }
        image.info.quality = 90;
        image.SaveFile(jpeg.c_str(), kRasterJpeg);
        image.SaveFile(png.c_str(), kRasterPng);
        std::ofstream out(ppm, std::ios::binary);
        out << "P6\n" << kWidth << " " << kHeight << "\n255\n";
        std::string row(static_cast<size_t>(kWidth) * 3, '\0');
        for (int y = kHeight - 1; y >= 0; --y) {
            const uint8_t* in = image.RowAt(y);
            for (int x = 0; x < kWidth; ++x) {
                row[3 * x] = static_cast<char>(in[3 * x + 2]);
                row[3 * x + 1] = static_cast<char>(in[3 * x + 1]);
                row[3 * x + 2] = static_cast<char>(in[3 * x]);
            }
            out.write(row.data(), static_cast<std::streamsize>(row.size()));
        }
    }
    ~Fixtures() { std::filesystem::remove_all(dir); }
};

Fixtures& GetFixtures()
{
    static Fixtures fixtures;
    return fixtures;
}

void SetMegapixels(benchmark::State& state)
{
    state.counters["Mpix/s"] = benchmark::Counter(static_cast<double>(kWidth) * kHeight / 1e6 * state.iterations(),
                                                  benchmark::Counter::kIsRate);
}

void Decode(benchmark::State& state, const std::string& path, uint32_t format)
{
    for (auto _ : state) {
        CRasterImage image(format);
        if (!image.LoadFile(path.c_str(), format))
            state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(image.dib);
    }
    SetMegapixels(state);
}

void Encode(benchmark::State& state, uint32_t format)
{
    Fixtures& f = GetFixtures();
    for (auto _ : state) {
        CRasterMemFile out;
        if (!f.image.Encode(&out, format))
            state.SkipWithError("encode failed");
        benchmark::DoNotOptimize(out.size);
    }
    SetMegapixels(state);
}

void BM_JpegDecode(benchmark::State& state) { Decode(state, GetFixtures().jpeg, kRasterJpeg); }
void BM_JpegDecodeDcOnly(benchmark::State& state)
{
    for (auto _ : state) {
        CRasterIOFile stream(std::fopen(GetFixtures().jpeg.c_str(), "rb"), true);
        CRasterImageJPG image;
        if (!stream.file || !image.DecodeDcOnly(&stream))
            state.SkipWithError("decode failed");
    }
    SetMegapixels(state);
}
void BM_JpegEncode(benchmark::State& state) { Encode(state, kRasterJpeg); }
void BM_PngDecode(benchmark::State& state) { Decode(state, GetFixtures().png, kRasterPng); }
void BM_PngEncode(benchmark::State& state) { Encode(state, kRasterPng); }

// Each peer runs without a shell (a folder name with a space or a quote stays one argument), in a
// process group of its own that a stopped run ends with it.
void RunPeer(benchmark::State& state, const std::vector<std::string>& command)
{
    if (!OnPath(command[0])) {
        state.SkipWithError((command[0] + " is not installed").c_str());
        return;
    }
    for (auto _ : state)
        if (!RunCommand(command)) {
            state.SkipWithError(("failed: " + command[0]).c_str());
            return;
        }
    SetMegapixels(state);
}

void BM_PeerDjpegDecode(benchmark::State& state)
{
    RunPeer(state, {"djpeg", "-dct", "int", "-outfile", "/dev/null", GetFixtures().jpeg});
}
void BM_PeerCjpegEncode(benchmark::State& state)
{
    RunPeer(state,
            {"cjpeg", "-quality", "75", "-optimize", "-dct", "fast", "-outfile", "/dev/null", GetFixtures().ppm});
}
void BM_PeerMagickJpegDecode(benchmark::State& state)
{
    RunPeer(state, {"convert", GetFixtures().jpeg, "-depth", "8", "rgb:/dev/null"});
}
void BM_PeerMagickJpegEncode(benchmark::State& state)
{
    RunPeer(state, {"convert", GetFixtures().ppm, "-quality", "75", "jpg:/dev/null"});
}
void BM_PeerMagickPngDecode(benchmark::State& state)
{
    RunPeer(state, {"convert", GetFixtures().png, "-depth", "8", "rgb:/dev/null"});
}
void BM_PeerMagickPngEncode(benchmark::State& state)
{
    RunPeer(state, {"convert", GetFixtures().ppm, "png:/dev/null"});
}

#define DV_CODEC_BENCH(name) BENCHMARK(name)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3)

DV_CODEC_BENCH(BM_JpegDecode);
DV_CODEC_BENCH(BM_JpegDecodeDcOnly);
DV_CODEC_BENCH(BM_PeerDjpegDecode);
DV_CODEC_BENCH(BM_PeerMagickJpegDecode);
DV_CODEC_BENCH(BM_JpegEncode);
DV_CODEC_BENCH(BM_PeerCjpegEncode);
DV_CODEC_BENCH(BM_PeerMagickJpegEncode);
DV_CODEC_BENCH(BM_PngDecode);
DV_CODEC_BENCH(BM_PeerMagickPngDecode);
DV_CODEC_BENCH(BM_PngEncode);
DV_CODEC_BENCH(BM_PeerMagickPngEncode);

}  // namespace

BENCHMARK_MAIN();
