#include "formats/colour_profile.h"

#include <lcms2.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "core/byte_io.h"
#include "core/parallel_rows.h"
#include "formats/metadata_container.h"

namespace {

constexpr uint16_t kTiffIccProfileTag = 34675;
// The metadata reader reads whole PNG and TIFF files under the same bound.
constexpr uint64_t kMaxProfileFileBytes = 1ULL << 31;

// How a JPEG stores its colours, from the component count of its frame header.
StoredColours JpegStoredColours(int components)
{
    return components == 1 ? StoredColours::kGrey : components == 4 ? StoredColours::kCmyk : StoredColours::kRgb;
}

// APP2 segments "ICC_PROFILE\0", sequence number, count, then that part's bytes; the parts may come
// in any order, and every one of 1..count must be there exactly once (a part may be empty).
bool FindJpegProfile(const uint8_t* data, size_t size, std::vector<uint8_t>* profile, StoredColours* stored)
{
    static const uint8_t kSignature[12] = {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0};
    std::vector<std::vector<uint8_t>> parts;
    std::vector<bool> seen;
    int expected = 0;
    bool damaged = false;
    size_t at = 2;
    while (at + 4 <= size) {
        if (data[at] != 0xFF)
            break;
        const uint8_t marker = data[at + 1];
        if (marker == 0xFF) {
            ++at;
            continue;
        }
        if (marker == 0xDA || marker == 0xD9)
            break;
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            at += 2;
            continue;
        }
        const size_t length = LoadBE16(data + at + 2);
        if (length < 2 || at + 2 + length > size)
            break;
        const uint8_t* body = data + at + 4;
        const size_t bodySize = length - 2;
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame && bodySize >= 6)
            *stored = JpegStoredColours(body[5]);
        if (marker == 0xE2 && bodySize >= 14 && std::memcmp(body, kSignature, 12) == 0 && !damaged) {
            const int sequence = body[12], count = body[13];
            if (count == 0 || sequence == 0 || sequence > count || (expected != 0 && count != expected)) {
                damaged = true;
            } else {
                expected = count;
                parts.resize(static_cast<size_t>(count));
                seen.resize(static_cast<size_t>(count));
                if (seen[static_cast<size_t>(sequence - 1)])
                    damaged = true;
                seen[static_cast<size_t>(sequence - 1)] = true;
                parts[static_cast<size_t>(sequence - 1)].assign(body + 14, body + bodySize);
            }
        }
        at += 2 + length;
    }
    if (expected == 0 || damaged || std::find(seen.begin(), seen.end(), false) != seen.end())
        return false;
    profile->clear();
    for (const std::vector<uint8_t>& part : parts)
        profile->insert(profile->end(), part.begin(), part.end());
    return true;
}

// The iCCP chunk before the first IDAT: a keyword of 1 to 79 bytes, a zero, compression method 0,
// then the zlib stream of the profile.
bool FindPngProfile(const uint8_t* data, size_t size, std::vector<uint8_t>* profile, StoredColours* stored)
{
    // IHDR comes first: its colour type 0 or 4 is grey (with alpha).
    if (size >= 33 && std::memcmp(data + 12, "IHDR", 4) == 0)
        *stored = data[25] == 0 || data[25] == 4 ? StoredColours::kGrey : StoredColours::kRgb;
    size_t at = 8;
    while (at + 12 <= size) {
        const uint32_t length = LoadBE32(data + at);
        const uint8_t* type = data + at + 4;
        if (length > size - at - 12)
            return false;
        if (std::memcmp(type, "IDAT", 4) == 0 || std::memcmp(type, "IEND", 4) == 0)
            return false;
        if (std::memcmp(type, "iCCP", 4) == 0) {
            const uint8_t* body = data + at + 8;
            const uint8_t* nul = static_cast<const uint8_t*>(std::memchr(body, 0, std::min<size_t>(length, 80)));
            if (!nul || nul == body || static_cast<size_t>(nul - body) + 2 > length || nul[1] != 0)
                return false;
            const uint8_t* stream = nul + 2;
            const size_t streamSize = length - static_cast<size_t>(stream - body);
            z_stream z{};
            if (inflateInit(&z) != Z_OK)
                return false;
            z.next_in = const_cast<Bytef*>(stream);
            z.avail_in = static_cast<uInt>(streamSize);
            profile->clear();
            uint8_t chunk[16384];
            int result = Z_OK;
            while (result == Z_OK) {
                z.next_out = chunk;
                z.avail_out = sizeof(chunk);
                result = inflate(&z, Z_NO_FLUSH);
                const size_t produced = sizeof(chunk) - z.avail_out;
                if (profile->size() + produced > kMaxEmbeddedProfileBytes)
                    result = Z_MEM_ERROR;
                else
                    profile->insert(profile->end(), chunk, chunk + produced);
                if (result == Z_OK && produced == 0 && z.avail_in == 0)
                    result = Z_DATA_ERROR;
            }
            inflateEnd(&z);
            return result == Z_STREAM_END && !profile->empty();
        }
        at += 12 + static_cast<size_t>(length);
    }
    return false;
}

