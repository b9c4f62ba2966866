#include "formats/jpeg_optimizer.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "algorithms/resample/detail_resample.h"
#include "algorithms/resample/image_size.h"
#include "core/algorithm_thread.h"
#include "core/colour.h"
#include "core/convolution.h"
#include "core/dct8x8.h"
#include "core/parallel_rows.h"
#include "core/safe_file.h"
#include "core/text16.h"
#include "formats/codecs/jpeg/jpeg_band_encoder.h"
#include "formats/codecs/jpeg/raster_image_jpg.h"
#include "formats/image_codec.h"
#include "formats/pixel_file.h"

const uint32_t kStandardLuminanceQuant[64] = {
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
    14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
    18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
    49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99,
};

namespace {

// A search over 100 qualities needs about 8 encodes; the cap only guards against sizes that do not
// grow with the quality.
constexpr int kMaxSearchRounds = 64;

// Detail of the resampler for a reduction to newWidth: strong reductions get a fixed ring, milder
// ones more the closer they stay to the source width.
int ResizeDetail(int newWidth, int sourceWidth)
{
    if (static_cast<int64_t>(newWidth) * 2 < sourceWidth)
        return 30;
    return static_cast<int>((1.0 - static_cast<double>(newWidth) / sourceWidth) * 50 + 5);
}

// Resamples a 16-bit picture to width x height and dithers it into dst8.
bool ResampleInto(const PixelBuffer* source16, int sourceWidth, int width, int height, PixelBuffer* dst8)
{
    CImageSize sizer;
    sizer.block.sharpness = 75;
    sizer.block.detail = ResizeDetail(width, sourceWidth);
    ScopedPixelBuffer resized;
    return ResampleAdvanced(&sizer, source16, resized, width, height) && DitherBgra16ToBgra8(resized, dst8);
}

// UTF-16 (up to the first NUL) to a path; false for a lone surrogate, which names no file, unless
// it is a byte of a name that is not UTF-8, escaped as the path conversions write it.
bool OutputPathFromField(const char16_t* units, int count, std::filesystem::path* out)
{
    const std::u16string_view text(units, Text16Length(units, static_cast<size_t>(count)));
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF)
                return false;
            ++i;
        } else if (c >= 0xDC00 && c <= 0xDFFF && !IsEscapedPathByte(c)) {
            return false;
        }
    }
    *out = PathFromUtf16(text);
    return true;
}

bool HasPixels(const PixelBuffer* image)
{
    return image && image->data && image->width > 0 && image->height > 0;
}

}  // namespace

JpegOptimizeParams DefaultJpegOptimizeParams()
{
    JpegOptimizeParams block;
    std::memset(&block, 0, sizeof block);
    block.kind = 2;
    return block;
}

bool JpegOptimizeParamsFromPreset(const uint8_t* body, size_t length, JpegOptimizeParams* out)
{
    if (!body || !out || length != sizeof(JpegOptimizeParams))
        return false;
    std::memcpy(out, body, sizeof(JpegOptimizeParams));
    out->source = nullptr;
    out->working = nullptr;
    out->thirdImage = nullptr;
    out->outputPath[kJpegOutputPathUnits - 1] = 0;
    return true;
}

const char* CheckJpegOptimizeParams(const JpegOptimizeParams& block)
{
    if (block.quality < 1 || block.quality > 100)
        return "JPEG quality must be 1 to 100";
    if (block.chromaMode > kJpegChromaAuto)
        return "Unknown chroma mode";
    if (block.metadataPolicy > 2)
        return "Unknown metadata policy";
    if (block.smoothing < 0 || block.smoothing > 100)
        return "Smoothing must be 0 to 100";
    if (block.resizeMode > kJpegResizePixelCount)
        return "Unknown resize mode";
    if (block.resizeMode != kJpegResizeNone && block.resizeValue < 1)
        return "The resize target must be at least 1";
    if (block.targetMode > kJpegTargetSearchQuality)
        return "Unknown target size mode";
    if (block.targetMode != kJpegTargetNone && block.targetKB < 1)
        return "The target size must be at least 1 KB";
    if (std::find(block.outputPath, block.outputPath + kJpegOutputPathUnits, u'\0') ==
        block.outputPath + kJpegOutputPathUnits)
        return "The output path is not terminated";
    return nullptr;
}

