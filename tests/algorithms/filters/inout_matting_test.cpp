// Inside/outside matting: trimap thresholds, colour cells, candidate colours, the opacity rule,
// colour cleaning, refusal of mismatched planes, tiling independence, and a drawn cut-out that
// comes back through stroke growing and matting within a set alpha error.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "algorithms/filters/inout_matting.h"
#include "algorithms/filters/stroke_grow.h"
#include "core/colour_distance.h"
#include "photo_filter_test_util.h"
#include "stroke_matting_test_util.h"

namespace inout_matting_test {
namespace {

class InOutMattingTest : public PhotoFilterTest {};

Bgra16Pixel FromCodes(int b, int g, int r)
{
    return Bgra16Pixel{SrgbDecode(static_cast<uint8_t>(b)), SrgbDecode(static_cast<uint8_t>(g)),
                       SrgbDecode(static_cast<uint8_t>(r)), 65535};
}

void FillPlane(PixelBuffer* plane, int width, int height, uint8_t value)
{
    ASSERT_TRUE(AllocPlane8Buffer(plane, width, height));
    std::memset(plane->data, value, static_cast<size_t>(width) * height);
}

// Region planes for a photo: columns below `insideEnd` surely inside, from `outsideStart` surely
// outside, undecided between.
void MakeColumnRegions(PixelBuffer* sure, PixelBuffer* possible, int width, int height, int insideEnd,
                       int outsideStart)
{
    FillPlane(sure, width, height, 0);
    FillPlane(possible, width, height, 255);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            if (x < insideEnd)
                sure->data[y * width + x] = 255;
            if (x >= outsideStart)
                possible->data[y * width + x] = 0;
        }
}

TEST_F(InOutMattingTest, ColourDistanceOfCodesMatchesTheWorkingFormatDistance)
{
    const int codes[][6] = {{0, 0, 0, 255, 255, 255}, {10, 200, 30, 12, 190, 60}, {255, 0, 0, 0, 0, 255},
                            {128, 128, 128, 128, 128, 128}, {37, 91, 222, 200, 14, 3}};
    for (const auto& c : codes) {
        const uint8_t a[4] = {uint8_t(c[0]), uint8_t(c[1]), uint8_t(c[2]), 255};
        const uint8_t b[4] = {uint8_t(c[3]), uint8_t(c[4]), uint8_t(c[5]), 255};
        EXPECT_NEAR(ColorDistance8(a, b), ColorDistance16(FromCodes(c[0], c[1], c[2]), FromCodes(c[3], c[4], c[5])),
                    1e-9);
    }
}

TEST_F(InOutMattingTest, UnmixingFloorsTheOpacityButReportsTheGivenOne)
{
    const Bgra16Pixel background{40000, 10000, 5000, 65535};
    const Bgra16Pixel observed{30000, 20000, 9000, 65535};
    for (const double alpha : {0.1, 0.2, 0.29}) {
        const Bgra16Pixel floored = UnmixForegroundColorFloor(background, observed, alpha);
        const Bgra16Pixel atFloor = UnmixForegroundColor(background, observed, 0.3);
        EXPECT_EQ(floored.b, atFloor.b);
        EXPECT_EQ(floored.g, atFloor.g);
        EXPECT_EQ(floored.r, atFloor.r);
        EXPECT_EQ(floored.a, static_cast<uint16_t>(alpha * 65535));
    }
    const Bgra16Pixel mid = UnmixForegroundColorFloor(background, observed, 0.6);
    const Bgra16Pixel plain = UnmixForegroundColor(background, observed, 0.6);
    EXPECT_EQ(mid.b, plain.b);
    EXPECT_EQ(mid.a, plain.a);
    EXPECT_EQ(UnmixForegroundColorFloor(background, observed, 0.01).b, observed.b);  // too clear to unmix
    EXPECT_EQ(UnmixForegroundColorFloor(background, observed, 0.97).a, 65535);       // opaque enough
}

TEST_F(InOutMattingTest, CellsAreAThirtiethOfTheLongSideAndAtLeast16)
{
    struct Case {
        int w, h, expected;
    } cases[] = {{100, 50, 16}, {479, 300, 16}, {480, 10, 16}, {510, 200, 17}, {3000, 2000, 100}, {2000, 3000, 100}};
    for (const Case& c : cases)
        EXPECT_EQ(CInOutMatting::CellSizeFor(c.w, c.h), c.expected) << c.w << "x" << c.h;

    // A 100 x 40 photo: 7 x 3 cells of 16, the last ones cut at the edge.
    ScopedPixelBuffer photo, sure, possible;
    ASSERT_TRUE(MakePhotoLike16(photo, 100, 40));
    MakeColumnRegions(sure, possible, 100, 40, 30, 70);
    CInOutMatting matting;
    ASSERT_TRUE(matting.InitTrimap(photo, sure, possible));
    ASSERT_TRUE(matting.BuildColourCells(photo));
    EXPECT_EQ(matting.cellColumns, 7);
    EXPECT_EQ(matting.cellRows, 3);
    EXPECT_EQ(matting.cells.back().right, 100);
    EXPECT_EQ(matting.cells.back().bottom, 40);
    EXPECT_EQ(matting.cells.back().left, 96);
    // Pixel rows 0..8 use cell rows 0 and 1; from the row past half a cell the pair moves on.
    EXPECT_EQ(matting.CellIndexFor(0, 3), 0);
    EXPECT_EQ(matting.CellIndexFor(23, 3), 0);
    EXPECT_EQ(matting.CellIndexFor(24, 3), 1);
    EXPECT_EQ(matting.CellIndexFor(39, 3), 1);
}

TEST_F(InOutMattingTest, TrimapThresholdsExcludeExactly128)
{
    struct Case {
        uint8_t sure, possible, expected;
    } cases[] = {{129, 0, kTrimapInside},      {255, 255, kTrimapInside},  {128, 127, kTrimapOutside},
                 {128, 128, kTrimapUndecided}, {0, 128, kTrimapUndecided}, {0, 0, kTrimapOutside}};
    const int n = static_cast<int>(std::size(cases));
    ScopedPixelBuffer photo, sure, possible;
    FillBgra16(photo, n, 1, Bgra16Pixel{1000, 2000, 3000, 65535});
    FillPlane(sure, n, 1, 0);
    FillPlane(possible, n, 1, 0);
    for (int i = 0; i < n; ++i) {
        sure->data[i] = cases[i].sure;
        possible->data[i] = cases[i].possible;
    }
    CInOutMatting matting;
    ASSERT_TRUE(matting.InitTrimap(photo, sure, possible));
    for (int i = 0; i < n; ++i) {
        EXPECT_EQ(matting.trimap.data[i], cases[i].expected) << i;
        const bool inside = cases[i].expected == kTrimapInside, outside = cases[i].expected == kTrimapOutside;
        EXPECT_EQ(matting.insideCandidates.data[i * 4 + 3], inside ? 255 : 0) << i;
        EXPECT_EQ(matting.outsideCandidates.data[i * 4 + 3], outside ? 255 : 0) << i;
    }
}

// Red inside, blue outside, an undecided band holding red, blue, purple and a colour seen on both
// sides.
class BandScene {
public:
    static constexpr int kW = 60, kH = 20, kInsideEnd = 25, kOutsideStart = 35;
    BandScene()
    {
        EXPECT_TRUE(AllocBgra16Buffer(photo, kW, kH));
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x)
                Bgra16Row(photo, y)[x] = x < 30 ? red : blue;
        // The grey occurs on both sides (and in the band), the band has a red and a blue pixel.
        Bgra16Row(photo, 3)[5] = grey;
        Bgra16Row(photo, 3)[50] = grey;
        Bgra16Row(photo, 10)[30] = grey;
        Bgra16Row(photo, 10)[27] = red;
        Bgra16Row(photo, 10)[33] = blue;
        Bgra16Row(photo, 12)[30] = purple;
        MakeColumnRegions(sure, possible, kW, kH, kInsideEnd, kOutsideStart);
    }
    Bgra16Pixel red = FromCodes(20, 20, 230), blue = FromCodes(230, 40, 20), grey = FromCodes(128, 128, 128),
                purple = FromCodes(125, 30, 125);
    ScopedPixelBuffer photo, sure, possible;
};

