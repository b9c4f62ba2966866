#include "output/save_writers.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "core/text16.h"
#include "core/colour.h"
#include "core/document.h"
#include "core/parallel_rows.h"
#include "core/safe_file.h"
#include "formats/codecs/gif/raster_image_gif.h"
#include "formats/codecs/jpeg/jpeg_band_encoder.h"
#include "formats/codecs/jpeg/raster_image_jpg.h"
#include "formats/codecs/raster_file.h"
#include "formats/codecs/raster_image.h"
#include "formats/codecs/tiff/raster_image_tif.h"
#include "formats/image_codec.h"
#include "formats/image_metadata.h"
#include "formats/jpeg_open.h"
#include "formats/pixel_file.h"
#include "output/jpeg_save_presets.h"

namespace {

int32_t RasterFormatOf(int fileType)
{
    switch (fileType) {
    case kImageFileJpeg: return kRasterJpeg;
    case kImageFileBmp: return kRasterBmp;
    case kImageFileGif: return kRasterGif;
    case kImageFilePng: return kRasterPng;
    case kImageFileTiff: return kRasterTiff;
    case kImageFileTga: return kRasterTga;
    case kImageFilePcx: return kRasterPcx;
    default: return -1;
    }
}

bool Failed(std::string* error, const char* what)
{
    if (error)
        *error = what;
    return false;
}

bool HasTransparency(const PixelBuffer* image)
{
    if (!image || !image->data)
        return false;
    for (int y = 0; y < image->height; ++y) {
        const uint8_t* p = Bgra8PixelAddress(image, 0, y);
        for (int x = 0; x < image->width; ++x)
            if (p[4 * x + 3] != 255)
                return true;
    }
    return false;
}

// A PNG of grey or colour with an alpha channel (colour types 4 and 6).
bool PngHasAlphaChannel(const std::filesystem::path& path)
{
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return false;
    CRasterIOFile stream(file, true);
    // The signature, then IHDR first: length, type, width, height, bit depth, colour type.
    uint8_t head[26];
    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    return stream.Read(head, 1, sizeof head) == sizeof head && std::memcmp(head, kSignature, 8) == 0 &&
           std::memcmp(head + 12, "IHDR", 4) == 0 && (head[25] == 4 || head[25] == 6);
}

// An alpha channel is written where the format takes one and it says something: the picture has a
// pixel not wholly opaque, or the photo it comes from has an alpha channel of its own, whose
// channels the new file keeps. An opaque channel added to an opaque picture only makes the file
// larger.
bool WritesAlpha(const PixelBuffer* image, int fileType, bool formatTakesAlpha, const std::filesystem::path& source)
{
    if (!formatTakesAlpha || fileType == kImageFileJpeg)
        return false;
    return HasTransparency(image) ||
           (!source.empty() && GetImageFileType(source) == kImageFilePng && PngHasAlphaChannel(source));
}

}  // namespace

bool EncodeBgra8(const PixelBuffer* image, int fileType, bool withAlpha, int jpegQuality, std::vector<uint8_t>* out)
{
    const int32_t format = RasterFormatOf(fileType);
    if (format < 0 || !image || !image->data || image->width <= 0 || image->height <= 0)
        return false;
    CRasterImage raster(static_cast<uint32_t>(format));
    if (!CopyBgra8ToRasterImage(image, raster, withAlpha && fileType != kImageFileJpeg))
        return false;
    if (fileType == kImageFileJpeg) {
        int q = jpegQuality;
        if (q > 100) {
            raster.info.jpegOption = false;
            q %= 100;
        }
        raster.info.quality = static_cast<uint8_t>(std::max(q == 0 ? 100 : q, 2));
    }
    CRasterMemFile file;
    if (!raster.Encode(&file, static_cast<uint32_t>(format)) || file.size <= 0)
        return false;
    out->assign(file.buffer, file.buffer + file.size);
    return true;
}

bool CanSaveOver(int fileType)
{
    return RasterFormatOf(fileType) >= 0;
}

int SaveOverPageCount(const std::filesystem::path& path, int fileType)
{
    if (fileType != kImageFileTiff && fileType != kImageFileGif)
        return 1;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return 1;
    CRasterIOFile stream(file, true);
    return std::max<int32_t>(1, fileType == kImageFileTiff ? CountTiffPages(&stream) : CountGifPictures(&stream));
}

