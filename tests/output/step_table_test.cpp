// The one table of replayable steps: every entry's bytes, written by its writer, go through an undo
// step, the scheme maker and a scheme file, are read back by the entry and replay exactly as the
// algorithm run directly with the dialog's block. The table holds every step the stored files
// name, under the ids and progress weights those files rely on, with labels the text table has.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <set>
#include <utility>
#include <string>
#include <vector>

#include "algorithms/filters/effect_steps.h"
#include "algorithms/filters/gauss_blur.h"
#include "algorithms/filters/res_enhance.h"
#include "algorithms/filters/restore_steps.h"
#include "algorithms/resample/geometry_steps.h"
#include "algorithms/tone/auto_level.h"
#include "algorithms/tone/tone_lut.h"
#include "algorithms/tone/tone_steps.h"
#include "algorithms/tone/white_balance.h"
#include "app/contracts/history_store.h"
#include "core/byte_io.h"
#include "core/colour.h"
#include "core/geometry.h"
#include "core/text16.h"
#include "output/nested_scheme_step.h"
#include "output/scheme_maker.h"
#include "output/scheme_player.h"
#include "output/step_table.h"
#include "platform/file_dialog.h"
#include "tests/app/app_test_support.h"
#include "tests/output/step_replay_support.h"
#include "ui/text_table.h"

namespace step_table_test {
namespace {

namespace fs = std::filesystem;

constexpr int kWidth = 24;
constexpr int kHeight = 16;

DirectRun Turned(bool (*turn)(PixelBuffer*))
{
    return [turn](PixelBuffer* source, PixelBuffer* result) { return CopyBgra16Buffer(result, source) && turn(result); };
}

// A table of 132-point curves as a replay rebuilds it from the stored points.
std::vector<uint16_t> ThroughPoints(const uint16_t* table)
{
    uint16_t points[kCurvePointCount];
    LutToCurvePoints(table, points);
    std::vector<uint16_t> back(kToneLutSize);
    CurvePointsToLut(back.data(), points);
    return back;
}

struct TableCase {
    const char* name;
    uint16_t id;      // the id stored files carry
    uint16_t weight;  // its share of a scheme's progress
    const StepEntry* entry;
    std::vector<uint8_t> bytes;  // what the entry's writer stores
    DirectRun direct;
    // Noise reduction passes pictures this small through unchanged.
    bool changesThePattern = true;
};

class StepTableTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        BuildGammaTables();
        FillStepPattern(source_, kWidth, kHeight);
    }
    void TearDown() override { SetFileDialogResponder(nullptr); }

    std::vector<TableCase> EveryStep();

    ScratchFolder folder_;
    ScopedPixelBuffer source_;
    std::vector<uint16_t> tables_ = ThreeCurveTables();
};

