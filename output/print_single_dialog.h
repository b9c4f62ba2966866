// CSinglePrintDlg: prints the editor's document as one photo on one page. The user picks a
// printer, types the print width or height in inches (the other follows the photo's aspect),
// chooses a horizontal and a vertical alignment, watches a small preview of the page and prints
// with OK. The photo is resampled to 300 dots per inch from the 16-bit composite at print time.
//
// Threads: UI thread; Draw runs on the render thread under the dialog's lock, which every change
// of the size and alignment takes as well.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/pixel_buffer.h"
#include "output/print_manage.h"
#include "ui/dialog_sprite.h"
#include "ui/menu.h"

class CEditSprite;

constexpr int kSinglePrintTemplateId = 184;
constexpr int kSinglePrintWidthEdit = 1001;
constexpr int kSinglePrintHeightEdit = 1002;
constexpr int kSinglePrintHorizontalButton = 1192;
constexpr int kSinglePrintVerticalButton = 1193;
constexpr int kSinglePrintPreview = 1099;
// Resolution the photo is resampled to for printing.
constexpr int kPrintPixelsPerInch = 300;

// Size modes of SetPrintSize: which edit leads.
constexpr int kPrintSizeHeightLeads = 0;
constexpr int kPrintSizeWidthLeads = 1;
constexpr int kPrintSizeBoth = 2;

// The largest print size of a w x h photo on a pw x ph page (inches).
void LargestPrintSize(int w, int h, double pw, double ph, double* largestWidth, double* largestHeight);
// int(value x 100) / 100: cut, not rounded.
double CutToHundredths(double value);
// Reads the number typed into a size edit (the longest leading number, with "." or "," as the
// point whatever the desktop writes). False for text that does not start with one.
bool ParseInches(const char16_t* text, double* value);

// Brings the photo to int(width x 300) x int(height x 300) pixels and prints it on one page of the
// chosen printer at the device rectangle: the 8-bit picture as it is when its width already
// matches the source's, else the 16-bit source resampled (advanced kernel, edge flag 1, sharpness
// 90, detail 100) into picture8. *resampled tells which. False when nothing was printed.
bool PrintPhotoPage(CPrintManage& printer, const PixelBuffer* source16, PixelBuffer* picture8, double width,
                    double height, const DeviceRect& rect, bool* resampled);

class CSinglePrintDlg : public CDialogSprite {
public:
    CSinglePrintDlg();
    ~CSinglePrintDlg() override;

    // The picture (Bgra8, copied) and the 16-bit composite it came from (borrowed, may be null:
    // the picture then is the source).
    bool SetPicture(const PixelBuffer& picture8, const PixelBuffer* source16);

    bool OnInitDialog() override;
    bool Draw(DWORD now) override;
    int64_t OnSpriteMessage(SpriteMessage* message) override;
    void OnOK() override;
    void SetDefaultFocus() override;

    void SetPrintSize(int mode);
    void UpdateAlignmentCaptions();
    void ShowHorizontalMenu();
    void ShowVerticalMenu();
    void SetAlignment(int menuId);
    // Prints the photo; false when nothing was printed (the user has been told).
    bool PrintImage();
    // The photo's place on the page in device pixels for the current size and alignment.
    DeviceRect ComputeDeviceRect() const;

    ScopedPixelBuffer image8;
    ScopedPixelBuffer ownSource16;
    const PixelBuffer* source = nullptr;
    CPrintManage printer;
    CSMenu menu;
    CSButton* horizontalButton = nullptr;
    CSButton* verticalButton = nullptr;
    CEditSprite* widthEdit = nullptr;
    CEditSprite* heightEdit = nullptr;
    double printWidth = 0;
    double printHeight = 0;
    double pageWidth = 0;
    double pageHeight = 0;
    double largestWidth = 0;
    double largestHeight = 0;
    RECT previewArea{0, 0, 0, 0};
    DeviceRect deviceRect;
    int32_t HorizontalAlignment = 1;
    int32_t VerticalAlignment = 1;
    std::atomic<int32_t> previewDirty{1};
    // Where the photo was last drawn in the preview (dialog coordinates; tests).
    RECT previewPhoto{0, 0, 0, 0};
    // Whether the last OK printed a page, and whether it resampled (tests).
    bool printed = false;
    bool resampled = false;

private:
    void DrawPreview();
    void MarkPreview();
    void OnSizeTyped(bool widthEdit);
    void ShowAlignmentMenu(CSButton* button, int firstId, const char16_t* const keys[3]);
};

// Runs the dialog on a picture; false when it did not open.
bool RunSinglePrintDialog(const PixelBuffer& picture8, const PixelBuffer* source16);
