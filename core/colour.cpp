#include "core/colour.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "core/parallel_rows.h"
#include "core/vector_clones.h"

uint16_t SrgbDecodeTable[256];
uint8_t SrgbEncodeTable[65536];
uint16_t AdobeDecodeTable[256];

namespace {

std::atomic<bool> tablesBuilt{false};

// What the dither passes on from a working value: its error (the value less the linear value of
// its code) split as the diffusion splits it, two fifths right and down, a fifth diagonally.
struct ColourDitherStep {
    int16_t twoFifths, fifth;
};
ColourDitherStep colourDitherSteps[65536];

void FillColourDitherSteps(ColourDitherStep* steps)
{
    for (int value = 0; value < 65536; ++value) {
        const int error = value - SrgbDecodeTable[SrgbEncodeTable[value]];
        steps[value] = {static_cast<int16_t>(error * 2 / 5), static_cast<int16_t>(error / 5)};
    }
}

int ClampToU16(double value)
{
    if (value < 0.0)
        return 0;
    if (value > 65535.0)
        return 65535;
    return static_cast<int>(value);
}

// The inverse primaries mix: working R and B back to sRGB primaries, clamped to 0..65535.
inline int ToSrgbR(int r, int g)
{
    return ClampToU16(static_cast<double>(static_cast<int>(r + 0.39832 * (r - g))));
}

inline int ToSrgbB(int b, int g)
{
    return ClampToU16(static_cast<double>(static_cast<int>(b + 0.0429289 * (b - g))));
}

inline uint16_t AlphaTo16(uint8_t a)
{
    return a == 255 ? 65535 : static_cast<uint16_t>(a * 256);
}

}  // namespace

void BuildGammaTables()
{
    for (int v = 0; v < 256; ++v) {
        const double c = v / 256.0;
        AdobeDecodeTable[v] = static_cast<uint16_t>(std::pow(c, 2.19921875) * 65536.0 + 0.5);
        const double d = c < 0.0404499 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
        SrgbDecodeTable[v] = static_cast<uint16_t>(d * 65536.0 + 0.5);
    }
    for (int j = 0; j < 65536; ++j) {
        const double c = j / 65536.0;
        const double d = c < 0.0031308 ? 12.92 * c : 1.055 * std::pow(c, 0.4166666666666667) - 0.055;
        const int code = static_cast<int>(d * 256.0 + 0.5);
        SrgbEncodeTable[j] = static_cast<uint8_t>(std::min(255, code));
    }
    FillColourDitherSteps(colourDitherSteps);
    tablesBuilt.store(true);
}

bool GammaTablesBuilt()
{
    return tablesBuilt.load();
}

bool ConvertToBgra16(PixelBuffer* dst16, const PixelBuffer* src8, int colourSpace)
{
    if (!src8 || !src8->data)
        return false;
    if (!AllocBgra16Buffer(dst16, src8->width, src8->height))
        return false;
    if (colourSpace != kColourSpaceAdobe) {
        ConvertBgra8ToBgra16Srgb(src8, dst16);
        return true;
    }
    const uint8_t* in = src8->data;
    Bgra16Pixel* out = Bgra16Pixels(dst16);
    for (int32_t i = 0; i < src8->pixelCount; ++i, in += 4) {
        out[i].b = SrgbDecodeTable[in[0]];
        out[i].g = SrgbDecodeTable[in[1]];
        out[i].r = SrgbDecodeTable[in[2]];
        out[i].a = AlphaTo16(in[3]);
    }
    return true;
}

void ConvertBgra8ToBgra16Srgb(const PixelBuffer* src8, PixelBuffer* dst16)
{
    const uint8_t* pixels = src8->data;
    Bgra16Pixel* out = Bgra16Pixels(dst16);
    // A pasted photo is converted on all cores; every pixel is its own.
    ParallelRows(src8->pixelCount, 1 << 16, [&](int64_t first, int64_t end) {
        const uint8_t* in = pixels + first * 4;
        for (int64_t i = first; i < end; ++i, in += 4) {
            out[i] = SrgbToWorking16(in[0], in[1], in[2]);
            out[i].a = AlphaTo16(in[3]);
        }
    });
}

