// The system's colour dialog, for choices the program's own picker does not make yet. It needs the
// widget application; without one it reports that no dialog can be shown.
//
// Threads: UI thread only.
#pragma once

#include <cstdint>

enum class ColourAnswer { kChosen, kCancelled, kUnavailable };
// Offers rgb (16-bit channels, red first) and replaces it with the choice; untouched otherwise.
ColourAnswer AskColour(uint16_t rgb[3]);
