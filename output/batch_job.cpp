#include "output/batch_job.h"

#include <sched.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <turbojpeg.h>

#include "algorithms/resample/geometry_steps.h"
#include "core/text16.h"
#include "core/algorithm_thread.h"
#include "core/colour.h"
#include "core/resample8.h"
#include "core/document.h"
#include "formats/image_codec.h"
#include "formats/jpeg_open.h"
#include "formats/open_document.h"
#include "formats/picture_orientation.h"
#include "output/jpeg_save_presets.h"
#include "output/nested_scheme_step.h"
#include "output/save_writers.h"
#include "output/step_table.h"

namespace fs = std::filesystem;

namespace {

// The longest file name (in bytes) the file systems we write to take.
constexpr size_t kBatchFileNameBytes = 255;

std::u16string BatchThreeDigits(int value)
{
    std::string text = std::to_string(value);
    if (text.size() < 3)
        text.insert(0, 3 - text.size(), '0');
    return std::u16string(text.begin(), text.end());
}

}  // namespace

bool BatchFileName(const BatchNaming& naming, const std::u16string& sourceStem, int index, std::u16string* name)
{
    std::vector<std::u16string> parts;
    const bool hasAddition = !naming.addition.empty();
    if (hasAddition && naming.additionPosition == kBatchAdditionBefore)
        parts.push_back(naming.addition);
    if (!naming.number || naming.useSourceName)
        parts.push_back(sourceStem);
    if (naming.number)
        parts.push_back(BatchThreeDigits(index + 1));
    if (hasAddition && naming.additionPosition != kBatchAdditionBefore)
        parts.push_back(naming.addition);
    std::u16string joined;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i)
            joined += u'.';
        joined += parts[i];
    }
    if (joined.size() > kBatchNameUnits)
        return false;
    *name = std::move(joined);
    return true;
}

BatchPathProblem MakeBatchTarget(const BatchOutputRule& rule, const fs::path& source, int index, BatchTarget* target)
{
    if (source.empty())
        return BatchPathProblem::kNoSourcePath;
    if (PathToUtf16(source).size() > kBatchPathUnits)
        return BatchPathProblem::kTooLong;
    const int sourceType = GetImageFileType(source);
    if (rule.saveOverSource && sourceType != kImageFileRaw && CanSaveOver(sourceType)) {
        target->path = source;
        target->fileType = sourceType;
        return BatchPathProblem::kNone;
    }
    const fs::path folder = rule.intoSourceFolder ? source.parent_path() : rule.outputFolder;
    if (folder.empty() || !folder.is_absolute())
        return BatchPathProblem::kNoFolder;
    if (PathToUtf16(folder).size() > kBatchPathUnits)
        return BatchPathProblem::kTooLong;
    std::u16string name;
    if (!BatchFileName(rule.naming, PathToUtf16(source.stem()), index, &name))
        return BatchPathProblem::kTooLong;
    // An addition with a separator would reach into another folder; a control code has no place
    // in a name the user gives (a source's own name keeps what it holds).
    if (name.find(u'/') != std::u16string::npos || name.find(u'\0') != std::u16string::npos ||
        HasControlCode(rule.naming.addition))
        return BatchPathProblem::kBadName;
    static const char16_t* const kExtensions[] = {u".jpg", u".bmp", u".png"};
    static const int kTypes[] = {kImageFileJpeg, kImageFileBmp, kImageFilePng};
    const int format = std::clamp(rule.format, kBatchJpeg, kBatchPng);
    // A source of the type written keeps its extension as spelled: "IMG_0010.jpg" beside
    // "IMG_0010.JPG" would be a second photo of the same name, and the same file on a card.
    const std::u16string extension =
        sourceType == kTypes[format] ? PathToUtf16(source.extension()) : std::u16string(kExtensions[format]);
    const fs::path file = PathFromUtf16(name + extension);
    if (file.string().size() > kBatchFileNameBytes)
        return BatchPathProblem::kTooLong;
    target->path = folder / file;
    if (PathToUtf16(target->path).size() > kBatchPathUnits)
        return BatchPathProblem::kTooLong;
    target->fileType = kTypes[format];
    return BatchPathProblem::kNone;
}

