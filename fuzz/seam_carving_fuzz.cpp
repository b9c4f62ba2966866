// Content-aware scaling of small images with arbitrary sizes, targets and protect masks: one or
// two runs on the same object (preparation, carving from prepared maps, carving after a smaller or
// larger preparation). A successful carve must give exactly the target size.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "algorithms/resample/seam_carving.h"

namespace {

struct Reader {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    uint8_t Next() { return size == 0 ? 0 : data[at++ % size]; }
};

// A target side: any value from -2 to side + 2, so that equal, larger, zero and negative sizes occur.
int32_t Side(Reader& in, int side)
{
    return static_cast<int32_t>(in.Next() % (side + 5)) - 2;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Reader in{data, size};
    const int width = 1 + in.Next() % 40;
    const int height = 1 + in.Next() % 40;
    const uint8_t flags = in.Next();
    ScopedPixelBuffer source, mask, out;
    if (!AllocBgra16Buffer(source, width, height))
        return 0;
    Bgra16Pixel* pixels = Bgra16Pixels(source);
    for (int i = 0; i < width * height; ++i) {
        const uint16_t v = static_cast<uint16_t>(in.Next() * 257);
        pixels[i] = {v, static_cast<uint16_t>(v ^ (flags << 8)), static_cast<uint16_t>(65535 - v), 65535};
    }
    if ((flags & 1) && AllocPlane8Buffer(mask, width, height)) {
        for (int i = 0; i < width * height; ++i)
            mask->data[i] = in.Next();
    }
    CContentAwareScale scale;
    scale.source = source;
    scale.destination = out;
    for (int run = 0; run < 1 + ((flags >> 1) & 1); ++run) {
        ContentAwareScaleParams p{};
        p.size = sizeof p;
        p.targetWidth = Side(in, width);
        p.targetHeight = Side(in, height);
        p.prepareOnly = (flags >> (2 + run)) & 1;
        p.protect = mask->data ? mask.get() : nullptr;
        scale.params = &p;
        const int result = scale.Run();
        if (result != 0 && result != 1)
            std::abort();
        if (result == 1 && !p.prepareOnly && (out->width != p.targetWidth || out->height != p.targetHeight))
            std::abort();
    }
    return 0;
}
