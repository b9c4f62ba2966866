// The work of one batch entry apart from any dialog: where its result goes (the naming rule and
// the refusals), loading its source file into a reused buffer, and writing the result in the
// chosen format. Every file is written to a temporary beside the target and renamed over it only
// once complete, so a failure leaves whatever was there, the source included, as it was.
//
// Threads: BatchWorker's loading and its BMP/PNG writes run on the UI thread between jobs; its
// scheme player and its JPEG job run on the algorithm thread (or directly on the caller's thread),
// and the next entry's file may be opened meanwhile on a thread of its own (Prefetch). One worker
// serves one entry at a time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "core/algorithm.h"
#include "core/pixel_buffer.h"
#include "formats/image_metadata.h"
#include "formats/jpeg_optimizer.h"
#include "output/scheme_player.h"

// Output formats of the batch.
constexpr int kBatchJpeg = 0;
constexpr int kBatchBmp = 1;
constexpr int kBatchPng = 2;
// Where the name addition goes.
constexpr int kBatchAdditionAfter = 0;
constexpr int kBatchAdditionBefore = 1;

// Limits of the fixed fields the names and paths once lived in: a longer text would have been cut
// into another name, so it is refused instead.
constexpr size_t kBatchNameUnits = 255;
constexpr size_t kBatchPathUnits = 1022;
constexpr size_t kBatchFolderUnits = 1000;
constexpr size_t kBatchAdditionUnits = 32;

struct BatchNaming {
    std::u16string addition;
    int additionPosition = kBatchAdditionAfter;
    bool useSourceName = true;
    bool number = false;
};

// The output file name without extension for the entry at `index` (0-based, written as index + 1
// in three digits): the parts present, joined with '.', in the order addition (before), source
// name, number, addition (after). The source name is left out only when the number stands in for
// it. False when the name would pass kBatchNameUnits.
bool BatchFileName(const BatchNaming& naming, const std::u16string& sourceStem, int index, std::u16string* name);

// Why an output path could not be made.
enum class BatchPathProblem { kNone, kNoSourcePath, kTooLong, kNoFolder, kBadName };

struct BatchTarget {
    std::filesystem::path path;
    int fileType = 0;  // kImageFile* of what is written
};

struct BatchOutputRule {
    BatchNaming naming;
    int format = kBatchJpeg;
    bool saveOverSource = false;
    bool intoSourceFolder = true;
    std::filesystem::path outputFolder;
};

// Where entry `index` with source `source` is written and in which type. Save over source keeps
// the source's own path and type for every type the program writes, camera RAW excepted (that
// falls back to the naming rule). The folder is the source's own or the output folder, which must
// be absolute (an empty one never means the root). A source path, folder or result path longer
// than the limits above is refused, as is a file name longer than the file system takes or one
// whose addition holds a folder separator.
BatchPathProblem MakeBatchTarget(const BatchOutputRule& rule, const std::filesystem::path& source, int index,
                                 BatchTarget* target);

// Whether two paths name one file: the same file on disk when both exist, else the same text once
// normalised.
bool SameBatchFile(const std::filesystem::path& a, const std::filesystem::path& b);

// The default JPEG preset's block: quality 95, full chroma, every metadata item, nothing else.
JpegOptimizeParams DefaultBatchJpegBlock();

// Writes an 8-bit picture as a JPEG under a preset block with the metadata its EXIF policy keeps,
// through one temporary. Runs the optimiser as its child so that progress reaches the dialog.
// params: unused; set `picture`, `path`, `presetBlock` and `metadata` before Run. 1 when the file
// was written.
class CBatchJpegJob : public CAlgorithm {
public:
    int Run() override;

    const PixelBuffer* picture = nullptr;
    std::filesystem::path path;
    JpegOptimizeParams presetBlock{};
    const ImageMetadata* metadata = nullptr;
    std::string failure;

private:
    JpegOptimizeParams block_{};
    ScopedPixelBuffer working_;
};

class BatchWorker {
public:
    BatchWorker();
    ~BatchWorker();
    BatchWorker(const BatchWorker&) = delete;
    BatchWorker& operator=(const BatchWorker&) = delete;

    // Opens the file as a document (RAW developed) into the source buffer, whose old pixels are
    // freed first, and reads its metadata. False when it cannot be opened. A prefetch of the same
    // path is taken over instead of opening the file again (one that failed opens it again, so
    // that the failure is the open's own). *damaged (when given) is set for a file that opened
    // without all of its picture (the rest is grey).
    bool LoadSource(const std::filesystem::path& path, bool* damaged = nullptr);
    // Starts opening the file on a thread of its own while the current entry is processed, so
    // that the next LoadSource of that path does not wait for the decode. One prefetch at a time:
    // an earlier one is waited for and dropped.
    void Prefetch(const std::filesystem::path& path);
    // Waits for a prefetch still running and frees what it opened.
    void DropPrefetch();
    // For an in-memory entry: the metadata of its file when it has a readable one, else none, so
    // that no other photo's record is written into its result.
    void TakeMetadataOf(const std::filesystem::path& path);
    // The 16-bit result in 8 bits (dithered). False when it is empty or cannot be converted.
    bool PrepareOutput(const PixelBuffer* image16);
    // BMP, PNG and the other save-over types: encodes the 8-bit output (alpha for PNG and GIF, the
    // metadata record for PNG and TIFF) and writes it through one temporary. False, old file intact.
    bool WriteOther(const BatchTarget& target, std::string* error);
    // Sets up the JPEG job for the 8-bit output.
    CBatchJpegJob& PrepareJpeg(const BatchTarget& target, const JpegOptimizeParams& presetBlock);

    ScopedPixelBuffer source;
    ScopedPixelBuffer result;
    ScopedPixelBuffer output8;
    ImageMetadata metadata;
    CAutomationScheme player;
    CBatchJpegJob jpeg;

private:
    struct PrefetchedPhoto;
    std::unique_ptr<PrefetchedPhoto> prefetch_;
};
