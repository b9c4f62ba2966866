// Renaming one photo and converting photos to JPEG, BMP or PNG beside their originals: the work
// behind the rename and convert dialog, apart from its window.
//
// Nothing is ever replaced: a rename or a new file whose name is taken fails, and the file there
// stays as it was. A conversion decodes the photo as the editor opens it, converts it to 8 bits,
// carries its metadata over, writes it to a temporary in the same folder, syncs it and only then
// gives it its name (without replacing); the original goes afterwards, when asked. The temporary
// is named as core/safe_file.h's writer names its own, and each conversion first removes those
// that writers killed in the middle left in its folder.
//
// Threads: the user-interface thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/file_names.h"

// IsSingleFileName (core/file_names.h) tells whether a typed name can be a photo's own name.

// Renames without replacing. A change of letter case only is a rename too; where the file system
// takes both names for one file it goes through a unique temporary name. False when `to` names
// another item or the rename fails (the file keeps its name).
bool RenamePhotoFile(const std::filesystem::path& from, const std::filesystem::path& to);

// Converts `source` into a new file `target` of type 1 (JPEG, quality 95 with full-resolution
// chroma), 2 (BMP) or 4 (PNG, without alpha), with the source's metadata. False, with nothing
// left behind, when the source does not open, the target exists or anything cannot be written.
bool ConvertPhotoFile(const std::filesystem::path& source, const std::filesystem::path& target, int targetType);

struct RenameConvertJob {
    int targetType = 0;        // 1 JPEG, 2 BMP, 4 PNG
    std::u16string newName;    // without extension; used with a single entry
    bool several = false;      // several entries: each keeps its name
    bool removeConverted = false;
};

// The extension written for a target type, with its dot ("" for other types).
std::u16string_view TargetExtension(int targetType);

// One entry of the dialog: a rename (same type, one entry) or a conversion. True when done or
// nothing had to be done.
bool ProcessRenameEntry(const std::filesystem::path& path, const RenameConvertJob& job);
