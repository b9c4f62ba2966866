// Embedded colour profiles from arbitrary bytes: the JPEG, PNG and TIFF containers' profile
// segments and chunks, the profile's reading by lcms2, and a conversion of a few pixels from it as
// RGB, grey and CMYK pictures.
// The bytes are also taken whole as a profile, as a TIFF's tag hands one over.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/pixel_buffer.h"
#include "formats/colour_profile.h"

namespace {

void UseProfile(const std::vector<uint8_t>& profile)
{
    for (StoredColours stored : {StoredColours::kRgb, StoredColours::kGrey, StoredColours::kCmyk}) {
        if (ClassifyProfile(profile, stored) != ProfileUse::kConvert)
            continue;
        PixelBuffer image;
        InitPixelBuffer(&image);
        if (AllocBgra8Buffer(&image, 7, 3)) {
            for (int i = 0; i < 7 * 3 * 4; ++i)
                image.data[i] = static_cast<uint8_t>(i * 37);
            ConvertBgra8ToSrgb(profile, &image, stored);
        }
        FreePixelBuffer(&image);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1 << 20))
        return 0;
    std::vector<uint8_t> profile;
    if (FindEmbeddedProfile(data, size, &profile))
        UseProfile(profile);
    UseProfile(std::vector<uint8_t>(data, data + size));
    return 0;
}
