// Both print dialogs under real Qt keys and clicks, printing to a PDF printer (Letter, quarter-inch
// margins, 300 dpi) picked by a scripted responder. The PDF is rasterised by pdftoppm at 300 dpi and
// the photo boxes are found where the layout's formulas put them; the resampled photo is compared
// with ImageMagick's resize. Screenshots of both dialogs are saved.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/app_test_support.h"
#include "app/contracts/temp_files.h"
#include "core/algorithm_thread.h"
#include "core/colour.h"
#include "formats/pixel_file.h"
#include "output/output_test_support.h"
#include "output/print_batch_dialog.h"
#include "output/print_manage.h"
#include "output/print_single_dialog.h"
#include "platform/file_dialog.h"
#include "platform/print_surface.h"
#include "ui/button.h"
#include "ui/dialog_test_support.h"
#include "ui/edit_sprite.h"
#include "ui/engine_bridge.h"
#include "ui/flat_simple_list.h"
#include "ui/message_box.h"
#include "ui/string_prompt.h"
#include "ui/text_format.h"

namespace fs = std::filesystem;

namespace print_dialogs_test {
namespace {

constexpr double kMarginMm = 6.35;  // a quarter inch: 75 pixels at 300 dpi
constexpr int kMarginPixels = 75;
constexpr int kDpi = 300;

int RunCommand(const std::string& command)
{
    return std::system(command.c_str());
}

std::string Quote(const fs::path& path)
{
    return "'" + path.string() + "'";
}

struct Raster {
    int width = 0;
    int height = 0;
    int channels = 0;
    std::vector<uint8_t> bytes;
    const uint8_t* At(int x, int y) const { return bytes.data() + (static_cast<size_t>(y) * width + x) * channels; }
};

// Reads a binary PGM or PPM as pdftoppm writes it.
bool ReadNetpbm(const fs::path& path, Raster* raster)
{
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int maxValue = 0;
    in >> magic >> raster->width >> raster->height >> maxValue;
    in.get();
    if (!in || (magic != "P5" && magic != "P6") || maxValue != 255)
        return false;
    raster->channels = magic == "P5" ? 1 : 3;
    raster->bytes.resize(static_cast<size_t>(raster->width) * raster->height * raster->channels);
    in.read(reinterpret_cast<char*>(raster->bytes.data()), static_cast<std::streamsize>(raster->bytes.size()));
    return static_cast<size_t>(in.gcount()) == raster->bytes.size();
}

// Page `page` (1-based) of a PDF at 300 dpi.
bool RasterisePage(const fs::path& pdf, int page, bool grey, Raster* raster)
{
    const fs::path stem = pdf.parent_path() / (pdf.stem().string() + "-raster");
    const std::string command = "pdftoppm -r 300 -singlefile -f " + std::to_string(page) + " -l " +
                                std::to_string(page) + (grey ? " -gray " : " ") + Quote(pdf) + " " + Quote(stem);
    if (RunCommand(command) != 0)
        return false;
    return ReadNetpbm(stem.string() + (grey ? ".pgm" : ".ppm"), raster);
}

// The bounding box of pixels darker than near-white, within [x0, x1) x [y0, y1).
RECT InkBox(const Raster& raster, int x0, int y0, int x1, int y1)
{
    RECT box{INT32_MAX, INT32_MAX, -1, -1};
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            const uint8_t* p = raster.At(x, y);
            bool ink = false;
            for (int c = 0; c < raster.channels; ++c)
                ink = ink || p[c] < 235;
            if (ink) {
                box.left = std::min<int>(box.left, x);
                box.top = std::min<int>(box.top, y);
                box.right = std::max<int>(box.right, x + 1);
                box.bottom = std::max<int>(box.bottom, y + 1);
            }
        }
    return box;
}

int PageCount(const fs::path& pdf)
{
    const fs::path info = pdf.parent_path() / "pdfinfo.txt";
    if (RunCommand("pdfinfo " + Quote(pdf) + " > " + Quote(info)) != 0)
        return -1;
    std::ifstream in(info);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("Pages:", 0) == 0)
            return std::atoi(line.c_str() + 6);
    return -1;
}

// A smooth photo, no pixel near white, with a coloured marker in its top-left corner.
void MakePhoto16(PixelBuffer* image, int w, int h, Bgra16Pixel marker)
{
    ASSERT_TRUE(AllocBgra16Buffer(image, w, h));
    for (int y = 0; y < h; ++y) {
        Bgra16Pixel* row = Bgra16Row(image, y);
        for (int x = 0; x < w; ++x) {
            const double u = static_cast<double>(x) / w, v = static_cast<double>(y) / h;
            row[x] = Bgra16Pixel{static_cast<uint16_t>(8000 + 30000 * v), static_cast<uint16_t>(6000 + 20000 * u * v),
                                 static_cast<uint16_t>(4000 + 36000 * u), 65535};
            if (x < w / 10 && y < h / 10)
                row[x] = marker;
        }
    }
}

bool SaveAsPng(const PixelBuffer* image16, const fs::path& path)
{
    ScopedPixelBuffer image8;
    return ConvertToBgra8(image16, image8) && SaveBgra8Image(image8, path, false);
}

void SaveScreenshot(CRenderWindow& window, const char* name)
{
    ScopedPixelBuffer frame;
    if (!window.host().presenter().CopyFrame(frame))
        return;
    SaveOutputScreenshot(frame, name);
}

