#include "algorithms/filters/print_prepare.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "algorithms/resample/detail_resample.h"
#include "algorithms/resample/image_size.h"
#include "core/algorithm_thread.h"
#include "core/colour.h"
#include "formats/open_document.h"

namespace {

// Copies the rectangle of src starting at (left, top) into a new image of width x height.
bool CopyWindow(const PixelBuffer* src, PixelBuffer* out, int left, int top, int width, int height)
{
    if (width < 1 || height < 1 || left < 0 || top < 0 || left + width > src->width || top + height > src->height)
        return false;
    if (!AllocBgra16Buffer(out, width, height))
        return false;
    for (int y = 0; y < height; ++y)
        std::memcpy(Bgra16Row(out, y), Bgra16Row(src, top + y) + left, static_cast<size_t>(width) * sizeof(Bgra16Pixel));
    return true;
}

// Start of the window of `size` entries with the highest profile sum; the first such start wins,
// and a start is taken only when it beats the best so far (which begins at 0).
int BestWindow(const std::vector<uint8_t>& profile, int size)
{
    const int count = static_cast<int>(profile.size());
    int64_t score = 0;
    for (int i = 0; i < size; ++i)
        score += profile[i];
    int64_t best = 0;
    int start = 0;
    for (int s = 0; s + size <= count; ++s) {
        if (s > 0)
            score += profile[s + size - 1] - profile[s - 1];
        if (score > best) {
            best = score;
            start = s;
        }
    }
    return start;
}

}  // namespace

CPrintPrepare::~CPrintPrepare()
{
    FreePixelBuffer(&photo);
}

void CPrintPrepare::NestProgress(CAlgorithm& child, int low, int high)
{
    child.parent = this;
    child.progressLow = low;
    child.progressHigh = high;
    child.ResetProgress(low);
}

int CPrintPrepare::Run()
{
    failedJob = -1;
    // Only files of this run count as prepared: a failed or cancelled run must not leave the dialog
    // placing the files of an earlier one.
    for (PrintJob& job : jobs)
        job.written = false;
    const int n = static_cast<int>(jobs.size());
    for (int i = 0; i < n; ++i) {
        rangeLow_ = static_cast<int>(static_cast<int64_t>(i) * 100 / n);
        rangeHigh_ = static_cast<int>(static_cast<int64_t>(i + 1) * 100 / n);
        if (!PrepareJob(i)) {
            failedJob = i;
            return 0;
        }
        SetProgress(rangeHigh_);
        if (IsAlgorithmCancelled())
            return 1;
    }
    return 1;
}

bool CPrintPrepare::LoadPhoto(const PrintJob& job)
{
    // Forget the old photo first: a failed load must not let a later job of this number use it.
    loadedNumber_ = -1;
    profileNumber_ = -1;
    FreePixelBuffer(&photo);
    contentAware_.FreeWorkBuffers();
    // Printed in the colours the photo shows in the editor: its profile or EXIF colour space read.
    ScopedPixelBuffer image8;
    if (!DecodeImageFileSrgb(job.sourcePath, image8) || !ConvertToBgra16(&photo, image8, kColourSpaceSrgb)) {
        FreePixelBuffer(&photo);
        return false;
    }
    loadedNumber_ = job.sourceNumber;
    ++photosLoaded;
    return true;
}

