#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/text16.h"
#include "platform/custom_cursor.h"
#include "platform/ui_application.h"
#include "ui/blend_tables.h"
#include "ui/grab_cursor.h"
#include "ui/resource_manager.h"
#include "ui/skin_constants.h"
#include "ui/skin_drawing.h"
#include "ui/skin_image_loader.h"
#include "ui/skin_painter.h"

namespace fs = std::filesystem;

// Fontconfig keeps a small cache for the life of the process; it is not ours to free.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}

namespace skin_painter_test {
namespace {

// Fixed metrics: every character is size / 2 pixels wide, 'W' is size wide; the line is size high.
// Each character is drawn as a box of coverage 200 one pixel narrower than its advance.
class FakeTextRenderer : public TextRenderer {
public:
    static int CharWidth(char16_t c, int size) { return c == u'W' ? size : size / 2; }

    bool Measure(const TextFont& font, std::u16string_view text, int* width, int* height) override
    {
        ++measures;
        *width = 0;
        for (char16_t c : text)
            *width += CharWidth(c, font.size);
        *height = font.size;
        lastFont = font;
        return true;
    }
    bool Draw(const TextFont& font, std::u16string_view text, uint8_t* coverage, int width, int height) override
    {
        std::memset(coverage, 0, static_cast<size_t>(width) * height);
        int x = 0;
        for (char16_t c : text) {
            const int w = CharWidth(c, font.size);
            for (int y = 0; y < height; ++y)
                for (int i = x; i < x + w - 1 && i < width; ++i)
                    coverage[y * width + i] = 200;
            x += w;
        }
        drawn.emplace_back(text);
        lastFont = font;
        return true;
    }