bool SameBatchFile(const fs::path& a, const fs::path& b)
{
    if (a.empty() || b.empty())
        return false;
    std::error_code ec;
    if (fs::exists(a, ec) && fs::exists(b, ec)) {
        const bool same = fs::equivalent(a, b, ec);
        if (!ec)
            return same;
    }
    return a.lexically_normal() == b.lexically_normal();
}

JpegOptimizeParams DefaultBatchJpegBlock()
{
    JpegOptimizeParams block = DefaultJpegOptimizeParams();
    block.kind = 2;
    block.quality = 95;
    block.chromaMode = kJpegChromaFull;
    block.metadataPolicy = 2;
    block.adaptiveTable = 0;
    block.shrinkCoefficients = 0;
    block.smoothing = 0;
    block.resizeMode = kJpegResizeNone;
    block.targetMode = kJpegTargetNone;
    block.targetKB = 0;
    block.outputFlags = kJpegOutputWriteFile;
    return block;
}

int CBatchJpegJob::Run()
{
    failure.clear();
    if (!picture || !picture->data || picture->width <= 0 || picture->height <= 0) {
        failure = "there is no picture";
        return 0;
    }
    const std::u16string text = PathToUtf16(path);
    if (text.empty() || text.size() >= static_cast<size_t>(kJpegOutputPathUnits)) {
        failure = "the path does not fit the optimiser";
        return 0;
    }
    block_ = StoredJpegBlock(presetBlock);
    const int policy = std::clamp<int>(block_.metadataPolicy, 0, 2);
    if (block_.targetMode != kJpegTargetNone)
        block_.targetKB = JpegImageTargetKB(static_cast<uint32_t>(std::max(presetBlock.targetKB, 0)),
                                            metadata ? metadata->EstimateSize(policy) : 0);
    block_.outputFlags = kJpegOutputWriteFile;
    std::memset(block_.outputPath, 0, sizeof block_.outputPath);
    std::memcpy(block_.outputPath, text.data(), text.size() * sizeof(char16_t));
    block_.source = const_cast<PixelBuffer*>(picture);
    block_.working = working_;
    block_.thirdImage = const_cast<PixelBuffer*>(picture);
    CJpegOptimize optimiser;
    // The optimiser reports success without writing when it is cancelled: only a file that was
    // handed over for its one write counts.
    bool handedOver = false;
    const ImageMetadata* record = metadata;
    optimiser.finishFile = [&handedOver, record, policy](std::vector<uint8_t>* file) {
        handedOver = true;
        return AddMetadataToBytes(record, policy, file);
    };
    const int ran = RunChild(optimiser, nullptr, nullptr, &block_, 100);
    if (ran != 1) {
        failure = optimiser.LastError();
        return 0;
    }
    if (!handedOver) {
        failure = "the JPEG was not written";
        return 0;
    }
    return 1;
}

namespace {

// The current layer's pixels of a file opened as a document; *damaged (when given) is set for a
// file that opened without all of its picture.
bool OpenBatchPixels(const fs::path& path, PixelBuffer* pixels, bool* damaged)
{
    COVDoc doc;
    if (OpenImageFile(&doc, path, damaged) == kOpenFailed)
        return false;
    COVLayer* layer = doc.GetCurrentLayer();
    if (!layer || !layer->pixels.data || layer->pixels.width <= 0 || layer->pixels.height <= 0)
        return false;
    std::swap(*pixels, layer->pixels);
    return true;
}

}  // namespace

bool BatchWorker::LoadSource(const fs::path& path, bool* damaged)
{
    // The last photo's pixels go before the next is decoded.
    FreePixelBuffer(source);
    metadata.Clear();
    if (!OpenBatchPixels(path, source, damaged))
        return false;
    metadata.ReadForDecodedPicture(path);
    return true;
}

