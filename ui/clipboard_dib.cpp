#include "ui/clipboard_dib.h"

#include <cstring>
#include <utility>

namespace {

void PutU16(std::string* out, uint16_t v)
{
    out->push_back(static_cast<char>(v & 0xFF));
    out->push_back(static_cast<char>(v >> 8));
}

void PutU32(std::string* out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out->push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

uint32_t GetU32(std::string_view data, size_t at)
{
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<uint8_t>(data[at + static_cast<size_t>(i)]);
    return v;
}

}  // namespace

std::string MakeDib32(const PixelBuffer* bgra8, bool topDown)
{
    if (!bgra8 || !bgra8->data || bgra8->width <= 0 || bgra8->height <= 0)
        return {};
    const uint64_t rowBytes = static_cast<uint64_t>(bgra8->width) * 4;
    const uint64_t pixelBytes = rowBytes * static_cast<uint64_t>(bgra8->height);
    if (pixelBytes + kDibInfoHeaderSize + kBmpFileHeaderSize > UINT32_MAX)
        return {};
    std::string out;
    out.reserve(kDibInfoHeaderSize + pixelBytes);
    PutU32(&out, kDibInfoHeaderSize);
    PutU32(&out, static_cast<uint32_t>(bgra8->width));
    PutU32(&out, static_cast<uint32_t>(topDown ? -bgra8->height : bgra8->height));
    PutU16(&out, 1);
    PutU16(&out, 32);
    PutU32(&out, 0);  // no compression: the fourth byte is alpha
    PutU32(&out, static_cast<uint32_t>(pixelBytes));
    for (int i = 0; i < 4; ++i)
        PutU32(&out, 0);
    for (int row = 0; row < bgra8->height; ++row) {
        const int y = topDown ? row : bgra8->height - 1 - row;
        out.append(reinterpret_cast<const char*>(Bgra8PixelAddress(bgra8, 0, y)), static_cast<size_t>(rowBytes));
    }
    return out;
}

std::string MakeBmpFile32(const PixelBuffer* bgra8)
{
    const std::string dib = MakeDib32(bgra8, false);
    if (dib.empty())
        return {};
    std::string out = "BM";
    PutU32(&out, static_cast<uint32_t>(kBmpFileHeaderSize + dib.size()));
    PutU32(&out, 0);
    PutU32(&out, kBmpFileHeaderSize + kDibInfoHeaderSize);
    out += dib;
    return out;
}

bool BmpFileToDib(std::string_view file, std::string* dib)
{
    std::string block(file);
    if (!BmpFileToDibInPlace(&block))
        return false;
    *dib = std::move(block);
    return true;
}

bool BmpFileToDibInPlace(std::string* data)
{
    const std::string_view file(*data);
    if (file.size() < kBmpFileHeaderSize + 4 || file[0] != 'B' || file[1] != 'M')
        return false;
    const uint64_t pixelOffset = GetU32(file, 10);
    const uint64_t headerSize = GetU32(file, kBmpFileHeaderSize);
    if (pixelOffset < kBmpFileHeaderSize + headerSize || pixelOffset > file.size())
        return false;
    const uint32_t pixelBytes = static_cast<uint32_t>(file.size() - pixelOffset);
    data->erase(0, kBmpFileHeaderSize);
    if (headerSize >= kDibInfoHeaderSize) {
        // Files may keep colour masks or a palette between header and pixels, or leave the image
        // size at 0; the block's reader takes the pixels as its last image-size bytes.
        for (int i = 0; i < 4; ++i)
            (*data)[20 + static_cast<size_t>(i)] = static_cast<char>((pixelBytes >> (8 * i)) & 0xFF);
    }
    return true;
}
