// Replay of the recorded tone and colour steps on another image: film look (1), brightness and
// contrast (18), colour mixer (19), colour adjustment (20), toning (21), curves (22), hue curves
// (23) and threshold (24). The stored bytes pass the step's checks first: the block's length and,
// for the blocks that carry one, its size word; the algorithm then checks the ranges itself.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/pixel_buffer.h"

enum class ToneStepReplay {
    kUnknownStep,  // not a step of this family
    kRefused,      // wrong length or size word, or a table block that does not decode
    kFailed,       // the algorithm refused the values (out of range) or could not run
    kDone,         // destination holds the result
};

// Runs the step's algorithm from source into destination on the calling thread.
ToneStepReplay ReplayToneStep(uint16_t stepId, const uint8_t* bytes, size_t size, PixelBuffer* source,
                              PixelBuffer* destination);