bool ConvertToBgra8(const PixelBuffer* src16, PixelBuffer* dst8)
{
    if (!src16 || !src16->data)
        return false;
    if (!AllocBgra8Buffer(dst8, src16->width, src16->height))
        return false;
    ConvertBgra16ToBgra8(src16, dst8);
    return true;
}

void ConvertBgra16ToBgra8(const PixelBuffer* src16, PixelBuffer* dst8)
{
    ConvertBgra16RunToBgra8(Bgra16Pixels(src16), dst8->data, dst8->pixelCount);
}

void ConvertBgra16RunToBgra8(const Bgra16Pixel* src, uint8_t* dst, int count)
{
    auto convert = [](const Bgra16Pixel& p, uint8_t* out) {
        out[0] = SrgbEncodeTable[ToSrgbB(p.b, p.g)];
        out[1] = SrgbEncodeTable[p.g];
        out[2] = SrgbEncodeTable[ToSrgbR(p.r, p.g)];
        out[3] = static_cast<uint8_t>(p.a >> 8);
    };
    int i = 0;
    for (; i + 4 <= count; i += 4) {
        convert(src[i], dst + i * 4);
        convert(src[i + 1], dst + i * 4 + 4);
        convert(src[i + 2], dst + i * 4 + 8);
        convert(src[i + 3], dst + i * 4 + 12);
    }
    for (; i < count; ++i)
        convert(src[i], dst + i * 4);
}

namespace {

// One span [first, end) of a dither row: `current` holds the row's working values (all shares
// from the rows above already added), `next` receives the row below's values as far as this row
// decides them (its source pixel, the diagonal share from the pixel left of it, then the share
// from the pixel above; each clamped as it is added). `right` and `diagonal` carry the shares of
// the span's last pixel into the next span. `below` is null on the last row, which keeps its errors
// and takes no share from its left.
struct DitherRow {
    const int32_t* current;
    int32_t* next;
    const Bgra16Pixel* in;
    const Bgra16Pixel* below;
    uint8_t* out;
    int width;
    const ColourDitherStep* steps;
    int right[3] = {0, 0, 0};
    int diagonal[3] = {0, 0, 0};

    static int Clamp16(int value) { return value < 0 ? 0 : (value > 65535 ? 65535 : value); }