void BatchWorker::TakeMetadataOf(const fs::path& path)
{
    metadata.Clear();
    // A project, or a page that no file holds yet, has no photo file whose tags are its own.
    std::error_code ec;
    if (!path.empty() && GetImageFileType(path) != kImageFileNone && fs::is_regular_file(path, ec))
        metadata.ReadForDecodedPicture(path);
}

bool BatchWorker::PrepareOutput(const PixelBuffer* image16)
{
    if (!image16 || !image16->data || image16->width <= 0 || image16->height <= 0)
        return false;
    return DitherBgra16ToBgra8(image16, output8) && output8->data && output8->width > 0 && output8->height > 0;
}

bool BatchWorker::WriteOther(const BatchTarget& target, const fs::path& source, std::string* error)
{
    return SaveOverFile(target.path, target.fileType, output8, &metadata, error, source);
}

CBatchJpegJob& BatchWorker::PrepareJpeg(const BatchTarget& target, const JpegOptimizeParams& presetBlock)
{
    jpeg.picture = output8;
    jpeg.path = target.path;
    jpeg.presetBlock = presetBlock;
    jpeg.metadata = &metadata;
    jpeg.parent = nullptr;
    return jpeg;
}

void BatchWorker::FreePictures()
{
    FreePixelBuffer(source);
    FreePixelBuffer(result);
    FreePixelBuffer(output8);
}

struct BatchPhotoLanes::Lane {
    std::thread thread;
    BatchWorker worker;
    // Swallows the progress of the lane's steps: their own lastProgress is read instead, since a
    // top-level step would report to whichever sprite the algorithm thread last served.
    CAlgorithm sink;
    std::atomic<int> entry{-1};
    std::atomic<int> stage{0};  // 0 opening, 1 scheme, 2 dither, 3 write
};

namespace {

int64_t PixelsOf(int64_t width, int64_t height)
{
    return std::max<int64_t>(width, 1) * std::max<int64_t>(height, 1);
}

// A JPEG-named file whose header the direct decode takes (it reads the same header first, and
// hands CMYK and YCCK pictures to the general path): its size and the file's length. False for
// anything else, which is then counted as the general path would hold it.
bool PeekDirectJpeg(const fs::path& path, int* width, int* height, int64_t* fileBytes)
{
    if (GetImageFileType(path) != kImageFileJpeg)
        return false;
    std::error_code ec;
    const uintmax_t length = fs::file_size(path, ec);
    if (ec || length < 4 || length > kMaxJpegOpenFileBytes)
        return false;
    // The markers before the first scan; a header longer than this is counted the general way.
    std::vector<uint8_t> head(static_cast<size_t>(std::min<uintmax_t>(length, 256 * 1024)));
    {
        std::ifstream file(path, std::ios::binary);
        if (!file.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size())))
            return false;
    }
    if (head[0] != 0xFF || head[1] != 0xD8)
        return false;
    tjhandle handle = tjInitDecompress();
    if (!handle)
        return false;
    int w = 0, h = 0, subsampling = 0, colourspace = 0;
    const bool read = tjDecompressHeader3(handle, head.data(), static_cast<unsigned long>(head.size()), &w, &h,
                                          &subsampling, &colourspace) == 0;
    tjDestroy(handle);
    if (!read || w < 1 || h < 1 || colourspace == TJCS_CMYK || colourspace == TJCS_YCCK)
        return false;
    *width = w;
    *height = h;
    *fileBytes = static_cast<int64_t>(length);
    return true;
}