// A TIFF's photometric interpretation: 0 and 1 grey, 5 separated (ink; CMYK unless InkSet says
// otherwise), everything else colour.
StoredColours TiffStoredColours(const TagTree& tree)
{
    const TagEntry* photometric = tree.main.Find(262);
    if (!photometric || photometric->type != 3 || photometric->value.size() < 2)
        return StoredColours::kRgb;
    const uint16_t kind = tree.Load16(photometric->value.data());
    if (kind == 0 || kind == 1)
        return StoredColours::kGrey;
    if (kind != 5)
        return StoredColours::kRgb;
    const TagEntry* inkSet = tree.main.Find(332);
    const bool cmyk = !inkSet || inkSet->type != 3 || inkSet->value.size() < 2 || tree.Load16(inkSet->value.data()) == 1;
    return cmyk ? StoredColours::kCmyk : StoredColours::kRgb;
}

bool FindTiffProfile(const ContainerInfo& info, std::vector<uint8_t>* profile, StoredColours* stored)
{
    if (!info.hasTree)
        return false;
    *stored = TiffStoredColours(info.tree);
    for (const TagEntry& entry : info.tree.main.entries)
        if (entry.tag == kTiffIccProfileTag && (entry.type == 1 || entry.type == 7) && !entry.value.empty() &&
            entry.value.size() <= kMaxEmbeddedProfileBytes) {
            *profile = entry.value;
            return true;
        }
    return false;
}

struct ProfileCloser {
    void operator()(void* profile) const { cmsCloseProfile(profile); }
};
struct TransformDeleter {
    void operator()(void* transform) const { cmsDeleteTransform(transform); }
};
using ProfileHandle = std::unique_ptr<void, ProfileCloser>;
using TransformHandle = std::unique_ptr<void, TransformDeleter>;

// The lcms2 colour space a picture stored as `stored` can be described by, with an RGB profile also
// taken for a grey picture.
bool ProfileFitsPicture(cmsColorSpaceSignature space, StoredColours stored)
{
    switch (stored) {
    case StoredColours::kRgb: return space == cmsSigRgbData;
    case StoredColours::kGrey: return space == cmsSigRgbData || space == cmsSigGrayData;
    case StoredColours::kCmyk: return space == cmsSigCmykData;
    }
    return false;
}

// The lcms2 input format of a decoded 8-bit image whose profile has colour space `space`: BGRA for
// RGB, the blue byte of BGRA for grey, four ink bytes for CMYK.
cmsUInt32Number InputFormatFor(cmsColorSpaceSignature space)
{
    if (space == cmsSigGrayData)
        return COLORSPACE_SH(PT_GRAY) | CHANNELS_SH(1) | BYTES_SH(1) | EXTRA_SH(3);
    if (space == cmsSigCmykData)
        return TYPE_CMYK_8;
    return TYPE_BGRA_8;
}

// A transform from the profile's space to sRGB for a picture stored as `stored`, reading the
// format InputFormatFor gives (or TYPE_RGB_8 for an RGB profile with `packedRgb`) and writing BGRA
// (or packed RGB), or null. *space (when given) is the profile's colour space.
TransformHandle MakeTransformToSrgb(const std::vector<uint8_t>& profile, StoredColours stored, bool packedRgb,
                                    cmsColorSpaceSignature* space = nullptr)
{
    if (profile.size() > kMaxEmbeddedProfileBytes || WholeProfileLength(profile.data(), profile.size()) != profile.size())
        return nullptr;
    ProfileHandle source(cmsOpenProfileFromMem(profile.data(), static_cast<cmsUInt32Number>(profile.size())));
    if (!source || !ProfileFitsPicture(cmsGetColorSpace(source.get()), stored))
        return nullptr;
    const cmsProfileClassSignature kind = cmsGetDeviceClass(source.get());
    if (kind != cmsSigInputClass && kind != cmsSigDisplayClass && kind != cmsSigOutputClass &&
        kind != cmsSigColorSpaceClass)
        return nullptr;
    ProfileHandle srgb(cmsCreate_sRGBProfile());
    if (!srgb)
        return nullptr;
    const cmsColorSpaceSignature own = cmsGetColorSpace(source.get());
    if (space)
        *space = own;
    const bool packed = packedRgb && own == cmsSigRgbData;
    // No cache: one transform serves the rows of several threads at once.
    return TransformHandle(cmsCreateTransform(source.get(), packed ? TYPE_RGB_8 : InputFormatFor(own), srgb.get(),
                                              packed ? TYPE_RGB_8 : TYPE_BGRA_8, INTENT_PERCEPTUAL, cmsFLAGS_NOCACHE));
}

}  // namespace

size_t WholeProfileLength(const uint8_t* data, size_t size)
{
    constexpr size_t kHeaderBytes = 128;
    if (!data || size < kHeaderBytes + 4 || std::memcmp(data + 36, "acsp", 4) != 0)
        return 0;
    const uint64_t stated = LoadBE32(data);
    const uint64_t tags = LoadBE32(data + kHeaderBytes);
    if (stated > size || stated < kHeaderBytes + 4 || kHeaderBytes + 4 + tags * 12 > stated)
        return 0;
    for (uint64_t i = 0; i < tags; ++i) {
        const uint8_t* entry = data + kHeaderBytes + 4 + i * 12;
        if (uint64_t{LoadBE32(entry + 4)} + LoadBE32(entry + 8) > stated)
            return 0;
    }
    return static_cast<size_t>(stated);
}

