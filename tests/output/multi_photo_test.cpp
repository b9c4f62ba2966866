// The album's multi-photo commands with a scripted host: noise reduction over three shifted noisy
// shots (the result closer to the scene than any shot), the reference among four, what the
// selection's checks refuse and tell, an exposure the HDR dialog cannot load, the HDR reference by
// brightness, and the stacking's own refusals.
#include <gtest/gtest.h>

#include <tiffio.h>

#include <cmath>
#include <cstring>
#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include "algorithms/filters/photo_stack.h"
#include "algorithms/filters/restoration_fixtures.h"
#include "app/app_test_support.h"
#include "core/colour.h"
#include "core/document.h"
#include "core/text16.h"
#include "dialogs/algorithm_dialog.h"
#include "formats/pixel_file.h"
#include "output/multi_photo.h"
#include "ui/message_box.h"
#include "ui/dialog_test_support.h"
#include "ui/resource_manager.h"
#include "ui/text_format.h"
#include "ui/ui_test_support.h"

namespace multi_photo_test {
namespace {

namespace fs = std::filesystem;

// Answers questions from a script (No when it runs dry), runs the alignment directly and keeps what
// it was told and given.
class ScriptedHost : public MultiPhotoHost {
public:
    int Tell(const std::u16string& text, int icon, int buttons) override
    {
        told.push_back(text);
        if (busy > 0)
            toldWhileBusy = true;
        if (buttons != kMessageButtonsYesNo)
            return 1;
        const int answer = answers.empty() ? kMessageNoId : answers.front();
        if (!answers.empty())
            answers.pop_front();
        return answer;
    }
    void ShowBusy() override { ++busy; }
    void SetBusyPercent(int percent) override { percents.push_back(percent); }
    void HideBusy() override { --busy; }
    void Work(const std::function<void()>& work) override { work(); }
    bool Align(CShakeMap* shake, ShakeMapParams* params, const std::u16string& progressText) override
    {
        progress.push_back(progressText);
        shake->params = params;
        const bool aligned = shake->Run() == 1;
        found.push_back(shake->matrix);
        return aligned;
    }
    void OpenResult(const std::u16string& path, const COVDoc* doc, const fs::path& source) override
    {
        ++opens;
        openedPath = path;
        recordSource = source;
        ASSERT_TRUE(COVDoc::CopyFrom(&opened, doc));
    }

