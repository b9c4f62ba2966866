// The MP template's split and the layout of a stereo file around two streams: any template and any
// streams either fail or give a file whose index describes it exactly.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "output/mpo_layout.h"

namespace {

uint32_t LoadLE32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4 || size > (1 << 16))
        return 0;
    // Two 16-bit lengths cut the rest into the template, the left stream and the right stream.
    const size_t a = std::min<size_t>(size - 4, static_cast<size_t>(data[0] | data[1] << 8));
    const size_t b = std::min<size_t>(size - 4 - a, static_cast<size_t>(data[2] | data[3] << 8));
    const uint8_t* rest = data + 4;
    MpoTemplate layout;
    std::string error;
    if (!SplitMpoTemplate(rest, a, &layout, &error))
        return 0;
    if (layout.index.size() < kMpoMinimumIndexBytes || layout.index.size() + layout.attributes.size() > a ||
        layout.index.size() + layout.attributes.size() > kMpoTemplateMaxBytes || layout.attributes[0] != 0xFF)
        __builtin_trap();
    for (size_t i = 1; i < layout.index.size(); ++i)
        if (layout.index[i] == 0xFF)
            __builtin_trap();
    const std::vector<uint8_t> left(rest + a, rest + a + b), right(rest + a + b, data + size);
    std::vector<uint8_t> file;
    if (!AssembleMpo(left, right, layout, &file, &error))
        return 0;
    const size_t leftTail = left.size() - FindFirstQuantTable(left.data(), left.size());
    const size_t rightTail = right.size() - FindFirstQuantTable(right.data(), right.size());
    const size_t image1 = kMpoStreamHeadBytes + layout.index.size() + leftTail;
    if (file.size() != image1 + kMpoStreamHeadBytes + layout.attributes.size() + rightTail)
        __builtin_trap();
    const uint8_t* index = file.data() + kMpoStreamHeadBytes;
    if (LoadLE32(index + kMpoImage1SizeOffset) != image1 ||
        LoadLE32(index + kMpoImage2SizeOffset) != file.size() - image1 ||
        LoadLE32(index + kMpoImage2StartOffset) + 28 != image1 || file[3] != 0xE1 || file[image1 + 3] != 0xE1 ||
        std::memcmp(file.data() + image1 + kMpoStreamHeadBytes, layout.attributes.data(), layout.attributes.size()))
        __builtin_trap();
    return 0;
}
