// Inpainting, HDR merge and the alignment samplers on small images with arbitrary settings: cell
// sizes of any sign, masks of any shape (holes at the border, one pixel high), weights and slopes out
// of range, matrices that are not finite, exposures of other sizes.
#include <cstdint>
#include <cstring>
#include <vector>

#include "algorithms/filters/hdr_merge.h"
#include "algorithms/filters/inpaint.h"
#include "algorithms/filters/photo_align.h"
#include "core/colour.h"

namespace {

class Input {
public:
    Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
    int32_t Int(int bytes)
    {
        uint32_t v = 0;
        for (int i = 0; i < bytes; ++i)
            v |= static_cast<uint32_t>(Byte()) << (8 * i);
        if (bytes < 4 && (v >> (8 * bytes - 1)))
            v |= ~0u << (8 * bytes);  // sign-extend
        return static_cast<int32_t>(v);
    }
    double Double()
    {
        uint64_t bits = 0;
        for (int i = 0; i < 8; ++i)
            bits |= static_cast<uint64_t>(Byte()) << (8 * i);
        double value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

void FillImage(PixelBuffer* image, int width, int height, uint32_t seed)
{
    if (!AllocBgra16Buffer(image, width, height))
        return;
    uint32_t state = seed * 2654435761u + 1;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            state = state * 1664525u + 1013904223u;
            Bgra16Row(image, y)[x] = {static_cast<uint16_t>(state >> 16), static_cast<uint16_t>(state),
                                      static_cast<uint16_t>((x * 977 + y * 131) & 0xffff), 65535};
        }
}

void FuzzInpaint(Input& in)
{
    const int width = 1 + in.Byte() % 64, height = 1 + in.Byte() % 64;
    const int patch = in.Int(2) % 300;
    const uint8_t flags = in.Byte();
    ScopedPixelBuffer source, destination, mask;
    FillImage(source, width, height, flags);
    // A mask one pixel wider than the image when asked: the run must refuse it.
    const int maskWidth = width + ((flags & 8) ? 1 : 0);
    if (!AllocPlane8Buffer(mask, maskWidth, height))
        return;
    // Rectangles of mask values (soft edges included), so holes have shapes and not only noise.
    std::memset(mask->data, 0, static_cast<size_t>(maskWidth) * height);
    for (int r = in.Byte() % 4; r > 0; --r) {
        const int x0 = in.Byte() % maskWidth, y0 = in.Byte() % height;
        const int x1 = x0 + in.Byte() % 32, y1 = y0 + in.Byte() % 32;
        const uint8_t value = in.Byte();
        for (int y = y0; y < std::min(height, y1 + 1); ++y)
            for (int x = x0; x < std::min(maskWidth, x1 + 1); ++x)
                mask->data[static_cast<size_t>(y) * maskWidth + x] = value;
    }
    InpaintParams block{mask, patch, flags & 1, 1, (flags >> 1) & 1};
    CImageInpainting inpaint;
    inpaint.source = source;
    inpaint.destination = destination;
    inpaint.params = &block;
    if (inpaint.Run() && (destination->width != width || destination->height != height))
        __builtin_trap();
    EstimateInpaintPatchSize(mask);
}

void FuzzHdr(Input& in)
{
    const int width = 1 + in.Byte() % 48, height = 1 + in.Byte() % 48;
    const uint8_t flags = in.Byte();
    ScopedPixelBuffer source, destination, e1, e2, e3, other;
    FillImage(source, width, height, 1);
    FillImage(e1, width, height, 2);
    FillImage(e2, width, height, 3);
    FillImage(e3, width, height, 4);
    FillImage(other, width + 1, height, 5);
    HdrMergeParams block;
    block.exposureCount = in.Byte() % 5;
    block.exposure1 = (flags & 1) ? other.get() : e1.get();
    block.exposure2 = (flags & 2) ? nullptr : e2.get();
    block.exposure3 = (flags & 4) ? nullptr : e3.get();
    block.reference = (flags & 8) ? other.get() : e2.get();
    block.slope = in.Int(4);
    block.weight1 = in.Int(2);
    block.weight3 = in.Int(2);
    for (AlignmentMatrix* m : {&block.alignment1, &block.alignment2, &block.alignment3}) {
        if (!(in.Byte() & 1))
            continue;
        m->m0 = in.Double();
        m->m1 = in.Double();
        m->m2 = in.Double();
        m->m3 = in.Double();
        m->m4 = in.Double();
        m->m5 = in.Double();
    }
    block.blur = in.Byte() % 12 - 2;
    CHDRMerge merge;
    merge.source = source;
    merge.destination = destination;
    merge.params = &block;
    merge.Run();
}

void FuzzSamplers(Input& in)
{
    const int width = 1 + in.Byte() % 16, height = 1 + in.Byte() % 16;
    ScopedPixelBuffer image16, image8, other8;
    FillImage(image16, width, height, 7);
    if (!AllocBgra8Buffer(image8, width, height) || !AllocBgra8Buffer(other8, width, 1 + in.Byte() % 16))
        return;
    std::memset(image8->data, in.Byte(), static_cast<size_t>(image8->byteCount));
    std::memset(other8->data, in.Byte(), static_cast<size_t>(other8->byteCount));
    AlignmentMatrix m;
    m.m0 = in.Double();
    m.m1 = in.Double();
    m.m2 = in.Double();
    m.m3 = in.Double();
    m.m4 = in.Double();
    m.m5 = in.Double();
    uint8_t out8[4];
    Bgra16Pixel out16;
    for (int y = -1; y <= height; ++y)
        for (int x = -1; x <= width; ++x) {
            SampleAffineBilinear(image8, x, y, &m, out8);
            SampleAffineBilinear16(image16, x, y, &m, &out16);
        }
    IsSameScene(image8, other8, in.Byte() & 1);
    ShakeMapParams block{{1, 2, 1, 0}, image8, other8};
    CShakeMap shake;
    shake.params = &block;
    if (shake.Run() || shake.matrix.valid)
        __builtin_trap();  // photos under 1024 pixels are always refused
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool tables = (BuildGammaTables(), true);
    (void)tables;
    Input in(data, size);
    switch (in.Byte() % 3) {
    case 0:
        FuzzInpaint(in);
        break;
    case 1:
        FuzzHdr(in);
        break;
    default:
        FuzzSamplers(in);
        break;
    }
    return 0;
}
