// One selected item of the album's photo list, as the multi-photo commands take them (multi-shot
// noise reduction, HDR merge, 3D photo): the list's order is kept, folders are skipped by the
// commands.
#pragma once

#include <filesystem>

struct MultiPhotoItem {
    std::filesystem::path path;
    bool folder = false;
};