int64_t ChromaSampleRows(int height)
{
    return height < 3 ? 0 : (height - 1) / 2;  // rows 0, 2, ... up to height - 3
}

int64_t ChromaDetailLimit(int width, int height)
{
    return static_cast<int64_t>(width) * height / 2000 + 10;
}

int64_t CountChromaDetail(const PixelBuffer* image, int64_t firstSample, int64_t endSample)
{
    const int w = image->width;
    // Cr and Cb as RgbToYcc8 gives them, for the few pixels each sample reads: no converted copy.
    struct Chroma {
        int cr, cb;
    };
    const auto chroma = [](const uint8_t* p) {
        const int b = p[0], g = p[1], r = p[2];
        const int y = (601 * g + 306 * r + 117 * b) >> 10;
        return Chroma{std::clamp(((r - y) * 730 >> 10) + 128, 0, 255), std::clamp(((b - y) * 579 >> 10) + 128, 0, 255)};
    };
    int64_t count = 0;
    for (int64_t row = firstSample; row < endSample; ++row) {
        const int y = static_cast<int>(row * 2);
        Chroma here = chroma(Bgra8PixelAddress(image, 0, y));
        for (int x = 0; x <= w - 3; x += 2) {
            const uint8_t* p = Bgra8PixelAddress(image, x, y);
            const Chroma next = chroma(p + 4), after = chroma(p + 8);
            const Chroma below = chroma(Bgra8PixelAddress(image, x, y + 1));
            const Chroma below2 = chroma(Bgra8PixelAddress(image, x, y + 2));
            const int largest = std::max({std::abs(((here.cr + below2.cr) >> 1) - below.cr),
                                          std::abs(((after.cr + here.cr) >> 1) - next.cr),
                                          std::abs(((here.cb + below2.cb) >> 1) - below.cb),
                                          std::abs(((after.cb + here.cb) >> 1) - next.cb)});
            if (largest > 20)
                ++count;
            here = after;
        }
    }
    return count;
}

bool NeedsFullChroma(const PixelBuffer* image)
{
    if (!HasPixels(image) || image->width < 4 || image->height < 4)
        return true;
    const int64_t enough = ChromaDetailLimit(image->width, image->height);
    std::atomic<int64_t> total{0};
    ParallelRows(ChromaSampleRows(image->height), 16, [&](int64_t first, int64_t end) {
        // A band stops once the answer is known; the answer is the same as for the whole count.
        for (int64_t row = first; row < end && total.load(std::memory_order_relaxed) <= enough; ++row)
            total += CountChromaDetail(image, row, row + 1);
    });
    return total.load() > enough;
}

void ShrinkBlockCoefficients(int16_t coefficients[64])
{
    const int m = coefficients[0] / 8;
    const double f = m > 128 ? (m - 128) / 128.0 : (128 - m) / 256.0;
    const double b = f * f * f;
    for (int k = 1; k < 64; ++k) {
        // A DC far outside the sample range would make the threshold overflow an int.
        const int t = static_cast<int>(std::min(std::sqrt(static_cast<double>(k)) * 4 * b, 65536.0));
        const int c = coefficients[k];
        const int magnitude = std::max(std::abs(c) - t, 0);
        coefficients[k] = static_cast<int16_t>(c < 0 ? -magnitude : magnitude);
    }
}

CJpegOptimize::CJpegOptimize() : block(DefaultJpegOptimizeParams()) {}

bool CJpegOptimize::Fail(const char* message)
{
    if (lastError_.empty())
        lastError_ = message;
    return false;
}

bool CJpegOptimize::Cancelled() const
{
    // The cancel flag belongs to whatever the algorithm thread runs: a save run directly on the
    // user-interface thread must not take another job's cancel as its own and skip the file.
    const CAlgorithm* running = AlgorithmThread.currentAlgorithm.load();
    for (const CAlgorithm* step = this; step; step = step->parent)
        if (step == running)
            return IsAlgorithmCancelled();
    return false;
}

void CJpegOptimize::ForgetRawCoefficients()
{
    seeded_ = false;
    rawCoefficientsKey_ = {};
    rawCoefficients_ = JpegRawCoefficients();
    countsAhead_.reset();
}

