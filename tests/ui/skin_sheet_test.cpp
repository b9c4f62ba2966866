// The basic skin drawn in a real window at scale 1 and 2: a sprite paints the window frame, a
// button with its caption, every glyph of the table, the digit strips, a panel frame with wrapped
// text and a few shapes; the presented frame must hold the generator's pixels where they were
// drawn. With DV_SCREENSHOT_DIR set, the presented frames are also saved there as PNG files.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "formats/pixel_file.h"
#include "ui/resource_manager.h"
#include "ui/skin_constants.h"
#include "ui/skin_drawing.h"
#include "ui/skin_painter.h"
#include "ui_test_support.h"

namespace skin_sheet_test {
namespace {

constexpr int kGlyphRowY = 60;
constexpr int kGlyphPitch = 44;

int GlyphX(int index)
{
    return 10 + (index % 11) * kGlyphPitch;
}
int GlyphY(int index)
{
    return kGlyphRowY + (index / 11) * 46;
}

class SkinSheetSprite : public CDialogControl {
public:
    explicit SkinSheetSprite(SkinPainter* painter) : painter_(painter) {}
    bool CanFocus() override { return false; }
    bool Draw(DWORD) override
    {
        if (!dirty.load() || !backBuffer.data)
            return false;
        PixelBuffer* canvas = &backBuffer;
        DrawNinePartFrame(canvas, painter_->FrameImage(), 0, 0);
        ScopedPixelBuffer title;
        if (painter_->RenderText(u"Dorvantis Pro", title.get(), nullptr, 14, 0, nullptr))
            BlendColorByMask(canvas, title.get(), 8, 4, nullptr, 235, 235, 235);

        ScopedPixelBuffer button;
        if (AllocBgra8Buffer(button.get(), 140, 28) && DrawNinePartFrame(button.get(), painter_->ButtonImage(), 0, 0)) {
            RECT clip{0, 0, 0, 0};
            BlendImage(canvas, button.get(), 10, 26, true, &clip, 256);
            RECT caption{10, 26, 150, 54};
            painter_->DrawTextAligned(canvas, u"Open photo", 14, &caption, 0xEBEBEB, 1, 1);
        }
        for (int i = 0; i < kGlyphCount; ++i) {
            RECT clip{0, 0, 0, 0};
            const PixelBuffer* glyph = painter_->Glyph(i);
            if (i >= kGlyphSubMenuArrow && i <= kGlyphBullet)
                BlendColorByMask(canvas, glyph, GlyphX(i), GlyphY(i), nullptr, 235, 235, 235);
            else
                BlendImage(canvas, glyph, GlyphX(i), GlyphY(i), true, &clip, 256);
        }
        for (int i = 0; i < kDigitCellCount; ++i)
            BlendColorByMask(canvas, painter_->DigitStrip().images[i], 10 + i * kDigitCellWidth, 160, nullptr, 220, 220, 220);
        for (int i = 0; i < kSmallDigitCellCount; ++i)
            BlendColorByMask(canvas, painter_->SmallDigitStrip().images[i], 250 + i * 6, 170, nullptr, 220, 220, 220);

        ScopedPixelBuffer panel;
        if (AllocBgra8Buffer(panel.get(), 200, 90) && DrawNinePartFrame(panel.get(), painter_->RoundFrameImage(), 0, 0)) {
            RECT clip{0, 0, 0, 0};
            BlendImage(canvas, panel.get(), 10, 200, true, &clip, 256);
            ScopedPixelBuffer text;
            if (painter_->RenderMultilineText(text.get(), u"Skin images, glyphs and text\nwrapped inside a rounded panel frame",
                                              180, 12))
                BlendColorByMask(canvas, text.get(), 20, 210, nullptr, 235, 235, 235);
        }
        ScopedPixelBuffer bar;
        if (AllocBgra8Buffer(bar.get(), 17, 90) && DrawNinePartFrame(bar.get(), painter_->ScrollBarImage(), 0, 0)) {
            RECT clip{0, 0, 0, 0};
            BlendImage(canvas, bar.get(), 220, 200, true, &clip, 256);
        }
        ScopedPixelBuffer strip;
        if (AllocBgra8Buffer(strip.get(), 200, 24) && DrawNinePartFrame(strip.get(), painter_->TabTitleImage(), 0, 0)) {
            RECT clip{0, 0, 0, 0};
            BlendImage(canvas, strip.get(), 250, 200, true, &clip, 256);
        }
        RECT box{260, 240, 360, 280};
        painter_->DrawRectLines(canvas, &box, 0x3D8BFD, 20, false);
        RECT oval{380, 235, 460, 285};
        const int colour = 0xE6E6E6;
        painter_->DrawEllipse(canvas, &oval, &colour);
        painter_->MoveTo({260, 290});
        painter_->LineTo(canvas, {460, 290}, 0xE6E6E6, 10, true, 255);
        RECT whole{0, 0, 0, 0};
        InvalidateRect(&whole, 1);
        return true;
    }

private:
    SkinPainter* painter_;
};

class SkinSheetTest : public UiTest {
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        ASSERT_TRUE(painter.LoadBasicImages(DV_PROGRAM_DATA)) << painter.LastError();
    }

