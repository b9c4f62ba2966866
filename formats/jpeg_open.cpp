#include "formats/jpeg_open.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>
#include <sys/mman.h>
#include <turbojpeg.h>

// clang-format off
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include "core/colour.h"
#include "core/scoped_fd.h"
#include "core/vector_clones.h"
#include "formats/codecs/jpeg/jpeg_limits.h"

// libjpeg reports fatal errors by longjmp: the function that calls setjmp keeps only trivially
// destructible locals, and everything it owns lives in its caller.

namespace {

struct ErrorTrap {
    jpeg_error_mgr pub;
    jmp_buf jump;
    bool dataMissing;
};

void TrapErrorExit(j_common_ptr cinfo) { longjmp(reinterpret_cast<ErrorTrap*>(cinfo->err)->jump, 1); }

// Warnings (a damaged but readable file) let the decode go on with what the file holds.
void TrapOutputMessage(j_common_ptr) {}

// A file that ends early, or whose scan ends before its last rows, decodes with the missing rows
// filled in grey: the caller is told, so that the user does not take them for the photo.
void TrapEmitMessage(j_common_ptr cinfo, int level)
{
    auto* trap = reinterpret_cast<ErrorTrap*>(cinfo->err);
    if (level < 0) {
        ++trap->pub.num_warnings;
        if (trap->pub.msg_code == JWRN_JPEG_EOF || trap->pub.msg_code == JWRN_HIT_MARKER)
            trap->dataMissing = true;
    }
}

// Called while the scans are read in: stops the decode once a scan past the limit begins (the
// survey before the decode has counted them already; this keeps the decoder itself bounded).
void ScanLimit(j_common_ptr common)
{
    if (common->is_decompressor && reinterpret_cast<j_decompress_ptr>(common)->input_scan_number > kMaxJpegScans)
        TrapErrorExit(common);
}

struct DecodeState {
    jpeg_decompress_struct cinfo;
    ErrorTrap trap;
    jpeg_progress_mgr progress;
    bool created;
    bool cmyk;
    int width, height;

