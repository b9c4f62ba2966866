#include "output/batch_job.h"

#include <algorithm>
#include <cstring>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "core/colour.h"
#include "core/document.h"
#include "formats/image_codec.h"
#include "formats/open_document.h"
#include "output/jpeg_save_presets.h"
#include "output/save_writers.h"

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
    if (source.u16string().size() > kBatchPathUnits)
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
    if (folder.u16string().size() > kBatchPathUnits)
        return BatchPathProblem::kTooLong;
    std::u16string name;
    if (!BatchFileName(rule.naming, source.stem().u16string(), index, &name))
        return BatchPathProblem::kTooLong;
    // An addition with a separator would reach into another folder.
    if (name.find(u'/') != std::u16string::npos || name.find(u'\0') != std::u16string::npos)
        return BatchPathProblem::kBadName;
    static const char16_t* const kExtensions[] = {u".jpg", u".bmp", u".png"};
    static const int kTypes[] = {kImageFileJpeg, kImageFileBmp, kImageFilePng};
    const int format = std::clamp(rule.format, kBatchJpeg, kBatchPng);
    const fs::path file(name + kExtensions[format]);
    if (file.string().size() > kBatchFileNameBytes)
        return BatchPathProblem::kTooLong;
    target->path = folder / file;
    if (target->path.u16string().size() > kBatchPathUnits)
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
    const std::u16string text = path.u16string();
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

struct BatchWorker::PrefetchedPhoto {
    fs::path path;
    std::thread thread;
    ScopedPixelBuffer pixels;
    bool opened = false;
    bool damaged = false;
};

BatchWorker::BatchWorker() = default;

BatchWorker::~BatchWorker()
{
    DropPrefetch();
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

void BatchWorker::Prefetch(const fs::path& path)
{
    DropPrefetch();
    auto photo = std::make_unique<PrefetchedPhoto>();
    photo->path = path;
    PrefetchedPhoto* target = photo.get();
    try {
        photo->thread = std::thread(
            [target] { target->opened = OpenBatchPixels(target->path, target->pixels, &target->damaged); });
    } catch (const std::system_error&) {
        return;  // no thread: LoadSource opens the file itself
    }
    prefetch_ = std::move(photo);
}

void BatchWorker::DropPrefetch()
{
    if (!prefetch_)
        return;
    if (prefetch_->thread.joinable())
        prefetch_->thread.join();
    prefetch_.reset();
}

bool BatchWorker::LoadSource(const fs::path& path, bool* damaged)
{
    // The last photo's pixels go before the next is decoded here; only a prefetch, opened while
    // the last one was processed, lives beside them.
    FreePixelBuffer(source);
    metadata.Clear();
    if (prefetch_ && prefetch_->path == path) {
        if (prefetch_->thread.joinable())
            prefetch_->thread.join();
        const bool opened = prefetch_->opened;
        if (opened) {
            std::swap(*source.get(), *prefetch_->pixels.get());
            if (damaged)
                *damaged = prefetch_->damaged;
        }
        prefetch_.reset();
        if (opened) {
            metadata.ReadFromFile(path);
            return true;
        }
    }
    DropPrefetch();
    if (!OpenBatchPixels(path, source, damaged))
        return false;
    metadata.ReadFromFile(path);
    return true;
}

void BatchWorker::TakeMetadataOf(const fs::path& path)
{
    metadata.Clear();
    std::error_code ec;
    if (!path.empty() && fs::is_regular_file(path, ec))
        metadata.ReadFromFile(path);
}

bool BatchWorker::PrepareOutput(const PixelBuffer* image16)
{
    if (!image16 || !image16->data || image16->width <= 0 || image16->height <= 0)
        return false;
    return DitherBgra16ToBgra8(image16, output8) && output8->data && output8->width > 0 && output8->height > 0;
}

bool BatchWorker::WriteOther(const BatchTarget& target, std::string* error)
{
    return SaveOverFile(target.path, target.fileType, output8, &metadata, error);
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