    std::deque<int> answers;
    std::vector<std::u16string> told;
    bool toldWhileBusy = false;
    int busy = 0;
    std::vector<int> percents;
    std::vector<std::u16string> progress;
    std::vector<AlignmentMatrix> found;
    int opens = 0;
    std::u16string openedPath;
    fs::path recordSource;
    COVDoc opened;
};

std::u16string Said(const char16_t* key)
{
    return DialogText(key);
}

std::u16string SaidAbout(const char16_t* key, const char16_t* name)
{
    return FormatText(DialogText(key), {name});
}

// Of the colour channels inside a margin.
double Psnr(const PixelBuffer* a, const PixelBuffer* b, int margin)
{
    int64_t squares = 0, count = 0;
    for (int y = margin; y < a->height - margin; ++y) {
        const uint8_t* p = Bgra8PixelAddress(a, 0, y);
        const uint8_t* q = Bgra8PixelAddress(b, 0, y);
        for (int i = margin * 4; i < (a->width - margin) * 4; ++i)
            if (i % 4 != 3) {
                const int d = p[i] - q[i];
                squares += d * d;
                ++count;
            }
    }
    return 10.0 * std::log10(255.0 * 255.0 / (static_cast<double>(squares) / static_cast<double>(count)));
}

// Nearly Gaussian noise of deviation about 14 levels: three uniform bytes of a xorshift summed.
int NoiseSample(uint32_t* state)
{
    uint32_t r = *state;
    r ^= r << 13;
    r ^= r >> 17;
    r ^= r << 5;
    *state = r;
    return (static_cast<int>(r & 255) + static_cast<int>((r >> 8) & 255) + static_cast<int>((r >> 16) & 255) - 382) / 9;
}

// A photo whose left half is bright and right half dark (mirrored: the other way round), so that the
// scene check tells the two apart.
fs::path WriteHalvesPhoto(const fs::path& path, bool mirrored, int width = 48, int height = 32)
{
    ScopedPixelBuffer image;
    EXPECT_TRUE(AllocBgra8Buffer(image, width, height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const bool left = x < width / 2;
            std::memset(Bgra8PixelAddress(image, x, y), left != mirrored ? 210 : 40, 3);
            Bgra8PixelAddress(image, x, y)[3] = 255;
        }
    EXPECT_TRUE(SaveBgra8Image(image, path, false));
    return path;
}

class MultiPhotoTest : public UiTest {
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        ASSERT_TRUE(Resources.Init(DV_PROGRAM_DATA)) << Resources.LastError();
        if (!GammaTablesBuilt())
            BuildGammaTables();
    }

    fs::path HalvesPhoto(const char* name, bool mirrored, int width = 48, int height = 32)
    {
        return WriteHalvesPhoto(scratch_.path() / name, mirrored, width, height);
    }
    // Grey blotches of 8 x 8 pixels, each drawn from the seed: detail everywhere, and two seeds show
    // two scenes that share no movement.
    fs::path BlotchPhoto(const char* name, uint32_t seed, int width, int height)
    {
        ScopedPixelBuffer image;
        EXPECT_TRUE(AllocBgra8Buffer(image, width, height));
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                uint32_t state = seed ^ static_cast<uint32_t>((x / 8) * 7919 + (y / 8) * 104729);
                for (int i = 0; i < 3; ++i)
                    state = state * 1664525u + 1013904223u;
                uint8_t* p = Bgra8PixelAddress(image, x, y);
                std::memset(p, static_cast<int>(40 + (state >> 24) % 170), 3);
                p[3] = 255;
            }
        return Save(image, name);
    }
    fs::path PlainPhoto(const char* name, uint8_t b, uint8_t g, uint8_t r, int width = 8, int height = 6)
    {
        ScopedPixelBuffer image;
        EXPECT_TRUE(AllocBgra8Buffer(image, width, height));
        for (int i = 0; i < width * height; ++i) {
            uint8_t* p = image->data + 4 * i;
            p[0] = b;
            p[1] = g;
            p[2] = r;
            p[3] = 255;
        }
        return Save(image, name);
    }
    fs::path Save(const PixelBuffer* image, const char* name)
    {
        const fs::path path = scratch_.path() / name;
        EXPECT_TRUE(SaveBgra8Image(image, path, false));
        return path;
    }

    ScratchFolder scratch_;
};

// ---- Noise reduction end to end ---------------------------------------------------------------

TEST_F(MultiPhotoTest, NoiseReductionOfThreeShiftedNoisyShotsBeatsEveryShotAndKeepsTheReferenceAtItsEdges)
{
    // The aligner needs photos of at least 1024 x 1024. Each shot is the scene seen from its own
    // offset with noise of its own; the second (index 1 of three, the folder not counted) is the
    // reference.
    constexpr int kSide = 1024;
    const int offsets[3][2] = {{0, 0}, {5, 3}, {2, 6}};
    const char* names[3] = {"shot0.bmp", "shot1.bmp", "shot2.bmp"};
    ScopedPixelBuffer scene, clean[3], noisy;
    ASSERT_TRUE(MakeTexturedPhoto8(scene, kSide + 16, kSide + 16, 11));
    uint32_t state = 7;
    std::vector<MultiPhotoItem> selection;
    double bestShot = 0;
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(AllocBgra8Buffer(clean[i], kSide, kSide));
        ASSERT_TRUE(AllocBgra8Buffer(noisy, kSide, kSide));
        for (int y = 0; y < kSide; ++y) {
            const uint8_t* s = Bgra8PixelAddress(scene, offsets[i][0], y + offsets[i][1]);
            uint8_t* c = Bgra8PixelAddress(clean[i], 0, y);
            uint8_t* n = Bgra8PixelAddress(noisy, 0, y);
            std::memcpy(c, s, static_cast<size_t>(kSide) * 4);
            for (int x = 0; x < kSide * 4; ++x)
                n[x] = x % 4 == 3 ? 255 : static_cast<uint8_t>(std::clamp(c[x] + NoiseSample(&state), 0, 255));
        }
        bestShot = std::max(bestShot, Psnr(noisy, clean[i], 16));
        selection.push_back({Save(noisy, names[i]), false});
        if (i == 0)
            selection.push_back({scratch_.path(), true});
    }

