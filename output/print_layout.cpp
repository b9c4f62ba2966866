#include "output/print_layout.h"

#include <algorithm>
#include <cmath>

bool FitsPage(double width, double height, double pageWidth, double pageHeight, double tolerance)
{
    return std::max(width, height) - tolerance <= std::max(pageWidth, pageHeight) &&
           std::min(width, height) - tolerance <= std::min(pageWidth, pageHeight);
}

int32_t InchesToUnits(double inches)
{
    return static_cast<int32_t>(inches * 254);
}

namespace {

int32_t Width(const RectI32& r)
{
    return r.right - r.left;
}

int32_t Height(const RectI32& r)
{
    return r.bottom - r.top;
}

// A cell of these sides holds a copy of W x H in one orientation or the other, with the tolerance.
bool Holds(int32_t sideA, int32_t sideB, int32_t w, int32_t h)
{
    return std::max(sideA, sideB) >= std::max(w, h) - kCellTolerance &&
           std::min(sideA, sideB) >= std::min(w, h) - kCellTolerance;
}

}  // namespace

void OrientToCell(int32_t* width, int32_t* height, const RectI32& cell)
{
    const int32_t cw = Width(cell);
    const int32_t ch = Height(cell);
    if (*width > cw || *height > ch) {
        const bool cellLandscape = cw > ch;
        const bool copyLandscape = *width > *height;
        if (cellLandscape != copyLandscape && *width != *height)
            std::swap(*width, *height);
    }
    *width = std::min(*width, cw);
    *height = std::min(*height, ch);
}

DeviceRect CopyDeviceRect(const RectI32& cell, int32_t width, int32_t height, int32_t dpiX, int32_t dpiY,
                          double pageWidthInches, double pageHeightInches, int32_t pageWidthUnits,
                          int32_t pageHeightUnits)
{
    DeviceRect device;
    if (pageWidthUnits <= 0 || pageHeightUnits <= 0)
        return device;
    const int64_t mx = (int64_t{Width(cell)} - width) / 2;
    const int64_t my = (int64_t{Height(cell)} - height) / 2;
    const int64_t tx = static_cast<int64_t>(dpiX * pageWidthInches);
    const int64_t ty = static_cast<int64_t>(dpiY * pageHeightInches);
    device.left = (cell.left + mx) * tx / pageWidthUnits;
    device.right = (cell.right - mx) * tx / pageWidthUnits;
    device.top = (cell.top + my) * ty / pageHeightUnits;
    device.bottom = (cell.bottom - my) * ty / pageHeightUnits;
    return device;
}

void PrintLayout::ClearArrangement()
{
    for (auto& photo : photos)
        for (PrintCopy& copy : photo->copies) {
            copy.page = -1;
            copy.cell = RectI32{0, 0, 0, 0};
        }
    gathered.clear();
    freeCells.clear();
    pageCount = 0;
}

void PrintLayout::AutoArrange()
{
    ClearArrangement();
    for (size_t p = 0; p < photos.size(); ++p)
        for (size_t c = 0; c < photos[p]->copies.size(); ++c)
            gathered.push_back(CopyRef{static_cast<int32_t>(p), static_cast<int32_t>(c)});
    std::stable_sort(gathered.begin(), gathered.end(), [this](const CopyRef& a, const CopyRef& b) {
        const PrintCopy& x = At(a);
        const PrintCopy& y = At(b);
        return x.width * x.height > y.width * y.height;
    });
    // Each copy is offered once: a copy that cannot be placed stays unplaced instead of being
    // offered for ever.
    for (const CopyRef& ref : gathered)
        if (At(ref).page < 0)
            PlaceCopy(At(ref));
}

bool PrintLayout::PlaceCopy(PrintCopy& copy)
{
    if (pageWidth <= 0 || pageHeight <= 0 ||
        !FitsPage(copy.width, copy.height, pageWidthInches, pageHeightInches, 0))
        return false;
    const int32_t w = InchesToUnits(copy.width);
    const int32_t h = InchesToUnits(copy.height);
    std::stable_sort(freeCells.begin(), freeCells.end(), [](const FreeCell& a, const FreeCell& b) {
        return std::min(Width(a.rect), Height(a.rect)) < std::min(Width(b.rect), Height(b.rect));
    });
    size_t taken = freeCells.size();
    for (size_t i = 0; i < freeCells.size(); ++i)
        if (Holds(Width(freeCells[i].rect), Height(freeCells[i].rect), w, h)) {
            taken = i;
            break;
        }
    if (taken == freeCells.size()) {
        freeCells.push_back(FreeCell{pageCount, RectI32{0, 0, pageWidth, pageHeight}});
        ++pageCount;
    }
    const int32_t page = freeCells[taken].page;
    RectI32 r = freeCells[taken].rect;
    freeCells.erase(freeCells.begin() + static_cast<ptrdiff_t>(taken));
    for (;;) {
        const int32_t cw = Width(r);
        const int32_t ch = Height(r);
        RectI32 a = r;
        RectI32 s = r;
        int32_t testedW = cw;
        int32_t testedH = ch;
        if (cw > ch) {
            const int32_t x = (r.left + r.right) / 2;
            a.right = x;
            s.left = x;
            testedW = cw / 2;
        } else {
            const int32_t y = (r.top + r.bottom) / 2;
            a.bottom = y;
            s.top = y;
            testedH = ch / 2;
        }
        if (!Holds(testedW, testedH, w, h) || std::min(Width(a), Height(a)) < kMinimumCellSide)
            break;
        r = a;
        if (Width(s) > kMinimumCellSide && Height(s) > kMinimumCellSide)
            freeCells.push_back(FreeCell{page, s});
    }
    copy.page = page;
    copy.cell = r;
    return true;
}

void PrintLayout::AddCopy(size_t photo, const PrintCopy& copy)
{
    if (photo >= photos.size())
        return;
    PrintCopy added = copy;
    added.page = -1;
    added.cell = RectI32{0, 0, 0, 0};
    photos[photo]->copies.push_back(added);
}

void PrintLayout::RemovePhoto(size_t photo)
{
    if (photo >= photos.size())
        return;
    ClearArrangement();
    photos.erase(photos.begin() + static_cast<ptrdiff_t>(photo));
}

void PrintLayout::RemoveCopy(size_t photo, size_t copy)
{
    if (photo >= photos.size() || copy >= photos[photo]->copies.size())
        return;
    ClearArrangement();
    auto& copies = photos[photo]->copies;
    copies.erase(copies.begin() + static_cast<ptrdiff_t>(copy));
}

size_t PrintLayout::CopyCount() const
{
    size_t count = 0;
    for (const auto& photo : photos)
        count += photo->copies.size();
    return count;
}

bool StepScroll(double* position, int32_t target)
{
    const double distance = target - *position;
    if (std::fabs(distance) <= 0.01)
        return false;
    *position += distance / 2;
    if (std::fabs(target - *position) < 0.05)
        *position = target;
    return true;
}