// What the step holds beside its input when a w x h image goes in, and the size it makes; false
// when that cannot be told before it runs. Only whole pictures are counted: the rows the kernels
// work on are small beside them.
bool StepHolds(const SchemeStep& step, int64_t* width, int64_t* height, int64_t* besideInput)
{
    const int64_t in = PixelsOf(*width, *height) * 8;
    if (step.stepId == kImageSizeStep.id) {
        StepArgs args;
        ImageSizeParams block;
        if (!kImageSizeStep.read(step.Bytes(), step.paramSize, &args, nullptr) ||
            !ImageSizeFromBlock(args.block, &block))
            return true;  // refused before anything is made
        int32_t newWidth = 0, newHeight = 0;
        if (!SchemeImageSize(block.sizeRule, block.width, block.height, *width, *height, &newWidth, &newHeight))
            return true;  // fails before anything is made
        // The detail-keeping kernels keep pictures of their own beside the result.
        if (block.kernel != kResampleNearest && block.kernel != kResampleBilinear && block.kernel != kResampleBicubic)
            return false;
        *width = newWidth;
        *height = newHeight;
        *besideInput = PixelsOf(newWidth, newHeight) * 8;
        return true;
    }
    if (step.stepId == kRotateRightStep.id || step.stepId == kRotateLeftStep.id || step.stepId == kMirrorStep.id ||
        step.stepId == kFlipStep.id) {
        // A copy of the input, turned into a picture of its own.
        if (step.stepId == kRotateRightStep.id || step.stepId == kRotateLeftStep.id)
            std::swap(*width, *height);
        *besideInput = 2 * in;
        return true;
    }
    const StepEntry* entry = FindReplayableStep(step.stepId);
    if (!entry)
        return true;  // the run fails at it
    // The other geometry steps choose their own size, and a nested scheme's steps are in a file.
    for (const StepEntry* geometry : GeometrySteps())
        if (geometry == entry)
            return false;
    if (entry == &kNestedSchemeStep)
        return false;
    // Every other step makes a result the size of its input.
    *besideInput = in;
    return true;
}

}  // namespace

int64_t BatchPhotoLanes::PhotoBytes(const SchemeData* scheme, int width, int height)
{
    int64_t w = std::max(width, 1), h = std::max(height, 1);
    int64_t most = PixelsOf(w, h) * 8;
    if (!scheme || scheme->isFolder)
        return most;
    for (const auto& step : scheme->steps) {
        // The previous step's input is freed before the next step runs.
        const int64_t in = PixelsOf(w, h) * 8;
        int64_t beside = 0;
        if (!StepHolds(*step, &w, &h, &beside))
            return kPhotoRunsAlone;
        most = std::max(most, in + beside);
    }
    return most;
}

int64_t BatchPhotoLanes::DirectJpegOpenBytes(int width, int height, int64_t fileBytes)
{
    // The 16-bit picture, the file's bytes, and the decoder's ring: up to 18 bands of 16 rows of
    // 4-byte pixels, with 1 MiB for its colour tables and state.
    const int64_t ring = static_cast<int64_t>(std::max(width, 1)) * 16 * 4 * 18;
    return PixelsOf(width, height) * 8 + std::max<int64_t>(fileBytes, 0) + ring + (1 << 20);
}

int64_t BatchPhotoLanes::GeneralOpenBytes(int width, int height)
{
    // The 16-bit picture with the decode beside it while it is converted.
    return PixelsOf(width, height) * (8 + 8);
}

int64_t BatchPhotoLanes::WriteBytes(int width, int height)
{
    // The 16-bit result and its 8-bit output.
    const int64_t pixels = static_cast<int64_t>(std::max(width, 1)) * std::max(height, 1);
    return pixels * (8 + 4);
}

int64_t BatchPhotoLanes::EncodeBytes(int width, int height)
{
    // The 8-bit output, the JPEG encoder's coefficients of the whole picture (three blocks of 64
    // 16-bit values for every 64 pixels at full chroma, the most a preset asks for) and the file
    // it writes them into, about a byte a pixel at the highest qualities. The other writers hold
    // less beside the output.
    const int64_t pixels = static_cast<int64_t>(std::max(width, 1)) * std::max(height, 1);
    return pixels * (4 + 6 + 1);
}

