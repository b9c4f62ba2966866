// Image lists: strips cut into frames, copies, files and rescaling.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <fstream>

#include "formats/image_list.h"
#include "formats/pixel_file.h"
#include "support/image_fixtures.h"

namespace image_list_test {
namespace {

class ImageListTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/dv_image_list_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::filesystem::path SaveStrip(int width, int height)
    {
        ScopedPixelBuffer strip;
        EXPECT_TRUE(MakePatternBgra8(strip, width, height));
        const auto path = dir_ / "strip.png";
        EXPECT_TRUE(SaveBgra8Image(strip, path, true));
        return path;
    }
    std::filesystem::path dir_;
};

TEST_F(ImageListTest, StripIsCutIntoEqualFramesAndTheRestDropped)
{
    const auto path = SaveStrip(100, 6);
    ScopedPixelBuffer strip;
    ASSERT_TRUE(LoadBgra8Image(strip, path));
    ImageList list;
    ASSERT_TRUE(LoadImageStrip(&list, path, 32));
    ASSERT_EQ(list.images.size(), 3u);
    for (int j = 0; j < 3; ++j) {
        const PixelBuffer* frame = list.images[static_cast<size_t>(j)];
        ASSERT_EQ(frame->width, 32);
        ASSERT_EQ(frame->height, 6);
        for (int y = 0; y < 6; ++y)
            ASSERT_EQ(std::memcmp(Bgra8PixelAddress(frame, 0, y), Bgra8PixelAddress(strip, 32 * j, y), 32 * 4), 0);
    }
    EXPECT_FALSE(LoadImageStrip(&list, path, 0));
    ImageList none;
    EXPECT_TRUE(LoadImageStrip(&none, path, 101));
    EXPECT_TRUE(none.images.empty());
}

TEST_F(ImageListTest, AppendingStripsFilesAndCopies)
{
    const auto path = SaveStrip(40, 4);
    ImageList list;
    ASSERT_TRUE(AppendImageFile(&list, path));
    ASSERT_TRUE(AppendImageStrip(&list, path, 20));
    ASSERT_EQ(list.images.size(), 3u);
    EXPECT_EQ(list.images[0]->width, 40);
    EXPECT_EQ(list.images[2]->width, 20);
    // The first entry was not overwritten by the strip's frames.
    EXPECT_EQ(std::memcmp(Bgra8PixelAddress(list.images[0], 20, 1), Bgra8PixelAddress(list.images[2], 0, 1), 80), 0);

    { std::ofstream(dir_ / "broken.png") << "garbage"; }
    EXPECT_FALSE(AppendImageFile(&list, dir_ / "broken.png"));
    EXPECT_FALSE(AppendImageStrip(&list, dir_ / "broken.png", 4));
    EXPECT_EQ(list.images.size(), 3u);

    ImageList copy;
    ASSERT_TRUE(AppendImageListCopy(&copy, &list));
    ASSERT_EQ(copy.images.size(), 3u);
    EXPECT_NE(copy.images[1]->data, list.images[1]->data);
    EXPECT_EQ(std::memcmp(copy.images[1]->data, list.images[1]->data, static_cast<size_t>(list.images[1]->byteCount)), 0);
    ClearImageList(&list);
    EXPECT_TRUE(list.images.empty());
    DestroyImageList(&copy);
    EXPECT_TRUE(copy.images.empty());
}

TEST_F(ImageListTest, RescaleKeepsAspectAndStopsAtRange)
{
    ImageList list;
    ScopedPixelBuffer image;
    ASSERT_TRUE(MakePatternBgra8(image, 64, 48));
    ASSERT_TRUE(AppendImageCopy(&list, image));
    ASSERT_TRUE(AppendImageCopy(&list, image));
    PixelBuffer* second = list.images[1];
    ASSERT_TRUE(RescaleImageList(&list, 32, 0, 1));
    EXPECT_EQ(list.images[0]->width, 32);
    EXPECT_EQ(list.images[0]->height, 24);
    EXPECT_EQ(list.images[1], second);
    EXPECT_EQ(list.images[1]->width, 64);
    // 2 x 2 box samples of a 2:1 reduction: each output pixel is the mean of its 2 x 2 block.
    const uint8_t* out = Bgra8PixelAddress(list.images[0], 3, 2);
    int sum = 0;
    for (int dy = 0; dy < 2; ++dy)
        for (int dx = 0; dx < 2; ++dx)
            sum += Bgra8PixelAddress(image, 6 + dx, 4 + dy)[1];
    EXPECT_NEAR(out[1], sum / 4, 1);

    ASSERT_TRUE(AppendImageCopy(&list, nullptr));
    EXPECT_FALSE(RescaleImageList(&list, 16, 1, 10));  // the empty third image fails
    EXPECT_EQ(list.images[1]->width, 16);
    EXPECT_FALSE(RescaleImageList(&list, 0, 0, 1));
}

}  // namespace
}  // namespace image_list_test
