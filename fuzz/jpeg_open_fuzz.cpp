// The direct JPEG open from arbitrary bytes: whenever it gives an image, that image must be the
// step-by-step path's (decode to Bgra8, opaque, chroma smoothing where the chroma was sampled 2 x 2,
// conversion) bit for bit, both taken as the file stores the picture, before its Orientation turns it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/colour.h"
#include "core/pixel_buffer.h"
#include "formats/image_codec.h"
#include "formats/jpeg_open.h"
#include "formats/open_document.h"
#include "formats/picture_orientation.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool built = (BuildGammaTables(), true);
    (void)built;
    if (size > (1 << 20))
        return 0;
    // Headers that claim huge images and scan bombs are the decoders' to refuse (jpeg_limits.h).
    const int mode = size > 0 && (data[size - 1] & 1) ? kColourSpaceAdobe : kColourSpaceSrgb;
    ScopedPixelBuffer direct;
    const int result = DecodeJpegToWorking(data, size, mode, direct, 3);
    // The sampling the open names for a refused file is read from the frame header alone.
    if (result == kJpegWorkingNotHandled) {
        const std::string sampling = JpegUnreadSampling(data, size);
        if (sampling.size() > 3 * 256 * 6)
            std::abort();
    }
    if (result != kJpegWorkingDone)
        return 0;
    ScopedPixelBuffer decoded, expected;
    if (!DecodeWithSystemCodec(data, size, decoded))
        std::abort();  // the direct path read what the step-by-step one refuses
    // The step-by-step decode stands the picture up by its Orientation; the direct one gives it as
    // stored, and the open turns it afterwards. Compared as stored: the chroma smoothing works on
    // the stored picture's blocks. Every turn undoes itself but the quarter turns, which undo
    // each other.
    const int orientation = RecordedOrientation(data, size);
    if (!TurnUpright(decoded, 4, orientation == 6 ? 8 : orientation == 8 ? 6 : orientation))
        return 0;
    for (int i = 0; i < decoded->pixelCount; ++i)
        decoded->data[4 * i + 3] = 255;
    if (JpegChromaReplicated(data, size))
        SmoothJpegChroma(decoded);
    if (!ConvertToBgra16(expected, decoded, mode) || expected->byteCount != direct->byteCount ||
        std::memcmp(expected->data, direct->data, static_cast<size_t>(direct->byteCount)) != 0)
        std::abort();
    return 0;
}