    int measures = 0;
    TextFont lastFont;
    std::vector<std::u16string> drawn;
};

const fs::path kProgramData = DV_PROGRAM_DATA;

// A scratch program folder with a copy of the shipped basic folder.
class ProgramFolder {
public:
    ProgramFolder()
    {
        root_ = fs::temp_directory_path() / ("dv_skin_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                            "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        fs::create_directories(root_ / "skin");
        fs::copy(kProgramData / "basic", root_ / "basic", fs::copy_options::recursive);
    }
    ~ProgramFolder() { fs::remove_all(root_); }
    const fs::path& path() const { return root_; }

private:
    fs::path root_;
};

uint32_t PackedPixelAt(const PixelBuffer* image, int x, int y)
{
    uint32_t value;
    std::memcpy(&value, Bgra8PixelAddress(image, x, y), 4);
    return value;
}

// An image whose every pixel encodes its own position: B = x, G = y, R = 7, A = 255.
void MakePositionImage(PixelBuffer* image, int width, int height)
{
    ASSERT_TRUE(AllocBgra8Buffer(image, width, height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* p = Bgra8PixelAddress(image, x, y);
            p[0] = static_cast<uint8_t>(x);
            p[1] = static_cast<uint8_t>(y);
            p[2] = 7;
            p[3] = 255;
        }
}

void Fill(PixelBuffer* image, int width, int height, uint8_t b, uint8_t g, uint8_t r, uint8_t a)
{
    ASSERT_TRUE(AllocBgra8Buffer(image, width, height));
    for (int i = 0; i < width * height; ++i) {
        image->data[i * 4] = b;
        image->data[i * 4 + 1] = g;
        image->data[i * 4 + 2] = r;
        image->data[i * 4 + 3] = a;
    }
}

class SkinPainterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(BuildBlendTables());
        painter.SetTextRenderer(&fake);
    }
    FakeTextRenderer fake;
    SkinPainter painter;
};

}  // namespace

TEST(SkinImages, BasicSetMatchesTheGlyphTable)
{
    SkinPainter painter;
    ASSERT_TRUE(painter.LoadBasicImages(kProgramData)) << painter.LastError();
    ASSERT_EQ(static_cast<int>(painter.Glyphs().images.size()), kGlyphCount);
    int index = 0;
    for (const GlyphStrip& strip : kGlyphStrips)
        for (int i = 0; i < strip.cellCount; ++i, ++index)
            EXPECT_EQ(painter.Glyph(index)->width, strip.cellWidth) << strip.name;
    EXPECT_EQ(painter.Glyph(kGlyphCount), nullptr);
    EXPECT_EQ(static_cast<int>(painter.DigitStrip().images.size()), kDigitCellCount);
    EXPECT_EQ(painter.DigitStrip().images[kDigitPlusCell]->width, kDigitCellWidth);
    EXPECT_EQ(static_cast<int>(painter.SmallDigitStrip().images.size()), kSmallDigitCellCount);
    EXPECT_EQ(painter.ScrollBarImage()->width, 17);
    // The glyphs at their positions are what the widgets expect: an unchecked and a checked box
    // differ, coverage masks keep colour bytes equal to alpha.
    EXPECT_NE(std::memcmp(painter.Glyph(kGlyphCheckBox)->data, painter.Glyph(kGlyphCheckBox + 1)->data,
                          painter.Glyph(kGlyphCheckBox)->byteCount), 0);
    const PixelBuffer* check = painter.Glyph(kGlyphCheckMark);
    bool anyCoverage = false;
    for (int i = 0; i < check->width * check->height; ++i) {
        const uint8_t* p = check->data + i * 4;
        EXPECT_TRUE(p[0] == p[3] && p[1] == p[3] && p[2] == p[3]);
        anyCoverage |= p[3] != 0;
    }
    EXPECT_TRUE(anyCoverage);
}

TEST(SkinImages, MissingOrShortImagesFailLoading)
{
    ProgramFolder folder;
    {
        SkinPainter painter;
        EXPECT_TRUE(painter.LoadBasicImages(folder.path())) << painter.LastError();
    }
    fs::remove(folder.path() / "basic" / "ratio.png");
    SkinPainter missing;
    EXPECT_FALSE(missing.LoadBasicImages(folder.path()));
    EXPECT_NE(missing.LastError().find("ratio.png"), std::string::npos);

    // checkbox.png replaced by a strip of only two cells.
    fs::copy_file(folder.path() / "basic" / "expand.png", folder.path() / "basic" / "ratio.png");
    fs::copy_file(folder.path() / "basic" / "btn.png", folder.path() / "basic" / "checkbox.png",
                  fs::copy_options::overwrite_existing);
    SkinPainter shortStrip;
    EXPECT_FALSE(shortStrip.LoadBasicImages(folder.path()));
    EXPECT_NE(shortStrip.LastError().find("checkbox.png"), std::string::npos);

    // A damaged file.
    std::ofstream(folder.path() / "basic" / "frame.png", std::ios::binary) << "\x89PNG broken";
    SkinPainter broken;
    EXPECT_FALSE(broken.LoadBasicImages(folder.path()));
    EXPECT_NE(broken.LastError().find("frame.png"), std::string::npos);
}

TEST(SkinImages, SkinFolderFirstThenBasicAndNoEscape)
{
    ProgramFolder folder;
    SkinPainter painter;
    ASSERT_TRUE(painter.LoadBasicImages(folder.path()));
    fs::copy_file(folder.path() / "basic" / "expand.png", folder.path() / "skin" / "btn.png");
    ScopedPixelBuffer image;
    ASSERT_TRUE(painter.LoadSkinFile(image.get(), u"btn.png"));
    EXPECT_EQ(image->width, 32);  // expand.png: the skin folder wins
    EXPECT_EQ(image->height, 16);
    ASSERT_TRUE(painter.LoadSkinFile(image.get(), u"checkbox.png"));
    EXPECT_EQ(image->width, 80);  // only in basic
    EXPECT_FALSE(painter.LoadSkinFile(image.get(), u"nothing.png"));
    EXPECT_FALSE(painter.LoadSkinFile(image.get(), u"../basic/btn.png"));
    EXPECT_FALSE(painter.LoadSkinFile(image.get(), u"/etc/passwd"));
}

TEST(ResourceManagerStart, FullSetStartsAndWritesAFreshLog)
{
    ASSERT_TRUE(InitUiApplication());
    ProgramFolder folder;
    // A table with a log file name; the log of an earlier run is replaced.
    const std::u16string table = u"\xFEFF[StringTab]\r\n\"title\"=\"Dorvantis Pro\"\r\n\"logpath\"=\"run.log\"\r\n";
    std::string bytes;
    for (char16_t c : table) {
        bytes.push_back(static_cast<char>(c & 0xFF));
        bytes.push_back(static_cast<char>(c >> 8));
    }
    std::ofstream(folder.path() / "basic" / "resource.txt", std::ios::binary) << bytes;
    const fs::path data = folder.path() / "data";
    fs::create_directories(data);
    std::ofstream(data / "run.log") << "old run\r\n";

    ResourceManager manager;
    manager.SetDataFolder(data);
    uint32_t tick = 41;
    manager.SetTickSource([&] { return ++tick; });
    ASSERT_TRUE(manager.Init(folder.path())) << manager.LastError();
    EXPECT_EQ(std::u16string(manager.Text(u"title")), u"Dorvantis Pro");
    EXPECT_EQ(std::u16string(manager.Text(u"errmem")), u"Not enough memory.");
    EXPECT_EQ(std::u16string(manager.Text(u"errinit")), u"Can not init application.");
    EXPECT_TRUE(HasCustomCursor(IDC_GRAB));
    WriteLogLine(&manager, "Frame Created");
    std::ifstream in(data / "run.log", std::ios::binary);
    const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(log, "00000042 Image resource loaded.\r\n00000043 Resource loaded.\r\n00000044 Frame Created\r\n");
}

TEST(ResourceManagerStart, ShippedTableAndFailures)
{
    ASSERT_TRUE(InitUiApplication());
    {
        ResourceManager manager;
        ASSERT_TRUE(manager.Init(kProgramData)) << manager.LastError();
        EXPECT_EQ(std::u16string(manager.Text(u"title")), u"Dorvantis Pro");
        EXPECT_EQ(manager.logEnabled, 0);
        WriteLogLine(&manager, "nothing happens");
    }
    ProgramFolder folder;
    fs::remove(folder.path() / "basic" / "scrollbar.png");
    ResourceManager noImage;
    EXPECT_FALSE(noImage.Init(folder.path()));
    EXPECT_NE(noImage.LastError().find("scrollbar.png"), std::string::npos);
    // The start-up failure message in the shipped table's words.
    EXPECT_EQ(std::u16string(noImage.Text(u"errinit")), u"The program could not start. Please install it again.");

    fs::remove(folder.path() / "basic" / "resource.txt");
    ResourceManager noTable;
    EXPECT_FALSE(noTable.Init(folder.path()));
    EXPECT_EQ(std::u16string(noTable.Text(u"errinit")), u"Error init string");

    std::ofstream(folder.path() / "basic" / "resource.txt", std::ios::binary)
        << std::string("[\0S\0t\0r\0i\0n\0g\0T\0a\0b\0]\0\n\0\"\0k\0e\0y\0\"\0=\0\"\0\"\0\n\0", 42);
    ResourceManager malformed;
    std::u16string shown;
    malformed.SetMessageSink([&](const std::u16string& message) { shown = message; });
    EXPECT_FALSE(malformed.Init(folder.path()));
    EXPECT_EQ(shown, u"Error in parse string resource:'\"key\"=\"\"'");
}

TEST(GrabCursor, ClosedHandHasOutlineFillAndHotSpotInside)
{
    uint8_t andMask[128], xorMask[128];
    BuildGrabCursorMasks(andMask, xorMask);
    auto bit = [](const uint8_t* mask, int x, int y) { return (mask[y * 4 + x / 8] >> (7 - x % 8)) & 1; };
    int black = 0, white = 0;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x)
            if (!bit(andMask, x, y))
                (bit(xorMask, x, y) ? white : black) += 1;
    EXPECT_GT(black, 40);
    EXPECT_GT(white, 100);
    EXPECT_EQ(bit(andMask, kGrabCursorHotX, kGrabCursorHotY), 0);  // the hot spot is on the hand
    EXPECT_EQ(bit(xorMask, 0, 0) | !bit(andMask, 0, 0), 0);         // corners transparent
}