    ScriptedHost host;
    ASSERT_TRUE(MultiShotNoiseReduction(selection, host));
    EXPECT_EQ(host.told, std::vector<std::u16string>{Said(u"Sharpensuggest")});
    EXPECT_FALSE(host.toldWhileBusy);
    EXPECT_EQ(host.busy, 0);
    EXPECT_EQ(host.progress, (std::vector<std::u16string>{SaidAbout(u"BuildMap", u"shot0.bmp"),
                                                         SaidAbout(u"BuildMap", u"shot2.bmp")}));
    const int others[2] = {0, 2};
    ASSERT_EQ(host.found.size(), 2u);
    for (int k = 0; k < 2; ++k) {
        const AlignmentMatrix& m = host.found[k];
        EXPECT_NEAR(m.m2, offsets[1][0] - offsets[others[k]][0], 0.3) << names[others[k]];
        EXPECT_NEAR(m.m5, offsets[1][1] - offsets[others[k]][1], 0.3) << names[others[k]];
    }
    EXPECT_EQ(host.percents, (std::vector<int>{30, 60, 90}));

    // The result: named after the first shot, the size of the shots, closer to the reference's
    // scene than any shot to its own.
    ASSERT_EQ(host.opens, 1);
    EXPECT_EQ(host.openedPath, PathToUtf16(scratch_.path() / "shot0") + u"(" + Said(u"merge") + u").bmp");
    EXPECT_EQ(std::u16string(host.opened.path), host.openedPath);
    ASSERT_EQ(host.opened.LayerCount(), 1);
    EXPECT_EQ(std::u16string(host.opened.GetLayer(0)->name), u"shot0.bmp");
    const PixelBuffer* pixels = &host.opened.GetLayer(0)->pixels;
    ASSERT_EQ(pixels->width, kSide);
    ASSERT_EQ(pixels->height, kSide);
    ScopedPixelBuffer result8, reference;
    ASSERT_TRUE(ConvertToBgra8(pixels, result8));
    const double stacked = Psnr(result8, clean[1], 16);
    EXPECT_GT(stacked, bestShot + 2.5) << "stacked " << stacked << " dB, best shot " << bestShot << " dB";

    // Where no other shot reaches, the result is the reference's own pixel. The shots lie at most
    // six pixels apart: only a border can lie outside them.
    ASSERT_TRUE(LoadBgra8Image(reference, selection[2].path));
    int alone = 0;
    uint8_t unused[4];
    constexpr int kBorder = 12;
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) {
            if (x == kBorder && y >= kBorder && y < kSide - kBorder)
                x = kSide - kBorder;
            bool covered = false;
            for (const AlignmentMatrix& m : host.found)
                covered = covered || SampleAffineBilinear(reference, x, y, &m, unused);
            if (covered)
                continue;
            ++alone;
            const Bgra16Pixel p = Bgra16Row(pixels, y)[x];
            const uint8_t* r = Bgra8PixelAddress(reference, x, y);
            const Bgra16Pixel opened = SrgbToWorking16(r[0], r[1], r[2]);
            ASSERT_EQ(p.b, opened.b) << x << ", " << y;
            ASSERT_EQ(p.g, opened.g) << x << ", " << y;
            ASSERT_EQ(p.r, opened.r) << x << ", " << y;
        }
    EXPECT_GT(alone, 2 * kSide);
}

