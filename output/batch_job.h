// The work of one batch entry apart from any dialog: where its result goes (the naming rule and
// the refusals), loading its source file into a reused buffer, and writing the result in the
// chosen format. Every file is written to a temporary beside the target and renamed over it only
// once complete, so a failure leaves whatever was there, the source included, as it was.
//
// Threads: a BatchWorker serves one photo at a time on one thread (a photo lane: BatchPhotoLanes
// below), its scheme player and JPEG job run directly there; several workers run side by side.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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
// whose addition holds a folder separator or a control code.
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
    BatchWorker() = default;
    BatchWorker(const BatchWorker&) = delete;
    BatchWorker& operator=(const BatchWorker&) = delete;

    // Opens the file as a document (RAW developed) into the source buffer, whose old pixels are
    // freed first, and reads its metadata. False when it cannot be opened. *damaged (when given) is
    // set for a file that opened without all of its picture (the rest is grey).
    bool LoadSource(const std::filesystem::path& path, bool* damaged = nullptr);
    // For an in-memory entry: the metadata of its file when it has a readable one, else none, so
    // that no other photo's record is written into its result.
    void TakeMetadataOf(const std::filesystem::path& path);
    // The 16-bit result in 8 bits (dithered). False when it is empty or cannot be converted.
    bool PrepareOutput(const PixelBuffer* image16);
    // BMP, PNG and the other save-over types: encodes the 8-bit output (alpha for PNG and GIF where
    // it has transparency or the source is a PNG with alpha, the metadata record for PNG and TIFF)
    // and writes it through one temporary. False, old file intact.
    bool WriteOther(const BatchTarget& target, const std::filesystem::path& source, std::string* error);
    // Sets up the JPEG job for the 8-bit output.
    CBatchJpegJob& PrepareJpeg(const BatchTarget& target, const JpegOptimizeParams& presetBlock);
    // Frees the photo's pictures, so that an idle lane holds no memory outside the budget.
    void FreePictures();

    ScopedPixelBuffer source;
    ScopedPixelBuffer result;
    ScopedPixelBuffer output8;
    ImageMetadata metadata;
    CAutomationScheme player;
    CBatchJpegJob jpeg;
};

// One entry handed to the photo lanes: everything the lane needs, so that it never reads the
// dialog's state.
struct BatchPhotoJob {
    int entry = 0;
    std::filesystem::path path;          // the source file, or the metadata's file for `image`
    const PixelBuffer* image = nullptr;  // in-memory source (not owned); null: open `path`
    const SchemeData* scheme = nullptr;  // null: saved as it stands
    BatchTarget target;
    JpegOptimizeParams jpegBlock{};
    int thumbnailHeight = 0;             // 0: no thumbnail
};

// kSeveralPages: the target is a file of several pages or frames (a save over), which one picture
// would replace; nothing was opened or written.
enum class BatchPhotoResult { kDone, kOpenFailed, kRunFailed, kSaveFailed, kSeveralPages, kCancelled };

struct BatchPhotoOutcome {
    int entry = 0;
    BatchPhotoResult result = BatchPhotoResult::kDone;
    std::string reason;  // kSaveFailed: what the system said, when known
    bool damaged = false;
};

// Runs batch photos on lanes of their own, several photos at once where one photo's steps leave
// processors idle: each photo's open, scheme, dither and write in order on one lane, the lanes'
// tiled steps sharing the algorithm thread's tile workers. How many photos are in memory at once is
// bounded by a byte budget (a photo too big for it runs alone): a photo holds the bytes of its
// open and scheme until its result exists, then only those of its result, and while it is written
// only those of its 8-bit output and the encoder. A JPEG's size is read from its header before it
// is opened; any other file counts as 24 megapixels until it is open. Outcomes come back in the
// order the photos finish; the caller puts them in order.
//
// Threads: Submit, Cancel and the destructor on the owner's thread; `finished`, `thumbnail` and
// `moved` are called on a lane; PercentSum, Finished and Unfinished from any thread.
class BatchPhotoLanes {
public:
    // What a photo of w x h pixels holds while its scheme runs (null: saved as it stands): the
    // 16-bit working image, and at each step the step's input and its result beside it, sized as
    // the steps make them (an image-size step by its size rule, an enlargement included). A step
    // whose result size or memory cannot be told before it runs (free rotation, lens correction, a
    // nested scheme, the detail-keeping kernels) makes it kPhotoRunsAlone.
    static int64_t PhotoBytes(const SchemeData* scheme, int width, int height);
    // What a photo holds while a file is opened: a JPEG whose header says it decodes straight into
    // the working format holds that and the file's bytes (and the decoder's ring of bands); any
    // other file its decode beside the 16-bit picture it is converted to.
    static int64_t DirectJpegOpenBytes(int width, int height, int64_t fileBytes);
    static int64_t GeneralOpenBytes(int width, int height);
    // A reservation no budget holds beside another: the photo runs alone.
    static constexpr int64_t kPhotoRunsAlone = INT64_MAX / 4;
    // What a result of w x h pixels holds while it is dithered, and then while it is written.
    static int64_t WriteBytes(int width, int height);
    static int64_t EncodeBytes(int width, int height);
    // Lanes for this machine: three for every four processors, two at least.
    static int LaneCountFor(unsigned processors);