bool FindEmbeddedProfile(const uint8_t* data, size_t size, std::vector<uint8_t>* profile, StoredColours* stored)
{
    StoredColours ignored = StoredColours::kRgb;
    if (!stored)
        stored = &ignored;
    *stored = StoredColours::kRgb;
    if (!data || !profile || size < 8)
        return false;
    std::vector<uint8_t> found;
    bool haveProfile = false;
    static const uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (data[0] == 0xFF && data[1] == 0xD8) {
        haveProfile = FindJpegProfile(data, size, &found, stored);
    } else if (std::memcmp(data, kPngSignature, 8) == 0) {
        haveProfile = FindPngProfile(data, size, &found, stored);
    } else {
        const ContainerInfo info = InspectContainer(data, size);
        haveProfile = info.kind == ContainerKind::Tiff && FindTiffProfile(info, &found, stored);
    }
    if (!haveProfile || found.size() > kMaxEmbeddedProfileBytes)
        return false;
    const size_t length = WholeProfileLength(found.data(), found.size());
    if (length == 0)
        return false;
    found.resize(length);
    *profile = std::move(found);
    return true;
}

bool ReadEmbeddedProfile(const std::filesystem::path& path, std::vector<uint8_t>* profile, StoredColours* stored)
{
    if (stored)
        *stored = StoredColours::kRgb;
    std::vector<uint8_t> head;
    if (!ReadJpegHead(path, &head) || head.size() < 2)
        return false;
    if (head[0] == 0xFF && head[1] == 0xD8)
        return FindEmbeddedProfile(head.data(), head.size(), profile, stored);
    std::vector<uint8_t> whole;
    return ReadWholeFile(path, &whole, kMaxProfileFileBytes) &&
           FindEmbeddedProfile(whole.data(), whole.size(), profile, stored);
}

bool ProfileIsRgb(const std::vector<uint8_t>& profile)
{
    return profile.size() >= 20 && std::memcmp(profile.data() + 16, "RGB ", 4) == 0;
}

ProfileUse ClassifyProfile(const std::vector<uint8_t>& profile, StoredColours stored)
{
    cmsColorSpaceSignature space = cmsSigRgbData;
    const TransformHandle transform = MakeTransformToSrgb(profile, stored, true, &space);
    if (!transform)
        return ProfileUse::kUnusable;
    if (space != cmsSigRgbData)
        return ProfileUse::kConvert;
    // A grid through the cube, its ends and every grey: a profile that moves none of them by more
    // than the rounding of two implementations of the same curves describes sRGB pixels.
    std::vector<uint8_t> in;
    for (int r = 0; r < 256; r += 15)
        for (int g = 0; g < 256; g += 15)
            for (int b = 0; b < 256; b += 15)
                in.insert(in.end(), {static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b)});
    for (int v = 0; v < 256; ++v)
        in.insert(in.end(), {static_cast<uint8_t>(v), static_cast<uint8_t>(v), static_cast<uint8_t>(v)});
    std::vector<uint8_t> out(in.size());
    cmsDoTransform(transform.get(), in.data(), out.data(), static_cast<cmsUInt32Number>(in.size() / 3));
    for (size_t i = 0; i < in.size(); ++i)
        if (std::abs(in[i] - out[i]) > 1)
            return ProfileUse::kConvert;
    return ProfileUse::kSrgb;
}

bool ConvertBgra8ToSrgb(const std::vector<uint8_t>& profile, PixelBuffer* image, StoredColours stored)
{
    if (!image || !image->data || image->width < 1 || image->height < 1)
        return false;
    const TransformHandle transform = MakeTransformToSrgb(profile, stored, false);
    if (!transform)
        return false;
    const size_t rowBytes = static_cast<size_t>(image->width) * 4;
    const bool opaque = stored == StoredColours::kCmyk;
    // Each band converts its rows through a row of its own and puts back colour only: the alpha
    // stays (ink pictures have none and become opaque).
    std::atomic<bool> failed{false};
    ParallelRows(image->height, 64, [&](int64_t first, int64_t end) {
        std::unique_ptr<uint8_t[]> row(new (std::nothrow) uint8_t[rowBytes]);
        if (!row) {
            failed = true;
            return;
        }
        for (int64_t y = first; y < end; ++y) {
            uint8_t* pixels = image->data + rowBytes * static_cast<size_t>(y);
            cmsDoTransform(transform.get(), pixels, row.get(), static_cast<cmsUInt32Number>(image->width));
            for (size_t x = 0; x < rowBytes; x += 4) {
                std::memcpy(pixels + x, row.get() + x, 3);
                if (opaque)
                    pixels[x + 3] = 255;
            }
        }
    });
    return !failed;
}