TEST_F(InOutMattingTest, CandidatesComeFromOwnColoursOnlyWhenOneSideShowsThem)
{
    BandScene scene;
    CInOutMatting matting;
    ASSERT_TRUE(matting.InitTrimap(scene.photo, scene.sure, scene.possible));
    ASSERT_TRUE(matting.BuildColourCells(scene.photo));
    matting.AssignOwnColours(scene.photo);
    auto at = [&](const PixelBuffer& c, int x, int y) { return c.data + (y * BandScene::kW + x) * 4; };
    uint8_t red8[4], blue8[4];
    ConvertBgra16RunToBgra8(&scene.red, red8, 1);
    ConvertBgra16RunToBgra8(&scene.blue, blue8, 1);
    // The red band pixel is its own inside candidate, the blue its own outside candidate.
    EXPECT_EQ(std::memcmp(at(matting.insideCandidates, 27, 10), red8, 3), 0);
    EXPECT_EQ(at(matting.insideCandidates, 27, 10)[3], 255);
    EXPECT_EQ(std::memcmp(at(matting.outsideCandidates, 33, 10), blue8, 3), 0);
    // The grey was seen on both sides: both own candidates were taken back.
    EXPECT_EQ(at(matting.insideCandidates, 30, 10)[3], 0);
    EXPECT_EQ(at(matting.outsideCandidates, 30, 10)[3], 0);

    ASSERT_TRUE(matting.FillCandidates(&matting.outsideCandidates));
    ASSERT_TRUE(matting.FillCandidates(&matting.insideCandidates));
    // Now filled from the neighbourhood, not its own grey.
    const uint8_t* in = at(matting.insideCandidates, 30, 10);
    const uint8_t* out = at(matting.outsideCandidates, 30, 10);
    EXPECT_EQ(in[3], 255);
    EXPECT_EQ(out[3], 255);
    EXPECT_GT(in[2], 150);  // reddish
    EXPECT_GT(out[0], 150); // bluish
    for (int y = 0; y < BandScene::kH; ++y)
        for (int x = BandScene::kInsideEnd; x < BandScene::kOutsideStart; ++x) {
            ASSERT_EQ(at(matting.insideCandidates, x, y)[3], 255) << x << "," << y;
            ASSERT_EQ(at(matting.outsideCandidates, x, y)[3], 255) << x << "," << y;
        }
}

