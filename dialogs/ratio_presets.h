// Named width/height ratio presets, the list behind the crop frame's ratio lock, kept in the file
// "lockratio.set" in the user's data folder. A read-only copy in the program folder is read when the
// user has none; it is never written.
//
// File layout (little-endian): a uint16 record size (written as 72; a reader accepts 1 to 72),
// then records one after another to the end of the file. A record is 64 bytes of UTF-16 name
// (32 units, terminated), an int32 width and an int32 height; a shorter stored record fills the
// first bytes of a zeroed 72-byte record.
//
// Threads: UI thread only; the list is a plain value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

struct RatioPreset {
    static constexpr size_t kNameUnits = 32;
    // Names typed by the user are at most this long, leaving room for the terminator.
    static constexpr size_t kMaxNameLength = 30;
    static constexpr size_t kRecordSize = 72;

    char16_t name[kNameUnits] = {};  // always terminated within kNameUnits once read
    int32_t width = 0;               // never negative once read
    int32_t height = 0;

    std::u16string Name() const;
    // Stores the name cut to kMaxNameLength units and zeroes the rest of the field.
    void SetName(std::u16string_view text);
};

// Reads a whole preset file. False (and *out untouched) when the record size is 0 or above 72 or
// the file is shorter than the size field. Names are terminated within the field and non-positive
// sizes read as 0, so a hostile file can give no negative ratio. A trailing partial record is
// dropped.
bool ParseRatioPresets(const uint8_t* data, size_t size, std::vector<RatioPreset>* out);

// The file's bytes for a list: record size 72, then every record with the name's tail zeroed.
std::vector<uint8_t> SerializeRatioPresets(const std::vector<RatioPreset>& presets);

class RatioPresetList {
public:
    static constexpr const char* kFileName = "lockratio.set";

    // Builds the user file's path once and creates its folder. False when the folder cannot be
    // created.
    bool EnsurePath();
    // Fills the list from the user's file, else from the program folder's copy. Neither file
    // existing is no error: true with the list as it was. False, list unchanged, for a refused
    // file (see ParseRatioPresets) or a read error.
    bool Load();
    // Replaces the user's file with the list (through a temporary, flushed and renamed), as the
    // program's own file (core/own_files.h: never through a link, only in the user's own folder). False,
    // old file intact, on any failure.
    bool Save();

    // Sorts by name, comparing UTF-16 code units.
    void SortByName();
    // The first preset named exactly `name`, or null.
    RatioPreset* FindByName(std::u16string_view name);

    // The folders to read from, set before first use; empty means the user's data folder and the
    // program folder.
    void SetUserFolder(std::filesystem::path folder) { userFolder_ = std::move(folder); }
    void SetProgramFolder(std::filesystem::path folder) { programFolder_ = std::move(folder); }
    const std::filesystem::path& ProgramFolder() const { return programFolder_; }

    const std::vector<RatioPreset>& Presets() const { return presets_; }
    // Replaces the list (saved only by Save).
    void SetPresets(std::vector<RatioPreset> presets) { presets_ = std::move(presets); }
    void Add(const RatioPreset& preset) { presets_.push_back(preset); }
    // Removes the first preset of that width and height; false when there is none.
    bool RemoveBySize(uint32_t width, uint32_t height);

    // The user's file, set by EnsurePath.
    const std::filesystem::path& FilePath() const { return filePath_; }
    // Why the last Load or Save failed.
    const std::string& LastError() const { return lastError_; }

private:
    std::filesystem::path userFolder_;
    std::filesystem::path programFolder_;
    std::vector<RatioPreset> presets_;
    std::filesystem::path filePath_;
    std::string lastError_;
};
