// The parts around a JPEG picture that lossless rotation carries: the end of the first picture,
// the XMP orientation and the multi-picture index with what follows the picture.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "formats/jpeg_structure.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1 << 20))
        return 0;
    const size_t end = JpegImageLength(data, size);
    if (end > size)
        __builtin_trap();
    const std::vector<uint8_t> source(data, data + size);
    std::vector<uint8_t> image(data, data + (end ? end : size));
    RemoveXmpOrientation(&image);
    const size_t before = image.size();
    if (CarryJpegTrailer(source, &image) && end && image.size() != before + (size - end))
        __builtin_trap();   // the trailer is carried whole
    return 0;
}