    // `moved` is told when a photo reaches its next step (for a progress display).
    BatchPhotoLanes(int lanes, int64_t budgetBytes, std::function<void(BatchPhotoOutcome)> finished,
                    std::function<void(int entry, std::unique_ptr<ScopedPixelBuffer>)> thumbnail = {},
                    std::function<void()> moved = {});
    ~BatchPhotoLanes();
    BatchPhotoLanes(const BatchPhotoLanes&) = delete;
    BatchPhotoLanes& operator=(const BatchPhotoLanes&) = delete;

    int LaneCount() const { return static_cast<int>(lanes_.size()); }
    // Queues a photo; lanes take them in the order given.
    void Submit(BatchPhotoJob job);
    // Photos submitted whose outcome has not been handed to `finished` yet.
    int Unfinished() const { return unfinished_.load(); }
    // Stops every photo other than `keep` at its next step that has not started its write: those
    // end kCancelled with nothing written; one that is writing finishes.
    void CancelAllBut(int keep);
    // Progress of the photos on the lanes (0..100 each) and how many have finished.
    int PercentSum() const;
    int Finished() const { return finished_.load(); }
    // The most bytes reserved at once so far.
    int64_t PeakReserved() const { return peakReserved_.load(); }
    // The bytes reserved now and those the pixel store keeps for reuse, read together: the budget
    // covers both, the kept blocks being given back as reservations grow.
    int64_t ReservedWithKept() const;

private:
    struct Lane;
    void LaneMain(Lane* lane);
    BatchPhotoOutcome RunPhoto(Lane* lane, const BatchPhotoJob& job);
    bool CancelledEntry(int entry) const;
    // Waits until `bytes` fits the budget beside the photos already reserved (or none is); false
    // when the lanes stop meanwhile.
    bool Reserve(int64_t bytes);
    void Release(int64_t bytes);
    // Makes a photo's reservation `bytes` at once, without waiting: what it holds from now on.
    void Resize(int64_t* reserved, int64_t bytes);
    // Has the pixel store keep no more than the budget leaves beside the reservations (mutex held).
    void FitKeptBlocks();

    std::vector<std::unique_ptr<Lane>> lanes_;
    std::function<void(BatchPhotoOutcome)> finished_cb_;
    std::function<void(int, std::unique_ptr<ScopedPixelBuffer>)> thumbnail_;
    std::function<void()> moved_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<BatchPhotoJob> queue_;
    bool stopping_ = false;
    int keep_ = -1;
    bool cancelling_ = false;
    int64_t budget_ = 0;
    int64_t reserved_ = 0;
    int reservations_ = 0;
    int64_t previousKeepLimit_ = 0;
    std::atomic<int64_t> peakReserved_{0};
    std::atomic<int> unfinished_{0};
    std::atomic<int> finished_{0};
};

// The most working memory the photos in flight may take at once, the blocks the pixel store keeps
// for the next photos included: the whole process stays within 1.5 GiB.
constexpr int64_t kBatchMemoryBudget = 1088ll << 20;

// The batch's lanes for this machine: as many as its processors want, within kBatchMemoryBudget.
std::unique_ptr<BatchPhotoLanes> MakeBatchLanes(std::function<void(BatchPhotoOutcome)> finished,
                                                std::function<void(int, std::unique_ptr<ScopedPixelBuffer>)> thumbnail,
                                                std::function<void()> moved);
