// The picture demo dialog with real clicks offscreen: its size follows the picture with and without
// an explanation line, the OK and close buttons sit where the layout puts them, the picture is shown
// as it is, and a missing, broken or over-long picture path shows nothing.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "formats/pixel_file.h"
#include "support/image_fixtures.h"
#include "ui/pic_demo.h"
#include "dialog_test_support.h"

namespace pic_demo_test {
namespace {

namespace fs = std::filesystem;

class PicDemoTest : public DialogTest {
protected:
    void SetUp() override
    {
        DialogTest::SetUp();
        folder = fs::temp_directory_path() / ("dv_pic_demo_" + std::to_string(::getpid()));
        fs::create_directories(folder);
    }
    void TearDown() override
    {
        fs::remove_all(folder);
        DialogTest::TearDown();
    }
    CPicDemoDlg* Demo()
    {
        return window->popupStack.empty() ? nullptr : dynamic_cast<CPicDemoDlg*>(window->popupStack.back());
    }
    fs::path folder;
};

struct Shown {
    RECT dialog{}, ok{}, close{}, explanation{};
    bool hasExplanation = false;
    int mismatchedPixels = -1;
};

bool SameRect(const RECT& a, const RECT& b)
{
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

TEST_F(PicDemoTest, TheDialogTakesThePicturesSizeAndKeepsOkThirtyPixelsAboveItsBottom)
{
    ScopedPixelBuffer pattern;
    ASSERT_TRUE(MakePatternBgra8(pattern, 200, 120));
    for (int i = 0; i < pattern->pixelCount; ++i)
        pattern->data[4 * i + 3] = 255;
    const fs::path fixture = folder / "pattern.png";
    ASSERT_TRUE(SaveBgra8Image(pattern, fixture, false));
    ScopedPixelBuffer stroke;
    const fs::path skinPicture = Resources.painter.SkinPath(u"strokedemo.jpg");
    ASSERT_TRUE(LoadBgra8Image(stroke, skinPicture));

    struct Case {
        const fs::path* picture;
        const PixelBuffer* pixels;
        const char16_t* explanation;
        bool closeWithButton;
    } cases[] = {
        {&fixture, pattern.get(), u"Draw inside, then outside", false},
        {&fixture, pattern.get(), nullptr, false},
        {&skinPicture, stroke.get(), nullptr, true},
    };
    std::vector<Shown> seen;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.picture->filename().string());
        Shown shown;
        ScriptedResponder responder;
        responder.AtDepth(1, [&] {
            CPicDemoDlg* demo = Demo();
            ASSERT_NE(demo, nullptr);
            shown.dialog = demo->rect.Load();
            shown.ok = demo->GetControl(1)->rect.Load();
            shown.close = demo->closeButton.rect.Load();
            {
                std::lock_guard<std::recursive_mutex> guard(demo->lock);
                shown.hasExplanation = std::find(demo->children.begin(), demo->children.end(), &demo->explanationLine) !=
                                       demo->children.end();
            }
            shown.explanation = demo->explanationLine.rect.Load();
            // The picture is shown unchanged at (10, 40), even where the dialog is see-through.
            for (int i = 0; i < 3; ++i)
                FrameAndPaint(*window, clock.now += 50);
            ScopedPixelBuffer frame;
            ASSERT_TRUE(WaitPumping([&] { return window->host().presenter().CopyFrame(frame); }));
            shown.mismatchedPixels = 0;
            for (int y = 0; y < c.pixels->height; y += 7)
                for (int x = 0; x < c.pixels->width; x += 7) {
                    const uint8_t* want = Bgra8PixelAddress(c.pixels, x, y);
                    const uint8_t* got = Bgra8PixelAddress(frame.get(), shown.dialog.left + 10 + x, shown.dialog.top + 40 + y);
                    shown.mismatchedPixels += !std::equal(want, want + 3, got);
                }
            ClickSprite(c.closeWithButton ? static_cast<CSprite*>(&demo->closeButton) : demo->GetControl(1));
            if (!WaitPumping([&] { return demo->EndCode() != 0; })) {
                ADD_FAILURE() << "the button did not end the dialog";
                demo->EndDialog(99);
            }
        });
        EXPECT_EQ(ShowDemoPicture(*c.picture, u"Demonstration", c.explanation), c.closeWithButton ? 2 : 1);
        EXPECT_TRUE(responder.Done());
        EXPECT_EQ(ModalDialogDepth.load(), 0);

        const int pw = c.pixels->width, ph = c.pixels->height;
        const int w = pw + 20, h = ph + (c.explanation ? 100 : 80);
        const RECT& d = shown.dialog;
        EXPECT_EQ(d.right - d.left, w);
        EXPECT_EQ(d.bottom - d.top, h);
        // The dialog keeps the centre of the template's centred rectangle: the window's centre.
        EXPECT_LE(std::abs((d.left + d.right) / 2 - kWidth / 2), 1);
        EXPECT_LE(std::abs((d.top + d.bottom) / 2 - kHeight / 2), 1);
        EXPECT_TRUE(SameRect(shown.ok, {w / 2 - 50, h - 30, w / 2 + 50, h - 10}));
        EXPECT_TRUE(SameRect(shown.close, {pw - 7, 7, pw + 13, 27}));
        EXPECT_EQ(shown.hasExplanation, c.explanation != nullptr);
        if (c.explanation)
            EXPECT_TRUE(SameRect(shown.explanation, {10, h - 50, 10 + pw, h - 30}));
        EXPECT_EQ(shown.mismatchedPixels, 0);
        seen.push_back(shown);
    }
    // Without the explanation the same picture's dialog is 20 px lower.
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ((seen[0].dialog.bottom - seen[0].dialog.top) - (seen[1].dialog.bottom - seen[1].dialog.top), 20);
}

TEST_F(PicDemoTest, AMissingBrokenOrOverlongPictureShowsNothing)
{
    const fs::path broken = folder / "broken.jpg";
    std::FILE* file = std::fopen(broken.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fputs("\xFF\xD8 not really a picture", file);
    std::fclose(file);
    const fs::path real = Resources.painter.SkinPath(u"freecropdemo.jpg");
    const fs::path overlong = real.parent_path() / (std::string(1100, 'a') + ".jpg");
    for (const fs::path& path : {folder / "missing.jpg", broken, overlong, fs::path()}) {
        bool opened = false;
        ScriptedResponder responder;
        responder.AtDepth(1, [&] {
            opened = true;
            Key(Qt::Key_Escape);
        });
        EXPECT_EQ(ShowDemoPicture(path, u"Demonstration", u"text"), 0) << path.string().substr(0, 80);
        PumpMessagesUntilIdle();
        EXPECT_FALSE(opened);
        EXPECT_TRUE(window->popupStack.empty());
        EXPECT_EQ(ModalDialogDepth.load(), 0);
    }
}

}  // namespace
}  // namespace pic_demo_test
