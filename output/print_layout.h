// The batch print layout: photos with their print copies, and the arrangement that puts every copy
// into a cell of a page by repeated halving of free cells. Lengths are tenths of a millimetre
// (254 per inch) on the printer's printable area; copy sizes are inches.
//
// Copies are referred to by (photo, copy) index, never by address: adding or removing a photo or a
// copy clears the arrangement, so no reference outlives what it names.
//
// Threads: UI thread; the batch dialog holds its sprite lock around changes that its preview reads.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/pixel_buffer.h"
#include "core/rect.h"
#include "output/print_manage.h"

// Placement tolerance: a cell up to this many units smaller than a copy still takes it.
constexpr int32_t kCellTolerance = 5;
// A half whose shorter side is below this is never cut off; one whose sides are not above it is
// not kept as a free cell.
constexpr int32_t kMinimumCellSide = 50;

// True when the larger sides and the smaller sides each fit with the tolerance.
bool FitsPage(double width, double height, double pageWidth, double pageHeight, double tolerance);
// int(inches x 254).
int32_t InchesToUnits(double inches);

struct PrintCopy {
    int32_t presetIndex = -1;  // the paper-size preset it was made from; -1 for a typed size
    double width = 0;          // inches, as made
    double height = 0;
    int32_t page = -1;         // -1 while not placed
    RectI32 cell{0, 0, 0, 0};
};

struct BatchPrintPhoto {
    std::filesystem::path path;
    std::u16string displayName;
    std::vector<PrintCopy> copies;
    ScopedPixelBuffer thumbnail;  // Bgra8
    ScopedPixelBuffer listIcon;   // Bgra8, 22 x 22
};

struct CopyRef {
    int32_t photo;
    int32_t copy;
};

struct FreeCell {
    int32_t page;
    RectI32 rect;
};

// The copy's size in units turned to its cell (kept as made when it fits, else its longer side
// along the cell's longer side) and shrunk to the cell where it is up to the tolerance larger.
void OrientToCell(int32_t* width, int32_t* height, const RectI32& cell);

// Where a copy lands on the page in device pixels: centred in its cell, units scaled by
// int(dpi x page inches) / page units, in 64-bit arithmetic.
DeviceRect CopyDeviceRect(const RectI32& cell, int32_t width, int32_t height, int32_t dpiX, int32_t dpiY,
                          double pageWidthInches, double pageHeightInches, int32_t pageWidthUnits,
                          int32_t pageHeightUnits);

class PrintLayout {
public:
    // Page size in units (the printable area) and inches.
    int32_t pageWidth = 0;
    int32_t pageHeight = 0;
    double pageWidthInches = 0;
    double pageHeightInches = 0;

    std::vector<std::unique_ptr<BatchPrintPhoto>> photos;
    std::vector<CopyRef> gathered;  // placement order
    std::vector<FreeCell> freeCells;
    int32_t pageCount = 0;

    PrintCopy& At(const CopyRef& ref) { return photos[static_cast<size_t>(ref.photo)]->copies[static_cast<size_t>(ref.copy)]; }
    const PrintCopy& At(const CopyRef& ref) const
    {
        return photos[static_cast<size_t>(ref.photo)]->copies[static_cast<size_t>(ref.copy)];
    }

    // Every copy unplaced, no pages, no free cells.
    void ClearArrangement();
    // Gathers every copy, largest area first, and places each once.
    void AutoArrange();
    // Places one copy: the smallest free cell (by shorter side) that holds it, else a new page, then
    // halved while the copy still fits. False, copy unplaced, when it does not fit the page.
    bool PlaceCopy(PrintCopy& copy);

    // Changes that invalidate the arrangement.
    void AddCopy(size_t photo, const PrintCopy& copy);
    void RemovePhoto(size_t photo);
    void RemoveCopy(size_t photo, size_t copy);
    size_t CopyCount() const;
};

// Scroll animation of the page preview: halfway towards the target per frame while more than 0.01
// away, snapping when less than 0.05 away. True when the position moved.
bool StepScroll(double* position, int32_t target);
