// The photo database: one record per photo of the indexed folders, kept back to back in one
// process-wide blob and saved as PhotoScan.db in the user's data folder (a version byte 3, then the
// records; little-endian). The search walks the records; the scan brings them up to date.
//
// A record is a 152-byte header, then the path and the keyword text, both UTF-16 without
// terminators. The path is kept as found on disk (paths are case-sensitive here), a name that is
// not UTF-8 with its bytes escaped as PathToUtf16 writes them; its hash is taken over an
// upper-cased copy. Records start at any even offset, so the header is copied in and out of
// the blob, never addressed in place.
//
// Threads: the scan thread and the user-interface thread. PhotoDatabaseLock guards the whole store;
// every function below takes it itself (it is recursive), and a caller that keeps an offset from
// FindByPath or walks the blob holds it for as long as it uses that offset. No other lock is taken
// while it is held.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

constexpr uint8_t kPhotoDatabaseVersion = 3;
constexpr uint32_t kPhotoRecordMarker = 0xFFFFFFFFu;
constexpr size_t kPhotoRecordHeaderBytes = 152;
constexpr size_t kPhotoRecordMaxBytes = 2048;
// The longest path a record takes: with it the header fills the 2048 bytes.
constexpr size_t kMaxIndexedPathUnits = (kPhotoRecordMaxBytes - kPhotoRecordHeaderBytes) / 2;
constexpr uint16_t kPhotoRecordLiveBit = 0x8000;
constexpr uint16_t kPhotoRecordLengthMask = 0x7FFF;
// The free room the blob takes when it first grows, so appends rarely move it.
constexpr size_t kPhotoDatabaseHeadroom = 1024000;

// The fixed header of a record, byte for byte.
struct PhotoRecord {
    uint32_t marker;
    uint16_t lengthWord;     // bits 0..14 record length, bit 15 live
    uint16_t zero6;
    int32_t pathHash;
    uint8_t fileType;        // ImageFileType code, 255 for none
    uint8_t zero13;
    uint16_t width;
    uint16_t height;
    uint16_t zero18;
    uint32_t fileLength;     // the file's size in bytes, saturated
    uint32_t writeTime;      // low 32 bits of the last-write time in 100-ns ticks since 1601
    uint32_t dateWord;       // bit 0 EXIF, bits 1..4 month, 5..9 day, 10..23 year
    char make[16];           // 7-bit characters, zero-terminated
    char model[32];
    uint8_t exifBits;        // bits 0..1 colour space, 2..5 metering mode, 6..7 flash
    uint8_t isoBy50;
    uint8_t fNumberBy10;
    uint8_t zero83;
    uint16_t exposureNumerator;
    uint16_t exposureDenominator;
    uint8_t extraExif;
    uint8_t zero89[33];
    uint16_t pathBytes;
    uint16_t tagBytes;
    uint16_t zero126;
    double latitude;         // degrees, south negative; 0 without a position
    double longitude;        // degrees, east negative; 0 without a position
    int32_t useCount;
    uint32_t zero148;

    uint16_t Length() const { return lengthWord & kPhotoRecordLengthMask; }
    bool IsLive() const { return (lengthWord & kPhotoRecordLiveBit) != 0; }
    bool HasExif() const { return (dateWord & 1) != 0; }
    int Year() const { return static_cast<int>((dateWord >> 10) & 0x3FFF); }
    int Month() const { return static_cast<int>((dateWord >> 1) & 0xF); }
    int Day() const { return static_cast<int>((dateWord >> 5) & 0x1F); }
};
static_assert(sizeof(PhotoRecord) == kPhotoRecordHeaderBytes);
static_assert(offsetof(PhotoRecord, make) == 32 && offsetof(PhotoRecord, exifBits) == 80);
static_assert(offsetof(PhotoRecord, pathBytes) == 122 && offsetof(PhotoRecord, latitude) == 128);
static_assert(offsetof(PhotoRecord, useCount) == 144);

// A whole record as the scan builds it: the header and its two texts.
struct PhotoRecordData {
    PhotoRecord header{};
    std::u16string path;
    std::u16string tags;

    // Sets the text lengths and the record length (keeping the live bit) from the texts.
    void UpdateLengths();
    // The record's bytes as stored; call UpdateLengths first.
    std::vector<uint8_t> Bytes() const;
};

