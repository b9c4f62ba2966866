// The shooting dates the album's sort by date needs, read for photos whose metadata the thumbnail
// loaders have not read yet: the loaders read only what comes on screen, and an order that took the
// rest for undated photos would change with every scroll. Only the two dates are read: a JPEG's
// head up to its first scan, not its picture; a file of a kind that holds no EXIF data not at all.
// The photo database answers without opening the file for a photo it holds unchanged (same time and
// length) and knows to have no shooting date; it keeps the day of a date but not its time, which
// the sort needs, so a dated photo's own file is read.
//
// Threads: ReadShotDates on any thread (it takes PhotoDatabaseLock, and LibRawLock for RAW files,
// one after the other). ShotDateReader is used from the user-interface thread, which must hold
// neither of those locks while it starts or stops a reading (it joins the worker); the worker
// takes those and the reader's own results lock, a leaf.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "formats/image_metadata.h"

class CSprite;

// A photo's digitised date (EXIF DateTimeDigitized) and shot date (DateTimeOriginal), as the
// metadata record reads them; year 0 where the photo has none.
struct ShotDates {
    MetadataTime digitised;
    MetadataTime original;
};

// False, with *dates zero, when the file cannot be read (not a regular file, or damaged); a photo
// that holds no dates gives true with both zero.
bool ReadShotDates(const std::filesystem::path& path, ShotDates* dates);

// Reads the dates of a list's photos on a thread of its own and tells the list when all are read.
class ShotDateReader {
public:
    struct Job {
        int32_t key = 0;  // the list item's key, handed back with its dates
        std::filesystem::path path;
    };
    struct Result {
        int32_t key = 0;
        bool read = false;  // false: the file could not be read
        ShotDates dates;
    };

    ShotDateReader() = default;
    // Stops and joins the worker.
    ~ShotDateReader();
    ShotDateReader(const ShotDateReader&) = delete;
    ShotDateReader& operator=(const ShotDateReader&) = delete;

    // Reads the jobs' dates and posts `message` to `target` with wParam = the returned serial once
    // all are read. A reading still running is stopped first and what it read dropped. False when
    // no thread can be made.
    bool Start(std::vector<Job> jobs, CSprite* target, int32_t message, int64_t* serial);
    // Ends the worker; returns what it had read.
    std::vector<Result> Stop();
    // The results of the reading with this serial, once it has finished; empty otherwise (a later
    // reading replaced it).
    std::vector<Result> TakeResults(int64_t serial);

private:
    std::thread worker_;
    std::atomic<bool> stop_{false};
    std::mutex resultsLock_;
    std::vector<Result> results_;
    int64_t serial_ = 0;
    bool finished_ = false;
};
