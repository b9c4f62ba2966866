#include "formats/raw_develop.h"

#include <libraw/libraw.h>

#include <cstring>
#include <new>

namespace {

// Above this size LibRaw reads through a file stream instead of a memory buffer.
constexpr INT64 kMaxBufferedRawBytes = 250LL * 1024 * 1024;

constexpr const char* kRawExtensions[] = {".nef", ".cr2", ".crw", ".orf", ".mrw", ".raf", ".pef", ".dcr",
                                          ".srf", ".erf", ".dng", ".raw", ".arw", ".rw2", ".srw"};

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

// The LibRaw object is several hundred kilobytes: it lives on the heap, not on a thread's stack.
std::unique_ptr<LibRaw> MakeLibRaw()
{
    return std::unique_ptr<LibRaw>(new (std::nothrow) LibRaw(0));
}

}  // namespace

std::recursive_mutex& LibRawLock()
{
    static std::recursive_mutex lock;
    return lock;
}

bool IsRawFileName(std::string_view path)
{
    size_t i = path.size();
    while (i > 0) {
        char c = path[i - 1];
        if (c == '/')
            return false;
        if (c == '.')
            break;
        --i;
    }
    if (i == 0)
        return false;
    std::string_view extension = path.substr(i - 1);
    if (extension.size() > 9)
        return false;
    for (const char* candidate : kRawExtensions)
        if (EqualsIgnoringAsciiCase(extension, candidate))
            return true;
    return false;
}

bool DevelopRawFile(const std::filesystem::path& path, PixelBuffer* buffer, int* flip)
{
    std::lock_guard<std::recursive_mutex> hold(LibRawLock());
    std::unique_ptr<LibRaw> raw = MakeLibRaw();
    if (!raw || !IsRawFileName(path.native()))
        return false;
    libraw_output_params_t& params = raw->imgdata.params;
    params.highlight = 0;
    params.use_auto_wb = 0;
    params.use_camera_wb = 1;
    params.output_color = 2;
    params.user_qual = 3;
    if (raw->open_file(path.c_str(), kMaxBufferedRawBytes) != LIBRAW_SUCCESS)
        return false;
    if (raw->unpack() != LIBRAW_SUCCESS || raw->dcraw_process() != LIBRAW_SUCCESS || !raw->imgdata.image)
        return false;
    // The processed array is iwidth x iheight (equal to the output size unless LibRaw halved it).
    const int width = raw->imgdata.sizes.iwidth;
    const int height = raw->imgdata.sizes.iheight;
    PixelBuffer developed;
    InitPixelBuffer(&developed);
    if (!AllocBgra16Buffer(&developed, width, height))
        return false;
    const ushort(*image)[4] = raw->imgdata.image;
    Bgra16Pixel* out = Bgra16Pixels(&developed);
    const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
    for (size_t i = 0; i < count; ++i) {
        out[i].r = image[i][0];
        out[i].g = image[i][1];
        out[i].b = image[i][2];
        out[i].a = 0xFFFF;
    }
    if (flip)
        *flip = raw->imgdata.sizes.flip;
    raw->recycle();
    FreePixelBuffer(buffer);
    *buffer = developed;
    return true;
}

std::unique_ptr<uint8_t[]> ReadRawThumbnail(const std::filesystem::path& path, uint32_t* length, uint32_t* kind,
                                            int* flip)
{
    std::lock_guard<std::recursive_mutex> hold(LibRawLock());
    std::unique_ptr<LibRaw> raw = MakeLibRaw();
    if (!raw || !IsRawFileName(path.native()))
        return nullptr;
    if (raw->open_file(path.c_str(), kMaxBufferedRawBytes) != LIBRAW_SUCCESS)
        return nullptr;
    if (raw->unpack_thumb() != LIBRAW_SUCCESS)
        return nullptr;
    const libraw_thumbnail_t& thumb = raw->imgdata.thumbnail;
    if (!thumb.thumb || thumb.tlength == 0)
        return nullptr;
    const bool bitmap = thumb.tformat == LIBRAW_THUMBNAIL_BITMAP;
    // A bitmap preview travels with its size in front: u16 width, u16 height, then the triples.
    if (bitmap && (thumb.twidth == 0 || thumb.theight == 0 ||
                   static_cast<uint64_t>(thumb.twidth) * thumb.theight * 3 != thumb.tlength))
        return nullptr;
    const uint32_t prefix = bitmap ? 4 : 0;
    const uint64_t total = static_cast<uint64_t>(thumb.tlength) + prefix;
    if (total > UINT32_MAX)
        return nullptr;
    std::unique_ptr<uint8_t[]> copy(new (std::nothrow) uint8_t[total]);
    if (!copy) {
        raw->recycle();
        return nullptr;
    }
    if (bitmap) {
        copy[0] = static_cast<uint8_t>(thumb.twidth);
        copy[1] = static_cast<uint8_t>(thumb.twidth >> 8);
        copy[2] = static_cast<uint8_t>(thumb.theight);
        copy[3] = static_cast<uint8_t>(thumb.theight >> 8);
    }
    std::memcpy(copy.get() + prefix, thumb.thumb, thumb.tlength);
    *length = static_cast<uint32_t>(total);
    *kind = thumb.tformat == LIBRAW_THUMBNAIL_JPEG ? kRawPreviewJpeg : bitmap ? kRawPreviewBitmap : kRawPreviewOther;
    if (flip)
        *flip = raw->imgdata.sizes.flip;
    raw->recycle();
    return copy;
}

bool ReadRawFileFacts(const std::filesystem::path& path, RawFileFacts* facts)
{
    std::lock_guard<std::recursive_mutex> hold(LibRawLock());
    std::unique_ptr<LibRaw> raw = MakeLibRaw();
    if (!raw || !IsRawFileName(path.native()))
        return false;
    if (raw->open_file(path.c_str(), kMaxBufferedRawBytes) != LIBRAW_SUCCESS)
        return false;
    const libraw_data_t& d = raw->imgdata;
    facts->make.assign(d.idata.make, strnlen(d.idata.make, sizeof(d.idata.make)));
    facts->model.assign(d.idata.model, strnlen(d.idata.model, sizeof(d.idata.model)));
    facts->flashUsed = d.color.flash_used;
    facts->canonEv = d.color.canon_ev;
    facts->isoSpeed = d.other.iso_speed;
    facts->shutter = d.other.shutter;
    facts->aperture = d.other.aperture;
    facts->focalLength = d.other.focal_len;
    facts->width = d.sizes.width;
    facts->height = d.sizes.height;
    std::memcpy(facts->gps, d.other.gpsdata, sizeof(facts->gps));
    facts->timestamp = static_cast<int64_t>(d.other.timestamp);
    facts->flip = d.sizes.flip;
    raw->recycle();
    return true;
}
