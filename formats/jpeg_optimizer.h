// CJpegOptimize: writes an 8-bit BGRA image as a JPEG under a quality policy: optional resizing,
// pre-smoothing, DCT-domain shrinking of small coefficients in dark and bright blocks, an adaptive
// luminance quantisation table, automatic choice of chroma subsampling, and an optional target file
// size reached by shrinking the picture (target mode 1) or by searching the quality (mode 2).
// After a run the working image holds the picture as the chosen encoding decodes, for previews.
//
// Threads: one object serves one run at a time, on the caller's thread or the algorithm thread
// (where it polls for cancellation between stages). It touches only its own state and the two images
// of its block; the caller keeps them alive for the run.
#pragma once

#include <cstddef>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/algorithm.h"
#include "core/pixel_buffer.h"
#include "formats/codecs/jpeg/jpeg_band_encoder.h"
#include "formats/codecs/raster_image.h"

// Field values of the block.
constexpr uint8_t kJpegChromaSubsampled = 0;
constexpr uint8_t kJpegChromaFull = 1;
constexpr uint8_t kJpegChromaAuto = 2;

constexpr uint8_t kJpegResizeNone = 0;
constexpr uint8_t kJpegResizeWidth = 1;
constexpr uint8_t kJpegResizeHeight = 2;
constexpr uint8_t kJpegResizeLongSide = 3;
constexpr uint8_t kJpegResizePixelCount = 4;

constexpr uint8_t kJpegTargetNone = 0;
constexpr uint8_t kJpegTargetShrink = 1;
constexpr uint8_t kJpegTargetSearchQuality = 2;

constexpr uint8_t kJpegOutputWriteFile = 2;
constexpr uint8_t kJpegOutputMemoryOnly = 4;

constexpr int kJpegOutputPathUnits = 1024;

// The 2368-byte parameter block, stored byte for byte (little-endian) as the body of a JPEG preset
// after the preset's name. The image references are meaningless on disk: the caller sets them before
// every run (JpegOptimizeParamsFromPreset zeroes them).
struct JpegOptimizeParams {
    uint8_t kind;                 // carried over, never read; 2 in a fresh object
    uint8_t pad0[3];
    int32_t quality;              // 1..100
    uint8_t chromaMode;           // kJpegChroma*
    uint8_t metadataPolicy;       // read by the save dialog: 0 none, 1 edited fields, 2 all items
    uint8_t adaptiveTable;        // nonzero: build and try an adaptive luminance table
    uint8_t shrinkCoefficients;   // nonzero: soft-threshold luminance coefficients of dark/bright blocks
    int32_t smoothing;            // 0..100, 0 off
    uint8_t resizeMode;           // kJpegResize*
    uint8_t pad1[3];
    int32_t resizeValue;          // pixels, or a pixel count for kJpegResizePixelCount
    uint8_t targetMode;           // kJpegTarget*
    uint8_t pad2[3];
    int32_t targetKB;             // target file size in units of 1024 bytes, >= 1 with a target mode
    uint8_t outputFlags;          // kJpegOutputWriteFile and/or kJpegOutputMemoryOnly
    uint8_t pad3;
    char16_t outputPath[kJpegOutputPathUnits];  // UTF-16, NUL-terminated
    uint8_t pad4[6];
    PixelBuffer* source;          // the caller's Bgra8 image, not changed
    PixelBuffer* working;         // receives the prepared and finally the decoded picture
    void* thirdImage;             // never read
    uint8_t reserved[256];        // never read; zero in a fresh object
};
static_assert(sizeof(void*) == 8, "the stored block holds 8-byte image references");
static_assert(sizeof(JpegOptimizeParams) == 2368);
static_assert(offsetof(JpegOptimizeParams, quality) == 4 && offsetof(JpegOptimizeParams, chromaMode) == 8);
static_assert(offsetof(JpegOptimizeParams, metadataPolicy) == 9 && offsetof(JpegOptimizeParams, adaptiveTable) == 10);
static_assert(offsetof(JpegOptimizeParams, shrinkCoefficients) == 11 && offsetof(JpegOptimizeParams, smoothing) == 12);
static_assert(offsetof(JpegOptimizeParams, resizeMode) == 16 && offsetof(JpegOptimizeParams, resizeValue) == 20);
static_assert(offsetof(JpegOptimizeParams, targetMode) == 24 && offsetof(JpegOptimizeParams, targetKB) == 28);
static_assert(offsetof(JpegOptimizeParams, outputFlags) == 32 && offsetof(JpegOptimizeParams, outputPath) == 34);
static_assert(offsetof(JpegOptimizeParams, source) == 2088 && offsetof(JpegOptimizeParams, working) == 2096);
static_assert(offsetof(JpegOptimizeParams, thirdImage) == 2104 && offsetof(JpegOptimizeParams, reserved) == 2112);

// The block of a freshly constructed optimiser: kind 2, everything else zero.
JpegOptimizeParams DefaultJpegOptimizeParams();