bool CPrintPrepare::PrepareJob(int index)
{
    if (index < 0 || index >= static_cast<int>(jobs.size()))
        return false;
    PrintJob& job = jobs[static_cast<size_t>(index)];
    job.written = false;
    if (job.width < 1 || job.height < 1 || job.width > kMaxPrintSide || job.height > kMaxPrintSide ||
        job.cropMode < kPrintCropToShape || job.cropMode > kPrintContentAware || job.outputPath.empty())
        return false;
    const int middle = (rangeLow_ + rangeHigh_) / 2;

    const bool fresh = job.sourceNumber != loadedNumber_ || !photo.data || job.sourceNumber < 0;
    if (fresh) {
        if (!LoadPhoto(job))
            return false;
        if (job.cropMode == kPrintContentAware) {
            // Prepared for 0 x 0, the seam order covers every column and row of the photo.
            ContentAwareScaleParams block{};
            block.size = sizeof block;
            block.prepareOnly = 1;
            NestProgress(contentAware_, rangeLow_, middle);
            contentAware_.source = &photo;
            contentAware_.destination = nullptr;
            contentAware_.params = &block;
            if (contentAware_.Run() != 1)
                return false;
        }
    }
    // Profiles belong to one photo: built when a smart crop needs them, not only on load.
    if (job.cropMode == kPrintSmartCrop && profileNumber_ != loadedNumber_) {
        if (!BuildEdgeProfiles())
            return false;
    }
    SetProgress(middle);

    const int64_t W = photo.width;
    const int64_t H = photo.height;
    if ((job.width > job.height && W < H) || (job.width < job.height && W > H))
        std::swap(job.width, job.height);
    const int64_t w = job.width;
    const int64_t h = job.height;
    const bool taller = H * w >= W * h;

    ScopedPixelBuffer shaped;
    switch (job.cropMode) {
    case kPrintCropToShape:
        if (taller) {
            const int64_t v = (H - W * h / w) / 2;
            if (!CopyWindow(&photo, shaped, 0, static_cast<int>(v), static_cast<int>(W), static_cast<int>(H - 2 * v)))
                return false;
        } else {
            const int64_t keep = H * w / h;
            const int64_t u = (W - keep) / 2;
            if (!CopyWindow(&photo, shaped, static_cast<int>(u), 0, static_cast<int>(keep), static_cast<int>(H)))
                return false;
        }
        break;
    case kPrintFitWithWhite:
        if (taller) {
            const int64_t wide = H * w / h;
            if (wide > kMaxPrintSide || !CropWithWhite(shaped, static_cast<int>(-(wide - W) / 2), 0,
                                                       static_cast<int>(wide), static_cast<int>(H)))
                return false;
        } else {
            const int64_t high = W * h / w;
            if (high > kMaxPrintSide || !CropWithWhite(shaped, 0, static_cast<int>(-(high - H) / 2),
                                                       static_cast<int>(W), static_cast<int>(high)))
                return false;
        }
        break;
    case kPrintSmartCrop:
    case kPrintContentAware: {
        const int64_t a = taller ? W : H * w / h;
        const int64_t b = taller ? W * h / w : H;
        if (a < 1 || b < 1)
            return false;
        if (job.cropMode == kPrintSmartCrop) {
            if (!SmartCrop(shaped, static_cast<int>(a), static_cast<int>(b)))
                return false;
        } else {
            ContentAwareScaleParams block{};
            block.size = sizeof block;
            block.targetWidth = static_cast<int32_t>(a);
            block.targetHeight = static_cast<int32_t>(b);
            NestProgress(contentAware_, middle, rangeHigh_);
            contentAware_.source = &photo;
            contentAware_.destination = shaped;
            contentAware_.params = &block;
            if (contentAware_.Run() != 1)
                return false;
        }
        break;
    }
    default:
        return false;
    }

    CImageSize sizer;
    sizer.block.edgeEnhance = 1;
    sizer.block.sharpness = 90;
    sizer.block.detail = 100;
    sizer.kernelLow = 0;
    sizer.kernelHigh = 100;
    NestProgress(sizer, middle, rangeHigh_);
    ScopedPixelBuffer printed16, printed8;
    if (!ResampleAdvanced(&sizer, shaped, printed16, job.width, job.height))
        return false;
    if (!ConvertToBgra8(printed16, printed8))
        return false;
    if (!SaveRawBgr(printed8, job.outputPath))
        return false;
    job.written = true;
    return true;
}