    ~DecodeState()
    {
        if (created)
            jpeg_destroy_decompress(&cinfo);
    }
};

DecodeState* NewDecodeState()
{
    auto* state = new (std::nothrow) DecodeState();
    if (!state)
        return nullptr;
    state->created = false;
    state->cinfo.err = jpeg_std_error(&state->trap.pub);
    state->trap.pub.error_exit = TrapErrorExit;
    state->trap.pub.output_message = TrapOutputMessage;
    state->trap.pub.emit_message = TrapEmitMessage;
    state->trap.dataMissing = false;
    return state;
}

bool ReadHeaderCore(DecodeState* s, const uint8_t* bytes, unsigned long length)
{
    if (setjmp(s->trap.jump))
        return false;
    jpeg_create_decompress(&s->cinfo);
    s->created = true;
    jpeg_mem_src(&s->cinfo, bytes, length);
    s->progress.progress_monitor = ScanLimit;
    s->cinfo.progress = &s->progress;
    jpeg_read_header(&s->cinfo, TRUE);
    s->cmyk = s->cinfo.jpeg_color_space == JCS_CMYK || s->cinfo.jpeg_color_space == JCS_YCCK;
    s->width = static_cast<int>(s->cinfo.image_width);
    s->height = static_cast<int>(s->cinfo.image_height);
    return true;
}

// Where the decoder's rows go: Rows hands out the rows from `first` to the end of their band
// (waiting, if need be, for a slot to come free) and may answer null to stop the decode; Decoded
// tells that every row before `end` is written.
struct JpegRowSink {
    virtual JSAMPROW* Rows(int first, int* count) = 0;
    virtual void Decoded(int end) = 0;
};

// The same settings as the system codec's full-size decode: replicated chroma, the accurate
// integer DCT, blue-green-red-pad output. *stopped tells a decode the sink ended.
bool ReadRowsCore(DecodeState* s, JpegRowSink* sink, bool* stopped)
{
    if (setjmp(s->trap.jump))
        return false;
    s->cinfo.out_color_space = JCS_EXT_BGRX;
    s->cinfo.do_fancy_upsampling = FALSE;
    s->cinfo.dct_method = JDCT_ISLOW;
    jpeg_start_decompress(&s->cinfo);
    if (static_cast<int>(s->cinfo.output_width) != s->width || static_cast<int>(s->cinfo.output_height) != s->height)
        return false;
    while (s->cinfo.output_scanline < s->cinfo.output_height) {
        const int first = static_cast<int>(s->cinfo.output_scanline);
        int count = 0;
        JSAMPROW* rows = sink->Rows(first, &count);
        if (!rows) {
            *stopped = true;
            return false;
        }
        if (jpeg_read_scanlines(&s->cinfo, rows, static_cast<JDIMENSION>(count)) == 0)
            break;
        sink->Decoded(static_cast<int>(s->cinfo.output_scanline));
    }
    jpeg_finish_decompress(&s->cinfo);
    return true;
}

// The chroma of the smoothing: Cb and Cr as RgbToYcc8 gives them, held four times over in the two
// 16-bit lanes of a word (Cr low, Cb high) so that the interpolations below, halves and quarters
// of sums, stay exact integers and both run at once. Pixels are whole words (blue, green, red, pad
// from the low byte up) so that the row loops compile to vector code.
inline uint32_t ChromaWord(uint32_t p)
{
    const int b = static_cast<int>(p & 255), g = static_cast<int>((p >> 8) & 255), r = static_cast<int>((p >> 16) & 255);
    const int y = (601 * g + 306 * r + 117 * b) >> 10;
    const int cb = std::clamp(((b - y) * 579 >> 10) + 128, 0, 255);
    const int cr = std::clamp(((r - y) * 730 >> 10) + 128, 0, 255);
    return static_cast<uint32_t>(4 * cr) | static_cast<uint32_t>(4 * cb) << 16;
}

// The row loops below are built once per vector width (the integer products need more than the
// baseline instruction set to vectorise).
DV_VECTOR_CLONES("default", "avx2", "arch=x86-64-v4")
void JpegRowToChroma(const uint32_t* __restrict in, uint32_t* __restrict out, int width)
{
    for (int x = 0; x < width; ++x)
        out[x] = ChromaWord(in[x]);
}

// The smoothed chroma of a row (in `row`) back onto the decoded pixels of that row (`source`):
// each pixel moves by the back conversion of its own chroma change, rounded once, so a pixel whose
// chroma stayed keeps its bytes and the others keep their luma and gain no bias. The result,
// blue-green-red-pad, replaces the row.
DV_VECTOR_CLONES("default", "avx2", "arch=x86-64-v4")
void JpegShiftChromaRow(uint32_t* __restrict row, const uint32_t* __restrict source, int width)
{
    for (int x = 0; x < width; ++x) {
        const uint32_t s = source[x], own = ChromaWord(s), smoothed = row[x];
        const int dcr = static_cast<int>(smoothed & 0xFFFF) - static_cast<int>(own & 0xFFFF);
        const int dcb = static_cast<int>(smoothed >> 16) - static_cast<int>(own >> 16);
        const int b = std::clamp(static_cast<int>(s & 255) + ((dcb * 1812 + 2048) >> 12), 0, 255);
        const int g = std::clamp(static_cast<int>((s >> 8) & 255) - ((dcr * 731 + dcb * 352 + 2048) >> 12), 0, 255);
        const int r = std::clamp(static_cast<int>((s >> 16) & 255) + ((dcr * 1437 + 2048) >> 12), 0, 255);
        row[x] = static_cast<uint32_t>(b) | static_cast<uint32_t>(g) << 8 | static_cast<uint32_t>(r) << 16 | 0xFF000000u;
    }
}

// Pixel quads of a row pair whose Cb differs by more than 2 from the right or the lower neighbour
// (values before smoothing).
DV_VECTOR_CLONES("default", "avx2", "arch=x86-64-v4")
int64_t JpegCountDifferingPairs(const uint32_t* top, const uint32_t* middle, int width)
{
    int64_t count = 0;
    for (int x = 0; x <= width - 3; x += 2) {
        const int cb = static_cast<int>(top[x] >> 16);
        const int right = static_cast<int>(top[x + 1] >> 16);
        const int below = static_cast<int>(middle[x] >> 16);
        count += std::abs(cb - right) > 8 || std::abs(cb - below) > 8;
    }
    return count;
}

// The chroma of the odd pixels of a row pair from the even-even pixels of it and of the row below.
// Only even-even pixels are read, and they are never written. A sum of two lanes, four times a
// chroma each, is halved exactly, and a sum of four quartered; no carry crosses the lanes.
DV_VECTOR_CLONES("default", "avx2", "arch=x86-64-v4")
void JpegSmoothPair(uint32_t* __restrict top, uint32_t* __restrict middle, const uint32_t* __restrict bottom, int width)
{
    for (int x = 0; x <= width - 3; x += 2) {
        const uint32_t p = top[x], r = top[x + 2], d = bottom[x], q = bottom[x + 2];
        top[x + 1] = (p + r) >> 1;
        middle[x] = (p + d) >> 1;
        middle[x + 1] = (p + r + d + q) >> 2;
    }
}

// The sRGB conversion's blue and red depend on one 8-bit channel and green only: tables of all
// 65536 pairs, [green * 256 + channel], filled by the conversion itself so that every value is the
// conversion's own. Made per open: the gamma tables they come from are read at that moment. The
// tables come sized to 65536.
bool MakeSrgbMix(std::vector<uint16_t>* blue, std::vector<uint16_t>* red)
{
    PixelBuffer pairs, converted;
    InitPixelBuffer(&pairs);
    InitPixelBuffer(&converted);
    bool ok = AllocBgra8Buffer(&pairs, 256, 256) && AllocBgra16Buffer(&converted, 256, 256);
    if (ok) {
        for (int i = 0; i < 65536; ++i) {
            pairs.data[4 * i] = static_cast<uint8_t>(i & 255);
            pairs.data[4 * i + 1] = static_cast<uint8_t>(i >> 8);
            pairs.data[4 * i + 2] = static_cast<uint8_t>(i & 255);
            pairs.data[4 * i + 3] = 255;
        }
        ConvertBgra8ToBgra16Srgb(&pairs, &converted);
        const Bgra16Pixel* p = Bgra16Pixels(&converted);
        for (size_t i = 0; i < 65536; ++i) {
            (*blue)[i] = p[i].b;
            (*red)[i] = p[i].r;
        }
    }
    FreePixelBuffer(&pairs);
    FreePixelBuffer(&converted);
    return ok;
}

struct FusedPass {
    const std::vector<uint32_t*>* rows;  // source BGRX row of each image row
    int width, height;
    bool smooth;
    int colourSpace;
    PixelBuffer* out;
    const uint16_t* blueMix;  // MakeSrgbMix's tables (sRGB only)
    const uint16_t* redMix;
    const SrgbConversion* profile;  // the embedded profile's conversion to sRGB, or null

