#include "core/colour.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "core/parallel_rows.h"
#include "support/image_fixtures.h"

namespace colour_test {
namespace {

class Colour : public ::testing::Test {
protected:
    static void SetUpTestSuite() { BuildGammaTables(); }
};

TEST_F(Colour, TransferTables)
{
    struct Case {
        const uint16_t* table;
        int index;
        int expected;
    } decode[] = {
        {SrgbDecodeTable, 0, 0},       {SrgbDecodeTable, 1, 20},       {SrgbDecodeTable, 10, 198},
        {SrgbDecodeTable, 128, 14027}, {SrgbDecodeTable, 255, 64955},  {AdobeDecodeTable, 128, 14271},
        {AdobeDecodeTable, 255, 64974},
    };
    for (const Case& c : decode)
        EXPECT_EQ(c.table[c.index], c.expected) << c.index;
    EXPECT_EQ(SrgbEncodeTable[0], 0);
    EXPECT_EQ(SrgbEncodeTable[32768], 188);
    EXPECT_EQ(SrgbEncodeTable[65535], 255);
    for (int v = 0; v < 256; ++v)
        EXPECT_EQ(SrgbEncodeTable[SrgbDecodeTable[v]], v) << v;
}

TEST_F(Colour, EightBitToWorkingFormatAndBack)
{
    struct Case {
        uint8_t b, g, r, a;
        uint16_t b16, g16, r16, a16;
    } cases[] = {
        {255, 255, 255, 255, 64955, 64955, 64955, 65535},
        {0, 0, 255, 128, 0, 0, 46452, 32768},
        {30, 200, 10, 255, 2354, 37522, 10829, 65535},
    };
    for (const Case& c : cases) {
        ScopedPixelBuffer src8, image16, back;
        ASSERT_TRUE(AllocBgra8Buffer(src8, 1, 1));
        const uint8_t pixel[] = {c.b, c.g, c.r, c.a};
        std::memcpy(src8->data, pixel, 4);
        ASSERT_TRUE(ConvertToBgra16(image16, src8, kColourSpaceSrgb));
        const Bgra16Pixel p = Bgra16Pixels(image16)[0];
        EXPECT_EQ(p.b, c.b16);
        EXPECT_EQ(p.g, c.g16);
        EXPECT_EQ(p.r, c.r16);
        EXPECT_EQ(p.a, c.a16);
        ASSERT_TRUE(ConvertToBgra8(image16, back));
        EXPECT_EQ(0, std::memcmp(back->data, pixel, 4)) << int(c.r) << "," << int(c.g) << "," << int(c.b);
    }
}

TEST_F(Colour, AdobeDataSkipsThePrimariesMixAndEmptySourcesFail)
{
    ScopedPixelBuffer src8, image16;
    ASSERT_TRUE(AllocBgra8Buffer(src8, 1, 1));
    const uint8_t pixel[] = {30, 200, 10, 7};
    std::memcpy(src8->data, pixel, 4);
    ASSERT_TRUE(ConvertToBgra16(image16, src8, kColourSpaceAdobe));
    EXPECT_EQ(Bgra16Pixels(image16)[0].r, SrgbDecodeTable[10]);
    EXPECT_EQ(Bgra16Pixels(image16)[0].a, 7 * 256);
    ScopedPixelBuffer empty;
    EXPECT_FALSE(ConvertToBgra16(image16, empty, 1));
    EXPECT_FALSE(ConvertToBgra8(empty, src8));
    EXPECT_FALSE(DitherBgra16ToBgra8(empty, src8));
}

TEST_F(Colour, RedFarAboveGreenIsClampedAfterTheInverseMix)
{
    ScopedPixelBuffer image16, out;
    ASSERT_TRUE(AllocBgra16Buffer(image16, 1, 1));
    Bgra16Pixels(image16)[0] = {0, 0, 60000, 65535};
    ASSERT_TRUE(ConvertToBgra8(image16, out));
    EXPECT_EQ(out->data[2], 255);
}

TEST_F(Colour, DitheringExactCodesMatchesPlainConversion)
{
    ScopedPixelBuffer image16, plain, dithered;
    ASSERT_TRUE(AllocBgra16Buffer(image16, 7, 5));
    for (int i = 0; i < 35; ++i) {
        const uint16_t v = SrgbDecodeTable[(i * 37) & 255];
        Bgra16Pixels(image16)[i] = {v, v, v, 65535};
    }
    ASSERT_TRUE(ConvertToBgra8(image16, plain));
    ASSERT_TRUE(DitherBgra16ToBgra8(image16, dithered));
    EXPECT_EQ(0, std::memcmp(plain->data, dithered->data, plain->byteCount));
}

TEST_F(Colour, DitheringSpreadsErrorsToNeighbours)
{
    // A flat grey between two codes: plain conversion gives one code everywhere, dithering mixes two
    // whose average is closer to the true value.
    const int lo = SrgbDecodeTable[100], hi = SrgbDecodeTable[101];
    const uint16_t v = static_cast<uint16_t>(lo + (hi - lo) * 2 / 5);
    ScopedPixelBuffer image16, plain, dithered;
    ASSERT_TRUE(AllocBgra16Buffer(image16, 16, 16));
    for (int i = 0; i < 256; ++i)
        Bgra16Pixels(image16)[i] = {v, v, v, 65535};
    ASSERT_TRUE(ConvertToBgra8(image16, plain));
    ASSERT_TRUE(DitherBgra16ToBgra8(image16, dithered));
    int plainCodes = 0, ditheredHigh = 0;
    for (int i = 0; i < 256; ++i) {
        plainCodes += plain->data[i * 4 + 1] == plain->data[1];
        ditheredHigh += dithered->data[i * 4 + 1] == 101;
        EXPECT_EQ(dithered->data[i * 4 + 3], 255);
    }
    EXPECT_EQ(plainCodes, 256);
    EXPECT_GT(ditheredHigh, 20);
    EXPECT_LT(ditheredHigh, 200);
}

// Straightforward error diffusion over a full working copy, as the conversion is defined.
void ReferenceDither(const PixelBuffer* src, std::vector<uint8_t>& out)
{
    const int w = src->width, h = src->height;
    std::vector<int> work(static_cast<size_t>(w) * h * 3);
    auto clamp = [](double v) { return v < 0 ? 0 : (v > 65535 ? 65535 : static_cast<int>(v)); };
    for (int i = 0; i < w * h; ++i) {
        const Bgra16Pixel p = Bgra16Pixels(src)[i];
        work[i * 3] = clamp(static_cast<int>(p.b + 0.0429289 * (p.b - p.g)));
        work[i * 3 + 1] = p.g;
        work[i * 3 + 2] = clamp(static_cast<int>(p.r + 0.39832 * (p.r - p.g)));
    }
    out.assign(static_cast<size_t>(w) * h * 4, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) {
                const int i = y * w + x;
                const int value = work[i * 3 + c];
                out[i * 4 + c] = SrgbEncodeTable[value];
                out[i * 4 + 3] = static_cast<uint8_t>(Bgra16Pixels(src)[i].a >> 8);
                if (x == w - 1 || y == h - 1)
                    continue;
                const int e = value - SrgbDecodeTable[out[i * 4 + c]];
                auto spread = [&](int j, int amount) { work[j * 3 + c] = std::clamp(work[j * 3 + c] + amount, 0, 65535); };
                spread(i + 1, e * 2 / 5);
                spread(i + w, e * 2 / 5);
                spread(i + w + 1, e / 5);
            }
}

// Wide, tall, one pixel wide, one row high: the diffusion's edges keep their errors.
TEST_F(Colour, DitheringMatchesTheReferenceDiffusion)
{
    const struct {
        int width, height;
    } sizes[] = {{37, 23}, {600, 40}, {1, 40}, {300, 1}, {1, 1}};
    for (const auto& size : sizes) {
        ScopedPixelBuffer image16, dithered;
        ASSERT_TRUE(MakePatternBgra16(image16, size.width, size.height, 9));
        Bgra16Pixels(image16)[0].r = 65535;  // clamped by the primaries mix
        ASSERT_TRUE(DitherBgra16ToBgra8(image16, dithered));
        std::vector<uint8_t> expected;
        ReferenceDither(image16, expected);
        EXPECT_EQ(0, std::memcmp(dithered->data, expected.data(), expected.size()))
            << size.width << " x " << size.height;
    }
}

// Large enough for the rows to run on several threads at once. Extreme values next to each other
// make the clamped error additions depend on their order, which the wavefront must keep; every
// report of final rows must already hold the reference's bytes, with the counts rising to the height.
TEST_F(Colour, DitheringOnSeveralThreadsMatchesTheReferenceAndReportsFinalRows)
{
    const int width = 701, height = 131;
    ScopedPixelBuffer image16, dithered;
    ASSERT_TRUE(MakePatternBgra16(image16, width, height, 5));
    uint32_t state = 12345;
    for (int i = 0; i < width * height; i += 3) {
        state = state * 1103515245u + 12345u;
        Bgra16Pixel& p = Bgra16Pixels(image16)[i];
        p.r = (state >> 16) & 1 ? 65535 : 0;
        p.b = (state >> 17) & 1 ? 65535 : 40;
        p.g = static_cast<uint16_t>(state >> 8);
    }
    std::vector<uint8_t> expected;
    ReferenceDither(image16, expected);
    std::vector<int> reports;
    bool reportedRowsFinal = true;
    bool onCallingThread = true;
    const std::thread::id caller = std::this_thread::get_id();
    ASSERT_TRUE(DitherBgra16ToBgra8(image16, dithered, [&](int rows) {
        reports.push_back(rows);
        onCallingThread = onCallingThread && std::this_thread::get_id() == caller;
        reportedRowsFinal = reportedRowsFinal &&
                            std::memcmp(dithered->data, expected.data(), static_cast<size_t>(rows) * width * 4) == 0;
    }));
    EXPECT_EQ(0, std::memcmp(dithered->data, expected.data(), expected.size()));
    EXPECT_TRUE(reportedRowsFinal);
    EXPECT_TRUE(onCallingThread);
    // Every sixteenth row, then the height once.
    std::vector<int> everySixteen;
    for (int rows = 16; rows < height; rows += 16)
        everySixteen.push_back(rows);
    everySixteen.push_back(height);
    EXPECT_EQ(reports, everySixteen);
}

enum class DitherFill { Black, White, Gradient, Noise };

void FillForDither(PixelBuffer* image, DitherFill fill)
{
    Bgra16Pixel* p = Bgra16Pixels(image);
    const int w = image->width, h = image->height;
    uint32_t state = 977;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x, ++p) {
            switch (fill) {
            case DitherFill::Black:
                *p = {0, 0, 0, 0};
                break;
            case DitherFill::White:
                *p = {65535, 65535, 65535, 65535};
                break;
            case DitherFill::Gradient: {
                const auto ramp = [](int i, int n) { return static_cast<uint16_t>(n > 1 ? int64_t{i} * 65535 / (n - 1) : 32768); };
                *p = {ramp(x, w), ramp(y, h), static_cast<uint16_t>(65535 - ramp(x, w)), ramp((x + y) % 97, 97)};
                break;
            }
            case DitherFill::Noise:
                state = state * 1103515245u + 12345u;
                // Extremes beside mid values: the clamps on each added share decide the bytes.
                p->b = (state >> 20) % 3 == 0 ? 65535 : static_cast<uint16_t>(state >> 7);
                p->g = (state >> 22) % 4 == 0 ? 0 : static_cast<uint16_t>(state >> 9);
                p->r = (state >> 24) % 3 == 0 ? 65535 : static_cast<uint16_t>(state >> 11);
                p->a = static_cast<uint16_t>(state);
                break;
            }
        }
}

// Shapes around the wavefront's hand-off span (256 columns) and its size threshold, one, two and
// three rows, one to three columns: every one must give the reference's bytes, whatever the split.
TEST_F(Colour, DitheringOnSeveralThreadsMatchesTheReferenceForEveryShape)
{
    const struct {
        int width, height;
    } sizes[] = {{17000, 1}, {9000, 2}, {6001, 3}, {1, 20000}, {2, 9000}, {3, 7000}, {255, 70}, {256, 70},
                 {257, 70}, {511, 40}, {513, 40}, {1023, 17}, {127, 129}};
    for (const auto& size : sizes)
        for (DitherFill fill : {DitherFill::Black, DitherFill::White, DitherFill::Gradient, DitherFill::Noise}) {
            ScopedPixelBuffer image16, dithered;
            ASSERT_TRUE(AllocBgra16Buffer(image16, size.width, size.height));
            FillForDither(image16, fill);
            std::vector<uint8_t> expected;
            ReferenceDither(image16, expected);
            ASSERT_TRUE(DitherBgra16ToBgra8(image16, dithered));
            EXPECT_EQ(0, std::memcmp(dithered->data, expected.data(), expected.size()))
                << size.width << " x " << size.height << " fill " << static_cast<int>(fill);
        }
}

// Dithers `finished` as the save does: its source made by another thread only as far as awaited
// (rows not yet asked for hold values far from the final ones, so a row read before it was awaited
// changes the bytes), its final rows followed as reported. Checks the bytes, that every report
// already holds the reference's rows, and both callbacks' order and thread.
void ExpectDitherKeepsItsContracts(const PixelBuffer* finished)
{
    const int width = finished->width, height = finished->height;
    SCOPED_TRACE(::testing::Message() << width << " x " << height);
    ScopedPixelBuffer source, dithered;
    ASSERT_TRUE(AllocBgra16Buffer(source, width, height));
    FillForDither(source, DitherFill::White);
    std::vector<uint8_t> expected;
    ReferenceDither(finished, expected);

    std::mutex mutex;
    std::condition_variable changed;
    int asked = 0, filled = 0;
    bool stop = false;
    std::thread producer([&] {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            changed.wait(lock, [&] { return stop || asked > filled; });
            if (stop)
                return;
            const int from = filled, to = asked;
            lock.unlock();
            std::memcpy(Bgra16Row(source, from), Bgra16Row(finished, from), static_cast<size_t>(to - from) * width * 8);
            lock.lock();
            filled = to;
            changed.notify_all();
        }
    });
    std::vector<int> awaited, reports;
    bool onCallingThread = true, reportedRowsFinal = true;
    const std::thread::id caller = std::this_thread::get_id();
    const bool ok = DitherBgra16ToBgra8(
        source, dithered,
        [&](int rows) {
            reports.push_back(rows);
            onCallingThread = onCallingThread && std::this_thread::get_id() == caller;
            reportedRowsFinal = reportedRowsFinal &&
                                std::memcmp(dithered->data, expected.data(), static_cast<size_t>(rows) * width * 4) == 0;
        },
        [&](int rows) {
            awaited.push_back(rows);
            onCallingThread = onCallingThread && std::this_thread::get_id() == caller;
            std::unique_lock<std::mutex> lock(mutex);
            asked = std::max(asked, rows);
            changed.notify_all();
            changed.wait_for(lock, std::chrono::seconds(30), [&] { return filled >= rows; });
        });
    {
        std::lock_guard<std::mutex> lock(mutex);
        stop = true;
    }
    changed.notify_all();
    producer.join();
    ASSERT_TRUE(ok);
    EXPECT_EQ(0, std::memcmp(dithered->data, expected.data(), expected.size()));
    EXPECT_TRUE(onCallingThread);
    EXPECT_TRUE(reportedRowsFinal);
    ASSERT_FALSE(awaited.empty());
    EXPECT_TRUE(std::is_sorted(awaited.begin(), awaited.end()));
    EXPECT_EQ(awaited.back(), height);
    std::vector<int> everySixteen;
    for (int rows = 16; rows < height; rows += 16)
        everySixteen.push_back(rows);
    everySixteen.push_back(height);
    EXPECT_EQ(reports, everySixteen);
}

