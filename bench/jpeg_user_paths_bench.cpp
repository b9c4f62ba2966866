// The JPEG paths as the user meets them, on a camera-like 6000 x 4000 photo (ImageMagick's plasma,
// blurred, enlarged and given Gaussian noise, saved at quality 92, 4:2:0, with a camera's EXIF block
// and its 160 x 120 thumbnail), ours and an outside peer alternating round by round in one run.
// Each of our rounds starts on fresh memory, as the peer's new process does: the photo-sized blocks
// the round before freed are given back first (ReleaseRecycledPixelBlocks), so no round reuses
// pages the one before faulted in. Every row reports the fastest and the median round of each side
// and the ratio of the medians (ours / peer), with the load average at the start of the row.
//
//  - SaveAsPresetDialog: what one click on a JPEG preset of the save dialog does, quality 90:
//    composite of the document, dither to 8 bits, the chroma decision, encode with optimised
//    Huffman tables, the photo's metadata (read from its file as the editor page does) added under
//    the preset's EXIF policy, one safe write. Peer: cjpeg -optimize -dct fast on the same 8-bit pixels as a
//    PPM, with the sampling our file got (-sample 1x1 when ours chose full chroma), so both do the
//    same encoding work; the peer's figure includes starting it and reading the PPM.
//  - SaveSteps: the steps of that save one by one (no peer), fastest round of each, and the save
//    dialog's preview of that encoding: the decode of its bytes on one core, and the coding of one
//    quality with the same pixels decoded in bands on the workers as the file is put together.
//  - SaveToTarget2000KB: the same click with a preset that searches the quality for a 2000 KB file,
//    starting at quality 100; the "one save" counter is SaveAsPresetDialog's median. Peer:
//    jpegoptim --size=2000 on the photo file (it decodes the file first; ours starts from the
//    document).
//  - SaveDialogEncodedPreview: the save dialog from its opening to the encoded preview and the size
//    it tells (picture, chroma decision, encoding, decoded preview), quality 90. Peer: cjpeg
//    -optimize -dct fast on the same 8-bit pixels, then djpeg of its file.
//  - OpenIntoDocument: OpenImageFile into a new document (16-bit working format, chroma smoothing).
//    Peer: djpeg -outfile /dev/null on the same file (8-bit rows streamed out: less work than
//    ours, said here).
//
// The photo and every file the rounds write are in a folder of the run's own, removed when it ends.
//
// Rerun: scripts/bench.sh bench_jpeg_user_paths [--benchmark_filter=Save]
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_support.h"
#include "core/colour.h"
#include "core/document.h"
#include "core/safe_file.h"
#include "formats/codecs/jpeg/jpeg_band_encoder.h"
#include "formats/codecs/jpeg/raster_image_jpg.h"
#include "formats/jpeg_optimizer.h"
#include "formats/open_document.h"
#include "formats/image_codec.h"
#include "formats/image_metadata.h"
#include "output/jpeg_save_dialog.h"
#include "output/save_writers.h"

namespace fs = std::filesystem;

