// Printing a 6000 x 4000 photo at 8 x 10 inches to PDF at 300 dpi: the single-photo print path
// (decode, 16-bit resample to 2400 x 1600, one page through the print surface) against ImageMagick's
// resize to fit 2400 x 3000 followed by img2pdf, on the same JPEG file in the same run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "bench_support.h"
#include "core/colour.h"
#include "formats/pixel_file.h"
#include "output/print_manage.h"
#include "output/print_single_dialog.h"
#include "platform/print_surface.h"
#include "platform/ui_application.h"

namespace fs = std::filesystem;

namespace {

struct Fixture {
    fs::path folder;
    fs::path jpeg;
    std::string error;
};

Fixture& GetFixture()
{
    static Fixture f = [] {
        Fixture made;
        made.folder = MakeBenchFolder("dv-print-bench");
        if (made.folder.empty()) {
            made.error = "no bench folder";
            return made;
        }
        ScopedPixelBuffer photo;
        if (!AllocBgra16Buffer(photo, 6000, 4000)) {
            made.error = "no memory for the photo";
            return made;
        }
        for (int y = 0; y < 4000; ++y) {
            Bgra16Pixel* row = Bgra16Row(photo, y);
            for (int x = 0; x < 6000; ++x)
                row[x] = Bgra16Pixel{static_cast<uint16_t>(x * 10), static_cast<uint16_t>(y * 16),
                                     static_cast<uint16_t>(((x / 40 + y / 40) % 2) * 40000 + 8000), 65535};
        }
        const fs::path ppm = made.folder / "photo.ppm";
        made.jpeg = made.folder / "photo.jpg";
        if (!WritePpm16(ppm, photo) ||
            !RunCommand({"convert", ppm.string(), "-depth", "8", "-quality", "92", made.jpeg.string()})) {
            made.error = "the JPEG could not be made (ImageMagick)";
            return made;
        }
        fs::remove(ppm);
        return made;
    }();
    return f;
}

void BM_PrintPhotoToPdf(benchmark::State& state)
{
    Fixture& f = GetFixture();
    if (!f.error.empty()) {
        state.SkipWithError(f.error.c_str());
        return;
    }
    if (!InitUiApplication()) {
        state.SkipWithError("no GUI application");
        return;
    }
    const fs::path pdf = f.folder / "ours.pdf";
    SetPrinterResponder([&](ScriptedPrinter* printer) {
        printer->pdfFile = pdf;
        printer->dpi = 300;
        return PrinterAnswer::kChosen;
    });
    double fastest = 0, extra = 0;
    for (auto _ : state) {
        const bool ok = MeasureRound(state, &fastest, &extra, "printing failed", [&] {
            CPrintManage printer;
            ScopedPixelBuffer image8, image16, picture8;
            if (!printer.ChoosePrinter() || !LoadBgra8Image(image8, f.jpeg) ||
                !ConvertToBgra16(image16, image8, kColourSpaceSrgb))
                return false;
            // Width 8 inches leads: 8 x 5.33 at the top-left of the page.
            const double width = 8.0, height = CutToHundredths(4000 * 8.0 / 6000);
            const DeviceRect rect{0, 0, static_cast<int64_t>(300 * width), static_cast<int64_t>(300 * height)};
            bool resampled = false;
            return PrintPhotoPage(printer, image16, picture8, width, height, rect, &resampled) && resampled;
        });
        if (!ok)
            break;
    }
    SetPrinterResponder(nullptr);
    state.counters["fastest_s"] = fastest;
    state.counters["extra_MiB"] = extra;
    state.counters["pdf_MiB"] = fs::exists(pdf) ? static_cast<double>(fs::file_size(pdf)) / (1 << 20) : 0;
}

void BM_PeerConvertImg2pdf(benchmark::State& state)
{
    Fixture& f = GetFixture();
    if (!f.error.empty()) {
        state.SkipWithError(f.error.c_str());
        return;
    }
    if (!ToolAvailable({"img2pdf", "--version"}) || !ToolAvailable({"convert", "-version"})) {
        state.SkipWithError("img2pdf or ImageMagick is not installed");
        return;
    }
    const fs::path resized = f.folder / "peer.png", pdf = f.folder / "peer.pdf";
    double fastest = 0, extra = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (!RunCommand({"convert", f.jpeg.string(), "-resize", "2400x3000", resized.string()}) ||
            !RunCommand({"img2pdf", resized.string(), "-o", pdf.string()})) {
            state.SkipWithError("the peer failed");
            break;
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        fastest = fastest == 0 ? seconds : std::min(fastest, seconds);
    }
    state.counters["fastest_s"] = fastest;
    state.counters["pdf_MiB"] = fs::exists(pdf) ? static_cast<double>(fs::file_size(pdf)) / (1 << 20) : 0;
}

}  // namespace

BENCHMARK(BM_PrintPhotoToPdf)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PeerConvertImg2pdf)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_MAIN();