class PrintDialogTest : public OutputDialogTest {
protected:
    static constexpr int kWidth = 900;
    static constexpr int kHeight = 720;

    static void SetUpTestSuite()
    {
        static ScratchFolder* home = nullptr;
        if (!home) {
            home = new ScratchFolder;
            home->UseAsHome();
            std::string error;
            ASSERT_TRUE(InitTempFiles(&error)) << error;
        }
    }
    void SetUp() override
    {
        UiTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(OpenRoutedWindow(kWidth, kHeight));
        InstallToolkitEngineHost();
        if (!GammaTablesBuilt())
            BuildGammaTables();
        ASSERT_TRUE(AlgorithmThread.Start(2));
        pdf = scratch.path() / "print.pdf";
        SetPrinterResponder([this](ScriptedPrinter* printer) {
            ++printerChoices;
            if (refusePrinter)
                return PrinterAnswer::kCancelled;
            printer->pdfFile = pdf;
            printer->marginLeftMm = printer->marginTopMm = printer->marginRightMm = printer->marginBottomMm = kMarginMm;
            printer->marginRightMm = marginRight;
            printer->dpi = kDpi;
            return PrinterAnswer::kChosen;
        });
    }
    void TearDown() override
    {
        SetPrinterResponder(nullptr);
        SetFileDialogResponder(nullptr);
        AlgorithmThread.Shutdown();
        window.reset();
        AnimationsEnabled = 1;
        UiTest::TearDown();
    }

    void Key(int qtKey, const QString& text = {})
    {
        QKeyEvent press(QEvent::KeyPress, qtKey, Qt::NoModifier, text);
        QCoreApplication::sendEvent(native, &press);
        QKeyEvent release(QEvent::KeyRelease, qtKey, Qt::NoModifier, text);
        QCoreApplication::sendEvent(native, &release);
        clock.now += 150;
    }
    void Type(const std::string& text)
    {
        for (char c : text)
            Key(c == '.' ? Qt::Key_Period : Qt::Key_0 + (c - '0'), QString(QChar(c)));
    }
    void ClearEdit()
    {
        Key(Qt::Key_End);
        for (int i = 0; i < 10; ++i)
            Key(Qt::Key_Backspace);
    }
    void ClickSprite(CSprite* sprite)
    {
        ASSERT_NE(sprite, nullptr);
        ClickAt(sprite, {sprite->Width() / 2, sprite->Height() / 2});
    }
    void ClickRow(CFlatSimpleList* list, int row)
    {
        ASSERT_NE(list, nullptr);
        list->EnsureRowVisible(row);
        // Rows are laid out as they are drawn, and the list glides to the row.
        for (int i = 0, last = -1; i < 40 && last != list->scrollY.load(); ++i) {
            last = list->scrollY.load();
            Frames(1);
        }
        ClickAt(list, {40, row * list->rowHeight.load() + list->rowHeight.load() / 2 - list->scrollY.load()});
    }

    ScratchFolder scratch;
    fs::path pdf;
    int printerChoices = 0;
    bool refusePrinter = false;
    double marginRight = kMarginMm;
};

CSMessageDlg* OpenMessageBox(CRenderWindow* window)
{
    for (auto it = window->popupStack.rbegin(); it != window->popupStack.rend(); ++it)
        if (auto* box = dynamic_cast<CSMessageDlg*>(*it))
            return box;
    return nullptr;
}

}  // namespace

TEST(SinglePrintNumbers, LargestSizeCutAndTypedNumbers)
{
    double w = 0, h = 0;
    // The page's own aspect gives the page itself.
    LargestPrintSize(800, 1000, 8.0, 10.0, &w, &h);
    EXPECT_EQ(w, 8.0);
    EXPECT_EQ(h, 10.0);
    LargestPrintSize(600, 400, 8.0, 10.0, &w, &h);  // landscape photo: the width leads
    EXPECT_EQ(w, 8.0);
    EXPECT_DOUBLE_EQ(h, 8.0 * 400 / 600);
    LargestPrintSize(400, 1000, 8.0, 10.0, &w, &h);  // very tall: the height leads
    EXPECT_EQ(h, 10.0);
    EXPECT_EQ(w, 4.0);
    EXPECT_EQ(CutToHundredths(3.999), 3.99);
    EXPECT_EQ(CutToHundredths(2.6666), 2.66);
    EXPECT_EQ(static_cast<int>(CutToHundredths(3.999) * 300), 1197);
    // The photo's place on a 600 x 300 dpi printer: x by the first, y by the second.
    CSinglePrintDlg placed;
    placed.printer.info.printQuality = 600;
    placed.printer.info.yResolution = 300;
    placed.pageWidth = 8.0;
    placed.pageHeight = 10.0;
    placed.printWidth = 4.0;
    placed.printHeight = 3.0;
    placed.HorizontalAlignment = 2;
    placed.VerticalAlignment = 2;
    const DeviceRect device = placed.ComputeDeviceRect();
    EXPECT_EQ(device.left, 2400);
    EXPECT_EQ(device.right, 4800);
    EXPECT_EQ(device.top, 2100);
    EXPECT_EQ(device.bottom, 3000);
    double value = 0;
    const struct {
        const char16_t* text;
        bool number;
        double value;
    } cases[] = {{u"3.999", true, 3.999}, {u"12", true, 12}, {u".5", true, 0.5}, {u"4.2.1", true, 4.2},
                 {u"3,2", true, 3.2},     {u",5", true, 0.5}, {u"", false, 0},    {u".", false, 0},
                 {u"x1", false, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(ParseInches(c.text, &value), c.number) << std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text));
        if (c.number)
            EXPECT_EQ(value, c.value);
    }
}

