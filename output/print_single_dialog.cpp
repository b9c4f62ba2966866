#include "output/print_single_dialog.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>

#include "algorithms/resample/detail_resample.h"
#include "algorithms/resample/image_size.h"
#include "core/colour.h"
#include "core/resample8.h"
#include "dialogs/dialog_helpers.h"
#include "ui/button.h"
#include "ui/edit_sprite.h"
#include "ui/input_router.h"
#include "ui/message_box.h"
#include "ui/number_input.h"
#include "ui/render_window.h"
#include "ui/resource_manager.h"
#include "ui/skin_drawing.h"
#include "ui/sprite_message.h"
#include "ui/text_format.h"

namespace {

constexpr const char16_t* kHorizontalKeys[3] = {u"Left", u"Center", u"Right"};
constexpr const char16_t* kVerticalKeys[3] = {u"Top", u"Center", u"Bottom"};
constexpr int kHorizontalMenuFirst = 200;
constexpr int kVerticalMenuFirst = 300;
constexpr int kSizeEditLength = 8;
// Below this the typed size is ignored.
constexpr double kSmallestInches = 0.1;

const char16_t* SingleText(const char16_t* key)
{
    const char16_t* text = Resources.Text(key);
    return text ? text : key;
}

void SingleSetUpSizeEdit(CEditSprite* edit)
{
    if (!edit)
        return;
    edit->maxLength = kSizeEditLength;
    edit->filterMode = kEditFilterAllowed;
    // Either separator is typed and read as the point, whatever the desktop writes: a field that
    // dropped one would read "3,2" as 32.
    const std::u16string allowed = kDecimalFieldChars;
    std::copy(allowed.begin(), allowed.end(), edit->allowedChars);
    edit->allowedChars[allowed.size()] = 0;
}

}  // namespace

void LargestPrintSize(int w, int h, double pw, double ph, double* largestWidth, double* largestHeight)
{
    if (ph * w > pw * h) {
        *largestWidth = pw;
        *largestHeight = pw * h / w;
    } else {
        *largestHeight = ph;
        *largestWidth = ph * w / h;
    }
}

double CutToHundredths(double value)
{
    return static_cast<int>(value * 100) / 100.0;
}

bool ParseInches(const char16_t* text, double* value)
{
    if (!text)
        return false;
    std::string ascii;
    for (const char16_t* p = text; *p && ascii.size() < 64; ++p) {
        if ((*p < u'0' || *p > u'9') && *p != u'.' && *p != u',')
            break;
        ascii.push_back(*p == u',' ? '.' : static_cast<char>(*p));
    }
    double parsed = 0;
    const auto result = std::from_chars(ascii.data(), ascii.data() + ascii.size(), parsed);
    if (result.ec != std::errc() || !std::isfinite(parsed))
        return false;
    *value = parsed;
    return true;
}

CSinglePrintDlg::CSinglePrintDlg() = default;

CSinglePrintDlg::~CSinglePrintDlg()
{
    ClosePopupIfOpen(window, &menu);
}

bool CSinglePrintDlg::SetPicture(const PixelBuffer& picture8, const PixelBuffer* source16)
{
    if (!picture8.data || !CopyBgra8Buffer(image8, &picture8))
        return false;
    if (source16 && source16->data) {
        source = source16;
    } else {
        // Without the composite the picture itself is what gets resampled.
        if (!ConvertToBgra16(ownSource16, &picture8, kColourSpaceSrgb))
            return false;
        source = ownSource16;
    }
    return true;
}

bool CSinglePrintDlg::OnInitDialog()
{
    if (!printer.ChoosePrinter() || !source || !source->data || !image8->data)
        return false;
    horizontalButton = dynamic_cast<CSButton*>(GetControl(kSinglePrintHorizontalButton));
    verticalButton = dynamic_cast<CSButton*>(GetControl(kSinglePrintVerticalButton));
    widthEdit = dynamic_cast<CEditSprite*>(GetControl(kSinglePrintWidthEdit));
    heightEdit = dynamic_cast<CEditSprite*>(GetControl(kSinglePrintHeightEdit));
    if (!horizontalButton || !verticalButton || !widthEdit || !heightEdit)
        return false;
    horizontalButton->arrow = 1;
    verticalButton->arrow = 1;
    SingleSetUpSizeEdit(widthEdit);
    SingleSetUpSizeEdit(heightEdit);
    RECT menuRect{0, 0, 0, 0};
    if (!menu.Create(nullptr, window, 200, &menuRect, 201))
        return false;
    if (CSprite* area = GetControl(kSinglePrintPreview))
        previewArea = area->rect.Load();
    printer.GetPageSizeInches(&pageWidth, &pageHeight);
    LargestPrintSize(source->width, source->height, pageWidth, pageHeight, &largestWidth, &largestHeight);
    printWidth = largestWidth;
    printHeight = largestHeight;
    SetPrintSize(kPrintSizeBoth);
    UpdateAlignmentCaptions();
    return true;
}

void CSinglePrintDlg::SetDefaultFocus()
{
    if (widthEdit && window)
        InputRouterFor(window).SetFocusSprite(widthEdit, false);
}