bool SaveOverDropsSampleDepth(const std::filesystem::path& path, int fileType)
{
    if (fileType != kImageFileTiff && fileType != kImageFilePng)
        return false;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return false;
    CRasterIOFile stream(file, true);
    if (fileType == kImageFileTiff)
        return TiffBitsPerSample(&stream) > 8;
    // The signature, then IHDR first: length, type, width, height, bit depth.
    uint8_t head[25];
    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    return stream.Read(head, 1, sizeof head) == sizeof head && std::memcmp(head, kSignature, 8) == 0 &&
           std::memcmp(head + 12, "IHDR", 4) == 0 && head[24] > 8;
}

bool AddMetadataToBytes(const ImageMetadata* metadata, int policy, std::vector<uint8_t>* file)
{
    if (!metadata || policy == 0)
        return true;
    return policy == 1 ? metadata->ApplyFieldsToBytes(file) : metadata->ApplyAllToBytes(file);
}

bool SaveOverFile(const std::filesystem::path& path, int fileType, const PixelBuffer* image8,
                  const ImageMetadata* metadata, std::string* error, const std::filesystem::path& source)
{
    const bool alpha = WritesAlpha(image8, fileType, fileType == kImageFileGif || fileType == kImageFilePng,
                                   source.empty() ? path : source);
    std::vector<uint8_t> bytes;
    if (!EncodeBgra8(image8, fileType, alpha, 195, &bytes))
        return Failed(error, "the picture could not be encoded");
    const bool keepsMetadata = fileType == kImageFileJpeg || fileType == kImageFilePng || fileType == kImageFileTiff;
    if (keepsMetadata && metadata && !metadata->ApplyAllToBytes(&bytes))
        return Failed(error, "the metadata could not be added");
    return WriteFileSafely(path, bytes.data(), bytes.size(), error);
}

bool SaveImageFile(const std::filesystem::path& path, const PixelBuffer* image8, bool withAlpha, std::string* error,
                   const ImageMetadata* metadata)
{
    const int type = GetImageFileType(path);
    std::vector<uint8_t> bytes;
    if (!EncodeBgra8(image8, type, WritesAlpha(image8, type, withAlpha, {}), 0, &bytes))
        return Failed(error, "the picture could not be encoded in that format");
    const bool keepsMetadata = type == kImageFileJpeg || type == kImageFilePng || type == kImageFileTiff;
    if (keepsMetadata && metadata && !metadata->ApplyAllToBytes(&bytes))
        return Failed(error, "the metadata could not be added");
    return WriteFileSafely(path, bytes.data(), bytes.size(), error);
}

namespace {

bool SaveJpegSeeded(const std::filesystem::path& path, const JpegOptimizeParams& presetBlock,
                    const PixelBuffer* image8, const ImageMetadata* metadata, std::string* error,
                    uint32_t* encodedSize, JpegRawCoefficients* seed, int chromaMode = kJpegChromaAuto,
                    std::unique_ptr<JpegSymbolCountsAhead> counts = nullptr)
{
    if (!image8 || !image8->data)
        return Failed(error, "there is no picture");
    const std::u16string text = PathToUtf16(path);
    if (text.empty() || text.size() >= static_cast<size_t>(kJpegOutputPathUnits))
        return Failed(error, "the path is too long");
    JpegOptimizeParams block = StoredJpegBlock(presetBlock);
    const int policy = block.metadataPolicy;
    const uint64_t estimate = metadata ? metadata->EstimateSize(policy) : 0;
    block.targetKB = JpegImageTargetKB(static_cast<uint32_t>(presetBlock.targetKB), estimate);
    block.chromaMode = chromaMode;
    block.outputFlags = kJpegOutputWriteFile;
    std::memset(block.outputPath, 0, sizeof block.outputPath);
    std::memcpy(block.outputPath, text.data(), text.size() * sizeof(char16_t));
    ScopedPixelBuffer result;
    block.source = const_cast<PixelBuffer*>(image8);
    block.working = result;
    block.thirdImage = const_cast<PixelBuffer*>(image8);
    CJpegOptimize optimiser;
    optimiser.params = &block;
    optimiser.keepPreview = false;
    optimiser.finishFile = [metadata, policy](std::vector<uint8_t>* file) {
        return AddMetadataToBytes(metadata, policy, file);
    };
    if (seed) {
        optimiser.SeedRawCoefficients(image8, std::move(*seed));
        optimiser.SeedSymbolCounts(std::move(counts));
    }
    if (optimiser.Run() != 1)
        return Failed(error, optimiser.LastError().c_str());
    if (encodedSize)
        *encodedSize = optimiser.encodedSize;
    return true;
}

}  // namespace