TEST(NinePartFrame, CornersKeepTheirSizeAndTheMiddleRepeats)
{
    ASSERT_TRUE(BuildBlendTables());
    // btn.png's geometry: 32 x 32 gives middle tiles of 10 and derived corners of 11 (right 11).
    ScopedPixelBuffer source, target;
    MakePositionImage(source.get(), 32, 32);
    ASSERT_TRUE(AllocBgra8Buffer(target.get(), 50, 40));
    ASSERT_TRUE(DrawNinePartFrame(target.get(), source.get(), 0, 0));
    struct Case {
        int column, sourceColumn;
    } columns[] = {{0, 0}, {10, 10}, {11, 11}, {20, 20}, {21, 11}, {30, 20}, {31, 11}, {38, 18}, {39, 21}, {49, 31}};
    for (const Case& c : columns)
        EXPECT_EQ(PackedPixelAt(target.get(), c.column, 5), PackedPixelAt(source.get(), c.sourceColumn, 5)) << c.column;
    struct RowCase {
        int row, sourceRow;
    } rows[] = {{0, 0}, {10, 10}, {11, 11}, {21, 11}, {28, 18}, {29, 21}, {39, 31}};
    for (const RowCase& c : rows)
        EXPECT_EQ(PackedPixelAt(target.get(), 3, c.row), PackedPixelAt(source.get(), 3, c.sourceRow)) << c.row;

    // Given corners: 64 wide with corner 5 gives a middle tile of (64 - 5 - 30) / 2 = 14, right 45.
    ScopedPixelBuffer wide, out;
    MakePositionImage(wide.get(), 64, 64);
    ASSERT_TRUE(AllocBgra8Buffer(out.get(), 100, 64));
    ASSERT_TRUE(DrawNinePartFrame(out.get(), wide.get(), 5, 5));
    EXPECT_EQ(PackedPixelAt(out.get(), 4, 0), PackedPixelAt(wide.get(), 4, 0));
    EXPECT_EQ(PackedPixelAt(out.get(), 19, 0), PackedPixelAt(wide.get(), 5, 0));
    EXPECT_EQ(PackedPixelAt(out.get(), 54, 0), PackedPixelAt(wide.get(), 12, 0));  // 5 + 49 mod 14
    EXPECT_EQ(PackedPixelAt(out.get(), 55, 0), PackedPixelAt(wide.get(), 19, 0));

    // The same size reproduces the source; a source smaller than its tiles is never read outside.
    ScopedPixelBuffer same;
    ASSERT_TRUE(AllocBgra8Buffer(same.get(), 32, 32));
    ASSERT_TRUE(DrawNinePartFrame(same.get(), source.get(), 0, 0));
    EXPECT_EQ(std::memcmp(same->data, source->data, source->byteCount), 0);
    ScopedPixelBuffer tiny, big;
    MakePositionImage(tiny.get(), 4, 3);
    ASSERT_TRUE(AllocBgra8Buffer(big.get(), 30, 30));
    ASSERT_TRUE(DrawNinePartFrame(big.get(), tiny.get(), 0, 0));
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 30; ++x) {
            const uint8_t* p = Bgra8PixelAddress(big.get(), x, y);
            ASSERT_TRUE(p[0] < 4 && p[1] < 3 && p[2] == 7);
        }
    ScopedPixelBuffer empty;
    EXPECT_FALSE(DrawNinePartFrame(big.get(), empty.get(), 0, 0));
}