void CJpegOptimize::SeedSymbolCounts(std::unique_ptr<JpegSymbolCountsAhead> counts)
{
    if (seeded_)
        countsAhead_ = std::move(counts);
}

void CJpegOptimize::SeedRawCoefficients(const PixelBuffer* picture, JpegRawCoefficients&& raw)
{
    ForgetRawCoefficients();
    if (!HasPixels(picture) || raw.width != picture->width || raw.height != picture->height || !raw.values)
        return;
    rawCoefficients_ = std::move(raw);
    rawCoefficientsKey_ = {reinterpret_cast<intptr_t>(picture->data), picture->width, picture->height,
                           rawCoefficients_.subsampled ? 1 : 0, 1};
    seeded_ = true;
}

int CJpegOptimize::Run()
{
    const int result = RunSteps();
    ForgetRawCoefficients();
    return result;
}

int CJpegOptimize::RunSteps()
{
    lastError_.clear();
    if (!params) {
        lastError_ = "No JPEG parameters";
        return 0;
    }
    std::memcpy(&block, params, sizeof block);
    foundQuality = 0;
    encodedSize = 0;
    standardTablesWon = false;
    lastEncoding_.clear();
    // Coefficients seeded for this run's source stay; anything else is from another run.
    if (!seeded_ || !HasPixels(block.source) || rawCoefficientsKey_[0] != reinterpret_cast<intptr_t>(block.source->data))
        ForgetRawCoefficients();
    std::memset(&adaptiveTable, 0, sizeof adaptiveTable);
    if (const char* problem = CheckJpegOptimizeParams(block)) {
        lastError_ = problem;
        return 0;
    }
    if (!HasPixels(block.source) || !block.working || block.working == block.source) {
        lastError_ = "The JPEG optimiser needs a source picture and a separate working image";
        return 0;
    }
    // A run that leaves the picture as it is encodes the source itself, without a working copy; a
    // preview's decoded picture still goes to the working image. A run that ends before any
    // encoding leaves the prepared picture there, as one that prepares it does.
    int64_t preparedWidth = 0, preparedHeight = 0;
    JpegPreparedSize(block.source->width, block.source->height, block.resizeMode, block.resizeValue, &preparedWidth,
                     &preparedHeight);
    const bool encodeSource = preparedWidth == block.source->width &&
                              preparedHeight == block.source->height && block.smoothing == 0 && !block.adaptiveTable &&
                              !block.shrinkCoefficients && block.targetMode != kJpegTargetShrink;
    const auto endWithoutEncoding = [&] {
        if (encodeSource && keepPreview && !CopyBgra8Buffer(block.working, block.source))
            return Fail("Out of memory") ? 1 : 0;
        return 1;
    };
    if (!encodeSource && !PrepareImage())
        return 0;
    if (block.chromaMode == kJpegChromaAuto)
        block.chromaMode = NeedsFullChroma(block.source) ? kJpegChromaFull : kJpegChromaSubsampled;
    SetProgress(10);
    if (!encodeSource && !Smooth())
        return 0;
    SetProgress(20);
    if (Cancelled())
        return endWithoutEncoding();
    if (block.adaptiveTable || block.shrinkCoefficients) {
        ForgetRawCoefficients();
        RgbToYcc8(block.working);
        AnalyseBlocks();
        YccToRgb8(block.working);
    }
    SetProgress(60);
    if (Cancelled())
        return endWithoutEncoding();
    if (!(block.outputFlags & (kJpegOutputWriteFile | kJpegOutputMemoryOnly)) && endWithoutEncoding() == 0)
        return 0;
    if (block.outputFlags & (kJpegOutputWriteFile | kJpegOutputMemoryOnly)) {
        // The decoded preview replaces the working image, so the encodings read a copy of a
        // prepared picture; a run without a preview encodes the working image itself.
        ScopedPixelBuffer copy;
        // Only a shrink to a target size writes into the picture it encodes, and it never reads
        // the source in place.
        PixelBuffer* local = encodeSource ? const_cast<PixelBuffer*>(block.source) : block.working;
        if (keepPreview && !encodeSource) {
            if (!CopyBgra8Buffer(copy, block.working)) {
                lastError_ = "Out of memory";
                return 0;
            }
            local = copy;
        }
        if (!EncodeBest(local))
            return 0;
        const int64_t targetBytes = static_cast<int64_t>(block.targetKB) * 1024;
        if (block.targetMode != kJpegTargetNone && targetBytes < encodedSize) {
            const bool reached = block.targetMode == kJpegTargetShrink ? ShrinkToTarget(local) : SearchQuality(local);
            if (!reached)
                return 0;
        }
        // A cancel during the target search leaves the preview but writes nothing.
        if (Cancelled())
            return 1;
        if (!(block.outputFlags & kJpegOutputMemoryOnly) && !WriteFile(local))
            return 0;
    }
    SetProgress(100);
    return 1;
}