// Reads a stored preset body (exactly sizeof(JpegOptimizeParams) bytes): copies it, zeroes the image
// references and terminates outputPath. False (out unchanged) for any other length.
bool JpegOptimizeParamsFromPreset(const uint8_t* body, size_t length, JpegOptimizeParams* out);

// Null when every field the optimiser reads is in range, else the reason. Quality outside 1..100 is
// refused rather than read as the encoder's "above 100 means full chroma" code.
const char* CheckJpegOptimizeParams(const JpegOptimizeParams& block);

// The size PrepareImage gives a width x height picture under a resize mode and value; never below
// 1 x 1.
void JpegPreparedSize(int width, int height, int resizeMode, int resizeValue, int64_t* newWidth, int64_t* newHeight);

// True when the image's chroma has enough one-pixel detail that 4:2:0 subsampling would smear it.
// Images under 4 pixels on a side answer true.
bool NeedsFullChroma(const PixelBuffer* image);

// NeedsFullChroma in parts, for rows that arrive in order: sample row k reads picture rows 2k to
// 2k + 2 and there are ChromaSampleRows of them; the picture needs full chroma when the counts of
// all of them add up to more than ChromaDetailLimit (and always when a side is under 4 pixels).
int64_t ChromaSampleRows(int height);
int64_t ChromaDetailLimit(int width, int height);
int64_t CountChromaDetail(const PixelBuffer* image, int64_t firstSample, int64_t endSample);

// Soft-thresholds the 63 AC coefficients (zigzag order) of one luminance block by the block's mean
// level: mid-grey blocks stay nearly intact, dark and especially bright ones lose small coefficients.
void ShrinkBlockCoefficients(int16_t coefficients[64]);

// The standard luminance quantisation table (row order).
extern const uint32_t kStandardLuminanceQuant[64];

class CJpegOptimize : public CAlgorithm {
public:
    CJpegOptimize();
    ~CJpegOptimize() override = default;

    // Copies the JpegOptimizeParams at `params` and runs the whole job: 1 on success (also when a
    // cancel request ends it early, without writing), 0 on failure with LastError() saying why.
    int Run() override;

    // Internal steps, public for the tests.
    bool PrepareImage();
    bool Smooth();
    // On the YCbCr working image; with no full 8 x 8 block the adaptive table is the standard one.
    bool AnalyseBlocks();
    // means: mean |coefficient| per zigzag index (index 0 unused).
    void BuildQuantTable(const int64_t means[64]);
    // Encoded byte count, 0 on failure. With decode, decoded receives the picture as the encoding
    // decodes; without, it is not touched (and may be null). quality 0 means 100.
    uint32_t EncodeToMemory(const PixelBuffer* src, PixelBuffer* decoded, int quality, bool useTable, bool decode);
    bool EncodeBest(PixelBuffer* local);
    bool ShrinkToTarget(PixelBuffer* local);
    bool SearchQuality(PixelBuffer* local);
    bool WriteFile(const PixelBuffer* local);

    const std::string& LastError() const { return lastError_; }

    // Hands the next run the DCT of `picture` (its pixels as they will be at the run's first
    // encoding), made while the picture was being made; a run that encodes it with the same
    // sampling skips that step. The next run ends the seed either way.
    void SeedRawCoefficients(const PixelBuffer* picture, JpegRawCoefficients&& raw);
    // With the seed: the first pass of an encoding made ahead from it (see JpegSymbolCountsAhead),
    // used by the encoding it covers while the seeded coefficients are the ones encoded.
    void SeedSymbolCounts(std::unique_ptr<JpegSymbolCountsAhead> counts);

    JpegOptimizeParams block;
    uint32_t encodedSize = 0;
    int32_t foundQuality = 0;
    bool standardTablesWon = false;
    JpegQuantTable adaptiveTable {};
    // When set, the file is encoded in memory and handed here before it is written (the caller adds
    // its metadata), so that pixels and metadata reach the disk in one write; false fails the run
    // and leaves any old file as it was.
    std::function<bool(std::vector<uint8_t>* file)> finishFile;
    // False for a run that only writes the file: the encodings are not decoded again, and the
    // working image holds no preview (the prepared picture, or nothing when the source needed no
    // preparing and is encoded as it is).
    bool keepPreview = true;

private:
    int RunSteps();
    void ForgetRawCoefficients();
    bool Fail(const char* message);
    bool Cancelled() const;

    std::string lastError_;
    // The last encoded stream and its settings (quality, subsampled, own table, width, height),
    // kept while finishFile is set.
    std::vector<uint8_t> lastEncoding_;
    std::array<int, 5> lastEncodingKey_{};
    // Set while a target search keeps its encodings whether or not finishFile is set.
    bool keepEncodings_ = false;
    // The quality-independent DCT of the picture the last encodings read (pixels, size, sampling),
    // kept while a run lasts.
    JpegRawCoefficients rawCoefficients_;
    std::array<intptr_t, 5> rawCoefficientsKey_{};
    bool seeded_ = false;
    std::unique_ptr<JpegSymbolCountsAhead> countsAhead_;
};
