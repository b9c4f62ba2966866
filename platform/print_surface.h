// The printer behind the print dialogs: the system's print dialog picks a printer, the surface
// reports the facts a page layout needs (printable area in tenths of a millimetre, dots per inch)
// and takes a job of pages, each page one or more 8-bit pictures stretched into device rectangles.
// Device coordinates are pixels at the printer's resolution with the origin at the top-left corner
// of the printable area.
//
// Threads: UI thread only. Needs the widget application for the real dialog.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "core/pixel_buffer.h"

enum class PrinterAnswer { kChosen, kCancelled, kUnavailable };

// What a scripted responder picks in place of the dialog: a printer that writes a PDF file with a
// fixed page, fixed margins and a fixed resolution.
struct ScriptedPrinter {
    std::filesystem::path pdfFile;
    double pageWidthMm = 215.9;  // Letter
    double pageHeightMm = 279.4;
    double marginLeftMm = 0;
    double marginTopMm = 0;
    double marginRightMm = 0;
    double marginBottomMm = 0;
    int dpi = 300;
};
using PrinterResponder = std::function<PrinterAnswer(ScriptedPrinter* printer)>;
// Tests answer the print dialog through this; cleared with an empty function.
void SetPrinterResponder(PrinterResponder responder);

struct PrinterFacts {
    int32_t printableWidthTenths = 0;   // whole millimetres x 10
    int32_t printableHeightTenths = 0;
    int32_t dpiX = 0;
    int32_t dpiY = 0;
    int32_t physicalWidth = 0;          // the whole sheet in device pixels
    int32_t physicalHeight = 0;
    int32_t printableWidthPixels = 0;   // the printable area in device pixels
    int32_t printableHeightPixels = 0;
};

class PrintSurface {
public:
    PrintSurface();
    ~PrintSurface();
    PrintSurface(const PrintSurface&) = delete;
    PrintSurface& operator=(const PrintSurface&) = delete;

    // Lets go of any earlier printer, then asks for one (without selection or page range; printing
    // to a PDF file is offered). The window that had the focus has it again afterwards. A PDF file
    // that acceptFile (when given) refuses is not taken: the dialog opens again with that name, as
    // the scripted responder is asked again with it in its setup.
    PrinterAnswer Choose(const std::function<bool(const std::filesystem::path& pdfFile)>& acceptFile = {});
    // False when no printer is held, it is not valid, or it has no printable area or resolution.
    bool Measure(PrinterFacts* facts) const;
    bool HasPrinter() const;
    // Opens the job on the first page. False without a printer or when the device refuses.
    bool StartJob(const std::u16string& documentName);
    // Ends the current page and begins the next. False when no job is open.
    bool NewPage();
    // Draws a Bgra8 picture (alpha ignored) stretched into [left, right) x [top, bottom). False when
    // no job is open, the picture is empty or the rectangle is empty or beyond 32-bit coordinates.
    bool DrawImage(const PixelBuffer& picture, int64_t left, int64_t top, int64_t right, int64_t bottom);
    // Finishes the job (the document is complete once this returns true) and lets go of the printer.
    bool EndJob();
    // Lets go of the printer, abandoning an open job.
    void Release();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};