    void ToChromaRow(int y, uint32_t* chroma) const { JpegRowToChroma((*rows)[static_cast<size_t>(y)], chroma, width); }

    // Row y from its decoded (and smoothed) pixels, through the profile's conversion into `spare`
    // (a row of its own) where there is one.
    void Store(const uint32_t* rgb, int y, uint32_t* spare) const
    {
        if (profile) {
            profile->ConvertPixels(reinterpret_cast<const uint8_t*>(rgb), reinterpret_cast<uint8_t*>(spare), width);
            rgb = spare;
        }
        Bgra16Pixel* out16 = Bgra16Row(out, y);
        if (colourSpace == kColourSpaceAdobe) {
            for (int x = 0; x < width; ++x) {
                const uint32_t p = rgb[x];
                out16[x].b = SrgbDecodeTable[p & 255];
                out16[x].g = SrgbDecodeTable[(p >> 8) & 255];
                out16[x].r = SrgbDecodeTable[(p >> 16) & 255];
                out16[x].a = 65535;
            }
            return;
        }
        for (int x = 0; x < width; ++x) {
            const uint32_t p = rgb[x];
            const uint32_t b = p & 255, g = (p >> 8) & 255, r = (p >> 16) & 255;
            out16[x].b = blueMix[g * 256 + b];
            out16[x].g = SrgbDecodeTable[g];
            out16[x].r = redMix[g * 256 + r];
            out16[x].a = 65535;
        }
    }

    // Row y from its chroma words after the smoothing, or as decoded when there was none.
    void StoreSmoothed(uint32_t* chroma, int y, uint32_t* spare) const
    {
        const uint32_t* source = (*rows)[static_cast<size_t>(y)];
        if (!smooth) {
            Store(source, y, spare);
            return;
        }
        JpegShiftChromaRow(chroma, source, width);
        Store(chroma, y, spare);
    }

