#include "platform/print_surface.h"

#include <QApplication>
#include <QGuiApplication>
#include <QImage>
#include <QMarginsF>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QPointer>
#include <QWindow>

#include <climits>
#include <cmath>
#include <utility>

#include "core/text16.h"

namespace {

PrinterResponder& PrinterResponderSlot()
{
    static PrinterResponder responder;
    return responder;
}

// Whole millimetres, as a device reports its printable size; a hair of rounding in the layout's
// millimetres must not lose one.
int32_t WholeMillimetres(double mm)
{
    if (!std::isfinite(mm) || mm <= 0 || mm > 1e6)
        return 0;
    return static_cast<int32_t>(std::floor(mm + 1e-6));
}

}  // namespace

struct PrintSurface::Impl {
    std::unique_ptr<QPrinter> printer;
    std::unique_ptr<QPainter> painter;
};

void SetPrinterResponder(PrinterResponder responder)
{
    PrinterResponderSlot() = std::move(responder);
}

PrintSurface::PrintSurface() : impl_(std::make_unique<Impl>()) {}

PrintSurface::~PrintSurface()
{
    Release();
}

void PrintSurface::Release()
{
    if (impl_->painter && impl_->painter->isActive())
        impl_->painter->end();
    impl_->painter.reset();
    impl_->printer.reset();
}

bool PrintSurface::HasPrinter() const
{
    return impl_->printer != nullptr;
}

PrinterAnswer PrintSurface::Choose(const std::function<bool(const std::filesystem::path& pdfFile)>& acceptFile)
{
    Release();
    if (PrinterResponderSlot()) {
        ScriptedPrinter setup;
        PrinterAnswer answer = PrinterResponderSlot()(&setup);
        while (answer == PrinterAnswer::kChosen && acceptFile && !setup.pdfFile.empty() && !acceptFile(setup.pdfFile))
            answer = PrinterResponderSlot()(&setup);
        if (answer != PrinterAnswer::kChosen)
            return answer;
        auto printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
        printer->setOutputFormat(QPrinter::PdfFormat);
        printer->setOutputFileName(QString::fromStdU16String(PathToUtf16(setup.pdfFile)));
        printer->setColorMode(QPrinter::Color);
        printer->setFullPage(false);
        printer->setResolution(setup.dpi);
        printer->setPageSize(QPageSize(QSizeF(setup.pageWidthMm, setup.pageHeightMm), QPageSize::Millimeter));
        printer->setPageOrientation(QPageLayout::Portrait);
        printer->setPageMargins(QMarginsF(setup.marginLeftMm, setup.marginTopMm, setup.marginRightMm,
                                          setup.marginBottomMm),
                                QPageLayout::Millimeter);
        impl_->printer = std::move(printer);
        return PrinterAnswer::kChosen;
    }
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return PrinterAnswer::kUnavailable;
    auto printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
    QPrintDialog dialog(printer.get());
    dialog.setOption(QAbstractPrintDialog::PrintSelection, false);
    dialog.setOption(QAbstractPrintDialog::PrintPageRange, false);
    dialog.setOption(QAbstractPrintDialog::PrintCurrentPage, false);
    // Printing to a PDF file is offered, as the desktop's own print dialogs do: without it a
    // desktop with no printer installed could not print at all.
    dialog.setOption(QAbstractPrintDialog::PrintToFile, true);
    // The dialog takes the focus while it is open. Without a window manager, or with one that does
    // not hand it back, the program's window would stay inactive (dimmed, its first click lost)
    // once the dialog is gone: the window that had the focus gets it back.
    const QPointer<QWindow> before = QGuiApplication::focusWindow();
    int result;
    // A refused file name is told by acceptFile; the dialog comes back holding it, to be mended.
    do {
        result = dialog.exec();
    } while (result == QDialog::Accepted && acceptFile && printer->outputFormat() == QPrinter::PdfFormat &&
             !printer->outputFileName().isEmpty() &&
             !acceptFile(PathFromUtf16(printer->outputFileName().toStdU16String())));
    if (before && before->isVisible())
        before->requestActivate();
    if (result != QDialog::Accepted)
        return PrinterAnswer::kCancelled;
    printer->setFullPage(false);
    impl_->printer = std::move(printer);
    return PrinterAnswer::kChosen;
}

bool PrintSurface::Measure(PrinterFacts* facts) const
{
    QPrinter* printer = impl_->printer.get();
    if (!printer || !printer->isValid())
        return false;
    const QPageLayout layout = printer->pageLayout();
    const QRectF paint = layout.paintRect(QPageLayout::Millimeter);
    const int dpi = printer->resolution();
    PrinterFacts measured;
    measured.printableWidthTenths = WholeMillimetres(paint.width()) * 10;
    measured.printableHeightTenths = WholeMillimetres(paint.height()) * 10;
    measured.dpiX = dpi;
    measured.dpiY = dpi;
    if (measured.printableWidthTenths <= 0 || measured.printableHeightTenths <= 0 || dpi <= 0)
        return false;
    const QRect full = layout.fullRectPixels(dpi);
    const QRect area = layout.paintRectPixels(dpi);
    measured.physicalWidth = full.width();
    measured.physicalHeight = full.height();
    measured.printableWidthPixels = area.width();
    measured.printableHeightPixels = area.height();
    *facts = measured;
    return true;
}

bool PrintSurface::StartJob(const std::u16string& documentName)
{
    if (!impl_->printer)
        return false;
    if (impl_->painter && impl_->painter->isActive())
        return false;
    impl_->printer->setDocName(QString::fromStdU16String(documentName));
    impl_->painter = std::make_unique<QPainter>();
    if (!impl_->painter->begin(impl_->printer.get())) {
        impl_->painter.reset();
        return false;
    }
    impl_->painter->setRenderHint(QPainter::SmoothPixmapTransform, true);
    return true;
}

bool PrintSurface::NewPage()
{
    if (!impl_->painter || !impl_->painter->isActive())
        return false;
    return impl_->printer->newPage();
}

bool PrintSurface::DrawImage(const PixelBuffer& picture, int64_t left, int64_t top, int64_t right, int64_t bottom)
{
    if (!impl_->painter || !impl_->painter->isActive() || !picture.data || picture.width < 1 || picture.height < 1)
        return false;
    if (right <= left || bottom <= top || left < INT_MIN / 2 || top < INT_MIN / 2 || right > INT_MAX / 2 ||
        bottom > INT_MAX / 2)
        return false;
    // B, G, R, A bytes are the little-endian 0xAARRGGBB word; RGB32 takes the alpha byte as opaque.
    const QImage image(picture.data, picture.width, picture.height, static_cast<qsizetype>(picture.width) * 4,
                       QImage::Format_RGB32);
    impl_->painter->drawImage(QRect(static_cast<int>(left), static_cast<int>(top), static_cast<int>(right - left),
                                    static_cast<int>(bottom - top)),
                              image);
    return true;
}

bool PrintSurface::EndJob()
{
    bool ended = false;
    if (impl_->painter && impl_->painter->isActive())
        ended = impl_->painter->end();
    Release();
    return ended;
}
