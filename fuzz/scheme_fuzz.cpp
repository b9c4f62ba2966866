// Scheme files: the records read from arbitrary bytes, written back and read again, then played
// on a small image. The first three bytes choose the image size and the strength. A run that
// succeeds must have had only steps whose parameters check out, and must leave an image.
#include <cstdint>
#include <string>
#include <vector>

#include "core/byte_io.h"
#include "core/colour.h"
#include "core/pixel_buffer.h"
#include "output/scheme_file.h"
#include "output/scheme_player.h"

namespace {

// Recorded sizes above this are previewed without resizing, so that a few image-size steps in a
// row stay within memory and time.
constexpr int32_t kLargestFuzzSide = 64;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool tables = [] {
        BuildGammaTables();
        return true;
    }();
    (void)tables;
    if (size < 3)
        return 0;
    const int width = 1 + data[0] % 24;
    const int height = 1 + data[1] % 24;
    const int strength = data[2] % 101;
    SchemeData scheme;
    const size_t taken = scheme.AppendRecords(data + 3, size - 3);
    if (taken != scheme.steps.size())
        __builtin_trap();

    // The records survive a write and a read unchanged.
    const std::vector<uint8_t> bytes = EncodeSchemeRecords(scheme);
    SchemeData again;
    if (again.AppendRecords(bytes.data(), bytes.size()) != scheme.steps.size() || EncodeSchemeRecords(again) != bytes)
        __builtin_trap();

    bool allChecked = true;
    bool skipImageSize = false;
    for (const auto& step : scheme.steps) {
        std::string why;
        if (!CheckSchemeStep(*step, &why))
            allChecked = false;
        if (step->stepId == kImageSizeStep.id && step->paramSize >= 12 &&
            (LoadLE32s(step->params + 4) > kLargestFuzzSide || LoadLE32s(step->params + 8) > kLargestFuzzSide))
            skipImageSize = true;
    }

    ScopedPixelBuffer source;
    if (!AllocBgra16Buffer(source, width, height))
        return 0;
    for (int32_t i = 0; i < source->byteCount; ++i)
        source->data[i] = static_cast<uint8_t>(data[static_cast<size_t>(i) % size] + i * 31);
    ScopedPixelBuffer result;
    std::string error;
    const bool ran = RunScheme(scheme, source, result, strength, skipImageSize, &error);
    if (ran && (!allChecked || !result->data))
        __builtin_trap();
    if (!ran && error.empty())
        __builtin_trap();
    return 0;
}