TEST_F(InOutMattingTest, OpacityIsWhereTheColourLiesBetweenItsCandidates)
{
    BandScene scene;
    CInOutMatting matting;
    ASSERT_TRUE(matting.InitTrimap(scene.photo, scene.sure, scene.possible));
    ASSERT_TRUE(matting.BuildColourCells(scene.photo));
    matting.AssignOwnColours(scene.photo);
    ASSERT_TRUE(matting.FillCandidates(&matting.outsideCandidates));
    ASSERT_TRUE(matting.FillCandidates(&matting.insideCandidates));
    ScopedPixelBuffer alpha8;
    std::vector<Bgra16Pixel> colours;
    ASSERT_TRUE(matting.ComputeAlpha(scene.photo, alpha8, &colours));
    auto alpha = [&](int x, int y) { return alpha8->data[y * BandScene::kW + x]; };
    auto knownAt = [&](int x, int y) { return matting.known.data[y * BandScene::kW + x]; };
    EXPECT_EQ(alpha(27, 10), 255);  // at its inside candidate
    EXPECT_EQ(alpha(33, 10), 0);    // at its outside candidate
    EXPECT_GT(alpha(30, 12), 40);   // purple: half way
    EXPECT_LT(alpha(30, 12), 215);
    EXPECT_EQ(alpha(0, 0), 255);
    EXPECT_EQ(alpha(59, 19), 0);
    EXPECT_EQ(knownAt(0, 0), 255);
    EXPECT_EQ(knownAt(59, 0), 255);
    for (int y = 0; y < BandScene::kH; ++y)
        for (int x = BandScene::kInsideEnd; x < BandScene::kOutsideStart; ++x)
            ASSERT_LE(knownAt(x, y), 128) << x << "," << y;  // every undecided pixel stays free
    EXPECT_EQ(knownAt(27, 10), 128);                       // on the line between its candidates
    EXPECT_EQ(static_cast<int>(colours.size()), BandScene::kH * (BandScene::kOutsideStart - BandScene::kInsideEnd));
}

