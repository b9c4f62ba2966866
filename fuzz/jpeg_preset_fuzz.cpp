// JPEG presets from arbitrary bytes: the input is a stored preset body (zero-padded when short),
// followed by a width and a height byte (1..64) and the picture's pixels (repeated as needed). The
// preset runs through the whole optimiser; a non-empty output path is replaced by a private
// temporary file so that no input can write elsewhere.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/colour.h"
#include "core/pixel_buffer.h"
#include "core/text16.h"
#include "formats/jpeg_optimizer.h"

namespace {

const std::filesystem::path& OutputPath()
{
    static const std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("dv_fuzz_jpeg_preset_" + std::to_string(getpid()) + ".jpg");
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool tablesBuilt = (BuildGammaTables(), true);
    (void)tablesBuilt;

    constexpr size_t kBody = sizeof(JpegOptimizeParams);
    std::vector<uint8_t> body(kBody, 0);
    std::memcpy(body.data(), data, std::min(size, kBody));
    JpegOptimizeParams block;
    if (!JpegOptimizeParamsFromPreset(body.data(), body.size(), &block))
        return 0;

    const uint8_t* rest = size > kBody ? data + kBody : nullptr;
    const size_t restSize = size > kBody ? size - kBody : 0;
    const int width = restSize > 0 ? rest[0] % 64 + 1 : 16;
    const int height = restSize > 1 ? rest[1] % 64 + 1 : 16;
    const uint8_t* pixels = restSize > 2 ? rest + 2 : nullptr;
    const size_t pixelBytes = restSize > 2 ? restSize - 2 : 0;

    ScopedPixelBuffer source, working;
    if (!AllocBgra8Buffer(source, width, height))
        return 0;
    for (int32_t i = 0; i < source->byteCount; ++i)
        source->data[i] = pixels ? pixels[static_cast<size_t>(i) % pixelBytes] : static_cast<uint8_t>(i * 37);

    if (block.outputPath[0] != 0) {
        const std::u16string path = PathToUtf16(OutputPath());
        std::memset(block.outputPath, 0, sizeof block.outputPath);
        std::copy(path.begin(), path.end(), block.outputPath);
    }
    block.source = source;
    block.working = working;
    CJpegOptimize optimiser;
    optimiser.params = &block;
    const int result = optimiser.Run();
    if (result && working->data) {
        volatile uint32_t sum = 0;
        for (int32_t i = 0; i < working->byteCount; i += 61)
            sum = sum + working->data[i];
    }
    std::error_code error;
    std::filesystem::remove(OutputPath(), error);
    return 0;
}