TEST_F(PrintDialogTest, SinglePhotoPrintsWhereTheAlignmentPutsItAndMatchesImageMagick)
{
    if (RunCommand("command -v pdftoppm >/dev/null && command -v compare >/dev/null") != 0)
        GTEST_SKIP() << "poppler-utils and ImageMagick come from scripts/install-deps.sh";
    ScopedPixelBuffer source;
    MakePhoto16(source, 600, 400, Bgra16Pixel{0, 0, 50000, 65535});
    ScopedPixelBuffer picture;
    ASSERT_TRUE(DitherBgra16ToBgra8(source, picture));
    const double pageWidth = 2030 / 100.0 / static_cast<double>(2.54f);
    const double pageHeight = 2660 / 100.0 / static_cast<double>(2.54f);

    struct Run {
        int horizontal, vertical;
        const char* width;  // typed
        double printWidth, printHeight;
    };
    std::vector<Run> runs;
    for (int v = 0; v < 3; ++v)
        for (int hz = 0; hz < 3; ++hz)
            runs.push_back(Run{hz, v, "2", 2.0, 1.33});  // 600 pixels at 300 dpi: printed as it is
    runs.push_back(Run{1, 1, "3.999", 3.99, 2.66});       // resampled from the 16-bit source
    for (size_t r = 0; r < runs.size(); ++r) {
        const Run& run = runs[r];
        SCOPED_TRACE(r);
        std::error_code ec;
        fs::remove(pdf, ec);
        CSinglePrintDlg dialog;
        ASSERT_TRUE(dialog.SetPicture(*picture.get(), source));
        RECT rect{0, 0, 0, 0};
        ASSERT_TRUE(dialog.Create(kSinglePrintTemplateId, &rect));
        auto text = [](CEditSprite* edit) { return std::u16string(edit->GetTextPointer()); };
        ScriptedResponder script;
        script.AtDepth(1,
                       [&] {
                           // Opened at the largest size: the page's width.
                           EXPECT_EQ(dialog.printWidth, CutToHundredths(pageWidth));
                           ClearEdit();
                           Type(run.width);
                       })
            .When([&] { return text(dialog.widthEdit) == std::u16string(run.width, run.width + std::strlen(run.width)); },
                  [&] {
                      // The typed edit keeps its text; the other shows the derived height, cut.
                      EXPECT_EQ(text(dialog.heightEdit), FormatText(u"%g", {run.printHeight}));
                      ClickSprite(dialog.horizontalButton);
                  })
            .When([&] { return MenuOpen(dialog.menu); }, [&] { ChooseMenuItem(dialog.menu, 200 + run.horizontal); })
            .When([&] { return !MenuOpen(dialog.menu) && dialog.HorizontalAlignment == run.horizontal; },
                  [&] { ClickSprite(dialog.verticalButton); })
            .When([&] { return MenuOpen(dialog.menu); }, [&] { ChooseMenuItem(dialog.menu, 300 + run.vertical); })
            .When([&] { return !MenuOpen(dialog.menu) && dialog.VerticalAlignment == run.vertical; },
                  [&] {
                      Frames(2);
                      if (r == runs.size() - 1)
                          SaveScreenshot(*window, "print_single.png");
                      EXPECT_EQ(std::u16string(dialog.horizontalButton->Text()),
                                std::u16string(DialogText(run.horizontal == 0 ? u"Left" : run.horizontal == 1 ? u"Center" : u"Right")));
                      ClickSprite(dialog.GetControl(1));
                  });
        ScriptedResponder deadline;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        deadline.When([&] { return std::chrono::steady_clock::now() > end; },
                      [&] {
                          ADD_FAILURE() << "the script stopped after step " << script.Acted() << "; width edit \""
                                        << QString::fromStdU16String(text(dialog.widthEdit)).toStdString() << "\"";
                          dialog.OnCancel();
                      });
        ASSERT_EQ(dialog.DoModal(), 1);
        ASSERT_TRUE(script.Done());
        EXPECT_TRUE(dialog.printed);
        EXPECT_EQ(dialog.resampled, run.printWidth != 2.0);
        EXPECT_EQ(dialog.printWidth, run.printWidth);
        EXPECT_EQ(dialog.printHeight, run.printHeight);

        // The device rectangle by the formulas: int(dpi x place), sizes int(dpi x inches).
        const double x = run.horizontal == 0 ? 0 : run.horizontal == 1 ? (pageWidth - run.printWidth) / 2 : pageWidth - run.printWidth;
        const double y = run.vertical == 0 ? 0 : run.vertical == 1 ? (pageHeight - run.printHeight) / 2 : pageHeight - run.printHeight;
        const int left = static_cast<int>(kDpi * x), top = static_cast<int>(kDpi * y);
        const int right = left + static_cast<int>(kDpi * run.printWidth);
        const int bottom = top + static_cast<int>(kDpi * run.printHeight);
        Raster raster;
        const bool colour = r == runs.size() - 1;
        ASSERT_TRUE(RasterisePage(pdf, 1, !colour, &raster));
        EXPECT_EQ(raster.width, 2550);
        EXPECT_EQ(raster.height, 3300);
        const RECT box = InkBox(raster, 0, 0, raster.width, raster.height);
        EXPECT_NEAR(box.left, kMarginPixels + left, 1);
        EXPECT_NEAR(box.top, kMarginPixels + top, 1);
        EXPECT_NEAR(box.right, kMarginPixels + right, 1);
        EXPECT_NEAR(box.bottom, kMarginPixels + bottom, 1);
        if (run.horizontal == 2)  // the right edge on the printable area's right edge (7.99 of 8.0 in)
            EXPECT_NEAR(box.right, kMarginPixels + static_cast<int>(kDpi * pageWidth), 1);
        if (!colour)
            continue;
        // The printed photo against ImageMagick's resize of the same picture.
        const fs::path sourcePng = scratch.path() / "source.png", reference = scratch.path() / "reference.png",
                       printed = scratch.path() / "printed.png";
        ASSERT_TRUE(SaveAsPng(source, sourcePng));
        const int w = right - left, h = bottom - top;
        ScopedPixelBuffer crop;
        ASSERT_TRUE(AllocBgra8Buffer(crop, w, h));
        for (int yy = 0; yy < h; ++yy)
            for (int xx = 0; xx < w; ++xx) {
                const uint8_t* p = raster.At(kMarginPixels + left + xx, kMarginPixels + top + yy);
                uint8_t* q = Bgra8PixelAddress(crop, xx, yy);
                q[0] = p[2];
                q[1] = p[1];
                q[2] = p[0];
                q[3] = 255;
            }
        ASSERT_TRUE(SaveBgra8Image(crop, printed, false));
        ASSERT_EQ(RunCommand("convert " + Quote(sourcePng) + " -resize " + std::to_string(w) + "x" + std::to_string(h) +
                             "! " + Quote(reference)),
                  0);
        const fs::path psnrFile = scratch.path() / "psnr.txt";
        RunCommand("compare -metric PSNR " + Quote(reference) + " " + Quote(printed) + " null: 2> " + Quote(psnrFile));
        std::ifstream in(psnrFile);
        double psnr = 0;
        in >> psnr;
        EXPECT_GT(psnr, 30.0);
        RecordProperty("psnr", std::to_string(psnr));
    }
}

