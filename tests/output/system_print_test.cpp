// Printing through the system's own print dialog on a desktop without a printer: the dialog offers
// printing to a PDF file, and both the single-photo print and the packed pages of the batch print
// come out as a PDF that poppler reads back. Runs in a process of its own with the widget
// application (ctest: output_system_print); elsewhere it is skipped.
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPrintDialog>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "app/app_test_support.h"
#include "app/contracts/temp_files.h"
#include "core/algorithm_thread.h"
#include "core/colour.h"
#include "formats/pixel_file.h"
#include "output/output_test_support.h"
#include "output/print_batch_dialog.h"
#include "output/print_single_dialog.h"
#include "platform/print_surface.h"
#include "platform/ui_application.h"
#include "ui/dialog_test_support.h"
#include "ui/engine_bridge.h"

namespace system_print_test {
namespace {

namespace fs = std::filesystem;

// Answers the system print dialog as a user without a printer does: the PDF entry, a file name, OK.
class PrintDialogAnswerer {
public:
    explicit PrintDialogAnswerer(fs::path pdf) : pdf_(std::move(pdf))
    {
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
        timer_.start();
    }
    int answered = 0;
    int printerEntries = -1;  // entries of the printer list besides the PDF one
    bool offeredPdf = false;

private:
    void Poll()
    {
        auto* dialog = qobject_cast<QPrintDialog*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        auto* printers = dialog->findChild<QComboBox*>(QStringLiteral("printers"));
        auto* file = dialog->findChild<QLineEdit*>(QStringLiteral("filename"));
        if (printers && file) {
            const int pdfEntry = printers->count() - 1;
            offeredPdf = pdfEntry >= 0 && printers->itemText(pdfEntry).contains(QStringLiteral("PDF"));
            printerEntries = pdfEntry;
            if (offeredPdf) {
                printers->setCurrentIndex(pdfEntry);
                file->setText(QString::fromStdU16String(pdf_.u16string()));
            }
        }
        ++answered;
        if (offeredPdf)
            dialog->accept();
        else
            dialog->reject();
    }
    fs::path pdf_;
    QTimer timer_;
};

class SystemPrintDialogTest : public OutputDialogTest {
protected:
    void SetUp() override
    {
        if (!std::getenv("DV_SYSTEM_PRINT"))
            GTEST_SKIP() << "runs in a process with the widget application (ctest output_system_print)";
        ASSERT_TRUE(InitUiApplication(0, nullptr, true));
        ASSERT_NE(qobject_cast<QApplication*>(QCoreApplication::instance()), nullptr);
        UiTest::SetUp();
        scratch.UseAsHome();
        std::string error;
        ASSERT_TRUE(InitTempFiles(&error)) << error;
        ASSERT_NO_FATAL_FAILURE(OpenRoutedWindow(900, 720));
        InstallToolkitEngineHost();
        if (!GammaTablesBuilt())
            BuildGammaTables();
        ASSERT_TRUE(AlgorithmThread.Start(2));
        SetPrinterResponder(nullptr);
    }
    void TearDown() override
    {
        if (!window)
            return;
        AlgorithmThread.Shutdown();
        window.reset();
        AnimationsEnabled = 1;
        UiTest::TearDown();
    }
    // A photo of flat mid grey with no white in it, as a PNG and in the working format.
    void MakePhoto(PixelBuffer* source16, const fs::path& png)
    {
        ASSERT_TRUE(AllocBgra16Buffer(source16, 300, 200));
        auto* p = reinterpret_cast<uint16_t*>(source16->data);
        for (int i = 0; i < 300 * 200; ++i) {
            p[4 * i] = 20000;
            p[4 * i + 1] = 12000;
            p[4 * i + 2] = 6000;
            p[4 * i + 3] = 65535;
        }
        ScopedPixelBuffer picture;
        ASSERT_TRUE(ConvertToBgra8(source16, picture));
        ASSERT_TRUE(SaveBgra8Image(picture, png, false));
    }
    // The PDF's page count, and whether its first page holds ink.
    void ExpectPrinted(const fs::path& pdf, int pages)
    {
        ASSERT_TRUE(fs::exists(pdf));
        const std::string info = CommandOutput("pdfinfo '" + pdf.string() + "'");
        const size_t at = info.find("Pages:");
        ASSERT_NE(at, std::string::npos) << info;
        EXPECT_EQ(std::atoi(info.c_str() + at + 6), pages) << info;
        const fs::path stem = pdf.parent_path() / "page";
        ASSERT_EQ(std::system(("pdftoppm -r 20 -singlefile -gray '" + pdf.string() + "' '" + stem.string() + "'").c_str()),
                  0);
        std::ifstream in(stem.string() + ".pgm", std::ios::binary);
        std::string magic;
        int w = 0, h = 0, max = 0;
        in >> magic >> w >> h >> max;
        in.get();
        ASSERT_EQ(magic, "P5");
        std::string pixels(static_cast<size_t>(w) * h, '\0');
        in.read(pixels.data(), static_cast<std::streamsize>(pixels.size()));
        size_t ink = 0;
        for (char c : pixels)
            ink += static_cast<uint8_t>(c) < 200;
        EXPECT_GT(ink, pixels.size() / 20) << "the photo is not on the page";
    }

