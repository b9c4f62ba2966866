// Ratio preset files from arbitrary bytes: whatever the reader accepts must hold terminated names
// and non-negative sizes, and must survive a write and a second read unchanged.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "dialogs/ratio_presets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<RatioPreset> presets;
    if (!ParseRatioPresets(data, size, &presets))
        return 0;
    for (const RatioPreset& preset : presets) {
        if (preset.name[RatioPreset::kNameUnits - 1] != 0 || preset.width < 0 || preset.height < 0)
            std::abort();
    }
    const std::vector<uint8_t> written = SerializeRatioPresets(presets);
    std::vector<RatioPreset> again;
    if (!ParseRatioPresets(written.data(), written.size(), &again) || again.size() != presets.size())
        std::abort();
    if (SerializeRatioPresets(again) != written)
        std::abort();
    return 0;
}
