// Lens blur: the kernel table, the boost ramp, the identities of the blur, a slow per-pixel
// reference that follows the rules literally (sparse and coarse diameters, depth maps, borders),
// tiled runs against a one-tile run, refused blocks, and a disc blur against ImageMagick's.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "algorithms/filters/lens_blur.h"
#include "photo_filter_test_util.h"

namespace lens_blur_test {
namespace {

// A disc filling the aperture cell.
void MakeDiscAperture(PixelBuffer* plane)
{
    ASSERT_TRUE(AllocPlane8Buffer(plane, kApertureSide, kApertureSide));
    for (int y = 0; y < kApertureSide; ++y)
        for (int x = 0; x < kApertureSide; ++x) {
            const double dx = x + 0.5 - 64, dy = y + 0.5 - 64;
            plane->data[y * kApertureSide + x] = dx * dx + dy * dy <= 64.0 * 64.0 ? 255 : 0;
        }
}

// A lopsided shape with soft edges, so that rotation and kernel placement show.
void MakeSoftAperture(PixelBuffer* plane)
{
    ASSERT_TRUE(AllocPlane8Buffer(plane, kApertureSide, kApertureSide));
    for (int y = 0; y < kApertureSide; ++y)
        for (int x = 0; x < kApertureSide; ++x) {
            const double dx = x - 50, dy = y - 70;
            const double r = std::sqrt(dx * dx + dy * dy);
            plane->data[y * kApertureSide + x] = static_cast<uint8_t>(std::clamp(255.0 - 4.0 * std::max(0.0, r - 40), 0.0, 255.0));
        }
}

void MakeDepthMap(PixelBuffer* plane, int width, int height, int maxValue, uint32_t seed)
{
    ASSERT_TRUE(AllocPlane8Buffer(plane, width, height));
    uint32_t state = seed;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            state = state * 1664525u + 1013904223u;
            // Smooth across the picture with some per-pixel jitter: every diameter class appears.
            const int base = (x + 2 * y) * maxValue / std::max(1, width + 2 * height);
            plane->data[static_cast<size_t>(y) * width + x] =
                static_cast<uint8_t>(std::clamp(base + static_cast<int>(state >> 29) - 3, 0, maxValue));
        }
}

uint8_t ShapeAt(const PixelBuffer* plane, int x, int y)
{
    return plane->data[static_cast<size_t>(y) * plane->width + x];
}

// The blur written out rule by rule, one pixel at a time, over the whole picture.
void ReferenceLensBlur(const PixelBuffer* src, const LensBlurParams& p, PixelBuffer* dst)
{
    ScopedPixelBuffer shape;
    ASSERT_TRUE(RotatePlane8Bilinear(p.apertureShape, shape, p.angle));
    const int c = p.radius < 1 ? 0 : static_cast<int>(std::min(64.0, std::trunc(p.radius)));
    const int maxD = 2 * c;
    const int limit = 65535 - 200 * p.highlightBoost;
    auto boost = [limit](int v) {
        if (v < 32768)
            return v;
        if (v >= limit)
            return 65535;
        return 32768 + 32767 * (v - 32768) / (limit - 32768);
    };
    ASSERT_TRUE(CopyBgra16Buffer(dst, src));
    const int width = src->width, height = src->height;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            int d = maxD;
            if (p.depthMap) {
                d = ShapeAt(p.depthMap, x, y);
                d = std::min(d + (d & 1), maxD);
            }
            Bgra16Pixel& out = Bgra16Row(dst, y)[x];
            if (d <= 1)
                continue;
            if (d >= 33 && x % 2 == 1) {
                out = Bgra16Row(dst, y)[x - 1];
                continue;
            }
            if (d >= 33 && y % 2 == 1) {
                out = Bgra16Row(dst, y - 1)[x];
                continue;
            }
            const int s = d >= 65 ? 2 : 1, o = d / 2;
            unsigned long long sb = 0, sg = 0, sr = 0, sa = 0, sw = 0;
            for (int r = 0; r < d; r += s) {
                const int sy = y - o + r;
                if (sy < 0 || sy >= height)
                    continue;
                for (int sx = std::max(0, x - o); sx < std::min(width, x + d - o); sx += s) {
                    const int k = sx - x + o;
                    const int c0 = k * 128 / d, c1 = std::min(static_cast<int>((k + 0.5) * 128 / d), 127);
                    const int r0 = r * 128 / d, r1 = std::min(static_cast<int>((r + 0.5) * 128 / d), 127);
                    const unsigned long long w = (ShapeAt(shape, c0, r0) + ShapeAt(shape, c1, r0) + ShapeAt(shape, c0, r1) +
                                   ShapeAt(shape, c1, r1)) >> 2;
                    const Bgra16Pixel& q = Bgra16Row(src, sy)[sx];
                    sb += w * boost(q.b);
                    sg += w * boost(q.g);
                    sr += w * boost(q.r);
                    sa += w * q.a;
                    sw += w;
                }
            }
            if (sw > 0)
                out = Bgra16Pixel{static_cast<uint16_t>(sb / sw), static_cast<uint16_t>(sg / sw),
                                  static_cast<uint16_t>(sr / sw), static_cast<uint16_t>(sa / sw)};
        }
}