void JpegPreparedSize(int width, int height, int resizeMode, int resizeValue, int64_t* newWidth, int64_t* newHeight)
{
    const int64_t w = width, h = height, v = resizeValue;
    *newWidth = w;
    *newHeight = h;
    switch (resizeMode) {
    case kJpegResizeWidth:
        if (v < w)
            *newWidth = v, *newHeight = h * v / w;
        break;
    case kJpegResizeHeight:
        if (v < h)
            *newWidth = w * v / h, *newHeight = v;
        break;
    case kJpegResizeLongSide:
        if (v < std::max(w, h)) {
            if (h < w)
                *newWidth = v, *newHeight = h * v / w;
            else
                *newWidth = w * v / h, *newHeight = v;
        }
        break;
    case kJpegResizePixelCount:
        if (v < w * h) {
            const double s = std::sqrt(static_cast<double>(v) / static_cast<double>(w * h));
            *newWidth = std::max<int64_t>(10, static_cast<int64_t>(static_cast<double>(w) * s));
            *newHeight = std::max<int64_t>(10, static_cast<int64_t>(static_cast<double>(h) * s));
        }
        break;
    default:
        break;
    }
    // A narrow picture must not lose its short side entirely.
    *newWidth = std::max<int64_t>(*newWidth, 1);
    *newHeight = std::max<int64_t>(*newHeight, 1);
}

bool CJpegOptimize::PrepareImage()
{
    const PixelBuffer* src = block.source;
    if (!HasPixels(src) || !block.working)
        return Fail("No source picture");
    int64_t newWidth = 0, newHeight = 0;
    JpegPreparedSize(src->width, src->height, block.resizeMode, block.resizeValue, &newWidth, &newHeight);
    if (newWidth == src->width && newHeight == src->height)
        return CopyBgra8Buffer(block.working, src) || Fail("Out of memory");
    if (newWidth > kMaxResampleSide || newHeight > kMaxResampleSide)
        return Fail("The resized picture is too large");
    ScopedPixelBuffer source16;
    if (!ConvertToBgra16(source16, src, kColourSpaceSrgb))
        return Fail("Out of memory");
    if (!ResampleInto(source16, src->width, static_cast<int>(newWidth), static_cast<int>(newHeight), block.working))
        return Fail("The picture could not be resized");
    return true;
}

bool CJpegOptimize::Smooth()
{
    PixelBuffer* image = block.working;
    const int a = block.smoothing;
    if (a == 0 || image->width < 3 || image->height < 3)
        return true;
    static const int32_t kWeights[25] = {1, 2, 2, 2, 1, 2, 4, 4, 4, 2, 2, 4, 8, 4, 2, 2, 4, 4, 4, 2, 1, 2, 2, 2, 1};
    const ConvKernel kernel {kWeights, 68, 5, 5, 2, 2};
    ScopedPixelBuffer smoothed;
    if (!AllocBgra8Buffer(smoothed, image->width, image->height) || !ConvolveBgra8(&kernel, image, smoothed))
        return Fail("Out of memory");
    for (int y = 1; y < image->height - 1; ++y) {
        uint8_t* out = Bgra8PixelAddress(image, 1, y);
        const uint8_t* soft = Bgra8PixelAddress(smoothed, 1, y);
        for (int x = 1; x < image->width - 1; ++x, out += 4, soft += 4)
            for (int c = 0; c < 3; ++c)
                out[c] = static_cast<uint8_t>(((100 - a) * out[c] + a * soft[c]) / 100);
    }
    return true;
}