std::vector<TableCase> StepTableTest::EveryStep()
{
    std::vector<TableCase> cases;
    FilmAdjustParams film{};
    film.size = 28, film.exposure = -3, film.dynamicRange = 20, film.temperature = 400, film.colourBoost = 10;
    cases.push_back({"film", 1, 8, &kFilmStep, kFilmStep.Write(film), Direct<CAFilmAdjust>(RawBlock(film))});
    cases.push_back({"rotate right", 2, 2, &kRotateRightStep, kRotateRightStep.Write({}), Turned(RotateImage90CW)});
    cases.push_back({"rotate left", 3, 2, &kRotateLeftStep, kRotateLeftStep.Write({}), Turned(RotateImage90CCW)});
    cases.push_back({"mirror", 4, 2, &kMirrorStep, kMirrorStep.Write({}), Turned(MirrorImage)});
    cases.push_back({"flip", 5, 2, &kFlipStep, kFlipStep.Write({}), Turned(FlipImage)});
    const RotateParams rotate = MakeRotateParams(0.12, true);
    cases.push_back({"free rotation", 8, 15, &kFreeRotateStep, kFreeRotateStep.Write(rotate), Direct<CRotate>(RawBlock(rotate))});
    const BarrelDistortParams barrel = MakeBarrelDistortParams(0.3, false);
    cases.push_back({"lens", 10, 15, &kLensDistortionStep, kLensDistortionStep.Write(barrel),
                     Direct<CBarrelDistort>(RawBlock(barrel))});
    // Width 12 kept, the height in proportion to the image.
    ImageSizeParams size = DefaultImageSizeParams();
    size.width = 12, size.height = 40, size.kernel = kResampleBicubic, size.sizeRule = 1;
    ImageSizeParams resized = size;
    resized.height = kHeight * 12 / kWidth;
    cases.push_back({"image size", 12, 15, &kImageSizeStep, kImageSizeStep.Write(size), Direct<CImageSize>(RawBlock(resized))});
    cases.push_back({"auto levels linear", 13, 5, &kAutoLevelsStep, kAutoLevelsStep.Write(1),
                     [](PixelBuffer* s, PixelBuffer* r) { return CAutoLevel().AutoLevelsLinear(s, r, 2.0); }});
    cases.push_back({"auto contrast", 14, 5, &kAutoContrastStep, kAutoContrastStep.Write(0),
                     [](PixelBuffer* s, PixelBuffer* r) { return CAutoLevel().AutoContrast(s, r, 2); }});
    cases.push_back({"white balance", 15, 15, &kAutoWhiteBalanceStep, kAutoWhiteBalanceStep.Write({}),
                     Direct<CWhiteBalance>(std::vector<uint8_t>(8, 0))});
    BrightnessContrastParams bc{};
    bc.size = 12, bc.brightness = 25, bc.contrast = -10;
    cases.push_back({"brightness", 18, 5, &kBrightnessContrastStep, kBrightnessContrastStep.Write(bc),
                     Direct<CBrightnessContrast>(RawBlock(bc))});
    ColorMixerParams mixer = IdentityMixerParams();
    mixer.red.weightG = 40;
    cases.push_back({"mixer", 19, 8, &kColourMixerStep, kColourMixerStep.Write(mixer), Direct<CColorMixer>(RawBlock(mixer))});
    ColorAdjustParams adjust{};
    adjust.size = 56, adjust.hue = 30, adjust.saturation = 20;
    cases.push_back({"colour adjust", 20, 15, &kColourAdjustStep, kColourAdjustStep.Write(adjust),
                     Direct<CColorAdjust>(RawBlock(adjust))});
    ToneMakerParams tone = DefaultToneMakerParams();
    tone.strength = 70;
    cases.push_back({"toning", 21, 15, &kToneMakerStep, kToneMakerStep.Write(tone), Direct<CToneMaker>(RawBlock(tone))});
    // Mode 2 stores all three curves and replays all three.
    cases.push_back({"curves in mode 2", 22, 5, &kCurvesStep, kCurvesStep.Write({kCurveGreen, tables_.data()}),
                     [this](PixelBuffer* s, PixelBuffer* r) {
                         std::vector<uint16_t> t;
                         for (int c = 0; c < 3; ++c) {
                             const std::vector<uint16_t> one = ThroughPoints(tables_.data() + c * kToneLutSize);
                             t.insert(t.end(), one.begin(), one.end());
                         }
                         CurveParams block{};
                         block.size = sizeof block, block.channelMode = kCurveGreen;
                         block.entryCount = static_cast<uint32_t>(t.size()), block.tables = t.data();
                         CCurve curve;
                         curve.source = s, curve.destination = r, curve.params = &block;
                         return curve.Run() != 0;
                     }});
    cases.push_back({"hue curves", 23, 5, &kHsbCurvesStep, kHsbCurvesStep.Write({tables_.data()}),
                     [this](PixelBuffer* s, PixelBuffer* r) {
                         std::vector<uint16_t> t;
                         for (int c = 0; c < 3; ++c) {
                             const std::vector<uint16_t> one = ThroughPoints(tables_.data() + c * kToneLutSize);
                             t.insert(t.end(), one.begin(), one.end());
                         }
                         CHSBCurve curves;
                         curves.source = s, curves.destination = r, curves.params = t.data();
                         return curves.Run() != 0;
                     }});
    ThresholdParams threshold{};
    threshold.size = 20, threshold.method = 1, threshold.level = 45, threshold.softness = 10, threshold.area = 5;
    cases.push_back({"threshold", 24, 25, &kThresholdStep, kThresholdStep.Write(threshold),
                     Direct<CThreshold>(RawBlock(threshold))});
    SharpenParams sharpen{};
    sharpen.size = 40, sharpen.sigma = 1.2, sharpen.amount = 60;
    uint16_t points[kCurvePointCount];
    LutToCurvePoints(tables_.data(), points);
    cases.push_back({"sharpen", 25, 35, &kSharpenStep, kSharpenStep.Write({sharpen, points}),
                     [this, sharpen](PixelBuffer* s, PixelBuffer* r) {
                         const std::vector<uint16_t> gains = ThroughPoints(tables_.data());
                         SharpenParams block = sharpen;
                         block.gainTable = gains.data();
                         CSharpen c;
                         c.source = s, c.destination = r, c.params = &block;
                         return c.Run() != 0;
                     }});
    std::vector<uint8_t> shrink(8), blur(8);
    StoreLEDouble(shrink.data(), 1.6);
    StoreLEDouble(blur.data(), 1.5);
    cases.push_back({"edge shrink", 26, 35, &kEdgeShrinkStep, kEdgeShrinkStep.Write(1.6), Direct<CResEnhance>(shrink)});
    cases.push_back({"blur", 27, 35, &kGaussBlurStep, kGaussBlurStep.Write(1.5), Direct<CGaussBlur>(blur)});
    DiffuseParams diffuse{};
    diffuse.size = 32, diffuse.glowMode = 1, diffuse.sigma = 2.0, diffuse.amount = 50, diffuse.highlight = 10,
    diffuse.shadow = 20;
    cases.push_back({"diffuse", 28, 40, &kDiffuseStep, kDiffuseStep.Write(diffuse), Direct<CDiffuseFilter>(RawBlock(diffuse))});
    NoiseReductionParams noise{};
    noise.size = 20, noise.strength = 40, noise.reduceColourNoise = 1, noise.style = 1;
    cases.push_back({"noise", 29, 80, &kNoiseReductionStep, kNoiseReductionStep.Write(noise),
                     Direct<CNoiseReduction>(RawBlock(noise)), false});
    DefogParams defog{};
    defog.size = 12, defog.window = 40, defog.amount = 60;
    cases.push_back({"defog", 30, 40, &kDefogStep, kDefogStep.Write(defog), Direct<CDefog>(RawBlock(defog))});
    GradientFilterParams gradient = DefaultGradientFilterParams();
    gradient.amount = 70, gradient.angle = 30, gradient.toColour = {9000, 20000, 50000, 65535};
    cases.push_back({"gradient", 31, 15, &kGradientStep, kGradientStep.Write(gradient),
                     Direct<CGradientFilter>(RawBlock(gradient))});
    DescreenParams descreen = DefaultDescreenParams();
    descreen.lumaOnly = 1;
    cases.push_back({"descreen", 32, 120, &kDescreenStep, kDescreenStep.Write(descreen), Direct<CDescreen>(RawBlock(descreen))});
    PurpleFringeParams fringe = DefaultPurpleFringeParams();
    fringe.redScale = 30;
    cases.push_back({"purple fringe", 34, 25, &kPurpleFringeStep, kPurpleFringeStep.Write(fringe),
                     Direct<CPurpleFringe>(RawBlock(fringe))});
    EnhanceDynamicParams dynamic{};
    dynamic.size = 16, dynamic.enhanceMode = 0, dynamic.shadows = 40, dynamic.highlights = 20;
    cases.push_back({"dynamic", 35, 40, &kEnhanceDynamicStep, kEnhanceDynamicStep.Write(dynamic),
                     Direct<CEnhanceDynamic>(RawBlock(dynamic))});
    // A nested scheme of one brightness step replays as that step.
    SchemeData inner;
    const StepBytes innerBrightness = kBrightnessContrastStep.Write(bc);
    EXPECT_TRUE(inner.AppendStep(18, innerBrightness.data(), static_cast<uint32_t>(innerBrightness.size())));
    const fs::path innerFile = folder_.path() / "inner.ovscm";
    EXPECT_TRUE(WriteSchemeFile(inner, innerFile, nullptr));
    cases.push_back({"nested scheme", 36, 0, &kNestedSchemeStep, kNestedSchemeStep.Write(innerFile),
                     Direct<CBrightnessContrast>(RawBlock(bc))});
    SkinCleanParams skin = DefaultSkinCleanParams();
    skin.amount = 80;
    cases.push_back({"skin", 37, 0, &kSkinCleanStep, kSkinCleanStep.Write(skin), Direct<CSkinClean>(RawBlock(skin))});
    ChromaKeyParams key = DefaultChromaKeyParams();
    key.keyCount = 1, key.keyColors[0] = {3000, 40000, 5000, 65535};
    cases.push_back({"chroma key", 38, 0, &kChromaKeyStep, kChromaKeyStep.Write(key), Direct<CChromakey>(RawBlock(key))});
    return cases;
}

