#include "core/pixel_buffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

namespace pixel_buffer_test {
namespace {

std::filesystem::path TempPath(const char* name)
{
    return std::filesystem::temp_directory_path() / (std::string("dv_pixel_buffer_") + name);
}

TEST(PixelBuffer, SameSizeKeepsBlockAndContentsOtherSizeReplacesIt)
{
    ScopedPixelBuffer image;
    ASSERT_TRUE(AllocBgra8Buffer(image, 10, 5));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(image->data) % 16, 0u);
    EXPECT_GT(image->data, image->block);
    EXPECT_LE(image->data, image->block + 16);
    image->data[7] = 42;
    uint8_t* block = image->block;
    ASSERT_TRUE(AllocBgra8Buffer(image, 10, 5));
    EXPECT_EQ(image->block, block);
    EXPECT_EQ(image->data[7], 42);
    ASSERT_TRUE(AllocBgra8Buffer(image, 11, 5));
    EXPECT_EQ(image->byteCount, 11 * 5 * 4);
    EXPECT_EQ(image->pixelCount, 55);
}

TEST(PixelBuffer, Plane8LeavesPixelCountAndFreeKeepsSize)
{
    PixelBuffer mask;
    InitPixelBuffer(&mask);
    mask.pixelCount = 1234;
    ASSERT_TRUE(AllocPlane8Buffer(&mask, 640, 480));
    EXPECT_EQ(mask.byteCount, 640 * 480);
    EXPECT_EQ(mask.pixelCount, 1234);
    FreePlane8Buffer(&mask);
    EXPECT_EQ(mask.data, nullptr);
    EXPECT_EQ(mask.width, 640);
    EXPECT_EQ(mask.height, 480);
    FreePixelBuffer(&mask);
    EXPECT_EQ(mask.width, 0);
}

TEST(PixelBuffer, RefusesSizesThatDoNotFit)
{
    struct Case {
        int width, height;
    } cases[] = {{0, 10}, {10, 0}, {-1, 10}, {65536, 65536}, {46341, 46341}, {INT32_MAX, 2}};
    for (const Case& c : cases) {
        ScopedPixelBuffer image;
        EXPECT_FALSE(AllocBgra16Buffer(image, c.width, c.height)) << c.width << "x" << c.height;
        EXPECT_EQ(image->data, nullptr);
        EXPECT_EQ(image->width, 0);
        ScopedPixelBuffer plane;
        EXPECT_FALSE(AllocPlane16Buffer(plane, c.width, c.height));
        EXPECT_EQ(plane->data, nullptr);
    }
    // The largest Bgra16 row count that still fits in the signed byte count.
    EXPECT_EQ(PixelBufferBytes(16384, 16383, 8), int64_t{16384} * 16383 * 8);
    EXPECT_EQ(PixelBufferBytes(16384, 16384, 8), -1);
}

TEST(PixelBuffer, CopyReusesBlockOfSameByteCount)
{
    ScopedPixelBuffer src, dst;
    ASSERT_TRUE(AllocBgra8Buffer(src, 200, 100));
    for (int32_t i = 0; i < src->byteCount; ++i)
        src->data[i] = static_cast<uint8_t>(i * 7);
    ASSERT_TRUE(AllocBgra8Buffer(dst, 100, 200));
    uint8_t* block = dst->block;
    ASSERT_TRUE(CopyBgra8Buffer(dst, src));
    EXPECT_EQ(dst->block, block);
    EXPECT_EQ(dst->width, 200);
    EXPECT_EQ(dst->height, 100);
    EXPECT_EQ(0, std::memcmp(dst->data, src->data, src->byteCount));

    ScopedPixelBuffer empty;
    EXPECT_FALSE(CopyBgra8Buffer(dst, empty));
    EXPECT_EQ(dst->width, 200);
    EXPECT_EQ(dst->block, block);
    EXPECT_FALSE(CopyBgra16Buffer(dst, nullptr));
}

// A freed photo-sized block serves the next buffer of about its size (so the kernel need not
// clear fresh pages), never one much smaller. A copy that
// large is made in bands and must still be exact to the last byte.
TEST(PixelBuffer, PhotoSizedBlocksAreReusedAndCopiedWhole)
{
    ReleaseRecycledPixelBlocks();
    ScopedPixelBuffer photo;
    ASSERT_TRUE(AllocBgra16Buffer(photo, 2001, 1500));  // 24 MB, not a multiple of the bands
    for (int64_t i = 0; i < photo->byteCount; ++i)
        photo->data[i] = static_cast<uint8_t>(i * 131 + (i >> 16));
    ScopedPixelBuffer copy;
    ASSERT_TRUE(CopyBgra16Buffer(copy, photo));
    EXPECT_EQ(0, std::memcmp(copy->data, photo->data, static_cast<size_t>(photo->byteCount)));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(copy->data) % 16, 0u);