::testing::AssertionResult SameAsReference(const PixelBuffer* got, const PixelBuffer* want)
{
    if (got->width != want->width || got->height != want->height)
        return ::testing::AssertionFailure() << "size differs";
    for (int y = 0; y < got->height; ++y)
        for (int x = 0; x < got->width; ++x)
            if (std::memcmp(&Bgra16Row(got, y)[x], &Bgra16Row(want, y)[x], sizeof(Bgra16Pixel)) != 0) {
                const Bgra16Pixel g = Bgra16Row(got, y)[x], w = Bgra16Row(want, y)[x];
                return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << "): got " << g.b << " " << g.g
                                                     << " " << g.r << " " << g.a << ", want " << w.b << " " << w.g
                                                     << " " << w.r << " " << w.a;
            }
    return ::testing::AssertionSuccess();
}

class LensBlurTest : public PhotoFilterTest {};

TEST_F(LensBlurTest, KernelTableHoldsOneCentredCellPerDiameter)
{
    ScopedPixelBuffer full;
    ASSERT_TRUE(AllocPlane8Buffer(full, kApertureSide, kApertureSide));
    std::memset(full->data, 255, kApertureSide * kApertureSide);
    ScopedPixelBuffer depth;
    ASSERT_TRUE(AllocPlane8Buffer(depth, 4, 4));
    struct Case {
        double radius;
        bool withDepth;
        int maxDiameter;
        int cells;
    };
    const Case cases[] = {{0.5, false, 0, 0}, {1.9, false, 2, 1}, {8, false, 16, 1}, {64, false, 128, 1},
                          {300, false, 128, 1}, {3.7, true, 6, 3}, {64, true, 128, 64}};
    for (const Case& c : cases) {
        CLensBlur blur;
        blur.block.apertureShape = full;
        blur.block.depthMap = c.withDepth ? depth.get() : nullptr;
        blur.block.radius = c.radius;
        blur.block.angle = 0;
        ASSERT_TRUE(blur.BuildApertureKernels()) << c.radius;
        EXPECT_EQ(c.maxDiameter, blur.maxDiameter) << c.radius;
        EXPECT_EQ(c.cells * kApertureSide, blur.kernels->data ? blur.kernels->height : 0) << c.radius;
        for (int i = 0; i < c.cells; ++i) {
            // Cell i: a full square of side maxDiameter - 2i, its corner at (128 - D) / 2.
            const int d = c.maxDiameter - 2 * i, corner = (kApertureSide - d) / 2;
            int count = 0, left = 999, top = 999;
            for (int y = 0; y < kApertureSide; ++y)
                for (int x = 0; x < kApertureSide; ++x)
                    if (ShapeAt(blur.kernels, x, i * kApertureSide + y) == 255) {
                        ++count;
                        left = std::min(left, x);
                        top = std::min(top, y);
                    }
            EXPECT_EQ(d * d, count) << c.radius << " cell " << i;
            EXPECT_EQ(corner, left) << c.radius << " cell " << i;
            EXPECT_EQ(corner, top) << c.radius << " cell " << i;
        }
    }
}

