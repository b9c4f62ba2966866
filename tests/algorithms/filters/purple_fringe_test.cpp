// Purple-fringe removal: the stored block, the hue table with its complementary hue, fringes taken
// out along edges while flat areas and far hues keep their colour, the radial red and blue
// alignment, the edge desaturation of mode 1, tiny widths and the same result for every worker
// count.
#include "algorithms/filters/purple_fringe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "photo_filter_test_util.h"

namespace purple_fringe_test {
namespace {

class PurpleFringeTest : public PhotoFilterTest {};

uint16_t HueOf(Bgra16Pixel p)
{
    uint16_t v[4] = {p.b, p.g, p.r, p.a};
    RgbToHsl16(v, 1);
    return v[2];
}

uint16_t SaturationOf(Bgra16Pixel p)
{
    uint16_t v[4] = {p.b, p.g, p.r, p.a};
    RgbToHsl16(v, 1);
    return v[1];
}

// A fully saturated colour of the given hue at lightness one half.
Bgra16Pixel PixelOfHue(int hue)
{
    uint16_t v[4] = {32767, 65535, static_cast<uint16_t>(hue), 65535};  // L, S, H, A
    HslToRgb16(v, 1);
    return {v[0], v[1], v[2], 65535};
}

TEST_F(PurpleFringeTest, StoredBlockRoundTripsByteExactAndIsRangeChecked)
{
    uint8_t stored[24] = {24, 0, 0x5A, 0xA5};
    const int32_t mode = 1, red = -100, blue = 100;
    std::memcpy(stored + 4, &mode, 4);
    std::memcpy(stored + 8, &red, 4);
    std::memcpy(stored + 12, &blue, 4);
    const uint16_t colour[4] = {1, 2, 3, 4};
    std::memcpy(stored + 16, colour, 8);
    ScopedPixelBuffer src, dst;
    ASSERT_TRUE(MakePatternBgra16(src, 30, 20));
    CPurpleFringe fringe;
    uint8_t params[24];
    std::memcpy(params, stored, 24);
    ASSERT_EQ(1, RunDirect(fringe, src, dst, params));
    EXPECT_EQ(0, std::memcmp(&fringe.block, stored, 24));
    EXPECT_EQ(-100, fringe.block.redScale);
    EXPECT_EQ(4, fringe.block.fringeColour[3]);

    struct Case {
        int32_t red, blue;
        bool accepted;
    };
    for (const Case c : {Case{101, 0, false}, Case{0, -101, false}, Case{-100, 100, true}, Case{INT32_MAX, 0, false}}) {
        for (int32_t m : {0, 1}) {
            PurpleFringeParams p = DefaultPurpleFringeParams();
            p.fringeMode = m;
            p.redScale = c.red;
            p.blueScale = c.blue;
            CPurpleFringe f;
            ScopedPixelBuffer out;
            EXPECT_EQ(c.accepted ? 1 : 0, RunDirect(f, src, out, &p)) << c.red << " " << c.blue << " mode " << m;
            EXPECT_EQ(c.accepted, out->data != nullptr);
        }
    }
    CPurpleFringe none;
    ScopedPixelBuffer out;
    EXPECT_EQ(0, RunDirect(none, src, out, nullptr));
}

TEST_F(PurpleFringeTest, HueTableCoversTheFringeHueAndItsComplement)
{
    std::vector<uint8_t> table(65536);
    BuildFringeHueTable(50000, table.data());
    const int complement = 50000 - 32768;
    struct Case {
        int hue;
        int weight;
    };
    for (const Case c : {Case{50000, 255}, Case{53999, 255}, Case{54000, 255}, Case{56000, 127}, Case{57999, 0},
                         Case{58000, 0}, Case{44000, 127}, Case{complement, 255}, Case{complement + 6000, 127},
                         Case{complement - 8000, 0}, Case{complement + 16384, 0}})
        EXPECT_EQ(c.weight, table[c.hue]) << c.hue;
    // Distances wrap around the hue circle.
    BuildFringeHueTable(1000, table.data());
    EXPECT_EQ(255, table[65000]);
    EXPECT_EQ(255, table[1000 + 32768]);
    EXPECT_EQ((8000 - 7000) * 255 / 4000, table[(1000 - 7000 + 65536) % 65536]);
}

// Left part dark, then mid grey; columns 30 and 31 (just right of the edge) hold the fringe colour,
// and a flat field of another colour fills columns 40 to the right border.
void MakeFringedEdge(PixelBuffer* image, Bgra16Pixel fringe, Bgra16Pixel field)
{
    FillBgra16(image, 80, 40, Bgra16Pixel{2000, 2000, 2000, 65535});
    for (int y = 0; y < 40; ++y)
        for (int x = 30; x < 80; ++x) {
            Bgra16Pixel& p = Bgra16Row(image, y)[x];
            p = Bgra16Pixel{20000, 20000, 20000, static_cast<uint16_t>(60000 + x)};
            if (x < 32)
                p = fringe;
            if (x >= 40)
                p = field;
        }
}

TEST_F(PurpleFringeTest, FringesOfTheHueAndItsComplementLoseSaturationAlongEdges)
{
    const PurpleFringeParams p = DefaultPurpleFringeParams();
    uint16_t colour[4] = {p.fringeColour[0], p.fringeColour[1], p.fringeColour[2], p.fringeColour[3]};
    RgbToHsl16(colour, 1);
    const int purple = colour[2];
    const int green = (purple - 32768 + 65536) % 65536;  // the complementary, yellow-green hue
    const int far = (purple + 16384) % 65536;
    struct Case {
        int hue;
        bool desaturated;
    };
    for (const Case c : {Case{purple, true}, Case{green, true}, Case{far, false}}) {
        ScopedPixelBuffer src, dst;
        MakeFringedEdge(src, PixelOfHue(c.hue), PixelOfHue(c.hue));
        PurpleFringeParams params = p;
        CPurpleFringe fringe;
        ASSERT_EQ(1, RunDirect(fringe, src, dst, &params));
        const Bgra16Pixel before = Bgra16Row(src, 20)[30], after = Bgra16Row(dst, 20)[30];
        if (c.desaturated)
            EXPECT_LT(SaturationOf(after), SaturationOf(before) / 2) << c.hue;
        else
            EXPECT_NEAR(SaturationOf(after), SaturationOf(before), 2) << c.hue;
        // The flat field of the same hue, far from the edge, keeps its colour (up to the HSL round trip).
        for (int x = 56; x < 64; ++x) {
            const Bgra16Pixel a = Bgra16Row(src, 20)[x], b = Bgra16Row(dst, 20)[x];
            EXPECT_NEAR(a.r, b.r, 8) << x;
            EXPECT_NEAR(a.g, b.g, 8) << x;
            EXPECT_NEAR(a.b, b.b, 8) << x;
            EXPECT_EQ(a.a, b.a);
        }
        EXPECT_EQ(0, fringe.fringeMask.data[20 * 80 + 60]) << "no edge weight in the flat field";
        EXPECT_EQ(0, fringe.fringeMask.data[0]);
    }
}

TEST_F(PurpleFringeTest, EdgeMapLeavesItsBorderAtZero)
{
    ScopedPixelBuffer src, grey, edges, quarter;
    ASSERT_TRUE(MakePatternBgra16(src, 17, 9, 2));
    ASSERT_TRUE(MakeGrey8FromBgra16(src, grey));
    ASSERT_TRUE(FringeEdgeMap(grey, edges, 1.0));
    ASSERT_TRUE(FringeEdgeMap(grey, quarter, 2.5));
    int inside = 0;
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 17; ++x) {
            const uint8_t e = edges->data[y * 17 + x], q = quarter->data[y * 17 + x];
            if (x == 0 || y == 0 || x == 16 || y == 8) {
                EXPECT_EQ(0, e);
                EXPECT_EQ(0, q);
            } else {
                inside += e > 0;
                if (e < 255)
                    EXPECT_EQ(static_cast<int>(e / 2.5), q);
            }
        }
    EXPECT_GT(inside, 50);
}

TEST_F(PurpleFringeTest, RedAndBlueScaleRadiallyAboutTheCentre)
{
    // rho = 0.5 at a corner, 0.5^0.6 = 0.66: red is read 0.66 % farther out at redScale 100.
    EXPECT_NEAR(1.0066, ChannelScaleFactor(0, 0, 400, 300, 0.01), 0.0001);
    EXPECT_NEAR(0.9934, ChannelScaleFactor(400, 300, 400, 300, -0.01), 0.0001);
    EXPECT_DOUBLE_EQ(1.0, ChannelScaleFactor(200, 150, 400, 300, 0.01));

    // A soft red and blue bump at column 900 of the middle row of a grey picture; the bump moves to
    // where its source column is read: x = cx + (900 - cx) / s.
    const int size = 1001;
    ScopedPixelBuffer src;
    FillBgra16(src, size, 9, Bgra16Pixel{30000, 30000, 30000, 65535});
    for (int y = 0; y < 9; ++y)
        for (int x = 850; x < 950; ++x) {
            const uint16_t v = static_cast<uint16_t>(30000 + 20000 * std::exp(-(x - 900.0) * (x - 900.0) / 128.0));
            Bgra16Row(src, y)[x].r = v;
            Bgra16Row(src, y)[x].b = v;
        }
    auto centroid = [](const PixelBuffer* image, int channel) {
        double sum = 0, weighted = 0;
        for (int x = 850; x < 950; ++x) {
            const uint16_t* p = reinterpret_cast<const uint16_t*>(&Bgra16Row(image, 4)[x]);
            const double w = p[channel] - 30000.0;
            sum += w;
            weighted += w * x;
        }
        return weighted / sum;
    };
    for (int scale : {100, -100}) {
        PurpleFringeParams p = DefaultPurpleFringeParams();
        p.fringeMode = 1;
        p.redScale = scale;
        p.blueScale = -scale;
        CPurpleFringe fringe;
        ScopedPixelBuffer dst;
        ASSERT_EQ(1, RunDirect(fringe, src, dst, &p));
        const double cx = size / 2.0;
        const double redAt = cx + (900 - cx) / ChannelScaleFactor(900, 4, size, 9, scale / 10000.0);
        const double blueAt = cx + (900 - cx) / ChannelScaleFactor(900, 4, size, 9, -scale / 10000.0);
        EXPECT_NEAR(redAt, centroid(dst, 2), 0.3) << scale;
        EXPECT_NEAR(blueAt, centroid(dst, 0), 0.3) << scale;
        EXPECT_GT(std::fabs(redAt - 900), 1.0);
        for (int x = 0; x < size; x += 50)
            EXPECT_NEAR(Bgra16Row(src, 4)[x].g, Bgra16Row(dst, 4)[x].g, 30) << "green stays";
    }
}

TEST_F(PurpleFringeTest, AberrationModeDesaturatesStrongEdgesEvenWithoutScaling)
{
    ScopedPixelBuffer src, dst;
    FillBgra16(src, 40, 20, Bgra16Pixel{3000, 3000, 50000, 65535});  // red
    for (int y = 0; y < 20; ++y)
        for (int x = 20; x < 40; ++x)
            Bgra16Row(src, y)[x] = Bgra16Pixel{50000, 3000, 3000, 65535};  // blue
    PurpleFringeParams p = DefaultPurpleFringeParams();
    p.fringeMode = 1;
    CPurpleFringe fringe;
    ASSERT_EQ(1, RunDirect(fringe, src, dst, &p));
    auto chroma = [](Bgra16Pixel q) { return std::max({q.r, q.g, q.b}) - std::min({q.r, q.g, q.b}); };
    EXPECT_LT(chroma(Bgra16Row(dst, 10)[20]), chroma(Bgra16Row(src, 10)[20]) * 0.85);
    EXPECT_LT(chroma(Bgra16Row(dst, 10)[19]), chroma(Bgra16Row(src, 10)[19]) * 0.85);
    EXPECT_EQ(0, std::memcmp(Bgra16Row(src, 10), Bgra16Row(dst, 10), 10 * sizeof(Bgra16Pixel))) << "flat area";
    EXPECT_EQ(0, std::memcmp(Bgra16Row(src, 0), Bgra16Row(dst, 0), 40 * sizeof(Bgra16Pixel))) << "border row";
    EXPECT_EQ(HueOf(Bgra16Row(src, 10)[5]), HueOf(Bgra16Row(dst, 10)[5]));
}

TEST_F(PurpleFringeTest, TinyWidthsAndBothModesRunClean)
{
    for (int width : {1, 2, 50, 100, 200}) {
        ScopedPixelBuffer src;
        ASSERT_TRUE(MakePatternBgra16(src, width, 7, 4));
        for (int mode : {0, 1}) {
            PurpleFringeParams p = DefaultPurpleFringeParams();
            p.fringeMode = mode;
            p.redScale = 100;
            p.blueScale = -100;
            CPurpleFringe fringe;
            ScopedPixelBuffer dst;
            ASSERT_EQ(1, RunDirect(fringe, src, dst, &p)) << width << " mode " << mode;
            if (width <= 2 && mode == 0)  // all border: no edge, no change beyond the HSL round trip
                for (int32_t i = 0; i < src->pixelCount; ++i)
                    EXPECT_NEAR(Bgra16Pixels(src)[i].g, Bgra16Pixels(dst)[i].g, 2);
        }
    }
}

TEST_F(PurpleFringeTest, OneAndEightWorkersGiveTheSameImage)
{
    ScopedPixelBuffer photo8, src;
    ASSERT_TRUE(MakePhotoLike8(photo8, 1100, 900));
    ASSERT_TRUE(ConvertToBgra16(src, photo8, kColourSpaceSrgb));
    PurpleFringeParams p = DefaultPurpleFringeParams();
    CPurpleFringe a, b;
    ScopedPixelBuffer one, eight;
    ASSERT_EQ(1, RunWithWorkers(a, src, one, &p, 1));
    ASSERT_EQ(1, RunWithWorkers(b, src, eight, &p, 8));
    EXPECT_TRUE(SameImage(one, eight));
    EXPECT_FALSE(SameImage(src, one));
}

}  // namespace
}  // namespace purple_fringe_test
