// The sharpen, deblur and camera-shake dialogs on the real algorithm thread with the shipped
// templates, skin and texts: the radius units and presets, the stored sharpening step, the deblur
// kernels and their preview against ImageMagick, the real-size views that decide what is deblurred,
// and OK without an undo step.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/edit_view.h"
#include "core/byte_io.h"
#include "core/colour.h"
#include "dialogs/deblur_dialogs.h"
#include "dialogs/dialog_helpers.h"
#include "dialogs/sharpen_dialog.h"
#include "tests/dialogs/restore_dialog_support.h"
#include "tests/support/background_command.h"
#include "ui/animation_switch.h"
#include "ui/check_box.h"
#include "ui/message_box.h"
#include "ui/render_window.h"
#include "ui/resource_manager.h"
#include "ui/skin_image_loader.h"
#include "ui/slider_sprite.h"
#include "ui/sprite_message.h"

namespace sharpen_deblur_test {
namespace {

namespace fs = std::filesystem;

TEST(SharpenRadius, PixelsPercentAndNeverZero)
{
    struct Case {
        int value;
        bool pixels;
        int w, h;
        double radius;
    } cases[] = {
        {5, true, 3000, 2000, 0.5},          {320, true, 10, 10, 32.0},  {1, false, 3000, 2000, 2000 / 300.0},
        {25, false, 2000, 3000, 25 * 2000 / 300.0}, {0, true, 100, 100, 0.1}, {1, false, 100, 200, 1 / 3.0},
        {0, false, 3000, 2000, 0.1},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(SharpenRadius(c.value, c.pixels, c.w, c.h), c.radius) << c.value << (c.pixels ? " px" : " %");
}

class SharpenDialogTest : public RestoreDialogTest {};

TEST_F(SharpenDialogTest, TheWizardsContrastPresetThenTheUnitSwitchAndTheStoredStep)
{
    UsePhoto(90, 60);
    CSharpenDlg dialog(1);
    RECT r{0, 0, 0, 0};
    ASSERT_TRUE(dialog.Create(kSharpenTemplateId, &r));
    CSliderSprite* radius = DialogSlider(&dialog, 1130);
    CSliderSprite* amount = DialogSlider(&dialog, 1118);
    ASSERT_TRUE(radius && amount);
    ScriptDeadline deadline(dialog);
    ScriptedResponder script;
    script.When([&] { return dialog.PixelUnit() == 0 && Idle(dialog) && window->PendingSpriteMessages() == 0; },
                [&] {
                    // The contrast preset: 25 % and amount 5 on the standard curve.
                    EXPECT_EQ(radius->Value(), 25);
                    EXPECT_EQ(amount->Value(), 5);
                    EXPECT_EQ(std::u16string(dialog.UnitButton()->Text()), DialogText(u"dlginpercent"));
                    EXPECT_DOUBLE_EQ(dialog.Params().sigma, 25 * 60 / 300.0);
                    EXPECT_EQ(dialog.Params().amount, 5);
                    ASSERT_EQ(dialog.CurveBox().Points().size(), 4u);
                    EXPECT_EQ(dialog.CurveBox().Points()[1].x, 8000);
                    EXPECT_EQ(dialog.CurveBox().Points()[1].y, 16000);
                    // To pixels and back: percent restarts at 1 %.
                    PostSpriteMessage(&dialog, SM_BUTTON_CLICK, kSharpenUnitButton, 0, dialog.UnitButton());
                })
        .When([&] { return dialog.PixelUnit() == 1 && Idle(dialog); },
              [&] {
                  EXPECT_EQ(radius->Value(), 5);
                  EXPECT_DOUBLE_EQ(dialog.Params().sigma, 0.5);
                  PostSpriteMessage(&dialog, SM_BUTTON_CLICK, kSharpenUnitButton, 0, dialog.UnitButton());
              })
        .When([&] { return dialog.PixelUnit() == 0 && Idle(dialog); },
              [&] {
                  EXPECT_EQ(radius->Value(), 1);
                  EXPECT_DOUBLE_EQ(dialog.Params().sigma, 60 / 300.0);
                  dialog.OnOK();
              });
    EXPECT_EQ(dialog.DoModal(), 1);
    ASSERT_TRUE(script.Done());
    const uint8_t* step = RecordedStep(0, kSharpenStep.id, 304);
    ASSERT_NE(step, nullptr);
    EXPECT_EQ(LoadLE16(step), 40);
    EXPECT_EQ(LoadLEDouble(step + 8), 0.2);
    EXPECT_EQ(LoadLE32s(step + 16), 5);
    for (int i : {2, 3, 4, 5, 6, 7, 20, 21, 22, 23})
        EXPECT_EQ(step[i], 0) << "byte " << i;
    for (int i = 24; i < 40; ++i)
        EXPECT_EQ(step[i], 0) << "the table pointer or the reserved bytes at " << i;
    uint16_t points[kCurvePointCount];
    LutToCurvePoints(dialog.CurveBox().Table().data(), points);
    for (int i = 0; i < kCurvePointCount; ++i)
        ASSERT_EQ(LoadLE16(step + 40 + 2 * i), points[i]) << "curve sample " << i;
    // The replay builds the table from the stored points and gives the layer the user saw.
    SharpenParams block{};
    std::vector<uint16_t> table;
    ASSERT_TRUE(DecodeSharpenStep(step, 304, &block, &table));
    CSharpen replay;
    EXPECT_TRUE(RunEqualsLayer(replay, &block));
}

TEST_F(SharpenDialogTest, ApplyReturnsToTheDefaultsAndRecomputesOnTheAppliedPicture)
{
    UsePhoto(60, 40);
    CSharpenDlg dialog;
    RECT r{0, 0, 0, 0};
    ASSERT_TRUE(dialog.Create(kSharpenTemplateId, &r));
    CSliderSprite* radius = DialogSlider(&dialog, 1130);
    CSliderSprite* amount = DialogSlider(&dialog, 1118);
    std::vector<uint8_t> applied;
    ScriptDeadline deadline(dialog);
    ScriptedResponder script;
    script.When([&] { return dialog.RunsCompleted() >= 1 && Idle(dialog); },
                [&] { PostSpriteMessage(&dialog, SM_MENU_CHOICE, kSharpenPresetCamera, 0, &dialog.PresetMenu()); })
        .When([&] { return radius->Value() == 10 && Idle(dialog) && window->PendingSpriteMessages() == 0; },
              [&] {
                  EXPECT_EQ(amount->Value(), 40);
                  PostSpriteMessage(&dialog, SM_MENU_CHOICE, kSharpenPresetTexture, 0, &dialog.PresetMenu());
              })
        .When([&] { return radius->Value() == 5 && Idle(dialog) && window->PendingSpriteMessages() == 0; },
              [&] {
                  EXPECT_EQ(dialog.CurveBox().Points()[1].x, 500);
                  DialogSlider(&dialog, 1130)->SetValue(2.5, true);
              })
        .When([&] { return dialog.Params().sigma == 2.5 && Idle(dialog); },
              [&] {
                  applied.assign(Layer()->data, Layer()->data + Layer()->byteCount);
                  dialog.Apply();
                  EXPECT_EQ(dialog.PixelUnit(), 1);
                  EXPECT_EQ(radius->Value(), 5);
                  EXPECT_EQ(amount->Value(), 50);
                  ASSERT_EQ(dialog.CurveBox().Points().size(), 4u);
                  EXPECT_EQ(dialog.CurveBox().Points()[1].x, 8000);
              })
        .When([&] { return dialog.AppliedCount() && Idle(dialog) && window->PendingSpriteMessages() == 0; },
              [&] {
                  EXPECT_DOUBLE_EQ(dialog.Params().sigma, 0.5);
                  EXPECT_EQ(dialog.Params().amount, 50);
                  // The next run starts from the applied picture.
                  EXPECT_EQ(std::memcmp(dialog.SavedCopy()->data, applied.data(), applied.size()), 0);
                  dialog.OnCancel();
              });
    EXPECT_EQ(dialog.DoModal(), 2);
    ASSERT_TRUE(script.Done());
    EXPECT_TRUE(LayerIsOriginal());
}

TEST_F(SharpenDialogTest, ThePresetButtonListsTheFourPresetsInOrder)
{
    CSharpenDlg dialog;
    RECT r{0, 0, 0, 0};
    ASSERT_TRUE(dialog.Create(kSharpenTemplateId, &r));
    auto menuOpen = [&] {
        auto& stack = window->popupStack;
        return std::find(stack.begin(), stack.end(), &dialog.PresetMenu()) != stack.end();
    };
    std::vector<int> indexes;
    int count = 0;
    ScriptDeadline deadline(dialog);
    ScriptedResponder script;
    script.AtDepth(1, [&] { ClickSprite(dialog.PresetButton()); })
        .When(menuOpen,
              [&] {
                  count = dialog.PresetMenu().ItemCount();
                  for (int id = kSharpenPresetPixel; id <= kSharpenPresetTexture; ++id)
                      indexes.push_back(dialog.PresetMenu().FindItem(nullptr, id));
                  dialog.OnCancel();
              });
    EXPECT_EQ(dialog.DoModal(), 2);
    ASSERT_TRUE(script.Done());
    EXPECT_EQ(count, 4);
    EXPECT_EQ(indexes, (std::vector<int>{0, 1, 2, 3}));
}

TEST_F(SharpenDialogTest, TheEditViewsWizardHookOpensTheDialog)
{
    RegisterSharpenDialog(services);
    ASSERT_TRUE(static_cast<bool>(services.sharpenDialog));
    CSharpenDlg* seen = nullptr;
    ScriptedResponder script;
    script.AtDepth(1, [&] {
        auto* dialog = dynamic_cast<CSharpenDlg*>(window->popupStack.empty() ? nullptr : window->popupStack.back());
        ASSERT_NE(dialog, nullptr);
        seen = dialog;
        EXPECT_EQ(dialog->OpeningArgument(), 1);
        dialog->OnCancel();
    });
    CSEditView view;
    services.sharpenDialog(view, 1);
    EXPECT_NE(seen, nullptr);
}

// ---- Deblur -------------------------------------------------------------------------------------

std::vector<int32_t> Row(const std::array<int32_t, kDeblurKernelCells>& k, int i)
{
    return std::vector<int32_t>(k.begin() + i * 9, k.begin() + i * 9 + 9);
}

TEST(DeblurKernel, TypesSizesAndDirections)
{
    using V = std::vector<int32_t>;
    const V zero(9, 0);
    struct Case {
        const char* name;
        int type;
        double size;
        int direction;
        int sum;
        std::vector<std::pair<int, V>> rows;  // rows not listed are zero
    } cases[] = {
        {"motion, horizontal", kDeblurMotion, 4, 0, 64, {{4, V{0, 0, 8, 16, 16, 16, 8, 0, 0}}}},
        {"motion, vertical",
         kDeblurMotion,
         4,
         90,
         64,
         {{2, V{0, 0, 0, 0, 8, 0, 0, 0, 0}},
          {3, V{0, 0, 0, 0, 16, 0, 0, 0, 0}},
          {4, V{0, 0, 0, 0, 16, 0, 0, 0, 0}},
          {5, V{0, 0, 0, 0, 16, 0, 0, 0, 0}},
          {6, V{0, 0, 0, 0, 8, 0, 0, 0, 0}}}},
        {"lens, 2 px",
         kDeblurLens,
         2,
         0,
         48,
         {{3, V{0, 0, 0, 0, 8, 0, 0, 0, 0}}, {4, V{0, 0, 0, 8, 16, 8, 0, 0, 0}}, {5, V{0, 0, 0, 0, 8, 0, 0, 0, 0}}}},
        {"gaussian, 2 px",
         kDeblurGaussian,
         2,
         45,
         116,
         {{2, V{0, 0, 0, 0, 1, 0, 0, 0, 0}},
          {3, V{0, 0, 0, 6, 14, 6, 0, 0, 0}},
          {4, V{0, 0, 1, 14, 32, 14, 1, 0, 0}},
          {5, V{0, 0, 0, 6, 14, 6, 0, 0, 0}},
          {6, V{0, 0, 0, 0, 1, 0, 0, 0, 0}}}},
    };
    for (const Case& c : cases) {
        const auto k = DeblurKernel(c.type, c.size, c.direction);
        int sum = 0;
        for (int32_t w : k)
            sum += w;
        EXPECT_EQ(sum, c.sum) << c.name;
        for (int i = 0; i < 9; ++i) {
            V expected = zero;
            for (const auto& [row, values] : c.rows)
                if (row == i)
                    expected = values;
            EXPECT_EQ(Row(k, i), expected) << c.name << ", row " << i;
        }
    }
    // A motion blur at 45 degrees is symmetric about the centre and rises to the right (rows count
    // downwards).
    const auto diagonal = DeblurKernel(kDeblurMotion, 8, 45);
    for (int i = 0; i < kDeblurKernelCells; ++i)
        EXPECT_EQ(diagonal[static_cast<size_t>(i)], diagonal[static_cast<size_t>(kDeblurKernelCells - 1 - i)]);
    EXPECT_GT(diagonal[1 * 9 + 7], 0);
    EXPECT_EQ(diagonal[1 * 9 + 1], 0);
}

class DeblurDialogTest : public RestoreDialogTest {};

TEST_F(DeblurDialogTest, OnlyThePartOnScreenIsDeblurredItFollowsTheScrollAndOkRecordsNothing)
{
    UsePhoto(700, 500);
    CDeblurDlg dialog;
    RECT r{0, 0, 0, 0};
    ASSERT_TRUE(dialog.Create(kDeblurTemplateId, &r));
    const int historyBefore = history_.Count();
    PicSourceRect scrolled;
    std::vector<CDeblurForDlg::Rect> areas;
    auto checkResult = [&] {
        // Outside the area the layer is the source; the direct run with the same block and area
        // gives the layer.
        const CDeblurForDlg::Rect a = dialog.RunArea();
        areas.push_back(a);
        EXPECT_LT(a.right - a.left, 700);
        EXPECT_TRUE(a.left >= 0 && a.top >= 0 && a.right <= 700 && a.bottom <= 500);
        const Bgra16Pixel* px = LayerPixels();
        const Bgra16Pixel* orig = OriginalPixels();
        int outsideChanged = 0, insideChanged = 0;
        for (int y = 0; y < 500; ++y)
            for (int x = 0; x < 700; ++x) {
                const bool inside = x >= a.left && x < a.right && y >= a.top && y < a.bottom;
                const bool changed = std::memcmp(&px[y * 700 + x], &orig[y * 700 + x], sizeof(Bgra16Pixel)) != 0;
                (inside ? insideChanged : outsideChanged) += changed ? 1 : 0;
            }
        EXPECT_EQ(outsideChanged, 0);
        EXPECT_GT(insideChanged, 0);
        CDeblurForDlg direct;
        direct.area = a;
        DeblurParams block = dialog.Params();
        EXPECT_TRUE(RunEqualsLayer(direct, &block));
    };
    ScriptDeadline deadline(dialog);
    ScriptedResponder script;
    script.When([&] { return dialog.RunsCompleted() >= 1 && Idle(dialog) && window->PendingSpriteMessages() == 0; },
                [&] {
                    EXPECT_EQ(dialog.BeforeView().Zoom(), 1.0);
                    EXPECT_EQ(dialog.AfterView().Zoom(), 1.0);
                    checkResult();
                    // The after view is dragged: it tells the dialog while moving and when done.
                    dialog.AfterView().ScrollTo(dialog.RunArea().left > 100 ? 0 : 300, 150);
                    scrolled = dialog.AfterView().SourceRect();
                    ASSERT_NE(scrolled.x0, dialog.RunArea().left);
                    PostSpriteMessage(&dialog, SM_PICVIEW_NOTIFY, kPicViewChanging, 0, &dialog.AfterView());
                    PostSpriteMessage(&dialog, SM_PICVIEW_NOTIFY, kPicViewDragEnded, 0, &dialog.AfterView());
                })
        .When([&] { return dialog.RunsCompleted() >= 2 && Idle(dialog) && window->PendingSpriteMessages() == 0; },
              [&] {
                  EXPECT_EQ(dialog.RunArea().left, scrolled.x0);
                  EXPECT_EQ(dialog.RunArea().top, scrolled.y0);
                  // The view still shows the part that was deblurred.
                  const PicSourceRect shown = dialog.AfterView().SourceRect();
                  EXPECT_EQ(shown.x0, dialog.RunArea().left);
                  EXPECT_EQ(shown.y0, dialog.RunArea().top);
                  std::memcpy(Layer()->data, original_.data(), original_.size());
                  dialog.Recompute();
              })
        .When([&] { return dialog.RunsCompleted() >= 3 && Idle(dialog); },
              [&] {
                  checkResult();
                  dialog.OnOK();
              });
    EXPECT_EQ(dialog.DoModal(), 1);
    ASSERT_TRUE(script.Done());
    EXPECT_EQ(history_.Count(), historyBefore);  // deblurring records no step
    EXPECT_FALSE(LayerIsOriginal());
}

TEST_F(DeblurDialogTest, AKernelRebuiltDuringARunLeavesThatRunsKernelAlone)
{
    UsePhoto(700, 500);
    CDeblurDlg dialog;
    RECT r{0, 0, 0, 0};
    ASSERT_TRUE(dialog.Create(kDeblurTemplateId, &r));
    std::array<int32_t, kDeblurKernelCells> first{};
    ScriptDeadline deadline(dialog);
    ScriptedResponder script;
    script.When([&] { return dialog.RunInFlight(); },
                [&] {
                    first = dialog.RunKernel();
                    EXPECT_EQ(dialog.Params().weights, dialog.RunKernel().data());
                    // The size slider moves while the thread reads the kernel.
                    DialogSlider(&dialog, 1060)->SetValue(8, false);
                    dialog.BuildKernel();
                    EXPECT_NE(dialog.Kernel(), first);
                    // The run's report is handled on this thread later: the run is still counted.
                    EXPECT_TRUE(dialog.RunInFlight());
                    EXPECT_EQ(dialog.RunKernel(), first);
                })
        .When([&] { return Idle(dialog); },
              [&] {
                  // The restart ran with the new kernel.
                  EXPECT_EQ(dialog.RunKernel(), dialog.Kernel());
                  EXPECT_EQ(dialog.Params().divisor, 556);  // the 8-pixel soft blur
                  dialog.OnCancel();
              });
    EXPECT_EQ(dialog.DoModal(), 2);
    ASSERT_TRUE(script.Done());
    EXPECT_TRUE(LayerIsOriginal());
}

TEST_F(DeblurDialogTest, TheKernelPreviewIsDrawnFromTheStart)
{
    CDeblurDlg dialog;
    RECT r{0, 0, 0, 0};
    ASSERT_TRUE(dialog.Create(kDeblurTemplateId, &r));
    // The largest colour difference between the preview and what the dialog shows at its place.
    auto distance = [&] {
        std::lock_guard<std::recursive_mutex> guard(dialog.lock);
        const CSprite* place = dialog.GetControl(1215);
        const PixelBuffer* preview = dialog.KernelPreview();
        const PixelBuffer* back = &dialog.backBuffer;
        if (!place || !preview->data || !back->data)
            return 255;
        const RECT at = place->rect.Load();
        if (at.left + preview->width > back->width || at.top + preview->height > back->height)
            return 255;
        int worst = 0;
        for (int y = 0; y < preview->height; ++y)
            for (int x = 0; x < preview->width; ++x)
                for (int c = 0; c < 3; ++c)
                    worst = std::max(worst, std::abs(Bgra8PixelAddress(back, at.left + x, at.top + y)[c] -
                                                     Bgra8PixelAddress(preview, x, y)[c]));
        return worst;
    };
    // The dialog fades in: frames during the fade repaint it although nothing marked it changed.
    AnimationsEnabled = 1;
    const DWORD opened = clock.now;
    int shown = -1;
    ScriptDeadline deadline(dialog);
    ScriptedResponder script;
    script.When([&] { return ModalDialogDepth.load() == 1 && Idle(dialog) && window->PendingSpriteMessages() == 0; },
                [&] {
                    for (DWORD t : {opened, opened + kDialogFadeInMs / 2, opened + kDialogFadeInMs + 1})
                        window->RenderFrame(t);
                    shown = distance();
                    AnimationsEnabled = 0;
                    dialog.OnCancel();
                });
    EXPECT_EQ(dialog.DoModal(), 2);
    ASSERT_TRUE(script.Done());
    EXPECT_LE(shown, 1);
}

TEST_F(DeblurDialogTest, TheKernelPreviewMatchesImageMagicksConvolutionWithinOneLevel)
{
    if (!test_support::HaveTool("convert"))
        GTEST_SKIP() << "ImageMagick is not installed";
    CDeblurDlg dialog;
    RECT r{0, 0, 0, 0};
    ASSERT_TRUE(dialog.Create(kDeblurTemplateId, &r));
    struct Setting {
        int radio, size, direction;
    } settings[] = {{1225, 16, 0}, {1227, 11, 0}, {1226, 13, 30}};
    std::vector<std::pair<std::array<int32_t, kDeblurKernelCells>, std::vector<uint8_t>>> previews;
    ScriptDeadline deadline(dialog);
    ScriptedResponder script;
    size_t next = 0;
    std::function<void()> choose = [&] {
        const Setting& s = settings[next];
        PostSpriteMessage(&dialog, SM_CHECK_CHANGED, s.radio, 1, dialog.GetControl(s.radio));
        DialogSlider(&dialog, 1228)->SetValue(s.direction, false);
        DialogSlider(&dialog, 1060)->SetValue(s.size / 2.0, true);
    };
    auto shown = [&] {
        const Setting& s = settings[next];
        const int type = s.radio == 1225 ? kDeblurGaussian : s.radio == 1227 ? kDeblurLens : kDeblurMotion;
        return dialog.BlurType() == type && DialogSlider(&dialog, 1060)->Value() == s.size &&
               dialog.Kernel() == DeblurKernel(type, s.size / 2.0, s.direction) && window->PendingSpriteMessages() == 0;
    };
    auto keep = [&] {
        const PixelBuffer* p = dialog.KernelPreview16();
        previews.push_back({dialog.Kernel(), std::vector<uint8_t>(p->data, p->data + p->byteCount)});
        EXPECT_EQ(DialogSlider(&dialog, 1228)->enabled.load(), next == 2 ? 1 : 0);
        ++next;
    };
    script.AtDepth(1, choose)
        .When(shown, [&] { keep(), choose(); })
        .When(shown, [&] { keep(), choose(); })
        .When(shown, [&] {
            keep();
            dialog.OnCancel();
        });
    EXPECT_EQ(dialog.DoModal(), 2);
    ASSERT_TRUE(script.Done());
    ASSERT_EQ(previews.size(), 3u);

    // The test picture as the dialog converts it, in raw 16-bit RGBA.
    ScopedPixelBuffer picture8, picture16;
    ASSERT_TRUE(LoadSkinImage(picture8, Resources.painter.SkinPath(u"blurtest.png")));
    ASSERT_TRUE(ConvertToBgra16(picture16, picture8, kColourSpaceSrgb));
    const int w = picture16->width, h = picture16->height;
    auto toRgba = [](const Bgra16Pixel* px, size_t n) {
        std::vector<uint16_t> out;
        for (size_t i = 0; i < n; ++i)
            out.insert(out.end(), {px[i].r, px[i].g, px[i].b, px[i].a});
        return out;
    };
    const fs::path in = scratch_.path() / "blurtest.rgba";
    const fs::path out = scratch_.path() / "convolved.rgba";
    {
        const auto rgba = toRgba(Bgra16Pixels(picture16), static_cast<size_t>(w) * h);
        std::ofstream f(in, std::ios::binary);
        f.write(reinterpret_cast<const char*>(rgba.data()), static_cast<std::streamsize>(rgba.size() * 2));
    }
    for (const auto& [kernel, preview] : previews) {
        std::string weights;
        for (int32_t k : kernel)
            weights += (weights.empty() ? "" : ",") + std::to_string(k);
        const std::string size = std::to_string(w) + "x" + std::to_string(h);
        const std::string command = "convert -size " + size + " -depth 16 -endian LSB rgba:" + in.string() +
                                    " -virtual-pixel edge -define convolve:scale='!' -morphology Convolve '9x9: " +
                                    weights + "' -depth 16 -endian LSB rgba:" + out.string();
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        std::ifstream f(out, std::ios::binary);
        std::vector<uint16_t> expected(static_cast<size_t>(w) * h * 4);
        f.read(reinterpret_cast<char*>(expected.data()), static_cast<std::streamsize>(expected.size() * 2));
        ASSERT_EQ(f.gcount(), static_cast<std::streamsize>(expected.size() * 2));
        const auto got = toRgba(reinterpret_cast<const Bgra16Pixel*>(preview.data()), static_cast<size_t>(w) * h);
        int worst = 0;
        for (size_t i = 0; i < got.size(); ++i)
            worst = std::max(worst, std::abs(static_cast<int>(got[i]) - static_cast<int>(expected[i])));
        EXPECT_LE(worst, 1) << weights;
    }
}

TEST_F(DeblurDialogTest, CameraShakeOkKeepsTheResultWithoutAStepAndCancelRestores)
{
    UsePhoto(300, 200);
    // What the run gives; a picture without a usable shake estimate fails and keeps the layer.
    ScopedPixelBuffer source, expected;
    OriginalCopy(source);
    CAntiShakeBlur direct;
    direct.source = source;
    direct.destination = expected;
    const bool succeeds = direct.Run() == 1;
    for (const bool cancel : {true, false}) {
        SCOPED_TRACE(cancel ? "cancel" : "OK");
        CAntiShakeBlurDlg dialog;
        RECT r{0, 0, 0, 0};
        ASSERT_TRUE(dialog.Create(kAntiShakeTemplateId, &r));
        const int historyBefore = history_.Count();
        ScriptDeadline deadline(dialog);
        ScriptedResponder script, boxCloser;
        script.When([&] { return dialog.RunsStarted() == 1; },
                    [&] {
                        // During the run (or just after it): OK and Cancel wait for it.
                        if (cancel)
                            dialog.OnCancel();
                        else
                            dialog.OnOK();
                    });
        boxCloser.When(
            [&] {
                return !window->popupStack.empty() && dynamic_cast<CSMessageDlg*>(window->popupStack.back());
            },
            [&] { dynamic_cast<CSMessageDlg*>(window->popupStack.back())->EndDialog(1); });
        const int code = dialog.DoModal();
        ASSERT_TRUE(script.Done());
        EXPECT_EQ(code, cancel ? 2 : 1);
        EXPECT_EQ(history_.Count(), historyBefore);
        if (cancel || !succeeds) {
            EXPECT_TRUE(LayerIsOriginal());
            continue;
        }
        ASSERT_EQ(expected->byteCount, Layer()->byteCount);
        EXPECT_EQ(std::memcmp(expected->data, Layer()->data, static_cast<size_t>(expected->byteCount)), 0);
    }
}

}  // namespace
}  // namespace sharpen_deblur_test
