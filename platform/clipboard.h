// The system clipboard as Unicode text, both ways. Text goes in and comes out as UTF-16; no code
// page is involved.
//
// Threads: UI thread only (needs the GUI application object).
#pragma once

#include <string>
#include <string_view>

// Replaces the clipboard's contents with the text. False when there is no clipboard.
bool PutClipboardText(std::u16string_view text);
// The clipboard's text. False, with *out untouched, when there is no clipboard or it offers no
// text.
bool ReadClipboardText(std::u16string* out);
