#include "ui/skin_image_loader.h"

#include "formats/pixel_file.h"

bool LoadSkinImage(PixelBuffer* out, const std::filesystem::path& path)
{
    return LoadBgra8Image(out, path);
}
