// GIF decoder from arbitrary bytes: the first frame and a later one (composition), then the writer.
#include "formats/codecs/gif/raster_image_gif.h"
#include "fuzz/codec2_fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1 << 22))
        return 0;
    FuzzDecodeWith<CRasterImageGIF>(data, size, 0, true);
    FuzzDecodeWith<CRasterImageGIF>(data, size, 3, false);
    return 0;
}
