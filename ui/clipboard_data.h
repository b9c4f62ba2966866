// Clipboard data in the window-system's formats, for the toolkit and the pages above it. Text is
// Unicode both ways: CF_UNICODETEXT is UTF-16 with a terminating zero unit, CF_TEXT is UTF-8 with a
// terminating zero byte (no code page is involved). CF_DIB is a bitmap block (ui/clipboard_dib.h)
// made from an offered "image/bmp" file, else from any picture the platform decodes (32 bits,
// rows top-down); CF_DIBV5 is never offered here. CF_HDROP is the 20-byte file-list header and the
// offered local files ("text/uri-list") as UTF-16 paths (PathToUtf16, so that names that are not
// UTF-8 keep their bytes), each ended by a zero, and one more zero.
// CF_PREFERRED_DROPEFFECT is the registered format "Preferred DropEffect": one uint32, 1 copy or
// 2 move, offered when the file list came with a copy or a cut.
//
// Threads: UI thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/pixel_buffer.h"
#include "platform/window_types.h"

constexpr UINT CF_DIB = 8;
constexpr UINT CF_HDROP = 15;
constexpr UINT CF_DIBV5 = 17;
constexpr UINT CF_PREFERRED_DROPEFFECT = 0xC0A1;

// A copy of the clipboard's data in that format; *byteCount gets its size in bytes. Null (and a
// count of 0) when there is no clipboard, it holds nothing in that format, or memory runs out.
std::unique_ptr<uint8_t[]> CopyClipboardData(UINT format, size_t* byteCount);
// Byte count of the clipboard's data in that format, answered from the offered types without
// copying pictures; 0 when the format is not there.
uint32_t GetClipboardDataSize(UINT format);
// Offers an 8-bit BGRA image as "image/png" and as a 32-bit BMP file with alpha ("image/bmp").
// False when the image is empty or the clipboard refuses it.
bool PutImageOnClipboard(const PixelBuffer* bgra8);
// The same for width x height 8-bit BGRA pixels that the clipboard takes over as they are.
bool PutImagePixelsOnClipboard(std::vector<uint8_t>&& bgra, int width, int height);
// The picture this program put on the clipboard, as it was put, while the clipboard still holds
// it: a paste of our own copy needs no file made and decoded. *view borrows the clipboard's pixels
// (never free it) until the clipboard changes. False otherwise.
bool ViewOwnClipboardImage(PixelBuffer* view);
// Offers a file list: `list` holds paths each ended by a zero unit and the whole ended by one more
// (units counts both final zeros). copyFlag 1 offers a copy, 0 a move (a cut). False for an empty
// list or when the clipboard refuses it.
bool PutFilesOnClipboard(const char16_t* list, size_t units, int copyFlag);