    void Run(int first, int end)
    {
        if (!below) {
            for (int x = first; x < end; ++x) {
                for (int c = 0; c < 3; ++c)
                    out[x * 4 + c] = SrgbEncodeTable[current[x * 3 + c]];
                out[x * 4 + 3] = static_cast<uint8_t>(in[x].a >> 8);
            }
            return;
        }
        const int last = width - 1;
        const int stop = std::min(end, last);
        for (int x = first; x < stop; ++x) {
            const int loaded[3] = {ToSrgbB(below[x].b, below[x].g), below[x].g, ToSrgbR(below[x].r, below[x].g)};
            for (int c = 0; c < 3; ++c) {
                const int value = Clamp16(current[x * 3 + c] + right[c]);
                out[x * 4 + c] = SrgbEncodeTable[value];
                const ColourDitherStep step = steps[value];
                right[c] = step.twoFifths;
                next[x * 3 + c] = Clamp16(Clamp16(loaded[c] + diagonal[c]) + step.twoFifths);
                diagonal[c] = step.fifth;
            }
            out[x * 4 + 3] = static_cast<uint8_t>(in[x].a >> 8);
        }
        if (end == width) {
            // The last column keeps its errors.
            const int loaded[3] = {ToSrgbB(below[last].b, below[last].g), below[last].g,
                                   ToSrgbR(below[last].r, below[last].g)};
            for (int c = 0; c < 3; ++c) {
                out[last * 4 + c] = SrgbEncodeTable[Clamp16(current[last * 3 + c] + right[c])];
                next[last * 3 + c] = Clamp16(loaded[c] + diagonal[c]);
            }
            out[last * 4 + 3] = static_cast<uint8_t>(in[last].a >> 8);
        }
    }
};

void LoadWorkingValues(const Bgra16Pixel* in, int32_t* values, int first, int end)
{
    for (int x = first; x < end; ++x) {
        values[x * 3] = ToSrgbB(in[x].b, in[x].g);
        values[x * 3 + 1] = in[x].g;
        values[x * 3 + 2] = ToSrgbR(in[x].r, in[x].g);
    }
}

// Below this many pixels the wavefront's hand-offs cost more than the other threads give.
constexpr int64_t kWavefrontMinPixels = 1 << 14;
// Columns a row hands on at a time: row y + 1 works on a span once row y has finished it.
constexpr int kWavefrontSpan = 256;
// Threads that take rows, the calling one among them.
constexpr int kWavefrontThreads = 8;
// Checks a waiting thread makes before it sleeps: over a millisecond. A sleeper's wake-up costs the
// rows below it more than the spin: with a tenth of that, a quiet machine ran no faster than one
// thread.
constexpr int kSpinsBeforeSleep = 20000;
// A wait this long means the thread waited for was descheduled, not slow: every row below it
// stood still meanwhile.
constexpr auto kStallTime = std::chrono::microseconds(1000);
// Places to sleep, rows sharing them in turn: a writer wakes only the threads waiting on a row
// near its own.
constexpr int kWaitSlots = 16;

void Pause()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

bool DitherOneThread(const PixelBuffer* src16, PixelBuffer* dst8, const ColourDitherStep* steps,
                     const std::function<void(int rowsDone)>& rowsReady, const std::function<void(int rows)>& awaitSource)
{
    const int width = src16->width;
    const int height = src16->height;
    // Errors only travel right and down, so two rows of the working copy (in sRGB primaries) are
    // all that is live at once.
    const size_t rowValues = static_cast<size_t>(width) * 3;
    std::unique_ptr<int32_t[]> rows(new (std::nothrow) int32_t[rowValues * 2]);
    if (!rows)
        return false;
    int32_t* current = rows.get();
    int32_t* next = rows.get() + rowValues;
    if (awaitSource)
        awaitSource(1);
    LoadWorkingValues(Bgra16Row(src16, 0), current, 0, width);
    for (int y = 0; y < height; ++y) {
        const bool lastRow = y == height - 1;
        if (!lastRow && awaitSource)
            awaitSource(y + 2);
        DitherRow row{current, next, Bgra16Row(src16, y), lastRow ? nullptr : Bgra16Row(src16, y + 1),
                      dst8->data + static_cast<size_t>(y) * width * 4, width, steps};
        row.Run(0, width);
        std::swap(current, next);
        // Row y is final once it is written: errors only travel down into rows still to come.
        if (rowsReady && (lastRow || (y + 1) % 16 == 0))
            rowsReady(y + 1);
    }
    return true;
}

// Where threads sleep for a change to some counters. Every store to those counters is followed by
// Wake; the sleeper count and the counters are sequentially consistent, so either the sleeper
// sees the new value before it sleeps or the writer sees the sleeper and takes the lock, which it
// cannot get between the sleeper's last look and its sleep.
struct alignas(64) WaitSlot {
    std::atomic<int> sleepers{0};
    std::mutex mutex;
    std::condition_variable changed;

    // Spins briefly, then sleeps until ready(); true when the wait was long enough to be a stall.
    template <class Ready>
    bool Await(const Ready& ready)
    {
        for (int spin = 0; spin < kSpinsBeforeSleep; ++spin) {
            if (ready())
                return false;
            Pause();
        }
        const auto start = std::chrono::steady_clock::now();
        sleepers.fetch_add(1);
        {
            std::unique_lock<std::mutex> lock(mutex);
            changed.wait(lock, ready);
        }
        sleepers.fetch_sub(1);
        return std::chrono::steady_clock::now() - start > kStallTime;
    }