const std::filesystem::path* CPrintPrepare::FindPrepared(const std::filesystem::path& sourcePath, int width,
                                                         int height) const
{
    for (const PrintJob& job : jobs) {
        if (!job.written || job.sourcePath != sourcePath)
            continue;
        if ((job.width == width && job.height == height) || (job.width == height && job.height == width))
            return &job.outputPath;
    }
    return nullptr;
}

bool CPrintPrepare::BuildEdgeProfiles()
{
    profileNumber_ = -1;
    if (!photo.data)
        return false;
    const int W = photo.width;
    const int H = photo.height;
    ScopedPixelBuffer grey;
    if (!MakeGrey8FromBgra16(&photo, grey))
        return false;
    try {
        rowProfile.assign(static_cast<size_t>(H), 0);
        columnProfile.assign(static_cast<size_t>(W), 0);
        std::vector<uint64_t> rowSums(static_cast<size_t>(H), 0);
        std::vector<uint64_t> columnSums(static_cast<size_t>(W), 0);
        const uint8_t* g = grey->data;
        for (int y = 1; y + 1 < H; ++y) {
            const uint8_t* a = g + static_cast<size_t>(y - 1) * W;
            const uint8_t* b = a + W;
            const uint8_t* c = b + W;
            for (int x = 1; x + 1 < W; ++x) {
                const int gx = (a[x - 1] + b[x - 1] + c[x - 1]) - (a[x + 1] + b[x + 1] + c[x + 1]);
                const int gy = (a[x - 1] + a[x] + a[x + 1]) - (c[x - 1] + c[x] + c[x + 1]);
                const int edge = std::min(255, std::max(std::abs(gx), std::abs(gy)));
                rowSums[static_cast<size_t>(y)] += static_cast<uint64_t>(edge);
                columnSums[static_cast<size_t>(x)] += static_cast<uint64_t>(edge);
            }
        }
        for (int y = 0; y < H; ++y)
            rowProfile[static_cast<size_t>(y)] = static_cast<uint8_t>(rowSums[static_cast<size_t>(y)] / W);
        for (int x = 0; x < W; ++x)
            columnProfile[static_cast<size_t>(x)] = static_cast<uint8_t>(columnSums[static_cast<size_t>(x)] / H);
    } catch (const std::bad_alloc&) {
        return false;
    }
    profileNumber_ = loadedNumber_;
    return true;
}

bool CPrintPrepare::SmartCrop(PixelBuffer* out, int a, int b)
{
    if (!photo.data || a < 1 || b < 1 || a > photo.width || b > photo.height)
        return false;
    if (a == photo.width && b == photo.height)
        return CopyBgra16Buffer(out, &photo);
    if (a < photo.width) {
        if (static_cast<int>(columnProfile.size()) != photo.width)
            return false;
        return CopyWindow(&photo, out, BestWindow(columnProfile, a), 0, a, photo.height);
    }
    if (static_cast<int>(rowProfile.size()) != photo.height)
        return false;
    return CopyWindow(&photo, out, 0, BestWindow(rowProfile, b), photo.width, b);
}

bool CPrintPrepare::CropWithWhite(PixelBuffer* out, int left, int top, int width, int height)
{
    if (!photo.data || width < 1 || height < 1 || !AllocBgra16Buffer(out, width, height))
        return false;
    const Bgra16Pixel white{65535, 65535, 65535, 65535};
    for (int y = 0; y < height; ++y) {
        Bgra16Pixel* row = Bgra16Row(out, y);
        std::fill(row, row + width, white);
        const int sy = top + y;
        if (sy < 0 || sy >= photo.height)
            continue;
        const int from = std::max(0, -left);
        const int to = std::min(width, photo.width - left);
        if (to > from)
            std::memcpy(row + from, Bgra16Row(&photo, sy) + left + from, static_cast<size_t>(to - from) * sizeof(Bgra16Pixel));
    }
    return true;
}