// Copies the header of the record at `bytes` (at least 152 bytes readable).
PhotoRecord ReadPhotoRecordHeader(const uint8_t* bytes);
// Whether `size` bytes at `bytes` start with a sound record: the marker, a length that is the
// header plus both text lengths, even text lengths, at most 2048 bytes and inside `size`.
bool IsSoundPhotoRecord(const uint8_t* bytes, size_t size);
// The record's path and tag text (the record must be sound).
std::u16string PhotoRecordPath(const uint8_t* record);
std::u16string PhotoRecordTags(const uint8_t* record);

// The path hash: over the text upper-cased in a to z only, at most its first 1024 units; "abc"
// and "ABC" hash to 830641931. An empty text hashes to 0.
int32_t HashPhotoPath(std::u16string_view path);
// Upper-cases a to z in place and returns the hash.
int32_t HashPhotoPathInPlace(std::u16string* path);

// Last-write time as the record stores it: 100-ns ticks since 1601-01-01 UTC.
uint64_t FileTimeTicks(int64_t seconds, int64_t nanoseconds);

extern std::recursive_mutex PhotoDatabaseLock;

namespace PhotoDatabase {

// The file the store loads from and saves to: UserDataFolder()/PhotoScan.db until set otherwise.
void SetFilePath(const std::filesystem::path& path);
std::filesystem::path FilePath();

// Reads the file. A missing, unreadable or foreign file (first byte not 3) gives an empty store; a
// record that is not sound ends the data kept (the rest is dropped at the next save). False only
// when no memory for the store can be had.
bool Load();
// The same over bytes already in memory (the whole file).
bool LoadFromBytes(const uint8_t* bytes, size_t size);
// Replaces the file in one step with the version byte and the records. When another program has
// written the file since this one loaded or saved it, the file is read again first (both hold the
// folder locked meanwhile) and the store becomes the two brought together: the records this
// program built, tagged or used are its own, the others are the file's, a record either program
// dropped stays dropped and the other's new ones are kept. The file is written as the program's
// own (core/own_files.h): never through a link, only into a folder of the user's that no one else
// may write. False, with the file as it was, when there is no store or the write fails or is
// refused; an empty store writes an empty file and gives
// false, as the next load then starts empty. The file last read or written is left alone, with
// true, while it holds these very bytes (every record live, nothing else changed since: a rescan
// that found every photo as it was).
bool Save();
// The file's bytes as Save writes them (empty for an empty store).
std::vector<uint8_t> SavedBytes();
// Drops the records whose live bit is clear. False, keeping the store, when a record is not sound.
bool Compact();
// Offset of the record whose stored path is exactly `path`, or nullopt. The offset stays valid
// only while the caller holds PhotoDatabaseLock.
std::optional<size_t> FindByPath(std::u16string_view path);
// Copies out the record of `path`; false when there is none.
bool ReadRecord(std::u16string_view path, PhotoRecordData* out);
// Copies a record to the end of the store. False when the record is not sound or no larger blob
// can be had (the store stays as it was).
bool Append(const PhotoRecordData& record);
// Puts a rebuilt record in place of the one with its path, under one hold of the lock: copied over
// it when the texts have the same lengths, else the old one goes dead and the new one is appended.
// The use count carries over. A record of a path not yet stored is appended. False as Append.
bool Replace(const PhotoRecordData& record);
// What the scan does for one file it finds: when a record of the path has this write time and
// this file length (saturated as the record keeps it) it is marked live and the result is true;
// false when the file must be (re)built. A copy that keeps the time (cp -p, rsync -a, a restore
// from a backup) puts another photo under the same time, so the time alone does not tell.
bool MarkLiveIfUnchanged(std::u16string_view path, uint32_t writeTime, uint64_t fileLength);
// The file length as a record keeps it: the size in bytes, saturated to 32 bits.
uint32_t RecordFileLength(uint64_t size);
// Raises the use count by 2 while it is below 0x7FFFFFFF. False when the path has no record.
bool CountUse(std::u16string_view path);
void ClearLiveBits();
// Frees the store: no blob, as before the first load.
void Clear();

// The blob: call with PhotoDatabaseLock held. Records are back to back from offset 0.
const uint8_t* Data();
size_t Size();
bool HasBlob();
size_t RecordCount();

}  // namespace PhotoDatabase
