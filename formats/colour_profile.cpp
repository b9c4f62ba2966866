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
#include "core/vector_clones.h"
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

}  // namespace

// The two profiles nearly every converted photo carries, done by tables a few times faster than
// lcms2's general 8-bit path, which unpacks, evaluates and packs every pixel through a pipeline:
// a grey profile by its 256 levels as the transform itself gives them, and a matrix-shaper RGB
// profile (curves, then a matrix, as lcms2 applies such a profile for every intent) by its curves, one
// matrix into linear sRGB and sRGB's own curve, within a level of the transform.
struct SrgbTables {
    static constexpr int kSteps = 16384;  // linear light steps of the sRGB encoding table

    bool grey = false;
    uint8_t greyLevels[256][3] = {};  // blue, green and red of each grey level
    float linear[3][256] = {};        // red, green and blue codes in linear light
    float matrix[3][3] = {};          // linear profile RGB to linear sRGB, rows red, green, blue
    uint8_t encoded[kSteps + 1] = {};
};

namespace {

// Curves then a matrix: the profile's colorant tags and tone curves describe it, and no table of
// the kinds lcms2 prefers for the perceptual intent (A2B0, D2B0) is there.
std::shared_ptr<const SrgbTables> MatrixShaperTables(cmsHPROFILE source, cmsHPROFILE srgb)
{
    if (!cmsIsMatrixShaper(source) || cmsIsTag(source, cmsSigAToB0Tag) || cmsIsTag(source, cmsSigDToB0Tag) ||
        !cmsIsMatrixShaper(srgb))
        return nullptr;
    const cmsTagSignature colorants[3] = {cmsSigRedColorantTag, cmsSigGreenColorantTag, cmsSigBlueColorantTag};
    const cmsTagSignature curves[3] = {cmsSigRedTRCTag, cmsSigGreenTRCTag, cmsSigBlueTRCTag};
    double from[3][3], to[3][3];  // XYZ (rows) of each colorant (columns)
    for (int c = 0; c < 3; ++c) {
        const auto* a = static_cast<const cmsCIEXYZ*>(cmsReadTag(source, colorants[c]));
        const auto* b = static_cast<const cmsCIEXYZ*>(cmsReadTag(srgb, colorants[c]));
        if (!a || !b)
            return nullptr;
        from[0][c] = a->X, from[1][c] = a->Y, from[2][c] = a->Z;
        to[0][c] = b->X, to[1][c] = b->Y, to[2][c] = b->Z;
    }
    const double det = to[0][0] * (to[1][1] * to[2][2] - to[1][2] * to[2][1]) -
                       to[0][1] * (to[1][0] * to[2][2] - to[1][2] * to[2][0]) +
                       to[0][2] * (to[1][0] * to[2][1] - to[1][1] * to[2][0]);
    if (!(std::abs(det) > 1e-9))
        return nullptr;
    double inverse[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            const int r0 = (j + 1) % 3, r1 = (j + 2) % 3, c0 = (i + 1) % 3, c1 = (i + 2) % 3;
            inverse[i][j] = (to[r0][c0] * to[r1][c1] - to[r0][c1] * to[r1][c0]) / det;
        }
    auto tables = std::make_shared<SrgbTables>();
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            double sum = 0;
            for (int k = 0; k < 3; ++k)
                sum += inverse[i][k] * from[k][j];
            tables->matrix[i][j] = static_cast<float>(sum);
        }
    for (int c = 0; c < 3; ++c) {
        const auto* curve = static_cast<const cmsToneCurve*>(cmsReadTag(source, curves[c]));
        if (!curve)
            return nullptr;
        for (int v = 0; v < 256; ++v)
            tables->linear[c][v] = cmsEvalToneCurveFloat(curve, static_cast<cmsFloat32Number>(v / 255.0));
    }
    const auto* srgbCurve = static_cast<const cmsToneCurve*>(cmsReadTag(srgb, cmsSigRedTRCTag));
    cmsToneCurve* encode = srgbCurve ? cmsReverseToneCurve(srgbCurve) : nullptr;
    if (!encode)
        return nullptr;
    for (int i = 0; i <= SrgbTables::kSteps; ++i) {
        const float level = cmsEvalToneCurveFloat(encode, static_cast<cmsFloat32Number>(i) / SrgbTables::kSteps);
        tables->encoded[i] = static_cast<uint8_t>(std::clamp(level, 0.0f, 1.0f) * 255.0f + 0.5f);
    }
    cmsFreeToneCurve(encode);
    return tables;
}

// A transform from the profile's space to sRGB for a picture stored as `stored`, reading the
// format InputFormatFor gives and writing BGRA, or null; *fast (when asked for), when the profile is
// one of the kinds SrgbTables does, its tables. *space is the profile's colour space.
TransformHandle MakeTransformToSrgb(const std::vector<uint8_t>& profile, StoredColours stored,
                                    cmsColorSpaceSignature* space, std::shared_ptr<const SrgbTables>* fast)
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
    *space = cmsGetColorSpace(source.get());
    // No cache: one transform serves the rows of several threads at once.
    TransformHandle transform(cmsCreateTransform(source.get(), InputFormatFor(*space), srgb.get(), TYPE_BGRA_8,
                                                 INTENT_PERCEPTUAL, cmsFLAGS_NOCACHE));
    if (!fast)
        return transform;
    fast->reset();
    if (transform && *space == cmsSigRgbData) {
        *fast = MatrixShaperTables(source.get(), srgb.get());
    } else if (transform && *space == cmsSigGrayData) {
        auto tables = std::make_shared<SrgbTables>();
        tables->grey = true;
        uint8_t levels[256 * 4], out[256 * 4];
        for (int v = 0; v < 256; ++v)
            std::fill_n(levels + 4 * v, 4, static_cast<uint8_t>(v));
        cmsDoTransform(transform.get(), levels, out, 256);
        for (int v = 0; v < 256; ++v)
            std::copy_n(out + 4 * v, 3, tables->greyLevels[v]);
        *fast = std::move(tables);
    }
    return transform;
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

