#include "output/save_writers.h"

#include <cstdlib>
#include <cstring>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/colour.h"
#include "core/document.h"
#include "core/safe_file.h"
#include "formats/codecs/jpeg/jpeg_band_encoder.h"
#include "formats/codecs/raster_file.h"
#include "formats/codecs/raster_image.h"
#include "formats/image_codec.h"
#include "formats/image_metadata.h"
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

bool AddMetadataToBytes(const ImageMetadata* metadata, int policy, std::vector<uint8_t>* file)
{
    if (!metadata || policy == 0)
        return true;
    return policy == 1 ? metadata->ApplyFieldsToBytes(file) : metadata->ApplyAllToBytes(file);
}

bool SaveOverFile(const std::filesystem::path& path, int fileType, const PixelBuffer* image8,
                  const ImageMetadata* metadata, std::string* error)
{
    const bool alpha = fileType == kImageFileGif || fileType == kImageFilePng;
    std::vector<uint8_t> bytes;
    if (!EncodeBgra8(image8, fileType, alpha, 195, &bytes))
        return Failed(error, "the picture could not be encoded");
    const bool keepsMetadata = fileType == kImageFileJpeg || fileType == kImageFilePng || fileType == kImageFileTiff;
    if (keepsMetadata && metadata && !metadata->ApplyAllToBytes(&bytes))
        return Failed(error, "the metadata could not be added");
    return WriteFileSafely(path, bytes.data(), bytes.size(), error);
}

bool SaveImageFile(const std::filesystem::path& path, const PixelBuffer* image8, bool withAlpha, std::string* error)
{
    const int type = GetImageFileType(path);
    std::vector<uint8_t> bytes;
    if (!EncodeBgra8(image8, type, withAlpha, 0, &bytes))
        return Failed(error, "the picture could not be encoded in that format");
    return WriteFileSafely(path, bytes.data(), bytes.size(), error);
}

namespace {

bool SaveJpegSeeded(const std::filesystem::path& path, const JpegOptimizeParams& presetBlock,
                    const PixelBuffer* image8, const ImageMetadata* metadata, std::string* error,
                    uint32_t* encodedSize, JpegRawCoefficients* seed)
{
    if (!image8 || !image8->data)
        return Failed(error, "there is no picture");
    const std::u16string text = path.u16string();
    if (text.empty() || text.size() >= static_cast<size_t>(kJpegOutputPathUnits))
        return Failed(error, "the path is too long");
    JpegOptimizeParams block = StoredJpegBlock(presetBlock);
    const int policy = block.metadataPolicy;
    const uint64_t estimate = metadata ? metadata->EstimateSize(policy) : 0;
    block.targetKB = JpegImageTargetKB(static_cast<uint32_t>(presetBlock.targetKB), estimate);
    block.chromaMode = kJpegChromaAuto;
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
    if (seed)
        optimiser.SeedRawCoefficients(image8, std::move(*seed));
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

bool SaveDocumentAsJpeg(const std::filesystem::path& path, const JpegOptimizeParams& presetBlock, COVDoc* doc,
                        const ImageMetadata* metadata, std::string* error)
{
    if (!doc)
        return Failed(error, "there is no picture");
    ScopedPixelBuffer composite, picture;
    {
        std::lock_guard<std::recursive_mutex> guard(doc->lock);
        if (!doc->Composite(composite, 0xFFFF000000000000ull))
            return Failed(error, "the picture could not be composited");
    }
    const int width = composite->width, height = composite->height;
    // The dither is one pass down the picture. Behind it, a second thread takes the rows it has
    // finished: the chroma check's counts and the 4:2:0 DCT of whole MCU rows, which is what a
    // photo usually needs. A picture that needs full chroma is transformed again by the save.
    JpegRawCoefficients raw;
    std::string ignored;
    const bool speculate = width >= 4 && height >= 4 && PrepareJpegRawCoefficients(width, height, true, &raw, &ignored);
    std::mutex mutex;
    std::condition_variable changed;
    int rowsDone = 0;
    bool ditherEnded = false;
    bool bandsFailed = false;
    int64_t chromaCount = 0;
    std::thread follower;
    if (speculate) {
        follower = std::thread([&] {
            const int64_t samples = ChromaSampleRows(height);
            int64_t nextSample = 0;
            int nextMcuRow = 0;
            for (;;) {
                int ready;
                {
                    std::unique_lock<std::mutex> lock(mutex);
                    changed.wait(lock, [&] { return ditherEnded || rowsDone >= std::min(height, (nextMcuRow + 1) * 16); });
                    ready = rowsDone;
                    if (ditherEnded && ready < height)
                        return;  // the dither failed
                }
                const int64_t sampleEnd = std::min<int64_t>(samples, ready >= height ? samples : std::max(0, ready - 2) / 2);
                if (sampleEnd > nextSample) {
                    chromaCount += CountChromaDetail(picture, nextSample, sampleEnd);
                    nextSample = sampleEnd;
                }
                const int mcuEnd = ready >= height ? raw.mcuRows : ready / 16;
                if (mcuEnd > nextMcuRow) {
                    if (!ComputeJpegRawBand(picture, &raw, nextMcuRow, mcuEnd, &ignored)) {
                        bandsFailed = true;
                        return;
                    }
                    nextMcuRow = mcuEnd;
                }
                if (nextMcuRow >= raw.mcuRows && nextSample >= samples)
                    return;
            }
        });
    }
    // The 8-bit picture is allocated by the dither before its first row is reported.
    const bool dithered = DitherBgra16ToBgra8(composite, picture, [&](int rows) {
        if (!speculate)
            return;
        {
            std::lock_guard<std::mutex> lock(mutex);
            rowsDone = rows;
        }
        changed.notify_one();
    });
    if (speculate) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            ditherEnded = true;
        }
        changed.notify_one();
        follower.join();
    }
    FreePixelBuffer(composite);
    if (!dithered || !picture->data || picture->width <= 0 || picture->height <= 0)
        return Failed(error, "the picture could not be converted to 8 bits");
    const bool seedFits = speculate && !bandsFailed && chromaCount <= ChromaDetailLimit(width, height);
    return SaveJpegSeeded(path, presetBlock, picture, metadata, error, nullptr, seedFits ? &raw : nullptr);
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
