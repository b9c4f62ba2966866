// The channel mixer and colour adjustment dialogs on the real algorithm thread: their step bytes,
// the output rows of the mixer, the modes and hue range of the colour adjustment, and OK's step.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "core/byte_io.h"
#include "dialogs/colour_dialogs.h"
#include "tests/dialogs/filter_dialog_fixture.h"
#include "ui/render_window.h"
#include "ui/slider_sprite.h"
#include "ui/sprite_message.h"

namespace colour_dialogs_test {
namespace {

using ColourDialogTest = FilterDialogTest;

struct Field {
    int offset;
    int32_t value;
};

TEST(ColourStepWriters, EveryFieldAtItsOffset)
{
    ColorMixerParams mix{};
    mix.size = 999;  // the stored size is the layout's, whatever the block says
    mix.unused[0] = mix.unused[1] = 0x55;
    mix.luminanceMode = 1;
    mix.red = {-200, 2, 3, 4};
    mix.green = {5, 6, 7, 8};
    mix.blue = {9, 10, 11, 12};
    mix.luminance = {13, 14, 15, 200};
    const auto m = kColourMixerStep.Write(mix);
    EXPECT_EQ(LoadLE16(m.data()), 72);
    EXPECT_EQ(m[2], 0);
    EXPECT_EQ(m[3], 0);
    std::vector<Field> mixFields = {{4, 1}, {8, -200}, {68, 200}};
    for (int i = 1; i < 15; ++i)
        mixFields.push_back({8 + 4 * i, i + 1});
    for (const Field& f : mixFields)
        EXPECT_EQ(LoadLE32s(m.data() + f.offset), f.value) << "mixer offset " << f.offset;

    ColorAdjustParams adj{};
    adj.mode = 1;
    adj.red = -100;
    adj.green = 2;
    adj.blue = 3;
    adj.hue = 4;
    adj.saturation = 5;
    adj.lightness = 100;
    adj.hueRange = 1;
    adj.rangeStart = 35000;
    adj.fullStart = 39000;
    adj.fullEnd = 43000;
    adj.rangeEnd = 65535;
    adj.rangeOffset = 12345;
    const auto a = kColourAdjustStep.Write(adj);
    EXPECT_EQ(LoadLE16(a.data()), 56);
    const Field adjFields[] = {{4, 1},      {8, -100},     {12, 2},       {16, 3},       {20, 4},
                               {24, 5},     {28, 100},     {32, 1},       {36, 35000},   {40, 39000},
                               {44, 43000}, {48, 65535},   {52, 12345}};
    for (const Field& f : adjFields)
        EXPECT_EQ(LoadLE32s(a.data() + f.offset), f.value) << "adjustment offset " << f.offset;

    ToneMakerParams tone{};
    tone.redWeight = 1;
    tone.greenWeight = 2;
    tone.blueWeight = 3;
    tone.monochrome = 4;
    tone.strength = 5;
    tone.shadow = 0x0004000300020001ull;  // blue 1, green 2, red 3, alpha 4
    tone.midtone = 0x0008000700060005ull;
    tone.highlight = 0xFFFF000B000A0009ull;
    const auto t = kToneMakerStep.Write(tone);
    EXPECT_EQ(LoadLE16(t.data()), 48);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(LoadLE32s(t.data() + 4 + 4 * i), i + 1) << "toning offset " << 4 + 4 * i;
    const int colourFields[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0xFFFF};
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(LoadLE16(t.data() + 24 + 2 * i), colourFields[i]) << "toning offset " << 24 + 2 * i;
}

std::vector<int> SliderValues(CDialogSprite& dialog, const int* ids, int count)
{
    std::vector<int> out;
    for (int i = 0; i < count; ++i) {
        auto* slider = dynamic_cast<CSliderSprite*>(dialog.GetControl(ids[i]));
        out.push_back(slider ? slider->Value() : -9999);
    }
    return out;
}

void ExpectRecorded(const HistoryStore& history, int count, uint16_t stepId, const uint8_t* bytes, int32_t size)
{
    ASSERT_EQ(history.Count(), count);
    const HistoryStep& step = history.Steps().back();
    EXPECT_EQ(step.replayable, 1);
    EXPECT_EQ(step.stepId, stepId);
    ASSERT_EQ(step.paramSize, size);
    ASSERT_NE(step.Parameters(), nullptr);
    EXPECT_EQ(std::memcmp(step.Parameters(), bytes, static_cast<size_t>(size)), 0);
}

TEST_F(ColourDialogTest, MixerRowsSwitchTheMonochromeOutputAndKeepTheirEdits)
{
    CColorMixerDlg dialog;
    RECT r{0, 0, 0, 0};
    ASSERT_TRUE(dialog.Create(kColourMixerTemplateId, &r));
    auto shown = [&] { return SliderValues(dialog, kMixerSliderIds, 4); };
    auto* red = dynamic_cast<CSliderSprite*>(dialog.GetControl(kMixerSliderIds[0]));
    ASSERT_NE(red, nullptr);
    auto menuOpen = [&] {
        auto& stack = window->popupStack;
        return std::find(stack.begin(), stack.end(), &dialog.OutputMenu()) != stack.end();
    };
    int runsBefore = 0;
    const int historyBefore = history_.Count();
    ScriptDeadline deadline(dialog);
    ScriptedResponder script;
    script.AtDepth(1, [&] {
              // Neutral and idle on opening.
              EXPECT_EQ(shown(), (std::vector<int>{100, 0, 0, 0}));
              EXPECT_EQ(dialog.RunsStarted(), 0);
              red->SetValue(80, true);
          })
        .When([&] { return dialog.RunsCompleted() >= 1 && Idle(dialog); },
              [&] {
                  EXPECT_EQ(dialog.Params().red.weightR, 80);
                  // The row already shown: nothing changes and nothing runs.
                  runsBefore = dialog.RunsStarted();
                  dialog.ChooseOutput(kMixerMenuRowFirst + kMixerRed);
                  EXPECT_EQ(dialog.RunsStarted(), runsBefore);
                  EXPECT_FALSE(dialog.RestartPending());
                  ClickSprite(dialog.OutputButton());
              })
        .When(menuOpen,
              [&] {
                  // Colour output, separator, red, green, blue, grey: the grey row is chosen.
                  EXPECT_EQ(dialog.OutputMenu().ItemCount(), 7);
                  dialog.OutputMenu().FinishChoice(6, false);
              })
        .When([&] { return dialog.Params().luminanceMode == 1 && dialog.RunsStarted() > runsBefore && Idle(dialog); },
              [&] {
                  EXPECT_EQ(dialog.OutputShown(), kMixerGrey);
                  EXPECT_EQ(shown(), (std::vector<int>{30, 60, 10, 0}));
                  PostSpriteMessage(&dialog, SM_MENU_CHOICE, kMixerMenuRowFirst + kMixerRed, 0, &dialog);
              })
        .When([&] { return dialog.Params().luminanceMode == 0 && Idle(dialog); },
              [&] {
                  EXPECT_EQ(dialog.OutputShown(), kMixerRed);
                  EXPECT_EQ(shown(), (std::vector<int>{80, 0, 0, 0}));  // the edit before the switch
                  dialog.OnOK();
              });
    EXPECT_EQ(dialog.DoModal(), 1);
    ASSERT_TRUE(script.Done());
    // The grey row's values survived the round trip untouched.
    EXPECT_EQ(dialog.Params().luminance.weightR, 30);
    EXPECT_EQ(dialog.Params().luminance.weightG, 60);
    EXPECT_EQ(dialog.Params().luminance.weightB, 10);
    EXPECT_EQ(LayerPixels()[5].r, 2400);  // 80 % of the red channel
    EXPECT_EQ(LayerPixels()[5].g, OriginalPixels()[5].g);
    const auto bytes = kColourMixerStep.Write(dialog.Params());
    ExpectRecorded(history_, historyBefore + 1, kColourMixerStep.id, bytes.data(), 72);
    EXPECT_EQ(LoadLE32s(bytes.data() + 4), 0);
    EXPECT_EQ(LoadLE32s(bytes.data() + 8), 80);
}

TEST_F(ColourDialogTest, AdjustmentKeepsTheOtherModesValuesAndRecordsTheBandEvenWhenOff)
{
    for (const bool bandOn : {false, true}) {
        SCOPED_TRACE(bandOn ? "hue range on" : "hue range off");
        CColorAdjDlg dialog;
        RECT r{0, 0, 0, 0};
        ASSERT_TRUE(dialog.Create(kColourAdjustTemplateId, &r));
        auto* redCyan = dynamic_cast<CSliderSprite*>(dialog.GetControl(1109));
        auto* hue = dynamic_cast<CSliderSprite*>(dialog.GetControl(1111));
        ASSERT_TRUE(redCyan && hue);
        const int historyBefore = history_.Count();
        ScriptedResponder script;
        ScriptDeadline deadline(dialog, [&] {
            return "steps acted " + std::to_string(script.Acted()) + ", mode " + std::to_string(dialog.Mode()) +
                   ", red " + std::to_string(dialog.Params().red) + ", hue " + std::to_string(dialog.Params().hue) +
                   ", band " + std::to_string(dialog.Params().hueRange) + ", in flight " +
                   std::to_string(dialog.RunInFlight()) + ", restart " + std::to_string(dialog.RestartPending()) +
                   ", runs " + std::to_string(dialog.RunsStarted()) + "/" + std::to_string(dialog.RunsCompleted()) +
                   ", thread idle " + std::to_string(AlgorithmThread.IsIdle()) + ", depth " +
                   std::to_string(ModalDialogDepth.load());
        });
        script.AtDepth(1, [&] {
                  // Opens in the hue, saturation and lightness mode with the band off.
                  EXPECT_EQ(dialog.Mode(), 0);
                  EXPECT_EQ(redCyan->enabled.load(), 0);
                  EXPECT_EQ(hue->enabled.load(), 1);
                  EXPECT_EQ(dialog.RangeSelector().enabled.load(), 0);
                  EXPECT_EQ(dialog.RunsStarted(), 0);
                  ClickSprite(dialog.GetControl(kAdjustRgbRadioId));
              })
            .When([&] { return dialog.Mode() == 1; },
                  [&] {
                      EXPECT_EQ(redCyan->enabled.load(), 1);
                      EXPECT_EQ(hue->enabled.load(), 0);
                      redCyan->SetValue(30, true);
                  })
            .When([&] { return dialog.Params().red == 30 && Idle(dialog); },
                  [&] { ClickSprite(dialog.GetControl(kAdjustHslRadioId)); })
            .When([&] { return dialog.Mode() == 0; },
                  [&] {
                      EXPECT_EQ(redCyan->enabled.load(), 0);
                      EXPECT_EQ(redCyan->Value(), 30);
                      hue->SetValue(-20, true);
                      if (bandOn)
                          ClickSprite(dialog.GetControl(kAdjustHueRangeCheckId));
                  })
            .When([&] { return dialog.Params().hue == -20 && dialog.Params().hueRange == (bandOn ? 1 : 0) && Idle(dialog); },
                  [&] {
                      EXPECT_EQ(dialog.RangeSelector().enabled.load(), bandOn ? 1 : 0);
                      dialog.OnOK();
                  });
        EXPECT_EQ(dialog.DoModal(), 1);
        ASSERT_TRUE(script.Done());
        ColorAdjustParams expected{};
        expected.mode = 0;
        expected.red = 30;  // kept from the colour balance mode, though its sliders are disabled
        expected.hue = -20;
        expected.hueRange = bandOn ? 1 : 0;
        expected.rangeStart = 35000;
        expected.fullStart = 39000;
        expected.fullEnd = 43000;
        expected.rangeEnd = 46000;
        const auto bytes = kColourAdjustStep.Write(expected);
        EXPECT_EQ(kColourAdjustStep.Write(dialog.Params()), bytes);
        ExpectRecorded(history_, historyBefore + 1, kColourAdjustStep.id, bytes.data(), 56);
        EXPECT_FALSE(LayerIsOriginal());
    }
}

TEST_F(ColourDialogTest, ToningMixBarNormalisesAndItsDividerDragRecordsTheWeights)
{
    CToneMakerDlg dialog;
    RECT r{0, 0, 0, 0};
    ASSERT_TRUE(dialog.Create(kToneMakerTemplateId, &r));
    CRGBBlender& bar = dialog.MixBar();
    const int historyBefore = history_.Count();
    POINT first{0, 0}, second{0, 0};
    ScriptDeadline deadline(dialog);
    ScriptedResponder script;
    script.AtDepth(1, [&] {
              // The dialog computes once as it opens, with the starting mix.
              EXPECT_EQ(dialog.RunsStarted(), 1);
              bar.SetWeights(40, 40, 40);
              bar.dirty = 1;
          })
        .When(
            [&] {
                // The bar draws, and so normalises, when a frame is rendered.
                window->RenderFrame(1);
                return bar.Red() == 33 && bar.FirstDividerX() == bar.Width() * 33 / 100 && Idle(dialog);
            },
              [&] {
                  EXPECT_EQ(bar.Green(), 33);
                  EXPECT_EQ(bar.Blue(), 34);
                  bar.PointToWindow(&first, {bar.FirstDividerX(), bar.Height() / 2});
                  bar.PointToWindow(&second, {bar.SecondDividerX() + 20, bar.Height() / 2});
                  // The first divider dragged past the second stops on it.
                  Mouse(QEvent::MouseMove, first.x, first.y);
                  Mouse(QEvent::MouseButtonPress, first.x, first.y);
                  Mouse(QEvent::MouseMove, second.x, second.y);
                  Mouse(QEvent::MouseButtonRelease, second.x, second.y);
              })
        .When(
            [&] {
                window->RenderFrame(1);
                return dialog.RunsStarted() == 2 && Idle(dialog);
            },
            [&] { dialog.OnOK(); });
    EXPECT_EQ(dialog.DoModal(), 1);
    ASSERT_TRUE(script.Done());
    // Green is gone up to the truncation of the divider's pixel position to a percentage (here
    // 148 of 225 pixels gives red 65, so one percent stays green), and blue is untouched.
    EXPECT_LE(dialog.Params().greenWeight, 1);
    EXPECT_EQ(dialog.Params().redWeight + dialog.Params().greenWeight + dialog.Params().blueWeight, 100);
    EXPECT_EQ(dialog.Params().blueWeight, 34);
    EXPECT_GE(dialog.Params().redWeight, 65);
    ToneMakerParams expected = dialog.Params();
    expected.monochrome = 100;
    expected.strength = 20;
    expected.shadow = ToneColour(15000, 15000, 15000) | 0xFFFF000000000000ull;
    expected.midtone = ToneColour(32768, 32768, 32768) | 0xFFFF000000000000ull;
    expected.highlight = ToneColour(50000, 50000, 50000) | 0xFFFF000000000000ull;
    const auto bytes = kToneMakerStep.Write(expected);
    ExpectRecorded(history_, historyBefore + 1, kToneMakerStep.id, bytes.data(), 48);
}

TEST_F(ColourDialogTest, ToningPickedMidtoneShowsInItsSwatchAndTheRamp)
{
    CToneMakerDlg dialog;
    RECT r{0, 0, 0, 0};
    ASSERT_TRUE(dialog.Create(kToneMakerTemplateId, &r));
    dialog.SetColourPicker([](const Bgra16Pixel&) { return Bgra16Pixel{4000, 12000, 40000, 65535}; });
    auto rampMiddle = [&] {
        std::lock_guard<std::recursive_mutex> guard(dialog.lock);
        const RECT ramp = dialog.RampRect();
        const int x = (ramp.left + ramp.right) / 2, y = (ramp.top + ramp.bottom) / 2;
        if (!dialog.backBuffer.data || x >= dialog.backBuffer.width || y >= dialog.backBuffer.height)
            return std::array<uint8_t, 4>{};
        const uint8_t* p = Bgra8PixelAddress(&dialog.backBuffer, x, y);
        return std::array<uint8_t, 4>{p[0], p[1], p[2], p[3]};
    };
    ScriptDeadline deadline(dialog);
    ScriptedResponder script;
    // Drawing happens when a frame is rendered: each poll renders one.
    script.When(
              [&] {
                  window->RenderFrame(1);
                  return ModalDialogDepth.load() == 1 && rampMiddle()[3] == 255 && rampMiddle()[1] > 0 && Idle(dialog);
              },
                [&] {
                    // Grey references: a grey ramp.
                    const auto grey = rampMiddle();
                    EXPECT_EQ(grey[0], grey[1]);
                    EXPECT_EQ(grey[1], grey[2]);
                    PostSpriteMessage(&dialog, SM_PANEL_CLICK, 9002, 0, &dialog.Panel());
                })
        .When(
            [&] {
                window->RenderFrame(1);
                return rampMiddle()[2] > rampMiddle()[1] + 20 && Idle(dialog);
            },
            [&] { dialog.OnCancel(); });
    EXPECT_EQ(dialog.DoModal(), 2);
    ASSERT_TRUE(script.Done());
    EXPECT_EQ(dialog.ReferenceColour(1).r, 40000);
    EXPECT_EQ(dialog.ReferenceColour(0).r, 15000);  // the others keep theirs
    const uint8_t* swatch = dialog.Swatch(1)->data;
    ASSERT_NE(swatch, nullptr);
    EXPECT_GT(swatch[2], swatch[1]);  // red over green
    EXPECT_GT(swatch[1], swatch[0]);  // green over blue
    EXPECT_EQ(dialog.Swatch(0)->data[0], dialog.Swatch(0)->data[2]);  // the shadow swatch stays grey
    EXPECT_TRUE(LayerIsOriginal());
}

}  // namespace
}  // namespace colour_dialogs_test
