// TIFF decoder (libtiff over our memory stream) from arbitrary bytes: pages 0 and 1, then the writer.
#include "formats/codecs/tiff/raster_image_tif.h"
#include "fuzz/codec2_fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1 << 22))
        return 0;
    FuzzDecodeWith<CRasterImageTIF>(data, size, 0, true);
    FuzzDecodeWith<CRasterImageTIF>(data, size, 1, false);
    return 0;
}
