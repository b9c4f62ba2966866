#include "core/step_entry.h"

#include <algorithm>
#include <cstring>

#include "core/algorithm.h"
#include "core/byte_io.h"

StepBytes WriteNoStepParams(const NoStepParams&)
{
    return {};
}

bool ReplayStep(const StepEntry& entry, const uint8_t* bytes, size_t size, StepRun& run)
{
    StepArgs args;
    return entry.read(bytes, size, &args, &run.failure) && entry.run(args, run);
}

const StepEntry* FindStepEntry(std::span<const StepEntry* const> entries, uint16_t id)
{
    for (const StepEntry* entry : entries)
        if (entry->id == id)
            return entry;
    return nullptr;
}

bool RefuseStep(std::string* why, const char* text)
{
    if (why)
        *why = text;
    return false;
}

bool NormaliseStepBlock(const uint8_t* bytes, size_t size, size_t blockBytes, std::vector<uint8_t>* block,
                        std::string* why)
{
    const size_t held = std::min(size, blockBytes);
    if (!bytes || held < 2)
        return RefuseStep(why, "no parameter block");
    const size_t word = std::min<size_t>(LoadLE16(bytes), held);
    if (word < 2)
        return RefuseStep(why, "size word below its own size");
    block->assign(blockBytes, 0);
    std::memcpy(block->data(), bytes, word);
    StoreLE16(block->data(), static_cast<uint16_t>(blockBytes));
    return true;
}

bool RunStepAlgorithm(CAlgorithm& algorithm, void* block, StepRun& run)
{
    algorithm.parent = run.parent;
    algorithm.progressLow = run.progressLow;
    algorithm.progressHigh = run.progressHigh;
    algorithm.ResetProgress(run.progressLow);
    algorithm.nesting = run.nesting;
    algorithm.source = run.source;
    algorithm.destination = run.destination;
    algorithm.params = block;
    return algorithm.Run() != 0;
}