    void Wake()
    {
        if (sleepers.load() == 0)
            return;
        { std::lock_guard<std::mutex> lock(mutex); }
        changed.notify_all();
    }
};

// Columns of one row finished, a cache line each: the rows in flight write theirs side by side.
struct alignas(64) RowColumns {
    std::atomic<int> done{0};
};

// Rows taken in order by whichever thread is free, each following the row above it by a span:
// a value of row y + 1 at column x is complete once row y has passed column x (the share from
// above and the diagonal one from x - 1), and its left neighbour's share is carried along the row.
// Two working rows suffice: row y + 1 writes the values of row y + 2 over those of row y only in
// spans row y has finished reading. Only the calling thread reports rows, as its callers expect.
//
// A thread descheduled in the middle of a row holds up every row below it until it runs again, so
// on a busy machine more threads mean more such stalls. Each stall seen lets one thread fewer take
// rows, down to the calling thread alone: the run is then the one-thread loop with the rows the
// others had already done.
class DitherWavefront {
public:
    DitherWavefront(const PixelBuffer* src16, PixelBuffer* dst8, const ColourDitherStep* steps,
                    const std::function<void(int rowsDone)>& rowsReady)
        : src16_(src16), dst8_(dst8), steps_(steps), rowsReady_(rowsReady),
          width_(src16->width), height_(src16->height), caller_(std::this_thread::get_id())
    {
    }

    bool Run()
    {
        const size_t rowValues = static_cast<size_t>(width_) * 3;
        rows_.reset(new (std::nothrow) int32_t[rowValues * 2]);
        progress_.reset(new (std::nothrow) RowColumns[static_cast<size_t>(height_)]);
        if (!rows_ || !progress_)
            return false;
        const int threads = std::min(kWavefrontThreads, height_);
        allowed_.store(threads);
        ParallelRows(threads, 1, [this](int64_t, int64_t) { Take(); });
        return true;
    }

private:
    WaitSlot& SlotFor(int y) { return slots_[y % kWaitSlots]; }

    void Take()
    {
        if (std::this_thread::get_id() == caller_)
            TakeAsCaller();
        else
            TakeAsHelper();
    }

    void TakeAsCaller()
    {
        for (;;) {
            int y = nextRow_.load();
            if (y >= height_)
                break;
            if (!nextRow_.compare_exchange_weak(y, y + 1))
                continue;
            DitherRowAt(y);
            Report();
        }
        // The rows still running on other threads: reported as they become final.
        for (;;) {
            const int final = rowsFinal_.load();
            Report();
            if (final >= height_)
                break;
            events_.Await([&] { return rowsFinal_.load() != final; });
        }
    }

    void TakeAsHelper()
    {
        helpers_.fetch_add(1);
        for (;;) {
            // Leaves only between rows, holding none; a worker that starts late may take none.
            int helpers = helpers_.load();
            if (helpers + 1 > allowed_.load()) {
                if (helpers_.compare_exchange_weak(helpers, helpers - 1))
                    return;
                continue;
            }
            int y = nextRow_.load();
            if (y >= height_)
                return;
            if (nextRow_.compare_exchange_weak(y, y + 1))
                DitherRowAt(y);
        }
    }

    void Report()
    {
        if (!rowsReady_)
            return;
        const int final = rowsFinal_.load();
        for (int rows = reported_ + 16; rows < height_ && rows <= final; rows += 16) {
            rowsReady_(rows);
            reported_ = rows;
        }
        if (final == height_ && reported_ < height_) {
            reported_ = height_;
            rowsReady_(height_);
        }
    }

    void NoteStall()
    {
        // The rows behind a stalled one all wait on it and see the same stall within a few wakes.
        const int64_t now = std::chrono::duration_cast<std::chrono::microseconds>(
                                std::chrono::steady_clock::now().time_since_epoch())
                                .count();
        int64_t last = lastStall_.load();
        if (now - last < kStallTime.count() || !lastStall_.compare_exchange_strong(last, now))
            return;
        int allowed = allowed_.load();
        while (allowed > 1 && !allowed_.compare_exchange_weak(allowed, allowed / 2)) {
        }
    }

