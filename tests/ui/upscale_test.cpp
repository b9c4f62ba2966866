// The fixed cell enlargements for scales 2 and 1.5 on small blocks.
#include "ui/upscale.h"

#include <gtest/gtest.h>

#include <vector>

namespace upscale_test {
namespace {

// One grey value per pixel (B = G = R = v, A = 255).
std::vector<uint8_t> Grey(const std::vector<int>& values)
{
    std::vector<uint8_t> out;
    for (int v : values)
        out.insert(out.end(), {static_cast<uint8_t>(v), static_cast<uint8_t>(v), static_cast<uint8_t>(v), 255});
    return out;
}

std::vector<int> Blues(const std::vector<uint8_t>& pixels)
{
    std::vector<int> out;
    for (size_t i = 0; i < pixels.size(); i += 4)
        out.push_back(pixels[i]);
    return out;
}

TEST(Upscale, TwoTimesAveragesWithUpperAndLeftNeighbours)
{
    // p = 100 at (1, 1) with u = 20 above, l = 40 left and d = 0 upper-left.
    const auto src = Grey({0, 20, 40, 100});
    std::vector<uint8_t> dst(4 * 4 * 4, 7);
    Upscale2x(src.data(), 2 * 4, 2, 2, dst.data(), 4 * 4);
    EXPECT_EQ(Blues(dst), (std::vector<int>{
                              0, 0, 10, 20,     // row 0 repeats itself as its upper neighbour
                              0, 0, 10, 20,     //
                              20, 20, 40, 60,   // (0+20+40+100)/4, (100+20)/2
                              40, 40, 70, 100,  // (100+40)/2, 100
                          }));
    EXPECT_EQ(dst[3], 255);  // alpha of the source pixel
}

TEST(Upscale, ThreeHalvesMakesThreeByThreeBlocks)
{
    // p0 10, p1 30 / q0 50, q1 90.
    const auto src = Grey({10, 30, 50, 90});
    std::vector<uint8_t> dst(3 * 3 * 4, 7);
    Upscale3Halves(src.data(), 2 * 4, 2, 2, dst.data(), 3 * 4);
    // m0 = 30, m2 = 60, middle (30 + 60) / 2 = 45.
    EXPECT_EQ(Blues(dst), (std::vector<int>{10, 20, 30, 30, 45, 60, 50, 70, 90}));
}

TEST(Upscale, ThreeHalvesRepeatsAMissingColumnAndRow)
{
    const auto src = Grey({10, 30, 200});  // 3 x 1
    std::vector<uint8_t> dst(6 * 3 * 4, 7);
    Upscale3Halves(src.data(), 3 * 4, 3, 1, dst.data(), 6 * 4);
    const std::vector<int> row{10, 20, 30, 200, 200, 200};
    const auto out = Blues(dst);
    for (int r = 0; r < 3; ++r)
        EXPECT_EQ(std::vector<int>(out.begin() + 6 * r, out.begin() + 6 * r + 6), row) << "row " << r;
}

}  // namespace
}  // namespace upscale_test
