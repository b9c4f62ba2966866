// The album's entry: the photo database, folder watching, thumbnail loading and search.
#pragma once

void InstallAlbum();