TEST_F(Colour, DitheringAwaitsEachSourceRowFilledByAnotherThread)
{
    ScopedPixelBuffer finished;
    ASSERT_TRUE(AllocBgra16Buffer(finished, 1500, 90));
    FillForDither(finished, DitherFill::Noise);
    ExpectDitherKeepsItsContracts(finished);
}

// Threads spinning on every core, twice over, for as long as it lives: the dither's threads are
// descheduled in the middle of rows, start late, and sleep while they wait.
class CoresTaken {
public:
    CoresTaken()
    {
        const unsigned count = 2 * std::max(1u, std::thread::hardware_concurrency());
        for (unsigned i = 0; i < count; ++i)
            spinners_.emplace_back([this] {
                unsigned sum = 0;
                while (!stop_.load(std::memory_order_relaxed))
                    sum = sum * 31 + 7;
                sink_.fetch_add(sum, std::memory_order_relaxed);
            });
    }
    ~CoresTaken()
    {
        stop_ = true;
        for (std::thread& t : spinners_)
            t.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::atomic<unsigned> sink_{0};
    std::vector<std::thread> spinners_;
};

// On a machine with no core free, rows held by descheduled threads and helpers that start late or
// leave must neither hang the run nor change a byte or a report. Small pictures repeated give many
// hand-offs at the start and end of a run, where a lost wake-up would hang.
TEST_F(Colour, DitheringOnABusyMachineKeepsItsContracts)
{
    CoresTaken busy;
    const struct {
        int width, height, runs;
    } cases[] = {{3000, 160, 2}, {700, 60, 10}, {257, 129, 10}, {64, 400, 4}};
    for (const auto& c : cases) {
        ScopedPixelBuffer finished;
        ASSERT_TRUE(AllocBgra16Buffer(finished, c.width, c.height));
        FillForDither(finished, DitherFill::Noise);
        for (int run = 0; run < c.runs; ++run)
            ExpectDitherKeepsItsContracts(finished);
    }
}

// Another call holds the row workers (a batch lane, the composite's bands): the dither does not
// wait for them but runs on its own thread, to the same bytes.
TEST_F(Colour, DitheringWhileTheRowWorkersServeAnotherCall)
{
    std::mutex mutex;
    std::condition_variable changed;
    int entered = 0;
    bool release = false;
    std::thread holder([&] {
        ParallelRows(8, 1, [&](int64_t, int64_t) {
            std::unique_lock<std::mutex> lock(mutex);
            ++entered;
            changed.notify_all();
            changed.wait(lock, [&] { return release; });
        });
    });
    {
        // The holder's own band runs once the workers are its.
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return entered > 0; }));
    }
    ScopedPixelBuffer finished;
    ASSERT_TRUE(AllocBgra16Buffer(finished, 2000, 70));
    FillForDither(finished, DitherFill::Gradient);
    ExpectDitherKeepsItsContracts(finished);
    {
        std::lock_guard<std::mutex> lock(mutex);
        release = true;
    }
    changed.notify_all();
    holder.join();
}