TEST(NinePartFrame, ShippedButtonFrameTilesItsFlatMiddle)
{
    SkinPainter painter;
    ASSERT_TRUE(painter.LoadBasicImages(kProgramData));
    ScopedPixelBuffer button;
    ASSERT_TRUE(AllocBgra8Buffer(button.get(), 120, 30));
    ASSERT_TRUE(DrawNinePartFrame(button.get(), painter.ButtonImage(), 0, 0));
    // Corners stay transparent where the rounded source corner is, the middle is opaque fill.
    EXPECT_EQ(Bgra8PixelAddress(button.get(), 0, 0)[3], 0);
    EXPECT_EQ(Bgra8PixelAddress(button.get(), 119, 29)[3], 0);
    EXPECT_EQ(PackedPixelAt(button.get(), 60, 15), PackedPixelAt(painter.ButtonImage(), 16, 16));
    EXPECT_EQ(Bgra8PixelAddress(button.get(), 60, 15)[3], 255);
}

TEST(SkinBlends, ImageAndMaskBlendsFollowTheTables)
{
    ASSERT_TRUE(BuildBlendTables());
    const BlendTables& t = *BlendTablesIfBuilt();
    ScopedPixelBuffer target, source;
    Fill(target.get(), 4, 1, 10, 20, 30, 40);
    ASSERT_TRUE(AllocBgra8Buffer(source.get(), 3, 1));
    const uint8_t pixels[] = {200, 150, 100, 255, 200, 150, 100, 1, 200, 150, 100, 128};
    std::memcpy(source->data, pixels, sizeof pixels);

    RECT clip{0, 0, 0, 0};
    BlendImage(target.get(), source.get(), 1, 0, true, &clip, 256);
    EXPECT_EQ(clip.right, 4);  // an empty clip is the whole destination, written back
    const uint8_t* p = target->data;
    EXPECT_EQ(p[0], 10);  // left of the source: untouched
    EXPECT_EQ(p[4], 200);
    EXPECT_EQ(p[7], 255);
    EXPECT_EQ(p[8], t.T[1][200] + t.U[1][10]);  // alpha 1 at opacity 256: weight 1
    EXPECT_EQ(p[12], t.T[128][200] + t.U[128][10]);
    EXPECT_EQ(p[15], t.T[128][255] + t.U[128][40]);

    // Opacity 128 with source alpha 1: 128 <= 255, skipped; without blendAlpha the alpha stays.
    Fill(target.get(), 4, 1, 10, 20, 30, 40);
    BlendImage(target.get(), source.get(), 0, 0, false, nullptr, 128);
    EXPECT_EQ(target->data[0], t.T[127][200] + t.U[127][10]);
    EXPECT_EQ(target->data[3], 40);
    EXPECT_EQ(target->data[4], 10);

    // A mask paints its colour by the red channel's coverage; outside the clip nothing changes.
    ScopedPixelBuffer mask;
    Fill(mask.get(), 4, 1, 0, 0, 128, 0);
    Fill(target.get(), 4, 1, 0, 0, 0, 0);
    RECT half{0, 0, 2, 1};
    BlendColorByMask(target.get(), mask.get(), 0, 0, &half, 255, 0, 100);
    EXPECT_EQ(target->data[0], t.T[128][255]);
    EXPECT_EQ(target->data[2], t.T[128][100]);
    EXPECT_EQ(target->data[3], t.T[128][255]);
    EXPECT_EQ(target->data[8], 0);
}