    // Output rows [first, end), first even. Four rows of work: three of chroma words, the pair and
    // the row below it, which becomes the next pair's first row, and one for the profile's output. With `differing`, also counts the
    // pixels of the 2 x 2 chroma check (SmoothJpegChroma's) in those rows, on the values before
    // any smoothing.
    void Run(int first, int end, uint32_t* work, int64_t* differing) const
    {
        uint32_t* spare = work + 3 * static_cast<size_t>(width);
        // Without smoothing the decoded pixels are the picture: no chroma is worked out.
        if (!smooth && !differing) {
            for (int y = first; y < end; ++y)
                Store((*rows)[static_cast<size_t>(y)], y, spare);
            return;
        }
        uint32_t* top = work;
        uint32_t* middle = work + width;
        uint32_t* bottom = work + 2 * static_cast<size_t>(width);
        if (first < end)
            ToChromaRow(first, top);
        int64_t count = 0;
        for (int y = first; y < end; y += 2) {
            const bool hasSecond = y + 1 < height;
            const bool hasThird = y + 2 < height;
            if (hasSecond)
                ToChromaRow(y + 1, middle);
            if (differing && y <= height - 3)
                count += JpegCountDifferingPairs(top, middle, width);
            if (hasThird)
                ToChromaRow(y + 2, bottom);
            if (smooth && y < height - 2)
                JpegSmoothPair(top, middle, bottom, width);
            StoreSmoothed(top, y, spare);
            if (hasSecond && y + 1 < end)
                StoreSmoothed(middle, y + 1, spare);
            std::swap(top, bottom);
        }
        if (differing)
            *differing = count;
    }
};

// Rows of decoded 8-bit pixels pass through a ring of band slots: the calling thread decodes into
// the ring while converters turn each band whose successor is decoded (the smoothing of a band's
// last row pair reads the next band's first row) into the destination's own rows. The conversion
// of one band thus overlaps the decode of the next, the destination's fresh pages are first
// touched by the converters, and no full-size 8-bit picture is held.
//
// Whether the chroma is smoothed depends on a count over the whole picture, known only at the end:
// the bands are converted on a prediction from the sampling while the count runs, and a run whose
// count turns out against its prediction ends as soon as that is certain; the caller then decodes
// again with the answer.
class JpegBandPipeline final : public JpegRowSink {
public:
    static constexpr int kBandRows = 16;  // even: bands hold whole row pairs

    // `tables`: whether the conversion's tables are made (they are made while the decode starts).
    JpegBandPipeline(const FusedPass& pass, const std::shared_future<bool>& tables, std::vector<uint32_t*>* rowPointers,
                     uint32_t* slots, int slotCount, bool counting)
        : pass_(pass), tables_(tables), rowPointers_(*rowPointers), slots_(slots), slotCount_(slotCount), counting_(counting),
          bandCount_((pass.height + kBandRows - 1) / kBandRows), slotWords_(static_cast<size_t>(pass.width) * kBandRows),
          threshold_(static_cast<int64_t>(pass.width) * pass.height / 10), done_(static_cast<size_t>(bandCount_), 0)
    {
        for (int y = 0; y <= pass.height - 3; y += 2)
            uncounted_ += (pass.width - 1) / 2;
    }

    // Converters on up to `helpers` threads, each with its own four rows of work space.
    void StartConverters(int helpers)
    {
        for (int i = 0; i < helpers; ++i) {
            try {
                threads_.emplace_back([this] {
                    std::unique_ptr<uint32_t[]> work(new (std::nothrow) uint32_t[WorkWords()]);
                    if (!work) {
                        Fail();
                        return;
                    }
                    for (int band; TakeBand(true, &band);)
                        Convert(band, work.get());
                });
            } catch (const std::exception&) {
                break;  // no thread to spare: the decoding thread converts what no helper takes
            }
        }
    }

    JSAMPROW* Rows(int first, int* count) override
    {
        const int band = first / kBandRows;
        const int end = std::min(pass_.height, (band + 1) * kBandRows);
        if (band != claimed_) {
            // The slot's last band and the band before it (which reads its first row) must be done.
            std::unique_lock<std::mutex> guard(lock_);
            while (!stop_ && doneUpTo_ < band - slotCount_ + 1) {
                int ready;
                if (TakeLocked(&ready)) {
                    guard.unlock();
                    Convert(ready, OwnWork());
                    guard.lock();
                } else {
                    wake_.wait(guard);
                }
            }
            if (stop_)
                return nullptr;
            uint32_t* slot = slots_ + slotWords_ * static_cast<size_t>(band % slotCount_);
            for (int y = band * kBandRows; y < end; ++y)
                rowPointers_[static_cast<size_t>(y)] = slot + static_cast<size_t>(y - band * kBandRows) * pass_.width;
            for (int y = band * kBandRows; y < end; ++y)
                decoderRows_[static_cast<size_t>(y - band * kBandRows)] =
                    reinterpret_cast<JSAMPROW>(rowPointers_[static_cast<size_t>(y)]);
            claimed_ = band;
        }
        *count = end - first;
        return &decoderRows_[static_cast<size_t>(first - band * kBandRows)];
    }