TEST_F(LensBlurTest, RotationTurnsTheShapeAboutItsCentre)
{
    ScopedPixelBuffer shape, turned;
    ASSERT_TRUE(AllocPlane8Buffer(shape, kApertureSide, kApertureSide));
    std::memset(shape->data, 0, kApertureSide * kApertureSide);
    for (int y = 18; y < 23; ++y)
        for (int x = 98; x < 103; ++x)
            shape->data[y * kApertureSide + x] = 200;
    ASSERT_TRUE(RotatePlane8Bilinear(shape, turned, 0.0));
    EXPECT_EQ(0, std::memcmp(shape->data, turned->data, kApertureSide * kApertureSide));
    // A quarter turn reads the source at (128 - y, x): the block at x 98..102, y 18..22 lands at
    // x 18..22, y 26..30.
    ASSERT_TRUE(RotatePlane8Bilinear(shape, turned, 3.1415926536 / 2));
    EXPECT_EQ(200, ShapeAt(turned, 20, 28));
    EXPECT_EQ(0, ShapeAt(turned, 100, 20));
    EXPECT_EQ(0, ShapeAt(turned, 20, 20));
}

TEST_F(LensBlurTest, BoostTableRampsFromTheMiddleToItsLimit)
{
    std::vector<uint16_t> table(65536);
    struct Case {
        int boost;
        int level;
        int expected;
    };
    const Case cases[] = {
        {0, 0, 0},           {0, 32767, 32767},   {0, 40000, 40000},   {0, 65534, 65534}, {0, 65535, 65535},
        {100, 32767, 32767}, {100, 32768, 32768}, {100, 40000, 32768 + 32767 * 7232 / 12767},
        {100, 45534, 32768 + 32767 * 12766 / 12767}, {100, 45535, 65535}, {100, 50000, 65535}, {50, 55534, 32768 + 32767 * 22766 / 22767},
        {50, 55535, 65535},
    };
    for (const Case& c : cases) {
        BuildHighlightBoostTable(c.boost, table.data());
        EXPECT_EQ(c.expected, table[static_cast<size_t>(c.level)]) << "boost " << c.boost << " level " << c.level;
    }
}

// Cases where the picture must come back unchanged or exactly uniform.
TEST_F(LensBlurTest, IdentitiesOfTheBlur)
{
    ScopedPixelBuffer disc, zeros;
    MakeDiscAperture(disc);
    ScopedPixelBuffer pattern;
    ASSERT_TRUE(MakePatternBgra16(pattern, 70, 45));
    ASSERT_TRUE(AllocPlane8Buffer(zeros, 70, 45));
    std::memset(zeros->data, 0, 70 * 45);

    // A depth map of zeros, and a radius below 1, keep every pixel, alpha included.
    for (const auto& [radius, map] : {std::pair<double, PixelBuffer*>{20, zeros.get()}, {0.9, nullptr}, {-5, nullptr}}) {
        LensBlurParams p{map, disc, radius, 0.0, 100};
        CLensBlur blur;
        ScopedPixelBuffer out;
        ASSERT_EQ(1, RunDirect(blur, pattern, out, &p)) << radius;
        EXPECT_TRUE(SameImage(pattern, out)) << radius;
    }

    // A uniform picture stays exactly uniform at every diameter class, borders included (cut
    // kernels are renormalised). White at diameter 64 sums 4096 taps of 255 x 65535.
    const Bgra16Pixel colours[] = {{65535, 65535, 65535, 65535}, {1200, 30000, 51000, 40000}};
    for (const Bgra16Pixel& colour : colours)
        for (double radius : {5.0, 20.0, 32.0, 64.0}) {
            ScopedPixelBuffer flat, out;
            FillBgra16(flat, 150, 140, colour);
            LensBlurParams p{nullptr, disc, radius, 1.0, 0};
            CLensBlur blur;
            ASSERT_EQ(1, RunDirect(blur, flat, out, &p));
            EXPECT_TRUE(SameImage(flat, out)) << "radius " << radius << " level " << colour.g;
        }
}