TEST(SkinShapes, OutlinesTintsAndGradients)
{
    ASSERT_TRUE(BuildBlendTables());
    ScopedPixelBuffer image;
    Fill(image.get(), 6, 5, 0, 0, 0, 0);
    RECT rect{1, 1, 5, 4};
    DrawFrameRect(image.get(), &rect, 0xFF0000, 255);
    auto alphaAt = [&](int x, int y) { return Bgra8PixelAddress(image.get(), x, y)[3]; };
    EXPECT_EQ(alphaAt(1, 1), 0);  // corners are left out
    EXPECT_EQ(alphaAt(4, 3), 0);
    EXPECT_EQ(alphaAt(2, 1), 255);
    EXPECT_EQ(Bgra8PixelAddress(image.get(), 2, 1)[2], 255);
    EXPECT_EQ(alphaAt(1, 2), 255);
    EXPECT_EQ(alphaAt(4, 2), 255);
    EXPECT_EQ(alphaAt(2, 2), 0);  // inside untouched

    // Tint: alpha 255 makes transparent pixels opaque first; the image's edge columns stay.
    Fill(image.get(), 4, 1, 0, 0, 0, 0);
    RECT all{0, 0, 4, 1};
    FillRectBlend(image.get(), &all, 0x0000C8, 255);
    EXPECT_EQ(Bgra8PixelAddress(image.get(), 0, 0)[3], 0);
    EXPECT_EQ(Bgra8PixelAddress(image.get(), 1, 0)[0], 200);
    EXPECT_EQ(Bgra8PixelAddress(image.get(), 1, 0)[3], 255);
    EXPECT_EQ(Bgra8PixelAddress(image.get(), 3, 0)[3], 0);
    Fill(image.get(), 4, 1, 100, 100, 100, 102);
    FillRectBlend(image.get(), &all, 0x000000, 255);  // w = 255 * 102 / 255 = 102
    EXPECT_EQ(Bgra8PixelAddress(image.get(), 1, 0)[0], 100 - 100 * 102 / 255);

    // Gradient: linear from colour1 to colour2, and mode 1 from the middle to both ends.
    Fill(image.get(), 10, 1, 0, 0, 0, 0);
    DrawGradientLine(image.get(), {0, 0}, {8, 0}, 0x000000, 0x0000FF, 0, 1.0);
    EXPECT_EQ(Bgra8PixelAddress(image.get(), 0, 0)[0], 0);
    EXPECT_EQ(Bgra8PixelAddress(image.get(), 4, 0)[0], 127);  // k = 128: 255 * 128 >> 8
    EXPECT_EQ(Bgra8PixelAddress(image.get(), 4, 0)[3], 255);
    EXPECT_EQ(Bgra8PixelAddress(image.get(), 8, 0)[3], 0);  // up to, not including, the end
    DrawGradientLine(image.get(), {0, 0}, {8, 0}, 0x000000, 0x0000FF, 1, 1.0);
    EXPECT_EQ(Bgra8PixelAddress(image.get(), 4, 0)[0], 0);
    EXPECT_EQ(Bgra8PixelAddress(image.get(), 0, 0)[0], 254);
    ScopedPixelBuffer column;
    Fill(column.get(), 1, 4, 0, 0, 0, 0);
    DrawGradientLine(column.get(), {0, 2}, {0, -10}, 0xFFFFFF, 0xFFFFFF, 0, 1.0);  // upward, stops at the edge
    EXPECT_EQ(Bgra8PixelAddress(column.get(), 0, 0)[3], 255);
    EXPECT_EQ(Bgra8PixelAddress(column.get(), 0, 3)[3], 0);
}

TEST_F(SkinPainterTest, LineToDrawsAntialiasedLinesFromTheCurrentPoint)
{
    ScopedPixelBuffer image;
    Fill(image.get(), 12, 7, 0, 0, 0, 0);
    painter.MoveTo({2, 3});
    painter.LineTo(image.get(), {2, 3}, 0xFFFFFF, 10, false, 255);
    for (int i = 0; i < 12 * 7 * 4; ++i)
        ASSERT_EQ(image->data[i], 0);

    painter.LineTo(image.get(), {9, 3}, 0x0000FF, 10, false, 255);
    EXPECT_EQ(painter.CurrentPoint().x, 9);
    // On the line coverage 255 (channel 0 + 255 * 255 >> 8), one pixel off it coverage 1, two off
    // nothing; the full-coverage pixels beyond the end points are cut off.
    EXPECT_EQ(Bgra8PixelAddress(image.get(), 5, 3)[0], 254);
    EXPECT_EQ(Bgra8PixelAddress(image.get(), 5, 3)[3], 254);
    EXPECT_EQ(Bgra8PixelAddress(image.get(), 5, 2)[3], 0);  // (255 - 0) * 1 >> 8
    EXPECT_EQ(Bgra8PixelAddress(image.get(), 5, 1)[3], 0);
    EXPECT_EQ(Bgra8PixelAddress(image.get(), 2, 3)[3], 254);
    EXPECT_EQ(Bgra8PixelAddress(image.get(), 1, 3)[3], 0);
    EXPECT_EQ(Bgra8PixelAddress(image.get(), 10, 3)[3], 0);

    // Dashed: dashes of about 4 pixels alternate the colour with black.
    ScopedPixelBuffer dashed;
    Fill(dashed.get(), 20, 3, 50, 50, 50, 255);
    painter.MoveTo({0, 1});
    painter.LineTo(dashed.get(), {19, 1}, 0x0000FF, 10, true, 255);
    EXPECT_GT(Bgra8PixelAddress(dashed.get(), 1, 1)[0], 200);  // k = 0
    EXPECT_LT(Bgra8PixelAddress(dashed.get(), 4, 1)[0], 10);   // k = 1
    EXPECT_GT(Bgra8PixelAddress(dashed.get(), 9, 1)[0], 200);  // k = 2
}

