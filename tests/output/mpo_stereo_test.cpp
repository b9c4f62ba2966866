// The stereo pair without the dialog: the window, range and step of the offset search, its serial
// and banded scans, the overlap, the MP template's split and patching, the byte layout of the file,
// and a file made from two `convert -crop` windows read back by exiftool.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/app_test_support.h"
#include "core/byte_io.h"
#include "formats/image_codec.h"
#include "formats/pixel_file.h"
#include "output/mpo_layout.h"
#include "output/mpo_writer.h"
#include "output/stereo_search.h"

namespace mpo_stereo_test {
namespace {

namespace fs = std::filesystem;

const fs::path kTemplate = fs::path(DV_PROGRAM_DATA) / "basic" / "mpoApp2.dat";

std::vector<uint8_t> ReadAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string RunCommand(const std::string& command)
{
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
            out.append(buffer, n);
        pclose(pipe);
    }
    return out;
}

bool HaveTool(const char* name)
{
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

// A textured 8-bit picture whose every window is distinct: random values on an 8-px grid,
// interpolated bilinearly, so that JPEG keeps it well.
uint8_t GridValue(int gx, int gy, int channel, uint32_t seed)
{
    uint32_t h = (static_cast<uint32_t>(gx) * 73856093u) ^ (static_cast<uint32_t>(gy) * 19349663u) ^
                 (static_cast<uint32_t>(channel) * 83492791u) ^ seed;
    h = (h ^ (h >> 13)) * 0x5bd1e995u;
    return static_cast<uint8_t>(h >> 24);
}

void MakeTexture(PixelBuffer* image, int width, int height, uint32_t seed)
{
    ASSERT_TRUE(AllocBgra8Buffer(image, width, height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const int gx = x / 8, gy = y / 8, fx = x % 8, fy = y % 8;
            uint8_t* p = Bgra8PixelAddress(image, x, y);
            for (int ch = 0; ch < 3; ++ch) {
                const int a = GridValue(gx, gy, ch, seed), b = GridValue(gx + 1, gy, ch, seed);
                const int c = GridValue(gx, gy + 1, ch, seed), d = GridValue(gx + 1, gy + 1, ch, seed);
                p[ch] = static_cast<uint8_t>(((a * (8 - fx) + b * fx) * (8 - fy) + (c * (8 - fx) + d * fx) * fy) / 64);
            }
            p[3] = 255;
        }
}

// The 20-byte head of a JFIF stream, then what the encoder may add, a DQT and the rest.
std::vector<uint8_t> FakeStream(uint8_t fill, size_t extraBeforeDqt, size_t tailBytes)
{
    std::vector<uint8_t> s = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0, 1, 1, 1, 0, 72, 0, 72, 0, 0};
    for (size_t i = 0; i < extraBeforeDqt; ++i)
        s.push_back(i == 0 ? 0xFF : 0xEE);
    s.push_back(0xFF);
    s.push_back(0xDB);
    for (size_t i = 2; i + 2 < tailBytes; ++i)
        s.push_back(fill);
    s.push_back(0xFF);
    s.push_back(0xD9);
    return s;
}

// ---- Search geometry ---------------------------------------------------------------------------

TEST(StereoSearchGeometry, WindowRangeAndStepFollowTheViewSize)
{
    struct Case {
        int w, h;
        int c;
        RectI32 window;
        int firstX, endX, firstY, endY, step;
    } cases[] = {
        // 4000 x 3000: c = 20, a 40 x 40 window at the centre, +-250, step 1.
        {4000, 3000, 20, {1980, 1480, 2020, 1520}, 1730, 2230, 1230, 1730, 1},
        // 600 x 400: 600 / 200 = 3 is raised to 4; +-37.
        {600, 400, 4, {296, 196, 304, 204}, 259, 333, 159, 233, 1},
        // 12000 x 800: c = 60, step 60 / 16 = 3; rows cut at 0 and at h - 120.
        {12000, 800, 60, {5940, 340, 6060, 460}, 5190, 6690, 0, 680, 3},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::to_string(k.w) + " x " + std::to_string(k.h));
        EXPECT_EQ(StereoHalfWindow(k.w, k.h), k.c);
        const RectI32 window = CentredStereoWindow(k.w, k.h);
        EXPECT_EQ(window, k.window);
        const StereoSearchRange r = ComputeStereoSearchRange(window, k.c, k.w, k.h);
        EXPECT_EQ(r.firstX, k.firstX);
        EXPECT_EQ(r.endX, k.endX);
        EXPECT_EQ(r.firstY, k.firstY);
        EXPECT_EQ(r.endY, k.endY);
        EXPECT_EQ(r.step, k.step);
    }
}

TEST(StereoSearchGeometry, ClickedWindowStaysInsideTheView)
{
    struct Case {
        int x, y, w, h;
        RectI32 expected;
    } cases[] = {
        {300, 200, 600, 400, {296, 196, 304, 204}},  // inside: centred on the point
        {1, 2, 600, 400, {0, 0, 8, 8}},              // top-left corner: moved in
        {599, 399, 600, 400, {592, 392, 600, 400}},  // bottom-right corner
        {-50, 900, 600, 400, {0, 392, 8, 400}},      // far outside
        {3, 3, 6, 20, {0, 0, 6, 8}},                 // a view narrower than the window: cut to it
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::to_string(k.x) + "," + std::to_string(k.y));
        EXPECT_EQ(StereoWindowAt(k.x, k.y, 4, k.w, k.h), k.expected);
    }
}

