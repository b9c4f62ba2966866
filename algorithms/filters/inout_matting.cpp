#include "algorithms/filters/inout_matting.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "algorithms/filters/matting_refine.h"
#include "core/colour.h"
#include "core/colour_distance.h"
#include "core/morphology.h"

namespace {

bool InOutHasPixels(const PixelBuffer* buffer)
{
    return buffer && buffer->data && buffer->width > 0 && buffer->height > 0;
}

bool IsBgra16Of(const PixelBuffer* image, int width, int height)
{
    return InOutHasPixels(image) && image->width == width && image->height == height &&
           static_cast<int64_t>(image->byteCount) >= static_cast<int64_t>(width) * height * 8;
}

bool IsPlaneOf(const PixelBuffer* plane, int width, int height)
{
    return InOutHasPixels(plane) && plane->width == width && plane->height == height &&
           static_cast<int64_t>(plane->byteCount) >= static_cast<int64_t>(width) * height;
}

size_t InOutIndex(int x, int y, int width)
{
    return static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x);
}

uint8_t* Candidate(const PixelBuffer* buffer, size_t i)
{
    return buffer->data + i * 4;
}

bool Present(const uint8_t* candidate)
{
    return candidate[3] != 0;
}

void OwnColour(const Bgra16Pixel& p, uint8_t* out)
{
    ConvertBgra16RunToBgra8(&p, out, 1);
    out[3] = 255;
}

}  // namespace

double ColorDistance8(const uint8_t* a, const uint8_t* b)
{
    auto opponent = [](const uint8_t* p, double* o) {
        const double bl = p[0], g = p[1], r = p[2];
        o[0] = 0.33 * r - 0.5 * g + 0.17 * bl;
        o[1] = (0.2126 * r + 0.7152 * g + 0.0722 * bl) / 2;
        o[2] = 0.12 * r + 0.38 * g - 0.5 * bl;
    };
    double p[3], q[3];
    opponent(a, p);
    opponent(b, q);
    const double d1 = p[0] - q[0], d2 = p[1] - q[1], d3 = p[2] - q[2];
    return std::sqrt(d1 * d1 + d2 * d2 + d3 * d3);
}

Bgra16Pixel UnmixForegroundColorFloor(const Bgra16Pixel& background, const Bgra16Pixel& observed, double alpha)
{
    if (!(alpha >= 0.05) || alpha > 0.95)
        return UnmixForegroundColor(background, observed, alpha);
    Bgra16Pixel result = UnmixForegroundColor(background, observed, std::max(alpha, 0.3));
    result.a = static_cast<uint16_t>(alpha * 65535);
    return result;
}

int ColourBin(const Bgra16Pixel& colour)
{
    return (SrgbEncode(colour.r) >> 3) * 1024 + (SrgbEncode(colour.g) >> 3) * 32 + (SrgbEncode(colour.b) >> 3);
}

CInOutMatting::CInOutMatting()
{
    block.size = sizeof(InOutParams);
    block.reserved1 = 2;
}

CInOutMatting::~CInOutMatting()
{
    FreePixelBuffer(&trimap);
    FreePixelBuffer(&known);
    FreePixelBuffer(&insideCandidates);
    FreePixelBuffer(&outsideCandidates);
}

int CInOutMatting::Run()
{
    InOutParams copy{};
    if (!CopySizedParams(&copy, sizeof(copy), params))
        return 0;
    const PixelBuffer* photo = source;
    if (!InOutHasPixels(photo))
        return 0;
    const int w = photo->width;
    const int h = photo->height;
    // Planes or a working copy of another size than the photo would be read out of bounds.
    if (!IsBgra16Of(photo, w, h) || !IsBgra16Of(destination, w, h) || !IsPlaneOf(copy.surePlane, w, h) ||
        !IsPlaneOf(copy.possiblePlane, w, h))
        return 0;
    block = copy;

    if (!InitTrimap(photo, block.surePlane, block.possiblePlane))
        return 0;
    SetProgress(4);
    if (!BuildColourCells(photo))
        return 0;
    AssignOwnColours(photo);
    SetProgress(10);
    if (!FillCandidates(&outsideCandidates) || !FillCandidates(&insideCandidates))
        return 0;
    SetProgress(40);

    // The destination is the page's working copy: it is written only once everything succeeded.
    ScopedPixelBuffer alpha8;
    std::vector<Bgra16Pixel> colours;
    if (!ComputeAlpha(photo, alpha8, &colours))
        return 0;
    SetProgress(60);

    CLaplasianMattingOptimize refine;
    MattingParams refineBlock{};
    refineBlock.size = sizeof(MattingParams);
    refineBlock.image = source;
    refineBlock.reserved = nullptr;
    refineBlock.singleWindow = 0;
    refineBlock.alpha = alpha8;
    refineBlock.known = &known;
    refineBlock.iterations = kInOutRefineIterations;
    if (!RunChild(refine, source, nullptr, &refineBlock, 100))
        return 0;

    const uint8_t* tri = trimap.data;
    size_t next = 0;
    for (int y = 0; y < h; ++y) {
        Bgra16Pixel* out = Bgra16Row(destination, y);
        for (int x = 0; x < w; ++x) {
            const size_t i = InOutIndex(x, y, w);
            if (tri[i] == kTrimapUndecided)
                out[x] = colours[next++];
            out[x].a = static_cast<uint16_t>(alpha8->data[i] * 257);
        }
    }
    return 1;
}