TEST_F(SkinPainterTest, RectanglesAndEllipses)
{
    ScopedPixelBuffer image;
    Fill(image.get(), 20, 20, 0, 0, 0, 0);
    RECT rect{3, 3, 12, 9};
    painter.DrawRectLines(image.get(), &rect, 0xFFFFFF, 10, false);
    EXPECT_EQ(painter.CurrentPoint().x, 3);
    EXPECT_GT(Bgra8PixelAddress(image.get(), 7, 3)[3], 200);
    EXPECT_GT(Bgra8PixelAddress(image.get(), 12, 6)[3], 200);
    EXPECT_EQ(Bgra8PixelAddress(image.get(), 7, 6)[3], 0);

    ScopedPixelBuffer oval;
    Fill(oval.get(), 20, 20, 0, 0, 0, 0);
    RECT backwards{16, 14, 4, 2};
    const int colour = 0xFFFFFF;
    painter.DrawEllipse(oval.get(), &backwards, &colour);
    EXPECT_EQ(backwards.left, 4);
    EXPECT_EQ(backwards.bottom, 14);
    EXPECT_GT(Bgra8PixelAddress(oval.get(), 16, 8)[3], 100);  // rightmost point (angle 0)
    EXPECT_GT(Bgra8PixelAddress(oval.get(), 10, 14)[3], 100);  // bottom
    EXPECT_EQ(Bgra8PixelAddress(oval.get(), 10, 8)[3], 0);    // centre empty
    RECT flat{0, 5, 10, 5};
    const int count = fake.measures;
    painter.DrawEllipse(oval.get(), &flat, &colour);
    EXPECT_EQ(count, fake.measures);
}

TEST_F(SkinPainterTest, RenderTextCutsToTheLimit)
{
    struct Case {
        const char16_t* text;
        int size, maxWidth;
        std::u16string drawn;
        int width, height, cut;
    } cases[] = {
        {u"abcd", 14, 0, u"abcd", 28, 14, 0},
        {u"abcd", 14, 29, u"abcd", 28, 14, 0},
        {u"abcdefghij", 14, 40, u"abc..", 35, 14, 1},    // 70 wide: heads with ".." until < 40
        {u"abcde", 14, 35, u"ab..", 28, 14, 1},          // exactly as wide as the limit is too wide
        {u"abcdefghij", 14, 20, u"..", 14, 14, 1},       // a limit of 31 or less: ".."
        {u"abcd", 14, 28, u"..", 14, 14, 1},
        {u"abcdefghij", 16, 65, u"abcdefghij", 60, 12, 0},  // too wide at 16, fits at 12
        {u"abcdefghij", 16, 50, u"abcdef..", 48, 12, 1},    // cut only when even 12 does not fit
        {u"abcdefghij", 14, 50, u"abcde..", 49, 14, 1},
    };
    for (const Case& c : cases) {
        ScopedPixelBuffer out;
        int cut = -1;
        fake.drawn.clear();
        ASSERT_TRUE(painter.RenderText(c.text, out.get(), nullptr, c.size, c.maxWidth, &cut)) << Utf16ToUtf8(c.text);
        ASSERT_FALSE(fake.drawn.empty());
        EXPECT_EQ(fake.drawn.back(), c.drawn) << Utf16ToUtf8(c.text) << " limit " << c.maxWidth;
        EXPECT_EQ(cut, c.cut) << Utf16ToUtf8(c.text) << " limit " << c.maxWidth;
        EXPECT_EQ(out->width, c.width) << Utf16ToUtf8(c.text);
        EXPECT_EQ(out->height, c.height);
    }
    EXPECT_EQ(fake.lastFont.face, u"Tahoma");

    // One character too wide gives a single space; the caller's font is not retried smaller.
    TextFont big;
    big.face = u"Tahoma";
    big.size = 40;
    ScopedPixelBuffer out;
    fake.drawn.clear();
    ASSERT_TRUE(painter.RenderTextWithFont(big, u"W", out.get(), 35));
    EXPECT_EQ(fake.drawn.back(), u" ");
    EXPECT_EQ(out->width, 20);
    EXPECT_EQ(out->height, 40);
    big.italic = true;  // room for the slant: a third more
    ASSERT_TRUE(painter.RenderTextWithFont(big, u"ab", out.get(), 0));
    EXPECT_EQ(out->width, 40 + 13);
}