    void Decoded(int end) override
    {
        if (end % kBandRows != 0 && end != pass_.height)
            return;
        {
            std::lock_guard<std::mutex> guard(lock_);
            decodedBands_ = (end + kBandRows - 1) / kBandRows;
        }
        wake_.notify_all();
    }

    // After the decode (whole or not): converts what is left here, waits for the converters and
    // tells whether every band was converted.
    bool Finish(bool decoded)
    {
        if (!decoded) {
            std::lock_guard<std::mutex> guard(lock_);
            stop_ = true;
        }
        wake_.notify_all();
        for (int band; TakeBand(false, &band);)
            Convert(band, OwnWork());
        {
            std::unique_lock<std::mutex> guard(lock_);
            wake_.wait(guard, [&] { return stop_ || doneUpTo_ == bandCount_; });
            stop_ = true;
        }
        wake_.notify_all();
        for (std::thread& t : threads_)
            t.join();
        threads_.clear();
        return decoded && !failed_ && !mispredicted_ && doneUpTo_ == bandCount_;
    }

    ~JpegBandPipeline()
    {
        if (!threads_.empty())
            Finish(false);
    }

    // Whether the run ended on a count against its prediction.
    bool Mispredicted() const { return mispredicted_; }

private:
    size_t WorkWords() const { return static_cast<size_t>(pass_.width) * 4; }

    uint32_t* OwnWork()
    {
        if (!ownWork_)
            ownWork_.reset(new (std::nothrow) uint32_t[WorkWords()]);
        return ownWork_.get();
    }

    // A band may be converted once the band after it is decoded, or the decode is whole.
    bool TakeLocked(int* band)
    {
        const int convertible = decodedBands_ == bandCount_ ? bandCount_ : decodedBands_ - 1;
        if (stop_ || nextToTake_ >= convertible)
            return false;
        *band = nextToTake_++;
        return true;
    }

    // `wait`: until a band is ready or the run stops; else only a band ready now.
    bool TakeBand(bool wait, int* band)
    {
        std::unique_lock<std::mutex> guard(lock_);
        for (;;) {
            if (TakeLocked(band))
                return true;
            if (!wait || stop_ || nextToTake_ >= bandCount_)
                return false;
            wake_.wait(guard);
        }
    }

    void Fail()
    {
        {
            std::lock_guard<std::mutex> guard(lock_);
            failed_ = true;
            stop_ = true;
        }
        wake_.notify_all();
    }

    void Convert(int band, uint32_t* work)
    {
        if (!work || !tables_.get()) {
            Fail();
            return;
        }
        const int first = band * kBandRows, end = std::min(pass_.height, first + kBandRows);
        const bool count = counting_ && !settled_.load(std::memory_order_relaxed);
        int64_t differing = 0;
        if (!mispredicted_.load(std::memory_order_relaxed))
            pass_.Run(first, end, work, count ? &differing : nullptr);
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (count) {
                differing_ += differing;
                for (int y = first; y < end && y <= pass_.height - 3; y += 2)
                    uncounted_ -= (pass_.width - 1) / 2;
                // The answer is certain once the count passes the threshold, or can no longer reach it.
                const bool surelyRough = differing_ >= threshold_;
                const bool surelySmooth = differing_ + uncounted_ < threshold_;
                if (surelyRough || surelySmooth) {
                    settled_ = true;
                    if (surelySmooth != pass_.smooth) {
                        mispredicted_ = true;
                        stop_ = true;
                    }
                }
            }
            done_[static_cast<size_t>(band)] = 1;
            while (doneUpTo_ < bandCount_ && done_[static_cast<size_t>(doneUpTo_)])
                ++doneUpTo_;
        }
        wake_.notify_all();
    }