// An undecided pixel whose eroded opacity is 0 takes its inside candidate's colour, converted as an
// 8-bit sRGB image would be; decided pixels keep theirs.
TEST_F(InOutMattingTest, CleanedColoursKeepDecidedPixelsAndTakeTheInsideColourWhereClear)
{
    BandScene scene;
    ScopedPixelBuffer destination;
    ASSERT_TRUE(CopyBgra16Buffer(destination, scene.photo));
    InOutParams params{};
    params.size = sizeof(InOutParams);
    params.surePlane = scene.sure;
    params.possiblePlane = scene.possible;
    CInOutMatting matting;
    ASSERT_EQ(RunWithWorkers(matting, scene.photo, destination, &params, 2), 1);
    for (int y = 0; y < BandScene::kH; ++y)
        for (int x = 0; x < BandScene::kW; ++x) {
            const Bgra16Pixel d = Bgra16Row(destination, y)[x], s = Bgra16Row(scene.photo, y)[x];
            if (x < BandScene::kInsideEnd || x >= BandScene::kOutsideStart) {
                ASSERT_TRUE(d.b == s.b && d.g == s.g && d.r == s.r) << x << "," << y;
                ASSERT_EQ(d.a, x < BandScene::kInsideEnd ? 65535 : 0) << x << "," << y;
            } else {
                ASSERT_EQ(d.a % 257, 0) << x << "," << y;
            }
        }
    // Column 34 touches the outside (alpha 0), so its eroded alpha is 0.
    const size_t i = 5 * BandScene::kW + 34;
    ScopedPixelBuffer candidate8, candidate16;
    ASSERT_TRUE(AllocBgra8Buffer(candidate8, 1, 1));
    ASSERT_TRUE(AllocBgra16Buffer(candidate16, 1, 1));
    std::memcpy(candidate8->data, matting.insideCandidates.data + i * 4, 4);
    ConvertBgra8ToBgra16Srgb(candidate8, candidate16);
    const Bgra16Pixel expected = Bgra16Pixels(candidate16)[0], got = Bgra16Pixels(destination)[i];
    EXPECT_EQ(got.b, expected.b);
    EXPECT_EQ(got.g, expected.g);
    EXPECT_EQ(got.r, expected.r);
}

