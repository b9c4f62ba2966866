// A limit on the pixel blocks the allocators of core/pixel_buffer.h hand out, beside their
// ceiling (SetPixelBlockCeiling): for walking a road whose memory runs out at each of its
// allocations in turn. Refused blocks count in PixelBlocksRefused as any other.
#pragma once

#include <cstdint>

// Gives the next `count` pixel blocks and refuses the one after them as if memory had run out, once
// (negative: none, the default); returns what was left of the count it replaces (negative once the
// refusal was made).
int64_t SetPixelBlocksBeforeRefusal(int64_t count);
