// CPrintManage: the one object through which the print dialogs reach a printer. It asks for a
// printer, keeps the facts a layout needs (printable size in tenths of a millimetre, dots per inch)
// and runs a job of pages on which 8-bit pictures are stretched into device rectangles.
//
// Threads: UI thread only.
#pragma once

#include <cstdint>

#include "core/pixel_buffer.h"
#include "platform/print_surface.h"

// A rectangle of the printable area in device pixels; 64 bits, since it comes from units x dpi x
// inches.
struct DeviceRect {
    int64_t left = 0;
    int64_t top = 0;
    int64_t right = 0;
    int64_t bottom = 0;
};

// The facts measured when a printer is chosen.
struct PrintDeviceInfo {
    int32_t paperWidth = 0;    // printable width, tenths of a millimetre
    int32_t paperLength = 0;   // printable height, tenths of a millimetre
    int32_t printQuality = 0;  // horizontal dots per inch
    int32_t yResolution = 0;   // vertical dots per inch
};

// Tenths of a millimetre to inches: / 100 / 2.54 with 2.54 taken in single precision, as every
// layout of the print dialogs does (2032 tenths give a hair over 8 inches).
double TenthMmToInches(int tenths);

class CPrintManage {
public:
    CPrintManage() = default;
    virtual ~CPrintManage();
    CPrintManage(const CPrintManage&) = delete;
    CPrintManage& operator=(const CPrintManage&) = delete;

    // Drops an earlier printer and asks for one. False on cancel (no message) and for a printer
    // without printable area or resolution (the user is told; no printer is kept).
    bool ChoosePrinter();
    void GetPageSizeInches(double* width, double* height) const;
    static double TenthMmToInches(int tenths) { return ::TenthMmToInches(tenths); }
    // Without a printer: true and nothing happens. Otherwise opens the job on its first page,
    // named by the text of "orvelleprtfile"; false when the device refuses.
    bool StartJob();
    // The first call of a job uses the page the job opened on; later ones begin a new page.
    bool StartPage();
    bool EndPage();
    // Completes the job and lets go of the printer. False when the document could not be finished.
    bool EndDoc();
    // Stretches a Bgra8 picture into the device rectangle. False without an open page.
    bool DrawImage(const PixelBuffer* picture, const DeviceRect& rect);

    bool HasPrinter() const { return surface_.HasPrinter(); }
    bool JobOpen() const { return jobOpen_; }

    PrintDeviceInfo info;
    int32_t physicalWidth = 0;
    int32_t physicalHeight = 0;
    // Pages begun in the current job (tests and the dialogs' bookkeeping).
    int32_t pagesStarted = 0;

private:
    PrintSurface surface_;
    bool jobOpen_ = false;
};