int BatchPhotoLanes::LaneCountFor(unsigned processors)
{
    // A photo's decode and encode run on one thread each: three lanes for four processors keep the
    // others busy with the lanes' tiled steps, and the memory budget bounds the photos in flight.
    return std::max(2, static_cast<int>(processors) * 3 / 4);
}

BatchPhotoLanes::BatchPhotoLanes(int lanes, int64_t budgetBytes, std::function<void(BatchPhotoOutcome)> finished,
                                 std::function<void(int, std::unique_ptr<ScopedPixelBuffer>)> thumbnail,
                                 std::function<void()> moved)
    : finished_cb_(std::move(finished)), thumbnail_(std::move(thumbnail)), moved_(std::move(moved)),
      budget_(budgetBytes)
{
    // The blocks the pixel store keeps for reuse count in the budget beside the reservations.
    previousKeepLimit_ = SetRecycledPixelLimit(std::max<int64_t>(budget_, 0));
    for (int i = 0; i < std::max(lanes, 1); ++i) {
        auto lane = std::make_unique<Lane>();
        lane->sink.progressLow = 0;
        lane->sink.progressHigh = 0;
        Lane* raw = lane.get();
        try {
            lane->thread = std::thread([this, raw] { LaneMain(raw); });
        } catch (const std::system_error&) {
            if (lanes_.empty())
                throw;
            break;  // fewer lanes
        }
        lanes_.push_back(std::move(lane));
    }
}

BatchPhotoLanes::~BatchPhotoLanes()
{
    {
        std::lock_guard<std::mutex> guard(mutex_);
        stopping_ = true;
        cancelling_ = true;
        keep_ = -1;
    }
    changed_.notify_all();
    for (auto& lane : lanes_)
        if (lane->thread.joinable())
            lane->thread.join();
    SetRecycledPixelLimit(previousKeepLimit_);
}

void BatchPhotoLanes::Submit(BatchPhotoJob job)
{
    ++unfinished_;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        queue_.push_back(std::move(job));
    }
    changed_.notify_all();
}

void BatchPhotoLanes::CancelAllBut(int keep)
{
    {
        std::lock_guard<std::mutex> guard(mutex_);
        cancelling_ = true;
        keep_ = keep;
    }
    changed_.notify_all();
}

bool BatchPhotoLanes::CancelledEntry(int entry) const
{
    std::lock_guard<std::mutex> guard(mutex_);
    return cancelling_ && entry != keep_;
}

int BatchPhotoLanes::PercentSum() const
{
    int sum = 0;
    for (const auto& lane : lanes_) {
        if (lane->entry.load() < 0)
            continue;
        switch (lane->stage.load()) {
        case 0:
            break;
        case 1:
            sum += std::clamp(lane->worker.player.lastProgress.load(), 20, 80);
            break;
        case 2:
            sum += 80;
            break;
        default:
            sum += std::clamp(lane->worker.jpeg.lastProgress.load(), 80, 100);
            break;
        }
    }
    return sum;
}

bool BatchPhotoLanes::Reserve(int64_t bytes)
{
    std::unique_lock<std::mutex> guard(mutex_);
    changed_.wait(guard, [&] { return stopping_ || reservations_ == 0 || reserved_ + bytes <= budget_; });
    if (stopping_)
        return false;
    reserved_ += bytes;
    ++reservations_;
    if (reserved_ > peakReserved_.load())
        peakReserved_ = reserved_;
    FitKeptBlocks();
    return true;
}

void BatchPhotoLanes::Release(int64_t bytes)
{
    {
        std::lock_guard<std::mutex> guard(mutex_);
        reserved_ -= bytes;
        --reservations_;
        FitKeptBlocks();
    }
    changed_.notify_all();
}

void BatchPhotoLanes::Resize(int64_t* reserved, int64_t bytes)
{
    {
        std::lock_guard<std::mutex> guard(mutex_);
        reserved_ += bytes - *reserved;
        if (reserved_ > peakReserved_.load())
            peakReserved_ = reserved_;
        FitKeptBlocks();
    }
    *reserved = bytes;
    changed_.notify_all();
}