TEST(StereoSearchGeometry, OverlapFollowsTheOffsetsSign)
{
    EXPECT_EQ(StereoOverlap({0, 0}, 60, 40), (RectI32{0, 0, 60, 40}));
    EXPECT_EQ(StereoOverlap({-12, 3}, 60, 40), (RectI32{12, 0, 60, 37}));
    EXPECT_EQ(StereoOverlap({7, -5}, 60, 40), (RectI32{0, 5, 53, 40}));
}

// ---- Search ------------------------------------------------------------------------------------

TEST(StereoSearch, FindsTheShiftBetweenTwoWindowsOfOnePicture)
{
    ScopedPixelBuffer scene, left, right;
    MakeTexture(scene, 700, 420, 7);
    ASSERT_TRUE(AllocBgra8Buffer(left, 600, 400));
    ASSERT_TRUE(AllocBgra8Buffer(right, 600, 400));
    // The right view looks 9 px further right and 4 px lower: content moves by (-9, -4).
    for (int y = 0; y < 400; ++y) {
        std::memcpy(Bgra8PixelAddress(left, 0, y), Bgra8PixelAddress(scene, 20, y + 10), 600 * 4);
        std::memcpy(Bgra8PixelAddress(right, 0, y), Bgra8PixelAddress(scene, 29, y + 14), 600 * 4);
    }
    const RectI32 window = CentredStereoWindow(600, 400);
    for (int bands : {1, 2, 5}) {
        StereoOffset offset;
        ASSERT_TRUE(FindBestStereoOffset(left, right, window, 4, &offset, bands));
        EXPECT_EQ(offset.dx, -9) << bands;
        EXPECT_EQ(offset.dy, -4) << bands;
    }
    StereoOffset same{3, 3};
    ASSERT_TRUE(FindBestStereoOffset(left, left, window, 4, &same, 3));
    EXPECT_EQ(same.dx, 0);
    EXPECT_EQ(same.dy, 0);
    EXPECT_EQ(StereoOverlap(same, 600, 400), (RectI32{0, 0, 600, 400}));
}

TEST(StereoSearch, BandedScanReturnsTheSerialWinnerAmongEqualCosts)
{
    // Flat views cost the same everywhere: the first candidate of the scan must win, whichever band
    // finishes first. Stripes repeating every 5 px make equal minima in several bands.
    ScopedPixelBuffer flat, stripes, stripesRight;
    ASSERT_TRUE(AllocBgra8Buffer(flat, 320, 240));
    std::memset(flat->data, 90, static_cast<size_t>(flat->byteCount));
    MakeTexture(stripes, 320, 240, 3);
    ASSERT_TRUE(AllocBgra8Buffer(stripesRight, 320, 240));
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; ++x) {
            uint8_t* p = Bgra8PixelAddress(stripes, x, y);
            p[0] = p[1] = p[2] = static_cast<uint8_t>((x % 5) * 40);
            uint8_t* q = Bgra8PixelAddress(stripesRight, x, y);
            q[0] = q[1] = q[2] = static_cast<uint8_t>(((x + 2) % 5) * 40);
        }
    const RectI32 window = CentredStereoWindow(320, 240);
    const StereoSearchRange range = ComputeStereoSearchRange(window, 4, 320, 240);
    for (int bands : {2, 3, 7, 64}) {
        StereoOffset a;
        ASSERT_TRUE(FindBestStereoOffset(flat, flat, window, 4, &a, bands));
        EXPECT_EQ(a.dx, range.firstX - window.left) << bands;
        EXPECT_EQ(a.dy, range.firstY - window.top) << bands;
        StereoOffset serial, banded;
        ASSERT_TRUE(FindBestStereoOffset(stripes, stripesRight, window, 4, &serial, 1));
        ASSERT_TRUE(FindBestStereoOffset(stripes, stripesRight, window, 4, &banded, bands));
        EXPECT_EQ(banded.dx, serial.dx) << bands;
        EXPECT_EQ(banded.dy, serial.dy) << bands;
    }
}