// Three and two tenths typed as 3,2 prints 3.2 in wide on any desktop: a German one writes it so,
// and on an English or C one the comma is taken as the point too, never dropped to print 32 cut
// to the page's width without a word.
TEST_F(PrintDialogTest, ASizeTypedWithEitherDecimalSeparatorIsTheSizePrintedUnderEveryLocale)
{
    const std::string before = std::setlocale(LC_ALL, nullptr);
    struct Restore {
        std::string locale;
        ~Restore() { std::setlocale(LC_ALL, locale.c_str()); }
    } restore{before};
    for (const char* locale : {"C", "en_US.UTF-8", "de_DE.UTF-8"}) {
        SCOPED_TRACE(locale);
        if (!std::setlocale(LC_ALL, locale)) {
            ADD_FAILURE() << "locale " << locale << " is not installed (scripts/install-deps.sh generates it)";
            continue;
        }
        double value = 0;
        EXPECT_TRUE(ParseInches(u"3,2", &value));
        EXPECT_EQ(value, 3.2);
        EXPECT_TRUE(ParseInches(u"4.5", &value));
        EXPECT_EQ(value, 4.5);

        ScopedPixelBuffer source;
        MakePhoto16(source, 600, 400, Bgra16Pixel{0, 0, 50000, 65535});
        ScopedPixelBuffer picture;
        ASSERT_TRUE(DitherBgra16ToBgra8(source, picture));
        CSinglePrintDlg dialog;
        ASSERT_TRUE(dialog.SetPicture(*picture.get(), source));
        RECT rect{0, 0, 0, 0};
        ASSERT_TRUE(dialog.Create(kSinglePrintTemplateId, &rect));
        auto text = [](CEditSprite* edit) { return std::u16string(edit->GetTextPointer()); };
        ScriptedResponder script;
        script.AtDepth(1,
                       [&] {
                           ClearEdit();
                           Key(Qt::Key_3, "3");
                           Key(Qt::Key_Comma, ",");
                           Key(Qt::Key_2, "2");
                       })
            .When([&] { return text(dialog.widthEdit) == u"3,2"; },
                  [&] {
                      EXPECT_EQ(text(dialog.heightEdit), u"2.13");
                      ClickSprite(dialog.GetControl(1));
                  });
        ScriptedResponder deadline;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        deadline.When([&] { return std::chrono::steady_clock::now() > end; },
                      [&] {
                          ADD_FAILURE() << "the script stopped after step " << script.Acted() << "; width edit \""
                                        << QString::fromStdU16String(text(dialog.widthEdit)).toStdString() << "\"";
                          dialog.OnCancel();
                      });
        ASSERT_EQ(dialog.DoModal(), 1);
        ASSERT_TRUE(script.Done());
        EXPECT_TRUE(dialog.printed);
        EXPECT_EQ(dialog.printWidth, 3.2);
        EXPECT_EQ(dialog.printHeight, 2.13);
    }
}