bool SaveJpegWithBlock(const std::filesystem::path& path, const JpegOptimizeParams& presetBlock,
                       const PixelBuffer* image8, const ImageMetadata* metadata, std::string* error,
                       uint32_t* encodedSize)
{
    return SaveJpegSeeded(path, presetBlock, image8, metadata, error, encodedSize, nullptr);
}

namespace {

// The dither's finished rows feed followers on other threads, in groups of MCU rows taken in
// order as their rows are final: each group's 4:2:0 DCT and its share of the chroma check's
// counts, then, once the group before it is transformed too, the encoding's symbol counts for the
// save's quality. Several followers keep up with the dither even when a core is taken from one.
class DitherFollowers {
public:
    static constexpr int kGroupMcuRows = 4;

    // counts: null, or prepared for raw.
    DitherFollowers(const PixelBuffer* picture, JpegRawCoefficients* raw, JpegSymbolCountsAhead* counts, int height)
        : picture_(picture), raw_(raw), counts_(counts), height_(height), samples_(ChromaSampleRows(height)),
          groups_((raw->mcuRows + kGroupMcuRows - 1) / kGroupMcuRows), transformed_(static_cast<size_t>(groups_), 0)
    {
    }

    ~DitherFollowers() { Finish(false); }

    void Start(int threads)
    {
        for (int i = 0; i < threads; ++i) {
            try {
                threads_.emplace_back([this] { Serve(); });
            } catch (const std::exception&) {
                break;  // fewer followers; with none, Finish does the work
            }
        }
    }

    // From the dither's thread: rows [0, rows) are final.
    void RowsDone(int rows)
    {
        int newlyReady;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            const int before = ReadyGroups();
            rowsDone_ = rows;
            newlyReady = ReadyGroups() - before;
        }
        // One follower woken for each group that became ready, no more: a woken follower takes a
        // core, maybe the dither's.
        if (newlyReady == 1)
            changed_.notify_one();
        else if (newlyReady > 1)
            changed_.notify_all();
    }

    // After the dither: the followers finish the groups (or, when the dither failed, stop) and
    // are joined. True with the whole picture's chroma count when every group was done.
    bool Finish(bool dithered, int64_t* chromaCount = nullptr)
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ended_ = true;
            stopped_ = stopped_ || !dithered;
        }
        changed_.notify_all();
        if (dithered)
            Serve();  // this thread helps with what is left (all of it when no follower started)
        for (std::thread& t : threads_)
            t.join();
        threads_.clear();
        if (chromaCount)
            *chromaCount = chromaCount_;
        return dithered && !failed_ && groupsDone_ == groups_;
    }