TEST_F(LensBlurTest, MatchesTheRuleByRuleReference)
{
    ScopedPixelBuffer soft, depth;
    MakeSoftAperture(soft);
    ScopedPixelBuffer pattern;
    ASSERT_TRUE(MakePatternBgra16(pattern, 61, 47, 5));
    MakeDepthMap(depth, 61, 47, 140, 9);
    struct Case {
        const char* name;
        double radius;
        double angle;
        int boost;
        bool withDepth;
    };
    const Case cases[] = {
        {"dense", 5.5, 0.3, 30, false},   {"sparse", 20, 3.1415926536, 0, false},
        {"coarse", 40, 2.0, 100, false},  {"depth map, every class", 64, 0.7, 60, true},
        {"depth map, small", 9, 0.0, 0, true},
    };
    for (const Case& c : cases) {
        LensBlurParams p{c.withDepth ? depth.get() : nullptr, soft, c.radius, c.angle, c.boost};
        CLensBlur blur;
        ScopedPixelBuffer out, want;
        ASSERT_EQ(1, RunDirect(blur, pattern, out, &p)) << c.name;
        ReferenceLensBlur(pattern, p, want);
        EXPECT_TRUE(SameAsReference(out, want)) << c.name;
    }
}

// Narrow pictures make the kernel's cut-off and the odd-column copies reach the picture's edges.
TEST_F(LensBlurTest, NarrowAndWidePicturesMatchTheReference)
{
    ScopedPixelBuffer soft;
    MakeSoftAperture(soft);
    for (int width : {1, 2, 50, 100, 200})
        for (int height : {1, 6, 35}) {
            ScopedPixelBuffer pattern, depth, out, want;
            ASSERT_TRUE(MakePatternBgra16(pattern, width, height, 3));
            MakeDepthMap(depth, width, height, 130, 4);
            for (PixelBuffer* map : {static_cast<PixelBuffer*>(nullptr), depth.get()}) {
                LensBlurParams p{map, soft, 40, 0.5, 20};
                CLensBlur blur;
                ASSERT_EQ(1, RunDirect(blur, pattern, out, &p)) << width << "x" << height;
                ReferenceLensBlur(pattern, p, want);
                EXPECT_TRUE(SameAsReference(out, want)) << width << "x" << height << (map ? " with depth" : "");
            }
        }
}

// Sparse diameters copy odd rows from the row above: a tile that starts on an odd row must not
// read another tile's strip. The tiles here start on rows 0, 299, 598 and 897.
TEST_F(LensBlurTest, TiledRunsEqualTheOneTileRun)
{
    ScopedPixelBuffer disc, depth, photo8, photo;
    MakeDiscAperture(disc);
    ASSERT_TRUE(MakePhotoLike8(photo8, 1001, 900));
    ASSERT_TRUE(AllocBgra16Buffer(photo, 1001, 900));
    for (int y = 0; y < 900; ++y)
        for (int x = 0; x < 1001; ++x)
            for (int k = 0; k < 4; ++k)
                reinterpret_cast<uint16_t*>(&Bgra16Row(photo, y)[x])[k] =
                    static_cast<uint16_t>(Bgra8PixelAddress(photo8, x, y)[k] * 257);
    MakeDepthMap(depth, 1001, 900, 70, 2);
    for (PixelBuffer* map : {static_cast<PixelBuffer*>(nullptr), depth.get()}) {
        LensBlurParams p{map, disc, map ? 35.0 : 17.0, 0.4, 40};
        ScopedPixelBuffer reference;
        CLensBlur single;
        ASSERT_EQ(1, RunWithWorkers(single, photo, reference, &p, 0));
        for (int workers : {1, 8}) {
            CLensBlur tiled;
            ScopedPixelBuffer out;
            ASSERT_EQ(1, RunWithWorkers(tiled, photo, out, &p, workers));
            EXPECT_TRUE(SameImage(reference, out)) << workers << (map ? " workers, depth map" : " workers");
        }
    }
}

