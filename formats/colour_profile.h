// Embedded colour profiles: finding the ICC profile a JPEG (APP2 "ICC_PROFILE" segments), PNG
// (iCCP chunk) or TIFF file (tag 34675 of its first directory) carries, and turning decoded 8-bit
// pixels from that profile into sRGB through lcms2, so that a photo opens in the colours every
// other viewer gives it and leaves as plain sRGB. RGB, grey and CMYK profiles are converted from;
// a profile is taken only when it is whole by its own header, and the open and the metadata record
// both ask these functions, so that they never disagree about a file's profile.
//
// Threads: any thread; each call uses only its arguments (the conversion spreads its rows over the
// ParallelRows workers).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "core/pixel_buffer.h"

// The largest profile taken from a file: a JPEG's segments hold at most 255 x 65519 bytes.
constexpr size_t kMaxEmbeddedProfileBytes = 16u << 20;

// How a file stores the colours of its picture, which decides the profiles that can describe it.
enum class StoredColours {
    kRgb,   // red, green and blue (and palettes)
    kGrey,  // one grey level
    kCmyk,  // cyan, magenta, yellow and black ink
};

// The length the ICC profile at the start of `data` gives itself when its header says it is whole:
// the "acsp" signature, a stated size of at least the header and tag count and no more than `size`,
// and every tag of its table inside that size. 0 when it is not (cut short, a header claiming
// bytes that are not there, or no profile at all). Bytes beyond the stated size are no part of it.
size_t WholeProfileLength(const uint8_t* data, size_t size);

// The embedded profile of a JPEG, PNG or TIFF file's bytes, exactly as long as its header says.
// False when the container carries none, is not one of those, or its profile is damaged (JPEG parts
// numbered inconsistently, a PNG stream that does not inflate, anything past
// kMaxEmbeddedProfileBytes) or not whole by its own header (WholeProfileLength). The JPEG parts
// are joined in their numbered order; an empty part adds nothing. *stored (when given) is set to how
// the picture stores its colours, whether or not a profile was found.
bool FindEmbeddedProfile(const uint8_t* data, size_t size, std::vector<uint8_t>* profile,
                         StoredColours* stored = nullptr);
// The same for a file by its path (a JPEG is read up to its first scan). False when it cannot be
// read or holds no profile.
bool ReadEmbeddedProfile(const std::filesystem::path& path, std::vector<uint8_t>* profile,
                         StoredColours* stored = nullptr);

// What an embedded profile means for a picture stored as `stored` once decoded to 8-bit BGRA.
enum class ProfileUse {
    kUnusable,  // damaged, not whole, of a colour model other than the picture's, or one lcms2 cannot
                // convert from: the file's EXIF decides
    kSrgb,      // an RGB profile that gives the same 8-bit codes as sRGB: the pixels stand as they are
    kConvert,   // another space: the pixels must be converted to sRGB
};
// An RGB profile describes a grey picture too (its three channels equal); a grey profile only a
// grey picture and a CMYK profile only a CMYK one.
ProfileUse ClassifyProfile(const std::vector<uint8_t>& profile, StoredColours stored = StoredColours::kRgb);
// Whether a profile's header names RGB as its colour space.
bool ProfileIsRgb(const std::vector<uint8_t>& profile);

struct SrgbTables;

// The conversion of one picture's decoded 8-bit pixels from its embedded profile to sRGB (perceptual
// intent), made once and then used by any number of threads at once.
class SrgbConversion {
public:
    // What the profile means for a picture stored as `stored`, as ClassifyProfile tells it; the
    // conversion is ready unless that is kUnusable.
    ProfileUse Prepare(const std::vector<uint8_t>& profile, StoredColours stored = StoredColours::kRgb);
    bool Ready() const { return transform_ != nullptr; }
    // Whether the picture's pixels are ink, which has no alpha.
    bool FromInk() const { return ink_; }
    // `count` pixels from `in` (8-bit BGRA, of which a grey profile reads the blue byte, or C, M, Y,
    // K ink, 255 full ink) to sRGB blue, green and red in the first three of each four bytes of
    // `out`; the fourth is the caller's to set. `in` and `out` do not overlap.
    void ConvertPixels(const uint8_t* in, uint8_t* out, int count) const;

private:
    std::shared_ptr<void> transform_;
    std::shared_ptr<const SrgbTables> fast_;  // tables that stand for the transform, where they can
    bool ink_ = false;
};

// Converts a decoded 8-bit image in place from the profile's space to sRGB BGRA (perceptual intent,
// which is colorimetric for matrix profiles; out-of-gamut colours clip as in other viewers). The
// image holds BGRA for kRgb and kGrey pictures (alpha kept; a grey profile reads the blue byte) and
// C, M, Y, K ink (255 full ink) for kCmyk, which comes out opaque. False, image unchanged, when the
// profile cannot convert that picture (ClassifyProfile gives kUnusable); false with the image partly
// converted when memory runs out.
bool ConvertBgra8ToSrgb(const std::vector<uint8_t>& profile, PixelBuffer* image,
                        StoredColours stored = StoredColours::kRgb);
// The same through a prepared conversion; false, image unchanged, when it is not ready.
bool ConvertBgra8ToSrgb(const SrgbConversion& conversion, PixelBuffer* image);
