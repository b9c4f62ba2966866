// Every adjustment dialog's undo step, end to end: OK stores the block byte for byte, the step's
// record keeps it through the history file's layout, the block replayed on the unadjusted layer
// gives the layer the dialog left, and undo and redo through the history store give the original
// and that layer back. The dialogs without a replayable form record step 0 with no block.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "algorithms/tone/tone_steps.h"
#include "core/step_entry.h"
#include "core/byte_io.h"
#include "core/project_block.h"
#include "dialogs/click_dialogs.h"
#include "dialogs/colour_dialogs.h"
#include "dialogs/curves_dialog.h"
#include "dialogs/enhance_dialogs.h"
#include "dialogs/hsb_curves_dialog.h"
#include "dialogs/tone_dialogs.h"
#include "tests/dialogs/filter_dialog_fixture.h"
#include "ui/slider_sprite.h"
#include "ui/sprite_message.h"

namespace step_replay_test {
namespace {

// Little-endian fields of a block: a 16-bit size word, two zero bytes, then 32-bit values.
std::vector<uint8_t> Block(uint16_t size, std::vector<int32_t> fields)
{
    std::vector<uint8_t> bytes(size, 0);
    StoreLE16(bytes.data(), size);
    for (size_t i = 0; i < fields.size(); ++i)
        StoreLE32(bytes.data() + 4 + 4 * i, static_cast<uint32_t>(fields[i]));
    return bytes;
}

void SetSlider(CDialogSprite& dialog, int id, int value)
{
    auto* slider = dynamic_cast<CSliderSprite*>(dialog.GetControl(id));
    ASSERT_NE(slider, nullptr) << id;
    slider->SetValue(value, true);
}

// One curve point raised in the middle, as a finished drag leaves it.
void RaiseCurveMiddle(CCurveBox& box, CDialogSprite& dialog)
{
    CurveBoxPoint p;
    p.x = 30000;
    p.y = 42000;
    std::vector<CurveBoxPoint> points = box.Points();
    points.insert(points.begin() + 1, p);
    box.SetPoints(std::move(points));
    box.BuildLut(true);
    SpriteMessage m{&box, &dialog, SM_CURVE_CHANGED, 0, 0, 0};
    dialog.OnSpriteMessage(&m);
}

struct StepCase {
    const char* name;
    std::function<std::unique_ptr<CAlgorithmDialog>()> make;
    int templateId;
    uint16_t stepId;
    // Starts the adjustment once the dialog is open.
    std::function<void(CAlgorithmDialog&)> edit;
    // The block OK must store (empty for step 0), read once the run is done.
    std::function<std::vector<uint8_t>(CAlgorithmDialog&)> expected;
    // Largest difference of a replayed 16-bit sample: curves are stored as 132 samples of their
    // table and come back interpolated between them.
    int tolerance = 0;
    // For a dialog that needs one more choice once its runs are done: that choice, and when OK
    // may follow it.
    std::function<void(CAlgorithmDialog&)> choose = nullptr;
    std::function<bool(CAlgorithmDialog&)> chosen = nullptr;
};

template <typename Dialog>
std::function<std::unique_ptr<CAlgorithmDialog>()> Make()
{
    return [] { return std::make_unique<Dialog>(); };
}

template <typename Dialog>
Dialog& As(CAlgorithmDialog& d)
{
    return dynamic_cast<Dialog&>(d);
}

class StepReplayTest : public FilterDialogTest {
protected:
    void SetUp() override
    {
        FilterDialogTest::SetUp();
        auto* px = Bgra16Pixels(Layer());
        for (int i = 0; i < 24 * 16; ++i)
            px[i] = {static_cast<uint16_t>(i * 170), static_cast<uint16_t>((i * 1297) & 0xFFFF),
                     static_cast<uint16_t>(65535 - i * 150), 65535};
        original_.assign(Layer()->data, Layer()->data + Layer()->byteCount);
        // The document as opened is the history's first step.
        ASSERT_TRUE(history_.AddHistoryStep(kStepDocument, -1, u"open", false, 0, nullptr, 0));
    }
    std::vector<uint8_t> LayerBytes() { return {Layer()->data, Layer()->data + Layer()->byteCount}; }
};

int MaxDifference(const uint8_t* a, const uint8_t* b, size_t bytes)
{
    int worst = 0;
    for (size_t i = 0; i + 1 < bytes; i += 2)
        worst = std::max(worst, std::abs(LoadLE16(a + i) - LoadLE16(b + i)));
    return worst;
}

TEST_F(StepReplayTest, OkStoresTheBlockExactlyAndItsReplayGivesTheLayer)
{
    const StepCase cases[] = {
        {"film", Make<CFilmFilter>(), kFilmTemplateId, kFilmStep.id,
         [](CAlgorithmDialog& d) {
             SetSlider(d, 1025, -20);
             SetSlider(d, 1026, -800);
         },
         [](CAlgorithmDialog&) { return Block(28, {0, -20, -800, 0, 0, 0}); }},
        {"brightness and contrast", Make<CBrightnessContrastDlg>(), kBrightnessContrastTemplateId,
         kBrightnessContrastStep.id, [](CAlgorithmDialog& d) { SetSlider(d, 1101, -35); },
         [](CAlgorithmDialog&) { return Block(12, {0, -35}); }},
        {"threshold", Make<CThresholdDlg>(), kThresholdTemplateId, kThresholdStep.id,
         [](CAlgorithmDialog& d) { SetSlider(d, 1128, 62); },
         [](CAlgorithmDialog&) { return Block(20, {0, 62, 0, 5}); }},
        {"colour mixer", Make<CColorMixerDlg>(), kColourMixerTemplateId, kColourMixerStep.id,
         [](CAlgorithmDialog& d) { SetSlider(d, kMixerSliderIds[1], 40); },
         [](CAlgorithmDialog& d) {
             const auto bytes = kColourMixerStep.Write(As<CColorMixerDlg>(d).Params());
             EXPECT_EQ(LoadLE32s(bytes.data() + 12), 40);  // red row, green weight
             return bytes;
         }},
        {"colour adjustment", Make<CColorAdjDlg>(), kColourAdjustTemplateId, kColourAdjustStep.id,
         [](CAlgorithmDialog& d) {
             // The red and the hue slider: one of them works in whichever mode is shown.
             SetSlider(d, kAdjustSliderIds[0], 30);
             SetSlider(d, kAdjustSliderIds[3], 30);
         },
         [](CAlgorithmDialog& d) { return kColourAdjustStep.Write(As<CColorAdjDlg>(d).Params()); }},
        {"toning", Make<CToneMakerDlg>(), kToneMakerTemplateId, kToneMakerStep.id,
         [](CAlgorithmDialog& d) { SetSlider(d, 1118, 70); },
         [](CAlgorithmDialog& d) {
             const auto bytes = kToneMakerStep.Write(As<CToneMakerDlg>(d).Params());
             EXPECT_EQ(LoadLE32s(bytes.data() + 20), 70);  // strength
             return bytes;
         }},
        {"curves", Make<CCurveDlg>(), kCurvesTemplateId, kCurvesStep.id,
         [](CAlgorithmDialog& d) { RaiseCurveMiddle(As<CCurveDlg>(d).Box(), d); },
         [](CAlgorithmDialog& d) {
             auto& c = As<CCurveDlg>(d);
             return EncodeCurvesStep(kCurveAll, c.ChannelTable(0));
         },
         64},
        {"hue curves", Make<CHSBCurveDlg>(), kHsbCurvesTemplateId, kHsbCurvesStep.id,
         [](CAlgorithmDialog& d) {
             auto& h = As<CHSBCurveDlg>(d);
             h.Box().MovePoint(4, h.Box().ValuesToPosition(0, 12000));
             SpriteMessage m{&h.Box(), &d, SM_CURVE_CHANGED, 0, 0, 0};
             d.OnSpriteMessage(&m);
         },
         [](CAlgorithmDialog& d) {
             auto& h = As<CHSBCurveDlg>(d);
             return EncodeHsbCurvesStep(h.StepParams().tables);
         },
         // The 132 samples are spaced for tone curves, sparser at high hues: about one 8-bit level.
         384},
        {"white balance", Make<CWBDlg>(), kClickTemplateId, 0,
         [](CAlgorithmDialog& d) { As<CWBDlg>(d).OnPickPoint(5 | uint64_t{7} << 32); },
         [](CAlgorithmDialog&) { return std::vector<uint8_t>{}; }},
        {"spot metering", Make<CSpotMeteringDlg>(), kClickTemplateId, 0,
         [](CAlgorithmDialog& d) { As<CSpotMeteringDlg>(d).OnPickPoint(12 | uint64_t{3} << 32); },
         [](CAlgorithmDialog&) { return std::vector<uint8_t>{}; }},
        // The three variants run on their thumbnails one after another; the third is picked.
        {"colour enhancement", Make<CColorEnhanceDlg>(), kColourEnhanceTemplateId, 0, [](CAlgorithmDialog&) {},
         [](CAlgorithmDialog&) { return std::vector<uint8_t>{}; }, 0,
         [](CAlgorithmDialog& d) {
             auto& e = As<CColorEnhanceDlg>(d);
             PostSpriteMessage(&e, SM_PICVIEW_NOTIFY, kPicViewPicked, 0, &e.View(2));
         },
         [](CAlgorithmDialog& d) { return As<CColorEnhanceDlg>(d).Chosen() == 2; }},
    };
    for (const StepCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(history_.GoToHistoryStep(0, false));
        const std::vector<uint8_t> start = LayerBytes();
        std::unique_ptr<CAlgorithmDialog> dialog = c.make();
        RECT r{0, 0, 0, 0};
        ASSERT_TRUE(dialog->Create(c.templateId, &r));
        std::vector<uint8_t> expected;
        ScriptDeadline deadline(*dialog);
        ScriptedResponder script;
        script.AtDepth(1, [&] { c.edit(*dialog); })
            .When([&] { return dialog->RunsCompleted() >= 1 && Idle(*dialog); },
                  [&] {
                      expected = c.expected(*dialog);
                      if (c.choose)
                          c.choose(*dialog);
                      else
                          dialog->OnOK();
                  });
        if (c.chosen)
            script.When([&] { return c.chosen(*dialog) && Idle(*dialog); }, [&] { dialog->OnOK(); });
        ASSERT_EQ(dialog->DoModal(), 1);
        ASSERT_TRUE(script.Done());
        dialog.reset();
        const std::vector<uint8_t> adjusted = LayerBytes();
        ASSERT_NE(adjusted, start);

        ASSERT_EQ(history_.Count(), 2);
        const HistoryStep& step = history_.Steps().back();
        EXPECT_EQ(step.stepId, c.stepId);
        EXPECT_EQ(step.replayable, c.stepId != 0 ? 1 : 0);
        ASSERT_EQ(step.paramSize, static_cast<int32_t>(expected.size()));
        if (!expected.empty()) {
            ASSERT_NE(step.Parameters(), nullptr);
            EXPECT_EQ(std::vector<uint8_t>(step.Parameters(), step.Parameters() + step.paramSize), expected);
        }
        // The record as the history file and the recovery file hold it.
        std::vector<uint8_t> record(kHistoryStepBytes);
        EncodeHistoryStep(step, record.data());
        const HistoryStep back = DecodeHistoryStep(record.data());
        EXPECT_EQ(back.stepId, step.stepId);
        ASSERT_EQ(back.paramSize, step.paramSize);
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), back.params));

