// Another program's clipboard picture: the bitmap block reader (both block kinds) and the BMP file
// conversion that feeds it. The first byte picks the path.
#include <string>
#include <string_view>

#include "app/clipboard_image.h"
#include "ui/clipboard_dib.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > (1 << 22))
        return 0;
    const uint8_t mode = data[0] % 3;
    ++data;
    --size;
    ScopedPixelBuffer image;
    if (mode == 2) {
        std::string dib;
        if (BmpFileToDib(std::string_view(reinterpret_cast<const char*>(data), size), &dib))
            DecodeClipboardDib(reinterpret_cast<const uint8_t*>(dib.data()), dib.size(), false, image);
    } else {
        DecodeClipboardDib(data, size, mode == 1, image);
    }
    if (image->data) {
        // Every byte of the result was written: reading it all lets the sanitizers see any that was not.
        unsigned sum = 0;
        for (int32_t i = 0; i < image->byteCount; ++i)
            sum += image->data[i];
        if (sum == 0xFFFFFFFFu)
            __builtin_trap();
    }
    return 0;
}
