// Schemes in memory and in ".ovscm" files: a recorded sequence of replayable edit steps, each an
// operation id and that operation's parameter block exactly as the undo history stores it.
//
// The file is nothing but records from start to end, little-endian: uint32 L (the bytes after
// it), uint16 step id, uint32 S (the parameter bytes), then S bytes. No header, no count.
//
// Threads: a SchemeData is built and read by one thread at a time; a player only reads it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

// Parameter blocks up to this many bytes minus one live inline; larger ones get a heap copy.
constexpr size_t kSchemeInlineBytes = 1024;
// Largest record length L a reader accepts.
constexpr uint32_t kSchemeMaxRecord = 0x10000;
// L counts the id and the size word as well as the parameters.
constexpr uint32_t kSchemeRecordFields = 6;
// Steps read from one file at most: each costs over a kilobyte in memory, and no recorded history
// comes near this.
constexpr size_t kSchemeMaxSteps = 1000;
constexpr size_t kSchemeNameUnits = 255;

struct SchemeStep {
    uint16_t stepId = 0;
    // The block when it is shorter than the inline area; always zero past paramSize.
    uint8_t params[kSchemeInlineBytes] = {};
    uint32_t paramSize = 0;
    // The block when it is kSchemeInlineBytes or longer, else empty.
    std::vector<uint8_t> heapParams;

    // The paramSize bytes of the block (inline or on the heap).
    const uint8_t* Bytes() const { return heapParams.empty() ? params : heapParams.data(); }
};

class SchemeData {
public:
    SchemeData() = default;
    SchemeData(const SchemeData&) = delete;
    SchemeData& operator=(const SchemeData&) = delete;
    ~SchemeData() { ClearSteps(); }

    // Appends the records of a scheme file. False only when the file cannot be opened or read;
    // reading stops quietly at the first record that is damaged (a length above kSchemeMaxRecord
    // or below the id and size fields, a size beyond the record, a short read) or at the step cap,
    // keeping the steps before it. Sets the path and the name (the file name without its folder
    // and extension) and clears the folder flag. Steps already held are kept.
    bool Load(const std::filesystem::path& file);
    // The same over bytes already in memory (path and name untouched); the number of steps taken.
    size_t AppendRecords(const uint8_t* bytes, size_t size);
    // Appends a copy of a parameter block; false when it cannot be allocated or the cap is reached.
    bool AppendStep(uint16_t stepId, const uint8_t* bytes, uint32_t size);
    void ClearSteps() { steps.clear(); }

    std::vector<std::unique_ptr<SchemeStep>> steps;
    std::filesystem::path path;
    // An entry that stands for a folder of schemes: no steps, and a player leaves the image as it is.
    bool isFolder = false;
    std::u16string name;
};

// The file's bytes: one record per step in order.
std::vector<uint8_t> EncodeSchemeRecords(const SchemeData& scheme);
// Writes the scheme's records to file through a temporary beside it; false with *error when the
// file cannot be written (the old file, if any, is left as it was). With ownFolder the file is one
// of the program's own, in the user's schemes folder (core/own_files.h): never written through a
// link, and only while that folder is the user's alone; otherwise it is any file the user chose.
bool WriteSchemeFile(const SchemeData& scheme, const std::filesystem::path& file, std::string* error,
                     bool ownFolder = false);