TEST_F(Colour, GreyPlane)
{
    ScopedPixelBuffer image16, grey;
    ASSERT_TRUE(AllocBgra16Buffer(image16, 1, 1));
    Bgra16Pixels(image16)[0] = {1000, 30000, 20000, 65535};
    ASSERT_TRUE(MakeGrey8FromBgra16(image16, grey));
    EXPECT_EQ(grey->data[0], SrgbEncodeTable[(6 * 30000 + 3 * 20000 + 1000) / 10]);
}

TEST_F(Colour, YccModels)
{
    ScopedPixelBuffer image;
    ASSERT_TRUE(AllocBgra8Buffer(image, 2, 1));
    const uint8_t pixels[] = {255, 255, 255, 9, 40, 120, 200, 3};
    std::memcpy(image->data, pixels, 8);
    RgbToYcc8(image);
    EXPECT_EQ(image->data[2], 255);  // Y
    EXPECT_EQ(image->data[1], 128);  // Cb
    EXPECT_EQ(image->data[0], 128);  // Cr
    EXPECT_EQ(image->data[3], 9);
    const int y = (601 * 120 + 306 * 200 + 117 * 40) >> 10;
    EXPECT_EQ(image->data[6], y);
    EXPECT_EQ(image->data[5], ((40 - y) * 579 >> 10) + 128);
    YccToRgb8(image);
    EXPECT_NEAR(image->data[4], 40, 2);
    EXPECT_NEAR(image->data[5], 120, 2);
    EXPECT_NEAR(image->data[6], 200, 2);

    ScopedPixelBuffer image16;
    ASSERT_TRUE(MakePatternBgra16(image16, 16, 8));
    ScopedPixelBuffer copy;
    ASSERT_TRUE(CopyBgra16Buffer(copy, image16));
    RgbToYcc16(image16);
    YccToRgb16(image16);
    for (int i = 0; i < 128; ++i) {
        EXPECT_NEAR(Bgra16Pixels(image16)[i].g, Bgra16Pixels(copy)[i].g, 8);
        EXPECT_EQ(Bgra16Pixels(image16)[i].a, Bgra16Pixels(copy)[i].a);
    }
}