namespace {

constexpr int kPhotoWidth = 6000;
constexpr int kPhotoHeight = 4000;

struct UserPathsFixture {
    fs::path folder, photo, ppm;
    COVDoc document;
    // What the editor page keeps of the opened file and hands to the save dialogs.
    ImageMetadata metadata;
    std::string error;
    bool subsampledPpmChecked = false;
};

UserPathsFixture& Photo()
{
    static UserPathsFixture* fixture = [] {
        auto* f = new UserPathsFixture;
        BuildGammaTables();
        f->folder = MakeBenchFolder("dv-jpeg-user-paths");
        if (f->folder.empty()) {
            f->error = "no temporary folder";
            return f;
        }
        f->photo = f->folder / "photo.jpg";
        const std::string size = std::to_string(kPhotoWidth) + "x" + std::to_string(kPhotoHeight);
        if (!RunCommand({"convert", "-size", "1500x1000", "-seed", "7", "plasma:fractal", "-blur", "0x1", "-resize",
                         size + "!", "-seed", "8", "-attenuate", "0.6", "+noise", "Gaussian", "-quality", "92",
                         "-sampling-factor", "2x2", f->photo.string()})) {
            f->error = "ImageMagick's convert could not make the photo";
            return f;
        }
        // A camera's metadata, thumbnail included: what a save carries over from the photo.
        const fs::path thumbnail = f->folder / "thumbnail.jpg";
        if (!RunCommand({"convert", f->photo.string(), "-resize", "160x120", "-quality", "90", thumbnail.string()}) ||
            !RunCommand({"exiftool", "-q", "-overwrite_original", "-ThumbnailImage<=" + thumbnail.string(),
                         "-Make=Canon", "-Model=Canon EOS 80D", "-DateTimeOriginal=2024:06:12 10:00:00",
                         "-ISO=200", "-FNumber=5.6", "-ExposureTime=1/250", "-FocalLength=35", "-Flash=16",
                         "-ColorSpace=1", "-GPSLatitude=33.8688", "-GPSLatitudeRef=S", "-GPSLongitude=151.2093",
                         "-GPSLongitudeRef=E", "-Keywords=harbour", f->photo.string()})) {
            f->error = "ImageMagick or exiftool could not give the photo its metadata";
            return f;
        }
        if (!f->metadata.ReadFromFile(f->photo) || !f->metadata.make) {
            f->error = "the photo's metadata could not be read";
            return f;
        }
        if (OpenImageFile(&f->document, f->photo) == kOpenFailed) {
            f->error = "the photo could not be opened";
            return f;
        }
        // The peer's input: the very 8-bit pixels our save encodes.
        ScopedPixelBuffer picture;
        if (!CompositeToBgra8(&f->document, picture)) {
            f->error = "the composite failed";
            return f;
        }
        f->ppm = f->folder / "picture.ppm";
        std::ofstream out(f->ppm, std::ios::binary);
        out << "P6\n" << picture->width << " " << picture->height << "\n255\n";
        std::string row(static_cast<size_t>(picture->width) * 3, '\0');
        for (int y = 0; y < picture->height; ++y) {
            for (int x = 0; x < picture->width; ++x) {
                const uint8_t* p = Bgra8PixelAddress(picture, x, y);
                row[3 * x] = static_cast<char>(p[2]);
                row[3 * x + 1] = static_cast<char>(p[1]);
                row[3 * x + 2] = static_cast<char>(p[0]);
            }
            out.write(row.data(), static_cast<std::streamsize>(row.size()));
        }
        if (!out.good())
            f->error = "the PPM could not be written";
        return f;
    }();
    return *fixture;
}

std::string LoadText()
{
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return a + " " + b + " " + c;
}

double Median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

template <typename Fn>
bool TimeOnce(Fn&& fn, double* seconds)
{
    const auto start = std::chrono::steady_clock::now();
    const bool ok = fn();
    *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return ok;
}

double& OneSaveMedian()
{
    static double seconds = 0;
    return seconds;
}

// Alternates ours and the peer once per iteration; the iteration's time is ours.
template <typename Ours, typename Peer>
void Alternate(benchmark::State& state, Ours&& ours, Peer&& peer, double* oursMedian = nullptr)
{
    UserPathsFixture& f = Photo();
    if (!f.error.empty()) {
        state.SkipWithError(f.error.c_str());
        return;
    }
    state.SetLabel("load " + LoadText());
    std::vector<double> mine, theirs;
    for (auto _ : state) {
        double a = 0, b = 0;
        ReleaseRecycledPixelBlocks();
        if (!TimeOnce(ours, &a)) {
            state.SkipWithError("ours failed");
            return;
        }
        if (!TimeOnce(peer, &b)) {
            state.SkipWithError("the peer failed or is not installed");
            return;
        }
        state.SetIterationTime(a);
        mine.push_back(a);
        theirs.push_back(b);
    }
    const double m = Median(mine), p = Median(theirs);
    state.counters["ours_min_s"] = *std::min_element(mine.begin(), mine.end());
    state.counters["ours_med_s"] = m;
    state.counters["peer_min_s"] = *std::min_element(theirs.begin(), theirs.end());
    state.counters["peer_med_s"] = p;
    state.counters["ratio"] = p > 0 ? m / p : 0;
    if (oursMedian)
        *oursMedian = m;
}

// Whether a JPEG file's first component is sampled 2 x 2 (4:2:0).
bool FileIsSubsampled(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::vector<unsigned char> head(1 << 16);
    in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
    const size_t n = static_cast<size_t>(in.gcount());
    for (size_t i = 2; i + 12 < n;) {
        if (head[i] != 0xFF)
            return true;
        const int marker = head[i + 1];
        const size_t length = (static_cast<size_t>(head[i + 2]) << 8) | head[i + 3];
        if (marker == 0xC0 || marker == 0xC1 || marker == 0xC2)
            return head[i + 11] == 0x22;
        i += 2 + length;
    }
    return true;
}

JpegOptimizeParams PresetBlock(int quality)
{
    JpegOptimizeParams block = DefaultJpegOptimizeParams();
    block.quality = quality;
    block.chromaMode = kJpegChromaAuto;
    // The JPEG dialog's own default: every metadata item of the photo is kept.
    block.metadataPolicy = 2;
    return block;
}

void BM_SaveAsPresetDialog(benchmark::State& state)
{
    UserPathsFixture& f = Photo();
    const fs::path ours = f.folder / "ours.jpg", peer = f.folder / "peer.jpg";
    bool subsampled = true;
    Alternate(
        state,
        [&] {
            std::string error;
            const bool ok = SaveDocumentAsJpeg(ours, PresetBlock(90), &f.document, &f.metadata, &error);
            subsampled = ok && FileIsSubsampled(ours);
            return ok;
        },
        [&] {
            std::vector<std::string> args{"cjpeg", "-optimize", "-dct", "fast", "-quality", "90"};
            if (!subsampled)
                args.insert(args.end(), {"-sample", "1x1"});
            args.insert(args.end(), {"-outfile", peer.string(), f.ppm.string()});
            return RunCommand(args);
        },
        &OneSaveMedian());
    std::error_code ec;
    state.counters["ours_kB"] = static_cast<double>(fs::file_size(ours, ec)) / 1024;
    state.counters["peer_kB"] = static_cast<double>(fs::file_size(peer, ec)) / 1024;
    state.counters["subsampled"] = subsampled ? 1 : 0;
}
BENCHMARK(BM_SaveAsPresetDialog)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

// Where a save's time goes: each step of SaveAsPresetDialog on its own, fastest of the rounds.
void BM_SaveSteps(benchmark::State& state)
{
    UserPathsFixture& f = Photo();
    if (!f.error.empty()) {
        state.SkipWithError(f.error.c_str());
        return;
    }
    state.SetLabel("load " + LoadText());
    double best[9] = {1e9, 1e9, 1e9, 1e9, 1e9, 1e9, 1e9, 1e9, 1e9};
    for (auto _ : state) {
        ScopedPixelBuffer composite, picture;
        std::vector<uint8_t> bytes;
        std::string error;
        double t[9] = {};
        bool subsampled = true;
        JpegBufferSettings settings;
        settings.quality = 90;
        const bool ok = TimeOnce([&] { return f.document.Composite(composite, 0xFFFF000000000000ull); }, &t[0]) &&
                        TimeOnce([&] { return DitherBgra16ToBgra8(composite, picture); }, &t[1]) &&
                        TimeOnce([&] { return subsampled = !NeedsFullChroma(picture), true; }, &t[2]) &&
                        TimeOnce([&] {
                            settings.subsampled = subsampled;
                            return EncodeBgra8Jpeg(picture, settings, &bytes, &error);
                        }, &t[3]) &&
                        TimeOnce([&] { return WriteFileSafely(f.folder / "steps.jpg", bytes.data(), bytes.size()); }, &t[4]);
        // The encoding's two halves: the quality-independent DCT and the coding of one quality.
        JpegRawCoefficients raw;
        std::vector<uint8_t> again;
        ScopedPixelBuffer decoded, banded;
        const bool split = ok && TimeOnce([&] { return ComputeJpegRawCoefficients(picture, subsampled, &raw, &error); }, &t[5]) &&
                           TimeOnce([&] { return EncodeJpegFromRawCoefficients(raw, settings, &again, &error); }, &t[6]) &&
                           again == bytes &&
                           TimeOnce([&] { return LoadBgra8FromJpegMemory(bytes.data(), bytes.size(), decoded); }, &t[7]) &&
                           TimeOnce([&] { return EncodeJpegFromRawCoefficients(raw, settings, &again, &error, nullptr, banded); }, &t[8]) &&
                           again == bytes &&
                           banded->byteCount == decoded->byteCount &&
                           std::memcmp(banded->data, decoded->data, static_cast<size_t>(banded->byteCount)) == 0;
        if (!split) {
            state.SkipWithError("a step failed");
            return;
        }
        state.SetIterationTime(t[0] + t[1] + t[2] + t[3] + t[4]);
        for (int i = 0; i < 9; ++i)
            best[i] = std::min(best[i], t[i]);
    }
    const char* names[9] = {"composite_s",   "dither_s",         "chroma_s",
                            "encode_s",      "write_s",          "encode_dct_s",
                            "encode_code_s", "preview_decode_s", "encode_code_with_preview_s"};
    for (int i = 0; i < 9; ++i)
        state.counters[names[i]] = best[i];
}
BENCHMARK(BM_SaveSteps)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_SaveToTarget2000KB(benchmark::State& state)
{
    UserPathsFixture& f = Photo();
    const fs::path ours = f.folder / "target.jpg", peerDir = f.folder / "jpegoptim";
    fs::create_directories(peerDir);
    Alternate(
        state,
        [&] {
            std::string error;
            JpegOptimizeParams block = PresetBlock(100);
            block.targetMode = kJpegTargetSearchQuality;
            block.targetKB = 2000;
            return SaveDocumentAsJpeg(ours, block, &f.document, &f.metadata, &error);
        },
        [&] {
            return RunCommand({"jpegoptim", "-q", "-f", "--size=2000", "-d", peerDir.string(), "-o", f.photo.string()});
        });
    std::error_code ec;
    state.counters["ours_kB"] = static_cast<double>(fs::file_size(ours, ec)) / 1024;
    state.counters["peer_kB"] = static_cast<double>(fs::file_size(peerDir / f.photo.filename(), ec)) / 1024;
    if (OneSaveMedian() > 0)
        state.counters["x_one_save"] = state.counters["ours_med_s"] / OneSaveMedian();
}
BENCHMARK(BM_SaveToTarget2000KB)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// The save dialog from its opening to the encoded preview and the size it tells, at its default
// quality 90: the picture it encodes (composite, dither, chroma decision), the encoding and the
// decoded preview, on the calling thread as the dialog's threads run them one after the other.
// Peer: cjpeg -optimize -dct fast on the same 8-bit pixels, then djpeg of its file.
void BM_SaveDialogEncodedPreview(benchmark::State& state)
{
    UserPathsFixture& f = Photo();
    const fs::path peer = f.folder / "peer-preview.jpg", peerPixels = f.folder / "peer-preview.ppm";
    uint32_t told = 0;
    Alternate(
        state,
        [&] {
            CJpgSaveDlg dialog(&f.document, &f.metadata);
            const bool ok = dialog.RunFirstPreviewHere(90);
            told = dialog.LastEncodedSize();
            return ok && told > 0 && dialog.After()->data;
        },
        [&] {
            return RunCommand({"cjpeg", "-optimize", "-dct", "fast", "-quality", "90", "-outfile", peer.string(),
                               f.ppm.string()}) &&
                   RunCommand({"djpeg", "-outfile", peerPixels.string(), peer.string()});
        });
    std::error_code ec;
    state.counters["ours_kB"] = static_cast<double>(told) / 1024;
    state.counters["peer_kB"] = static_cast<double>(fs::file_size(peer, ec)) / 1024;
}
BENCHMARK(BM_SaveDialogEncodedPreview)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_OpenIntoDocument_PeerStreamsRows(benchmark::State& state)
{
    UserPathsFixture& f = Photo();
    Alternate(
        state,
        [&] {
            COVDoc document;
            return OpenImageFile(&document, f.photo) != kOpenFailed;
        },
        [&] { return RunCommand({"djpeg", "-outfile", "/dev/null", f.photo.string()}); });
}
BENCHMARK(BM_OpenIntoDocument_PeerStreamsRows)->Iterations(7)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
