// What a photo file holds beside its EXIF directories that a new file written from its picture
// keeps: the XMP packet, the IPTC record, the colour profile, comments and PNG text, and the
// resolution. Each sits where its container keeps it: in a JPEG the APP1 XMP segment, the APP13
// Photoshop segment (IPTC resource 0x0404), the APP2 ICC_PROFILE segments, COM segments and the
// JFIF density; in a PNG the iTXt chunk "XML:com.adobe.xmp", iCCP, tEXt, zTXt and iTXt chunks and
// pHYs. TIFF files keep them in their tag directory (700, 33723, 34675, 282, 283, 296), which the
// tag-directory reader already gives.
//
// Everything here is bounded by the data it is given: lengths are checked before use, compressed
// chunks are inflated up to a limit, and damaged parts are left out. Pure functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct CarriedMetadata {
    std::string xmp;                  // the packet's text
    std::vector<uint8_t> iptc;        // IPTC-IIM data sets, bare (not wrapped in a resource)
    std::vector<uint8_t> icc;         // the colour profile
    std::vector<std::string> comments;  // JPEG COM segments, bytes as stored
    // PNG text chunks other than the XMP packet: each its 4-byte type (tEXt, zTXt, iTXt) and its
    // data as stored.
    std::vector<std::vector<uint8_t>> pngTexts;
    // Pixels per unit as rationals; unit 2 inch, 3 centimetre, 0 no resolution.
    uint16_t resolutionUnit = 0;
    uint32_t xNumerator = 0, xDenominator = 0, yNumerator = 0, yDenominator = 0;

    bool HasResolution() const
    {
        return (resolutionUnit == 2 || resolutionUnit == 3) && xNumerator && xDenominator && yNumerator &&
               yDenominator;
    }
    bool Empty() const
    {
        return xmp.empty() && iptc.empty() && icc.empty() && comments.empty() && pngTexts.empty() && !HasResolution();
    }
};

// Largest profile, packet or IPTC record kept: larger ones are left out (as is a compressed chunk
// that inflates beyond it).
constexpr size_t kMaxCarriedBlockBytes = 255999;

// Reads what a JPEG or PNG file carries (other containers give nothing). A JPEG's extended XMP is
// joined to its main packet when it is whole and carries the GUID the main packet names. A damaged
// segment or chunk ends the walk; what was read before it is kept.
void ReadCarriedMetadata(const uint8_t* data, size_t size, CarriedMetadata* carried);

// The bytes of a JPEG or PNG file with what `carried` holds put where that container keeps it,
// replacing what the file held of the same kind: the XMP packet, the profile (a PNG's sRGB chunk
// goes with its iCCP), the IPTC record (JPEG only), the comments (a PNG's text chunks and, from a
// PNG, its "Comment" texts as JPEG COM segments; a JPEG's comments as PNG "Comment" texts) and the
// resolution (a JPEG's JFIF density, inserted when absent; a PNG's pHYs). Kinds `carried` does
// not hold are left as they are. An XMP packet beyond one JPEG segment is written as a main packet
// and extended XMP (formats/extended_xmp.h); an IPTC record beyond 65 KB, or a packet that cannot
// be split, is left out. False with a message for other containers or a damaged file.
bool WriteCarriedMetadata(const std::vector<uint8_t>& file, const CarriedMetadata& carried, std::vector<uint8_t>* out,
                          std::string* error);

// The JFIF density a resolution gives: unit 1 dots per inch or 2 per centimetre (whichever holds it
// as a whole number; inches otherwise), values 1 to 65535.
void JfifDensityOf(const CarriedMetadata& carried, uint8_t* unit, uint16_t* x, uint16_t* y);