bool CInOutMatting::InitTrimap(const PixelBuffer* photo, const PixelBuffer* sure, const PixelBuffer* possible)
{
    const int w = photo->width;
    const int h = photo->height;
    if (!AllocPlane8Buffer(&trimap, w, h) || !AllocBgra8Buffer(&insideCandidates, w, h) ||
        !AllocBgra8Buffer(&outsideCandidates, w, h))
        return false;
    std::memset(insideCandidates.data, 0, static_cast<size_t>(insideCandidates.byteCount));
    std::memset(outsideCandidates.data, 0, static_cast<size_t>(outsideCandidates.byteCount));
    for (int y = 0; y < h; ++y) {
        const Bgra16Pixel* row = Bgra16Row(photo, y);
        for (int x = 0; x < w; ++x) {
            const size_t i = InOutIndex(x, y, w);
            if (sure->data[i] > 128) {
                trimap.data[i] = kTrimapInside;
                OwnColour(row[x], Candidate(&insideCandidates, i));
            } else if (possible->data[i] < 128) {
                trimap.data[i] = kTrimapOutside;
                OwnColour(row[x], Candidate(&outsideCandidates, i));
            } else {
                trimap.data[i] = kTrimapUndecided;
            }
        }
    }
    return true;
}

bool CInOutMatting::BuildColourCells(const PixelBuffer* photo)
{
    const int w = photo->width;
    const int h = photo->height;
    cellSize = CellSizeFor(w, h);
    cellColumns = (w + cellSize - 1) / cellSize;
    cellRows = (h + cellSize - 1) / cellSize;
    cells.clear();
    try {
        cells.resize(static_cast<size_t>(cellColumns) * cellRows);
        for (int m = 0; m < cellRows; ++m) {
            for (int v = 0; v < cellColumns; ++v) {
                ColourCell& cell = cells[static_cast<size_t>(m) * cellColumns + v];
                cell.left = v * cellSize;
                cell.top = m * cellSize;
                cell.right = std::min(w, cell.left + cellSize);
                cell.bottom = std::min(h, cell.top + cellSize);
                cell.flags.assign(kColourBins, 0);
                for (int y = cell.top; y < cell.bottom; ++y) {
                    const Bgra16Pixel* row = Bgra16Row(photo, y);
                    for (int x = cell.left; x < cell.right; ++x) {
                        const uint8_t t = trimap.data[InOutIndex(x, y, w)];
                        if (t == kTrimapInside)
                            cell.flags[ColourBin(row[x])] |= kCellSeenInside;
                        else if (t == kTrimapOutside)
                            cell.flags[ColourBin(row[x])] |= kCellSeenOutside;
                    }
                }
            }
        }
    } catch (const std::bad_alloc&) {
        cells.clear();
        return false;
    }
    return true;
}

int CInOutMatting::CellSizeFor(int width, int height)
{
    return std::max(16, std::max(width, height) / 30);
}

int CInOutMatting::CellIndexFor(int v, int cellCount) const
{
    const int shifted = v - cellSize / 2;
    const int index = shifted >= 1 ? shifted / cellSize : 0;
    return std::min(index, cellCount - 1);
}