TEST_F(SkinPainterTest, RenderedTextIsWhiteCoverage)
{
    ScopedPixelBuffer out;
    ASSERT_TRUE(painter.RenderText(u"ab", out.get(), u"Verdana", 10, 0, nullptr));
    EXPECT_EQ(fake.lastFont.face, u"Verdana");
    EXPECT_EQ(out->width, 10);
    const uint8_t* inside = Bgra8PixelAddress(out.get(), 1, 2);
    const uint8_t* gap = Bgra8PixelAddress(out.get(), 4, 2);
    EXPECT_EQ(inside[0], 200);
    EXPECT_EQ(inside[2], 200);
    EXPECT_EQ(inside[3], 200);
    EXPECT_EQ(gap[3], 0);

    ASSERT_TRUE(painter.RenderText(u"", out.get(), nullptr, 0, 0, nullptr));
    EXPECT_EQ(out->width, 1);
    EXPECT_EQ(out->height, kDefaultTextSize);
    EXPECT_EQ(out->data[3], 0);

    // Very long texts keep 1021 characters and ".."; nothing is wider than the work image.
    fake.drawn.clear();
    ASSERT_TRUE(painter.RenderText(std::u16string(3000, u'a'), out.get(), nullptr, 2, 0, nullptr));
    EXPECT_LE(out->width, kTextWorkWidth);
    EXPECT_EQ(fake.drawn.back().size(), 1021u + 2);
}

TEST_F(SkinPainterTest, WordWrapBreaksBeforeTheLastBreakCharacter)
{
    struct Case {
        const char16_t* line;
        int wrap;
        std::vector<std::u16string> segments;
    } cases[] = {
        // size 10: 5 pixels a character.
        {u"one two three", 40, {u"one two", u"three"}},                // the space is in neither segment
        {u"one   two three", 40, {u"one", u"two", u"three"}},          // nor are several
        {u"one well-lit pier", 50, {u"one", u"well-lit", u"pier"}},    // '-' is no break: the word stays whole
        {u"  ab cd", 30, {u"  ab", u"cd"}},                            // the line's own blanks stay
        {u"abcdefghijkl", 40, {u"abcdefg", u"hijkl"}},                  // no break: before the 8th char
        {u"ab,cd-ef:gh", 30, {u"ab,cd", u"-ef", u":gh"}},               // ',' is no break, ':' is
        {u"abcdefg", 35, {u"abcdef", u"g"}},                            // exactly the width is too wide
        {u"a\u4e00\u4e01\u4e02\u4e03\u4e04\u4e05\u4e06b", 20, {u"a\u4e00\u4e01", u"\u4e02\u4e03\u4e04", u"\u4e05\u4e06b"}},
        {u"short", 100, {u"short"}},
        // An address is not split at its "://": the line breaks before it.
        {u"open: https://a.b/c", 80, {u"open:", u"https://a.b/c"}},
    };
    for (const Case& c : cases) {
        const std::u16string line = c.line;
        std::vector<std::u16string> got;
        for (const auto& [from, to] : painter.WrapSegments(line, c.wrap, 10))
            got.push_back(line.substr(from, to - from));
        EXPECT_EQ(got, c.segments) << Utf16ToUtf8(c.line);
    }
    EXPECT_TRUE(IsWrapBreak(u' '));
    EXPECT_TRUE(IsWrapBreak(u';'));
    EXPECT_FALSE(IsWrapBreak(u'/'));
    EXPECT_FALSE(IsWrapBreak(u'\u00e9'));
    EXPECT_TRUE(IsWrapBreak(u'\u0201'));
    EXPECT_FALSE(IsWrapBreak(u'\u0200'));
}

// Line breaks make lines; a backslash is drawn as written, whatever follows it.
TEST_F(SkinPainterTest, MultilineTextSplitsAtLineBreaksAndDrawsBackslashesAsWritten)
{
    ScopedPixelBuffer out;
    fake.drawn.clear();
    ASSERT_TRUE(painter.RenderMultilineText(out.get(), u"first\nC:\\new\r\n\\n\\x\\", 0, 10));
    const std::vector<std::u16string> lines = {u"first", u"C:\\new", u"\\n\\x\\"};
    EXPECT_EQ(fake.drawn, lines);
    EXPECT_EQ(out->height, 30);
    EXPECT_EQ(out->width, 30);
    EXPECT_EQ(Bgra8PixelAddress(out.get(), 1, 12)[3], 200);  // second line, first character
    EXPECT_EQ(Bgra8PixelAddress(out.get(), 27, 2)[3], 0);    // right of the shorter first line

    // Wrapped lines and the text's own line breaks together: each line starts with its word.
    fake.drawn.clear();
    ASSERT_TRUE(painter.RenderMultilineText(out.get(), u"one two three\nfour five", 40, 10));
    EXPECT_EQ(fake.drawn, (std::vector<std::u16string>{u"one two", u"three", u"four", u"five"}));
    EXPECT_EQ(out->height, 40);
    EXPECT_EQ(out->width, 35);

    ASSERT_TRUE(painter.RenderMultilineText(out.get(), u"", 0, 10));
    EXPECT_EQ(out->width, 1);
    EXPECT_EQ(out->height, 1);
}