TEST_F(LensBlurTest, RefusesBadBlocksAndLeavesTheDestination)
{
    ScopedPixelBuffer disc, small, depth, wrongDepth;
    MakeDiscAperture(disc);
    ASSERT_TRUE(AllocPlane8Buffer(small, 127, 128));
    std::memset(small->data, 255, 127 * 128);
    ASSERT_TRUE(AllocPlane8Buffer(depth, 30, 20));
    std::memset(depth->data, 9, 30 * 20);
    ASSERT_TRUE(AllocPlane8Buffer(wrongDepth, 20, 30));
    std::memset(wrongDepth->data, 9, 20 * 30);
    ScopedPixelBuffer pattern;
    ASSERT_TRUE(MakePatternBgra16(pattern, 30, 20));
    const double nan = std::nan("");
    struct Case {
        const char* name;
        LensBlurParams p;
    };
    const Case cases[] = {
        {"no aperture", {nullptr, nullptr, 8, 0, 0}},
        {"aperture 127 wide", {nullptr, small, 8, 0, 0}},
        {"depth map of another size", {wrongDepth, disc, 8, 0, 0}},
        {"boost -1", {nullptr, disc, 8, 0, -1}},
        {"boost 101", {nullptr, disc, 8, 0, 101}},
        {"boost 164", {depth, disc, 8, 0, 164}},
        {"radius not a number", {nullptr, disc, nan, 0, 0}},
        {"angle infinite", {nullptr, disc, 8, HUGE_VAL, 0}},
    };
    for (const Case& c : cases) {
        ScopedPixelBuffer out;
        FillBgra16(out, 30, 20, Bgra16Pixel{7, 7, 7, 7});
        CLensBlur blur;
        LensBlurParams p = c.p;
        EXPECT_EQ(0, RunDirect(blur, pattern, out, &p)) << c.name;
        EXPECT_EQ(7, Bgra16Row(out, 10)[10].g) << c.name;
    }
    CLensBlur blur;
    ScopedPixelBuffer out;
    EXPECT_EQ(0, RunDirect(blur, pattern, out, nullptr));
    LensBlurParams good{depth, disc, 8, 0, 100};
    EXPECT_EQ(1, RunDirect(blur, pattern, out, &good));
}

// ---- ImageMagick comparison ----

bool HaveImageMagick()
{
    return std::system("convert -version 2>/dev/null | grep -q ImageMagick") == 0;
}

bool WritePpm16(const std::filesystem::path& path, const PixelBuffer* image)
{
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << image->width << " " << image->height << "\n65535\n";
    for (int y = 0; y < image->height; ++y)
        for (int x = 0; x < image->width; ++x) {
            const Bgra16Pixel p = Bgra16Row(image, y)[x];
            for (uint16_t v : {p.r, p.g, p.b}) {
                const char bytes[2] = {static_cast<char>(v >> 8), static_cast<char>(v & 255)};
                out.write(bytes, 2);
            }
        }
    return static_cast<bool>(out);
}

