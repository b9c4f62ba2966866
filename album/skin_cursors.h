// The album's own cursors, drawn as skin images ("cursor201.png" and "cursor202.png" in the basic
// folder, 32 x 32): the preview's previous and next arrows.
//
// Threads: UI thread.
#pragma once

// Registers both cursors once; false (the arrow then stands in) when an image is missing or the
// system refuses a cursor.
bool RegisterAlbumCursors();