    void DitherRowAt(int y)
    {
        const size_t rowValues = static_cast<size_t>(width_) * 3;
        int32_t* current = rows_.get() + (y & 1) * rowValues;
        int32_t* next = rows_.get() + ((y + 1) & 1) * rowValues;
        const bool lastRow = y == height_ - 1;
        const Bgra16Pixel* in = Bgra16Row(src16_, y);
        DitherRow row{current, next, in, lastRow ? nullptr : Bgra16Row(src16_, y + 1),
                      dst8_->data + static_cast<size_t>(y) * width_ * 4, width_, steps_};
        for (int first = 0; first < width_; first += kWavefrontSpan) {
            const int end = std::min(width_, first + kWavefrontSpan);
            if (y == 0) {
                LoadWorkingValues(in, current, first, end);
            } else {
                const std::atomic<int>& above = progress_[y - 1].done;
                if (above.load() < end && SlotFor(y - 1).Await([&] { return above.load() >= end; }))
                    NoteStall();
            }
            row.Run(first, end);
            progress_[y].done.store(end);
            SlotFor(y).Wake();
        }
        // Row y - 1 may store its own end after this one: the final rows only grow.
        int final = rowsFinal_.load();
        while (final < y + 1 && !rowsFinal_.compare_exchange_weak(final, y + 1)) {
        }
        events_.Wake();
    }

    const PixelBuffer* src16_;
    PixelBuffer* dst8_;
    const ColourDitherStep* steps_;
    const std::function<void(int rowsDone)>& rowsReady_;
    const int width_;
    const int height_;
    const std::thread::id caller_;
    std::unique_ptr<int32_t[]> rows_;
    std::unique_ptr<RowColumns[]> progress_;  // by row
    WaitSlot slots_[kWaitSlots];              // for progress_, by row
    WaitSlot events_;                         // for rowsFinal_
    std::atomic<int> nextRow_{0};
    std::atomic<int> rowsFinal_{0};
    std::atomic<int> allowed_{1};         // threads that may take rows, the calling one among them
    std::atomic<int> helpers_{0};         // other threads taking rows
    std::atomic<int64_t> lastStall_{INT64_MIN / 2};  // microseconds
    int reported_ = 0;  // calling thread only
};

}  // namespace

bool DitherBgra16ToBgra8(const PixelBuffer* src16, PixelBuffer* dst8)
{
    return DitherBgra16ToBgra8(src16, dst8, {});
}

bool DitherBgra16ToBgra8(const PixelBuffer* src16, PixelBuffer* dst8, const std::function<void(int rowsDone)>& rowsReady)
{
    return DitherBgra16ToBgra8(src16, dst8, rowsReady, {});
}

bool DitherBgra16ToBgra8(const PixelBuffer* src16, PixelBuffer* dst8, const std::function<void(int rowsDone)>& rowsReady,
                         const std::function<void(int rows)>& awaitSource)
{
    if (!src16 || !src16->data)
        return false;
    if (!AllocBgra8Buffer(dst8, src16->width, src16->height))
        return false;
    std::unique_ptr<ColourDitherStep[]> ownSteps;
    const ColourDitherStep* steps = colourDitherSteps;
    if (!tablesBuilt.load()) {
        ownSteps.reset(new (std::nothrow) ColourDitherStep[65536]);
        if (!ownSteps)
            return false;
        FillColourDitherSteps(ownSteps.get());
        steps = ownSteps.get();
    }
    // A source still being made is made on the workers, and the save that waits for it has its
    // followers of the rows there too: more row threads only take cores from them (the save to
    // JPEG was slower so).
    if (static_cast<int64_t>(src16->width) * src16->height < kWavefrontMinPixels || src16->height < 2 || awaitSource)
        return DitherOneThread(src16, dst8, steps, rowsReady, awaitSource);
    return DitherWavefront(src16, dst8, steps, rowsReady).Run();
}

bool MakeGrey8FromBgra16(const PixelBuffer* src16, PixelBuffer* dst)
{
    if (!src16 || !src16->data)
        return false;
    if (!AllocPlane8Buffer(dst, src16->width, src16->height))
        return false;
    const Bgra16Pixel* in = Bgra16Pixels(src16);
    const size_t count = static_cast<size_t>(src16->width) * static_cast<size_t>(src16->height);
    for (size_t i = 0; i < count; ++i)
        dst->data[i] = SrgbEncodeTable[(6 * in[i].g + 3 * in[i].r + in[i].b) / 10];
    return true;
}