TEST_F(PrintDialogTest, SinglePrintRefusesAPrinterWithoutPrintableAreaAndACancelledChoice)
{
    ScopedPixelBuffer source;
    MakePhoto16(source, 60, 40, Bgra16Pixel{0, 0, 50000, 65535});
    ScopedPixelBuffer picture;
    ASSERT_TRUE(DitherBgra16ToBgra8(source, picture));
    // Margins that leave no printable width: told, and the dialog does not open.
    marginRight = 215.9 - kMarginMm;
    std::u16string told;
    ScriptedResponder boxes;
    boxes.When([&] { return OpenMessageBox(window.get()) != nullptr; },
               [&] {
                   told = OpenMessageBox(window.get())->text;
                   OpenMessageBox(window.get())->EndDialog(1);
               });
    EXPECT_FALSE(RunSinglePrintDialog(*picture.get(), source));
    EXPECT_EQ(told, std::u16string(DialogText(u"prtNoPrintableArea")));
    refusePrinter = true;
    EXPECT_FALSE(RunSinglePrintDialog(*picture.get(), source));
    EXPECT_EQ(printerChoices, 2);
    EXPECT_FALSE(fs::exists(pdf));
}

// A PDF's name typed in the print dialog with control codes in it (DEL, escape, tab, CR LF, NEL) is
// not printed to: the user is told why and the dialog comes back holding that name; a cancel then
// leaves no printer and no file.
TEST_F(PrintDialogTest, APdfNameWithControlCodesIsRefusedAndTheDialogKeepsIt)
{
    const fs::path typed = scratch.path() / PathFromUtf16(u"a\x7f b\x1b c\t d\r\n e\x85 f.pdf");
    std::vector<fs::path> offered;
    SetPrinterResponder([&](ScriptedPrinter* printer) {
        offered.push_back(printer->pdfFile);
        if (offered.size() > 1)
            return PrinterAnswer::kCancelled;
        printer->pdfFile = typed;
        return PrinterAnswer::kChosen;
    });
    std::u16string told;
    ScriptedResponder boxes;
    boxes.When([&] { return OpenMessageBox(window.get()) != nullptr; },
               [&] {
                   told = OpenMessageBox(window.get())->text;
                   OpenMessageBox(window.get())->EndDialog(1);
               });
    CPrintManage printer;
    EXPECT_FALSE(printer.ChoosePrinter());
    EXPECT_EQ(told, std::u16string(DialogText(u"renameControlCode")));
    ASSERT_EQ(offered.size(), 2u);
    EXPECT_EQ(offered[1], typed);
    EXPECT_FALSE(fs::exists(typed));
}