void BatchPhotoLanes::FitKeptBlocks()
{
    SetRecycledPixelLimit(std::max<int64_t>(budget_ - reserved_, 0));
}

int64_t BatchPhotoLanes::ReservedWithKept() const
{
    std::lock_guard<std::mutex> guard(mutex_);
    return reserved_ + RecycledPixelBytes();
}

void BatchPhotoLanes::LaneMain(Lane* lane)
{
    // A batch's photos get no history step: a spare for one would only raise the run's peak.
    NoLayerSparesScope noSpares;
    // The lane's steps hand their rows to whichever tile workers the other lanes leave idle.
    TileWorkersShared sharedWorkers;
    for (;;) {
        BatchPhotoJob job;
        {
            std::unique_lock<std::mutex> guard(mutex_);
            changed_.wait(guard, [&] { return stopping_ || !queue_.empty(); });
            if (queue_.empty())
                return;
            job = std::move(queue_.front());
            queue_.pop_front();
        }
        lane->stage = 0;
        lane->entry = job.entry;
        BatchPhotoOutcome outcome;
        try {
            outcome = RunPhoto(lane, job);
        } catch (...) {
            outcome = BatchPhotoOutcome{job.entry, BatchPhotoResult::kRunFailed, {}, false};
        }
        lane->entry = -1;
        ++finished_;
        --unfinished_;
        if (finished_cb_)
            finished_cb_(std::move(outcome));
    }
}

