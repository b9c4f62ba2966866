// Copy and paste of pictures in the editor: the current layer (under the selection) goes to the
// clipboard, and a picture from the clipboard becomes a new layer above the current one. The
// editor page's commands call these with its document and history; the page passes a hook that
// drops the current tool before a paste.
//
// Threads: UI thread only (clipboard and message boxes); a copy's picture is made on a thread of
// its own.
#pragma once

#include <functional>

#include "app/contracts/history_store.h"
#include "core/document.h"
#include "core/pixel_buffer.h"

// Reads the clipboard's picture (bitmap block first, then version 5) into out as 16-bit working
// pixels. False when there is none; a picture that cannot be read is also reported to the user
// ("unsupportunPatternpaste").
bool ReadClipboardImage(PixelBuffer* out);
// Puts the current layer, or its selected part, on the clipboard. The layer and selection are
// taken as they are now; the 8-bit picture is made on a thread of its own and goes on the
// clipboard from the event loop once it is through (a paste, or FinishClipboardCopy, waits for it
// first). False when there is no current layer with pixels or its snapshot cannot be allocated.
bool CopyToClipboard(const COVDoc* doc);
// Waits for a copy still being made and puts it on the clipboard. False when none was pending, its
// picture could not be made or the clipboard refused it.
bool FinishClipboardCopy();
// A copy is being made and is not on the clipboard yet.
bool ClipboardCopyPending();
// Adds the clipboard's picture as a layer named by "pastelayer" directly above the current layer
// and records a step holding that layer ("hisPaste"). A document that already holds the 255 layers it
// can save refuses with "toomanylayers". False when nothing was pasted.
bool PasteAsLayer(COVDoc* doc, HistoryStore* history, const std::function<void()>& dropTool = {});