TEST_F(PrintDialogTest, BatchPrintArrangesPresetAndTypedCopiesAndPrintsThemWhereTheCellsAre)
{
    if (RunCommand("command -v pdftoppm >/dev/null && command -v pdfinfo >/dev/null") != 0)
        GTEST_SKIP() << "poppler-utils come from scripts/install-deps.sh";
    // A landscape photo with a red corner and a portrait one with a green corner.
    const fs::path landscape = scratch.path() / "landscape.png", portrait = scratch.path() / "portrait.png";
    {
        ScopedPixelBuffer a, b;
        MakePhoto16(a, 600, 400, Bgra16Pixel{0, 0, 60000, 65535});
        MakePhoto16(b, 400, 600, Bgra16Pixel{0, 50000, 0, 65535});
        ASSERT_TRUE(SaveAsPng(a, landscape));
        ASSERT_TRUE(SaveAsPng(b, portrait));
    }
    CBatchPrintDlg dialog;
    ASSERT_TRUE(dialog.AddPhoto(landscape));
    EXPECT_FALSE(dialog.AddPhoto(scratch.path() / "notes.txt"));
    EXPECT_FALSE(dialog.AddPhoto(scratch.path() / "camera.cr2"));
    // The second photo comes through the dialog's own file button.
    SetFileDialogResponder([&](const FileDialogRequest&, fs::path* chosen, int*) {
        *chosen = portrait;
        return OpenFileAnswer::kChosen;
    });
    RECT rect{0, 0, 0, 0};
    ASSERT_TRUE(dialog.Create(kBatchPrintTemplateId, &rect));
    auto panelItem = [&](int id) -> POINT {
        PanelItem* item = dialog.toolPanel.FindItem(id);
        return item ? POINT{(item->rect.left + item->rect.right) / 2, (item->rect.top + item->rect.bottom) / 2} : POINT{0, 0};
    };
    auto presetRow = [&](const char16_t* name) {
        for (size_t i = 0; i < dialog.presetRows.size(); ++i)
            if (dialog.store.presets[static_cast<size_t>(dialog.presetRows[i])].Name() == name)
                return static_cast<int>(i) + 1;
        return -1;
    };
    ScriptedResponder script;
    script.AtDepth(1,
                   [&] {
                       EXPECT_EQ(dialog.layout.photos.size(), 1u);
                       // Presets past the page (none here on Letter) would be missing; the shipped
                       // ones that fit are listed.
                       EXPECT_GT(presetRow(u"4x6"), 0);
                       EXPECT_EQ(dialog.SelectedPresetRow(), 0);
                       ClickAt(&dialog.toolPanel, panelItem(kBatchAddPhoto));
                   })
        .When([&] { return dialog.layout.photos.size() == 2; },
              [&] {
                  ClickRow(dialog.presetList, presetRow(u"4x6"));
              })
        .When([&] { return dialog.SelectedPresetRow() == presetRow(u"4x6"); },
              [&] { ClickAt(&dialog.toolPanel, panelItem(kBatchAddCopyAll)); })
        .When([&] { return dialog.totalCopies == 2; },
              [&] {
                  // A typed 3.5 x 5 for the landscape photo only.
                  ClickRow(dialog.presetList, 0);
              })
        .When([&] { return dialog.SelectedPresetRow() == 0; },
              [&] {
                  ClickSprite(dialog.widthEdit);
                  ClearEdit();
                  Type("3.5");
                  ClickSprite(dialog.heightEdit);
                  ClearEdit();
                  Type("5");
                  ClickRow(dialog.copyList, 0);
              })
        .When([&] { return dialog.SelectedCopyRow() == 0; },
              [&] { ClickAt(&dialog.toolPanel, panelItem(kBatchAddCopy)); })
        .When([&] { return dialog.totalCopies == 3; },
              [&] {
                  // Rows: the landscape photo, its typed copy, its 4x6 row; the portrait photo, its 4x6.
                  ASSERT_EQ(dialog.rows.size(), 5u);
                  EXPECT_EQ(dialog.rows[1].presetIndex, -1);
                  EXPECT_EQ(dialog.rows[1].width, 3.5);
                  EXPECT_EQ(dialog.copyList->RowCount(), 5);
                  // Nothing arranged yet: OK is off.
                  EXPECT_EQ(dynamic_cast<CMessageSprite*>(dialog.GetControl(1))->enabled.load(), 0);
                  ClickSprite(dialog.cropButton);
              })
        .When([&] { return MenuOpen(dialog.menu); }, [&] { ChooseMenuItem(dialog.menu, 200); })
        .When([&] { return !MenuOpen(dialog.menu) && dialog.CropMode == kPrintCropToShape; },
              [&] { ClickSprite(dialog.GetControl(kBatchArrangeButton)); })
        .When([&] { return dialog.layout.pageCount > 0; },
              [&] {
                  EXPECT_EQ(dialog.layout.pageCount, 2);
                  EXPECT_EQ(dynamic_cast<CMessageSprite*>(dialog.GetControl(1))->enabled.load(), 1);
                  Frames(2);
                  SaveScreenshot(*window, "print_batch_page1.png");
                  if (dialog.PagesVisible() < 2)
                      ClickSprite(dialog.GetControl(kBatchNextPage));
              })
        .When([&] { return dialog.FirstVisible() + dialog.PagesVisible() >= 2; },
              [&] {
                  // The preview glides to the page over a few frames and rests exactly on it.
                  int frames = 0;
                  while (dialog.ScrollPosition() != dialog.FirstVisible() && frames < 30) {
                      Frames(1);
                      ++frames;
                  }
                  EXPECT_EQ(dialog.ScrollPosition(), dialog.FirstVisible());
                  SaveScreenshot(*window, "print_batch_page2.png");
                  ClickSprite(dialog.GetControl(1));
              });
    ScriptedResponder deadline;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    deadline.When([&] { return std::chrono::steady_clock::now() > end; },
                  [&] {
                      ADD_FAILURE() << "the script stopped after step " << script.Acted() << "; preset row "
                                    << dialog.SelectedPresetRow() << ", copy row " << dialog.SelectedCopyRow()
                                    << ", copies " << dialog.totalCopies;
                      dialog.OnCancel();
                  });
    ASSERT_EQ(dialog.DoModal(), 1);
    ASSERT_TRUE(script.Done());
    EXPECT_EQ(dialog.pagesPrinted, 2);
    EXPECT_EQ(dialog.copiesPrinted, 3);
    // Two copy rows of the landscape photo and one of the portrait: three preparation jobs.
    EXPECT_EQ(dialog.prepare.jobs.size(), 3u);
    ASSERT_EQ(PageCount(pdf), 2);

    // Where each copy lands, by the formulas, on the page raster.
    const double pageWidth = 2030 / 100.0 / static_cast<double>(2.54f);
    const double pageHeight = 2660 / 100.0 / static_cast<double>(2.54f);
    const int64_t tx = static_cast<int64_t>(kDpi * pageWidth), ty = static_cast<int64_t>(kDpi * pageHeight);
    struct Expected {
        int page;
        RectI32 cell;
        int w, h;        // units as printed
        bool turned;
        uint8_t marker;  // the channel of the marker colour (0 B, 1 G, 2 R)
    } expected[] = {
        // 4 x 6 copies, largest first: each takes a half of the first page, landscape.
        {0, {0, 0, 2030, 1330}, 1524, 1016, false, 2},
        {0, {0, 1330, 2030, 2660}, 1524, 1016, true, 1},
        // 3.5 x 5 opens the second page in a portrait quarter: the landscape photo is turned.
        {1, {0, 0, 1015, 1330}, 889, 1270, true, 2},
    };
    for (int page = 0; page < 2; ++page) {
        Raster raster;
        ASSERT_TRUE(RasterisePage(pdf, page + 1, false, &raster));
        for (const Expected& e : expected) {
            if (e.page != page)
                continue;
            const int64_t mx = (e.cell.right - e.cell.left - e.w) / 2, my = (e.cell.bottom - e.cell.top - e.h) / 2;
            const int64_t left = (e.cell.left + mx) * tx / 2030, right = (e.cell.right - mx) * tx / 2030;
            const int64_t top = (e.cell.top + my) * ty / 2660, bottom = (e.cell.bottom - my) * ty / 2660;
            const RECT box = InkBox(raster, static_cast<int>(kMarginPixels + left - 3), static_cast<int>(kMarginPixels + top - 3),
                                    static_cast<int>(kMarginPixels + right + 3), static_cast<int>(kMarginPixels + bottom + 3));
            SCOPED_TRACE(testing::Message() << "page " << page << " cell top " << e.cell.top);
            EXPECT_NEAR(box.left, kMarginPixels + left, 1);
            EXPECT_NEAR(box.top, kMarginPixels + top, 1);
            EXPECT_NEAR(box.right, kMarginPixels + right, 1);
            EXPECT_NEAR(box.bottom, kMarginPixels + bottom, 1);
            // The marker is in the photo's top-left corner; a quarter turn anticlockwise takes it to
            // the bottom-left.
            const int probeX = box.left + 4;
            const int probeY = e.turned ? box.bottom - 5 : box.top + 4;
            const uint8_t* p = raster.At(probeX, probeY);
            const int channel = 2 - e.marker;  // raster bytes are R, G, B
            EXPECT_GT(p[channel], 150) << "marker not at the " << (e.turned ? "bottom" : "top") << "-left";
            for (int c = 0; c < 3; ++c)
                if (c != channel)
                    EXPECT_LT(p[c], 60);
        }
    }
}