HistoryStep Recorded(const TableCase& c)
{
    HistoryStep step;
    step.stepId = c.entry->id;
    step.replayable = 1;
    step.paramSize = static_cast<int32_t>(c.bytes.size());
    if (!c.bytes.empty())
        std::memcpy(step.params, c.bytes.data(), c.bytes.size());
    const std::u16string label = Utf8ToUtf16(c.name);
    std::copy(label.begin(), label.end(), step.label);
    return step;
}

TEST_F(StepTableTest, EveryStepRoundTripsThroughItsEntryASchemeFileAndReplay)
{
    const std::vector<TableCase> cases = EveryStep();
    // The maker saves what the history recorded; it leaves nested schemes to in-memory schemes, so
    // the nested step reaches its file through the file writer alone.
    CMakeBatchDlg maker;
    SchemeData nested;
    for (const TableCase& c : cases) {
        if (c.entry == &kNestedSchemeStep)
            ASSERT_TRUE(nested.AppendStep(c.entry->id, c.bytes.data(), static_cast<uint32_t>(c.bytes.size())));
        else
            maker.steps.push_back(Recorded(c));
    }
    const fs::path file = folder_.path() / "every";
    SetFileDialogResponder([&](const FileDialogRequest&, fs::path* chosen, int*) {
        *chosen = file;
        return OpenFileAnswer::kChosen;
    });
    ASSERT_TRUE(maker.SaveScheme());
    ASSERT_TRUE(WriteSchemeFile(nested, folder_.path() / "nested.ovscm", nullptr));
    SchemeData loaded;
    ASSERT_TRUE(loaded.Load(fs::path(file.string() + ".ovscm")));
    ASSERT_TRUE(loaded.Load(folder_.path() / "nested.ovscm"));
    ASSERT_EQ(loaded.steps.size(), cases.size());

    size_t next = 0;
    for (const TableCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.entry->id, c.id);
        EXPECT_EQ(c.entry->weight, c.weight);
        EXPECT_EQ(SchemeStepWeight(c.id), c.weight);
        EXPECT_EQ(FindReplayableStep(c.id), c.entry);
        // A fixed block is stored at its own length with its length in the size word.
        if (c.entry->blockBytes) {
            ASSERT_EQ(c.bytes.size(), c.entry->blockBytes);
            EXPECT_EQ(LoadLE16(c.bytes.data()), c.entry->blockBytes);
        }
        // The nested step was appended last.
        const SchemeStep& step = c.entry == &kNestedSchemeStep ? *loaded.steps.back() : *loaded.steps[next++];
        EXPECT_EQ(step.stepId, c.id);
        ASSERT_EQ(std::vector<uint8_t>(step.Bytes(), step.Bytes() + step.paramSize), c.bytes);
        std::string why;
        ASSERT_TRUE(CheckSchemeStep(step, &why)) << why;

        SchemeData one;
        ASSERT_TRUE(one.AppendStep(step.stepId, step.Bytes(), step.paramSize));
        ScopedPixelBuffer replayed, direct;
        ASSERT_TRUE(RunScheme(one, source_, replayed, 100, false, &why)) << why;
        ASSERT_TRUE(c.direct(source_, direct));
        ASSERT_EQ(replayed->width, direct->width);
        ASSERT_EQ(replayed->height, direct->height);
        EXPECT_TRUE(PixelBytes(replayed) == PixelBytes(direct));
        // The steps change the pattern, so an entry that ran nothing would show.
        if (c.changesThePattern)
            EXPECT_FALSE(replayed->width == kWidth && PixelBytes(replayed) == PixelBytes(source_));
    }
}

