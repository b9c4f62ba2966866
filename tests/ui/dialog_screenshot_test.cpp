// A message box and a dialog with every kind of control the factory builds, drawn in the window and
// checked in the presented frame. With DV_SCREENSHOT_DIR set (the run under a virtual X server),
// the frames are saved there as PNG files for a look.
#include <cstdlib>
#include <filesystem>

#include "formats/pixel_file.h"
#include "ui/check_box.h"
#include "ui/edit_sprite.h"
#include "ui/message_box.h"
#include "ui/skin_constants.h"
#include "ui/slider_sprite.h"
#include "dialog_test_support.h"

namespace dialog_screenshot_test {
namespace {

class DialogScreens : public DialogTest {
protected:
    // Paints a few frames, then returns the presented frame (saved when screenshots are asked for).
    void Capture(const char* name, ScopedPixelBuffer& frame)
    {
        for (int i = 0; i < 3; ++i)
            FrameAndPaint(*window, clock.now += 50);
        ASSERT_TRUE(WaitPumping([&] { return window->host().presenter().CopyFrame(frame); }));
        if (const char* folder = std::getenv("DV_SCREENSHOT_DIR")) {
            std::error_code error;
            std::filesystem::create_directories(folder, error);
            EXPECT_TRUE(SaveBgra8Image(frame, std::filesystem::path(folder) / name, false));
        }
    }
    // Pixels of a rectangle (window coordinates) that differ from the window's black background.
    static int LitPixels(const PixelBuffer* frame, RECT r)
    {
        int lit = 0;
        for (int y = r.top; y < r.bottom; ++y)
            for (int x = r.left; x < r.right; ++x) {
                const Bgra p = PixelAt(frame, x, y);
                lit += p.r + p.g + p.b > 60;
            }
        return lit;
    }
};

}  // namespace

TEST_F(DialogScreens, MessageBoxWithIconTextAndButtons)
{
    ScopedPixelBuffer frame;
    RECT boxRect{}, yesRect{}, iconRect{};
    ScriptedResponder responder;
    responder.AtDepth(1, [&] {
        auto* box = dynamic_cast<CSMessageDlg*>(window->popupStack.back());
        ASSERT_NE(box, nullptr);
        boxRect = box->rect.Load();
        const RECT yes = box->GetControl(kMessageYesId)->rect.Load();
        yesRect = {boxRect.left + yes.left, boxRect.top + yes.top, boxRect.left + yes.right, boxRect.top + yes.bottom};
        iconRect = {boxRect.left + 10, boxRect.top + 40, boxRect.left + 74, boxRect.top + 104};
        Capture("message_box.png", frame);
        Key(Qt::Key_Y, Qt::NoModifier, "y");
    });
    EXPECT_EQ(ShowMessageBox(u"The photo has changed.\nSave the changes before closing?", kMessageIconWarning,
                             kMessageButtonsYesNo),
              kMessageYesId);
    ASSERT_NE(frame->data, nullptr);
    // The box covers its rectangle and nothing outside it; icon and buttons are drawn.
    EXPECT_GT(LitPixels(frame, {boxRect.left + 5, boxRect.top + 5, boxRect.right - 5, boxRect.bottom - 5}), 10000);
    EXPECT_EQ(LitPixels(frame, {0, 0, boxRect.left - 2, kHeight}), 0);
    EXPECT_GT(LitPixels(frame, iconRect), 1000);
    EXPECT_GT(LitPixels(frame, yesRect), 300);
}

TEST_F(DialogScreens, DialogWithEveryControlKind)
{
    SetDialogTemplates(nullptr);
    auto set = std::make_unique<DialogTemplateSet>(*DialogTemplates());
    std::string error;
    DialogTemplateSet extra;
    ASSERT_TRUE(ParseDialogTemplates("DIALOG 310 \"title\" 260 150\n"
                                     "CONTROL \"Static\" 1100 \"Width and height of the new canvas:\" 10 8 240 10\n"
                                     "CONTROL \"Edit\" 1101 \"1920\" 10 22 100 14\n"
                                     "CONTROL \"Static\" 1102 \"\" 10 44 240 1\n"
                                     "CONTROL \"Button\" 1103 \"#CKeep the proportions\" 10 52 160 14\n"
                                     "CONTROL \"Button\" 1104 \"#RPixels\" 10 70 80 14\n"
                                     "CONTROL \"Button\" 1105 \"#RPercent\" 100 70 80 14\n"
                                     "CONTROL \"Button\" 1106 \"Reset\" 10 100 60 14\n"
                                     "CONTROL \"msctls_trackbar32\" 1107 \"\" 80 96 170 22\n"
                                     "CONTROL \"Button\" 1 \"OK\" 140 128 50 14\n"
                                     "CONTROL \"Button\" 2 \"Cancel\" 200 128 50 14\n"
                                     "END\n",
                                     &extra, &error))
        << error;
    set->dialogs.push_back(extra.dialogs[0]);
    SetDialogTemplates(std::move(set));

    CDialogSprite dialog;
    RECT r{0, 0, 0, 0};
    ASSERT_TRUE(dialog.Create(310, &r));
    ScopedPixelBuffer frame;
    RECT checkRect{}, editRect{}, sliderRect{};
    ScriptedResponder responder;
    responder.AtDepth(1, [&] {
        auto* keep = dynamic_cast<CSCheckBox*>(dialog.GetControl(1103));
        auto* pixels = dynamic_cast<CSRatioButton*>(dialog.GetControl(1104));
        auto* field = dynamic_cast<CEditSprite*>(dialog.GetControl(1101));
        auto* amount = dynamic_cast<CSliderSprite*>(dialog.GetControl(1107));
        ASSERT_TRUE(keep && pixels && field && amount);
        amount->SetRange(0, 100, 40, 1, u"%");
        sliderRect = amount->rect.Load();
        sliderRect = {r.left + sliderRect.left, r.top + sliderRect.top, r.left + sliderRect.right,
                      r.top + sliderRect.bottom};
        ClickSprite(keep);
        ClickSprite(pixels);
        ClickSprite(field);
        Key(Qt::Key_End);
        Key(Qt::Key_0, Qt::NoModifier, "0");
        EXPECT_EQ(std::u16string(field->GetTextPointer()), u"19200");
        EXPECT_EQ(keep->checked.load(), 1);
        EXPECT_EQ(pixels->checked.load(), 1);
        const RECT k = keep->rect.Load();
        checkRect = {r.left + k.left, r.top + k.top, r.left + k.left + 24, r.top + k.top + 24};
        const RECT e = field->rect.Load();
        editRect = {r.left + e.left, r.top + e.top, r.left + e.right, r.top + e.bottom};
        Capture("dialog_every_control.png", frame);
        Key(Qt::Key_Escape);
    });
    EXPECT_EQ(dialog.DoModal(), 2);
    ASSERT_NE(frame->data, nullptr);
    EXPECT_GT(LitPixels(frame, {r.left + 5, r.top + 5, r.right - 5, r.bottom - 5}), 10000);
    // The checked box shows its glyph: the accent fill in the middle of the box.
    const PixelBuffer* checked = Resources.painter.Glyph(kGlyphCheckBox + 1);
    const Bgra accent = PixelAt(checked, 10, 6);
    int accentPixels = 0;
    for (int y = checkRect.top; y < checkRect.bottom; ++y)
        for (int x = checkRect.left; x < checkRect.right; ++x) {
            const Bgra p = PixelAt(frame, x, y);
            accentPixels += p.b > p.r + 60 && accent.b > accent.r + 60;
        }
    EXPECT_GT(accentPixels, 20);
    EXPECT_GT(LitPixels(frame, editRect), 50);
    EXPECT_GT(LitPixels(frame, sliderRect), 50);
}
}  // namespace dialog_screenshot_test