// The conversions that take a slot out or put one in give the plain conversion's pixels and the
// slot's values, for every slot and past the runs they work in.
TEST_F(Colour, Ycc16WithASlotOutOrInMatchesTheConversionAndACopy)
{
    ScopedPixelBuffer source;
    ASSERT_TRUE(MakePatternBgra16(source, 1500, 3, 7));
    const size_t n = 1500 * 3;
    for (int slot = 0; slot < 3; ++slot) {
        ScopedPixelBuffer plain, fused;
        ASSERT_TRUE(CopyBgra16Buffer(plain, source) && CopyBgra16Buffer(fused, source));
        std::vector<uint16_t> plane(n);
        RgbToYcc16(plain);
        RgbToYcc16Extract(fused, slot, plane.data());
        ASSERT_EQ(0, std::memcmp(plain->data, fused->data, n * 8)) << slot;
        for (size_t i = 0; i < n; ++i)
            ASSERT_EQ(plane[i], reinterpret_cast<const uint16_t*>(plain->data)[4 * i + slot]) << slot << " " << i;

        for (size_t i = 0; i < n; ++i) {
            plane[i] = static_cast<uint16_t>(i * 40503u);
            reinterpret_cast<uint16_t*>(plain->data)[4 * i + slot] = plane[i];
        }
        YccToRgb16(plain);
        YccToRgb16Insert(fused, slot, plane.data());
        ASSERT_EQ(0, std::memcmp(plain->data, fused->data, n * 8)) << slot;
    }
}

