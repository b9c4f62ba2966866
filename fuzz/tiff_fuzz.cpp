// TIFF decoder (libtiff over our memory stream) from arbitrary bytes: pages 0 and 1, then the writer,
// and the ink reader of CMYK pages.
#include "formats/codecs/tiff/raster_image_tif.h"
#include "fuzz/codec2_fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1 << 22))
        return 0;
    FuzzDecodeWith<CRasterImageTIF>(data, size, 0, true);
    FuzzDecodeWith<CRasterImageTIF>(data, size, 1, false);
    CRasterMemFile input(data, static_cast<int32_t>(size));
    PixelBuffer ink;
    InitPixelBuffer(&ink);
    uint16_t orientation = 0;
    if (ReadTiffInks(&input, 1024, &ink, &orientation)) {
        uint32_t sum = orientation;
        for (int64_t i = 0; i < ink.byteCount; i += 7)
            sum += ink.data[i];
        volatile uint32_t sink = sum;
        (void)sink;
    }
    FreePixelBuffer(&ink);
    return 0;
}
