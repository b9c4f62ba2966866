// Small helpers shared by the cut-out editor's files.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "formats/image_list.h"
#include "ui/resource_manager.h"

// The text of a key, the key itself when the table lacks it.
inline std::u16string MaskText(std::u16string_view key)
{
    const char16_t* text = Resources.Text(key);
    return text && *text ? std::u16string(text) : std::u16string(key);
}

// Loads an image strip from the skin folder, else the basic folder.
inline bool LoadMaskStrip(ImageList* list, std::u16string_view name, int cell)
{
    std::filesystem::path path = Resources.painter.SkinPath(name);
    std::error_code ec;
    if (!std::filesystem::exists(path, ec))
        path = Resources.painter.BasicPath(name);
    return LoadImageStrip(list, path, cell);
}
