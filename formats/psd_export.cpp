#include "formats/psd_export.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "core/byte_io.h"
#include "core/colour.h"
#include "core/compositing.h"
#include "core/document.h"
#include "core/safe_file.h"

namespace {

// The largest side a version-1 document may have.
constexpr int32_t kPsdMaxSide = 30000;
constexpr size_t kLayerRecordBytes = 118;

void PutBE16(std::vector<uint8_t>& out, uint16_t v)
{
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}

void PutBE32(std::vector<uint8_t>& out, uint32_t v)
{
    PutBE16(out, static_cast<uint16_t>(v >> 16));
    PutBE16(out, static_cast<uint16_t>(v));
}

void PutText(std::vector<uint8_t>& out, const char* text)
{
    out.insert(out.end(), text, text + std::strlen(text));
}

// Everything before the merged planes: header, empty colour-mode and resource sections, and the
// layer and mask section with its one layer.
std::vector<uint8_t> BuildHeadAndLayer(const PixelBuffer* pixels)
{
    const uint32_t w = static_cast<uint32_t>(pixels->width), h = static_cast<uint32_t>(pixels->height);
    const uint32_t n = w * h;
    const uint32_t L = PsdLayerChannelLength(n);
    std::vector<uint8_t> out;
    out.reserve(26 + 12 + 2 + kLayerRecordBytes + 4 * static_cast<size_t>(L) + 16);
    PutText(out, "8BPS");
    PutBE16(out, 1);
    out.insert(out.end(), 6, 0);
    PutBE16(out, 4);
    PutBE32(out, h);
    PutBE32(out, w);
    PutBE16(out, 8);
    PutBE16(out, 3);
    PutBE32(out, 0);  // colour mode data
    PutBE32(out, 0);  // image resources
    PutBE32(out, 4 * L + 128);
    PutBE32(out, 4 * L + 120);
    PutBE16(out, 0xFFFF);  // -1: the first alpha channel is the merged result's transparency

    const size_t record = out.size();
    PutBE32(out, 0);
    PutBE32(out, 0);
    PutBE32(out, h);
    PutBE32(out, w);
    PutBE16(out, 4);
    for (int16_t id : {-1, 0, 1, 2}) {
        PutBE16(out, static_cast<uint16_t>(id));
        PutBE32(out, L);
    }
    PutText(out, "8BIMnorm");
    out.push_back(255);   // opacity
    out.push_back(0);     // clipping
    out.push_back(0x20);  // flags
    out.push_back(0);     // filler
    PutBE32(out, 60);     // extra data
    PutBE32(out, 0);      // layer mask data
    PutBE32(out, 40);     // blending ranges
    for (int i = 0; i < 10; ++i) {
        out.push_back(0);
        out.push_back(0);
        out.push_back(255);
        out.push_back(255);
    }
    out.push_back(5);
    PutText(out, "Layer");
    out.insert(out.end(), 6, 0);
    if (out.size() - record != kLayerRecordBytes)
        return {};

    // Channel data in the order of the entries: alpha, red, green, blue (BGRA byte 3, 2, 1, 0).
    for (int byte : {3, 2, 1, 0}) {
        PutBE16(out, 0);
        for (uint32_t i = 0; i < n; ++i)
            out.push_back(pixels->data[static_cast<size_t>(i) * 4 + byte]);
        if (n & 1)
            out.push_back(0);
    }
    PutBE32(out, 0);  // global layer mask
    PutBE16(out, 0);  // merged image: raw
    return out;
}

// The merged image of a document with transparency holds its colours blended over white (readers
// divide that out again); the layer keeps the straight colours.
uint8_t MergedColour(const uint8_t* bgra, int byte)
{
    const uint32_t alpha = bgra[3];
    return static_cast<uint8_t>((bgra[byte] * alpha + 255 * (255 - alpha) + 127) / 255);
}

bool WriteAll(std::FILE* file, const std::vector<uint8_t>& bytes)
{
    return bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
}

}  // namespace

bool CPSDLayerSave::Save(const std::filesystem::path& path, const PixelBuffer* image)
{
    folderNotWritable = false;
    writtenDevice = 0;
    writtenInode = 0;
    lastError.clear();
    if (!image || !image->data || image->width <= 0 || image->height <= 0 || image->width > kPsdMaxSide ||
        image->height > kPsdMaxSide)
        return false;
    ScopedPixelBuffer pixels;
    if (!DitherBgra16ToBgra8(image, pixels))
        return false;
    std::vector<uint8_t> head;
    std::vector<uint8_t> plane;
    try {
        head = BuildHeadAndLayer(pixels);
        plane.resize(static_cast<size_t>(pixels->width) * pixels->height);
    } catch (...) {
        return false;
    }
    if (head.empty())
        return false;

    SafeFileWriter writer;
    if (!writer.Open(path, replaceLinkAtName ? SafeFileWriter::LinkAtName::kReplace : SafeFileWriter::LinkAtName::kFollow)) {
        folderNotWritable = writer.FolderNotWritable();
        lastError = writer.Error();
        return false;
    }
    std::FILE* file = writer.Stream();
    bool ok = WriteAll(file, head);
    for (int byte : {2, 1, 0, 3}) {  // merged planes: red, green, blue, alpha
        for (size_t i = 0; i < plane.size(); ++i)
            plane[i] = byte == 3 ? pixels->data[i * 4 + 3] : MergedColour(pixels->data + i * 4, byte);
        ok = ok && WriteAll(file, plane);
    }
    const int writeError = errno;
    if (ok && writer.Commit()) {
        writtenDevice = writer.WrittenDevice();
        writtenInode = writer.WrittenInode();
        return true;
    }
    folderNotWritable = writer.FolderNotWritable();
    lastError = ok ? writer.Error() : "cannot write " + path.string() + ": " + std::strerror(writeError ? writeError : EIO);
    return false;
}

bool CPSDLayerSave::SaveDocument(const std::filesystem::path& path, const COVDoc& document)
{
    if (document.LayerCount() == 0)
        return false;
    // The display composite works over an opaque background and never sets alpha; a file needs
    // the document's real coverage.
    ScopedPixelBuffer merged;
    if (!CompositeLayersWithAlpha(document, merged))
        return false;
    return Save(path, merged);
}