void CSinglePrintDlg::SetPrintSize(int mode)
{
    const int w = source->width;
    const int h = source->height;
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        if (mode == kPrintSizeWidthLeads || mode == kPrintSizeBoth) {
            printWidth = std::min(printWidth, largestWidth);
            printHeight = h * printWidth / w;
        } else {
            printHeight = std::min(printHeight, largestHeight);
            printWidth = w * printHeight / h;
        }
        printWidth = CutToHundredths(printWidth);
        printHeight = CutToHundredths(printHeight);
    }
    // The edit being typed in keeps the user's text.
    if (mode != kPrintSizeWidthLeads && widthEdit)
        widthEdit->SetText(FormatText(u"%g", {printWidth}).c_str());
    if (mode != kPrintSizeHeightLeads && heightEdit)
        heightEdit->SetText(FormatText(u"%g", {printHeight}).c_str());
    MarkPreview();
}

DeviceRect CSinglePrintDlg::ComputeDeviceRect() const
{
    const double x = HorizontalAlignment == 0 ? 0 : HorizontalAlignment == 1 ? (pageWidth - printWidth) / 2
                                                                             : pageWidth - printWidth;
    const double y = VerticalAlignment == 0 ? 0 : VerticalAlignment == 1 ? (pageHeight - printHeight) / 2
                                                                         : pageHeight - printHeight;
    const double dpiX = printer.info.printQuality;
    const double dpiY = printer.info.yResolution;
    DeviceRect r;
    r.left = static_cast<int64_t>(dpiX * x);
    r.top = static_cast<int64_t>(dpiY * y);
    r.right = r.left + static_cast<int64_t>(dpiX * printWidth);
    r.bottom = r.top + static_cast<int64_t>(dpiY * printHeight);
    return r;
}

void CSinglePrintDlg::MarkPreview()
{
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        deviceRect = ComputeDeviceRect();
    }
    previewDirty = 1;
    dirty = 1;
}

void CSinglePrintDlg::UpdateAlignmentCaptions()
{
    if (horizontalButton)
        horizontalButton->SetText(SingleText(kHorizontalKeys[std::clamp(HorizontalAlignment, 0, 2)]));
    if (verticalButton)
        verticalButton->SetText(SingleText(kVerticalKeys[std::clamp(VerticalAlignment, 0, 2)]));
}

void CSinglePrintDlg::ShowAlignmentMenu(CSButton* button, int firstId, const char16_t* const keys[3])
{
    if (!button || !window)
        return;
    if (PopupIsOpen(window, &menu))
        return;
    menu.ReleaseBuffers(false);
    for (int i = 0; i < 3; ++i)
        menu.AddItem(nullptr, firstId + i, SingleText(keys[i]), nullptr, nullptr, nullptr, nullptr);
    TrackPopupBelow(this, &menu, button);
}

void CSinglePrintDlg::ShowHorizontalMenu()
{
    ShowAlignmentMenu(horizontalButton, kHorizontalMenuFirst, kHorizontalKeys);
}

void CSinglePrintDlg::ShowVerticalMenu()
{
    ShowAlignmentMenu(verticalButton, kVerticalMenuFirst, kVerticalKeys);
}

void CSinglePrintDlg::SetAlignment(int menuId)
{
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        if (menuId >= kHorizontalMenuFirst && menuId < kHorizontalMenuFirst + 3)
            HorizontalAlignment = menuId - kHorizontalMenuFirst;
        else if (menuId >= kVerticalMenuFirst && menuId < kVerticalMenuFirst + 3)
            VerticalAlignment = menuId - kVerticalMenuFirst;
        else
            return;
    }
    UpdateAlignmentCaptions();
    MarkPreview();
}

void CSinglePrintDlg::OnSizeTyped(bool typedWidth)
{
    CEditSprite* edit = typedWidth ? widthEdit : heightEdit;
    double value = 0;
    if (!edit || !ParseInches(edit->GetTextPointer(), &value))
        return;
    const double limit = typedWidth ? largestWidth : largestHeight;
    const double limited = std::min(value, limit);
    if (!(limited > kSmallestInches))
        return;
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        if (typedWidth) {
            printWidth = limited;
            printHeight = source->height * limited / source->width;
        } else {
            printHeight = limited;
            printWidth = source->width * limited / source->height;
        }
    }
    const bool cut = value > limit;
    SetPrintSize(cut ? kPrintSizeBoth : typedWidth ? kPrintSizeWidthLeads : kPrintSizeHeightLeads);
}

int64_t CSinglePrintDlg::OnSpriteMessage(SpriteMessage* message)
{
    switch (message->message) {
    case SM_TEXT_CHANGED:
        if (message->sender && message->sender == widthEdit)
            OnSizeTyped(true);
        else if (message->sender && message->sender == heightEdit)
            OnSizeTyped(false);
        break;
    case SM_BUTTON_CLICK:
        if (message->wparam == kSinglePrintHorizontalButton)
            ShowHorizontalMenu();
        else if (message->wparam == kSinglePrintVerticalButton)
            ShowVerticalMenu();
        break;
    case SM_MENU_CHOICE:
        SetAlignment(static_cast<int>(message->wparam));
        return 0;
    default:
        break;
    }
    return CDialogSprite::OnSpriteMessage(message);
}

