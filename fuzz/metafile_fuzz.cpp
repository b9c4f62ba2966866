// WMF and EMF player from arbitrary bytes (through the codec, which sizes and clears the picture).
#include "formats/codecs/wmf/raster_image_wmf.h"
#include "fuzz/codec2_fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1 << 20))
        return 0;
    FuzzDecodeWith<CRasterImageWMF>(data, size, 0, false);
    return 0;
}
