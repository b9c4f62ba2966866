// Embedded colour profiles: finding the ICC profile a JPEG (APP2 "ICC_PROFILE" segments), PNG
// (iCCP chunk) or TIFF file (tag 34675 of its first directory) carries, and turning decoded 8-bit
// pixels from that profile into sRGB through lcms2, so that a photo opens in the colours every
// other viewer gives it and leaves as plain sRGB.
//
// Threads: any thread; each call uses only its arguments.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "core/pixel_buffer.h"

// The largest profile taken from a file: a JPEG's segments hold at most 255 x 65519 bytes.
constexpr size_t kMaxEmbeddedProfileBytes = 16u << 20;

// The embedded profile of a JPEG, PNG or TIFF file's bytes. False when the container carries none,
// is not one of those, or its profile is damaged (missing JPEG segments, a PNG stream that does not
// inflate, anything past kMaxEmbeddedProfileBytes).
bool FindEmbeddedProfile(const uint8_t* data, size_t size, std::vector<uint8_t>* profile);
// The same for a file by its path (a JPEG is read up to its first scan). False when it cannot be
// read or holds no profile.
bool ReadEmbeddedProfile(const std::filesystem::path& path, std::vector<uint8_t>* profile);

// What an embedded profile means for decoded 8-bit RGB pixels.
enum class ProfileUse {
    kUnusable,  // not an RGB profile lcms2 can convert from, or damaged: the file's EXIF decides
    kSrgb,      // gives the same 8-bit codes as sRGB: the pixels are sRGB as they stand
    kConvert,   // another space: the pixels must be converted to sRGB
};
ProfileUse ClassifyProfile(const std::vector<uint8_t>& profile);

// Converts a Bgra8 image in place from the profile's space to sRGB (perceptual intent, which is
// colorimetric for matrix profiles; out-of-gamut colours clip as in other viewers); alpha is kept.
// False, image unchanged, when the profile is unusable or memory runs out.
bool ConvertBgra8ToSrgb(const std::vector<uint8_t>& profile, PixelBuffer* image);