TEST_F(SkinPainterTest, AlignedTextIsPlacedAndClippedInItsRectangle)
{
    ScopedPixelBuffer target;
    Fill(target.get(), 60, 30, 0, 0, 0, 0);
    RECT rect{10, 5, 50, 25};  // 40 x 20
    ASSERT_TRUE(painter.DrawTextAligned(target.get(), u"ab", 10, &rect, 0xFF0000, 1, 1));
    // "ab" is 10 x 10: centred at x = 10 + 15, y = 5 + 5.
    EXPECT_EQ(Bgra8PixelAddress(target.get(), 24, 10)[3], 0);
    EXPECT_GT(Bgra8PixelAddress(target.get(), 25, 10)[3], 0);
    EXPECT_GT(Bgra8PixelAddress(target.get(), 25, 10)[2], 0);
    EXPECT_EQ(Bgra8PixelAddress(target.get(), 25, 10)[0], 0);
    EXPECT_EQ(Bgra8PixelAddress(target.get(), 25, 9)[3], 0);

    Fill(target.get(), 60, 30, 0, 0, 0, 0);
    ASSERT_TRUE(painter.DrawTextAligned(target.get(), u"ab", 10, &rect, 0xFFFFFF, 2, 2));
    EXPECT_GT(Bgra8PixelAddress(target.get(), 40, 24)[3], 0);
    EXPECT_EQ(Bgra8PixelAddress(target.get(), 39, 24)[3], 0);
    // A text wider than the rectangle is cut to it and never painted outside.
    Fill(target.get(), 60, 30, 0, 0, 0, 0);
    ASSERT_TRUE(painter.DrawTextAligned(target.get(), u"abcdefghijklmnop", 10, &rect, 0xFFFFFF, 0, 0));
    EXPECT_EQ(fake.drawn.back(), u"abcde..");
    for (int x = 50; x < 60; ++x)
        EXPECT_EQ(Bgra8PixelAddress(target.get(), x, 8)[3], 0);
}

TEST(SystemTextRenderer, DrawsDejaVuCoverageWithinTheCellHeight)
{
    ASSERT_TRUE(InitUiApplication());
    ASSERT_TRUE(BuildBlendTables());
    SkinPainter painter;
    painter.SetTextRenderer(&SystemTextRenderer());
    ScopedPixelBuffer wide, narrow;
    ASSERT_TRUE(painter.RenderText(u"Dorvantis Pro", wide.get(), nullptr, 14, 0, nullptr));
    ASSERT_TRUE(painter.RenderText(u"Dor", narrow.get(), nullptr, 14, 0, nullptr));
    EXPECT_LE(wide->height, 14);
    EXPECT_GT(wide->height, 8);
    EXPECT_GT(wide->width, narrow->width);
    int covered = 0, partial = 0;
    for (int i = 0; i < wide->width * wide->height; ++i) {
        const uint8_t* p = wide->data + i * 4;
        ASSERT_TRUE(p[0] == p[3] && p[1] == p[3] && p[2] == p[3]);
        covered += p[3] != 0;
        partial += p[3] != 0 && p[3] != 255;
    }
    EXPECT_GT(covered, 30);
    EXPECT_GT(partial, 0);  // greyscale antialiasing
    // "Tahoma" and "MS Shell Dlg" are DejaVu Sans Condensed here.
    ScopedPixelBuffer tahoma, dejavu, shell;
    ASSERT_TRUE(painter.RenderText(u"Album 2024", tahoma.get(), u"Tahoma", 16, 0, nullptr));
    ASSERT_TRUE(painter.RenderText(u"Album 2024", dejavu.get(), u"DejaVu Sans Condensed", 16, 0, nullptr));
    ASSERT_TRUE(painter.RenderText(u"Album 2024", shell.get(), u"MS Shell Dlg", 16, 0, nullptr));
    ASSERT_EQ(tahoma->byteCount, dejavu->byteCount);
    EXPECT_EQ(std::memcmp(tahoma->data, dejavu->data, tahoma->byteCount), 0);
    ASSERT_EQ(shell->byteCount, dejavu->byteCount);
    EXPECT_EQ(std::memcmp(shell->data, dejavu->data, shell->byteCount), 0);
    int cut = 0;
    ASSERT_TRUE(painter.RenderText(u"Dorvantis Pro", wide.get(), nullptr, 14, 40, &cut));
    EXPECT_EQ(cut, 1);
    EXPECT_LT(wide->width, 40);
}
}  // namespace skin_painter_test