    const uint8_t* freed = copy->block;
    FreePixelBuffer(copy);
    ScopedPixelBuffer small;
    ASSERT_TRUE(AllocBgra16Buffer(small, 1000, 1000));  // a third of it: a fresh block
    EXPECT_NE(small->block, freed);
    ScopedPixelBuffer turned;
    ASSERT_TRUE(AllocBgra16Buffer(turned, 1500, 2001));  // the same bytes turned
    EXPECT_EQ(turned->block, freed);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(turned->data) % 16, 0u);
    // The reused block is written over whole without reaching past its end (the sanitiser checks).
    std::memset(turned->data, 0x5A, static_cast<size_t>(turned->byteCount));

    FreePixelBuffer(turned);
    ReleaseRecycledPixelBlocks();
}

// Smaller photo-sized blocks freed after a layer's (a copy's 8-bit buffers) leave it in the store.
TEST(PixelBuffer, SmallerFreedBlocksKeepTheLayerSizedOne)
{
    ReleaseRecycledPixelBlocks();
    ScopedPixelBuffer layer, eight1, eight2, eight3;
    ASSERT_TRUE(AllocBgra16Buffer(layer, 2001, 1500));
    ASSERT_TRUE(AllocBgra8Buffer(eight1, 2001, 2100));
    ASSERT_TRUE(AllocBgra8Buffer(eight2, 2001, 2100));
    ASSERT_TRUE(AllocBgra8Buffer(eight3, 2100, 2001));
    const uint8_t* freed = layer->block;
    FreePixelBuffer(layer);
    FreePixelBuffer(eight1);
    FreePixelBuffer(eight2);
    FreePixelBuffer(eight3);
    ScopedPixelBuffer pasted;
    ASSERT_TRUE(AllocBgra16Buffer(pasted, 2001, 1500));
    EXPECT_EQ(pasted->block, freed);
    FreePixelBuffer(pasted);
    ReleaseRecycledPixelBlocks();
}

// Spare blocks are made off the calling thread until as many of the size are kept as asked for,
// and the next buffers of that size take them; enough kept starts nothing.
TEST(PixelBuffer, SpareBlocksAreMadeAndTaken)
{
    ReleaseRecycledPixelBlocks();
    const int64_t bytes = PixelBufferBytes(2001, 1500, 8);
    auto settle = [&](int64_t atLeast) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while ((SparePixelBlockPending() || RecycledPixelBytes() < atLeast) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
    };
    KeepSparePixelBlocks(bytes, 1);
    settle(bytes);
    ASSERT_GE(RecycledPixelBytes(), bytes);
    KeepSparePixelBlocks(bytes, 1);  // one is kept already
    EXPECT_FALSE(SparePixelBlockPending());
    KeepSparePixelBlocks(bytes, 2);  // a second one
    settle(2 * bytes);
    ASSERT_GE(RecycledPixelBytes(), 2 * bytes);
    ScopedPixelBuffer layer, copy;
    ASSERT_TRUE(AllocBgra16Buffer(layer, 1500, 2001));
    ASSERT_TRUE(AllocBgra16Buffer(copy, 2001, 1500));
    EXPECT_EQ(RecycledPixelBytes(), 0);
    std::memset(layer->data, 0x33, static_cast<size_t>(layer->byteCount));
    std::memset(copy->data, 0x44, static_cast<size_t>(copy->byteCount));
    FreePixelBuffer(layer);
    FreePixelBuffer(copy);
    ReleaseRecycledPixelBlocks();
}

