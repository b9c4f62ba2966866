// PNG decoder from arbitrary bytes; decoded images are encoded again to exercise the writer.
#include <cstddef>
#include <cstdint>

#include "formats/codecs/raster_file.h"
#include "formats/codecs/raster_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool limited = (SetRasterImageByteLimit(8 << 20), true);
    (void)limited;
    if (size > (1 << 22))
        return 0;
    CRasterMemFile input(data, static_cast<int32_t>(size));
    CRasterImage image(kRasterPng);
    if (!image.Decode(&input, kRasterPng))
        return 0;
    if (static_cast<int64_t>(image.header.biWidth) * image.header.biHeight <= (1 << 16)) {
        CRasterMemFile output;
        image.Encode(&output, kRasterPng);
    }
    return 0;
}