TEST(StereoSearch, RefusesWhatItCannotScanAndKeepsTheOffset)
{
    ScopedPixelBuffer a, b, small;
    MakeTexture(a, 64, 48, 1);
    MakeTexture(b, 64, 48, 2);
    MakeTexture(small, 60, 48, 1);
    StereoOffset offset{5, -2};
    EXPECT_FALSE(FindBestStereoOffset(a, small, CentredStereoWindow(64, 48), 4, &offset));
    EXPECT_FALSE(FindBestStereoOffset(a, b, RectI32{60, 40, 68, 48}, 4, &offset));  // window outside
    // A window as wide as the view leaves no candidate column.
    EXPECT_FALSE(FindBestStereoOffset(a, b, RectI32{0, 20, 64, 28}, 4, &offset));
    EXPECT_EQ(offset.dx, 5);
    EXPECT_EQ(offset.dy, -2);
}

// ---- Template and layout -----------------------------------------------------------------------

TEST(MpoTemplate, SplitsAtTheFirstFfAfterTheFirstByte)
{
    std::vector<uint8_t> t = ReadAll(kTemplate);
    ASSERT_EQ(t.size(), 136u);
    MpoTemplate layout;
    std::string error;
    ASSERT_TRUE(SplitMpoTemplate(t.data(), t.size(), &layout, &error)) << error;
    EXPECT_EQ(layout.index.size(), 90u);
    EXPECT_EQ(layout.attributes.size(), 46u);
    EXPECT_EQ(layout.attributes[0], 0xFF);
    EXPECT_EQ(layout.attributes[1], 0xE2);

    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        bool ok;
        size_t indexBytes;
    };
    std::vector<uint8_t> shortIndex(85, 0x11), exact(86, 0x11), noSplit(300, 0x22), late(600, 0x11);
    shortIndex[0] = exact[0] = 0xFF;
    shortIndex.insert(shortIndex.end(), {0xFF, 0xE2, 0, 2});
    exact.insert(exact.end(), {0xFF, 0xE2});
    late[0] = 0xFF;
    late[520] = 0xFF;  // beyond the 512 bytes that are read
    const Case cases[] = {
        {"byte 1 is FF: a one-byte index", {0xFF, 0xFF, 0xE2, 0x00, 0x02}, false, 0},
        {"85-byte index", shortIndex, false, 0},
        {"86-byte index", exact, true, 86},
        {"no FF", noSplit, false, 0},
        {"FF only past 512", late, false, 0},
        {"empty", {}, false, 0},
    };
    for (const Case& k : cases) {
        MpoTemplate out;
        EXPECT_EQ(SplitMpoTemplate(k.bytes.data(), k.bytes.size(), &out, &error), k.ok) << k.name;
        if (k.ok) {
            EXPECT_EQ(out.index.size(), k.indexBytes) << k.name;
        }
    }
}

TEST(MpoLayout, KeepsTheHeadsReMarksApp0AndPatchesTheIndex)
{
    MpoTemplate layout;
    std::string error;
    const std::vector<uint8_t> t = ReadAll(kTemplate);
    ASSERT_TRUE(SplitMpoTemplate(t.data(), t.size(), &layout, &error));
    // The left encoder wrote a comment between its head and the DQT: it is left out.
    const std::vector<uint8_t> left = FakeStream(0x31, 6, 1000), right = FakeStream(0x32, 0, 700);
    std::vector<uint8_t> file;
    ASSERT_TRUE(AssembleMpo(left, right, layout, &file, &error)) << error;
    const size_t leftTail = 1000, rightTail = 700;
    ASSERT_EQ(file.size(), 20 + 90 + leftTail + 20 + 46 + rightTail);

    std::vector<uint8_t> expected(left.begin(), left.begin() + 20);
    expected[3] = 0xE1;
    std::vector<uint8_t> index = layout.index;
    StoreLE32(&index[62], static_cast<uint32_t>(20 + 90 + leftTail));
    StoreLE32(&index[78], static_cast<uint32_t>(20 + 46 + rightTail));
    StoreLE32(&index[82], static_cast<uint32_t>(90 + leftTail - 8));
    expected.insert(expected.end(), index.begin(), index.end());
    expected.insert(expected.end(), left.end() - static_cast<std::ptrdiff_t>(leftTail), left.end());
    expected.insert(expected.end(), right.begin(), right.begin() + 20);
    expected[20 + 90 + leftTail + 3] = 0xE1;
    expected.insert(expected.end(), layout.attributes.begin(), layout.attributes.end());
    expected.insert(expected.end(), right.end() - static_cast<std::ptrdiff_t>(rightTail), right.end());
    EXPECT_EQ(file, expected);
    // Image 2 starts where the index says, counted from the byte-order mark at 28.
    EXPECT_EQ(28 + LoadLE32(&file[20 + 82]), 20 + 90 + leftTail);
    EXPECT_EQ(file[20 + 90 + leftTail], 0xFF);
    EXPECT_EQ(file[20 + 90 + leftTail + 1], 0xD8);
}

