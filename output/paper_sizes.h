// Paper-size presets of the batch print dialog, kept in "papersize.set": the user's copy in the
// user's data folder, else the one shipped in the program's basic/ folder (never written).
//
// File layout (little-endian): a uint16 record size S, then records of S bytes. A record is read
// into a zeroed 80-byte preset: double width in inches (offset 0), double height in inches
// (offset 8), 32 UTF-16 units of name (offset 16, terminated). Save writes S = 80.
//
// Threads: UI thread only; the store is a plain value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

struct PaperSizePreset {
    static constexpr size_t kNameUnits = 32;
    static constexpr size_t kMaxNameLength = 31;
    static constexpr size_t kRecordSize = 80;
    // A preset side beyond this many inches is nonsense from a broken file.
    static constexpr double kMaxInches = 1000.0;

    double width = 0;   // inches
    double height = 0;
    char16_t name[kNameUnits] = {};  // terminated within kNameUnits once read

    std::u16string Name() const;
    // Stores the name cut to kMaxNameLength units and zeroes the rest of the field.
    void SetName(std::u16string_view text);
};

// A side length a layout may take: finite, above zero and at most kMaxInches.
bool UsablePaperSide(double inches);

// Reads a whole preset file into *out. False, *out untouched, when the record size is 0 or above
// 80 or the file is one byte long. Records whose sizes are not usable are dropped; a trailing
// partial record is dropped. An empty file gives an empty list.
bool ParsePaperSizes(const uint8_t* data, size_t size, std::vector<PaperSizePreset>* out);
// Record size 80, then every preset with its name's tail zeroed.
std::vector<uint8_t> SerializePaperSizes(const std::vector<PaperSizePreset>& presets);

class PaperSizeStore {
public:
    static constexpr const char* kFileName = "papersize.set";

    // The user's file path, computed once; its folder is created. False when it cannot be.
    bool GetPath();
    // The user's file, else the program folder's copy; neither existing is no error (true, list
    // as it was). False, list unchanged, for a refused or unreadable file; a user's file that
    // could not be read is marked unreadable.
    bool Load();
    // Replaces the user's file through a temporary, as the program's own file (core/own_files.h:
    // never through a link, only in the user's own folder); false, old file intact, on any failure (with
    // the system's reason in lastError) and for a file marked unreadable, which the list in
    // memory must never replace.
    bool Save();
    // Smallest area first; equal areas keep their order.
    void SortByArea();
    PaperSizePreset* FindByName(std::u16string_view name);

    // Empty: the user's data folder and basic/ beside the executable.
    std::filesystem::path userFolder;
    std::filesystem::path programFolder;

    std::vector<PaperSizePreset> presets;
    std::filesystem::path filePath;
    std::string lastError;
    bool unreadable = false;
};
