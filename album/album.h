// The album's entry: the photo database, folder watching, thumbnail loading and search.
#pragma once

struct AppServices;

// Fills the services' album members: the photo scan over the indexed folders, started with the
// main window and stopped (and the database kept) as it goes.
void InstallAlbum(AppServices& services);