// Two shots of one unmoved scene in dim light differ by their noise alone (about 24 dB): the
// photos the command exists for. They merge, and the merge is closer to the scene than either
// shot; so do two such shots a few pixels apart.
TEST_F(MultiPhotoTest, NoiseReductionMergesTwoNoisyShotsOfAnUnmovedScene)
{
    constexpr int kSide = 1024, kMargin = 8;
    ScopedPixelBuffer scene;
    ASSERT_TRUE(MakeSoftScene8(scene, kSide + 2 * kMargin, kSide + 2 * kMargin, 77));
    const struct {
        const char* what;
        int dx, dy;  // of the second shot against the first
    } cases[] = {{"in place", 0, 0}, {"moved a little", 4, -3}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        std::vector<MultiPhotoItem> selection;
        ScopedPixelBuffer clean[2];
        double bestShot = 0;
        for (int i = 0; i < 2; ++i) {
            ASSERT_TRUE(AllocBgra8Buffer(clean[i], kSide, kSide));
            for (int y = 0; y < kSide; ++y)
                std::memcpy(Bgra8PixelAddress(clean[i], 0, y),
                            Bgra8PixelAddress(scene, kMargin + i * k.dx, kMargin + y + i * k.dy),
                            static_cast<size_t>(kSide) * 4);
            ScopedPixelBuffer noisy;
            ASSERT_TRUE(NoisyShot8(clean[i], 16.0, 100 + i, noisy));
            const double shot = Psnr(noisy, clean[i], 16);
            EXPECT_LT(shot, 25.0);
            bestShot = std::max(bestShot, shot);
            selection.push_back({Save(noisy, i == 0 ? "dim0.png" : "dim1.png"), false});
        }
        ScriptedHost host;
        ASSERT_TRUE(MultiShotNoiseReduction(selection, host));
        EXPECT_EQ(host.told, std::vector<std::u16string>{Said(u"Sharpensuggest")});
        ASSERT_EQ(host.found.size(), 1u);
        // The second shot is the reference: what it shows at (x, y) the first shows at (x + dx, y + dy).
        EXPECT_NEAR(host.found[0].m2, k.dx, 0.3);
        EXPECT_NEAR(host.found[0].m5, k.dy, 0.3);
        ASSERT_EQ(host.opens, 1);
        ScopedPixelBuffer result8;
        ASSERT_TRUE(ConvertToBgra8(&host.opened.GetLayer(0)->pixels, result8));
        const double merged = Psnr(result8, clean[1], 16);
        EXPECT_GT(merged, bestShot + 1.0) << "merged " << merged << " dB, best shot " << bestShot << " dB";
    }
}

// Answers the alignment with the identity without running it, noting which photo was the
// reference by its colour: which photo is the reference does not depend on how well they align.
class ReferenceNotingHost : public ScriptedHost {
public:
    bool Align(CShakeMap* shake, ShakeMapParams* params, const std::u16string& progressText) override
    {
        progress.push_back(progressText);
        referenceGreens.push_back(params->reference->data[1]);
        shake->matrix = AlignmentMatrix{};
        return true;
    }
    std::vector<int> referenceGreens;
};

