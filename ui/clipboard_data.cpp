#include "ui/clipboard_data.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "core/algorithm.h"
#include "core/text16.h"
#include "platform/clipboard.h"
#include "platform/file_list_text.h"
#include "ui/clipboard_dib.h"

namespace {

std::unique_ptr<uint8_t[]> CopyBytes(const std::string& bytes, size_t* byteCount)
{
    if (bytes.empty())
        return nullptr;
    std::unique_ptr<uint8_t[]> copy(new (std::nothrow) uint8_t[bytes.size()]);
    if (!copy)
        return nullptr;
    AdviseTransparentHugePages(copy.get(), bytes.size());
    std::memcpy(copy.get(), bytes.data(), bytes.size());
    if (byteCount)
        *byteCount = bytes.size();
    return copy;
}

std::string TextBytes(UINT format)
{
    std::u16string text;
    if (!ReadClipboardText(&text))
        return {};
    std::string bytes;
    if (format == CF_UNICODETEXT) {
        bytes.assign(reinterpret_cast<const char*>(text.data()), text.size() * 2);
        bytes.append(2, '\0');
    } else {
        bytes = Utf16ToUtf8(text);
        bytes.push_back('\0');
    }
    return bytes;
}

std::string DibBytes()
{
    std::string file;
    if (ReadClipboardMime("image/bmp", &file) && BmpFileToDibInPlace(&file))
        return file;
    std::vector<uint8_t> pixels;
    int width = 0, height = 0;
    if (!ReadClipboardDecodedImage(&pixels, &width, &height))
        return {};
    PixelBuffer view{nullptr, pixels.data(), width, height, static_cast<int32_t>(pixels.size()), 0};
    return MakeDib32(&view, true);
}

std::string FileListBytes()
{
    std::vector<std::u16string> paths;
    if (!ReadClipboardFilePaths(&paths) || paths.empty())
        return {};
    return MakeFileListBlock(paths);
}

std::string DropEffectBytes()
{
    const int effect = ReadClipboardDropEffect();
    if (effect == 0)
        return {};
    return std::string({static_cast<char>(effect), '\0', '\0', '\0'});
}

}  // namespace

std::unique_ptr<uint8_t[]> CopyClipboardData(UINT format, size_t* byteCount)
{
    if (byteCount)
        *byteCount = 0;
    switch (format) {
    case CF_UNICODETEXT:
    case CF_TEXT:
        return CopyBytes(TextBytes(format), byteCount);
    case CF_DIB:
        return CopyBytes(DibBytes(), byteCount);
    case CF_HDROP:
        return CopyBytes(FileListBytes(), byteCount);
    case CF_PREFERRED_DROPEFFECT:
        return CopyBytes(DropEffectBytes(), byteCount);
    default:
        return nullptr;
    }
}

uint32_t GetClipboardDataSize(UINT format)
{
    auto clamp32 = [](uint64_t v) { return static_cast<uint32_t>(std::min<uint64_t>(v, UINT32_MAX)); };
    switch (format) {
    case CF_UNICODETEXT:
    case CF_TEXT:
        return clamp32(TextBytes(format).size());
    case CF_DIB: {
        // Our own picture's BMP is made only when it is read.
        int ownWidth = 0, ownHeight = 0;
        if (OwnClipboardImage(&ownWidth, &ownHeight))
            return clamp32(kDibInfoHeaderSize + static_cast<uint64_t>(ownWidth) * static_cast<uint64_t>(ownHeight) * 4);
        const size_t bmp = ClipboardMimeSize("image/bmp");
        if (bmp > kBmpFileHeaderSize)
            return clamp32(bmp - kBmpFileHeaderSize);
        int width = 0, height = 0;
        if (ClipboardDecodedImageSize(&width, &height))
            return clamp32(kDibInfoHeaderSize + static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * 4);
        return 0;
    }
    case CF_HDROP:
        // Only local files make the list; addresses of anything else leave it empty.
        return clamp32(FileListBytes().size());
    case CF_PREFERRED_DROPEFFECT:
        return clamp32(DropEffectBytes().size());
    default:
        return 0;
    }
}

namespace {

std::string OwnPixelsAsBmp(const uint8_t* pixels, int w, int h)
{
    const PixelBuffer view{nullptr, const_cast<uint8_t*>(pixels), w, h, w * h * 4, w * h};
    return MakeBmpFile32(&view);
}

}  // namespace

bool PutImageOnClipboard(const PixelBuffer* bgra8)
{
    if (!bgra8 || !bgra8->data)
        return false;
    return PutClipboardImage(bgra8->data, bgra8->width, bgra8->height, OwnPixelsAsBmp);
}

bool PutImagePixelsOnClipboard(std::vector<uint8_t>&& bgra, int width, int height)
{
    return PutClipboardImage(std::move(bgra), width, height, OwnPixelsAsBmp);
}

bool ViewOwnClipboardImage(PixelBuffer* view)
{
    int width = 0, height = 0;
    const uint8_t* pixels = OwnClipboardImage(&width, &height);
    if (!pixels || !view)
        return false;
    *view = PixelBuffer{nullptr, const_cast<uint8_t*>(pixels), width, height, width * height * 4, width * height};
    return true;
}

bool PutFilesOnClipboard(const char16_t* list, size_t units, int copyFlag)
{
    const std::vector<std::u16string> paths = SplitZeroTerminatedList(list, units);
    return !paths.empty() && PutClipboardFileList(paths, copyFlag == 0);
}