    const FusedPass& pass_;
    const std::shared_future<bool>& tables_;
    std::vector<uint32_t*>& rowPointers_;
    JSAMPROW decoderRows_[kBandRows] = {};
    uint32_t* const slots_;
    const int slotCount_;
    const bool counting_;
    const int bandCount_;
    const size_t slotWords_;
    const int64_t threshold_;
    std::mutex lock_;
    std::condition_variable wake_;
    std::vector<char> done_;  // by band, under lock_
    int doneUpTo_ = 0;        // bands [0, doneUpTo_) are converted
    int decodedBands_ = 0;
    int nextToTake_ = 0;
    bool stop_ = false;
    bool failed_ = false;
    int64_t differing_ = 0;
    int64_t uncounted_ = 0;   // chroma check positions in bands not yet counted
    std::atomic<bool> settled_ {false};
    std::atomic<bool> mispredicted_ {false};
    int claimed_ = -1;        // the band the decoder writes (decoding thread only)
    std::unique_ptr<uint32_t[]> ownWork_;  // the decoding thread's work rows
    std::vector<std::thread> threads_;
};

struct DecodeGuard {
    DecodeState* s;
    ~DecodeGuard() { delete s; }
};

// Reads into `buffer` until it is full, the file ends or a read fails; returns how many bytes came.
size_t ReadUpTo(int fd, uint8_t* buffer, size_t size)
{
    size_t done = 0;
    while (done < size) {
        const ssize_t got = ::read(fd, buffer + done, size - done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        done += static_cast<size_t>(got);
    }
    return done;
}

}  // namespace

// Asks for transparent huge pages on the whole 2 MB pages inside a fresh, untouched block: its first
// touch then costs one fault per 2 MB instead of one per 4 KB, which on a 24 MP image is most of the
// kernel's share of opening it. Only advice: a refusal changes nothing.
void AdviseHugePages(void* start, size_t bytes)
{
    constexpr uintptr_t kHugePage = 2u << 20;
    const uintptr_t first = (reinterpret_cast<uintptr_t>(start) + kHugePage - 1) & ~(kHugePage - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(start) + bytes) & ~(kHugePage - 1);
    if (end > first)
        madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
}

namespace {

// Where the frame header's segment starts (its marker), or 0 when no frame header with the picture
// size comes before the first scan or the end of the bytes. `skipStrayBytes`: bytes between
// segments are passed over, as the decoder does (with a warning), instead of ending the search.
size_t FindFrameHeader(const uint8_t* bytes, size_t length, bool skipStrayBytes = false)
{
    if (!bytes || length < 4 || bytes[0] != 0xFF || bytes[1] != 0xD8)
        return 0;
    size_t at = 2;
    while (at + 4 <= length) {
        if (bytes[at] != 0xFF && skipStrayBytes) {
            ++at;
            continue;
        }
        if (bytes[at] != 0xFF)
            return 0;
        const uint8_t marker = bytes[at + 1];
        if (marker == 0xFF) {  // fill byte before a marker
            ++at;
            continue;
        }
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {  // markers without a segment
            at += 2;
            continue;
        }
        if (marker == 0xD9 || marker == 0xDA)
            return 0;  // the end, or a scan, before any frame header
        const size_t segment = static_cast<size_t>(bytes[at + 2]) << 8 | bytes[at + 3];
        if (segment < 2)
            return 0;
        // Start-of-frame markers are C0 to CF less DHT (C4), JPG (C8) and DAC (CC).
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC)
            return segment >= 8 && at + 9 <= length ? at : 0;
        at += 2 + segment;
    }
    return 0;
}

}  // namespace

bool ReadJpegPictureSize(const uint8_t* bytes, size_t length, int* width, int* height)
{
    const size_t at = FindFrameHeader(bytes, length);
    if (at == 0)
        return false;
    *height = bytes[at + 5] << 8 | bytes[at + 6];
    *width = bytes[at + 7] << 8 | bytes[at + 8];
    return true;
}

bool JpegChromaReplicated(const uint8_t* bytes, size_t length)
{
    const size_t at = FindFrameHeader(bytes, length, true);
    if (at == 0)
        return false;
    const size_t segment = static_cast<size_t>(bytes[at + 2]) << 8 | bytes[at + 3];
    const size_t components = at + 10 <= length ? bytes[at + 9] : 0;
    if (components == 0 || segment < 8 + 3 * components || at + 10 + 3 * components > length)
        return false;
    auto sampling = [&](size_t i) { return bytes[at + 10 + 3 * i + 1]; };
    return components == 1 || (components == 3 && sampling(0) == 0x22 && sampling(1) == 0x11 && sampling(2) == 0x11);
}