// R, G, B samples of a 16-bit binary PPM.
bool ReadPpm16(const std::filesystem::path& path, int width, int height, std::vector<int>* samples)
{
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int w = 0, h = 0, maxValue = 0;
    in >> magic >> w >> h >> maxValue;
    in.get();
    if (magic != "P6" || w != width || h != height || maxValue != 65535)
        return false;
    std::vector<unsigned char> bytes(static_cast<size_t>(w) * h * 6);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (in.gcount() != static_cast<std::streamsize>(bytes.size()))
        return false;
    samples->resize(bytes.size() / 2);
    for (size_t i = 0; i < samples->size(); ++i)
        (*samples)[i] = bytes[2 * i] << 8 | bytes[2 * i + 1];
    return true;
}

TEST_F(LensBlurTest, DiscBlurMatchesImageMagickDiskConvolution)
{
    if (!HaveImageMagick())
        GTEST_SKIP() << "ImageMagick is not installed (scripts/install-deps.sh installs it)";
    constexpr int kWidth = 160, kHeight = 120, kRadius = 8;
    ScopedPixelBuffer photo8, photo, disc, out;
    ASSERT_TRUE(MakePhotoLike8(photo8, kWidth, kHeight));
    ASSERT_TRUE(AllocBgra16Buffer(photo, kWidth, kHeight));
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const uint8_t* p = Bgra8PixelAddress(photo8, x, y);
            Bgra16Row(photo, y)[x] = Bgra16Pixel{static_cast<uint16_t>(p[0] * 257), static_cast<uint16_t>(p[1] * 257),
                                                 static_cast<uint16_t>(p[2] * 257), 65535};
        }
    MakeDiscAperture(disc);
    LensBlurParams p{nullptr, disc, kRadius, 0.0, 0};
    CLensBlur blur;
    ASSERT_EQ(1, RunDirect(blur, photo, out, &p));

    char pattern[] = "/tmp/dv-lens-blur-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    const std::filesystem::path folder = pattern;
    ASSERT_TRUE(WritePpm16(folder / "in.ppm", photo));
    // Disk kernels hold ones; the scale '!' normalises them to a mean, as the lens blur is.
    auto convolve = [&](const std::string& kernel, std::vector<int>* samples) {
        const std::string command = "convert " + (folder / "in.ppm").string() +
                                    " -define convolve:scale='!' -morphology Convolve " + kernel + " -depth 16 " +
                                    (folder / (kernel.substr(0, 4) + ".ppm")).string();
        ASSERT_EQ(0, std::system(command.c_str())) << command;
        ASSERT_TRUE(ReadPpm16(folder / (kernel.substr(0, 4) + ".ppm"), kWidth, kHeight, samples));
    };
    std::vector<int> disk, square;
    convolve("Disk:" + std::to_string(kRadius), &disk);
    convolve("Square:" + std::to_string(kRadius), &square);
    std::filesystem::remove_all(folder);

    // Away from the borders (ImageMagick extends edges, the lens blur renormalises). The lens
    // kernel has an even diameter and so sits half a pixel off ImageMagick's centre.
    double diskError = 0, squareError = 0;
    int worst = 0, count = 0;
    for (int y = kRadius + 1; y < kHeight - kRadius - 1; ++y)
        for (int x = kRadius + 1; x < kWidth - kRadius - 1; ++x) {
            const Bgra16Pixel q = Bgra16Row(out, y)[x];
            const int ours[3] = {q.r, q.g, q.b};
            for (int c = 0; c < 3; ++c) {
                const size_t i = (static_cast<size_t>(y) * kWidth + x) * 3 + c;
                diskError += std::abs(ours[c] - disk[i]);
                squareError += std::abs(ours[c] - square[i]);
                worst = std::max(worst, std::abs(ours[c] - disk[i]));
                ++count;
            }
        }
    diskError /= count;
    squareError /= count;
    EXPECT_LT(diskError, 0.005 * 65535) << "mean difference to Disk";
    EXPECT_LT(worst, 0.06 * 65535) << "largest difference to Disk";
    EXPECT_LT(diskError, 0.5 * squareError) << "the lens blur must be closer to a disc than to a square";
}

}  // namespace
}  // namespace lens_blur_test
