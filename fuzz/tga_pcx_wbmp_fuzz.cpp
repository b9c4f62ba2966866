// TGA, PCX and WBMP decoders from arbitrary bytes, each followed by its writer.
#include "formats/codecs/pcx/raster_image_pcx.h"
#include "formats/codecs/tga/raster_image_tga.h"
#include "formats/codecs/wbmp/raster_image_wbmp.h"
#include "fuzz/codec2_fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1 << 22))
        return 0;
    FuzzDecodeWith<CRasterImageTGA>(data, size, 0, true);
    FuzzDecodeWith<CRasterImagePCX>(data, size, 0, true);
    FuzzDecodeWith<CRasterImageWBMP>(data, size, 0, true);
    return 0;
}