std::string JpegUnreadSampling(const uint8_t* bytes, size_t length)
{
    if (!bytes || length < 4 || length > ULONG_MAX)
        return {};
    const size_t at = FindFrameHeader(bytes, length, true);
    if (at == 0)
        return {};
    const size_t segment = static_cast<size_t>(bytes[at + 2]) << 8 | bytes[at + 3];
    const size_t components = at + 10 <= length ? bytes[at + 9] : 0;
    if (components == 0 || segment < 8 + 3 * components || at + 10 + 3 * components > length)
        return {};
    tjhandle handle = tjInitDecompress();
    if (!handle)
        return {};
    int w = 0, h = 0, subsampling = 0, colourspace = 0;
    const bool refused = tjDecompressHeader3(handle, bytes, static_cast<unsigned long>(length), &w, &h, &subsampling,
                                             &colourspace) != 0 &&
                         tjGetErrorCode(handle) != TJERR_WARNING;
    // TurboJPEG says so in words only: a sampling it has no name for, rather than a damaged header.
    const std::string said = refused ? tjGetErrorStr2(handle) : "";
    tjDestroy(handle);
    if (said.find("subsampling") == std::string::npos)
        return {};
    std::string text;
    for (size_t i = 0; i < components; ++i) {
        const uint8_t factors = bytes[at + 10 + 3 * i + 1];
        text += (i ? ", " : "") + std::to_string(factors >> 4) + "x" + std::to_string(factors & 15);
    }
    return text;
}

namespace {

// Segments before the frame header (EXIF, a colour profile in pieces) stay within this.
constexpr size_t kJpegHeaderBytes = size_t{4} << 20;

std::vector<uint8_t> ReadJpegFileHead(const std::filesystem::path& path)
{
    ScopedFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat info {};
    if (file.get() < 0 || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return {};
    std::vector<uint8_t> head(std::min<uint64_t>(kJpegHeaderBytes, static_cast<uint64_t>(info.st_size)));
    head.resize(ReadUpTo(file.get(), head.data(), head.size()));
    return head;
}

}  // namespace

bool ReadJpegFilePictureSize(const std::filesystem::path& path, int* width, int* height)
{
    const std::vector<uint8_t> head = ReadJpegFileHead(path);
    return ReadJpegPictureSize(head.data(), head.size(), width, height);
}

std::string JpegFileUnreadSampling(const std::filesystem::path& path)
{
    const std::vector<uint8_t> head = ReadJpegFileHead(path);
    return JpegUnreadSampling(head.data(), head.size());
}

bool JpegFileBytes::Read(const std::filesystem::path& path, uint64_t maxBytes)
{
    block_.reset();
    size_ = 0;
    ScopedFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (file.get() < 0 || fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0 ||
        static_cast<uint64_t>(st.st_size) > maxBytes)
        return false;
    const size_t size = static_cast<size_t>(st.st_size);
    std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[std::max<size_t>(size, 1)]);
    if (!block)
        return false;
    AdviseHugePages(block.get(), size);
    if (ReadUpTo(file.get(), block.get(), size) != size)
        return false;  // a read error, or the file got shorter while it was read
    block_ = std::move(block);
    size_ = size;
    return true;
}

// The processors this process may run on (a process pinned to a few runs no more threads than it
// has), at most 8.
int DefaultJpegOpenThreads()
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    int n = sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed) : 0;
    if (n < 1)
        n = static_cast<int>(std::thread::hardware_concurrency());
    return std::clamp(n, 1, 8);
}

