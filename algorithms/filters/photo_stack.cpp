#include "algorithms/filters/photo_stack.h"

#include <cstring>

#include "core/colour.h"
#include "core/parallel_rows.h"

namespace {

// Rows per band at the least: a band of a few rows costs more to hand out than it saves.
constexpr int64_t kStackBandRows = 16;

bool IsIdentityAlignment(const AlignmentMatrix& m)
{
    return m.m0 == 1.0 && m.m1 == 0.0 && m.m2 == 0.0 && m.m3 == 0.0 && m.m4 == 1.0 && m.m5 == 0.0;
}

inline void AddToStackSum(Bgra16Pixel* sum, const uint8_t* colour)
{
    sum->b = static_cast<uint16_t>(sum->b + colour[0]);
    sum->g = static_cast<uint16_t>(sum->g + colour[1]);
    sum->r = static_cast<uint16_t>(sum->r + colour[2]);
    sum->a = static_cast<uint16_t>(sum->a + 1);
}

}  // namespace

bool PhotoStack::Start(int width, int height)
{
    added_ = 0;
    if (width <= 0 || height <= 0 || !AllocBgra16Buffer(sums_, width, height)) {
        FreePixelBuffer(sums_);
        return false;
    }
    // A recycled block holds whatever it held before.
    const PixelBuffer* sums = sums_.get();
    ParallelRows(height, kStackBandRows, [sums](int64_t first, int64_t end) {
        std::memset(Bgra16Row(sums, static_cast<int>(first)), 0,
                    static_cast<size_t>(end - first) * static_cast<size_t>(sums->width) * sizeof(Bgra16Pixel));
    });
    return true;
}

bool PhotoStack::Add(const PixelBuffer* photo, const AlignmentMatrix& matrix)
{
    const PixelBuffer* sums = sums_.get();
    if (!sums->data || matrix.valid != 1 || added_ >= kMaxStackedPhotos || !photo || !photo->data ||
        photo->width != sums->width || photo->height != sums->height)
        return false;
    const int width = sums->width;
    if (IsIdentityAlignment(matrix)) {
        ParallelRows(sums->height, kStackBandRows, [sums, photo, width](int64_t first, int64_t end) {
            for (int y = static_cast<int>(first); y < end; ++y) {
                Bgra16Pixel* row = Bgra16Row(sums, y);
                const uint8_t* source = Bgra8PixelAddress(photo, 0, y);
                for (int x = 0; x < width; ++x)
                    AddToStackSum(row + x, source + 4 * x);
            }
        });
    } else {
        ParallelRows(sums->height, kStackBandRows, [sums, photo, width, &matrix](int64_t first, int64_t end) {
            uint8_t sample[4];
            for (int y = static_cast<int>(first); y < end; ++y) {
                Bgra16Pixel* row = Bgra16Row(sums, y);
                for (int x = 0; x < width; ++x)
                    if (SampleAffineBilinear(photo, x, y, &matrix, sample))
                        AddToStackSum(row + x, sample);
            }
        });
    }
    ++added_;
    return true;
}

bool PhotoStack::TakeAverage(PixelBuffer* out)
{
    const PixelBuffer* sums = sums_.get();
    if (!sums->data || !out)
        return false;
    const int width = sums->width;
    ParallelRows(sums->height, kStackBandRows, [sums, width](int64_t first, int64_t end) {
        for (int y = static_cast<int>(first); y < end; ++y) {
            Bgra16Pixel* row = Bgra16Row(sums, y);
            for (int x = 0; x < width; ++x) {
                Bgra16Pixel& p = row[x];
                const unsigned n = p.a;
                // The averaged sRGB codes go into the working format as an opened photo's do:
                // decoded alone, they would stand for more saturated colours.
                if (n > 0)
                    p = SrgbToWorking16(static_cast<uint8_t>(p.b / n), static_cast<uint8_t>(p.g / n),
                                        static_cast<uint8_t>(p.r / n));
                p.a = 65535;
            }
        }
    });
    FreePixelBuffer(out);
    *out = *sums_.get();
    InitPixelBuffer(sums_);
    added_ = 0;
    return true;
}