TEST(BatchCopyRows, PresetsAreCountedPerPhotoAndTheRestShowAsTypedRows)
{
    PrintLayout layout;
    std::vector<PaperSizePreset> presets(kBatchPresetCountTable + 2);
    for (size_t i = 0; i < presets.size(); ++i) {
        presets[i].width = 1 + i * 0.001;
        presets[i].height = 2;
    }
    auto photo = std::make_unique<BatchPrintPhoto>();
    const auto copy = [](int preset, double w, double h) {
        PrintCopy c;
        c.presetIndex = preset;
        c.width = w;
        c.height = h;
        return c;
    };
    // Two of preset 3, one typed, one of preset 1, one past the count table, one past the list.
    photo->copies = {copy(3, 1.003, 2), copy(-1, 2.5, 3.5), copy(3, 1.003, 2), copy(1, 1.001, 2),
                     copy(kBatchPresetCountTable + 1, 1.513, 2), copy(9999, 7, 7)};
    layout.photos.push_back(std::move(photo));
    layout.photos.push_back(std::make_unique<BatchPrintPhoto>());
    int total = 0;
    const std::vector<CopyListRow> rows = BuildCopyRows(layout, presets, &total);
    EXPECT_EQ(total, 6);
    struct Want {
        int photoRow, preset, photo;
        double width;
    } want[] = {{1, -1, 0, 0}, {0, -1, 0, 2.5}, {0, -1, 0, 1.513}, {0, -1, 0, 7}, {0, 1, 0, 1.001}, {0, 3, 0, 1.003},
                {1, -1, 1, 0}};
    ASSERT_EQ(rows.size(), std::size(want));
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].photoRow, want[i].photoRow) << i;
        EXPECT_EQ(rows[i].presetIndex, want[i].preset) << i;
        EXPECT_EQ(rows[i].photo, want[i].photo) << i;
        EXPECT_EQ(rows[i].width, want[i].width) << i;
    }
}