        if (c.stepId != 0) {
            ScopedPixelBuffer source, replayed;
            ASSERT_TRUE(AllocBgra16Buffer(source, 24, 16));
            std::copy(start.begin(), start.end(), source->data);
            const StepEntry* entry = FindStepEntry(ToneSteps(), step.stepId);
            ASSERT_NE(entry, nullptr);
            StepRun run;
            run.source = source;
            run.destination = replayed;
            ASSERT_TRUE(ReplayStep(*entry, step.Parameters(), static_cast<size_t>(step.paramSize), run)) << run.failure;
            ASSERT_EQ(static_cast<size_t>(replayed->byteCount), adjusted.size());
            EXPECT_LE(MaxDifference(replayed->data, adjusted.data(), adjusted.size()), c.tolerance);
        }

        // Undo and redo give back exactly the pixels of each step.
        ASSERT_TRUE(history_.GoToHistoryStep(0, false));
        EXPECT_EQ(LayerBytes(), start);
        ASSERT_TRUE(history_.GoToHistoryStep(1, false));
        EXPECT_EQ(LayerBytes(), adjusted);
        // The next dialog starts from the first step again and its step replaces this one.
    }
}

enum class Replayed { kRefused, kFailed, kDone };

Replayed ReplayToneBytes(uint16_t id, const std::vector<uint8_t>& bytes, PixelBuffer* source, PixelBuffer* out)
{
    const StepEntry* entry = FindStepEntry(ToneSteps(), id);
    StepArgs args;
    if (!entry || !entry->read(bytes.data(), bytes.size(), &args, nullptr))
        return Replayed::kRefused;
    StepRun run;
    run.source = source;
    run.destination = out;
    return entry->run(args, run) ? Replayed::kDone : Replayed::kFailed;
}