// A layer whose size just changed asks for its spare while the old size's is still being made: it
// is made after that one instead of being dropped, and both sizes then start warm.
TEST(PixelBuffer, SpareOfANewSizeFollowsTheOneBeingMade)
{
    ReleaseRecycledPixelBlocks();
    const int64_t old = PixelBufferBytes(3000, 2900, 8);
    const int64_t resized = PixelBufferBytes(2001, 1500, 8);
    KeepSparePixelBlocks(old, 1);
    KeepSparePixelBlocks(resized, 1);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while ((SparePixelBlockPending() || RecycledPixelBytes() < old + resized) &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    ASSERT_EQ(RecycledPixelBytes(), old + resized);
    NoLayerSparesScope noSpares;
    ScopedPixelBuffer layer, copy;
    ASSERT_TRUE(AllocBgra16Buffer(layer, 2001, 1500));
    ASSERT_TRUE(AllocBgra16Buffer(copy, 3000, 2900));
    EXPECT_EQ(RecycledPixelBytes(), 0);
    FreePixelBuffer(layer);
    FreePixelBuffer(copy);
    ReleaseRecycledPixelBlocks();
}

// A fresh layer-sized 16-bit buffer has a spare of its size made ready for the copy that follows it
// (a history step's); the copy takes it and starts no other. Smaller buffers start none.
TEST(PixelBuffer, FreshLayerSizedBufferReadiesItsCopy)
{
    ReleaseRecycledPixelBlocks();
    ScopedPixelBuffer small;
    ASSERT_TRUE(AllocBgra16Buffer(small, 2001, 1500));
    EXPECT_FALSE(SparePixelBlockPending());
    EXPECT_EQ(RecycledPixelBytes(), 0);

    ScopedPixelBuffer layer;
    ASSERT_TRUE(AllocBgra16Buffer(layer, 3000, 2900));
    const int64_t bytes = layer->byteCount;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while ((SparePixelBlockPending() || RecycledPixelBytes() < bytes) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    ASSERT_EQ(RecycledPixelBytes(), bytes);
    for (int64_t i = 0; i < bytes; i += 4099)
        layer->data[i] = static_cast<uint8_t>(i);
    ScopedPixelBuffer copy;
    ASSERT_TRUE(CopyBgra16Buffer(copy, layer));
    EXPECT_EQ(RecycledPixelBytes(), 0);
    EXPECT_FALSE(SparePixelBlockPending());
    EXPECT_EQ(0, std::memcmp(copy->data, layer->data, static_cast<size_t>(bytes)));
    FreePixelBuffer(copy);
    FreePixelBuffer(layer);
    ReleaseRecycledPixelBlocks();

    // A thread whose pictures get no history step starts none.
    {
        NoLayerSparesScope noSpares;
        ScopedPixelBuffer batchPhoto;
        ASSERT_TRUE(AllocBgra16Buffer(batchPhoto, 3000, 2900));
        EXPECT_FALSE(SparePixelBlockPending());
        EXPECT_EQ(RecycledPixelBytes(), 0);
    }
    ReleaseRecycledPixelBlocks();
}

// Kept blocks are given back oldest first down to what is asked, and a trim reports exactly the
// bytes the store no longer holds. Under a limit a freed block pushes older ones out, one larger
// than the limit is not kept, and a lower limit gives back at once; the old limit is handed back.
TEST(PixelBuffer, KeptBlocksAreTrimmedAndHeldUnderALimit)
{
    ReleaseRecycledPixelBlocks();
    NoLayerSparesScope noSpares;
    const int sizes[3][2] = {{2001, 1500}, {2100, 1500}, {3000, 1500}};  // 24, 25.2 and 36 MB
    int64_t bytes[3];
    {
        ScopedPixelBuffer buffers[3];
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(AllocBgra16Buffer(buffers[i], sizes[i][0], sizes[i][1]));
            bytes[i] = buffers[i]->byteCount;
        }
        for (ScopedPixelBuffer& buffer : buffers)
            FreePixelBuffer(buffer);  // oldest first: 0, 1, 2
    }
    ASSERT_EQ(RecycledPixelBytes(), bytes[0] + bytes[1] + bytes[2]);
    // Lowering the limit gives back the oldest blocks until the kept ones fit it.
    struct Trim {
        int64_t keep;
        int64_t left;
    };
    const Trim trims[] = {
        {bytes[0] + bytes[1] + bytes[2], bytes[0] + bytes[1] + bytes[2]},  // fits already
        {bytes[1] + bytes[2], bytes[1] + bytes[2]},                        // the oldest goes
        {bytes[1] + bytes[2] - 1, bytes[2]},                               // one byte short: the next
        {bytes[2], bytes[2]},
        {-5, 0},
        {0, 0},
    };
    int64_t defaultLimit = -1;
    for (const Trim& trim : trims) {
        SCOPED_TRACE(trim.keep);
        const int64_t before = SetRecycledPixelLimit(trim.keep);
        if (defaultLimit < 0)
            defaultLimit = before;
        EXPECT_EQ(RecycledPixelBytes(), trim.left);
    }
    SetRecycledPixelLimit(defaultLimit);

    const int64_t limit = bytes[1] + bytes[1] / 4;  // room for one of the two smaller blocks only
    const int64_t storeLimit = SetRecycledPixelLimit(limit);
    EXPECT_GE(storeLimit, bytes[2] * 3);
    {
        ScopedPixelBuffer small, middle, large;
        ASSERT_TRUE(AllocBgra16Buffer(small, sizes[0][0], sizes[0][1]));
        ASSERT_TRUE(AllocBgra16Buffer(middle, sizes[1][0], sizes[1][1]));
        ASSERT_TRUE(AllocBgra16Buffer(large, sizes[2][0], sizes[2][1]));
        FreePixelBuffer(small);
        EXPECT_EQ(RecycledPixelBytes(), bytes[0]);
        FreePixelBuffer(middle);  // pushes the older one out
        EXPECT_EQ(RecycledPixelBytes(), bytes[1]);
        FreePixelBuffer(large);  // over the limit: not kept
        EXPECT_EQ(RecycledPixelBytes(), bytes[1]);
    }
    EXPECT_EQ(SetRecycledPixelLimit(bytes[1] - 1), limit);
    EXPECT_EQ(RecycledPixelBytes(), 0);
    EXPECT_EQ(SetRecycledPixelLimit(storeLimit), bytes[1] - 1);
    {
        ScopedPixelBuffer again;
        ASSERT_TRUE(AllocBgra16Buffer(again, sizes[2][0], sizes[2][1]));
        FreePixelBuffer(again);
        EXPECT_EQ(RecycledPixelBytes(), bytes[2]);
    }
    ReleaseRecycledPixelBlocks();
}

TEST(PixelBuffer, ExtractChannels)
{
    ScopedPixelBuffer image, plane;
    ASSERT_TRUE(AllocBgra16Buffer(image, 3, 2));
    for (int i = 0; i < 6; ++i)
        Bgra16Pixels(image)[i] = {uint16_t(i), uint16_t(100 + i), uint16_t(200 + i), uint16_t(300 + i)};
    ASSERT_TRUE(ExtractChannel16(plane, image, 2));
    EXPECT_EQ(reinterpret_cast<uint16_t*>(plane->data)[5], 205);
    EXPECT_FALSE(ExtractChannel16(plane, image, 4));

    ScopedPixelBuffer image8, plane8;
    ASSERT_TRUE(AllocBgra8Buffer(image8, 2, 1));
    const uint8_t pixels[] = {1, 2, 3, 4, 5, 6, 7, 8};
    std::memcpy(image8->data, pixels, 8);
    ASSERT_TRUE(ExtractChannel8(plane8, image8, 3));
    EXPECT_EQ(plane8->data[0], 4);
    EXPECT_EQ(plane8->data[1], 8);
}

TEST(PixelBuffer, PlaneUnionAndSubtraction)
{
    struct Case {
        bool add;
        uint8_t d, s, expected;
    } cases[] = {
        {true, 100, 255, 255}, {true, 100, 128, 177}, {true, 100, 0, 100}, {true, 0, 1, 1},
        {false, 200, 128, 100}, {false, 200, 0, 200}, {false, 200, 255, 0},
    };
    for (const Case& c : cases) {
        ScopedPixelBuffer dst, src;
        ASSERT_TRUE(AllocPlane8Buffer(dst, 1, 1));
        ASSERT_TRUE(AllocPlane8Buffer(src, 1, 1));
        dst->data[0] = c.d;
        src->data[0] = c.s;
        ASSERT_TRUE(c.add ? AddPlane8(dst, src) : SubtractPlane8(dst, src));
        EXPECT_EQ(dst->data[0], c.expected) << (c.add ? "add " : "subtract ") << int(c.d) << " " << int(c.s);
    }
    ScopedPixelBuffer empty, src;
    ASSERT_TRUE(AllocPlane8Buffer(src, 4, 3));
    std::memset(src->data, 77, 12);
    ASSERT_TRUE(AddPlane8(empty, src));
    EXPECT_EQ(empty->width, 4);
    EXPECT_EQ(empty->data[11], 77);
}

TEST(PixelBuffer, RawBgrRoundTripAndDamagedFiles)
{
    const auto path = TempPath("roundtrip.raw");
    ScopedPixelBuffer image;
    ASSERT_TRUE(AllocBgra8Buffer(image, 3, 2));
    for (int32_t i = 0; i < image->byteCount; ++i)
        image->data[i] = static_cast<uint8_t>(i + 1);
    ASSERT_TRUE(SaveRawBgr(image, path));
    EXPECT_EQ(std::filesystem::file_size(path), 26u);

    ScopedPixelBuffer loaded;
    ASSERT_TRUE(LoadRawBgr(loaded, path));
    ASSERT_NE(loaded->data, nullptr);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(loaded->data[i * 4], image->data[i * 4]);
        EXPECT_EQ(loaded->data[i * 4 + 2], image->data[i * 4 + 2]);
        EXPECT_EQ(loaded->data[i * 4 + 3], 255);
    }

    // A file cut inside its second row cannot hold its header's size: refused, nothing allocated,
    // the sizes kept for the caller's message. The same for a 10-byte file claiming 32259 x 11724.
    std::filesystem::resize_file(path, 8 + 9 + 4);
    ASSERT_TRUE(LoadRawBgr(loaded, path));
    EXPECT_EQ(loaded->data, nullptr);
    EXPECT_EQ(loaded->width, 3);
    EXPECT_EQ(loaded->height, 2);
    std::ofstream(path, std::ios::binary).write("\x03\x7e\0\0\xcc\x2d\0\0\0\0", 10);
    ASSERT_TRUE(LoadRawBgr(loaded, path));
    EXPECT_EQ(loaded->data, nullptr);
    EXPECT_EQ(loaded->width, 32259);
    EXPECT_EQ(loaded->height, 11724);

    std::ofstream(path, std::ios::binary).write("\0\0\0\0\2\0\0\0", 8);
    ASSERT_TRUE(LoadRawBgr(loaded, path));
    EXPECT_EQ(loaded->data, nullptr);
    EXPECT_EQ(loaded->width, 0);
    EXPECT_EQ(loaded->height, 2);

    EXPECT_FALSE(LoadRawBgr(loaded, TempPath("missing.raw")));
    ScopedPixelBuffer empty;
    EXPECT_FALSE(SaveRawBgr(empty, path));
    EXPECT_FALSE(SaveRawBgr(image, "/nonexistent-folder/x.raw"));
    std::filesystem::remove(path);
}

TEST(PixelBuffer, RawBgrReportsAFullDisk)
{
    if (!std::filesystem::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    ScopedPixelBuffer image;
    ASSERT_TRUE(AllocBgra8Buffer(image, 2000, 100));
    std::memset(image->data, 1, image->byteCount);
    EXPECT_FALSE(SaveRawBgr(image, "/dev/full"));
}

}  // namespace
}  // namespace pixel_buffer_test