TEST_F(PrintDialogTest, BatchPresetsFullPageCopyAndAFailedPreparation)
{
    const fs::path photoPath = scratch.path() / "photo.png";
    {
        ScopedPixelBuffer a;
        MakePhoto16(a, 300, 200, Bgra16Pixel{0, 0, 60000, 65535});
        ASSERT_TRUE(SaveAsPng(a, photoPath));
    }
    // A preset larger than the Letter page is not offered.
    PaperSizeStore user;
    user.presets.resize(2);
    user.presets[0].width = 11;
    user.presets[0].height = 17;
    user.presets[0].SetName(u"Tabloid");
    user.presets[1].width = 2;
    user.presets[1].height = 2;
    user.presets[1].SetName(u"Square");
    ASSERT_TRUE(user.Save()) << user.lastError;

    CBatchPrintDlg dialog;
    ASSERT_TRUE(dialog.AddPhoto(photoPath));
    RECT rect{0, 0, 0, 0};
    ASSERT_TRUE(dialog.Create(kBatchPrintTemplateId, &rect));
    auto panelItem = [&](int id) -> POINT {
        PanelItem* item = dialog.toolPanel.FindItem(id);
        return item ? POINT{(item->rect.left + item->rect.right) / 2, (item->rect.top + item->rect.bottom) / 2} : POINT{0, 0};
    };
    std::vector<std::u16string> told;
    ScriptedResponder boxes;
    boxes.When([&] { return OpenMessageBox(window.get()) != nullptr; },
               [&] {
                   told.push_back(OpenMessageBox(window.get())->text);
                   OpenMessageBox(window.get())->fadeOnClose = 0;
                   OpenMessageBox(window.get())->EndDialog(1);
               });
    // The second box is another one: the first may still be closing when this step looks.
    boxes.When([&] { return OpenMessageBox(window.get()) != nullptr && OpenMessageBox(window.get())->text != told.back(); },
               [&] {
                   told.push_back(OpenMessageBox(window.get())->text);
                   OpenMessageBox(window.get())->fadeOnClose = 0;
                   OpenMessageBox(window.get())->EndDialog(1);
               });
    CSStringDialog* prompt = nullptr;
    ScriptedResponder script;
    script.AtDepth(1,
                   [&] {
                       ASSERT_EQ(dialog.presetRows.size(), 1u);
                       EXPECT_EQ(dialog.store.presets[static_cast<size_t>(dialog.presetRows[0])].Name(), u"Square");
                       // Too large for the page: told, nothing added.
                       ClickSprite(dialog.widthEdit);
                       ClearEdit();
                       Type("9");
                       ClickSprite(dialog.heightEdit);
                       ClearEdit();
                       Type("12");
                       ClickAt(&dialog.toolPanel, panelItem(kBatchAddCopyAll));
                   })
        .When([&] {
                  if (OpenMessageBox(window.get()))
                      Frames(1);
                  return told.size() == 1 && OpenMessageBox(window.get()) == nullptr && ModalDialogDepth.load() == 1;
              },
              [&] {
                  EXPECT_EQ(told[0], std::u16string(DialogText(u"Cannotfitin")));
                  EXPECT_EQ(dialog.totalCopies, 0);
                  // The full-page copy is 0.01 inch inside the page and fits.
                  ClickAt(&dialog.toolPanel, panelItem(kBatchFullPageCopy));
              })
        .When([&] { return dialog.totalCopies == 1; },
              [&] {
                  const double pageWidth = 2030 / 100.0 / static_cast<double>(2.54f);
                  const double pageHeight = 2660 / 100.0 / static_cast<double>(2.54f);
                  const PrintCopy& full = dialog.layout.photos[0]->copies[0];
                  EXPECT_EQ(full.width, pageWidth - 0.01);
                  EXPECT_EQ(full.height, pageHeight - 0.01);
                  EXPECT_EQ(full.presetIndex, -1);
                  EXPECT_EQ(dialog.SelectedPresetRow(), 0);
                  // Save the typed size 3 x 4 as a preset named through the prompt.
                  ClickSprite(dialog.widthEdit);
                  ClearEdit();
                  Type("3");
                  ClickSprite(dialog.heightEdit);
                  ClearEdit();
                  Type("4");
                  ClickAt(&dialog.toolPanel, panelItem(kBatchSavePreset));
              })
        .When([&] {
                  for (CSprite* p : window->popupStack)
                      if (auto* s = dynamic_cast<CSStringDialog*>(p))
                          prompt = s;
                  return prompt != nullptr;
              },
              [&] {
                  Type("3");
                  Key(Qt::Key_X, "x");
                  Type("4");
                  Key(Qt::Key_Return);
              })
        .When([&] { return dialog.presetRows.size() == 2 && ModalDialogDepth.load() == 1; },
              [&] {
                  EXPECT_EQ(dialog.store.presets.back().Name(), u"3x4");
                  PaperSizeStore saved;
                  ASSERT_TRUE(saved.Load());
                  ASSERT_EQ(saved.presets.size(), 3u);
                  EXPECT_EQ(saved.presets[2].width, 3);
                  EXPECT_EQ(saved.presets[2].height, 4);
                  // Arrange, then take the photo away from under the preparation.
                  ClickSprite(dialog.GetControl(kBatchArrangeButton));
              })
        .When([&] { return dialog.layout.pageCount == 1; },
              [&] {
                  fs::remove(photoPath);
                  ClickSprite(dialog.GetControl(1));
              });
    ScriptedResponder deadline;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    deadline.When([&] { return std::chrono::steady_clock::now() > end; },
                  [&] {
                      ADD_FAILURE() << "the script stopped after step " << script.Acted() << "; told " << told.size()
                                    << ", depth " << ModalDialogDepth.load() << ", copies " << dialog.totalCopies << ", last told "
                                    << QString::fromStdU16String(told.empty() ? u"" : told.back()).toStdString();
                      dialog.OnCancel();
                  });
    EXPECT_EQ(dialog.DoModal(), 2);
    ASSERT_TRUE(script.Done());
    ASSERT_EQ(told.size(), 2u);
    EXPECT_EQ(told[1], FormatText(DialogText(u"errwhenprintprepare"), {u"photo"}));
    EXPECT_EQ(dialog.pagesPrinted, 0);
}

TEST_F(PrintDialogTest, BatchPagesStopAtACopyWhosePreparedFileIsMissingAndSaySo)
{
    CBatchPrintDlg dialog;
    ASSERT_TRUE(dialog.printer.ChoosePrinter());
    dialog.printer.GetPageSizeInches(&dialog.layout.pageWidthInches, &dialog.layout.pageHeightInches);
    dialog.layout.pageWidth = dialog.printer.info.paperWidth;
    dialog.layout.pageHeight = dialog.printer.info.paperLength;
    EXPECT_EQ(dialog.layout.pageWidth, 2030);
    EXPECT_EQ(dialog.layout.pageHeight, 2660);
    auto photo = std::make_unique<BatchPrintPhoto>();
    photo->path = scratch.path() / "never-prepared.png";
    PrintCopy copy;
    copy.width = 4;
    copy.height = 6;
    photo->copies = {copy, copy};
    dialog.layout.photos.push_back(std::move(photo));
    dialog.layout.AutoArrange();
    ASSERT_EQ(dialog.layout.pageCount, 1);
    std::u16string told;
    ScriptedResponder boxes;
    boxes.When([&] { return OpenMessageBox(window.get()) != nullptr; },
               [&] {
                   told = OpenMessageBox(window.get())->text;
                   OpenMessageBox(window.get())->fadeOnClose = 0;
                   OpenMessageBox(window.get())->EndDialog(1);
               });
    EXPECT_FALSE(dialog.PrintPages());
    EXPECT_EQ(told, std::u16string(DialogText(u"unexpect")));
    EXPECT_EQ(dialog.copiesPrinted, 0);
    // The job is still closed: the document holds the page begun before the failure.
    EXPECT_FALSE(dialog.printer.HasPrinter());
    if (RunCommand("command -v pdfinfo >/dev/null") == 0)
        EXPECT_EQ(PageCount(pdf), 1);
}
}  // namespace print_dialogs_test
