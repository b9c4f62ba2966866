#include "album/album.h"

void InstallAlbum()
{
}