// Nothing is outside: the outside candidates stay empty and colours are measured against black.
TEST_F(InOutMattingTest, WithoutAnyOutsidePixelColoursAreMeasuredAgainstBlack)
{
    const int w = 30, h = 12;
    ScopedPixelBuffer photo, sure, possible;
    FillBgra16(photo, w, h, FromCodes(200, 180, 160));
    Bgra16Row(photo, 6)[20] = Bgra16Pixel{0, 0, 0, 65535};
    MakeColumnRegions(sure, possible, w, h, 10, w);
    CInOutMatting matting;
    ASSERT_TRUE(matting.InitTrimap(photo, sure, possible));
    ASSERT_TRUE(matting.BuildColourCells(photo));
    matting.AssignOwnColours(photo);
    ASSERT_TRUE(matting.FillCandidates(&matting.outsideCandidates));
    ASSERT_TRUE(matting.FillCandidates(&matting.insideCandidates));
    for (int i = 0; i < w * h; ++i)
        ASSERT_EQ(matting.outsideCandidates.data[i * 4 + 3], 0) << i;
    ScopedPixelBuffer alpha8;
    std::vector<Bgra16Pixel> colours;
    ASSERT_TRUE(matting.ComputeAlpha(photo, alpha8, &colours));
    EXPECT_EQ(alpha8->data[6 * w + 20], 0);    // black is the outside colour
    EXPECT_EQ(alpha8->data[6 * w + 25], 255);  // the inside colour
}

TEST_F(InOutMattingTest, PlanesOfAnotherSizeOrWithoutPixelsAreRefused)
{
    const int w = 40, h = 30;
    ScopedPixelBuffer photo, destination, sure, possible, shortSure, narrowPossible, empty, smallDestination;
    ASSERT_TRUE(MakePhotoLike16(photo, w, h));
    ASSERT_TRUE(CopyBgra16Buffer(destination, photo));
    MakeColumnRegions(sure, possible, w, h, 10, 30);
    FillPlane(shortSure, w, h - 1, 255);
    FillPlane(narrowPossible, w - 1, h, 0);
    FillBgra16(smallDestination, w, h - 1, Bgra16Pixel{1, 2, 3, 4});
    struct Case {
        PixelBuffer *sure, *possible, *destination;
    } cases[] = {{shortSure, possible, destination},
                 {sure, narrowPossible, destination},
                 {empty, possible, destination},
                 {sure, empty, destination},
                 {sure, possible, smallDestination}};
    for (const Case& c : cases) {
        InOutParams params{};
        params.size = sizeof(InOutParams);
        params.surePlane = c.sure;
        params.possiblePlane = c.possible;
        CInOutMatting matting;
        EXPECT_EQ(RunDirect(matting, photo, c.destination, &params), 0);
        EXPECT_TRUE(SameImage(destination, photo));
    }
    CInOutMatting matting;
    EXPECT_EQ(RunDirect(matting, photo, destination, nullptr), 0);
}

// Strokes grown into planes, then matted with one and with eight tile workers: identical results;
// narrow and tiny photos run clean under the sanitizers.
TEST_F(InOutMattingTest, ResultsDoNotDependOnTheWorkersAndTinyPhotosRunClean)
{
    for (const int w : {1, 2, 50, 100, 200}) {
        for (const int h : {1, 3, 90}) {
            ScopedPixelBuffer photo;
            ASSERT_TRUE(MakePhotoLike16(photo, w, h));
            ScopedPixelBuffer strokes;
            ASSERT_TRUE(AllocPlane8Buffer(strokes, w, h));
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    strokes->data[y * w + x] =
                        (x == w / 4) ? kStrokeOutside : (x == 3 * w / 4 && y > h / 3) ? kStrokeInside : 0;
            ScopedPixelBuffer sure, possible;
            CStrokeGrow grow;
            ASSERT_TRUE(grow.Grow(strokes, sure, possible, photo)) << w << "x" << h;
            InOutParams params{};
            params.size = sizeof(InOutParams);
            params.surePlane = sure;
            params.possiblePlane = possible;
            ScopedPixelBuffer one, eight;
            ASSERT_TRUE(CopyBgra16Buffer(one, photo));
            ASSERT_TRUE(CopyBgra16Buffer(eight, photo));
            CInOutMatting a, b;
            ASSERT_EQ(RunWithWorkers(a, photo, one, &params, 1), 1) << w << "x" << h;
            ASSERT_EQ(RunWithWorkers(b, photo, eight, &params, 8), 1) << w << "x" << h;
            ASSERT_TRUE(SameImage(one, eight)) << w << "x" << h;
        }
    }
}

