#include "output/step_table.h"

#include <algorithm>
#include <vector>

#include "algorithms/filters/effect_steps.h"
#include "algorithms/filters/restore_steps.h"
#include "algorithms/resample/geometry_steps.h"
#include "algorithms/tone/tone_steps.h"
#include "output/nested_scheme_step.h"

namespace {

std::vector<const StepEntry*> GatherReplayableSteps()
{
    std::vector<const StepEntry*> table;
    for (std::span<const StepEntry* const> family : {ToneSteps(), GeometrySteps(), EffectSteps(), RestoreSteps()})
        table.insert(table.end(), family.begin(), family.end());
    table.push_back(&kNestedSchemeStep);
    std::sort(table.begin(), table.end(), [](const StepEntry* a, const StepEntry* b) { return a->id < b->id; });
    return table;
}

}  // namespace

std::span<const StepEntry* const> ReplayableSteps()
{
    static const std::vector<const StepEntry*> table = GatherReplayableSteps();
    return table;
}

const StepEntry* FindReplayableStep(uint16_t id)
{
    const std::span<const StepEntry* const> table = ReplayableSteps();
    const auto at = std::lower_bound(table.begin(), table.end(), id,
                                     [](const StepEntry* entry, uint16_t wanted) { return entry->id < wanted; });
    return at != table.end() && (*at)->id == id ? *at : nullptr;
}
