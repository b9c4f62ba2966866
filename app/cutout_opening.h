// Opening a cut-out page in the main window: the page comes from the services' maskPageMaker (the
// cut-out library's), becomes the current tab and remembers the page it was opened from.
//
// Threads: UI thread only.
#pragma once

#include "app/contracts/cutout_pages.h"
#include "core/pixel_buffer.h"

// Opens a cut-out page of kind (0 chroma key, 1 inside/outside) on a copy of source16 in the main
// window, with the callback and the source path (null or empty for none; a path longer than the
// page holds is refused). The page becomes current and the page that was current is kept as its
// source page. False, told to the user ("unexpect") when the page cannot be made, for an unknown
// kind, without a main window or when the path is too long. sourcePathIsProposal: the path only
// proposes a name, no file there being the source's own.
bool OpenMaskPage(const PixelBuffer& source16, int kind, MaskDoneCallback callback, const char16_t* sourcePath,
                  bool sourcePathIsProposal = false);