    void CheckSheet(int dpi, int scale, const char* name)
    {
        TestWindow window(HeadlessOptions(520, 310, dpi));
        OpenWindow(window, 520 * scale, 310 * scale);
        ASSERT_EQ(window.Scale(), static_cast<double>(scale));
        SkinSheetSprite sheet(&painter);
        AddTopLevel(window, sheet, {0, 0, 520, 310}, 1);
        FrameAndPaint(window);

        // The bottom-right device pixel of each enlarged block is the logical pixel itself.
        ScopedPixelBuffer frame;
        ASSERT_TRUE(window.host().presenter().CopyFrame(frame));
        ASSERT_EQ(frame->width, 520 * scale);
        auto presented = [&](int x, int y) { return PixelAt(frame, x * scale + scale - 1, y * scale + scale - 1); };
        auto source = [](const PixelBuffer* image, int x, int y) { return PixelAt(image, x, y); };
        // Checked box (glyph 1): its opaque accent fill.
        const PixelBuffer* checked = painter.Glyph(kGlyphCheckBox + 1);
        EXPECT_EQ(presented(GlyphX(1) + 4, GlyphY(1) + 10), source(checked, 4, 10));
        EXPECT_EQ(source(checked, 4, 10).a, 255);
        // Selected radio button (glyph 7): its centre dot.
        EXPECT_EQ(presented(GlyphX(7) + 10, GlyphY(7) + 10), source(painter.Glyph(kGlyphRadio + 1), 10, 10));
        // Pressed framed item (glyph 21): its flat middle.
        EXPECT_EQ(presented(GlyphX(21) + 20, GlyphY(21) + 20), source(painter.Glyph(kGlyphFramedItemPressed), 20, 20));
        // The window frame's title band and body.
        EXPECT_EQ(presented(300, 10), source(painter.FrameImage(), 30, 10));
        EXPECT_EQ(presented(500, 150), source(painter.FrameImage(), 30, 40));
        // The button's flat middle away from its caption.
        EXPECT_EQ(presented(14, 40), source(painter.ButtonImage(), 4, 14));
        // Rendered text reached the window: something light in the title's place.
        int lit = 0;
        for (int x = 8; x < 100; ++x)
            lit += presented(x, 10).g > 120;
        EXPECT_GT(lit, 5);

        if (const char* folder = std::getenv("DV_SCREENSHOT_DIR")) {
            std::error_code error;
            std::filesystem::create_directories(folder, error);
            EXPECT_TRUE(SaveBgra8Image(frame, std::filesystem::path(folder) / name, false));
        }
        window.ForgetTopLevel(&sheet);
    }

    SkinPainter painter;
};

}  // namespace

TEST_F(SkinSheetTest, BasicSkinIsDrawnAtScaleOne)
{
    CheckSheet(96, 1, "skin_sheet_scale1.png");
}

TEST_F(SkinSheetTest, BasicSkinIsDrawnAtScaleTwo)
{
    CheckSheet(192, 2, "skin_sheet_scale2.png");
}

// The window's creation loads the resources: the shipped set starts; without a basic image the
// window is not created and the user sees the text of "errinit".
TEST_F(SkinSheetTest, WindowStartsWithTheShippedSetAndRefusesAMissingImage)
{
    std::vector<std::u16string> shown;
    Resources.SetMessageSink([&](const std::u16string& message) { shown.push_back(message); });
    {
        RenderWindowOptions options = HeadlessOptions(200, 100);
        options.loadResources = true;
        options.programFolder = DV_PROGRAM_DATA;
        TestWindow window(options);
        EXPECT_TRUE(window.CreateAndInitialise(u"start"));
        EXPECT_EQ(std::u16string(Resources.Text(u"title")), u"Dorvantis Pro");
        EXPECT_TRUE(shown.empty());
        window.DestroyWindow();
        PumpMessagesUntilIdle();
    }
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / "dv_skin_start_missing";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    std::filesystem::copy(std::filesystem::path(DV_PROGRAM_DATA) / "basic", folder / "basic",
                          std::filesystem::copy_options::recursive);
    std::filesystem::remove(folder / "basic" / "indicator.png");
    {
        RenderWindowOptions options = HeadlessOptions(200, 100);
        options.loadResources = true;
        options.programFolder = folder;
        TestWindow window(options);
        EXPECT_FALSE(window.CreateAndInitialise(u"start"));
        ASSERT_FALSE(shown.empty());
        EXPECT_EQ(shown.back(), u"The program could not start. Please install it again.");  // the shipped text
        PumpMessagesUntilIdle();
    }
    std::filesystem::remove_all(folder);
    Resources.SetMessageSink(nullptr);
}
}  // namespace skin_sheet_test
