// The album's entry: the photo database, folder watching, thumbnail loading and search.
#pragma once

struct AppServices;

// Fills the services' album members: the photo scan over the indexed folders (started with the
// main window, stopped and the database kept as it goes), the folder tree in the album tab, and
// the photo properties dialog behind the editor's "Photo properties".
void InstallAlbum(AppServices& services);