namespace {

// Every intermediate of both conversions fits in 32 bits (at most 1024 x 65535 before a shift),
// and a shift of a negative value rounds down at any width, so 32-bit lanes give the same values.
// Alpha is written back as it was, so each pixel's four values are loaded and stored together and
// the loops run in vectors.
template <typename T, int Offset, int Max>
[[gnu::always_inline]] inline void RgbToYccRun(T* __restrict p, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        const int32_t b = p[4 * i], g = p[4 * i + 1], r = p[4 * i + 2], a = p[4 * i + 3];
        const int32_t y = (601 * g + 306 * r + 117 * b) >> 10;
        const int32_t cb = std::clamp(((b - y) * 579 >> 10) + Offset, 0, Max);
        const int32_t cr = std::clamp(((r - y) * 730 >> 10) + Offset, 0, Max);
        p[4 * i] = static_cast<T>(cr);
        p[4 * i + 1] = static_cast<T>(cb);
        p[4 * i + 2] = static_cast<T>(y);
        p[4 * i + 3] = static_cast<T>(a);
    }
}

template <typename T, int Offset, int Max>
[[gnu::always_inline]] inline void YccToRgbRun(T* __restrict p, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        const int32_t cr = p[4 * i] - Offset, cb = p[4 * i + 1] - Offset, y = p[4 * i + 2], a = p[4 * i + 3];
        const int32_t r = y + ((1437 * cr) >> 10);
        const int32_t g = y - ((731 * cr + 352 * cb) >> 10);
        const int32_t b = y + ((1812 * cb) >> 10);
        p[4 * i] = static_cast<T>(std::clamp(b, 0, Max));
        p[4 * i + 1] = static_cast<T>(std::clamp(g, 0, Max));
        p[4 * i + 2] = static_cast<T>(std::clamp(r, 0, Max));
        p[4 * i + 3] = static_cast<T>(a);
    }
}

// The 16-bit forms take each pixel as one 64-bit word and build it back from its three results
// and alpha: the compiler keeps whole pixels in vector lanes, where slot-by-slot loads and stores
// of the interleaved values left it storing one value at a time. The integer steps are those above.
[[gnu::always_inline]] inline uint64_t RgbToYccPixel16(uint64_t pixel, uint32_t* slots)
{
    const int32_t b = static_cast<int32_t>(pixel & 0xffffu);
    const int32_t g = static_cast<int32_t>((pixel >> 16) & 0xffffu);
    const int32_t r = static_cast<int32_t>((pixel >> 32) & 0xffffu);
    const int32_t y = (601 * g + 306 * r + 117 * b) >> 10;
    slots[0] = static_cast<uint32_t>(std::clamp(((r - y) * 730 >> 10) + 32768, 0, 65535));
    slots[1] = static_cast<uint32_t>(std::clamp(((b - y) * 579 >> 10) + 32768, 0, 65535));
    slots[2] = static_cast<uint32_t>(y);
    return (pixel & 0xffff000000000000u) | uint64_t{slots[2]} << 32 | (slots[1] << 16 | slots[0]);
}

// Slot values cr, cb, y (each 0 .. 65535) and the pixel whose alpha is kept.
[[gnu::always_inline]] inline uint64_t YccToRgbPixel16(uint64_t pixel, int32_t v0, int32_t v1, int32_t v2)
{
    const int32_t cr = v0 - 32768, cb = v1 - 32768, y = v2;
    const uint32_t r = static_cast<uint32_t>(std::clamp(y + ((1437 * cr) >> 10), 0, 65535));
    const uint32_t g = static_cast<uint32_t>(std::clamp(y - ((731 * cr + 352 * cb) >> 10), 0, 65535));
    const uint32_t b = static_cast<uint32_t>(std::clamp(y + ((1812 * cb) >> 10), 0, 65535));
    return (pixel & 0xffff000000000000u) | uint64_t{r} << 32 | (g << 16 | b);
}

[[gnu::always_inline]] inline int32_t Slot16(uint64_t pixel, int slot)
{
    return static_cast<int32_t>((pixel >> (16 * slot)) & 0xffffu);
}

DV_VECTOR_CLONES("default", "avx2", "arch=x86-64-v4")
void RgbToYcc16Values(uint16_t* __restrict p, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        uint64_t pixel;
        uint32_t slots[3];
        std::memcpy(&pixel, p + 4 * i, sizeof pixel);
        pixel = RgbToYccPixel16(pixel, slots);
        std::memcpy(p + 4 * i, &pixel, sizeof pixel);
    }
}