private:
    int RowEnd(int group) const { return std::min(height_, (group + 1) * kGroupMcuRows * 16); }

    // A group is ready once the rows its DCT and its chroma samples read are final: the chroma
    // check of a group's last row pair reads the next group's first row.
    bool Ready(int group) const { return rowsDone_ >= height_ || rowsDone_ > RowEnd(group); }

    // How many groups are ready: those whose rows end before rowsDone_, all once the dither ended.
    int ReadyGroups() const
    {
        return rowsDone_ >= height_ ? groups_ : rowsDone_ < 1 ? 0 : std::min(groups_, (rowsDone_ - 1) / (kGroupMcuRows * 16));
    }

    void Serve()
    {
        std::string ignored;
        for (;;) {
            int group;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                changed_.wait(lock, [&] { return stopped_ || next_ >= groups_ || Ready(next_) || (ended_ && rowsDone_ < height_); });
                if (stopped_ || next_ >= groups_ || !Ready(next_))
                    return;
                group = next_++;
            }
            const int64_t firstSample = std::min<int64_t>(samples_, int64_t{group} * kGroupMcuRows * 8);
            const int64_t endSample = std::min<int64_t>(samples_, int64_t{group + 1} * kGroupMcuRows * 8);
            const int64_t count = endSample > firstSample ? CountChromaDetail(picture_, firstSample, endSample) : 0;
            const bool ok = ComputeJpegRawBand(picture_, raw_, FirstMcu(group), EndMcu(group), &ignored);
            // This group, and the one after it, can be counted once both they and the group before
            // them are transformed.
            int countable[2];
            int countables = 0;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                chromaCount_ += count;
                if (ok) {
                    ++groupsDone_;
                    transformed_[static_cast<size_t>(group)] = 1;
                    for (int g : {group, group + 1})
                        if (g < groups_ && transformed_[static_cast<size_t>(g)] && (g == 0 || transformed_[static_cast<size_t>(g - 1)]))
                            countable[countables++] = g;
                } else {
                    failed_ = true;
                    stopped_ = true;
                }
            }
            if (!ok)
                changed_.notify_all();
            for (int i = 0; counts_ && i < countables; ++i)
                counts_->Count(*raw_, FirstMcu(countable[i]), EndMcu(countable[i]));
        }
    }

    int FirstMcu(int group) const { return group * kGroupMcuRows; }
    int EndMcu(int group) const { return std::min(raw_->mcuRows, (group + 1) * kGroupMcuRows); }

    const PixelBuffer* picture_;
    JpegRawCoefficients* raw_;
    JpegSymbolCountsAhead* counts_;
    const int height_;
    const int64_t samples_;
    const int groups_;
    std::vector<char> transformed_;  // by group, under mutex_
    std::mutex mutex_;
    std::condition_variable changed_;
    int rowsDone_ = 0;
    int next_ = 0;
    int groupsDone_ = 0;
    bool ended_ = false;
    bool stopped_ = false;
    bool failed_ = false;
    int64_t chromaCount_ = 0;
    std::vector<std::thread> threads_;
};

// The composite of the document made in bands of rows on the row workers, ahead of the dither,
// which waits only for the rows it is about to read. Bands are taken in rising order, so the top
// of the picture is ready first.
class CompositeAhead {
public:
    static constexpr int kBandRows = 32;

    CompositeAhead(const COVDoc* doc, PixelBuffer* composite)
        : doc_(doc), composite_(composite), bands_((composite->height + kBandRows - 1) / kBandRows),
          done_(static_cast<size_t>(bands_), 0)
    {
    }

    ~CompositeAhead()
    {
        if (thread_.joinable())
            thread_.join();
    }

    // Starts the bands on another thread (which hands them to the row workers); without a thread,
    // the whole composite is made here.
    void Start()
    {
        try {
            thread_ = std::thread([this] {
                std::atomic<int> next {0};
                ParallelRows(bands_, 1, [&](int64_t, int64_t) {
                    for (int band = next++; band < bands_; band = next++)
                        Composite(band);
                });
            });
        } catch (const std::exception&) {
            for (int band = 0; band < bands_; ++band)
                Composite(band);
        }
    }

    // Returns once rows [0, rows) are composited.
    void Await(int rows)
    {
        const int bands = std::min(bands_, (rows + kBandRows - 1) / kBandRows);
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return doneUpTo_ >= bands; });
    }

    bool Whole()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return doneUpTo_ == bands_;
    }

private:
    void Composite(int band)
    {
        doc_->CompositeRows(composite_, 0xFFFF000000000000ull, int64_t{band} * kBandRows, int64_t{band + 1} * kBandRows);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_[static_cast<size_t>(band)] = 1;
            while (doneUpTo_ < bands_ && done_[static_cast<size_t>(doneUpTo_)])
                ++doneUpTo_;
        }
        changed_.notify_all();
    }

    const COVDoc* doc_;
    PixelBuffer* composite_;
    const int bands_;
    std::vector<char> done_;  // by band, under mutex_
    int doneUpTo_ = 0;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::thread thread_;
};

}  // namespace

JpegPictureSeed::JpegPictureSeed() = default;
JpegPictureSeed::~JpegPictureSeed() = default;