bool CJpegOptimize::AnalyseBlocks()
{
    PixelBuffer* image = block.working;
    const int blockColumns = image->width / 8, blockRows = image->height / 8;
    int64_t sums[64] = {};
    for (int by = 0; by < blockRows; ++by) {
        for (int bx = 0; bx < blockColumns; ++bx) {
            int32_t samples[64];
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x)
                    samples[y * 8 + x] = Bgra8PixelAddress(image, bx * 8 + x, by * 8 + y)[2];
            int16_t coefficients[64];
            ForwardDct8x8(samples, coefficients);
            if (block.shrinkCoefficients) {
                ShrinkBlockCoefficients(coefficients);
                InverseDct8x8(coefficients, samples);
                for (int y = 0; y < 8; ++y)
                    for (int x = 0; x < 8; ++x)
                        Bgra8PixelAddress(image, bx * 8 + x, by * 8 + y)[2] =
                            static_cast<uint8_t>(std::clamp(samples[y * 8 + x], 0, 255));
            }
            for (int k = 1; k < 64; ++k)
                sums[k] += std::abs(static_cast<int>(coefficients[k]));
        }
        SetProgress(20 + 20 * by / blockRows);
    }
    SetProgress(40);
    const int64_t blocks = static_cast<int64_t>(blockColumns) * blockRows;
    if (blocks == 0) {
        // Nothing to measure: the adaptive table is the standard one.
        std::copy(kStandardLuminanceQuant, kStandardLuminanceQuant + 64, adaptiveTable.values);
        return true;
    }
    int64_t means[64];
    for (int k = 0; k < 64; ++k)
        means[k] = sums[k] / blocks;
    BuildQuantTable(means);
    return true;
}

void CJpegOptimize::BuildQuantTable(const int64_t means[64])
{
    const int64_t largest = *std::max_element(means, means + 64);
    int naturalOfZigzag[64];
    for (int n = 0; n < 64; ++n)
        naturalOfZigzag[kZigzagOfNatural[n]] = n;
    for (int j = 0; j < 64; ++j) {
        if (j == 0 || !block.adaptiveTable) {
            adaptiveTable.values[j] = kStandardLuminanceQuant[j];
            continue;
        }
        if (means[j] == 0) {
            adaptiveTable.values[j] = 255;
            continue;
        }
        // The standard value and the stored slot use the row-order index j while the mean and the
        // radius belong to the coefficient of zigzag index j. The mix is deliberate: a stored
        // preset must keep giving the files it always gave.
        const int n = naturalOfZigzag[j];
        const double r = std::sqrt(static_cast<double>((n / 8) * (n / 8) + (n % 8) * (n % 8)));
        const double value = static_cast<double>(kStandardLuminanceQuant[j]) * static_cast<double>(largest) /
                             (r * static_cast<double>(means[j]));
        adaptiveTable.values[j] = static_cast<uint32_t>(std::min(value, 255.0) + 0.5);
    }
}