void CInOutMatting::AssignOwnColours(const PixelBuffer* photo)
{
    const int w = photo->width;
    const int h = photo->height;
    for (int pass = 0; pass < 2; ++pass) {
        for (int y = 0; y < h; ++y) {
            const Bgra16Pixel* row = Bgra16Row(photo, y);
            const int m = CellIndexFor(y, cellRows);
            const int m2 = m + 1 < cellRows ? m + 1 : m;
            for (int x = 0; x < w; ++x) {
                const size_t i = InOutIndex(x, y, w);
                if (trimap.data[i] != kTrimapUndecided)
                    continue;
                uint8_t* inside = Candidate(&insideCandidates, i);
                uint8_t* outside = Candidate(&outsideCandidates, i);
                if (Present(inside) && Present(outside))
                    continue;
                const int v = CellIndexFor(x, cellColumns);
                const int v2 = v + 1 < cellColumns ? v + 1 : v;
                ColourCell* four[4] = {&cells[static_cast<size_t>(m) * cellColumns + v],
                                       &cells[static_cast<size_t>(m) * cellColumns + v2],
                                       &cells[static_cast<size_t>(m2) * cellColumns + v],
                                       &cells[static_cast<size_t>(m2) * cellColumns + v2]};
                const int bin = ColourBin(row[x]);
                uint8_t seen = 0;
                for (ColourCell* cell : four)
                    seen |= cell->flags[bin];
                // Marking the bin lets later pixels of the same colour qualify too.
                if (seen & kCellSeenInside) {
                    OwnColour(row[x], inside);
                    for (ColourCell* cell : four)
                        cell->flags[bin] |= kCellSeenInside;
                }
                if (seen & kCellSeenOutside) {
                    OwnColour(row[x], outside);
                    for (ColourCell* cell : four)
                        cell->flags[bin] |= kCellSeenOutside;
                }
            }
        }
    }
    // A colour found on both sides says nothing about the pixel.
    const size_t count = static_cast<size_t>(w) * h;
    for (size_t i = 0; i < count; ++i) {
        if (trimap.data[i] != kTrimapUndecided)
            continue;
        uint8_t* inside = Candidate(&insideCandidates, i);
        uint8_t* outside = Candidate(&outsideCandidates, i);
        if (Present(inside) && Present(outside) && ColorDistance8(inside, outside) < 24) {
            std::memset(inside, 0, 4);
            std::memset(outside, 0, 4);
        }
    }
}