bool CSinglePrintDlg::Draw(DWORD now)
{
    const bool wasDirty = dirty.load() != 0;
    const bool drawn = CDialogSprite::Draw(now);
    // The frame was painted anew over the old preview: the preview goes on top again.
    if (wasDirty && drawn && backBuffer.data) {
        std::lock_guard<std::recursive_mutex> guard(lock);
        DrawPreview();
        previewDirty = 0;
    }
    return drawn;
}

void CSinglePrintDlg::DrawPreview()
{
    RECT area = previewArea;
    const int aw = area.right - area.left;
    const int ah = area.bottom - area.top;
    if (aw <= 0 || ah <= 0 || !(pageWidth > 0) || !(pageHeight > 0))
        return;
    RECT page = area;
    if (pageWidth * ah > pageHeight * aw) {
        const int spare = static_cast<int>(ah - aw * pageHeight / pageWidth);
        page.top += spare / 2;
        page.bottom -= spare - spare / 2;
    } else {
        const int spare = static_cast<int>(aw - ah * pageWidth / pageHeight);
        page.left += spare / 2;
        page.right -= spare - spare / 2;
    }
    FillRectBlend(&backBuffer, &page, 0xE6E6E6, 255);
    const int pw = page.right - page.left;
    const int ph = page.bottom - page.top;
    const double x = HorizontalAlignment == 0 ? 0 : HorizontalAlignment == 1 ? (pageWidth - printWidth) / 2
                                                                             : pageWidth - printWidth;
    const double y = VerticalAlignment == 0 ? 0 : VerticalAlignment == 1 ? (pageHeight - printHeight) / 2
                                                                         : pageHeight - printHeight;
    const int width = static_cast<int>(pw * printWidth / pageWidth + 0.5);
    const int height = static_cast<int>(ph * printHeight / pageHeight + 0.5);
    const int left = page.left + static_cast<int>(pw * x / pageWidth);
    const int top = page.top + static_cast<int>(ph * y / pageHeight);
    previewPhoto = RECT{left, top, left + width, top + height};
    if (width > 1 && height > 1) {
        ScopedPixelBuffer scaled;
        RectI32 whole{0, 0, 0, 0};
        if (ScaleBgra8Buffer(image8, scaled, width, height, 2, &whole))
            BlendImage(&backBuffer, scaled, left, top, true, &area, 256);
    }
    RECT all{0, 0, 0, 0};
    InvalidateRect(&all, 1);
}

bool PrintPhotoPage(CPrintManage& printer, const PixelBuffer* source16, PixelBuffer* picture8, double width,
                    double height, const DeviceRect& rect, bool* resampled)
{
    *resampled = false;
    const int targetWidth = static_cast<int>(width * kPrintPixelsPerInch);
    const int targetHeight = static_cast<int>(height * kPrintPixelsPerInch);
    bool ready = targetWidth == source16->width && picture8->data;
    if (!ready && targetWidth >= 1 && targetHeight >= 1 && ResampleSizesValid(source16, targetWidth, targetHeight)) {
        CImageSize sizer;
        sizer.block.document = nullptr;
        sizer.block.edgeEnhance = 1;
        sizer.block.sharpness = 90;
        sizer.block.detail = 100;
        ScopedPixelBuffer resized;
        ready = ResampleAdvanced(&sizer, source16, resized, targetWidth, targetHeight) && resized->data &&
                resized->width == targetWidth && resized->height == targetHeight && ConvertToBgra8(resized, picture8);
        *resampled = ready;
    }
    if (!ready || !printer.StartJob() || !printer.HasPrinter()) {
        printer.EndDoc();
        return false;
    }
    bool printed = printer.StartPage() && printer.DrawImage(picture8, rect) && printer.EndPage();
    printed = printer.EndDoc() && printed;
    return printed;
}

bool CSinglePrintDlg::PrintImage()
{
    DeviceRect target;
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        target = ComputeDeviceRect();
    }
    const bool resamples = static_cast<int>(printWidth * kPrintPixelsPerInch) != source->width;
    RECT busy{0, 0, 0, 0};
    if (resamples && window)
        window->ShowBusy(&busy);
    printed = PrintPhotoPage(printer, source, image8, printWidth, printHeight, target, &resampled);
    if (resamples && window)
        window->HideBusy();
    if (!printed)
        ShowMessageBox(SingleText(u"unexpect"), kMessageIconError, kMessageButtonsOk);
    return printed;
}

void CSinglePrintDlg::OnOK()
{
    PrintImage();
    if (UpdateData(true))
        endCode = 1;
}

bool RunSinglePrintDialog(const PixelBuffer& picture8, const PixelBuffer* source16)
{
    CSinglePrintDlg dialog;
    if (!dialog.SetPicture(picture8, source16))
        return false;
    RECT r{0, 0, 0, 0};
    if (!dialog.Create(kSinglePrintTemplateId, &r))
        return false;
    return dialog.DoModal() != 0;
}
