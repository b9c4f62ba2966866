// Shared helpers of the tone algorithms: parameter-block copying and cancel polling.
#pragma once

#include <cstring>

#include "core/algorithm.h"
#include "core/algorithm_thread.h"

// Copies a caller's sized block into `own` (reset to zeros first, so a short block reads as zeros
// beyond its end). False for a null block or a size word below 2.
template <typename Block>
bool CopyParamBlock(Block* own, const void* callers)
{
    std::memset(own, 0, sizeof(Block));
    return CAlgorithm::CopySizedParams(own, static_cast<uint16_t>(sizeof(Block)), callers);
}

// Polled once every 64 rows by the untiled loops.
inline bool CancelledAtRow(int row)
{
    return (row & 63) == 0 && IsAlgorithmCancelled();
}

inline bool InRange(int value, int low, int high)
{
    return value >= low && value <= high;
}