int DecodeJpegToWorking(const uint8_t* bytes, size_t length, int colourSpace, PixelBuffer* out16, int threads,
                        bool* dataMissing, const SrgbConversion* profile)
{
    if (dataMissing)
        *dataMissing = false;
    if (!bytes || !out16 || length < 4 || length > ULONG_MAX)
        return kJpegWorkingFailed;
    if (bytes[0] != 0xFF || bytes[1] != 0xD8)
        return kJpegWorkingNotHandled;
    // The system codec's own header check decides which files it reads (it refuses, for one,
    // sampling layouts it cannot name); anything it refuses goes the general way, to the same answer.
    {
        tjhandle handle = tjInitDecompress();
        int w = 0, h = 0, subsampling = 0, colourspace = 0;
        // A warning (stray bytes before a marker) leaves the header readable, as it does there.
        const bool accepted =
            handle &&
            (tjDecompressHeader3(handle, bytes, static_cast<unsigned long>(length), &w, &h, &subsampling,
                                 &colourspace) == 0 ||
             tjGetErrorCode(handle) == TJERR_WARNING) &&
            w > 0 && h > 0;
        if (handle)
            tjDestroy(handle);
        if (!accepted)
            return kJpegWorkingNotHandled;
        // A damaged file that would keep the decoder busy for seconds is refused before the work,
        // as the general path refuses it.
        if (JpegBoundsError(bytes, length, w, h))
            return kJpegWorkingFailed;
    }
    if (threads < 1)
        threads = DefaultJpegOpenThreads();
    auto* state = NewDecodeState();
    if (!state)
        return kJpegWorkingFailed;
    DecodeGuard guard {state};
    if (!ReadHeaderCore(state, bytes, static_cast<unsigned long>(length)))
        return kJpegWorkingFailed;
    // A header that needed a warning (stray bytes before a marker) still describes the picture.
    if (state->cmyk)
        return kJpegWorkingNotHandled;
    const int width = state->width, height = state->height;
    if (width < 1 || height < 1 || PixelBufferBytes(width, height, 8) < 0)
        return kJpegWorkingFailed;
    // Chroma sampled 2 x 2 comes out replicated over each pixel quad and is nearly always smoothed;
    // a grey picture has no chroma to differ. Only chroma the decode replicated is re-interpolated:
    // a picture coded with full chroma (the program's own saves among them) is taken as decoded,
    // since smoothing it again at every open wore its colour edges down. Where the count decides,
    // it is predicted from the picture's size.
    const bool counting = width >= 3 && height >= 3 && JpegChromaReplicated(bytes, length);
    bool smooth = counting && static_cast<int64_t>(width) * height >= 10;

    // The sRGB tables are made on another thread while the destination is set up and the decode
    // begins; the converters wait for them.
    std::vector<uint16_t> blueMix, redMix;
    try {
        blueMix.resize(65536);
        redMix.resize(65536);
    } catch (const std::bad_alloc&) {
        return kJpegWorkingFailed;
    }
    std::shared_future<bool> tables;
    {
        auto make = [&] { return colourSpace == kColourSpaceAdobe || MakeSrgbMix(&blueMix, &redMix); };
        try {
            tables = std::async(std::launch::async, make).share();
        } catch (const std::exception&) {
            try {
                tables = std::async(std::launch::deferred, make).share();  // the first converter makes them
            } catch (const std::exception&) {
                return kJpegWorkingFailed;
            }
        }
    }

    PixelBuffer result;
    InitPixelBuffer(&result);
    if (!AllocBgra16Buffer(&result, width, height))
        return kJpegWorkingFailed;
    struct ResultGuard {
        PixelBuffer* buffer;
        ~ResultGuard()
        {
            if (buffer)
                FreePixelBuffer(buffer);
        }
    } resultGuard {&result};
    AdviseHugePages(result.data, static_cast<size_t>(result.byteCount));
    const int slotCount = std::max(4, 2 * threads + 2);
    const size_t slotWords = static_cast<size_t>(width) * JpegBandPipeline::kBandRows;
    std::unique_ptr<uint32_t[]> slots(new (std::nothrow) uint32_t[slotWords * static_cast<size_t>(slotCount)]);
    std::vector<uint32_t*> rows;
    try {
        rows.resize(static_cast<size_t>(height));
    } catch (const std::bad_alloc&) {
        return kJpegWorkingFailed;
    }
    if (!slots)
        return kJpegWorkingFailed;

    // At most two runs: the second, with the count's answer, only when the first was against it.
    for (int run = 0;; ++run) {
        if (run > 0) {
            delete guard.s;
            guard.s = state = NewDecodeState();
            if (!state || !ReadHeaderCore(state, bytes, static_cast<unsigned long>(length)))
                return kJpegWorkingFailed;
        }
        const FusedPass pass {&rows,         width,          height,
                              smooth,        colourSpace,    &result,
                              blueMix.data(), redMix.data(), profile && profile->Ready() && !profile->FromInk() ? profile : nullptr};
        JpegBandPipeline pipeline(pass, tables, &rows, slots.get(), slotCount, counting && run == 0);
        pipeline.StartConverters(threads - 1);
        bool stopped = false;
        const bool decoded = ReadRowsCore(state, &pipeline, &stopped);
        const bool converted = pipeline.Finish(decoded);
        if (converted)
            break;
        if (!pipeline.Mispredicted() || run > 0 || (!decoded && !stopped))
            return kJpegWorkingFailed;
        smooth = !smooth;
    }
    FreePixelBuffer(out16);
    *out16 = result;
    resultGuard.buffer = nullptr;
    if (dataMissing)
        *dataMissing = state->trap.dataMissing;
    return kJpegWorkingDone;
}
