// The blur, glow, graduated filter, lens blur, starlight and variations dialogs on a real
// algorithm thread with the shipped templates, skin and texts: their numbers, the stored step
// bytes and their replay checks, and the behaviours that a careless dialog gets wrong.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <atomic>
#include <mutex>
#include <thread>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "algorithms/filters/effect_steps.h"
#include "core/byte_io.h"
#include "dialogs/blur_dialogs.h"
#include "dialogs/gradient_dialog.h"
#include "dialogs/light_dialogs.h"
#include "dialogs/variations_dialog.h"
#include "ui/menu.h"
#include "ui/panel.h"
#include "ui/resource_manager.h"
#include "tests/dialogs/filter_dialog_fixture.h"
#include "ui/button.h"
#include "ui/check_box.h"
#include "ui/slider_sprite.h"
#include "ui/sprite_message.h"

namespace effect_dialogs_test {
namespace {

using EffectDialogTest = FilterDialogTest;

CSliderSprite* SliderOf(CDialogSprite& dialog, int id)
{
    return dynamic_cast<CSliderSprite*>(dialog.GetControl(id));
}

// Runs an algorithm on a copy of the given pixels; the result, or empty on failure.
std::vector<uint8_t> RunOn(CAlgorithm& algorithm, const std::vector<uint8_t>& pixels, int w, int h, void* block)
{
    ScopedPixelBuffer source, result;
    if (!AllocBgra16Buffer(source, w, h))
        return {};
    std::memcpy(source->data, pixels.data(), pixels.size());
    algorithm.source = source;
    algorithm.destination = result;
    algorithm.params = block;
    if (!algorithm.Run() || !result->data)
        return {};
    return std::vector<uint8_t>(result->data, result->data + result->byteCount);
}

// The stored step read and run through its entry on the pixels.
std::vector<uint8_t> ReplayOn(const StepEntry& step, const uint8_t* bytes, size_t size, const std::vector<uint8_t>& pixels,
                              int w, int h)
{
    ScopedPixelBuffer source, result;
    if (!AllocBgra16Buffer(source, w, h))
        return {};
    std::memcpy(source->data, pixels.data(), pixels.size());
    StepRun run;
    run.source = source;
    run.destination = result;
    if (!ReplayStep(step, bytes, size, run) || !result->data)
        return {};
    return std::vector<uint8_t>(result->data, result->data + result->byteCount);
}

bool EntryReads(const StepEntry& step, const std::vector<uint8_t>& bytes, size_t size, StepArgs* args = nullptr)
{
    StepArgs own;
    return step.read(bytes.data(), size, args ? args : &own, nullptr);
}

std::vector<uint8_t> LayerBytes(PixelBuffer* layer)
{
    return std::vector<uint8_t>(layer->data, layer->data + layer->byteCount);
}

const HistoryStep* LastStep(HistoryStore& history, int countBefore)
{
    if (history.Count() != countBefore + 1)
        return nullptr;
    return &history.Steps().back();
}

// ---- Radius units and stored steps --------------------------------------------------------------

TEST(BlurRadiusTest, PixelsDivideByTenAndPercentIsOfAThirdOfTheShorterSide)
{
    struct Case {
        int value;
        bool pixels;
        int w, h;
        double radius;
    } cases[] = {
        {5, true, 300, 200, 0.5},          {320, true, 10, 10, 32.0},     {1, false, 300, 200, 200.0 / 300},
        {1, false, 3000, 2000, 2000.0 / 300}, {60, false, 200, 6000, 40.0}, {0, false, 300, 200, 0.0},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(BlurRadiusFromSlider(c.value, c.pixels, c.w, c.h), c.radius, 1e-12)
            << c.value << (c.pixels ? " px" : " %") << " on " << c.w << "x" << c.h;
}

TEST(EffectStepTest, TheBlurStepIsTheBareRadiusAndReplayRefusesUnsoundRadii)
{
    const StepBytes bytes = kGaussBlurStep.Write(2.5);
    ASSERT_EQ(bytes.size(), 8u);
    double stored = 0;
    std::memcpy(&stored, bytes.data(), 8);
    EXPECT_EQ(stored, 2.5);
    StepArgs args;
    EXPECT_TRUE(EntryReads(kGaussBlurStep, bytes, 8, &args));
    EXPECT_EQ(args.real, 2.5);
    EXPECT_FALSE(EntryReads(kGaussBlurStep, bytes, 7));
    std::vector<uint8_t> nine = bytes;
    nine.push_back(0);
    EXPECT_FALSE(EntryReads(kGaussBlurStep, nine, 9));
    for (double bad : {0.0, -1.0, std::nan(""), std::numeric_limits<double>::infinity(), 2000.5, 1e300})
        EXPECT_FALSE(EntryReads(kGaussBlurStep, kGaussBlurStep.Write(bad), 8)) << bad;
}

TEST(EffectStepTest, DiffuseBytesRoundTripAndReplayChecksModeRadiusAndLevels)
{
    DiffuseParams block{};
    block.size = 32;
    block.glowMode = 1;
    block.sigma = 0.0;
    block.amount = 35;
    block.highlight = 7;
    block.shadow = 40;
    const StepBytes bytes = kDiffuseStep.Write(block);
    ASSERT_EQ(bytes.size(), 32u);
    EXPECT_EQ(std::memcmp(bytes.data(), &block, 32), 0);  // the packed block as laid out in memory
    StepArgs back;
    ASSERT_TRUE(EntryReads(kDiffuseStep, bytes, bytes.size(), &back));
    EXPECT_EQ(back.block, bytes);

    struct Bad {
        const char* what;
        size_t offset;
        std::vector<uint8_t> value;
    } bads[] = {
        {"size word 1", 0, {1, 0}},
        {"mode 2", 2, {2}},
        {"NaN radius", 8, {0, 0, 0, 0, 0, 0, 0xf8, 0x7f}},
        {"negative radius", 8, {0, 0, 0, 0, 0, 0, 0xf0, 0xbf}},
        {"amount 101", 16, {101, 0, 0, 0}},
        {"shadow -1", 24, {0xff, 0xff, 0xff, 0xff}},
    };
    for (const Bad& bad : bads) {
        auto b = bytes;
        std::memcpy(b.data() + bad.offset, bad.value.data(), bad.value.size());
        EXPECT_FALSE(EntryReads(kDiffuseStep, b, b.size())) << bad.what;
    }
    // A record that stops inside the block reads zeros where it stops: without its last eight
    // bytes the shadow of 40 reads as 0.
    ASSERT_TRUE(EntryReads(kDiffuseStep, bytes, 24, &back));
    EXPECT_EQ(LoadLE16(back.block.data()), 32);
    EXPECT_EQ(LoadLE32s(back.block.data() + 16), 35);
    EXPECT_EQ(LoadLE32s(back.block.data() + 24), 0);
}

TEST(EffectStepTest, GradientBytesRoundTripAndReplayChecksModeBiasAndTransition)
{
    GradientFilterParams block = DefaultGradientFilterParams();
    block.gradientMode = 0;
    block.fromColour = {1, 2, 3, 65535};
    block.toColour = {65535, 0, 0, 65535};
    block.angle = 90;
    const StepBytes bytes = kGradientStep.Write(block);
    GradientFilterParams plain{};
    std::memcpy(&plain, &block, sizeof plain);
    plain.unused[0] = plain.unused[1] = 0;
    EXPECT_EQ(std::memcmp(bytes.data(), &plain, 48), 0);
    StepArgs back;
    ASSERT_TRUE(EntryReads(kGradientStep, bytes, bytes.size(), &back));
    EXPECT_EQ(back.block, bytes);

    struct Bad {
        const char* what;
        size_t offset;
        std::vector<uint8_t> value;
    } bads[] = {
        {"size word 0", 0, {0, 0}},
        {"mode 2", 4, {2, 0, 0, 0}},
        {"bias 1.5", 8, {0, 0, 0, 0, 0, 0, 0xf8, 0x3f}},
        {"amount 101", 32, {101, 0, 0, 0}},
        {"angle 361", 36, {0x69, 1, 0, 0}},
        {"end before start", 44, {10, 0, 0, 0}},
    };
    for (const Bad& bad : bads) {
        auto b = bytes;
        std::memcpy(b.data() + bad.offset, bad.value.data(), bad.value.size());
        EXPECT_FALSE(EntryReads(kGradientStep, b, b.size())) << bad.what;
    }
}

// ---- Gaussian blur ------------------------------------------------------------------------------

TEST_F(EffectDialogTest, BlurPreviewsTheLastRadiusAndOkRecordsAReplayableBareRadius)
{
    CAdvBlurDlg dialog;
    RECT r{0, 0, 0, 0};
    ASSERT_TRUE(dialog.Create(kGaussBlurTemplateId, &r));
    CSliderSprite* radius = SliderOf(dialog, kBlurRadiusSliderId);
    ASSERT_NE(radius, nullptr);
    const int before = history_.Count();
    std::vector<uint8_t> preview;
    ScriptDeadline deadline(dialog);
    ScriptedResponder script;
    script.AtDepth(1, [&] {
              EXPECT_EQ(radius->Value(), 5);  // 0.5 px
              // A burst of moves: only the last one's result may stay on screen.
              for (double v : {1.0, 3.5, 0.8, 2.4})
                  radius->SetValue(v, true);
          })
        .When([&] { return Idle(dialog) && window->PendingSpriteMessages() == 0 && dialog.Radius() == 2.4; },
              [&] {
                  preview = LayerBytes(Layer());
                  dialog.OnOK();
              });
    EXPECT_EQ(dialog.DoModal(), 1);
    ASSERT_TRUE(script.Done());
    CGaussBlur blur;
    double expectedRadius = 2.4;
    EXPECT_EQ(preview, RunOn(blur, original_, 24, 16, &expectedRadius));
    EXPECT_EQ(LayerBytes(Layer()), preview);

    const HistoryStep* step = LastStep(history_, before);
    ASSERT_NE(step, nullptr);
    EXPECT_EQ(step->stepId, kGaussBlurStep.id);
    EXPECT_EQ(step->replayable, 1);
    ASSERT_EQ(step->paramSize, 8);
    EXPECT_EQ(LoadLEDouble(step->Parameters()), 2.4);
    // Replayed from the stored bytes on the original, the step gives the layer again.
    EXPECT_EQ(ReplayOn(kGaussBlurStep, step->Parameters(), 8, original_, 24, 16), LayerBytes(Layer()));
}

TEST_F(EffectDialogTest, BlurUnitButtonSwitchesToPercentOfTheShorterSideAndApplyReturnsToPixels)
{
    CAdvBlurDlg dialog;
    RECT r{0, 0, 0, 0};
    ASSERT_TRUE(dialog.Create(kGaussBlurTemplateId, &r));
    CSliderSprite* radius = SliderOf(dialog, kBlurRadiusSliderId);
    auto* unit = dynamic_cast<CSButton*>(dialog.GetControl(kBlurUnitButtonId));
    ASSERT_TRUE(radius && unit);
    ScriptDeadline deadline(dialog);
    ScriptedResponder script;
    script.When([&] { return Idle(dialog) && dialog.RunsCompleted() >= 1; },
                [&] { PostSpriteMessage(&dialog, SM_BUTTON_CLICK, kBlurUnitButtonId, 0, unit); })
        .When([&] { return dialog.PixelUnit() == 0 && Idle(dialog) && dialog.RunsCompleted() >= 2; },
              [&] {
                  EXPECT_EQ(radius->Value(), 1);
                  EXPECT_EQ(std::u16string(radius->unit), u"%");
                  // 1 % of the 16-pixel side's third.
                  EXPECT_NEAR(dialog.Radius(), 16.0 / 300, 1e-12);
                  radius->SetValue(60, true);
              })
        .When([&] { return Idle(dialog) && std::abs(dialog.Radius() - 60 * 16.0 / 300) < 1e-12; },
              [&] {
                  dialog.Apply();
                  EXPECT_EQ(dialog.PixelUnit(), 1);
                  EXPECT_EQ(radius->Value(), 5);
              })
        .When([&] { return Idle(dialog) && dialog.Radius() == 0.5; }, [&] { dialog.OnCancel(); });
    EXPECT_EQ(dialog.DoModal(), 2);
    ASSERT_TRUE(script.Done());
    EXPECT_TRUE(LayerIsOriginal());
}

// ---- Diffuse glow -------------------------------------------------------------------------------

TEST_F(EffectDialogTest, DiffuseHighlightModeDisablesButRecordsTheShadowAndAZeroRadiusStaysZero)
{
    CDiffuseDlg dialog;
    RECT r{0, 0, 0, 0};
    ASSERT_TRUE(dialog.Create(kDiffuseTemplateId, &r));
    CSliderSprite* radius = SliderOf(dialog, kBlurRadiusSliderId);
    CSliderSprite* shadow = SliderOf(dialog, kDiffuseShadowSliderId);
    auto* highlightRadio = dynamic_cast<CSCheckBox*>(dialog.GetControl(kDiffuseHighlightRadioId));
    ASSERT_TRUE(radius && shadow && highlightRadio);
    const int before = history_.Count();
    ScriptDeadline deadline(dialog);
    ScriptedResponder script;
    script.AtDepth(1,
                   [&] {
                       EXPECT_EQ(radius->Value(), 30);
                       EXPECT_EQ(SliderOf(dialog, kDiffuseAmountSliderId)->Value(), 35);
                       EXPECT_EQ(shadow->enabled.load(), 1);
                       shadow->SetValue(40, true);
                       radius->SetValue(0, true);
                       PostSpriteMessage(&dialog, SM_CHECK_CHANGED, kDiffuseHighlightRadioId, 1, highlightRadio);
                   })
        .When([&] { return dialog.Mode() == 1 && Idle(dialog) && window->PendingSpriteMessages() == 0; },
              [&] {
                  EXPECT_EQ(shadow->enabled.load(), 0);
                  EXPECT_EQ(highlightRadio->checked.load(), 1);
                  EXPECT_EQ(dynamic_cast<CSCheckBox*>(dialog.GetControl(kDiffuseNormalRadioId))->checked.load(), 0);
                  dialog.OnOK();
              });
    EXPECT_EQ(dialog.DoModal(), 1);
    ASSERT_TRUE(script.Done());
    const HistoryStep* step = LastStep(history_, before);
    ASSERT_NE(step, nullptr);
    EXPECT_EQ(step->stepId, kDiffuseStep.id);
    ASSERT_EQ(step->paramSize, 32);
    const uint8_t* p = step->Parameters();
    EXPECT_EQ(LoadLE16(p), 32);
    EXPECT_EQ(p[2], 1);
    for (int i = 3; i < 8; ++i)
        EXPECT_EQ(p[i], 0);
    EXPECT_EQ(LoadLEDouble(p + 8), 0.0);  // no 0.1 fallback here
    EXPECT_EQ(LoadLE32s(p + 16), 35);
    EXPECT_EQ(LoadLE32s(p + 20), 0);
    EXPECT_EQ(LoadLE32s(p + 24), 40);
    EXPECT_EQ(LoadLE32(p + 28), 0u);
    EXPECT_EQ(ReplayOn(kDiffuseStep, p, 32, original_, 24, 16), LayerBytes(Layer()));
}

TEST_F(EffectDialogTest, DiffuseApplyPutsTheStartingLevelsBackAndRunsOnTheAppliedImage)
{
    CDiffuseDlg dialog;
    RECT r{0, 0, 0, 0};
    ASSERT_TRUE(dialog.Create(kDiffuseTemplateId, &r));
    std::vector<uint8_t> applied;
    ScriptDeadline deadline(dialog);
    ScriptedResponder script;
    script.AtDepth(1,
                   [&] {
                       SliderOf(dialog, kBlurRadiusSliderId)->SetValue(20.0, true);
                       SliderOf(dialog, kDiffuseAmountSliderId)->SetValue(90, true);
                       SliderOf(dialog, kDiffuseHighlightSliderId)->SetValue(30, true);
                   })
        .When([&] { return Idle(dialog) && window->PendingSpriteMessages() == 0 && dialog.Params().amount == 90; },
              [&] {
                  applied = LayerBytes(Layer());
                  dialog.Apply();
              })
        .When([&] { return Idle(dialog) && window->PendingSpriteMessages() == 0 && dialog.Params().amount == 35; },
              [&] {
                  EXPECT_EQ(SliderOf(dialog, kBlurRadiusSliderId)->Value(), 30);
                  EXPECT_EQ(SliderOf(dialog, kDiffuseHighlightSliderId)->Value(), 0);
                  dialog.OnOK();
              });
    EXPECT_EQ(dialog.DoModal(), 1);
    ASSERT_TRUE(script.Done());
    // The default glow ran on the applied result, not on the picture as it opened.
    DiffuseParams block = dialog.Params();
    CDiffuseFilter direct;
    EXPECT_EQ(LayerBytes(Layer()), RunOn(direct, applied, 24, 16, &block));
    EXPECT_EQ(history_.Steps().back().replayable, 0);  // after Apply the step cannot be replayed
}

// ---- Graduated filter ---------------------------------------------------------------------------

TEST(GradientPreviewTest, TheDiscShowsTheDirectionAndTheStrengthOverTheCheckerboard)
{
    // The preview's colours go through the gamma tables, which no fixture builds here.
    BuildGammaTables();
    // 100 x 100: centre (50, 50), radius 45; the probes lie on light squares (x / 10 + y / 10 odd).
    auto at = [](const PixelBuffer* p, int x, int y) {
        const uint8_t* q = Bgra8PixelAddress(p, x, y);
        return std::vector<int>{q[0], q[1], q[2], q[3]};
    };
    GradientPreviewState colour;
    colour.mode = 0;
    colour.amount = 100;
    colour.from = {0, 0, 0, 65535};
    colour.to = {65535, 65535, 65535, 65535};
    colour.transitionStart = 20;
    colour.transitionWidth = 60;
    struct Case {
        const char* what;
        int rotation;
        int x, y;
        std::vector<int> bgra;
    } cases[] = {
        // Light square (x / 10 + y / 10 odd): grey 220; black over it at 100 / 255.
        {"rotation 90: left is the start colour", 90, 10, 45, {134, 134, 134, 255}},
        {"rotation 90: right is the end colour", 90, 90, 45, {233, 233, 233, 255}},
        {"rotation 0: top is the start colour", 0, 45, 10, {134, 134, 134, 255}},
        {"rotation 0: bottom is the end colour", 0, 45, 90, {233, 233, 233, 255}},
        {"the circle's outline", 0, 95, 50, {64, 64, 64, 255}},
        {"outside the circle: the checkerboard only", 90, 1, 1, {100, 100, 100, 255}},
    };
    for (const Case& c : cases) {
        GradientPreviewState s = colour;
        s.rotation = c.rotation;
        ScopedPixelBuffer preview;
        ASSERT_TRUE(RenderGradientPreview(preview, 100, 100, s));
        EXPECT_EQ(at(preview, c.x, c.y), c.bgra) << c.what;
    }
    // Black and white mode: -1.0 EV halves the greys inside the disc, the amount counts 3 / 2.
    GradientPreviewState bw;
    bw.mode = 1;
    bw.exposureTenths = -10;
    bw.amount = 0;
    ScopedPixelBuffer preview;
    ASSERT_TRUE(RenderGradientPreview(preview, 100, 100, bw));
    EXPECT_EQ(at(preview, 45, 45), (std::vector<int>{50, 50, 50, 255}));
    EXPECT_EQ(at(preview, 55, 45), (std::vector<int>{110, 110, 110, 255}));
    bw.exposureTenths = 10;
    ASSERT_TRUE(RenderGradientPreview(preview, 100, 100, bw));
    EXPECT_EQ(at(preview, 45, 45), (std::vector<int>{200, 200, 200, 255}));
    EXPECT_EQ(at(preview, 55, 45), (std::vector<int>{255, 255, 255, 255}));
}

Bgra16Pixel CancelledPicker(const Bgra16Pixel&)
{
    return Bgra16Pixel{1234, 1234, 1234, 0};
}

Bgra16Pixel GreenPicker(const Bgra16Pixel&)
{
    return Bgra16Pixel{0, 40000, 0, 65535};
}

bool SameColour(const Bgra16Pixel& a, const Bgra16Pixel& b)
{
    return a.b == b.b && a.g == b.g && a.r == b.r && a.a == b.a;
}

TEST_F(EffectDialogTest, GradientModesSwapTheRememberedColoursAndACancelledPickerKeepsTheColour)
{
    CGradientDlg dialog;
    RECT r{0, 0, 0, 0};
    ASSERT_TRUE(dialog.Create(kGradientTemplateId, &r));
    const int before = history_.Count();
    const Bgra16Pixel red{0, 0, 65535, 65535}, blue{65535, 0, 0, 65535}, green{0, 40000, 0, 65535};
    const Bgra16Pixel black{0, 0, 0, 65535}, white{65535, 65535, 65535, 65535};
    auto colours = [&] { return std::make_pair(dialog.Blender().StartColour(), dialog.Blender().EndColour()); };
    auto click = [&](int item) { PostSpriteMessage(&dialog, SM_PANEL_CLICK, item, 0, &dialog.SwatchPanel()); };
    auto radio = [&](int id) { PostSpriteMessage(&dialog, SM_CHECK_CHANGED, id, 1, dialog.GetControl(id)); };
    ScriptDeadline deadline(dialog);
    ScriptedResponder script;
    script.AtDepth(1,
                   [&] {
                       EXPECT_EQ(dialog.Mode(), 1);
                       EXPECT_EQ(SliderOf(dialog, kGradientExposureSliderId)->Value(), -10);
                       EXPECT_EQ(SliderOf(dialog, kGradientExposureSliderId)->enabled.load(), 1);
                       EXPECT_EQ(dialog.SwatchPanel().FindItem(kGradientFromItem)->enabled, 0);
                       EXPECT_EQ(dialog.SwatchPanel().FindItem(kGradientToItem)->enabled, 0);
                       // In black and white mode the swatches do not open the picker.
                       dialog.SetColourPicker(GreenPicker);
                       click(kGradientFromItem);
                       radio(kGradientColourRadioId);
                   })
        .When([&] { return dialog.Mode() == 0 && window->PendingSpriteMessages() == 0; },
              [&] {
                  EXPECT_TRUE(SameColour(colours().first, red));
                  EXPECT_TRUE(SameColour(colours().second, blue));
                  EXPECT_EQ(dialog.SwatchPanel().FindItem(kGradientFromItem)->enabled, 1);
                  EXPECT_EQ(SliderOf(dialog, kGradientExposureSliderId)->enabled.load(), 0);
                  dialog.SetColourPicker(CancelledPicker);
                  click(kGradientFromItem);
              })
        .When([&] { return window->PendingSpriteMessages() == 0; },
              [&] {
                  EXPECT_TRUE(SameColour(colours().first, red));  // not the transparent grey
                  dialog.SetColourPicker(GreenPicker);
                  click(kGradientFromItem);
              })
        .When([&] { return SameColour(colours().first, green); },
              [&] { radio(kGradientBlackWhiteRadioId); })
        .When([&] { return dialog.Mode() == 1; },
              [&] {
                  EXPECT_TRUE(SameColour(colours().first, black));
                  EXPECT_TRUE(SameColour(colours().second, white));
                  radio(kGradientColourRadioId);
              })
        .When([&] { return dialog.Mode() == 0 && Idle(dialog) && window->PendingSpriteMessages() == 0; },
              [&] {
                  EXPECT_TRUE(SameColour(colours().first, green));
                  EXPECT_TRUE(SameColour(colours().second, blue));
                  dialog.OnOK();
              });
    EXPECT_EQ(dialog.DoModal(), 1);
    ASSERT_TRUE(script.Done());
    const HistoryStep* step = LastStep(history_, before);
    ASSERT_NE(step, nullptr);
    EXPECT_EQ(step->stepId, kGradientStep.id);
    ASSERT_EQ(step->paramSize, 48);
    const uint8_t* p = step->Parameters();
    const struct {
        size_t offset;
        int64_t value;
        int bytes;
    } fields[] = {{0, 48, 2},     {2, 0, 2},     {4, 0, 4},      {16, 0, 2},  {18, 40000, 2}, {20, 0, 2},
                  {22, 65535, 2}, {24, 65535, 2}, {26, 0, 2},    {28, 0, 2},  {30, 65535, 2}, {32, 50, 4},
                  {36, 0, 4},     {40, 33, 4},    {44, 66, 4}};
    for (const auto& f : fields)
        EXPECT_EQ(f.bytes == 2 ? LoadLE16(p + f.offset) : LoadLE32s(p + f.offset), f.value) << "offset " << f.offset;
    EXPECT_EQ(LoadLEDouble(p + 8), -1.0);
    EXPECT_EQ(ReplayOn(kGradientStep, p, 48, original_, 24, 16), LayerBytes(Layer()));
    EXPECT_FALSE(LayerIsOriginal());
}

TEST_F(EffectDialogTest, AStripStartingAtZeroWithFullWidthMixesAcrossTheWholeStrip)
{
    CGradientDlg dialog;
    RECT r{0, 0, 0, 0};
    ASSERT_TRUE(dialog.Create(kGradientTemplateId, &r));
    std::vector<int> greens;
    int height = 0;
    ScriptDeadline deadline(dialog);
    ScriptedResponder script;
    script.AtDepth(1, [&] {
        dialog.Blender().SetWeights(0, 100, 0);
        dialog.Blender().SetColours(Bgra16Pixel{0, 0, 0, 65535}, Bgra16Pixel{65535, 65535, 65535, 65535});
        window->RenderFrame(1);
        std::lock_guard<std::recursive_mutex> guard(dialog.Blender().lock);
        const PixelBuffer& strip = dialog.Blender().backBuffer;
        height = strip.height;
        // Below the handles (16 pixels, centred) and above the outline.
        const int row = strip.height - 2;
        for (int x = 0; x < strip.width; ++x)
            greens.push_back(Bgra8PixelAddress(&strip, x, row)[1]);
        dialog.OnCancel();
    });
    EXPECT_EQ(dialog.DoModal(), 2);
    ASSERT_TRUE(script.Done());
    ASSERT_GT(height, 19);
    ASSERT_GT(greens.size(), 20u);
    EXPECT_EQ(greens.front(), 230);  // the outline
    EXPECT_LT(greens[1], 10);
    EXPECT_GT(greens[greens.size() - 2], 245);
    for (size_t x = 2; x + 1 < greens.size(); ++x)
        EXPECT_GE(greens[x], greens[x - 1]) << x;
    EXPECT_EQ(dialog.Blender().FirstDividerX(), 0);
    EXPECT_EQ(dialog.Blender().SecondDividerX(), static_cast<int>(greens.size()));
}

// ---- Lens blur ----------------------------------------------------------------------------------

TEST(DepthPlaneTest, DepthBytesBecomeDiametersAroundTheFocus)
{
    // 1000 x 1000: the thousandths are the pixel coordinates. Radius 8: the largest diameter is
    // int(2 x 8 x min((q - 1) / 10, 1) + 0.5).
    struct Case {
        const char* what;
        int mode, focus, x, y, diameter;
    } cases[] = {
        {"focus 100, tunnel edge: depth 255, ratio 9.5", kDepthTunnel, 100, 0, 0, 14},
        {"focus 100, tunnel centre: depth 0, ratio 1", kDepthTunnel, 100, 500, 500, 0},
        {"focus 0, tunnel centre: ratio 9.5", kDepthTunnel, 0, 500, 500, 14},
        {"focus 0, tunnel edge: ratio 1", kDepthTunnel, 0, 999, 0, 0},
        {"focus 100, halfway out: depth 127, ratio 1.8", kDepthTunnel, 100, 750, 500, 1},
        {"horizon: above it depth 0", kDepthHorizon, 100, 999, 499, 0},
        {"horizon: bottom row depth 253", kDepthHorizon, 100, 0, 999, 13},
        {"focus -10", kDepthTunnel, -10, 500, 500, 16},
    };
    for (const Case& c : cases) {
        ScopedPixelBuffer plane;
        ASSERT_TRUE(BuildDepthPlane(plane, 1000, 1000, c.mode, 500, 500, 500, c.focus, 8.0)) << c.what;
        EXPECT_EQ(plane->data[c.y * 1000 + c.x], c.diameter) << c.what;
    }
    ScopedPixelBuffer plane;
    EXPECT_FALSE(BuildDepthPlane(plane, 1000, 1000, kDepthPlain, 500, 500, 500, 0, 8.0));
    // Above the horizon everything is at depth 0, whatever the column.
    ASSERT_TRUE(BuildDepthPlane(plane, 40, 30, kDepthHorizon, 500, 500, 300, 0, 8.0));
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 40; ++x)
            ASSERT_EQ(plane->data[y * 40 + x], plane->data[0]) << x << "," << y;
    EXPECT_NE(plane->data[29 * 40], plane->data[0]);
}

TEST_F(EffectDialogTest, LensBlurDepthClicksMoveTheTunnelOnlyOutsidePlainModeAndRunsKeepTheirPlanes)
{
    CLensBlurDlg dialog;
    RECT r{0, 0, 0, 0};
    ASSERT_TRUE(dialog.Create(kLensBlurTemplateId, &r));
    const int before = history_.Count();
    std::vector<uint8_t> planeDuringRun;
    bool checkedMidRun = false;
    ScriptDeadline deadline(dialog);
    ScriptedResponder script;
    POINT quarter{0, 0};
    script.When([&] { return Idle(dialog) && dialog.RunsCompleted() >= 1; },
                [&] {
                    EXPECT_EQ(SliderOf(dialog, kLightRadiusSliderId)->Value(), 8);
                    EXPECT_EQ(SliderOf(dialog, kLensFocusSliderId)->enabled.load(), 0);
                    EXPECT_EQ(dialog.Params().depthMap, nullptr);
                    // The aperture comes from the full 128-pixel shape, not from its icon.
                    ASSERT_EQ(dialog.AperturePlane()->width, 128);
                    ASSERT_EQ(dialog.AperturePlane()->height, 128);
                    EXPECT_LT(dialog.Shapes().icons.images[0]->width, 128);
                    const RECT d = dialog.DepthRect();
                    quarter = POINT{d.left + (d.right - d.left) / 4, d.top + (d.bottom - d.top) / 4};
                    // In plain mode a click on the depth preview changes nothing.
                    const int runs = dialog.RunsStarted();
                    dialog.OnLButtonDown(quarter, 0);
                    EXPECT_EQ(dialog.TunnelX(), 500);
                    EXPECT_EQ(dialog.TunnelY(), 500);
                    EXPECT_EQ(dialog.RunsStarted(), runs);
                    // Handled here, the choice starts a run whose report cannot arrive before this
                    // step returns: the run is in flight for what follows, however fast it is.
                    SpriteMessage choice{};
                    choice.message = SM_MENU_CHOICE;
                    choice.wparam = kLensDepthMenuFirst + kDepthTunnel;
                    choice.sender = &dialog.DepthMenu();
                    dialog.OnSpriteMessage(&choice);
                    ASSERT_EQ(dialog.DepthMode(), kDepthTunnel);
                    ASSERT_TRUE(dialog.RunInFlight());
                    EXPECT_EQ(SliderOf(dialog, kLensFocusSliderId)->enabled.load(), 1);
                    // A run is in flight: a new aperture and a click wait for it; its planes stay.
                    planeDuringRun = std::vector<uint8_t>(dialog.AperturePlane()->data,
                                                          dialog.AperturePlane()->data + dialog.AperturePlane()->byteCount);
                    const PixelBuffer* depthDuringRun = dialog.Params().depthMap;
                    const std::vector<uint8_t> depthBytes(depthDuringRun->data,
                                                          depthDuringRun->data + depthDuringRun->byteCount);
                    SpriteMessage pick{};
                    pick.message = SM_PANEL_CLICK;
                    pick.wparam = 10;
                    pick.sender = &dialog.ShapePanel();
                    dialog.OnSpriteMessage(&pick);
                    dialog.OnLButtonDown(quarter, 0);
                    EXPECT_EQ(dialog.ChosenAperture(), 10);
                    EXPECT_TRUE(dialog.RestartPending());
                    EXPECT_EQ(std::memcmp(dialog.AperturePlane()->data, planeDuringRun.data(), planeDuringRun.size()), 0);
                    EXPECT_EQ(std::memcmp(depthDuringRun->data, depthBytes.data(), depthBytes.size()), 0);
                    checkedMidRun = true;
                })
        .When([&] { return Idle(dialog) && window->PendingSpriteMessages() == 0; }, [&] { dialog.OnOK(); });
    EXPECT_EQ(dialog.DoModal(), 1);
    ASSERT_TRUE(script.Done());
    EXPECT_TRUE(checkedMidRun);
    const RECT d = dialog.DepthRect();
    EXPECT_EQ(dialog.TunnelX(), (quarter.x - d.left) * 1000 / (d.right - d.left));
    EXPECT_EQ(dialog.TunnelY(), (quarter.y - d.top) * 1000 / (d.bottom - d.top));

    // The last run used aperture 10 and the moved tunnel: the layer is that blur of the original.
    ScopedPixelBuffer aperture, depth;
    ASSERT_TRUE(dialog.Shapes().ShapePlane(10, aperture));
    ASSERT_TRUE(BuildDepthPlane(depth, 24, 16, kDepthTunnel, dialog.TunnelX(), dialog.TunnelY(), 500, 0, 8.0));
    LensBlurParams block{depth, aperture, 8.0, ShapeRotation(0), 0};
    CLensBlur direct;
    EXPECT_EQ(RunOn(direct, original_, 24, 16, &block), LayerBytes(Layer()));
    EXPECT_FALSE(LayerIsOriginal());

    const HistoryStep* step = LastStep(history_, before);
    ASSERT_NE(step, nullptr);
    EXPECT_EQ(step->replayable, 0);
    EXPECT_EQ(step->stepId, 0);
    EXPECT_EQ(std::u16string(step->label), std::u16string(DialogText(u"hisLensBlur")));
}

// ---- Starlight ----------------------------------------------------------------------------------

TEST_F(EffectDialogTest, StarlightOpensOnShapeFourAndApplyStartsAFreshPreviewAtTheStartingValues)
{
    CStarlightDlg dialog;
    RECT r{0, 0, 0, 0};
    ASSERT_TRUE(dialog.Create(kStarlightTemplateId, &r));
    const int before = history_.Count();
    int runsBeforeApply = 0;
    ScriptDeadline deadline(dialog);
    ScriptedResponder script;
    script.When([&] { return Idle(dialog) && dialog.RunsCompleted() >= 1; },
                [&] {
                    for (int i = 0; i < kStarShapeCount; ++i)
                        EXPECT_EQ(dialog.ShapePanel().FindItem(i)->checked, i == 4 ? 1 : 0) << i;
                    EXPECT_EQ(dialog.Params().rayLength, 32);
                    EXPECT_EQ(dialog.Params().threshold, 50);
                    EXPECT_EQ(dialog.Params().intensity, 50);
                    EXPECT_DOUBLE_EQ(dialog.Params().angle, 3.14159265358979323846);
                    EXPECT_EQ(dialog.Params().starShape, dialog.RayPlane());
                    SliderOf(dialog, kLightRadiusSliderId)->SetValue(17, true);
                    SliderOf(dialog, kLightRotationSliderId)->SetValue(90, true);
                    SliderOf(dialog, kStarAmountSliderId)->SetValue(80, true);
                    PostSpriteMessage(&dialog, SM_CHECK_CHANGED, kStarColourfulRadioId, 1,
                                      dialog.GetControl(kStarColourfulRadioId));
                })
        .When([&] { return Idle(dialog) && window->PendingSpriteMessages() == 0 && dialog.Params().colourful == 1; },
              [&] {
                  EXPECT_EQ(dialog.Params().rayLength, 17);  // the slider's integer, no divisor
                  EXPECT_DOUBLE_EQ(dialog.Params().angle, 1.5 * 3.14159265358979323846);
                  runsBeforeApply = dialog.RunsStarted();
                  dialog.Apply();
              })
        .When([&] { return Idle(dialog) && window->PendingSpriteMessages() == 0 && dialog.Params().rayLength == 32; },
              [&] {
                  const int values[] = {SliderOf(dialog, kLightRadiusSliderId)->Value(),
                                        SliderOf(dialog, kLightRotationSliderId)->Value(),
                                        SliderOf(dialog, kLightHighlightSliderId)->Value(),
                                        SliderOf(dialog, kStarAmountSliderId)->Value()};
                  EXPECT_EQ(std::vector<int>(values, values + 4), (std::vector<int>{32, 0, 50, 50}));
                  EXPECT_GT(dialog.RunsStarted(), runsBeforeApply);
                  EXPECT_EQ(dialog.Params().intensity, 50);
                  dialog.OnOK();
              });
    EXPECT_EQ(dialog.DoModal(), 1);
    ASSERT_TRUE(script.Done());
    const HistoryStep* step = LastStep(history_, before);
    ASSERT_NE(step, nullptr);
    EXPECT_EQ(step->replayable, 0);
    EXPECT_EQ(std::u16string(step->label), std::u16string(DialogText(u"hisStarlight")));
}

// ---- Variations ---------------------------------------------------------------------------------

TEST(VisualGridTest, ExposureShowsACrossAndColourAHexagonAroundTheCentre)
{
    const double origin[5] = {0, 0, 0, 0, 0};
    struct Case {
        const char* what;
        bool colour;
        size_t neighbours;
        double distance;  // of every neighbour's centre from the middle, in cells
    } cases[] = {{"exposure", false, 4, 100}, {"colour", true, 6, 114}};  // trunc(100 x 1.15) is 114 in binary
    for (const Case& c : cases) {
        const auto cells = c.colour ? ColourGridCells(origin, 500, 400, 100, 1.0)
                                    : ExposureGridCells(origin, 500, 400, 100, 1.0);
        std::vector<VisualCell> full;
        for (const VisualCell& cell : cells)
            if (cell.opacity == 255)
                full.push_back(cell);
        ASSERT_EQ(full.size(), c.neighbours + 1) << c.what;
        std::vector<double> angles;
        for (const VisualCell& cell : full) {
            const double d = std::hypot(cell.x - 500, cell.y - 400);
            if (cell.centre) {
                EXPECT_NEAR(d, 0, 1e-9) << c.what;
                continue;
            }
            EXPECT_NEAR(d, c.distance, 1e-3) << c.what;
            angles.push_back(std::atan2(400 - cell.y, cell.x - 500) * 180 / 3.14159265358979);
        }
        std::sort(angles.begin(), angles.end());
        for (size_t n = 1; n < angles.size(); ++n)
            EXPECT_NEAR(angles[n] - angles[n - 1], 360.0 / c.neighbours, 1e-3) << c.what;
    }
    // The right neighbour of the exposure grid is one step along exposure x.
    const auto cells = ExposureGridCells(origin, 500, 400, 100, 1.0);
    const auto right = std::find_if(cells.begin(), cells.end(), [](const VisualCell& c) { return c.x > 550; });
    ASSERT_NE(right, cells.end());
    EXPECT_EQ(right->value[0], 1);
    EXPECT_EQ(right->value[1], 0);
}

TEST(VisualGridTest, TheGlideMovesAtMostAStepFractionPerFrameAndLandsExactly)
{
    double position[5] = {0, 0, 0, 0, 0};
    const double target[5] = {1, 0, -1, 0, 0};
    int frames = 0;
    while (!GlideStep(position, target)) {
        ASSERT_LT(++frames, 20);
        EXPECT_LE(position[0], 1.0);
    }
    EXPECT_EQ(frames, 5);  // 0.15 a frame; the sixth lands within 0.11 and takes the target
    EXPECT_EQ(position[0], 1.0);
    EXPECT_EQ(position[2], -1.0);
}

TEST(VisualGridTest, ColourStepGrowsWithColourfulnessUpTo100)
{
    EXPECT_EQ(VisualColourStep(nullptr), 50);
    struct Case {
        Bgra16Pixel colour;
        int pixels;
        int step;
    } cases[] = {
        {{30000, 30000, 30000, 65535}, 100, 50},  // grey adds nothing
        {{0, 0, 60000, 65535}, 1000, 52},         // (18000 + 42000 + 18000) / 3000 = 26 each: 26000
        {{0, 0, 60000, 65535}, 40000, 100},       // 1040000: above the limit
    };
    for (const Case& c : cases) {
        ScopedPixelBuffer image;
        ASSERT_TRUE(AllocBgra16Buffer(image, c.pixels, 1));
        for (int i = 0; i < c.pixels; ++i)
            Bgra16Row(image, 0)[i] = c.colour;
        EXPECT_EQ(VisualColourStep(image), c.step) << c.pixels;
    }
}

class VisualDialogTest : public FilterDialogTest {
protected:
    // Clicks the hot spot with these exposure coordinates; the pointer moves `slop` pixels between
    // press and release.
    static bool ClickSpot(CVisualDlg& dialog, int x, int y, int slop)
    {
        RECT r{0, 0, 0, 0};
        bool found = false;
        for (const auto& spot : dialog.HotSpots())
            if (spot.value[0] == x && spot.value[1] == y) {
                r = spot.rect;
                found = true;
            }
        if (!found)
            return false;
        const POINT at{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
        dialog.OnMouseMove(at, 0);
        dialog.OnLButtonDown(at, 0);
        dialog.OnLButtonUp(POINT{at.x + slop, at.y}, 0);
        return true;
    }
    // The tests' window has no render thread: each poll draws one frame, as the render thread would.
    bool Frame()
    {
        window->RenderFrame(1);
        return true;
    }
    static size_t Spots(CVisualDlg& dialog) { return dialog.HotSpots().size(); }
};

TEST_F(VisualDialogTest, TwoClicksOnTheRightNeighbourEndAtExposureTwoAndOkAppliesThem)
{
    CVisualDlg dialog;
    RECT r{0, 0, 0, 0};
    ASSERT_TRUE(dialog.Create(kVisualTemplateId, &r));
    const int before = history_.Count();
    ScriptDeadline deadline(dialog);
    ScriptedResponder script;
    script.When([&] { return Frame() && Spots(dialog) == 4; },
                [&] {
                    // A pointer that moved 5 pixels is a drag, not a click.
                    EXPECT_TRUE(ClickSpot(dialog, 1, 0, 5));
                    EXPECT_EQ(dialog.Animation(), 0);
                    EXPECT_TRUE(ClickSpot(dialog, 1, 0, 4));
                    EXPECT_EQ(dialog.Animation(), 101);
                })
        .When([&] { return Frame() && dialog.Animation() == 0 && dialog.Position(0) == 1.0 && Spots(dialog) == 4; },
              [&] {
                  // The grid moved: the right neighbour is now two steps along.
                  EXPECT_TRUE(ClickSpot(dialog, 2, 0, 0));
              })
        .When([&] { return Frame() && dialog.Animation() == 0 && dialog.Position(0) == 2.0; }, [&] { dialog.OnOK(); });
    EXPECT_EQ(dialog.DoModal(), 1);
    ASSERT_TRUE(script.Done());
    EXPECT_EQ(dialog.Position(1), 0.0);
    CVisual visual;
    visual.block = VisualParams{sizeof(VisualParams), {}, 2, 0, 0, 0, 0, dialog.ColourStep()};
    ScopedPixelBuffer source, expected;
    ASSERT_TRUE(AllocBgra16Buffer(source, 24, 16));
    std::memcpy(source->data, original_.data(), original_.size());
    ASSERT_TRUE(visual.ApplyCurves(source, expected));
    EXPECT_EQ(LayerBytes(Layer()), std::vector<uint8_t>(expected->data, expected->data + expected->byteCount));
    EXPECT_FALSE(LayerIsOriginal());
    const HistoryStep* step = LastStep(history_, before);
    ASSERT_NE(step, nullptr);
    EXPECT_EQ(step->kind, kStepDocument);
    EXPECT_EQ(step->replayable, 0);
    // The label is the text, cut to the step's 30 units.
    EXPECT_EQ(std::u16string(step->label).substr(0, 29), std::u16string(DialogText(u"VisualChanges")).substr(0, 29));
}

TEST_F(VisualDialogTest, TitleAndTipAreDrawnWholeAndAStepThatCannotBeRecordedChangesNothing)
{
    CVisualDlg dialog;
    RECT r{0, 0, 0, 0};
    ASSERT_TRUE(dialog.Create(kVisualTemplateId, &r));
    const int before = history_.Count();
    ScriptDeadline deadline(dialog);
    MessageBoxCloser boxes(window.get());
    ScriptedResponder script;
    script.When([&] { return Frame() && Spots(dialog) == 4; },
                [&] {
                    // What is drawn as the title is the dialog's own text, not the template's.
                    ScopedPixelBuffer want;
                    ASSERT_TRUE(Resources.painter.RenderText(DialogText(u"VisualChanges"), want, nullptr, 0,
                                                             std::max(dialog.Width() - 40, 1), nullptr));
                    {
                        std::lock_guard<std::recursive_mutex> guard(dialog.lock);
                        ASSERT_EQ(dialog.titleImage->byteCount, want->byteCount);
                        EXPECT_EQ(std::memcmp(dialog.titleImage->data, want->data, static_cast<size_t>(want->byteCount)), 0);
                    }
                    // The whole tip is drawn: all of its text, in a place of the panel that holds it.
                    const PanelItem* tip = nullptr;
                    for (const PanelItem* item : dialog.Panel().items)
                        if (item->kind == kPanelLabelKind && !item->icon.data)
                            tip = item;
                    ASSERT_NE(tip, nullptr);
                    ScopedPixelBuffer wholeTip;
                    ASSERT_TRUE(Resources.painter.RenderMultilineText(wholeTip, DialogText(u"VisualTip"),
                                                                      kVisualTipWidth, 12));
                    ASSERT_EQ(tip->nameImage.byteCount, wholeTip->byteCount);
                    EXPECT_EQ(std::memcmp(tip->nameImage.data, wholeTip->data, static_cast<size_t>(wholeTip->byteCount)), 0);
                    EXPECT_LE(tip->nameImage.height, tip->rect.bottom - tip->rect.top);
                    EXPECT_LE(tip->nameImage.width, tip->rect.right - tip->rect.left);
                    EXPECT_LE(tip->rect.bottom, dialog.Panel().Height());
                    EXPECT_GE(dialog.GetControl(1)->rect.Load().top, dialog.Panel().rect.Load().bottom);
                    EXPECT_TRUE(ClickSpot(dialog, 1, 0, 0));
                })
        .When([&] { return Frame() && dialog.Animation() == 0 && dialog.Position(0) == 1.0; },
              [&] {
                  FillHistory();
                  dialog.OnOK();
              })
        .When([&] { return boxes.texts.size() == 1 && ModalDialogDepth.load() == 1; },
              [&] {
                  EXPECT_EQ(boxes.texts[0], std::u16string(DialogText(u"errorStepUndone")));
                  EXPECT_EQ(dialog.EndCode(), 0);
                  EXPECT_TRUE(LayerIsOriginal());
                  EXPECT_EQ(history_.Count(), before);
                  dialog.OnCancel();
              });
    EXPECT_EQ(dialog.DoModal(), 2);
    ASSERT_TRUE(script.Done());
    EXPECT_TRUE(LayerIsOriginal());
}

TEST_F(VisualDialogTest, ColourModeOpensOnAHexagonAndResetThenOkKeepsThePhotoButRecordsTheStep)
{
    CVisualDlg dialog;
    dialog.SetOpeningMode(1);
    RECT r{0, 0, 0, 0};
    ASSERT_TRUE(dialog.Create(kVisualTemplateId, &r));
    const int before = history_.Count();
    ScriptDeadline deadline(dialog);
    ScriptedResponder script;
    script.When([&] { return Frame() && Spots(dialog) == 6; },
                [&] {
                    EXPECT_EQ(dialog.Panel().FindItem(kVisualColourItem)->checked, 1);
                    const std::vector<CVisualDlg::HotSpot> spots = dialog.HotSpots();
                    int red = 0;
                    for (const auto& spot : spots)
                        if (spot.value[2] == 1)
                            red = 1;
                    EXPECT_EQ(red, 1);
                    EXPECT_TRUE(dialog.GlideTo(spots.front().value));
                })
        .When([&] { return Frame() && dialog.Animation() == 0 && Spots(dialog) > 0; },
              [&] {
                  PostSpriteMessage(&dialog, SM_PANEL_CLICK, kVisualResetItem, 0, &dialog.Panel());
              })
        .When([&] { return dialog.Position(2) == 0 && dialog.Position(3) == 0 && dialog.Position(4) == 0; },
              [&] { dialog.OnOK(); });
    EXPECT_EQ(dialog.DoModal(), 1);
    ASSERT_TRUE(script.Done());
    EXPECT_TRUE(LayerIsOriginal());
    const HistoryStep* step = LastStep(history_, before);
    ASSERT_NE(step, nullptr);
    EXPECT_EQ(step->kind, kStepDocument);
}

// In the main window at the program's sizes, with a photo larger than the cells, the outer
// neighbours reach past the view's edges; each one shown at full opacity is clicked in its middle
// with the mouse and the grid starts gliding toward it: all four of the exposure grid, all six of the
// colour grid.
TEST_F(VisualDialogTest, EveryNeighbourAnswersAClickAtTheProgramsWindowSizes)
{
    ScopedPixelBuffer photo;
    ASSERT_TRUE(AllocBgra16Buffer(photo, 400, 300));
    for (int i = 0; i < 400 * 300; ++i)
        Bgra16Pixels(photo)[i] = Bgra16Pixel{static_cast<uint16_t>(i % 400 * 160), 30000,
                                             static_cast<uint16_t>(i / 400 * 200), 65535};
    FreePixelBuffer(Layer());
    *Layer() = *photo.get();
    InitPixelBuffer(photo);
    const struct {
        int width, height;
    } sizes[] = {{1024, 768}, {1600, 1000}};
    for (const auto& size : sizes)
        for (int mode : {0, 1}) {
            SCOPED_TRACE(std::to_string(size.width) + " x " + std::to_string(size.height) +
                         (mode == 0 ? ", exposure" : ", colour"));
            window.reset();
            ASSERT_NO_FATAL_FAILURE(OpenRoutedWindow(size.width, size.height));
            // The main window's page area at that size.
            const RECT page{13, 74, size.width - 13, size.height - 15};
            services.dialogWorkspace = [this, page] { return DialogWorkspace{&doc_, &history_, page}; };
            CVisualDlg dialog;
            dialog.SetOpeningMode(mode);
            RECT r{0, 0, 0, 0};
            ASSERT_TRUE(dialog.Create(kVisualTemplateId, &r));
            int clicked = 0;
            ScriptDeadline deadline(dialog);
            ScriptedResponder script;
            script.When([&] { return Frame() && dialog.ThumbnailsMade() > 0; },  // the grid is drawn
                        [&] {
                            const RECT view = dialog.View();
                            const double middle[5] = {0, 0, 0, 0, 0};
                            const double cx = (view.left + view.right) / 2.0, cy = (view.top + view.bottom) / 2.0;
                            const std::vector<VisualCell> cells =
                                mode == 0 ? ExposureGridCells(middle, cx, cy, dialog.CellSize(), 1.0)
                                          : ColourGridCells(middle, cx, cy, dialog.CellSize(), 1.0);
                            for (const VisualCell& cell : cells) {
                                if (cell.opacity < 255 || cell.centre)
                                    continue;
                                ++clicked;
                                const std::string which = "the neighbour (" + std::to_string(cell.value[0]) + ", " +
                                                          std::to_string(cell.value[1]) + ", " +
                                                          std::to_string(cell.value[2]) + ", " +
                                                          std::to_string(cell.value[3]) + ", " +
                                                          std::to_string(cell.value[4]) + ")";
                                ClickAt(&dialog, POINT{static_cast<int>(std::lround(cell.x)),
                                                       static_cast<int>(std::lround(cell.y))});
                                if (dialog.Animation() != 101) {
                                    ADD_FAILURE() << which << " does not answer a click";
                                    continue;
                                }
                                // The first frame of the glide takes a step toward that neighbour.
                                Frame();
                                for (int axis = 0; axis < 5; ++axis)
                                    EXPECT_DOUBLE_EQ(dialog.Position(axis), 0.15 * cell.value[axis])
                                        << which << ", axis " << axis;
                                dialog.Reset();
                                Frame();
                            }
                            dialog.OnCancel();
                        });
            EXPECT_EQ(dialog.DoModal(), 2);
            ASSERT_TRUE(script.Done());
            EXPECT_EQ(clicked, mode == 0 ? 4 : 6);
        }
}

TEST_F(VisualDialogTest, TheRenderThreadDrawsWhileZoomAndPanRebuildTheSource)
{
    ScopedPixelBuffer wide;
    ASSERT_TRUE(AllocBgra16Buffer(wide, 600, 400));
    for (int i = 0; i < 600 * 400; ++i)
        Bgra16Pixels(wide)[i] = Bgra16Pixel{static_cast<uint16_t>(i * 7), 30000, static_cast<uint16_t>(i * 3), 65535};
    FreePixelBuffer(Layer());
    *Layer() = *wide.get();
    InitPixelBuffer(wide);
    CVisualDlg dialog;
    RECT r{0, 0, 0, 0};
    ASSERT_TRUE(dialog.Create(kVisualTemplateId, &r));
    std::atomic<bool> stop{false};
    std::atomic<int> frames{0};
    ScriptDeadline deadline(dialog);
    ScriptedResponder script;
    script.AtDepth(1, [&] {
        std::thread render([&] {
            while (!stop.load()) {
                window->RenderFrame(1);
                ++frames;
            }
        });
        const int before = dialog.ThumbnailsMade();
        for (int round = 0; round < 30; ++round) {
            dialog.ZoomOut();
            dialog.ZoomIn();
            // A pan: press on the picture away from the variants, drag, release.
            const RECT view = dialog.View();
            dialog.OnMouseMove(POINT{view.left + 2, view.top + 2}, 0);
            dialog.OnLButtonDown(POINT{view.left + 2, view.top + 2}, 0);
            dialog.OnMouseMove(POINT{view.left + 2 + round % 7, view.top + 4}, 0);
            dialog.OnLButtonUp(POINT{view.left + 2 + round % 7, view.top + 4}, 0);
        }
        while (frames.load() < 5 || dialog.ThumbnailsMade() == before)
            std::this_thread::yield();
        stop = true;
        render.join();
        dialog.OnCancel();
    });
    EXPECT_EQ(dialog.DoModal(), 2);
    ASSERT_TRUE(script.Done());
    EXPECT_GT(dialog.ThumbnailsMade(), 0);
}

TEST_F(VisualDialogTest, ZoomInOnAWideLayerFirstTakesTheCentredSquare)
{
    // A 3000 x 2000 layer in place of the fixture's.
    ScopedPixelBuffer wide;
    ASSERT_TRUE(AllocBgra16Buffer(wide, 3000, 2000));
    std::memset(wide->data, 0x40, static_cast<size_t>(wide->byteCount));
    FreePixelBuffer(Layer());
    *Layer() = *wide.get();
    InitPixelBuffer(wide);
    CVisualDlg dialog;
    RECT r{0, 0, 0, 0};
    ASSERT_TRUE(dialog.Create(kVisualTemplateId, &r));
    std::vector<RECT> sources;
    ScriptDeadline deadline(dialog);
    ScriptedResponder script;
    script.AtDepth(1, [&] {
        sources.push_back(dialog.Source());
        dialog.ZoomOut();  // to the whole layer
        sources.push_back(dialog.Source());
        dialog.ZoomIn();   // back to the centred square
        sources.push_back(dialog.Source());
        dialog.ZoomIn();   // two thirds of it
        sources.push_back(dialog.Source());
        dialog.OnCancel();
    });
    EXPECT_EQ(dialog.DoModal(), 2);
    ASSERT_EQ(sources.size(), 4u);
    const RECT expected[] = {{500, 0, 2500, 2000}, {0, 0, 3000, 2000}, {500, 0, 2500, 2000}, {834, 334, 2167, 1667}};
    for (size_t n = 0; n < 4; ++n)
        EXPECT_TRUE(sources[n].left == expected[n].left && sources[n].top == expected[n].top &&
                    sources[n].right == expected[n].right && sources[n].bottom == expected[n].bottom)
            << n << ": " << sources[n].left << "," << sources[n].top << "," << sources[n].right << ","
            << sources[n].bottom;
}

}  // namespace
}  // namespace effect_dialogs_test
