// Exchange files a host application hands over, from arbitrary bytes: whatever the reader accepts
// fits the bytes it came from, and a refused file leaves no pixels behind and a reason to tell.
#include <cstdint>
#include <cstdio>
#include <string>

#include "app/plugin_exchange.h"
#include "core/byte_io.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    std::FILE* file = fmemopen(const_cast<uint8_t*>(data), size, "rb");
    if (!file)
        return 0;
    ExchangeImage image;
    std::string error;
    ExchangeReadFailure failure;
    const bool read = ReadExchangeStream(file, size, &image, &error, &failure);
    std::fclose(file);
    if (!read) {
        if (image.pixels->data || error.empty() || failure.kind == ExchangeReadFailure::Kind::kNone)
            __builtin_trap();
        return 0;
    }
    const PixelBuffer* pixels = image.pixels.get();
    if (!pixels->data || size < kExchangeHeaderBytes || pixels->width != LoadLE32s(data) ||
        pixels->height != LoadLE32s(data + 4) || image.channels != data[8])
        __builtin_trap();
    const uint64_t needed = kExchangeHeaderBytes + static_cast<uint64_t>(pixels->width) * pixels->height *
                                                       static_cast<uint64_t>(image.channels) * 2;
    if (needed > size)
        __builtin_trap();
    // The last pixel came from the last samples of the rows.
    const uint8_t* last = data + needed - static_cast<size_t>(image.channels) * 2;
    const Bgra16Pixel expected = HostToWorkingPixel(LoadLE16(last), LoadLE16(last + 2), LoadLE16(last + 4),
                                                    image.channels == 4 ? LoadLE16(last + 6) : 0xFFFF);
    const Bgra16Pixel got = Bgra16Pixels(pixels)[static_cast<size_t>(pixels->width) * pixels->height - 1];
    if (got.r != expected.r || got.g != expected.g || got.b != expected.b || got.a != expected.a)
        __builtin_trap();
    return 0;
}