    ScratchFolder scratch;
};

TEST_F(SystemPrintDialogTest, BothPrintDialogsPrintToAPdfWithoutAPrinter)
{
    ScopedPixelBuffer source;
    const fs::path png = scratch.path() / "photo.png";
    ASSERT_NO_FATAL_FAILURE(MakePhoto(source, png));
    ScopedPixelBuffer picture;
    ASSERT_TRUE(DitherBgra16ToBgra8(source, picture));

    struct Case {
        const char* name;
        std::function<bool(SystemPrintDialogTest&)> print;
    };
    const Case cases[] = {
        {"single photo",
         [&](SystemPrintDialogTest& t) {
             ScriptedResponder script;
             script.AtDepth(1, [&] {
                 t.Frames(2);
                 auto* dialog = dynamic_cast<CSinglePrintDlg*>(t.window->popupStack.back());
                 ASSERT_NE(dialog, nullptr);
                 CSprite* ok = dialog->GetControl(1);
                 ASSERT_NE(ok, nullptr);
                 t.ClickAt(ok, {ok->Width() / 2, ok->Height() / 2});
             });
             const bool printed = RunSinglePrintDialog(*picture.get(), source);
             EXPECT_TRUE(script.Done());
             return printed;
         }},
        {"packed pages",
         [&](SystemPrintDialogTest& t) {
             CBatchPrintDlg dialog;
             EXPECT_TRUE(dialog.AddPhoto(png));
             RECT rect{0, 0, 0, 0};
             if (!dialog.Create(kBatchPrintTemplateId, &rect))
                 return false;
             auto item = [&](int id) {
                 PanelItem* found = dialog.toolPanel.FindItem(id);
                 return found ? POINT{(found->rect.left + found->rect.right) / 2, (found->rect.top + found->rect.bottom) / 2}
                              : POINT{0, 0};
             };
             ScriptedResponder script;
             script.AtDepth(1, [&] {
                     t.Frames(2);  // the first frame lays the dialog out for the pointer
                     t.ClickAt(&dialog.toolPanel, item(kBatchFullPageCopy));
                 })
                 .When([&] { return dialog.totalCopies == 1; },
                       [&] {
                           CSprite* arrange = dialog.GetControl(kBatchArrangeButton);
                           t.ClickAt(arrange, {arrange->Width() / 2, arrange->Height() / 2});
                       })
                 .When([&] { return dialog.layout.pageCount == 1; },
                       [&] {
                           t.Frames(2);
                           CSprite* print = dialog.GetControl(1);
                           t.ClickAt(print, {print->Width() / 2, print->Height() / 2});
                       });
             ScriptedResponder deadline;
             const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
             deadline.When([&] { return std::chrono::steady_clock::now() > end; },
                           [&] {
                               ADD_FAILURE() << "the script stopped after step " << script.Acted() << "; copies "
                                             << dialog.totalCopies << ", pages " << dialog.layout.pageCount;
                               dialog.OnCancel();
                           });
             const int code = dialog.DoModal();
             EXPECT_TRUE(script.Done()) << script.Acted();
             return code == 1 && dialog.pagesPrinted == 1;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path pdf = scratch.path() / (std::string(c.name) + ".pdf");
        PrintDialogAnswerer answerer(pdf);
        EXPECT_TRUE(c.print(*this));
        EXPECT_EQ(answerer.answered, 1);
        EXPECT_TRUE(answerer.offeredPdf) << "the system dialog offers no PDF file";
        RecordProperty(std::string(c.name) + " printers", answerer.printerEntries);
        ASSERT_NO_FATAL_FAILURE(ExpectPrinted(pdf, 1));
    }
}

}  // namespace
}  // namespace system_print_test
