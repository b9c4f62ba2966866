#include "output/print_manage.h"

#include "core/text16.h"
#include "ui/file_name_check.h"
#include "ui/message_box.h"
#include "ui/resource_manager.h"

namespace {

const char16_t* ManageText(const char16_t* key)
{
    const char16_t* text = Resources.Text(key);
    return text ? text : key;
}

}  // namespace

double TenthMmToInches(int tenths)
{
    return tenths / 100.0 / static_cast<double>(2.54f);
}

CPrintManage::~CPrintManage()
{
    surface_.Release();
}

bool CPrintManage::ChoosePrinter()
{
    jobOpen_ = false;
    pagesStarted = 0;
    info = PrintDeviceInfo{};
    physicalWidth = physicalHeight = 0;
    // A PDF's name typed in the print dialog is a file name the program writes.
    const PrinterAnswer answer = surface_.Choose(
        [](const std::filesystem::path& pdfFile) { return AcceptTypedFileName(PathToUtf16(pdfFile.filename())); });
    if (answer == PrinterAnswer::kUnavailable) {
        ShowMessageBox(ManageText(u"prtNoPrintDialog"), kMessageIconError, kMessageButtonsOk);
        return false;
    }
    if (answer != PrinterAnswer::kChosen)
        return false;
    PrinterFacts facts;
    // Everything after this divides by the printable size or the resolution.
    if (!surface_.Measure(&facts)) {
        surface_.Release();
        ShowMessageBox(ManageText(u"prtNoPrintableArea"), kMessageIconError, kMessageButtonsOk);
        return false;
    }
    info.paperWidth = facts.printableWidthTenths;
    info.paperLength = facts.printableHeightTenths;
    info.printQuality = facts.dpiX;
    info.yResolution = facts.dpiY;
    physicalWidth = facts.physicalWidth;
    physicalHeight = facts.physicalHeight;
    return true;
}

void CPrintManage::GetPageSizeInches(double* width, double* height) const
{
    if (width)
        *width = TenthMmToInches(info.paperWidth);
    if (height)
        *height = TenthMmToInches(info.paperLength);
}

bool CPrintManage::StartJob()
{
    if (!surface_.HasPrinter())
        return true;
    if (jobOpen_)
        return false;
    pagesStarted = 0;
    jobOpen_ = surface_.StartJob(ManageText(u"orvelleprtfile"));
    return jobOpen_;
}

bool CPrintManage::StartPage()
{
    if (!jobOpen_)
        return false;
    if (pagesStarted > 0 && !surface_.NewPage())
        return false;
    ++pagesStarted;
    return true;
}

bool CPrintManage::EndPage()
{
    return jobOpen_;
}

bool CPrintManage::EndDoc()
{
    const bool wasOpen = jobOpen_;
    jobOpen_ = false;
    const bool ended = wasOpen && surface_.EndJob();
    surface_.Release();
    return ended;
}

bool CPrintManage::DrawImage(const PixelBuffer* picture, const DeviceRect& rect)
{
    if (!jobOpen_ || pagesStarted == 0 || !picture)
        return false;
    return surface_.DrawImage(*picture, rect.left, rect.top, rect.right, rect.bottom);
}