TEST_F(MultiPhotoTest, FourShotsWithAFolderAmongThemAlignToTheThird)
{
    std::vector<MultiPhotoItem> selection;
    const char* names[4] = {"p0.png", "p1.png", "p2.png", "p3.png"};
    for (int i = 0; i < 4; ++i) {
        selection.push_back({PlainPhoto(names[i], 10, static_cast<uint8_t>(40 * (i + 1)), 10), false});
        if (i == 1)
            selection.push_back({scratch_.path(), true});
    }
    ReferenceNotingHost host;
    ASSERT_TRUE(MultiShotNoiseReduction(selection, host));
    EXPECT_EQ(host.referenceGreens, (std::vector<int>{120, 120, 120}));
    EXPECT_EQ(host.progress, (std::vector<std::u16string>{SaidAbout(u"BuildMap", u"p0.png"),
                                                         SaidAbout(u"BuildMap", u"p1.png"),
                                                         SaidAbout(u"BuildMap", u"p3.png")}));
    // (40 + 80 + 120 + 160) / 4, with the metadata of the reference.
    ASSERT_EQ(host.opens, 1);
    EXPECT_EQ(Bgra16Row(&host.opened.GetLayer(0)->pixels, 3)[4].g, SrgbDecode(100));
    EXPECT_EQ(host.recordSource, selection[3].path);
}

// ---- The selection's checks ---------------------------------------------------------------------

TEST_F(MultiPhotoTest, TheChecksEndEachCommandWithItsMessage)
{
    const fs::path a = HalvesPhoto("a.png", false), b = HalvesPhoto("b.png", false);
    const fs::path mirrored = HalvesPhoto("mirrored.png", true), wide = HalvesPhoto("wide.png", false, 64, 32);
    const fs::path folder = scratch_.path();
    const MultiPhotoItem A{a, false}, B{b, false}, Folder{folder, true};
    const MultiPhotoItem Mirrored{mirrored, false}, Wide{wide, false};
    const MultiPhotoItem Raw{scratch_.path() / "IMG_9.CR2", false}, Nef{scratch_.path() / "x.nef", false};
    const MultiPhotoItem Missing{scratch_.path() / "missing.png", false};
    // Large enough to be aligned, and without any detail to align by.
    const MultiPhotoItem Flat1{PlainPhoto("flat1.png", 90, 90, 90, 1100, 1100), false};
    const MultiPhotoItem Flat2{PlainPhoto("flat2.png", 90, 90, 90, 1100, 1100), false};
    // Two scenes of blotches, and one of them in another size.
    const MultiPhotoItem Scene1{BlotchPhoto("scene1.png", 1, 1100, 1100), false};
    const MultiPhotoItem Scene2{BlotchPhoto("scene2.png", 2, 1100, 1100), false};
    const MultiPhotoItem Scene1Wide{BlotchPhoto("scene1wide.png", 1, 1200, 1100), false};
    const std::u16string aTooSmall = FormatText(DialogText(u"alignTooSmall"), {u"a.png", 1024});
    using Job = bool (*)(const std::vector<MultiPhotoItem>&, MultiPhotoHost&);
    const Job nr = MultiShotNoiseReduction, hdr = MergeHdr, stereo = Make3DPhoto;
    struct Case {
        const char* what;
        Job job;
        std::vector<MultiPhotoItem> selection;
        std::deque<int> answers;
        std::vector<std::u16string> told;
    } cases[] = {
        {"only folders: nothing happens", nr, {Folder, Folder}, {}, {}},
        {"RAW first, noise reduction", nr, {Raw, A}, {}, {Said(u"cannotmergeraw")}},
        {"RAW first, HDR", hdr, {Raw, A}, {}, {Said(u"cannotmergeraw")}},
        {"RAW first, 3D", stereo, {Folder, Nef, A}, {}, {Said(u"cannotmergeraw")}},
        {"RAW among the photos", hdr, {A, B, Nef}, {}, {Said(u"cannotmergeraw")}},
        {"a thumbnail that cannot be made", nr, {A, Missing}, {}, {Said(u"unexpect")}},
        {"one photo and a folder", nr, {A, Folder}, {}, {Said(u"2photoatleast")}},
        {"four exposures", hdr, {A, B, A, B}, {}, {Said(u"2or3photo")}},
        {"one exposure", hdr, {A}, {}, {Said(u"2or3photo")}},
        {"three views", stereo, {A, B, A}, {}, {Said(u"leftright")}},
        {"one view", stereo, {Folder, A}, {}, {Said(u"leftright")}},
        {"No to another scene ends quietly", nr, {A, Mirrored, B}, {kMessageNoId},
         {SaidAbout(u"photonotsame", u"mirrored.png")}},
        {"No for 3D", stereo, {A, Mirrored}, {kMessageNoId}, {SaidAbout(u"photonotsame", u"mirrored.png")}},
        // Yes keeps the photo: two photos go on to the alignment, which says it cannot align
        // photos this small.
        {"Yes to another scene keeps it", nr, {A, Mirrored}, {kMessageYesId},
         {SaidAbout(u"photonotsame", u"mirrored.png"), aTooSmall}},
        {"HDR asks only about another size", hdr, {A, Wide}, {kMessageNoId}, {SaidAbout(u"photonotsame", u"wide.png")}},
        {"HDR takes a darker scene as one", hdr, {A, Mirrored}, {}, {aTooSmall}},
        {"nothing to align by", nr, {Flat1, Flat2}, {}, {SaidAbout(u"alignTooLittleDetail", u"flat1.png")}},
        {"two scenes that do not move together", nr, {Scene1, Scene2}, {},
         {SaidAbout(u"alignNoCommonMovement", u"scene1.png")}},
        {"Yes to a photo of another size", nr, {Scene1Wide, Scene1}, {kMessageYesId},
         {SaidAbout(u"photonotsame", u"scene1.png"), SaidAbout(u"alignSizesDiffer", u"scene1wide.png")}},
        {"more shots than the sums hold", nr, std::vector<MultiPhotoItem>(kMaxStackedPhotos + 1, A), {},
         {Said(u"stackTooMany")}},
    };
    for (const Case& k : cases) {
        ScriptedHost host;
        host.answers = k.answers;
        EXPECT_FALSE(k.job(k.selection, host)) << k.what;
        EXPECT_EQ(host.told, k.told) << k.what;
        EXPECT_TRUE(host.answers.empty()) << k.what;
        EXPECT_FALSE(host.toldWhileBusy) << k.what;
        EXPECT_EQ(host.busy, 0) << k.what;
        EXPECT_EQ(host.opens, 0) << k.what;
    }
}