DV_VECTOR_CLONES("default", "avx2", "arch=x86-64-v4")
void YccToRgb16Values(uint16_t* __restrict p, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        uint64_t pixel;
        std::memcpy(&pixel, p + 4 * i, sizeof pixel);
        pixel = YccToRgbPixel16(pixel, Slot16(pixel, 0), Slot16(pixel, 1), Slot16(pixel, 2));
        std::memcpy(p + 4 * i, &pixel, sizeof pixel);
    }
}

// The conversions with one slot's values taken out afterwards or put in first, in the same sweep
// over the pixels: the same values as a conversion and a separate copy.
template <int Slot>
DV_VECTOR_CLONES("default", "avx2", "arch=x86-64-v4")
void RgbToYcc16Taking(uint16_t* __restrict p, size_t count, uint16_t* __restrict plane)
{
    for (size_t i = 0; i < count; ++i) {
        uint64_t pixel;
        uint32_t slots[3];
        std::memcpy(&pixel, p + 4 * i, sizeof pixel);
        pixel = RgbToYccPixel16(pixel, slots);
        std::memcpy(p + 4 * i, &pixel, sizeof pixel);
        plane[i] = static_cast<uint16_t>(slots[Slot]);
    }
}

template <int Slot>
DV_VECTOR_CLONES("default", "avx2", "arch=x86-64-v4")
void YccToRgb16Putting(uint16_t* __restrict p, size_t count, const uint16_t* __restrict plane)
{
    for (size_t i = 0; i < count; ++i) {
        uint64_t pixel;
        std::memcpy(&pixel, p + 4 * i, sizeof pixel);
        const int32_t put = plane[i];
        pixel = YccToRgbPixel16(pixel, Slot == 0 ? put : Slot16(pixel, 0), Slot == 1 ? put : Slot16(pixel, 1),
                                Slot == 2 ? put : Slot16(pixel, 2));
        std::memcpy(p + 4 * i, &pixel, sizeof pixel);
    }
}

size_t PixelsOf(const PixelBuffer* image)
{
    return image && image->data ? static_cast<size_t>(image->pixelCount) : 0;
}

}  // namespace

void RgbToYcc8(PixelBuffer* image)
{
    if (PixelsOf(image))
        RgbToYccRun<uint8_t, 128, 255>(image->data, PixelsOf(image));
}

void YccToRgb8(PixelBuffer* image)
{
    if (PixelsOf(image))
        YccToRgbRun<uint8_t, 128, 255>(image->data, PixelsOf(image));
}

void RgbToYcc16(PixelBuffer* image)
{
    if (PixelsOf(image))
        RgbToYcc16Values(reinterpret_cast<uint16_t*>(image->data), PixelsOf(image));
}

void YccToRgb16(PixelBuffer* image)
{
    if (PixelsOf(image))
        YccToRgb16Values(reinterpret_cast<uint16_t*>(image->data), PixelsOf(image));
}

void RgbToYcc16Extract(PixelBuffer* image, int slot, uint16_t* plane)
{
    uint16_t* p = reinterpret_cast<uint16_t*>(image->data);
    // Short runs keep the converted pixels in the cache for the copy.
    constexpr size_t kRun = 1024;
    for (size_t at = 0; at < PixelsOf(image); at += kRun) {
        const size_t n = std::min(kRun, PixelsOf(image) - at);
        if (slot == 0)
            RgbToYcc16Taking<0>(p + 4 * at, n, plane + at);
        else if (slot == 1)
            RgbToYcc16Taking<1>(p + 4 * at, n, plane + at);
        else
            RgbToYcc16Taking<2>(p + 4 * at, n, plane + at);
    }
}

void YccToRgb16Insert(PixelBuffer* image, int slot, const uint16_t* plane)
{
    uint16_t* p = reinterpret_cast<uint16_t*>(image->data);
    constexpr size_t kRun = 1024;
    for (size_t at = 0; at < PixelsOf(image); at += kRun) {
        const size_t n = std::min(kRun, PixelsOf(image) - at);
        if (slot == 0)
            YccToRgb16Putting<0>(p + 4 * at, n, plane + at);
        else if (slot == 1)
            YccToRgb16Putting<1>(p + 4 * at, n, plane + at);
        else
            YccToRgb16Putting<2>(p + 4 * at, n, plane + at);
    }
}