namespace {

// What an RGB profile's transform means for 8-bit pixels: a grid through the cube, its ends and
// every grey; a profile that moves none of them by more than the rounding of two implementations
// of the same curves describes sRGB pixels. The transform itself judges, not the tables.
ProfileUse JudgeRgbTransform(cmsHTRANSFORM transform)
{
    std::vector<uint8_t> in;
    for (int r = 0; r < 256; r += 15)
        for (int g = 0; g < 256; g += 15)
            for (int b = 0; b < 256; b += 15)
                in.insert(in.end(), {static_cast<uint8_t>(b), static_cast<uint8_t>(g), static_cast<uint8_t>(r), 255});
    for (int v = 0; v < 256; ++v)
        in.insert(in.end(), {static_cast<uint8_t>(v), static_cast<uint8_t>(v), static_cast<uint8_t>(v), 255});
    std::vector<uint8_t> out(in.size());
    cmsDoTransform(transform, in.data(), out.data(), static_cast<cmsUInt32Number>(in.size() / 4));
    for (size_t i = 0; i < in.size(); i += 4)
        for (size_t c = 0; c < 3; ++c)
            if (std::abs(in[i + c] - out[i + c]) > 1)
                return ProfileUse::kConvert;
    return ProfileUse::kSrgb;
}

}  // namespace

ProfileUse SrgbConversion::Prepare(const std::vector<uint8_t>& profile, StoredColours stored)
{
    transform_.reset();
    fast_.reset();
    ink_ = false;
    cmsColorSpaceSignature space = cmsSigRgbData;
    std::shared_ptr<const SrgbTables> fast;
    TransformHandle transform = MakeTransformToSrgb(profile, stored, &space, &fast);
    if (!transform)
        return ProfileUse::kUnusable;
    const ProfileUse use = space == cmsSigRgbData ? JudgeRgbTransform(transform.get()) : ProfileUse::kConvert;
    transform_ = std::shared_ptr<void>(transform.release(), TransformDeleter());
    fast_ = std::move(fast);
    ink_ = space == cmsSigCmykData;
    return use;
}

namespace {

DV_VECTOR_CLONES("default", "avx2")
void MatrixShaperPixels(const SrgbTables& t, const uint8_t* __restrict in, uint8_t* __restrict out, int count)
{
    constexpr float kSteps = SrgbTables::kSteps;
    const auto encode = [&](float v) { return t.encoded[static_cast<int>(std::clamp(v, 0.0f, 1.0f) * kSteps + 0.5f)]; };
    for (int i = 0; i < count; ++i, in += 4, out += 4) {
        const float r = t.linear[0][in[2]], g = t.linear[1][in[1]], b = t.linear[2][in[0]];
        out[2] = encode(t.matrix[0][0] * r + t.matrix[0][1] * g + t.matrix[0][2] * b);
        out[1] = encode(t.matrix[1][0] * r + t.matrix[1][1] * g + t.matrix[1][2] * b);
        out[0] = encode(t.matrix[2][0] * r + t.matrix[2][1] * g + t.matrix[2][2] * b);
    }
}

}  // namespace

void SrgbConversion::ConvertPixels(const uint8_t* in, uint8_t* out, int count) const
{
    if (count <= 0)
        return;
    if (fast_ && fast_->grey) {
        for (int i = 0; i < count; ++i)
            std::memcpy(out + 4 * i, fast_->greyLevels[in[4 * i]], 3);
    } else if (fast_) {
        MatrixShaperPixels(*fast_, in, out, count);
    } else if (transform_) {
        cmsDoTransform(transform_.get(), in, out, static_cast<cmsUInt32Number>(count));
    }
}

ProfileUse ClassifyProfile(const std::vector<uint8_t>& profile, StoredColours stored)
{
    cmsColorSpaceSignature space = cmsSigRgbData;
    const TransformHandle transform = MakeTransformToSrgb(profile, stored, &space, nullptr);
    if (!transform)
        return ProfileUse::kUnusable;
    return space == cmsSigRgbData ? JudgeRgbTransform(transform.get()) : ProfileUse::kConvert;
}

bool ConvertBgra8ToSrgb(const std::vector<uint8_t>& profile, PixelBuffer* image, StoredColours stored)
{
    SrgbConversion conversion;
    return conversion.Prepare(profile, stored) != ProfileUse::kUnusable && ConvertBgra8ToSrgb(conversion, image);
}

bool ConvertBgra8ToSrgb(const SrgbConversion& conversion, PixelBuffer* image)
{
    if (!image || !image->data || image->width < 1 || image->height < 1 || !conversion.Ready())
        return false;
    const size_t rowBytes = static_cast<size_t>(image->width) * 4;
    const bool opaque = conversion.FromInk();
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
            conversion.ConvertPixels(pixels, row.get(), image->width);
            for (size_t x = 0; x < rowBytes; x += 4) {
                std::memcpy(pixels + x, row.get() + x, 3);
                if (opaque)
                    pixels[x + 3] = 255;
            }
        }
    });
    return !failed;
}