// Aligns with the identity, as ReferenceNotingHost, and runs `beforeLoad` (then `afterLoad`) around
// the work that loads the exposures into the HDR dialog: the work under the busy indicator after
// the last alignment.
class ExposureLoadHost : public ReferenceNotingHost {
public:
    explicit ExposureLoadHost(size_t alignments) : alignments_(alignments) {}
    void Work(const std::function<void()>& work) override
    {
        const bool load = busy > 0 && progress.size() == alignments_ && !loaded;
        if (load && beforeLoad)
            beforeLoad();
        work();
        if (load) {
            loaded = true;
            if (afterLoad)
                afterLoad();
        }
    }
    std::function<void()> beforeLoad, afterLoad;
    bool loaded = false;

private:
    size_t alignments_;
};

// The HDR command as far as its dialog, which needs a window and the program's dialog templates.
class HdrCommandTest : public DialogTest {
protected:
    void SetUp() override
    {
        DialogTest::SetUp();
        if (!GammaTablesBuilt())
            BuildGammaTables();
    }
    ScratchFolder scratch_;
};

// An exposure that can no longer be read when the dialog loads it, after the selection was checked
// and aligned, is told by its name and by what failed: the file gone, damaged or replaced by a
// layout no reader takes, or memory.
TEST_F(HdrCommandTest, AnExposureTheDialogCannotLoadIsToldByNameAndWhy)
{
    const fs::path a = WriteHalvesPhoto(scratch_.path() / "a.png", false);
    const fs::path b = WriteHalvesPhoto(scratch_.path() / "b.png", true);
    const fs::path aTiff = WriteHalvesPhoto(scratch_.path() / "a.tif", false);
    const fs::path bTiff = WriteHalvesPhoto(scratch_.path() / "b.tif", true);
    const std::vector<uint8_t> bBytes = ReadBytes(b), bTiffBytes = ReadBytes(bTiff);
    // Sixteen-bit CMYK in separate planes, which no reader of the program takes.
    auto unreadTiff = [&] {
        TIFF* tif = TIFFOpen(bTiff.c_str(), "w");
        ASSERT_NE(tif, nullptr);
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 48);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 32);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 4);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 16);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_SEPARATED);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_SEPARATE);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 32);
        std::vector<uint8_t> line(48 * 2, 0x40);
        for (uint16_t plane = 0; plane < 4; ++plane)
            for (uint32_t y = 0; y < 32; ++y)
                EXPECT_EQ(TIFFWriteScanline(tif, line.data(), y, plane), 1);
        TIFFClose(tif);
    };
    int64_t ceilingBefore = -1;
    auto ceiling = [&](int64_t bytes) {
        return [&ceilingBefore, bytes] { ceilingBefore = SetPixelBlockCeiling(bytes); };
    };
    const std::u16string layout =
        FormatText(DialogText(u"hdrExposureLayout"),
                   {u"b.tif", u"TIFF layout not supported: photometric 5, 4 samples of 16 bits in separate planes"});
    // 48 x 32 pixels: 6 KB at 8 bits a channel, 12 KB at 16.
    struct Case {
        const char* what;
        bool tiff;
        std::function<void()> before;
        bool restoreCeiling;
        std::u16string told;
    } cases[] = {
        {"removed since it was chosen", false, [&] { fs::remove(b); }, false,
         SaidAbout(u"hdrExposureUnreadable", u"b.png")},
        {"damaged since it was chosen", false, [&] { WriteBytes(b, {0x89, 'P', 'N', 'G', 1, 2, 3}); }, false,
         SaidAbout(u"hdrExposureUnreadable", u"b.png")},
        {"replaced by a layout no reader takes", true, unreadTiff, false, layout},
        {"no memory for the decoded photo", false, ceiling(64), true, SaidAbout(u"hdrExposureNoMemory", u"a.png")},
        {"no memory for its 16-bit copy", false, ceiling(8000), true, SaidAbout(u"hdrExposureNoMemory", u"a.png")},
    };
    for (const Case& k : cases) {
        WriteBytes(b, bBytes);
        WriteBytes(bTiff, bTiffBytes);
        ExposureLoadHost host(1);
        host.beforeLoad = k.before;
        if (k.restoreCeiling)
            host.afterLoad = [&] { SetPixelBlockCeiling(ceilingBefore); };
        const std::vector<MultiPhotoItem> selection{{k.tiff ? aTiff : a, false}, {k.tiff ? bTiff : b, false}};
        EXPECT_FALSE(MergeHdr(selection, host)) << k.what;
        EXPECT_TRUE(host.loaded) << k.what;
        EXPECT_EQ(host.told, std::vector<std::u16string>{k.told}) << k.what;
        EXPECT_FALSE(host.toldWhileBusy) << k.what;
        EXPECT_EQ(host.busy, 0) << k.what;
        EXPECT_EQ(host.opens, 0) << k.what;
    }
    EXPECT_EQ(SetPixelBlockCeiling(-1), INT64_MAX);
}