// Every combination of awkward values (the ends, the offset and its neighbours, values whose
// products round at the shifts) as whole rows of pixels, so the conversions run in vector lanes and
// their last pixels one by one; each pixel must match the formulas taken alone in 64 bits.
TEST_F(Colour, Ycc16RowsMatchTheFormulasPixelByPixel)
{
    const uint16_t picks[] = {0, 1, 2, 511, 1023, 1024, 32767, 32768, 32769, 40000, 65534, 65535};
    std::vector<Bgra16Pixel> pixels;
    for (uint16_t b : picks)
        for (uint16_t g : picks)
            for (uint16_t r : picks)
                pixels.push_back({b, g, r, static_cast<uint16_t>(pixels.size() * 37)});
    for (int i = 0; i < 301; ++i)
        pixels.push_back({static_cast<uint16_t>(i * 7919), static_cast<uint16_t>(i * 104729),
                          static_cast<uint16_t>(i * 1299709), static_cast<uint16_t>(i)});
    const int count = static_cast<int>(pixels.size());  // not a multiple of any vector width
    auto clamp16 = [](int64_t v) { return static_cast<uint16_t>(std::clamp<int64_t>(v, 0, 65535)); };

    ScopedPixelBuffer ycc, rgb;
    ASSERT_TRUE(AllocBgra16Buffer(ycc, count, 1));
    ASSERT_TRUE(AllocBgra16Buffer(rgb, count, 1));
    std::memcpy(ycc->data, pixels.data(), pixels.size() * sizeof(Bgra16Pixel));
    std::memcpy(rgb->data, pixels.data(), pixels.size() * sizeof(Bgra16Pixel));
    RgbToYcc16(ycc);
    // The same values read as luma and colour differences, as the deblur leaves them.
    YccToRgb16(rgb);
    for (int i = 0; i < count; ++i) {
        const Bgra16Pixel p = pixels[i];
        const int64_t y = (601 * int64_t{p.g} + 306 * int64_t{p.r} + 117 * int64_t{p.b}) >> 10;
        const Bgra16Pixel toYcc = {clamp16(((p.r - y) * 730 >> 10) + 32768), clamp16(((p.b - y) * 579 >> 10) + 32768),
                                   static_cast<uint16_t>(y), p.a};
        const Bgra16Pixel a = Bgra16Pixels(ycc)[i];
        ASSERT_TRUE(a.b == toYcc.b && a.g == toYcc.g && a.r == toYcc.r && a.a == toYcc.a) << "to Ycc, pixel " << i;
        const int64_t cr = int64_t{p.b} - 32768, cb = int64_t{p.g} - 32768, luma = p.r;
        const Bgra16Pixel toRgb = {clamp16(luma + ((1812 * cb) >> 10)), clamp16(luma - ((731 * cr + 352 * cb) >> 10)),
                                   clamp16(luma + ((1437 * cr) >> 10)), p.a};
        const Bgra16Pixel c = Bgra16Pixels(rgb)[i];
        ASSERT_TRUE(c.b == toRgb.b && c.g == toRgb.g && c.r == toRgb.r && c.a == toRgb.a) << "to RGB, pixel " << i;
    }
}