// A soft orange disc of known alpha over a textured background, strokes drawn inside and around it:
// stroke growing and matting give back the alpha within a set error. The outside stroke runs along
// the frame, which must not wall it in (measured: mean error 0.6, 10.6 on the soft edge).
TEST_F(InOutMattingTest, DrawnCutOutComesBackWithinTheAlphaError)
{
    const int w = 240, h = 180;
    const std::string size = "-size " + std::to_string(w) + "x" + std::to_string(h);
    const std::string alphaImage = "\\( " + size +
                                   " xc:black -fill white -draw \"ellipse 120,90 62,48 0,360\" -blur 0x1.5 \\)";
    const std::vector<uint8_t> alpha = ConvertToRgba(alphaImage, w, h);
    const std::vector<uint8_t> composite = ConvertToRgba(
        size + " -seed 7 plasma:grey35-grey65 -blur 0x2 \\( " + size + " xc:\"rgb(235,130,40)\" " + alphaImage +
            " -alpha off -compose copy_opacity -composite \\) -compose over -composite -alpha off",
        w, h);
    const std::vector<uint8_t> strokeImage = ConvertToRgba(
        size + " xc:black -fill none -strokewidth 5 -stroke \"rgb(255,0,0)\" -draw \"rectangle 1,1 238,178\"" +
            " -stroke \"rgb(0,0,255)\" -draw \"line 80,90 160,90\" -draw \"line 120,60 120,120\"",
        w, h);
    ASSERT_FALSE(alpha.empty());
    ASSERT_FALSE(composite.empty());
    ASSERT_FALSE(strokeImage.empty());

    ScopedPixelBuffer photo8, photo, strokes;
    ASSERT_TRUE(AllocBgra8Buffer(photo8, w, h));
    ASSERT_TRUE(AllocPlane8Buffer(strokes, w, h));
    for (int i = 0; i < w * h; ++i) {
        photo8->data[i * 4 + 0] = composite[i * 4 + 2];
        photo8->data[i * 4 + 1] = composite[i * 4 + 1];
        photo8->data[i * 4 + 2] = composite[i * 4 + 0];
        photo8->data[i * 4 + 3] = 255;
        strokes->data[i] = strokeImage[i * 4 + 2] > 127 ? kStrokeInside : strokeImage[i * 4] > 127 ? kStrokeOutside : 0;
    }
    ASSERT_TRUE(ConvertToBgra16(photo, photo8, kColourSpaceSrgb));

    ScopedPixelBuffer sure, possible, result;
    CStrokeGrow grow;
    ASSERT_TRUE(grow.Grow(strokes, sure, possible, photo));
    ASSERT_TRUE(CopyBgra16Buffer(result, photo));
    InOutParams params{};
    params.size = sizeof(InOutParams);
    params.surePlane = sure;
    params.possiblePlane = possible;
    CInOutMatting matting;
    ASSERT_EQ(RunWithWorkers(matting, photo, result, &params, 4), 1);

    double total = 0, edgeTotal = 0;
    int edgeCount = 0;
    for (int i = 0; i < w * h; ++i) {
        const double error = std::abs(Bgra16Pixels(result)[i].a / 257.0 - alpha[i * 4]);
        total += error;
        if (alpha[i * 4] > 5 && alpha[i * 4] < 250) {
            edgeTotal += error;
            ++edgeCount;
        }
    }
    const double mean = total / (w * h), edgeMean = edgeTotal / edgeCount;
    RecordProperty("mean_alpha_error", std::to_string(mean));
    std::fprintf(stderr, "mean alpha error %.2f, on the soft edge %.2f (of 255)\n", mean, edgeMean);
    EXPECT_LT(mean, 2.0);
    EXPECT_LT(edgeMean, 20.0);
}

}  // namespace
}  // namespace inout_matting_test