TEST_F(MultiPhotoTest, CollectionKeepsListOrderWithoutFoldersAndMeasuresBrightness)
{
    // (6 G + 3 R + B) / 10 of a plain photo: (6 * 200 + 3 * 50 + 10) / 10 = 136.
    const fs::path first = PlainPhoto("first.png", 10, 200, 50), second = PlainPhoto("second.png", 30, 30, 30);
    ScriptedHost host;
    std::vector<CollectedPhoto> photos;
    ASSERT_TRUE(CollectMultiPhotos({{scratch_.path(), true}, {first, false}, {scratch_.path(), true}, {second, false}},
                                   MultiPhotoJob::kHdr, host, &photos));
    ASSERT_EQ(photos.size(), 2u);
    EXPECT_EQ(photos[0].path, first);
    EXPECT_EQ(photos[0].brightness, 136);
    EXPECT_EQ(photos[1].path, second);
    EXPECT_EQ(photos[1].brightness, 30);
    EXPECT_TRUE(host.told.empty());
    EXPECT_EQ(host.busy, 0);
}

TEST_F(MultiPhotoTest, HdrReferenceIsTheDarkerOfTwoAndTheMiddleOfThree)
{
    struct Case {
        std::vector<int> brightness;
        size_t reference;
    } cases[] = {
        {{90, 40, 160}, 0}, {{40, 90, 160}, 1}, {{160, 90, 40}, 1}, {{40, 160, 90}, 2}, {{160, 40, 90}, 2},
        {{90, 160, 40}, 0}, {{120, 80}, 1},     {{80, 120}, 0},     {{100, 100}, 1},    {{70, 70, 70}, 0},
    };
    for (const Case& k : cases)
        EXPECT_EQ(ChooseHdrReference(k.brightness), k.reference)
            << ::testing::PrintToString(k.brightness);
}