bool CompositeToBgra8ForJpeg(COVDoc* doc, int quality, PixelBuffer* out8, JpegPictureSeed* seed, std::string* error)
{
    if (!doc || !out8 || !seed)
        return Failed(error, "there is no picture");
    seed->raw = JpegRawCoefficients();
    seed->counts.reset();
    seed->decided = false;
    seed->fullChroma = false;
    ScopedPixelBuffer composite;
    // The document stays locked until its composite is whole; the bands are made on the workers on
    // this thread's behalf.
    std::unique_lock<std::recursive_mutex> docLock(doc->lock);
    if (!AllocBgra16Buffer(composite, doc->width, doc->height))
        return Failed(error, "the picture could not be composited");
    CompositeAhead ahead(doc, composite);
    ahead.Start();
    const int width = composite->width, height = composite->height;
    // The dither is one pass down the picture. Behind it, followers take the rows it has finished:
    // the chroma check's counts and the 4:2:0 DCT of whole MCU rows, which is what a photo usually
    // needs. A picture that needs full chroma is transformed again by its encoding.
    JpegRawCoefficients& raw = seed->raw;
    std::string ignored;
    const bool speculate = width >= 4 && height >= 4 && PrepareJpegRawCoefficients(width, height, true, &raw, &ignored);
    // The first encoding's settings as the optimiser will make them (a photo at this quality,
    // 4:2:0, the library's tables): its symbol counts are made behind the DCT. Counts made for
    // other settings are left unused by the encoder.
    std::unique_ptr<JpegSymbolCountsAhead> counts;
    if (speculate) {
        JpegBufferSettings settings;
        settings.quality = quality == 0 ? 100 : quality <= 1 ? 0 : quality;
        settings.subsampled = true;
        counts.reset(new (std::nothrow) JpegSymbolCountsAhead);
        if (counts && !counts->Prepare(raw, settings, &ignored))
            counts.reset();
    }
    std::unique_ptr<DitherFollowers> followers;
    if (speculate) {
        followers.reset(new (std::nothrow) DitherFollowers(out8, &raw, counts.get(), height));
        if (followers)
            followers->Start(std::max(1, DefaultJpegOpenThreads() - 1));
    }
    // The 8-bit picture is allocated by the dither before its first row is reported.
    const bool dithered = DitherBgra16ToBgra8(
        composite, out8,
        [&](int rows) {
            if (followers)
                followers->RowsDone(rows);
        },
        [&](int rows) {
            ahead.Await(rows);
            if (docLock.owns_lock() && ahead.Whole())
                docLock.unlock();
        });
    ahead.Await(height);  // a dither that failed early leaves bands running on the composite
    if (docLock.owns_lock())
        docLock.unlock();
    int64_t chromaCount = 0;
    const bool seeded = followers && followers->Finish(dithered, &chromaCount);
    followers.reset();
    FreePixelBuffer(composite);
    if (!dithered || !out8->data || out8->width <= 0 || out8->height <= 0) {
        raw = JpegRawCoefficients();
        return Failed(error, "the picture could not be converted to 8 bits");
    }
    // The whole count answers the chroma question as the optimiser's own check would.
    seed->decided = seeded;
    seed->fullChroma = seeded && chromaCount > ChromaDetailLimit(width, height);
    if (seeded && !seed->fullChroma)
        seed->counts = std::move(counts);
    else
        raw = JpegRawCoefficients();
    return true;
}

bool SaveDocumentAsJpeg(const std::filesystem::path& path, const JpegOptimizeParams& presetBlock, COVDoc* doc,
                        const ImageMetadata* metadata, std::string* error)
{
    if (!doc)
        return Failed(error, "there is no picture");
    ScopedPixelBuffer picture;
    JpegPictureSeed seed;
    if (!CompositeToBgra8ForJpeg(doc, StoredJpegBlock(presetBlock).quality, picture, &seed, error))
        return false;
    const int chromaMode = !seed.decided ? kJpegChromaAuto : seed.fullChroma ? kJpegChromaFull : kJpegChromaSubsampled;
    const bool withSeed = seed.raw.values != nullptr;
    return SaveJpegSeeded(path, presetBlock, picture, metadata, error, nullptr, withSeed ? &seed.raw : nullptr,
                          chromaMode, withSeed ? std::move(seed.counts) : nullptr);
}

bool CompositeToBgra8(COVDoc* doc, PixelBuffer* out8)
{
    if (!doc)
        return false;
    ScopedPixelBuffer composite;
    {
        std::lock_guard<std::recursive_mutex> guard(doc->lock);
        if (!doc->Composite(composite, 0xFFFF000000000000ull))
            return false;
    }
    return DitherBgra16ToBgra8(composite, out8) && out8->data && out8->width > 0 && out8->height > 0;
}