bool CInOutMatting::FillCandidates(PixelBuffer* candidates)
{
    const int w = trimap.width;
    const int h = trimap.height;
    const uint8_t* tri = trimap.data;
    auto lacking = [&](size_t i) { return !Present(Candidate(candidates, i)); };
    try {
        std::vector<uint64_t> wave, next;
        for (int y = 1; y + 1 < h; ++y) {
            for (int x = 1; x + 1 < w; ++x) {
                const size_t i = InOutIndex(x, y, w);
                if (tri[i] != kTrimapUndecided || !lacking(i))
                    continue;
                if (!lacking(i - 1) || !lacking(i + 1) || !lacking(i - w) || !lacking(i + w))
                    wave.push_back(i);
            }
        }
        while (!wave.empty()) {
            next.clear();
            for (const uint64_t entry : wave) {
                const size_t i = static_cast<size_t>(entry);
                if (tri[i] != kTrimapUndecided || !lacking(i))
                    continue;
                const int x = static_cast<int>(i % static_cast<size_t>(w));
                const int y = static_cast<int>(i / static_cast<size_t>(w));
                int sum[3] = {0, 0, 0}, n = 0;
                for (int yy = std::max(0, y - 2); yy <= std::min(h - 1, y + 2); ++yy) {
                    for (int xx = std::max(0, x - 2); xx <= std::min(w - 1, x + 2); ++xx) {
                        const uint8_t* c = Candidate(candidates, InOutIndex(xx, yy, w));
                        if (!Present(c))
                            continue;
                        sum[0] += c[0];
                        sum[1] += c[1];
                        sum[2] += c[2];
                        ++n;
                    }
                }
                uint8_t* out = Candidate(candidates, i);
                if (n > 0) {
                    out[0] = static_cast<uint8_t>(sum[0] / n);
                    out[1] = static_cast<uint8_t>(sum[1] / n);
                    out[2] = static_cast<uint8_t>(sum[2] / n);
                }
                out[3] = 255;
                if (x > 0 && lacking(i - 1))
                    next.push_back(i - 1);
                if (y > 0 && lacking(i - w))
                    next.push_back(i - w);
                if (x + 1 < w && lacking(i + 1))
                    next.push_back(i + 1);
                if (y + 1 < h && lacking(i + w))
                    next.push_back(i + w);
            }
            wave.swap(next);
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

bool CInOutMatting::ComputeAlpha(const PixelBuffer* photo, PixelBuffer* alpha8, std::vector<Bgra16Pixel>* colours)
{
    const int w = photo->width;
    const int h = photo->height;
    if (!AllocPlane8Buffer(alpha8, w, h) || !AllocPlane8Buffer(&known, w, h))
        return false;
    for (int y = 0; y < h; ++y) {
        const Bgra16Pixel* row = Bgra16Row(photo, y);
        for (int x = 0; x < w; ++x) {
            const size_t i = InOutIndex(x, y, w);
            const uint8_t t = trimap.data[i];
            if (t != kTrimapUndecided) {
                alpha8->data[i] = t == kTrimapInside ? 255 : 0;
                known.data[i] = 255;
                continue;
            }
            uint8_t own[4];
            ConvertBgra16RunToBgra8(&row[x], own, 1);
            const uint8_t* inside = Candidate(&insideCandidates, i);
            const uint8_t* outside = Candidate(&outsideCandidates, i);
            const double span = ColorDistance8(outside, inside);
            if (!(span > 0)) {
                alpha8->data[i] = 0;
                known.data[i] = 0;
                continue;
            }
            const double toInside = ColorDistance8(own, inside);
            const double toOutside = ColorDistance8(own, outside);
            const double along = (toOutside * toOutside + span * span - toInside * toInside) / (2 * span * span);
            const double q = std::clamp(1.3 * ((toOutside / span + along) / 2 - 0.5) + 0.5, 0.0, 1.0);
            alpha8->data[i] = static_cast<uint8_t>(static_cast<uint32_t>(q * 65535) >> 8);
            const double certainty = 128 * std::exp(-5 * (toOutside + toInside - span) / span);
            known.data[i] = static_cast<uint8_t>(std::clamp(certainty, 0.0, 255.0));
        }
    }
    return DecontaminateColours(photo, alpha8, colours);
}

bool CInOutMatting::DecontaminateColours(const PixelBuffer* photo, const PixelBuffer* alpha8,
                                         std::vector<Bgra16Pixel>* colours)
{
    const int w = photo->width;
    const int h = photo->height;
    ScopedPixelBuffer eroded;
    CChannelOP morphology;
    if (!morphology.ShrinkPlane8(alpha8, eroded, 1, true))
        return false;
    const bool anySurvived = eroded->data != nullptr;
    try {
        colours->clear();
        for (int y = 0; y < h; ++y) {
            const Bgra16Pixel* row = Bgra16Row(photo, y);
            for (int x = 0; x < w; ++x) {
                const size_t i = InOutIndex(x, y, w);
                if (trimap.data[i] != kTrimapUndecided)
                    continue;
                const Bgra16Pixel s = row[x];
                const int a = anySurvived ? eroded->data[i] : 0;
                const uint8_t* in8 = Candidate(&insideCandidates, i);
                const uint8_t* out8 = Candidate(&outsideCandidates, i);
                const int ig = SrgbDecode(in8[1]);
                const Bgra16Pixel inside{static_cast<uint16_t>(SrgbDecode(in8[0]) * 0.958839 + ig * 0.041166),
                                         static_cast<uint16_t>(ig),
                                         static_cast<uint16_t>(SrgbDecode(in8[2]) * 0.715146 + ig * 0.284856), 0};
                const Bgra16Pixel outside{SrgbDecode(out8[0]), SrgbDecode(out8[1]), SrgbDecode(out8[2]), 0};
                Bgra16Pixel result = s;
                if (a <= 64) {
                    result.b = static_cast<uint16_t>((inside.b * (255 - a) + s.b * a) / 255);
                    result.g = static_cast<uint16_t>((inside.g * (255 - a) + s.g * a) / 255);
                    result.r = static_cast<uint16_t>((inside.r * (255 - a) + s.r * a) / 255);
                } else {
                    const Bgra16Pixel f = UnmixForegroundColorFloor(outside, s, a / 255.0);
                    result.b = static_cast<uint16_t>((inside.b * (255 - a) + f.b * a + 64 * s.b) / 319);
                    result.g = static_cast<uint16_t>((inside.g * (255 - a) + f.g * a + 64 * s.g) / 319);
                    result.r = static_cast<uint16_t>((inside.r * (255 - a) + f.r * a + 64 * s.r) / 319);
                }
                colours->push_back(result);
            }
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}
