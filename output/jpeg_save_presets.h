// Named JPEG presets: a name and a whole JPEG optimiser block, kept in "jpgsave.set" in the user's
// data folder (the program folder's copy is read when the user has none, and never written).
//
// File layout (little-endian): a uint16 record size R (written as 2432), then records of R bytes
// to the end of the file; a record shorter than 2432 bytes fills the start of a zeroed one. A
// record is 32 UTF-16 units of name (terminated) and the 2368-byte block byte for byte, its three
// image references written as zero (they mean something only in memory).
//
// Threads: UI thread only; the store is a plain value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "formats/jpeg_optimizer.h"

constexpr size_t kJpegPresetNameUnits = 32;
constexpr size_t kJpegPresetNameLength = 30;  // what the user may type
constexpr size_t kJpegPresetBytes = 2432;

struct JpegPreset {
    char16_t name[kJpegPresetNameUnits] = {};
    JpegOptimizeParams block = DefaultJpegOptimizeParams();

    std::u16string Name() const;
    // The name cut to kJpegPresetNameLength units, the rest of the field zeroed.
    void SetName(std::u16string_view text);
};
static_assert(sizeof(JpegPreset) == kJpegPresetBytes);
static_assert(offsetof(JpegPreset, block) == 64);

// The block with its image references zeroed: what a preset stores and what presets compare.
JpegOptimizeParams StoredJpegBlock(const JpegOptimizeParams& block);
// Whether two blocks hold the same settings, image references aside.
bool SameJpegBlock(const JpegOptimizeParams& a, const JpegOptimizeParams& b);

// Reads a whole preset file. False (*out untouched, *error set) when the file is shorter than the
// size word or R is 0 or above 2432. A trailing partial record is dropped; records whose menu
// fields (chroma, EXIF, resize and size policies) or quality are out of range are skipped, so no
// stored number can pick a text that does not exist. Names and paths come back terminated.
bool ParseJpegPresets(const uint8_t* data, size_t size, std::vector<JpegPreset>* out, std::string* error);
// The file's bytes for a list: size word 2432, then every record with its references zeroed.
std::vector<uint8_t> SerializeJpegPresets(const std::vector<JpegPreset>& presets);

// The target size in KB of the image data when the metadata adds `estimate` bytes to a file of
// targetKB: (T x 1024 - E + 512) >> 10 in 64 bits, T x 1024 - E raised to 1024 bytes first.
int32_t JpegImageTargetKB(uint32_t targetKB, uint64_t estimate);

class JpegPresetStore {
public:
    static constexpr const char* kFileName = "jpgsave.set";

    // The user's file path (computed once; the folder is created). False when that fails.
    bool MakePath();
    // Fills the list from the user's file, else from the program folder's copy. Neither file
    // existing: true, list unchanged. False, list unchanged, for a refused or unreadable file; a
    // user's file that could not be read is marked unreadable.
    bool Load();
    void Add(const JpegPreset& preset) { presets.push_back(preset); }
    // Replaces the user's file with the list (temporary, sync, rename), as the program's own file
    // (core/own_files.h: never through a link, only in the user's own folder). False, old file intact, on
    // a failed write (lastError has the system's reason) and for a file marked unreadable, which
    // the list in memory must never replace: the presets it holds would be lost.
    bool Save();

    // Tests set these; empty means the user's data folder and the program folder.
    std::filesystem::path userFolder;
    std::filesystem::path programFolder;

    std::vector<JpegPreset> presets;
    std::filesystem::path filePath;
    std::string lastError;
    bool unreadable = false;
};
