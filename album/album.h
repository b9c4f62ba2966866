// The album's entry: the photo database, folder watching, thumbnail loading and search.
#pragma once

// Installs the album's start-up and exit work in the main window (the photo scan over the indexed
// folders), the folder tree in the album tab, and the photo properties dialog behind the editor's
// "Photo properties".
void InstallAlbum();