// ---- Stacking -----------------------------------------------------------------------------------

TEST_F(MultiPhotoTest, StackingLeavesOutAnotherSizeAndNeedsTwoPhotos)
{
    // A layer name holds 31 units: a longer one is cut visibly.
    const fs::path first = PlainPhoto("a_first_shot_with_a_long_name_0001.png", 40, 40, 40);
    const fs::path wide = PlainPhoto("wide.png", 200, 200, 200, 9, 6);
    const fs::path last = PlainPhoto("last.png", 80, 100, 120);
    AlignmentMatrix invalid;
    invalid.valid = 0;
    const std::vector<CollectedPhoto> photos{{first}, {wide}, {last}};
    {
        ScriptedHost host;
        ASSERT_TRUE(StackAlignedPhotos(photos, {AlignmentMatrix{}, AlignmentMatrix{}, AlignmentMatrix{}}, host));
        EXPECT_EQ(host.told, std::vector<std::u16string>{Said(u"Sharpensuggest")});
        EXPECT_EQ(host.percents, (std::vector<int>{30, 60, 90}));
        ASSERT_EQ(host.opened.LayerCount(), 1);
        EXPECT_EQ(std::u16string(host.opened.GetLayer(0)->name), u"a_first_shot_with_a_long_name..");
        EXPECT_EQ(host.opened.width, 8);
        const Bgra16Pixel p = Bgra16Row(&host.opened.GetLayer(0)->pixels, 5)[7];
        const Bgra16Pixel opened = SrgbToWorking16(60, 70, 80);
        EXPECT_EQ(p.b, opened.b);
        EXPECT_EQ(p.g, opened.g);
        EXPECT_EQ(p.r, opened.r);
        EXPECT_EQ(p.a, 65535);
    }
    struct Case {
        const char* what;
        std::vector<CollectedPhoto> photos;
        std::vector<AlignmentMatrix> matrices;
        std::u16string told;
    } cases[] = {
        {"every alignment but the reference's invalid", photos, {invalid, AlignmentMatrix{}, invalid},
         Said(u"Cannotalign")},
        {"one of the right size", {{first}, {wide}}, {AlignmentMatrix{}, AlignmentMatrix{}}, Said(u"Cannotalign")},
        {"a photo gone since the check", {{first}, {scratch_.path() / "gone.png"}}, {AlignmentMatrix{}, AlignmentMatrix{}},
         Said(u"unexpect")},
    };
    for (const Case& k : cases) {
        ScriptedHost host;
        EXPECT_FALSE(StackAlignedPhotos(k.photos, k.matrices, host)) << k.what;
        EXPECT_EQ(host.told, std::vector<std::u16string>{k.told}) << k.what;
        EXPECT_EQ(host.opens, 0) << k.what;
        EXPECT_EQ(host.busy, 0) << k.what;
    }
}

}  // namespace
}  // namespace multi_photo_test
