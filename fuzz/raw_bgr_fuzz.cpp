// Raw BGR files (print spool images) from arbitrary bytes.
#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

#include "core/pixel_buffer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string path = "/tmp/dv_fuzz_raw_bgr_" + std::to_string(getpid());
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return 0;
    std::fwrite(data, 1, size, file);
    std::fclose(file);
    ScopedPixelBuffer image;
    if (LoadRawBgr(image, path) && image->data) {
        volatile uint32_t sum = 0;
        for (int32_t i = 0; i < image->byteCount; i += 97)
            sum += image->data[i];
    }
    return 0;
}
