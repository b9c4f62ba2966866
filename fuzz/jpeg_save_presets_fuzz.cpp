// "jpgsave.set" from arbitrary bytes: the reader must refuse or accept without looping, every
// accepted preset must have its name and path terminated and its menu fields in range, and the
// written file must read back to the same presets.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "output/jpeg_save_presets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<JpegPreset> presets;
    std::string error;
    if (!ParseJpegPresets(data, size, &presets, &error))
        return 0;
    for (const JpegPreset& preset : presets) {
        if (preset.Name().size() >= kJpegPresetNameUnits || preset.block.outputPath[kJpegOutputPathUnits - 1] != 0)
            std::abort();
        const JpegOptimizeParams& b = preset.block;
        if (b.metadataPolicy > 2 || b.resizeMode > kJpegResizePixelCount || b.targetMode > kJpegTargetSearchQuality ||
            b.chromaMode > kJpegChromaAuto || b.source || b.working || b.thirdImage)
            std::abort();
        if (JpegImageTargetKB(static_cast<uint32_t>(b.targetKB), b.targetKB * 3ull) < 1)
            std::abort();
    }
    const std::vector<uint8_t> file = SerializeJpegPresets(presets);
    std::vector<JpegPreset> back;
    if (!ParseJpegPresets(file.data(), file.size(), &back, &error) || back.size() != presets.size() ||
        SerializeJpegPresets(back) != file)
        std::abort();
    for (size_t i = 0; i < back.size(); ++i)
        if (!SameJpegBlock(back[i].block, presets[i].block))
            std::abort();
    return 0;
}