void RgbToHsl16(uint16_t* pixels, int count)
{
    for (int i = 0; i < count; ++i, pixels += 4) {
        const double b = pixels[0] / 65535.0, g = pixels[1] / 65535.0, r = pixels[2] / 65535.0;
        const double maxValue = std::max({r, g, b});
        const double minValue = std::min({r, g, b});
        const double delta = maxValue - minValue;
        const double l = (maxValue + minValue) * 0.5;
        double h = 0.0, s = 0.0;
        if (delta != 0.0) {
            s = l < 0.5 ? delta / (maxValue + minValue) : delta / (2.0 - maxValue - minValue);
            const double dR = ((maxValue - r) / 6.0 + delta / 2.0) / delta;
            const double dG = ((maxValue - g) / 6.0 + delta / 2.0) / delta;
            const double dB = ((maxValue - b) / 6.0 + delta / 2.0) / delta;
            if (r == maxValue)
                h = dB - dG;
            else if (g == maxValue)
                h = 1.0 / 3.0 + dR - dB;
            else
                h = 2.0 / 3.0 + dG - dR;
            if (h < 0.0)
                h += 1.0;
            if (h > 1.0)
                h -= 1.0;
        }
        pixels[2] = static_cast<uint16_t>(h * 65535.0);
        pixels[1] = static_cast<uint16_t>(s * 65535.0);
        pixels[0] = static_cast<uint16_t>(l * 65535.0);
    }
}

double HueToRgbComponent(double p, double q, double t)
{
    if (t < 0.0)
        t += 1.0;
    if (t > 1.0)
        t -= 1.0;
    if (6.0 * t < 1.0)
        return p + (q - p) * 6.0 * t;
    if (2.0 * t < 1.0)
        return q;
    if (3.0 * t < 2.0)
        return p + (q - p) * (2.0 / 3.0 - t) * 6.0;
    return p;
}

void HslToRgb16(uint16_t* pixels, int count)
{
    for (int i = 0; i < count; ++i, pixels += 4) {
        if (pixels[1] == 0) {
            pixels[2] = pixels[0];
            pixels[1] = pixels[0];
            continue;
        }
        const double h = pixels[2] / 65535.0, s = pixels[1] / 65535.0, l = pixels[0] / 65535.0;
        const double q = l < 0.5 ? l * (1.0 + s) : l + s - l * s;
        const double p = 2.0 * l - q;
        pixels[2] = static_cast<uint16_t>(HueToRgbComponent(p, q, h + 1.0 / 3.0) * 65535.0);
        pixels[1] = static_cast<uint16_t>(HueToRgbComponent(p, q, h) * 65535.0);
        pixels[0] = static_cast<uint16_t>(HueToRgbComponent(p, q, h - 1.0 / 3.0) * 65535.0);
    }
}

void AdobeRgbToSrgb8(PixelBuffer* image)
{
    const size_t count = PixelsOf(image);
    uint8_t* p = count ? image->data : nullptr;
    for (size_t i = 0; i < count; ++i, p += 4) {
        const double r = AdobeDecodeTable[p[2]], g = AdobeDecodeTable[p[1]], b = AdobeDecodeTable[p[0]];
        const double x = 0.57667 * r + 0.18556 * g + 0.18823 * b;
        const double y = 0.29734 * r + 0.62736 * g + 0.07529 * b;
        const double z = 0.02703 * r + 0.07069 * g + 0.99134 * b;
        const double r2 = 3.2406 * x - 1.5372 * y - 0.4986 * z;
        const double g2 = -0.9689 * x + 1.8758 * y + 0.0415 * z;
        const double b2 = 0.0557 * x - 0.204 * y + 1.057 * z;
        p[2] = SrgbEncodeTable[ClampToU16(r2)];
        p[1] = SrgbEncodeTable[ClampToU16(g2)];
        p[0] = SrgbEncodeTable[ClampToU16(b2)];
    }
}
