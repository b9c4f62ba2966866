#include "formats/colour_profile.h"

#include <lcms2.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "core/byte_io.h"
#include "formats/metadata_container.h"

namespace {

constexpr uint16_t kTiffIccProfileTag = 34675;
// The metadata reader reads whole PNG and TIFF files under the same bound.
constexpr uint64_t kMaxProfileFileBytes = 1ULL << 31;

// APP2 segments "ICC_PROFILE\0", sequence number, count, then that part's bytes; the parts may come
// in any order, and every one of 1..count must be there exactly once.
bool FindJpegProfile(const uint8_t* data, size_t size, std::vector<uint8_t>* profile)
{
    static const uint8_t kSignature[12] = {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0};
    std::vector<std::vector<uint8_t>> parts;
    int expected = 0;
    size_t at = 2;
    while (at + 4 <= size) {
        if (data[at] != 0xFF)
            return false;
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
        if (marker == 0xE2 && bodySize > 14 && std::memcmp(body, kSignature, 12) == 0) {
            const int sequence = body[12], count = body[13];
            if (count == 0 || sequence == 0 || sequence > count || (expected != 0 && count != expected))
                return false;
            expected = count;
            parts.resize(static_cast<size_t>(count));
            std::vector<uint8_t>& part = parts[static_cast<size_t>(sequence - 1)];
            if (!part.empty())
                return false;
            part.assign(body + 14, body + bodySize);
        }
        at += 2 + length;
    }
    if (expected == 0)
        return false;
    profile->clear();
    for (const std::vector<uint8_t>& part : parts) {
        if (part.empty())
            return false;
        profile->insert(profile->end(), part.begin(), part.end());
    }
    return true;
}

// The iCCP chunk before the first IDAT: a keyword of 1 to 79 bytes, a zero, compression method 0,
// then the zlib stream of the profile.
bool FindPngProfile(const uint8_t* data, size_t size, std::vector<uint8_t>* profile)
{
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

bool FindTiffProfile(const ContainerInfo& info, std::vector<uint8_t>* profile)
{
    if (!info.hasTree)
        return false;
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

// A transform from the profile's RGB space to sRGB in the given formats, or null.
TransformHandle MakeTransformToSrgb(const std::vector<uint8_t>& profile, cmsUInt32Number format, cmsUInt32Number flags)
{
    if (profile.size() < 132 || profile.size() > kMaxEmbeddedProfileBytes)
        return nullptr;
    ProfileHandle source(cmsOpenProfileFromMem(profile.data(), static_cast<cmsUInt32Number>(profile.size())));
    if (!source || cmsGetColorSpace(source.get()) != cmsSigRgbData)
        return nullptr;
    const cmsProfileClassSignature kind = cmsGetDeviceClass(source.get());
    if (kind != cmsSigInputClass && kind != cmsSigDisplayClass && kind != cmsSigOutputClass &&
        kind != cmsSigColorSpaceClass)
        return nullptr;
    ProfileHandle srgb(cmsCreate_sRGBProfile());
    if (!srgb)
        return nullptr;
    return TransformHandle(
        cmsCreateTransform(source.get(), format, srgb.get(), format, INTENT_PERCEPTUAL, flags));
}

}  // namespace

bool FindEmbeddedProfile(const uint8_t* data, size_t size, std::vector<uint8_t>* profile)
{
    if (!data || !profile || size < 8)
        return false;
    if (data[0] == 0xFF && data[1] == 0xD8)
        return FindJpegProfile(data, size, profile);
    static const uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (std::memcmp(data, kPngSignature, 8) == 0)
        return FindPngProfile(data, size, profile);
    const ContainerInfo info = InspectContainer(data, size);
    return info.kind == ContainerKind::Tiff && FindTiffProfile(info, profile);
}

bool ReadEmbeddedProfile(const std::filesystem::path& path, std::vector<uint8_t>* profile)
{
    std::vector<uint8_t> head;
    if (!ReadJpegHead(path, &head) || head.size() < 2)
        return false;
    if (head[0] == 0xFF && head[1] == 0xD8)
        return FindEmbeddedProfile(head.data(), head.size(), profile);
    std::vector<uint8_t> whole;
    return ReadWholeFile(path, &whole, kMaxProfileFileBytes) && FindEmbeddedProfile(whole.data(), whole.size(), profile);
}

ProfileUse ClassifyProfile(const std::vector<uint8_t>& profile)
{
    const TransformHandle transform = MakeTransformToSrgb(profile, TYPE_RGB_8, cmsFLAGS_NOCACHE);
    if (!transform)
        return ProfileUse::kUnusable;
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

bool ConvertBgra8ToSrgb(const std::vector<uint8_t>& profile, PixelBuffer* image)
{
    if (!image || !image->data || image->width < 1 || image->height < 1)
        return false;
    const TransformHandle transform = MakeTransformToSrgb(profile, TYPE_BGRA_8, cmsFLAGS_COPY_ALPHA);
    if (!transform)
        return false;
    const size_t rowBytes = static_cast<size_t>(image->width) * 4;
    std::unique_ptr<uint8_t[]> row(new (std::nothrow) uint8_t[rowBytes]);
    if (!row)
        return false;
    for (int y = 0; y < image->height; ++y) {
        uint8_t* pixels = image->data + rowBytes * static_cast<size_t>(y);
        cmsDoTransform(transform.get(), pixels, row.get(), static_cast<cmsUInt32Number>(image->width));
        std::memcpy(pixels, row.get(), rowBytes);
    }
    return true;
}