uint32_t CJpegOptimize::EncodeToMemory(const PixelBuffer* src, PixelBuffer* decoded, int quality, bool useTable,
                                       bool decode)
{
    if (!HasPixels(src))
        return Fail("No source picture"), 0;
    int q = quality;
    if (block.chromaMode == kJpegChromaFull && q != 0)
        q += 100;
    JpegBufferSettings settings;
    if (q > 100) {
        settings.subsampled = false;
        q %= 100;
    }
    settings.table = useTable && adaptiveTable.values[0] != 0 ? &adaptiveTable : nullptr;
    settings.quality = q == 0 ? 100 : q <= 1 ? 0 : q;
    std::vector<uint8_t> bytes;
    std::string error;
    // The DCT does not depend on the quality or the table: the encodings of one run share it until
    // the picture changes (a shrink to the target resamples into the same image).
    const std::array<intptr_t, 5> rawKey{reinterpret_cast<intptr_t>(src->data), src->width, src->height,
                                         settings.subsampled ? 1 : 0, 1};
    if (rawKey != rawCoefficientsKey_) {
        rawCoefficientsKey_ = {};
        countsAhead_.reset();  // made from other coefficients
        if (!ComputeJpegRawCoefficients(src, settings.subsampled, &rawCoefficients_, &error))
            return Fail(error.empty() ? "The JPEG encoder failed" : error.c_str()), 0;
        rawCoefficientsKey_ = rawKey;
    }
    // The preview comes from the encoder, decoded band by band on the workers as the file is put
    // together: the pixels a decode of the bytes gives, which would take one core several times as
    // long. A picture too large for the decoder is refused as the decode of the bytes refuses it.
    const bool preview = decode && keepPreview;
    const bool banded = preview && src->width <= kMaxLoadedImageSide && src->height <= kMaxLoadedImageSide;
    if (!EncodeJpegFromRawCoefficients(rawCoefficients_, settings, &bytes, &error, countsAhead_.get(),
                                       banded ? decoded : nullptr))
        return Fail(error.empty() ? "The JPEG encoder failed" : error.c_str()), 0;
    if (preview && !banded && !LoadBgra8FromJpegMemory(bytes.data(), bytes.size(), decoded))
        return Fail("The encoded JPEG could not be decoded"), 0;
    const uint32_t length = static_cast<uint32_t>(bytes.size());
    if (finishFile || keepEncodings_) {
        // A file finished by the caller is the last encoding when its settings match: kept, so
        // that writing it needs no second encode.
        lastEncoding_.swap(bytes);
        lastEncodingKey_ = {settings.quality, settings.subsampled ? 1 : 0, settings.table ? 1 : 0, src->width,
                            src->height};
    }
    return length;
}

bool CJpegOptimize::EncodeBest(PixelBuffer* local)
{
    // The standard result decodes straight into the working image, whose block has the right size
    // already.
    encodedSize = EncodeToMemory(local, block.working, block.quality, false, true);
    if (encodedSize == 0)
        return false;
    standardTablesWon = true;
    if (block.adaptiveTable && !Cancelled()) {
        ScopedPixelBuffer adaptive;
        const std::vector<uint8_t> standard = finishFile ? lastEncoding_ : std::vector<uint8_t>();
        const std::array<int, 5> standardKey = lastEncodingKey_;
        const uint32_t size = EncodeToMemory(local, adaptive, block.quality, true, true);
        if (size == 0)
            return false;
        if (size < encodedSize) {
            encodedSize = size;
            standardTablesWon = false;
            if (keepPreview)
                std::swap(*block.working, *adaptive.get());
        } else if (finishFile) {
            lastEncoding_ = standard;
            lastEncodingKey_ = standardKey;
        }
    }
    return true;
}

bool CJpegOptimize::ShrinkToTarget(PixelBuffer* local)
{
    const int64_t target = static_cast<int64_t>(static_cast<double>(block.targetKB) * 1024 * 0.9);
    ScopedPixelBuffer source16;
    if (!ConvertToBgra16(source16, block.source, kColourSpaceSrgb))
        return Fail("Out of memory");
    while (static_cast<int64_t>(encodedSize) >= target) {
        if (Cancelled())
            return true;
        const double d = std::min(std::sqrt(static_cast<double>(target) / encodedSize), 0.9);
        const int width = block.working->width, height = block.working->height;
        const int newWidth = std::max(1, static_cast<int>(width * d + 0.5));
        const int newHeight = std::max(1, static_cast<int>(height * d + 0.5));
        // A target under the smallest JPEG of a tiny picture would otherwise loop forever.
        if (newWidth == width && newHeight == height)
            return Fail("The target size is below the smallest JPEG of this picture");
        ForgetRawCoefficients();
        if (!ResampleInto(source16, block.source->width, newWidth, newHeight, local))
            return Fail("The picture could not be resized");
        encodedSize = EncodeToMemory(local, block.working, block.quality, false, true);
        if (encodedSize == 0)
            return false;
    }
    standardTablesWon = true;
    SetProgress(100);
    return true;
}

