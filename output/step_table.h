// The one table of every step an undo history or a scheme may hold: the entries each algorithm
// family declares beside its algorithms, and the nested scheme that lives with the scheme player.
// The scheme player reads and runs each step through its entry here; an id not in the table fails.
//
// Threads: any; the table is built once and never changes.
#pragma once

#include <cstdint>
#include <span>

#include "core/step_entry.h"

// Every entry, in ascending id order.
std::span<const StepEntry* const> ReplayableSteps();
// The entry of `id`, or null.
const StepEntry* FindReplayableStep(uint16_t id);
