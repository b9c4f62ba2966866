// The nested scheme step (36): a scheme file run as one step of an undo history or of another
// scheme. It needs the scheme player to run, so it is declared here beside it rather than with the
// engine's families, in the same shape (see core/step_entry.h).
//
// Threads: any; no state.
#pragma once

#include <filesystem>

#include "core/step_entry.h"

// The scheme file's absolute path as UTF-16 units, little-endian, with the terminating zero
// (2 x (length + 1) bytes, below kSchemeInlineBytes). Read back, a path that is not terminated,
// empty or relative is refused. It runs only inside a scheme player: the file is loaded and played
// on the working image. Written through the entry it plays at full strength.
extern const StepEntryOf<std::filesystem::path> kNestedSchemeStep;

// The step of a scheme played at `strength` percent (0..100), as the gallery applies it: the path
// as above, then, below 100, the strength as a little-endian uint16 after the terminating zero.
// Readers that stop at the zero still find the path; read back, a strength above 100 is refused
// and none stored means 100.
StepBytes NestedSchemeStepBytes(const std::filesystem::path& scheme, int strength);