// A record holds what it holds: a block cut short or a size word below the block's reads as the
// block with zeros where the record stops, bytes past the block are ignored, and values out of
// range are refused before anything runs.
TEST(ToneStepReplayTest, EntriesReadWhatTheRecordHoldsAndRunOnlyValuesInRange)
{
    if (!GammaTablesBuilt())
        BuildGammaTables();
    ScopedPixelBuffer source, out, expected;
    ASSERT_TRUE(AllocBgra16Buffer(source, 16, 16));
    auto* px = Bgra16Pixels(source);
    for (int i = 0; i < 256; ++i)
        px[i] = {static_cast<uint16_t>(i * 251), static_cast<uint16_t>(i * 97), static_cast<uint16_t>(i * 13), 65535};
    const std::vector<uint8_t> bricon = Block(12, {10, 10});
    std::vector<uint8_t> longer = Block(16, {10, 10, 99});
    const std::vector<uint8_t> darker = Block(12, {10, -10});
    std::vector<uint8_t> wordEight = bricon;
    StoreLE16(wordEight.data(), 8);
    struct Case {
        const char* what;
        uint16_t id;
        std::vector<uint8_t> bytes;
        Replayed result;
        std::vector<uint8_t> sameAs;  // a block that must replay alike, when the step runs
    } cases[] = {
        {"in range", 18, bricon, Replayed::kDone, bricon},
        {"cut after the brightness", 18, {bricon.begin(), bricon.begin() + 8}, Replayed::kDone, Block(12, {10, 0})},
        {"long", 18, longer, Replayed::kDone, bricon},
        {"size word 8", 18, wordEight, Replayed::kDone, Block(12, {10, 0})},
        {"size word 1", 18, [&] { auto b = bricon; StoreLE16(b.data(), 1); return b; }(), Replayed::kRefused, {}},
        {"range", 18, Block(12, {101, 0}), Replayed::kRefused, {}},
        {"threshold range", 24, Block(20, {0, 50, 0, 101}), Replayed::kRefused, {}},
        // A cut that leaves the contrast's top bytes out turns -10 into 246, out of range.
        {"cut inside the contrast", 18, {darker.begin(), darker.begin() + 9}, Replayed::kRefused, {}},
        {"film out of range", 1, Block(28, {0, 0, 5000}), Replayed::kRefused, {}},
        {"curve mode", 22, std::vector<uint8_t>(265, 0x40), Replayed::kRefused, {}},
        {"curve length", 22, std::vector<uint8_t>(266, 0), Replayed::kRefused, {}},
        {"hue curves length", 23, std::vector<uint8_t>(791, 0), Replayed::kRefused, {}},
        {"not a tone step", 2, bricon, Replayed::kRefused, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(ReplayToneBytes(c.id, c.bytes, source, out), c.result);
        if (c.result != Replayed::kDone)
            continue;
        ASSERT_EQ(ReplayToneBytes(c.id, c.sameAs, source, expected), Replayed::kDone);
        EXPECT_TRUE(std::equal(out->data, out->data + out->byteCount, expected->data));
    }
}

}  // namespace
}  // namespace step_replay_test