TEST_F(Colour, HslModel)
{
    uint16_t grey[4] = {30000, 30000, 30000, 7};
    RgbToHsl16(grey, 1);
    EXPECT_EQ(grey[2], 0);  // H
    EXPECT_EQ(grey[1], 0);  // S
    HslToRgb16(grey, 1);
    EXPECT_EQ(grey[0], 30000);
    EXPECT_EQ(grey[1], 30000);
    EXPECT_EQ(grey[2], 30000);
    EXPECT_EQ(grey[3], 7);

    uint16_t red[4] = {0, 0, 65535, 65535};
    RgbToHsl16(red, 1);
    EXPECT_EQ(red[2], 0);
    EXPECT_EQ(red[1], 65535);
    EXPECT_EQ(red[0], 32767);

    uint16_t colours[] = {1000, 20000, 50000, 1, 40000, 10000, 5000, 2, 12345, 54321, 33333, 3};
    uint16_t original[12];
    std::memcpy(original, colours, sizeof colours);
    RgbToHsl16(colours, 3);
    HslToRgb16(colours, 3);
    for (int i = 0; i < 12; ++i)
        EXPECT_NEAR(colours[i], original[i], 3) << i;
}

TEST_F(Colour, AdobeRgbPreviewConversion)
{
    ScopedPixelBuffer image;
    ASSERT_TRUE(AllocBgra8Buffer(image, 3, 1));
    const uint8_t pixels[] = {0, 0, 0, 1, 255, 255, 255, 2, 128, 128, 128, 3};
    std::memcpy(image->data, pixels, 12);
    AdobeRgbToSrgb8(image);
    EXPECT_EQ(image->data[0], 0);
    EXPECT_EQ(image->data[3], 1);
    // White stays (nearly) white; a mid grey stays grey within a code.
    EXPECT_GE(image->data[4], 253);
    EXPECT_EQ(image->data[7], 2);
    EXPECT_NEAR(image->data[8], image->data[9], 1);
    EXPECT_NEAR(image->data[9], image->data[10], 1);
}

}  // namespace
}  // namespace colour_test