TEST_F(StepTableTest, TableHoldsEachCaseOnceInIdOrderWithLabelsTheTextTableHas)
{
    const std::vector<TableCase> cases = EveryStep();
    const std::span<const StepEntry* const> table = ReplayableSteps();
    std::set<const StepEntry*> tested;
    for (const TableCase& c : cases)
        tested.insert(c.entry);
    EXPECT_EQ(tested.size(), cases.size());
    EXPECT_EQ(std::set<const StepEntry*>(table.begin(), table.end()), tested);
    for (size_t i = 1; i < table.size(); ++i)
        EXPECT_LT(table[i - 1]->id, table[i]->id);
    for (uint16_t unknown : {0, 6, 7, 9, 11, 16, 17, 33, 39, 0xFFFF})
        EXPECT_EQ(FindReplayableStep(unknown), nullptr) << unknown;

    TextTable text;
    ASSERT_TRUE(text.ParseFile(fs::path(DV_PROGRAM_DATA) / "basic" / "resource.txt"));
    text.Sort();
    for (const StepEntry* entry : table)
        if (entry->labelKey)
            EXPECT_TRUE(text.HasKey(entry->labelKey)) << entry->id;
}

// The schemes the program ships were written before the entries existed: each still reads and
// replays as its steps' algorithms run one after another.
TEST_F(StepTableTest, ShippedSchemesReplayAsTheirAlgorithmsInOrder)
{
    auto brightness = [](int32_t b, int32_t c) {
        BrightnessContrastParams block{};
        block.size = 12, block.brightness = b, block.contrast = c;
        return Direct<CBrightnessContrast>(RawBlock(block));
    };
    const struct {
        const char* file;
        std::vector<DirectRun> chain;
    } shipped[] = {
        {"Auto fix",
         {[](PixelBuffer* s, PixelBuffer* r) { return CAutoLevel().AutoLevels(s, r, 2.0); },
          Direct<CWhiteBalance>(std::vector<uint8_t>(8, 0)),
          [](PixelBuffer* s, PixelBuffer* r) { return CAutoLevel().AutoContrast(s, r, 2); }}},
        {"Brighter", {brightness(25, 0)}},
        {"More contrast", {brightness(0, 30)}},
    };
    for (const auto& scheme : shipped) {
        SCOPED_TRACE(scheme.file);
        SchemeData loaded;
        ASSERT_TRUE(loaded.Load(fs::path(DV_PROGRAM_DATA) / "Schemes" / (std::string(scheme.file) + ".ovscm")));
        ASSERT_EQ(loaded.steps.size(), scheme.chain.size());
        std::string why;
        for (const auto& step : loaded.steps)
            ASSERT_TRUE(CheckSchemeStep(*step, &why)) << why;

        ScopedPixelBuffer replayed, expected, next;
        ASSERT_TRUE(RunScheme(loaded, source_, replayed, 100, false, &why)) << why;
        ASSERT_TRUE(CopyBgra16Buffer(expected, source_));
        for (const DirectRun& run : scheme.chain) {
            FreePixelBuffer(next);
            ASSERT_TRUE(run(expected, next));
            std::swap(*expected.get(), *next.get());
        }
        ASSERT_EQ(replayed->width, expected->width);
        EXPECT_TRUE(PixelBytes(replayed) == PixelBytes(expected));
        EXPECT_FALSE(PixelBytes(replayed) == PixelBytes(source_));
    }
}

}  // namespace
}  // namespace step_table_test