bool CJpegOptimize::SearchQuality(PixelBuffer* local)
{
    const int64_t target = static_cast<int64_t>(block.targetKB) * 1024;
    const bool useTable = block.adaptiveTable && !standardTablesWon;
    bool failed = false;
    // Size at a quality; a quality under 1 is never encoded (the encoder would read 0 as 100) and
    // counts as too big.
    // The best encoding within the target so far, kept: a run without a preview needs no encoding
    // of the quality found again for its file.
    std::vector<uint8_t> bestBytes;
    std::array<int, 5> bestKey{};
    int kept = 0;
    uint32_t keptSize = 0;
    keepEncodings_ = true;
    auto sizeAt = [&](int quality) -> int64_t {
        if (quality < 1)
            return INT64_MAX;
        const uint32_t size = EncodeToMemory(local, nullptr, quality, useTable, false);
        failed = failed || size == 0;
        if (size != 0 && size <= target && quality > kept) {
            bestBytes.swap(lastEncoding_);
            lastEncoding_.clear();
            bestKey = lastEncodingKey_;
            kept = quality;
            keptSize = size;
        }
        return size;
    };
    int lo = block.quality, hi = lo / 2, best = 1, prev = 0;
    int64_t size = sizeAt(hi);
    for (int round = 0; !failed && round < kMaxSearchRounds; ++round) {
        if (size > target) {
            if (hi < 1)
                break;
            lo = hi;
            hi = prev;
        } else {
            best = std::max(best, hi);
            if (hi >= lo - 1)
                break;
        }
        if (Cancelled()) {
            keepEncodings_ = false;
            return true;
        }
        SetProgress((hi - lo + 100) / 5 + 80);
        const int mid = (lo + hi) / 2;
        size = sizeAt(mid);
        prev = hi;
        hi = mid;
    }
    keepEncodings_ = false;
    if (!finishFile)
        lastEncoding_.clear();
    if (failed)
        return false;
    // A preview of the quality found is coded once more and decoded as it is, in bands on the
    // workers: sooner than a decode of the kept bytes on one core.
    if (kept == best && !keepPreview) {
        encodedSize = keptSize;
        if (finishFile) {
            lastEncoding_.swap(bestBytes);
            lastEncodingKey_ = bestKey;
        }
    } else {
        encodedSize = EncodeToMemory(local, block.working, best, useTable, true);
        if (encodedSize == 0)
            return false;
    }
    foundQuality = best;
    SetProgress(100);
    return true;
}

bool CJpegOptimize::WriteFile(const PixelBuffer* local)
{
    if (block.outputPath[0] == 0 || !(block.outputFlags & kJpegOutputWriteFile))
        return true;
    std::filesystem::path path;
    if (!OutputPathFromField(block.outputPath, kJpegOutputPathUnits, &path))
        return Fail("The output path is not valid UTF-16");
    int quality = foundQuality > 0 ? foundQuality : block.quality;
    if (block.chromaMode == kJpegChromaFull && quality != 0)
        quality += 100;
    JpegQuantTable none {};
    const JpegQuantTable& table = block.adaptiveTable && !standardTablesWon ? adaptiveTable : none;
    if (GetImageFileType(path) != kImageFileJpeg)
        return Fail("The output path is not a JPEG file name");
    std::vector<uint8_t> file;
    const bool useTable = table.values[0] != 0;
    const int finalQuality = quality > 100 ? quality % 100 : quality;
    const std::array<int, 5> key{finalQuality == 0 ? 100 : finalQuality, quality > 100 ? 0 : 1, useTable ? 1 : 0,
                                 local->width, local->height};
    if (finalQuality >= 2 && !lastEncoding_.empty() && key == lastEncodingKey_) {
        file.swap(lastEncoding_);
    } else {
        JpegBufferSettings settings;
            if (quality > 100) {
            settings.subsampled = false;
            quality %= 100;
        }
        settings.quality = std::max(quality == 0 ? 100 : quality, 2);
        settings.table = useTable ? &table : nullptr;
        std::string error;
        if (!EncodeBgra8Jpeg(local, settings, &file, &error))
            return Fail("The JPEG encoder failed");
    }
    lastEncoding_.clear();
    if (finishFile && !finishFile(&file))
        return Fail("The JPEG file could not be completed");
    std::string why;
    return WriteFileSafely(path, file.data(), file.size(), &why) ||
           Fail(("The JPEG file could not be written: " + why).c_str());
}
