// Clipboard data in the window-system's formats, for the toolkit and the pages above it. Text is
// Unicode both ways: CF_UNICODETEXT is UTF-16 with a terminating zero unit, CF_TEXT is UTF-8 with a
// terminating zero byte (no code page is involved).
//
// Threads: UI thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/window_types.h"

// A copy of the clipboard's data in that format; *byteCount gets its size in bytes. Null (and a
// count of 0) when there is no clipboard, it holds nothing in that format, or memory runs out.
std::unique_ptr<uint8_t[]> CopyClipboardData(UINT format, size_t* byteCount);
