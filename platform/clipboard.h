// The system clipboard: Unicode text both ways, pictures and file lists. Text goes in and comes
// out as UTF-16; no code page is involved.
//
// Threads: UI thread only (needs the GUI application object).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// Replaces the clipboard's contents with the text. False when there is no clipboard.
bool PutClipboardText(std::u16string_view text);
// The clipboard's text. False, with *out untouched, when there is no clipboard or it offers no
// text.
bool ReadClipboardText(std::u16string* out);

// Pictures and file lists. Types are MIME types ("image/png", "image/bmp", "text/uri-list").
// Offers an 8-bit BGRA picture (straight alpha, rows top-down, width * 4 bytes each) as
// "image/png" (encoded here) and "image/bmp" (the bytes makeBmp gives). Both are made only when
// somebody asks for them, once: encoding a photo takes seconds that a copy should not cost. False
// when there is no clipboard, the size is not positive, the pixels cannot be kept or the window
// system keeps another owner.
using MakeBmpFile = std::function<std::string(const uint8_t* bgra, int width, int height)>;
bool PutClipboardImage(const uint8_t* bgra, int width, int height, MakeBmpFile makeBmp);
// The same, keeping the given pixels themselves (width * height * 4 bytes) rather than a copy.
bool PutClipboardImage(std::vector<uint8_t>&& bgra, int width, int height, MakeBmpFile makeBmp);
// The pixels of the picture this program put on the clipboard last, as long as the clipboard still
// holds it; null otherwise. Valid until the clipboard changes (UI thread).
const uint8_t* OwnClipboardImage(int* width, int* height);
// The bytes offered under a MIME type. False, with *out untouched, when the type is not offered.
bool ReadClipboardMime(const char* mimeType, std::string* out);
// Byte count offered under a MIME type; 0 when the type is not offered.
size_t ClipboardMimeSize(const char* mimeType);
// Decodes the first offered picture the platform reads ("image/png" first, "image/bmp" never: its
// bytes go to our own reader) into straight-alpha 8-bit BGRA rows, top-down. False when none decodes.
bool ReadClipboardDecodedImage(std::vector<uint8_t>* bgra, int* width, int* height);
// Width and height of that picture read from its header alone. False when none is offered.
bool ClipboardDecodedImageSize(int* width, int* height);
// The local files of the offered file list ("text/uri-list", else "x-special/gnome-copied-files"),
// in order; other URLs are skipped. False when neither is offered.
bool ReadClipboardFilePaths(std::vector<std::u16string>* paths);

// Offers a file list the way file managers do: "text/uri-list", "x-special/gnome-copied-files"
// ("copy" or "cut" first) and "application/x-kde-cutselection" ("1" for a cut, "0" for a copy).
// False for an empty list, when there is no clipboard or the window system keeps another owner.
bool PutClipboardFileList(const std::vector<std::u16string>& paths, bool cut);
// The drop effect offered with a file list: 1 copy, 2 move (a cut), 0 when the offer names none.
int ReadClipboardDropEffect();
// Gives up the clipboard's contents (a paste of cut files ends the offer).
void EmptyClipboard();
