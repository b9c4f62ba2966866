// The restoration dialogs on the real algorithm thread with the shipped templates, skin and texts:
// their step bytes, the last setting always previewed and recorded when OK or Cancel come during
// the final run, the replay of the recorded step, and each dialog's own controls.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/byte_io.h"
#include "core/pixel_samplers.h"
#include "dialogs/curves_dialog.h"
#include "dialogs/dialog_helpers.h"
#include "dialogs/restore_dialogs.h"
#include "dialogs/sharpen_dialog.h"
#include "tests/dialogs/restore_dialog_support.h"
#include "ui/check_box.h"
#include "ui/render_window.h"
#include "ui/slider_sprite.h"
#include "ui/sprite_message.h"

namespace restore_dialogs_test {
namespace {

struct Field {
    int offset;
    int32_t value;
};

void ExpectFields(const StepEntry& step, const StepBytes& bytes, std::initializer_list<Field> fields, const char* name)
{
    const size_t N = bytes.size();
    EXPECT_EQ(N, step.blockBytes) << name;
    EXPECT_EQ(LoadLE16(bytes.data()), N) << name;
    std::vector<bool> covered(N, false);
    covered[0] = covered[1] = true;
    for (const Field& f : fields) {
        EXPECT_EQ(LoadLE32s(bytes.data() + f.offset), f.value) << name << " offset " << f.offset;
        for (int i = 0; i < 4; ++i)
            covered[static_cast<size_t>(f.offset + i)] = true;
    }
    for (size_t i = 0; i < N; ++i) {
        if (!covered[i]) {
            EXPECT_EQ(bytes[i], 0) << name << " byte " << i << " is not zero";
        }
    }
}

TEST(RestoreStepWriters, EveryFieldAtItsOffsetAndTheRestZero)
{
    EnhanceDynamicParams e{};
    e.size = 99;
    e.unused[0] = 0x55;
    e.enhanceMode = 1, e.shadows = 50, e.highlights = -7;
    ExpectFields(kEnhanceDynamicStep, kEnhanceDynamicStep.Write(e), {{4, 1}, {8, 50}, {12, -7}}, "shadows and highlights");

    DefogParams d{};
    d.reserved[1] = 0x55;
    d.window = 40, d.amount = 63;
    ExpectFields(kDefogStep, kDefogStep.Write(d), {{4, 40}, {8, 63}}, "defog");

    DescreenParams s{};
    s.patternSize = 2, s.descreenStrength = 50, s.lumaOnly = 1;
    ExpectFields(kDescreenStep, kDescreenStep.Write(s), {{4, 2}, {8, 50}, {12, 1}}, "descreen");

    NoiseReductionParams n{};
    n.strength = 77, n.reduceColourNoise = 1, n.colourOnly = 1, n.style = 2;
    n.unused2[0] = 0x55;
    // The style byte and its three zero bytes read as one little-endian int32.
    ExpectFields(kNoiseReductionStep, kNoiseReductionStep.Write(n), {{4, 77}, {8, 1}, {12, 1}, {16, 2}}, "noise reduction");

    SkinCleanParams k{};
    k.radius = 16, k.amount = 100, k.moreLight = -3, k.morePink = 99, k.useNoiseReduction = 1, k.fakeTexture = 1;
    k.unused2[2] = 0x55;
    k.skinColour = {12000, 18000, 30000, 65535};
    ExpectFields(kSkinCleanStep, kSkinCleanStep.Write(k),
                 {{4, 16}, {8, 100}, {12, -3}, {16, 99}, {20, 1}, {24, 1}, {32, 18000 * 65536 + 12000},
                  {36, static_cast<int32_t>(65535u * 65536u + 30000u)}},
                 "skin");

    PurpleFringeParams p{};
    p.fringeMode = 1, p.redScale = -100, p.blueScale = 100;
    p.fringeColour[0] = 40000, p.fringeColour[1] = 1, p.fringeColour[2] = 20000, p.fringeColour[3] = 65535;
    ExpectFields(kPurpleFringeStep, kPurpleFringeStep.Write(p),
                 {{4, 1}, {8, -100}, {12, 100}, {16, 65536 + 40000}, {20, static_cast<int32_t>(65535u * 65536u + 20000u)}},
                 "purple fringe");
}

TEST(PickerIcon, TintsTheTopLeftCornerByAlphaAndLeavesBlackAlone)
{
    ScopedPixelBuffer icon, tinted;
    ASSERT_TRUE(AllocBgra8Buffer(icon, 10, 10));
    std::memset(icon->data, 0, static_cast<size_t>(icon->byteCount));
    Bgra8PixelAddress(icon, 2, 2)[3] = 128;  // half covered: half way to the colour
    if (!GammaTablesBuilt())
        BuildGammaTables();
    ASSERT_TRUE(TintPickerIcon(icon, Bgra16Pixel{0, 0, 65535, 65535}, tinted));
    EXPECT_EQ(Bgra8PixelAddress(tinted, 1, 0)[2], 255);   // transparent counts as covered
    EXPECT_EQ(Bgra8PixelAddress(tinted, 2, 2)[2], 128);
    EXPECT_EQ(Bgra8PixelAddress(tinted, 0, 0)[2], 0);     // column 0 is outside the corner
    EXPECT_EQ(Bgra8PixelAddress(tinted, 8, 0)[2], 0);     // so is column 8
    EXPECT_EQ(Bgra8PixelAddress(tinted, 1, 8)[2], 0);     // and row 8
    EXPECT_EQ(Bgra8PixelAddress(tinted, 7, 7)[3], 255);
    EXPECT_FALSE(TintPickerIcon(icon, Bgra16Pixel{0, 0, 0, 65535}, tinted));
}

// ---- The last setting wins, with OK or Cancel during the final run ------------------------------

using Replay = std::function<bool(RestoreDialogTest&, const uint8_t*, int32_t)>;

template <typename Algorithm>
Replay ReplayWith()
{
    return [](RestoreDialogTest& test, const uint8_t* bytes, int32_t size) {
        Algorithm algorithm;
        return test.ReplayEqualsLayer(algorithm, bytes, size);
    };
}

struct LastValueCase {
    const char* name;
    int templateId;
    std::function<std::unique_ptr<CFilterDialog>()> make;
    int sliderId;
    std::vector<int> values;  // posted one after the other; the last must win
    uint16_t stepId;
    int32_t size;
    int valueOffset;  // where the slider's value lands in the step
    Replay replay;
};

template <typename Dialog>
std::function<std::unique_ptr<CFilterDialog>()> Make()
{
    return [] { return std::make_unique<Dialog>(); };
}

TEST_F(RestoreDialogTest, SlidersMovedDuringARunThenOkOrCancelKeepTheLastValueOrNothing)
{
    UsePhoto(120, 90);
    const Replay sharpenReplay = [](RestoreDialogTest& test, const uint8_t* bytes, int32_t size) {
        SharpenParams block{};
        std::vector<uint16_t> table;
        if (!DecodeSharpenStep(bytes, static_cast<size_t>(size), &block, &table))
            return false;
        CSharpen sharpen;
        return test.RunEqualsLayer(sharpen, &block);
    };
    const LastValueCase cases[] = {
        {"defog", kDefogTemplateId, Make<CDefogDlg>(), 1163, {10, 70, 90}, kDefogStep.id, 12, 8, ReplayWith<CDefog>()},
        {"shadows and highlights", kEnhanceDynamicTemplateId, Make<CEnhanceDynamicDlg>(), 1140, {20, 45, 60},
         kEnhanceDynamicStep.id, 16, 12, ReplayWith<CEnhanceDynamic>()},
        {"noise reduction", kNoiseReductionTemplateId, Make<CNRDlg>(), 1118, {30, 5, 64}, kNoiseReductionStep.id, 20, 4,
         ReplayWith<CNoiseReduction>()},
        {"skin", kSkinCleanTemplateId, Make<CSkinCleanDlg>(), 1118, {20, 90, 80}, kSkinCleanStep.id, 40, 8,
         ReplayWith<CSkinClean>()},
        {"purple fringe", kPurpleFringeTemplateId, Make<CPurpleFringeDlg>(), 1171, {-40, 30, 70}, kPurpleFringeStep.id,
         24, 12, ReplayWith<CPurpleFringe>()},
        {"sharpen", kSharpenTemplateId, Make<CSharpenDlg>(), 1118, {10, 100, 90}, kSharpenStep.id, 304, 16,
         sharpenReplay},
    };
    for (const LastValueCase& c : cases) {
        for (const bool cancel : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (cancel ? ", cancel" : ", OK"));
            // Each dialog starts from the original picture, which the replay reads too.
            std::memcpy(Layer()->data, original_.data(), original_.size());
            std::unique_ptr<CFilterDialog> dialog = c.make();
            RECT r{0, 0, 0, 0};
            ASSERT_TRUE(dialog->Create(c.templateId, &r));
            auto* slider = dynamic_cast<CSliderSprite*>(dialog->GetControl(c.sliderId));
            ASSERT_NE(slider, nullptr);
            const int historyBefore = history_.Count();
            int startedBefore = 0;
            ScriptDeadline deadline(*dialog);
            ScriptedResponder script;
            script.When([&] { return dialog->RunsCompleted() >= 1 && Idle(*dialog); },
                        [&] {
                            startedBefore = dialog->RunsStarted();
                            for (int v : c.values)
                                slider->SetValue(v, true);
                        })
                // Usually during the final run; a run quicker than the script's poll may be over.
                .When([&] { return dialog->RunsStarted() > startedBefore; },
                      [&] {
                          if (cancel)
                              dialog->OnCancel();
                          else
                              dialog->OnOK();
                      });
            EXPECT_EQ(dialog->DoModal(), cancel ? 2 : 1);
            ASSERT_TRUE(script.Done());
            if (cancel) {
                EXPECT_TRUE(LayerIsOriginal());
                EXPECT_EQ(history_.Count(), historyBefore);
                continue;
            }
            const uint8_t* step = RecordedStep(historyBefore, c.stepId, c.size);
            ASSERT_NE(step, nullptr);
            EXPECT_EQ(LoadLE32s(step + c.valueOffset), c.values.back());
            EXPECT_TRUE(c.replay(*this, step, c.size)) << "the replay differs from the layer";
        }
    }
}

// ---- Shadows and highlights ---------------------------------------------------------------------

TEST_F(RestoreDialogTest, ShadowsAndHighlightsOpenLocalAt50And0AndRunOnlyAfterThePause)
{
    UsePhoto(64, 48);
    CEnhanceDynamicDlg dialog;
    RECT r{0, 0, 0, 0};
    // Taken before the dialog exists: its pause starts while it opens, before the script's first
    // look at it, so a time taken there would count less than the whole pause.
    const std::chrono::steady_clock::time_point opened = std::chrono::steady_clock::now();
    ASSERT_TRUE(dialog.Create(kEnhanceDynamicTemplateId, &r));
    std::chrono::steady_clock::duration waited{};
    auto checked = [&](int id) { return dynamic_cast<CSCheckBox*>(dialog.GetControl(id))->checked.load(); };
    ScriptDeadline deadline(dialog);
    ScriptedResponder script;
    script.AtDepth(1, [&] {
              EXPECT_EQ(DialogSlider(&dialog, 1141)->Value(), 50);
              EXPECT_EQ(DialogSlider(&dialog, 1140)->Value(), 0);
              EXPECT_EQ(checked(1150), 0);
              EXPECT_EQ(checked(1151), 1);
              EXPECT_EQ(dialog.RunsStarted(), 0);
          })
        .When([&] { return dialog.RunsCompleted() >= 1 && Idle(dialog); },
              [&] {
                  waited = std::chrono::steady_clock::now() - opened;
                  EXPECT_EQ(dialog.RunsStarted(), 1);
                  EXPECT_FALSE(LayerIsOriginal());
                  // The curve method from its radio button.
                  PostSpriteMessage(&dialog, SM_CHECK_CHANGED, 1150, 1, dialog.GetControl(1150));
              })
        .When([&] { return dialog.RunsCompleted() >= 2 && Idle(dialog); }, [&] { dialog.OnOK(); });
    EXPECT_EQ(dialog.DoModal(), 1);
    ASSERT_TRUE(script.Done());
    EXPECT_GE(waited, std::chrono::milliseconds(kEnhanceDynamicFirstRunDelayMs));
    const uint8_t* step = RecordedStep(0, kEnhanceDynamicStep.id, 16);
    ASSERT_NE(step, nullptr);
    EXPECT_EQ(LoadLE32s(step + 4), kEnhanceModeGlobal);
    EXPECT_EQ(LoadLE32s(step + 8), 50);
    EXPECT_EQ(LoadLE32s(step + 12), 0);
    CEnhanceDynamic replay;
    EXPECT_TRUE(ReplayEqualsLayer(replay, step, 16));
}

TEST_F(RestoreDialogTest, ShadowsAndHighlightsCancelledBeforeThePauseNeverRuns)
{
    CEnhanceDynamicDlg dialog;
    RECT r{0, 0, 0, 0};
    ASSERT_TRUE(dialog.Create(kEnhanceDynamicTemplateId, &r));
    ScriptedResponder script;
    script.AtDepth(1, [&] { dialog.OnCancel(); });
    EXPECT_EQ(dialog.DoModal(), 2);
    EXPECT_EQ(dialog.RunsStarted(), 0);
    EXPECT_TRUE(LayerIsOriginal());
}

// ---- Descreen -----------------------------------------------------------------------------------

TEST_F(RestoreDialogTest, DescreenRecomputesOnTheCheckedPatternAndAtOnceOnTheFastCheckBox)
{
    UsePhoto(64, 48);
    CDescreenDlg dialog;
    RECT r{0, 0, 0, 0};
    ASSERT_TRUE(dialog.Create(kDescreenTemplateId, &r));
    auto* fast = dynamic_cast<CSCheckBox*>(dialog.GetControl(1169));
    ASSERT_NE(fast, nullptr);
    int started = 0;
    // A step's change must start a run of its own.
    auto ranAgain = [&] { return dialog.RunsStarted() > started && Idle(dialog); };
    ScriptDeadline deadline(dialog);
    ScriptedResponder script;
    script.When([&] { return dialog.RunsCompleted() >= 1 && Idle(dialog); },
                [&] {
                    EXPECT_EQ(fast->checked.load(), 1);
                    EXPECT_EQ(dialog.Params().patternSize, 1);
                    EXPECT_EQ(dialog.Params().lumaOnly, 1);
                    ASSERT_EQ(dialog.PatternPanel().ItemCount(), 3);
                    EXPECT_EQ(dialog.PatternPanel().FindItem(kDescreenItemFirst + 1)->checked, 1);
                    // The item already checked.
                    started = dialog.RunsStarted();
                    PostSpriteMessage(&dialog, SM_PANEL_CLICK, kDescreenItemFirst + 1, 0, &dialog.PatternPanel());
                })
        .When(ranAgain,
              [&] {
                  started = dialog.RunsStarted();
                  EXPECT_EQ(dialog.Params().patternSize, 1);
                  EXPECT_EQ(dialog.PatternPanel().FindItem(kDescreenItemFirst + 1)->checked, 1);
                  fast->checked = 0;
                  PostSpriteMessage(&dialog, SM_CHECK_CHANGED, 1169, 0, fast);
              })
        .When(ranAgain,
              [&] {
                  started = dialog.RunsStarted();
                  EXPECT_EQ(dialog.Params().lumaOnly, 0);
                  PostSpriteMessage(&dialog, SM_PANEL_CLICK, kDescreenItemFirst + 2, 0, &dialog.PatternPanel());
              })
        .When(ranAgain,
              [&] {
                  EXPECT_EQ(dialog.PatternPanel().FindItem(kDescreenItemFirst + 1)->checked, 0);
                  EXPECT_EQ(dialog.PatternPanel().FindItem(kDescreenItemFirst + 2)->checked, 1);
                  dialog.OnOK();
              });
    EXPECT_EQ(dialog.DoModal(), 1);
    ASSERT_TRUE(script.Done()) << dialog.RunsStarted() << " " << dialog.RunsCompleted() << " " << dialog.RestartPending()
                               << " size " << dialog.PatternSize() << " fast " << dialog.FastProcess() << " "
                               << fast->checked.load();
    const uint8_t* step = RecordedStep(0, kDescreenStep.id, 16);
    ASSERT_NE(step, nullptr);
    EXPECT_EQ(LoadLE32s(step + 4), 2);
    EXPECT_EQ(LoadLE32s(step + 8), 50);
    EXPECT_EQ(LoadLE32s(step + 12), 0);
    CDescreen replay;
    EXPECT_TRUE(ReplayEqualsLayer(replay, step, 16));
}

// ---- Noise reduction ----------------------------------------------------------------------------

TEST_F(RestoreDialogTest, NoiseReductionOpensAtTheEstimateAndColourOnlyDisablesTheTextureControls)
{
    UsePhoto(80, 60);
    CNRDlg dialog;
    RECT r{0, 0, 0, 0};
    ASSERT_TRUE(dialog.Create(kNoiseReductionTemplateId, &r));
    const int estimate = EstimateNoiseLevel(Layer());
    auto enabled = [&](int id) { return dynamic_cast<CMessageSprite*>(dialog.GetControl(id))->enabled.load(); };
    ScriptDeadline deadline(dialog);
    ScriptedResponder script;
    script.When([&] { return dialog.RunsCompleted() == 1 && Idle(dialog); },
                [&] {
                    EXPECT_EQ(DialogSlider(&dialog, 1118)->Value(), estimate);
                    EXPECT_GE(estimate, 8);
                    EXPECT_LE(estimate, 100);
                    EXPECT_EQ(dialog.Params().reduceColourNoise, 1);
                    EXPECT_EQ(dialog.Params().colourOnly, 0);
                    EXPECT_EQ(dialog.Params().style, 1);
                    // Colour spots off in texture mode, then colour noise only.
                    dynamic_cast<CSCheckBox*>(dialog.GetControl(1154))->checked = 0;
                    PostSpriteMessage(&dialog, SM_CHECK_CHANGED, 1154, 0, dialog.GetControl(1154));
                    PostSpriteMessage(&dialog, SM_CHECK_CHANGED, 1155, 1, dialog.GetControl(1155));
                })
        .When([&] { return dialog.Mode() == 2 && dialog.RunsCompleted() >= 2 && Idle(dialog); },
              [&] {
                  for (int id : {1118, 1154, 1217})
                      EXPECT_EQ(enabled(id), 0) << id;
                  EXPECT_EQ(dynamic_cast<CSCheckBox*>(dialog.GetControl(1150))->checked.load(), 0);
                  EXPECT_EQ(dynamic_cast<CSCheckBox*>(dialog.GetControl(1155))->checked.load(), 1);
                  dialog.OnOK();
              });
    EXPECT_EQ(dialog.DoModal(), 1);
    ASSERT_TRUE(script.Done());
    const uint8_t* step = RecordedStep(0, kNoiseReductionStep.id, 20);
    ASSERT_NE(step, nullptr);
    EXPECT_EQ(LoadLE32s(step + 4), estimate);
    EXPECT_EQ(LoadLE32s(step + 8), 1);  // colour spots are always cleared in colour-only mode
    EXPECT_EQ(LoadLE32s(step + 12), 1);
    EXPECT_EQ(step[16], 1);
    CNoiseReduction replay;
    EXPECT_TRUE(ReplayEqualsLayer(replay, step, 20));
}

TEST_F(RestoreDialogTest, NoiseReductionOfAFlatPictureOpensAt50)
{
    CNRDlg dialog;
    RECT r{0, 0, 0, 0};
    ASSERT_TRUE(dialog.Create(kNoiseReductionTemplateId, &r));
    int shown = 0;
    ScriptedResponder script;
    script.AtDepth(1, [&] {
        shown = DialogSlider(&dialog, 1118)->Value();
        dialog.OnCancel();
    });
    EXPECT_EQ(dialog.DoModal(), 2);
    EXPECT_EQ(shown, EstimateNoiseLevel(Layer()));
    EXPECT_EQ(shown, 50);  // the fixture's layer is too small to measure
}

// ---- Skin smoothing -----------------------------------------------------------------------------

TEST_F(RestoreDialogTest, SkinPickSwitchesToTheBeforeViewAndBackAndSamplesTheDiscMean)
{
    UsePhoto(64, 48);
    CSkinCleanDlg dialog;
    RECT r{0, 0, 0, 0};
    ASSERT_TRUE(dialog.Create(kSkinCleanTemplateId, &r));
    ScriptDeadline deadline(dialog);
    ScriptedResponder script;
    script.When([&] { return dialog.RunsCompleted() == 1 && Idle(dialog); },
                [&] {
                    EXPECT_EQ(dialog.ViewMode(), kViewAfter);
                    EXPECT_EQ(dialog.Params().skinColour.r, 30000);
                    dialog.SetViewMode(kViewSideBySide);
                    PostSpriteMessage(&dialog, SM_PANEL_CLICK, kSkinPickerItem, 0, &dialog.PickerPanel());
                })
        .When([&] { return dialog.Picking(); },
              [&] {
                  EXPECT_EQ(dialog.ViewMode(), kViewBefore);
                  EXPECT_EQ(dialog.BeforeView().pickMode.load(), 1);
                  PostSpriteMessage(&dialog, SM_PICVIEW_NOTIFY, kPicViewPicked, 20 * 65536 + 30, &dialog.BeforeView());
              })
        .When([&] { return !dialog.Picking() && dialog.RunsCompleted() == 2 && Idle(dialog); },
              [&] {
                  EXPECT_EQ(dialog.ViewMode(), kViewSideBySide);
                  EXPECT_EQ(dialog.BeforeView().pickMode.load(), 0);
                  dialog.OnOK();
              });
    EXPECT_EQ(dialog.DoModal(), 1);
    ASSERT_TRUE(script.Done());
    ScopedPixelBuffer original;
    OriginalCopy(original);
    const Bgra16Pixel mean = SampleDiscColor(original, 30, 20, 5);
    const uint8_t* step = RecordedStep(0, kSkinCleanStep.id, 40);
    ASSERT_NE(step, nullptr);
    EXPECT_EQ(LoadLE16(step + 32), mean.b);
    EXPECT_EQ(LoadLE16(step + 34), mean.g);
    EXPECT_EQ(LoadLE16(step + 36), mean.r);
    EXPECT_EQ(LoadLE16(step + 38), 65535);
    const Field defaults[] = {{4, 4}, {8, 50}, {12, 0}, {16, 0}, {20, 0}, {24, 0}, {28, 0}};
    for (const Field& f : defaults)
        EXPECT_EQ(LoadLE32s(step + f.offset), f.value) << "offset " << f.offset;
    CSkinClean replay;
    EXPECT_TRUE(ReplayEqualsLayer(replay, step, 40));
}

TEST_F(RestoreDialogTest, SkinApplyResetsPinkAndLightTo0AndTheAmountTo50)
{
    UsePhoto(64, 48);
    CSkinCleanDlg dialog;
    RECT r{0, 0, 0, 0};
    ASSERT_TRUE(dialog.Create(kSkinCleanTemplateId, &r));
    ScriptDeadline deadline(dialog);
    ScriptedResponder script;
    script.When([&] { return dialog.RunsCompleted() == 1 && Idle(dialog); },
                [&] {
                    DialogSlider(&dialog, 1157)->SetValue(40, false);
                    DialogSlider(&dialog, 1158)->SetValue(5, false);
                    DialogSlider(&dialog, 1118)->SetValue(90, true);
                })
        .When([&] { return dialog.Params().amount == 90 && Idle(dialog); },
              [&] {
                  dialog.Apply();
                  EXPECT_EQ(DialogSlider(&dialog, 1157)->Value(), 0);
                  EXPECT_EQ(DialogSlider(&dialog, 1158)->Value(), 0);
                  EXPECT_EQ(DialogSlider(&dialog, 1118)->Value(), 50);
              })
        // The reset posts its slider messages: the applied picture is computed again, neutrally.
        .When([&] { return dialog.Params().amount == 50 && dialog.Params().morePink == 0 && Idle(dialog); },
              [&] {
                  EXPECT_EQ(dialog.Params().moreLight, 0);
                  dialog.OnCancel();
              });
    EXPECT_EQ(dialog.DoModal(), 2);
    ASSERT_TRUE(script.Done()) << "runs " << dialog.RunsStarted() << "/" << dialog.RunsCompleted() << " pending "
                               << dialog.RestartPending() << " amount " << dialog.Params().amount << " pink "
                               << dialog.Params().morePink << " applied " << dialog.AppliedCount();
    EXPECT_TRUE(LayerIsOriginal());
}

// ---- Purple fringe ------------------------------------------------------------------------------

TEST_F(RestoreDialogTest, PurpleFringeModesEnableTheirControlsAndThePickTakesExactlyThePixel)
{
    UsePhoto(64, 48);
    CPurpleFringeDlg dialog;
    RECT r{0, 0, 0, 0};
    ASSERT_TRUE(dialog.Create(kPurpleFringeTemplateId, &r));
    auto sliderOn = [&](int id) { return DialogSlider(&dialog, id)->enabled.load() != 0; };
    auto pickerOn = [&] { return dialog.PickerPanel().FindItem(kFringePickerItem)->enabled != 0; };
    ScriptDeadline deadline(dialog);
    ScriptedResponder script;
    script.When([&] { return dialog.RunsCompleted() == 1 && Idle(dialog); },
                [&] {
                    EXPECT_FALSE(sliderOn(1170));
                    EXPECT_FALSE(sliderOn(1171));
                    EXPECT_TRUE(pickerOn());
                    EXPECT_EQ(dialog.Params().fringeColour[0], 40000);
                    EXPECT_EQ(dialog.Params().fringeColour[2], 20000);
                    DialogSlider(&dialog, 1170)->SetValue(-25, true);
                    PostSpriteMessage(&dialog, SM_PANEL_CLICK, kFringePickerItem, 0, &dialog.PickerPanel());
                })
        .When([&] { return dialog.Picking(); },
              [&] {
                  EXPECT_EQ(dialog.ViewMode(), kViewBefore);
                  PostSpriteMessage(&dialog, SM_PICVIEW_NOTIFY, kPicViewPicked, 7 * 65536 + 11, &dialog.BeforeView());
              })
        .When([&] { return !dialog.Picking() && Idle(dialog) && dialog.Params().redScale == -25; },
              [&] {
                  EXPECT_EQ(dialog.ViewMode(), kViewAfter);
                  PostSpriteMessage(&dialog, SM_CHECK_CHANGED, 1151, 1, dialog.GetControl(1151));
              })
        .When([&] { return dialog.Mode() == 1 && Idle(dialog); },
              [&] {
                  EXPECT_TRUE(sliderOn(1170));
                  EXPECT_TRUE(sliderOn(1171));
                  EXPECT_FALSE(pickerOn());
                  DialogSlider(&dialog, 1171)->SetValue(33, true);
              })
        .When([&] { return dialog.Params().blueScale == 33 && Idle(dialog); }, [&] { dialog.OnOK(); });
    EXPECT_EQ(dialog.DoModal(), 1);
    ASSERT_TRUE(script.Done());
    const Bgra16Pixel picked = OriginalPixels()[7 * 64 + 11];
    const uint8_t* step = RecordedStep(0, kPurpleFringeStep.id, 24);
    ASSERT_NE(step, nullptr);
    // Chromatic aberration mode still records the colour picked before, and both shifts.
    const int32_t expected[] = {1, -25, 33};
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(LoadLE32s(step + 4 + 4 * i), expected[i]);
    EXPECT_EQ(LoadLE16(step + 16), picked.b);
    EXPECT_EQ(LoadLE16(step + 18), picked.g);
    EXPECT_EQ(LoadLE16(step + 20), picked.r);
    EXPECT_EQ(LoadLE16(step + 22), 65535);
    CPurpleFringe replay;
    EXPECT_TRUE(ReplayEqualsLayer(replay, step, 24));
}

}  // namespace
}  // namespace restore_dialogs_test
