// CPrintPrepare: turns a list of print jobs into ready-to-print raw BGR files. For every job it
// loads the photo (once for consecutive jobs of the same photo), brings it to the shape of its print
// area by one of four crop modes, resamples it to the print size and writes it to the job's
// temporary file, which the batch print dialog then places on its pages.
//
// Threads: Run on the algorithm thread; FindPrepared on the dialog's thread once the run is over.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "algorithms/resample/seam_carving.h"
#include "core/algorithm.h"

enum PrintCropMode : int32_t {
    kPrintCropToShape = 0,     // "dlgCropCrop": cut the centred part of the print's shape
    kPrintFitWithWhite = 1,    // "dlgCropLeave": the whole photo, white borders around it
    kPrintSmartCrop = 2,       // "dlgCropSmart": the window with the most edges
    kPrintContentAware = 3,    // "dlgCropCAR": narrowed or lowered by seam carving
};

struct PrintJob {
    std::filesystem::path sourcePath;
    std::filesystem::path outputPath;  // the temporary raw BGR file to write
    int32_t width = 0;                 // print size in pixels (inches x 300)
    int32_t height = 0;
    int32_t cropMode = kPrintCropToShape;
    int32_t sourceNumber = -1;         // consecutive jobs of one number share the loaded photo
    bool written = false;              // the output file was written by the last run
};

// Largest print side in pixels: the resampler's limit.
constexpr int32_t kMaxPrintSide = 65535;

class CPrintPrepare : public CAlgorithm {
public:
    CPrintPrepare() = default;
    ~CPrintPrepare() override;

    // Prepares every job in order. False at the first job that fails (its index in failedJob); true
    // when all are written or a cancel request stopped the run between jobs.
    int Run() override;
    bool PrepareJob(int index);

    // The output path of the first job of that photo (same text) and size, in either orientation,
    // whose file the last run wrote; null when there is none.
    const std::filesystem::path* FindPrepared(const std::filesystem::path& sourcePath, int width, int height) const;

    // Row and column edge profiles of the loaded photo: mean edge strength of every row and column.
    bool BuildEdgeProfiles();
    // The a x b window (one side equal to the photo's) whose columns or rows hold the most edges.
    bool SmartCrop(PixelBuffer* out, int a, int b);
    // The rectangle (left, top, width, height), which may reach outside the photo, with opaque
    // white wherever the photo does not reach.
    bool CropWithWhite(PixelBuffer* out, int left, int top, int width, int height);

    std::vector<PrintJob> jobs;
    int32_t failedJob = -1;
    int32_t photosLoaded = 0;  // photos loaded since construction (consecutive jobs share one)

    // The loaded photo (Bgra16) and its profiles; public for the dialog's preview and for tests.
    PixelBuffer photo{};
    std::vector<uint8_t> rowProfile;
    std::vector<uint8_t> columnProfile;

private:
    bool LoadPhoto(const PrintJob& job);
    void NestProgress(CAlgorithm& child, int low, int high);

    CContentAwareScale contentAware_;
    int32_t loadedNumber_ = -1;
    int32_t profileNumber_ = -1;  // the photo whose profiles are built; -1 for none
    int32_t rangeLow_ = 0;
    int32_t rangeHigh_ = 100;
};