TEST(MpoLayout, RefusesStreamsItCannotLayOut)
{
    MpoTemplate layout;
    std::string error;
    const std::vector<uint8_t> t = ReadAll(kTemplate);
    ASSERT_TRUE(SplitMpoTemplate(t.data(), t.size(), &layout, &error));
    const std::vector<uint8_t> good = FakeStream(1, 0, 100);
    std::vector<uint8_t> noDqt = good;
    noDqt[21] = 0xDA;
    std::vector<uint8_t> exifHead = good;
    exifHead[3] = 0xE1;
    std::vector<uint8_t> tiny(good.begin(), good.begin() + 19);
    // A density of 65499 puts FF DB inside the head: the table is looked for after it.
    std::vector<uint8_t> densityFfDb = good;
    densityFfDb[14] = 0xFF;
    densityFfDb[15] = 0xDB;
    std::vector<uint8_t> file{1, 2, 3};
    for (const auto* bad : {&noDqt, &exifHead, &tiny}) {
        EXPECT_FALSE(AssembleMpo(*bad, good, layout, &file, &error));
        EXPECT_FALSE(AssembleMpo(good, *bad, layout, &file, &error));
        EXPECT_FALSE(error.empty());
    }
    ASSERT_TRUE(AssembleMpo(densityFfDb, good, layout, &file, &error));
    EXPECT_EQ(file.size(), 20 + 90 + 100 + 20 + 46 + 100u);
    // An index cut short is never patched.
    MpoTemplate cut = layout;
    cut.index.resize(85);
    EXPECT_FALSE(AssembleMpo(good, good, cut, &file, &error));
    std::vector<uint8_t> one{0xFF};
    EXPECT_FALSE(PatchMpoIndex(&one, 10, 10, 10));
    EXPECT_EQ(one.size(), 1u);
}

// ---- The written file ---------------------------------------------------------------------------

