// JPEG decoder from arbitrary bytes, ordinary and DC-only.
#include <cstddef>
#include <cstdint>

#include "formats/codecs/jpeg/raster_image_jpg.h"
#include "formats/codecs/raster_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool limited = (SetRasterImageByteLimit(2 << 20), true);
    (void)limited;
    if (size > (1 << 22))
        return 0;
    {
        CRasterMemFile input(data, static_cast<int32_t>(size));
        CRasterImage image(kRasterJpeg);
        image.Decode(&input, kRasterJpeg);
    }
    {
        CRasterMemFile input(data, static_cast<int32_t>(size));
        CRasterImageJPG image;
        image.DecodeDcOnly(&input);
    }
    return 0;
}
