// Replayed chroma-key steps: the first 360 bytes are a stored block (zero-padded when shorter), the
// rest paint a tiny photo. The block must read back to the same bytes; it is replayed as stored
// (out-of-range values are refused) and once more with its values folded into range, so that any
// key colours, tolerances, radii and curves run through the whole algorithm.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "algorithms/filters/chroma_key.h"
#include "core/colour.h"
#include "core/pixel_buffer.h"

namespace {

int RunKey(const ChromaKeyParams& block, PixelBuffer* source)
{
    static CChromakey key;  // keeps its tables between runs, as the page's object does
    ScopedPixelBuffer destination;
    ChromaKeyParams copy = block;
    key.source = source;
    key.destination = destination;
    key.params = &copy;
    const int result = key.Run();
    if (result) {
        if (destination->width != source->width || destination->height != source->height)
            std::abort();
        // Outside the grey-key path and batch mode every alpha is an 8-bit value times 257.
        if (!key.greyKey && !copy.batchMode)
            for (int32_t i = 0; i < destination->pixelCount; ++i)
                if (Bgra16Pixels(destination)[i].a % 257 != 0)
                    std::abort();
    }
    return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool tables = (BuildGammaTables(), true);
    (void)tables;

    uint8_t stored[kChromaKeyBlockSize] = {};
    std::memcpy(stored, data, std::min(size, kChromaKeyBlockSize));
    ChromaKeyParams block{};
    if (!ChromaKeyParamsFromBytes(stored, sizeof stored, &block))
        std::abort();
    uint8_t written[kChromaKeyBlockSize];
    ChromaKeyParamsToBytes(block, written);
    if (std::memcmp(written, stored, sizeof stored) != 0)
        std::abort();

    const uint8_t* rest = data + std::min(size, kChromaKeyBlockSize);
    const size_t restSize = size - std::min(size, kChromaKeyBlockSize);
    const int width = restSize > 0 ? 1 + rest[0] % 24 : 3;
    const int height = restSize > 1 ? 1 + rest[1] % 20 : 2;
    ScopedPixelBuffer source;
    if (!AllocBgra16Buffer(source, width, height))
        return 0;
    auto* samples = reinterpret_cast<uint16_t*>(source->data);
    const size_t sampleCount = static_cast<size_t>(width) * height * 4;
    for (size_t i = 0; i < sampleCount; ++i) {
        const size_t at = 2 + 2 * i;
        samples[i] = at + 1 < restSize ? static_cast<uint16_t>(rest[at] | rest[at + 1] << 8)
                                       : static_cast<uint16_t>(i * 7919);
    }

    // A shorter size word copies only its own bytes over the object's last block.
    const int storedResult = RunKey(block, source);
    if (block.size >= kChromaKeyBlockSize && !ChromaKeyParamsInRange(block) && storedResult != 0)
        std::abort();

    block.keyCount %= kChromaKeyMaxKeys + 1;
    block.relativeChroma %= kChromaKeyMaxPercent + 1;
    block.reflectionRemoval %= kChromaKeyMaxPercent + 1;
    block.edgeRadius %= kChromaKeyMaxRadius + 1;
    block.featherRadius %= kChromaKeyMaxRadius + 1;
    block.batchMode &= 1;
    block.size = static_cast<uint16_t>(kChromaKeyBlockSize);
    if (!ChromaKeyParamsInRange(block) || RunKey(block, source) != 1)
        std::abort();
    return 0;
}