TEST(MpoFile, FailedWritesLeaveNoFileAndKeepAnOldOne)
{
    ScratchFolder scratch;
    ScopedPixelBuffer a, b, other;
    MakeTexture(a, 80, 60, 1);
    MakeTexture(b, 80, 60, 2);
    MakeTexture(other, 81, 60, 2);
    std::string error;
    const fs::path target = scratch.path() / "pair.mpo";
    EXPECT_FALSE(WriteMpoFile(target, a, other, {}, kTemplate, &error));
    EXPECT_FALSE(WriteMpoFile(target, a, b, {}, scratch.path() / "missing.dat", &error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(WriteMpoFile(target, a, b, {80, 0}, kTemplate, &error));  // nothing overlaps
    EXPECT_FALSE(WriteMpoFile(scratch.path() / "no" / "such" / "folder.mpo", a, b, {}, kTemplate, &error));
    EXPECT_FALSE(fs::exists(target));

    std::ofstream(target) << "old";
    const fs::path brokenTemplate = scratch.path() / "broken.dat";
    std::ofstream(brokenTemplate, std::ios::binary) << std::string("\xFF\xFF\xE2", 3);
    EXPECT_FALSE(WriteMpoFile(target, a, b, {}, brokenTemplate, &error));
    EXPECT_EQ(ReadAll(target), (std::vector<uint8_t>{'o', 'l', 'd'}));
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(scratch.path()))
        left.push_back(e.path().filename().string());
    EXPECT_EQ(left.size(), 2u);  // the old file and the broken template: no temporary

    ASSERT_TRUE(WriteMpoFile(target, a, b, {}, kTemplate, &error)) << error;
    EXPECT_GT(fs::file_size(target), 1000u);
}

TEST(MpoFile, TwoCropsTwelvePixelsApartReadBackThroughExiftool)
{
    if (!HaveTool("convert") || !HaveTool("exiftool"))
        GTEST_SKIP() << "ImageMagick or exiftool missing";
    ScratchFolder scratch;
    const fs::path dir = scratch.path();
    ScopedPixelBuffer scene;
    MakeTexture(scene, 320, 220, 11);
    ASSERT_TRUE(SaveBgra8Image(scene, dir / "scene.png", false));
    const std::string crop = "convert " + (dir / "scene.png").string();
    ASSERT_EQ(std::system((crop + " -crop 240x180+20+20 +repage " + (dir / "left.png").string()).c_str()), 0);
    ASSERT_EQ(std::system((crop + " -crop 240x180+32+20 +repage " + (dir / "right.png").string()).c_str()), 0);
    ScopedPixelBuffer left, right;
    ASSERT_TRUE(DecodeImageFile(dir / "left.png", left));
    ASSERT_TRUE(DecodeImageFile(dir / "right.png", right));

    StereoOffset offset;
    ASSERT_TRUE(FindBestStereoOffset(left, right, CentredStereoWindow(240, 180), StereoHalfWindow(240, 180), &offset));
    EXPECT_EQ(offset.dx, -12);
    EXPECT_EQ(offset.dy, 0);

    std::string error;
    const fs::path mpo = dir / "pair.mpo";
    ASSERT_TRUE(WriteMpoFile(mpo, left, right, offset, kTemplate, &error)) << error;
    const std::vector<uint8_t> file = ReadAll(mpo);
    ASSERT_GT(file.size(), 200u);
    const uint32_t size1 = LoadLE32(&file[20 + 62]);
    const uint32_t size2 = LoadLE32(&file[20 + 78]);
    const uint32_t start2 = LoadLE32(&file[20 + 82]);
    EXPECT_EQ(size1 + size2, file.size());
    EXPECT_EQ(start2 + 28, size1);

    const std::string tags = RunCommand("exiftool -s -s -s -MPFVersion -NumberOfImages -MPImageStart -MPImageLength "
                                        "-a -G1 " + mpo.string());
    // Version, count, then the starts and lengths of both images, each under its MP entry.
    const std::string expected = "MPF0 0100\nMPF0 2\nMPImage1 0\nMPImage2 " + std::to_string(size1) +
                                 "\nMPImage1 " + std::to_string(size1) + "\nMPImage2 " + std::to_string(size2) + "\n";
    EXPECT_EQ(tags, expected);

    // Image 2 is the right view's overlap, the left view's moved by 12 px: both show scene columns
    // 32 to 260.
    ASSERT_EQ(std::system(("exiftool -b -MPImage2 " + mpo.string() + " > " + (dir / "second.jpg").string()).c_str()), 0);
    ScopedPixelBuffer second, first;
    ASSERT_TRUE(DecodeImageFile(dir / "second.jpg", second));
    ASSERT_TRUE(DecodeWithSystemCodec(mpo, first));  // image 1, by its first bytes
    ASSERT_EQ(second->width, 228);
    ASSERT_EQ(second->height, 180);
    ASSERT_EQ(first->width, 228);
    // The mean error against the scene at a column shift: small at the true place only.
    auto meanError = [&](const PixelBuffer* view, int sceneLeft) {
        int64_t total = 0;
        for (int y = 0; y < 180; ++y)
            for (int x = 0; x < 228; ++x)
                for (int ch = 0; ch < 3; ++ch)
                    total += std::abs(Bgra8PixelAddress(view, x, y)[ch] -
                                      Bgra8PixelAddress(scene, x + sceneLeft, y + 20)[ch]);
        return static_cast<double>(total) / (228.0 * 180 * 3);
    };
    // The same region encoded by ImageMagick at quality 92 with the same 4:2:0 chroma sets the
    // error to expect.
    ASSERT_EQ(std::system((crop + " -crop 228x180+32+20 +repage -sampling-factor 2x2 -quality 92 " + (dir / "peer.jpg").string()).c_str()), 0);
    ScopedPixelBuffer peer;
    ASSERT_TRUE(DecodeImageFile(dir / "peer.jpg", peer));
    const double peerError = meanError(peer, 32);
    for (const PixelBuffer* view : {second.get(), first.get()}) {
        EXPECT_LT(meanError(view, 32), 1.5 * peerError + 0.5) << "quality 92 of ImageMagick: " << peerError;
        EXPECT_GT(meanError(view, 31), meanError(view, 32) + 2.0);
        EXPECT_GT(meanError(view, 33), meanError(view, 32) + 2.0);
    }
}

}  // namespace
}  // namespace mpo_stereo_test
