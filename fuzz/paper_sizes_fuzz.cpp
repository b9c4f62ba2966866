// Paper-size preset files from arbitrary bytes: whatever the reader accepts must hold terminated
// names and sizes a layout can take, and must survive a write and a second read unchanged.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "output/paper_sizes.h"
#include "output/print_layout.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<PaperSizePreset> presets;
    if (!ParsePaperSizes(data, size, &presets))
        return 0;
    for (const PaperSizePreset& preset : presets) {
        if (preset.name[PaperSizePreset::kNameUnits - 1] != 0 || !UsablePaperSide(preset.width) ||
            !UsablePaperSide(preset.height))
            std::abort();
        // What the layout does with a preset's size must stay defined.
        if (InchesToUnits(preset.width) < 0 || InchesToUnits(preset.height) < 0)
            std::abort();
    }
    const std::vector<uint8_t> written = SerializePaperSizes(presets);
    std::vector<PaperSizePreset> again;
    if (!ParsePaperSizes(written.data(), written.size(), &again) || again.size() != presets.size())
        std::abort();
    if (SerializePaperSizes(again) != written)
        std::abort();
    return 0;
}
