// BMP and ICO decoders from arbitrary bytes (the first byte picks the icon number).
#include "formats/codecs/bmp/raster_image_bmp.h"
#include "fuzz/codec2_fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1 << 22))
        return 0;
    FuzzDecodeWith<CRasterImageBMP>(data, size, 0, true);
    FuzzDecodeWith<CRasterImageICO>(data, size, size > 0 ? data[0] % 4 : 0, true);
    return 0;
}