BatchPhotoOutcome BatchPhotoLanes::RunPhoto(Lane* lane, const BatchPhotoJob& job)
{
    BatchPhotoOutcome outcome{job.entry, BatchPhotoResult::kDone, {}, false};
    if (CancelledEntry(job.entry)) {
        outcome.result = BatchPhotoResult::kCancelled;
        return outcome;
    }
    // The batch cannot stop to ask as the save dialog does: a save over that would put one picture
    // in place of several pages or frames is refused before anything is done, the file left whole.
    if (SaveOverPageCount(job.target.path, job.target.fileType) > 1) {
        outcome.result = BatchPhotoResult::kSeveralPages;
        return outcome;
    }
    BatchWorker& worker = lane->worker;
    // A photo holds what its open holds (none for an in-memory one) or what its scheme holds,
    // whichever is more; a file that is not a JPEG counts as 24 megapixels until it is open.
    int64_t reserved = 0;
    if (job.image) {
        reserved = PhotoBytes(job.scheme, job.image->width, job.image->height);
    } else {
        int width = 6000, height = 4000;
        int64_t fileBytes = 0;
        const bool direct = PeekDirectJpeg(job.path, &width, &height, &fileBytes);
        int64_t open = direct ? DirectJpegOpenBytes(width, height, fileBytes) : GeneralOpenBytes(width, height);
        // Stood upright by its Orientation, the picture has its turned copy beside it a moment.
        if (direct && RecordedOrientationOfFile(job.path) != 1)
            open += PixelsOf(width, height) * 8;
        reserved = std::max(open, PhotoBytes(job.scheme, width, height));
    }
    // A photo that runs alone holds the whole budget while it runs, no more.
    const auto held = [this](int64_t bytes) { return bytes >= kPhotoRunsAlone ? std::max<int64_t>(budget_, 1) : bytes; };
    reserved = held(reserved);
    if (!Reserve(reserved)) {
        outcome.result = BatchPhotoResult::kCancelled;
        return outcome;
    }
    struct Reservation {
        BatchPhotoLanes* lanes;
        BatchWorker* worker;
        int64_t* bytes;
        ~Reservation()
        {
            worker->FreePictures();
            lanes->Release(*bytes);
        }
    } reservation{this, &worker, &reserved};

    // A photo cancelled between its stages stops before the next one; otherwise the dialog hears
    // that it moved on.
    const auto enterStage = [&](int stage) {
        if (CancelledEntry(job.entry)) {
            outcome.result = BatchPhotoResult::kCancelled;
            return false;
        }
        lane->stage = stage;
        if (moved_)
            moved_();
        return true;
    };

    const PixelBuffer* image = job.image;
    if (!image) {
        bool damaged = false;
        if (!worker.LoadSource(job.path, &damaged)) {
            outcome.result = BatchPhotoResult::kOpenFailed;
            return outcome;
        }
        outcome.damaged = damaged;
        image = worker.source.get();
        // From now on the photo holds what its scheme holds at its own size, larger or smaller than
        // the guess.
        Resize(&reserved, held(PhotoBytes(job.scheme, image->width, image->height)));
    } else {
        worker.TakeMetadataOf(job.path);
    }
    if (thumbnail_ && job.thumbnailHeight > 0 && image->data && image->height > 0) {
        const int tw = std::max(1, static_cast<int>(static_cast<int64_t>(image->width) * job.thumbnailHeight /
                                                    image->height));
        auto small = std::make_unique<ScopedPixelBuffer>();
        RectI32 whole{0, 0, 0, 0};
        if (ScaleBgra16ToBgra8(image, *small, tw, job.thumbnailHeight, 2, &whole))
            thumbnail_(job.entry, std::move(small));
    }
    const PixelBuffer* result = image;
    if (job.scheme) {
        if (!enterStage(1))
            return outcome;
        worker.player.strength = 100;
        // A file's pixels are needed no more once its result exists: the player takes them over.
        worker.player.takeSource = image == worker.source.get();
        lane->sink.ResetProgress(20);
        const int ran = lane->sink.RunChild(worker.player, const_cast<PixelBuffer*>(image), worker.result,
                                            const_cast<SchemeData*>(job.scheme), 80);
        if (!ran) {
            outcome.result = BatchPhotoResult::kRunFailed;
            return outcome;
        }
        result = worker.result.get();
    }
    // Only the result and what the write makes of it are left: the bytes the source and the
    // scheme's steps held go to the next photo's open.
    Resize(&reserved, WriteBytes(result->width, result->height));
    if (!enterStage(2))
        return outcome;
    // An empty result, or one that cannot be made 8-bit, writes nothing and fails the entry.
    if (!worker.PrepareOutput(result)) {
        outcome.result = BatchPhotoResult::kRunFailed;
        return outcome;
    }
    // The write reads the 8-bit output alone: the 16-bit pictures go before it starts.
    const int outputWidth = result->width, outputHeight = result->height;
    FreePixelBuffer(worker.result);
    FreePixelBuffer(worker.source);
    Resize(&reserved, EncodeBytes(outputWidth, outputHeight));
    if (!enterStage(3))
        return outcome;
    if (job.target.fileType == kImageFileJpeg) {
        CBatchJpegJob& jpegJob = worker.PrepareJpeg(job.target, job.jpegBlock);
        lane->sink.ResetProgress(80);
        if (lane->sink.RunChild(jpegJob, nullptr, nullptr, nullptr, 100) != 1) {
            outcome.result = BatchPhotoResult::kSaveFailed;
            outcome.reason = jpegJob.failure;
        }
        return outcome;
    }
    std::string error;
    if (!worker.WriteOther(job.target, job.path, &error)) {
        outcome.result = BatchPhotoResult::kSaveFailed;
        outcome.reason = error;
    }
    return outcome;
}

std::unique_ptr<BatchPhotoLanes> MakeBatchLanes(std::function<void(BatchPhotoOutcome)> finished,
                                                std::function<void(int, std::unique_ptr<ScopedPixelBuffer>)> thumbnail,
                                                std::function<void()> moved)
{
    // The processors this process may run on (a run pinned to two gets lanes for two).
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    int processors = sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed) : 0;
    if (processors < 1)
        processors = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    return std::make_unique<BatchPhotoLanes>(BatchPhotoLanes::LaneCountFor(static_cast<unsigned>(processors)), kBatchMemoryBudget,
                                             std::move(finished), std::move(thumbnail), std::move(moved));
}
