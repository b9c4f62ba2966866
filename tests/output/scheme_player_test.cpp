// Scheme files and the scheme player: the records byte for byte, damaged files, stored parameters
// checked before they run, nested schemes, strengths, image-size rules, progress weights and
// cancel requests. Every step of the table against its algorithm: step_table_test.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "algorithms/filters/chroma_key.h"
#include "algorithms/filters/defog.h"
#include "algorithms/filters/descreen.h"
#include "algorithms/filters/diffuse_filter.h"
#include "algorithms/filters/effect_steps.h"
#include "algorithms/filters/restore_steps.h"
#include "algorithms/filters/enhance_dynamic.h"
#include "algorithms/filters/gauss_blur.h"
#include "algorithms/filters/gradient_filter.h"
#include "algorithms/filters/noise_reduction.h"
#include "algorithms/filters/purple_fringe.h"
#include "algorithms/filters/res_enhance.h"
#include "algorithms/filters/sharpen.h"
#include "algorithms/filters/skin_clean.h"
#include "algorithms/resample/free_rotation.h"
#include "algorithms/resample/geometry_steps.h"
#include "algorithms/resample/image_size.h"
#include "algorithms/tone/auto_level.h"
#include "algorithms/tone/brightness_contrast.h"
#include "algorithms/tone/colour_adjust.h"
#include "algorithms/tone/curves.h"
#include "algorithms/tone/film_adjust.h"
#include "algorithms/tone/threshold.h"
#include "algorithms/tone/tone_lut.h"
#include "algorithms/tone/tone_maker.h"
#include "algorithms/tone/tone_steps.h"
#include "algorithms/tone/white_balance.h"
#include "core/algorithm_thread.h"
#include "core/byte_io.h"
#include "core/colour.h"
#include "core/document.h"
#include "core/geometry.h"
#include "core/text16.h"
#include "output/scheme_maker.h"
#include "output/scheme_player.h"
#include "platform/file_dialog.h"
#include "support/fake_engine_host.h"
#include "support/wait_until.h"
#include "tests/app/app_test_support.h"
#include "tests/output/step_replay_support.h"

namespace scheme_player_test {
namespace {

namespace fs = std::filesystem;

constexpr int kWidth = 24;
constexpr int kHeight = 16;

template <size_t N>
std::vector<uint8_t> Raw(const std::array<uint8_t, N>& a)
{
    return {a.begin(), a.end()};
}

std::vector<uint8_t> Real(double value)
{
    std::vector<uint8_t> bytes(8);
    StoreLEDouble(bytes.data(), value);
    return bytes;
}

struct StepCase {
    const char* name;
    uint16_t id;
    std::vector<uint8_t> bytes;
    std::function<bool(PixelBuffer*, PixelBuffer*)> direct;
};

HistoryStep Recorded(const StepCase& c)
{
    HistoryStep step;
    step.stepId = c.id;
    step.replayable = 1;
    step.paramSize = static_cast<int32_t>(c.bytes.size());
    if (!c.bytes.empty())
        std::memcpy(step.params, c.bytes.data(), c.bytes.size());
    std::u16string label = Utf8ToUtf16(c.name);
    label.resize(std::min<size_t>(label.size(), kStepLabelUnits - 1));
    std::copy(label.begin(), label.end(), step.label);
    return step;
}

std::vector<uint8_t> Record(uint32_t length, uint16_t id, uint32_t size, const std::vector<uint8_t>& params)
{
    std::vector<uint8_t> bytes(10);
    StoreLE32(bytes.data(), length);
    StoreLE16(bytes.data() + 4, id);
    StoreLE32(bytes.data() + 6, size);
    bytes.insert(bytes.end(), params.begin(), params.end());
    return bytes;
}

std::vector<uint8_t> Record(uint16_t id, const std::vector<uint8_t>& params)
{
    return Record(static_cast<uint32_t>(params.size() + 6), id, static_cast<uint32_t>(params.size()), params);
}

std::vector<uint8_t> PathBytes(const fs::path& path)
{
    const std::u16string text = PathToUtf16(path);
    std::vector<uint8_t> bytes(2 * (text.size() + 1), 0);
    for (size_t i = 0; i < text.size(); ++i)
        StoreLE16(bytes.data() + 2 * i, text[i]);
    return bytes;
}

std::vector<uint8_t> BrightnessBytes(int brightness)
{
    BrightnessContrastParams bc{};
    bc.size = 12, bc.brightness = brightness;
    return kBrightnessContrastStep.Write(bc);
}

class SchemePlayerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        BuildGammaTables();
        FillStepPattern(source_, kWidth, kHeight);
    }
    void TearDown() override { SetFileDialogResponder(nullptr); }

    // A scheme of the given records loaded from a file.
    fs::path WriteScheme(const std::string& name, const std::vector<std::vector<uint8_t>>& records)
    {
        std::vector<uint8_t> bytes;
        for (const auto& r : records)
            bytes.insert(bytes.end(), r.begin(), r.end());
        const fs::path file = folder_.path() / name;
        WriteBytes(file, bytes);
        return file;
    }
    // The result of running the scheme file on the pattern; false with the failure in *why.
    bool Play(const fs::path& file, PixelBuffer* result, std::string* why = nullptr, int strength = 100)
    {
        SchemeData scheme;
        EXPECT_TRUE(scheme.Load(file));
        std::string error;
        const bool ok = RunScheme(scheme, source_, result, strength, false, &error);
        if (why)
            *why = error;
        return ok;
    }

    ScratchFolder folder_;
    ScopedPixelBuffer source_;
};

TEST_F(SchemePlayerTest, BrightnessThenRotationIsTheThirtyTwoByteFile)
{
    CMakeBatchDlg maker;
    HistoryStep bright = Recorded({"bright", 18, BrightnessBytes(-40), nullptr});
    HistoryStep turn = Recorded({"turn", 2, {}, nullptr});
    maker.steps = {bright, turn};
    const fs::path file = folder_.path() / "two.ovscm";
    SetFileDialogResponder([&](const FileDialogRequest&, fs::path* chosen, int*) {
        *chosen = file;
        return OpenFileAnswer::kChosen;
    });
    ASSERT_TRUE(maker.SaveScheme());
    std::vector<uint8_t> expected = {0x12, 0, 0, 0, 0x12, 0, 0x0C, 0, 0, 0};
    const std::vector<uint8_t> block = BrightnessBytes(-40);
    expected.insert(expected.end(), block.begin(), block.end());
    for (uint8_t b : {6, 0, 0, 0, 2, 0, 0, 0, 0, 0})
        expected.push_back(b);
    EXPECT_EQ(ReadBytes(file), expected);
    SchemeData loaded;
    ASSERT_TRUE(loaded.Load(file));
    EXPECT_EQ(EncodeSchemeRecords(loaded), expected);

    // Saved again over the file: the same bytes; a cancelled dialog writes nothing.
    ASSERT_TRUE(maker.SaveScheme());
    EXPECT_EQ(ReadBytes(file), expected);
    SetFileDialogResponder([&](const FileDialogRequest&, fs::path*, int*) { return OpenFileAnswer::kCancelled; });
    maker.steps = {turn};
    EXPECT_FALSE(maker.SaveScheme());
    EXPECT_EQ(ReadBytes(file), expected);
}

TEST_F(SchemePlayerTest, MakerRefusesANestedSchemeAndAnUnwritableTarget)
{
    CMakeBatchDlg maker;
    maker.steps = {Recorded({"bright", 18, BrightnessBytes(10), nullptr}),
                   Recorded({"scheme", 36, PathBytes(folder_.path() / "x.ovscm"), nullptr})};
    int asked = 0;
    SetFileDialogResponder([&](const FileDialogRequest&, fs::path* chosen, int*) {
        ++asked;
        *chosen = folder_.path() / "missing-folder" / "a.ovscm";
        return OpenFileAnswer::kChosen;
    });
    EXPECT_FALSE(maker.SaveScheme());
    EXPECT_EQ(asked, 0);
    // It may still be applied: the in-memory scheme keeps the nested step.
    std::unique_ptr<SchemeData> temp = maker.BuildTempScheme();
    ASSERT_NE(temp, nullptr);
    ASSERT_EQ(temp->steps.size(), 2u);
    EXPECT_EQ(temp->steps[1]->stepId, 36);
    EXPECT_TRUE(temp->path.empty());

    maker.steps.pop_back();
    EXPECT_FALSE(maker.SaveScheme());
    EXPECT_EQ(asked, 1);
    EXPECT_FALSE(fs::exists(folder_.path() / "missing-folder"));
}

TEST_F(SchemePlayerTest, DamagedFilesKeepTheStepsBeforeTheDamage)
{
    const auto turn = Record(2, {});
    const auto bright = Record(18, BrightnessBytes(20));
    struct {
        const char* name;
        std::vector<std::vector<uint8_t>> records;
        size_t steps;
    } cases[] = {
        {"empty", {}, 0},
        {"third record of 70000", {turn, bright, Record(70000, 18, 12, BrightnessBytes(20)), turn}, 2},
        {"length below the fields", {turn, Record(5, 2, 0, {}), turn}, 1},
        {"size beyond the record", {turn, Record(8, 18, 12, {1, 2}), turn}, 1},
        {"short last record", {turn, Record(18, 18, 12, {1, 2, 3})}, 1},
        {"extra bytes in a record are skipped", {Record(9, 2, 0, {7, 7, 7}), bright}, 2},
        {"a length word cut short", {turn, {6, 0}}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SchemeData scheme;
        ASSERT_TRUE(scheme.Load(WriteScheme("damaged.ovscm", c.records)));
        EXPECT_EQ(scheme.steps.size(), c.steps);
        EXPECT_EQ(scheme.name, u"damaged");
    }
    // The inline area holds nothing past the stored size.
    SchemeData scheme;
    ASSERT_TRUE(scheme.Load(WriteScheme("short.ovscm", {Record(18, {12, 0, 0, 0, 5, 0})})));
    ASSERT_EQ(scheme.steps.size(), 1u);
    EXPECT_EQ(scheme.steps[0]->params[5], 0);
    EXPECT_TRUE(std::all_of(scheme.steps[0]->params + 6, scheme.steps[0]->params + kSchemeInlineBytes,
                            [](uint8_t b) { return b == 0; }));
    // Large blocks are carried on the heap and written back.
    std::vector<uint8_t> big(3000, 0xAB);
    SchemeData heap;
    ASSERT_TRUE(heap.Load(WriteScheme("big.ovscm", {Record(99, big), turn})));
    ASSERT_EQ(heap.steps.size(), 2u);
    EXPECT_EQ(heap.steps[0]->heapParams, big);
    EXPECT_EQ(EncodeSchemeRecords(heap), ReadBytes(folder_.path() / "big.ovscm"));
    // Files of endless steps stop at the cap; a missing file or a folder does not load.
    std::vector<std::vector<uint8_t>> many(kSchemeMaxSteps + 5, turn);
    SchemeData capped;
    ASSERT_TRUE(capped.Load(WriteScheme("many.ovscm", many)));
    EXPECT_EQ(capped.steps.size(), kSchemeMaxSteps);
    SchemeData none;
    EXPECT_FALSE(none.Load(folder_.path() / "nothing.ovscm"));
    EXPECT_FALSE(none.Load(folder_.path()));
}

TEST_F(SchemePlayerTest, EmptySchemeAndFolderEntryCopyTheSource)
{
    ScopedPixelBuffer result;
    ASSERT_TRUE(Play(WriteScheme("empty.ovscm", {}), result));
    EXPECT_TRUE(PixelBytes(result) == PixelBytes(source_));
    SchemeData folder;
    folder.isFolder = true;
    ASSERT_TRUE(folder.AppendStep(2, nullptr, 0));
    ASSERT_TRUE(RunScheme(folder, source_, result, 100, false, nullptr));
    EXPECT_TRUE(PixelBytes(result) == PixelBytes(source_));
}

TEST_F(SchemePlayerTest, UnknownStepFailsThereWithTheStepsBeforeItApplied)
{
    const fs::path file = WriteScheme("six.ovscm", {Record(4, {}), Record(6, {}), Record(2, {})});
    ScopedPixelBuffer result, mirrored;
    std::string why;
    EXPECT_FALSE(Play(file, result, &why));
    EXPECT_NE(why.find("step 2 (id 6)"), std::string::npos) << why;
    ASSERT_TRUE(CopyBgra16Buffer(mirrored, source_) && MirrorImage(mirrored));
    EXPECT_TRUE(PixelBytes(result) == PixelBytes(mirrored));
}

TEST_F(SchemePlayerTest, StoredParametersAreCheckedBeforeTheyRun)
{
    std::vector<uint8_t> curveMode5 = EncodeCurvesStep(kCurveAll, ThreeCurveTables().data());
    curveMode5[0] = 5;
    std::vector<uint8_t> curveShort = EncodeCurvesStep(kCurveRed, ThreeCurveTables().data());
    curveShort.pop_back();
    std::vector<uint8_t> curveOneOfThree = EncodeCurvesStep(kCurveAll, ThreeCurveTables().data());
    curveOneOfThree[0] = kCurveRed;
    std::vector<uint8_t> sharpen(kSharpenStepBytes, 0);
    StoreLE16(sharpen.data(), 40);
    StoreLEDouble(sharpen.data() + 8, 1.0);
    StoreLE32(sharpen.data() + 16, 50);
    std::vector<uint8_t> sharpenLong = sharpen;
    sharpenLong.push_back(0);
    std::vector<uint8_t> sharpenNaN = sharpen;
    StoreLEDouble(sharpenNaN.data() + 8, std::numeric_limits<double>::quiet_NaN());
    std::vector<uint8_t> wrongWord = BrightnessBytes(30);
    StoreLE16(wrongWord.data(), 0xFFFF);
    std::vector<uint8_t> bright200 = BrightnessBytes(200);
    std::vector<uint8_t> rotateHuge = kFreeRotateStep.Write(RotateParams{24, {}, std::numeric_limits<double>::quiet_NaN(), 0, {}});
    ImageSizeParams noRule = DefaultImageSizeParams();
    noRule.width = 10, noRule.height = 10, noRule.kernel = 3, noRule.sizeRule = 0;
    ImageSizeParams tooWide = noRule;
    tooWide.width = 40000, tooWide.sizeRule = 1;
    struct {
        const char* name;
        uint16_t id;
        std::vector<uint8_t> bytes;
        bool runs;
    } cases[] = {
        {"curve mode 5", 22, curveMode5, false},
        {"curve of a wrong length", 22, curveShort, false},
        {"three-curve mode with one curve", 22, curveOneOfThree, false},
        {"hue curves one byte short", 23, std::vector<uint8_t>(kHsbCurvesStepBytes - 1, 0), false},
        {"sharpen", 25, sharpen, true},
        {"sharpen of 305 bytes", 25, sharpenLong, false},
        {"sharpen sigma not a number", 25, sharpenNaN, false},
        {"blur infinite", 27, Real(std::numeric_limits<double>::infinity()), false},
        {"blur negative", 27, Real(-1), false},
        {"blur of 4 bytes", 27, {0, 0, 0x80, 0x3F}, false},
        {"edge shrink not a number", 26, Real(std::nan("")), false},
        {"edge shrink without a value", 26, {}, false},
        {"size word beyond the record", 18, wrongWord, true},
        {"size word zero", 18, {0, 0, 0, 0, 30, 0, 0, 0}, false},
        {"brightness out of range", 18, bright200, false},
        {"rotation angle not a number", 8, rotateHuge, false},
        {"image size without a rule", 12, kImageSizeStep.Write(noRule), false},
        {"image size beyond the largest side", 12, kImageSizeStep.Write(tooWide), false},
        {"auto levels without a flag", 13, {}, true},
        {"rotation with stray bytes", 2, {1, 2, 3}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SchemeData scheme;
        ASSERT_TRUE(scheme.AppendStep(c.id, c.bytes.data(), static_cast<uint32_t>(c.bytes.size())));
        ScopedPixelBuffer result;
        std::string why;
        EXPECT_EQ(RunScheme(scheme, source_, result, 100, false, &why), c.runs) << why;
    }
    // A size word claiming more than the record holds reads only what it holds.
    SchemeData clamped, plain;
    ASSERT_TRUE(clamped.AppendStep(18, wrongWord.data(), 12));
    const std::vector<uint8_t> normal = BrightnessBytes(30);
    ASSERT_TRUE(plain.AppendStep(18, normal.data(), 12));
    ScopedPixelBuffer a, b;
    ASSERT_TRUE(RunScheme(clamped, source_, a, 100, false, nullptr));
    ASSERT_TRUE(RunScheme(plain, source_, b, 100, false, nullptr));
    EXPECT_TRUE(PixelBytes(a) == PixelBytes(b));
    // A block cut after the brightness: the contrast beyond it is zero, not whatever followed.
    SchemeData cut;
    std::vector<uint8_t> head = BrightnessBytes(30);
    head.resize(8);
    head.resize(12, 0x7F);
    ASSERT_TRUE(cut.AppendStep(18, head.data(), 8));
    ASSERT_TRUE(RunScheme(cut, source_, a, 100, false, nullptr));
    EXPECT_TRUE(PixelBytes(a) == PixelBytes(b));
}

TEST_F(SchemePlayerTest, NestedSchemesRunAndNeverLoop)
{
    const fs::path inner = WriteScheme("inner.ovscm", {Record(18, BrightnessBytes(30))});
    const fs::path outer = WriteScheme("outer.ovscm", {Record(36, PathBytes(inner)), Record(4, {})});
    ScopedPixelBuffer result, expected;
    std::string why;
    ASSERT_TRUE(Play(outer, result, &why)) << why;
    SchemeData direct;
    const auto bright = BrightnessBytes(30);
    ASSERT_TRUE(direct.AppendStep(18, bright.data(), 12));
    ASSERT_TRUE(direct.AppendStep(4, nullptr, 0));
    ASSERT_TRUE(RunScheme(direct, source_, expected, 100, false, nullptr));
    EXPECT_TRUE(PixelBytes(result) == PixelBytes(expected));

    // Itself, a cycle of two, a chain deeper than the limit, and paths that name no scheme file.
    const fs::path self = folder_.path() / "self.ovscm";
    WriteScheme("self.ovscm", {Record(36, PathBytes(self))});
    const fs::path a = folder_.path() / "a.ovscm", b = folder_.path() / "b.ovscm";
    WriteScheme("a.ovscm", {Record(36, PathBytes(b))});
    WriteScheme("b.ovscm", {Record(36, PathBytes(a))});
    fs::path deepest = WriteScheme("chain0.ovscm", {Record(2, {})});
    for (int i = 1; i <= kSchemeMaxNesting + 1; ++i)
        deepest = WriteScheme("chain" + std::to_string(i) + ".ovscm", {Record(36, PathBytes(deepest))});
    fs::path ok = folder_.path() / ("chain" + std::to_string(kSchemeMaxNesting - 1) + ".ovscm");
    std::vector<uint8_t> unterminated = PathBytes(inner);
    unterminated.resize(unterminated.size() - 2);
    struct {
        const char* name;
        fs::path file;
        const char* reason;
    } failing[] = {
        {"itself", self, "already running"},
        {"a cycle", a, "already running"},
        {"too deep", deepest, "too deeply"},
        {"a folder", WriteScheme("folder.ovscm", {Record(36, PathBytes(folder_.path()))}), "not a file"},
        {"a missing file", WriteScheme("missing.ovscm", {Record(36, PathBytes(folder_.path() / "no.ovscm"))}), "not a file"},
        {"a relative path", WriteScheme("relative.ovscm", {Record(36, PathBytes("inner.ovscm"))}), "not absolute"},
        {"no terminating NUL", WriteScheme("open.ovscm", {Record(36, unterminated)}), "not terminated"},
    };
    for (const auto& c : failing) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(Play(c.file, result, &why));
        EXPECT_NE(why.find(c.reason), std::string::npos) << why;
    }
    EXPECT_TRUE(Play(ok, result, &why)) << why;
}

TEST_F(SchemePlayerTest, StrengthBlendsColoursOnlyWhenTheSizeStays)
{
    const fs::path bright = WriteScheme("bright.ovscm", {Record(18, BrightnessBytes(60))});
    ScopedPixelBuffer full, half, none;
    ASSERT_TRUE(Play(bright, full));
    ASSERT_TRUE(Play(bright, half, nullptr, 50));
    ASSERT_TRUE(Play(bright, none, nullptr, 0));
    const Bgra16Pixel* s = Bgra16Pixels(source_);
    const Bgra16Pixel* f = Bgra16Pixels(full);
    const Bgra16Pixel* h = Bgra16Pixels(half);
    const Bgra16Pixel* n = Bgra16Pixels(none);
    for (int i = 0; i < kWidth * kHeight; ++i) {
        EXPECT_EQ(h[i].g, (s[i].g * 50 + 50 * f[i].g) / 100);
        EXPECT_EQ(h[i].r, (s[i].r * 50 + 50 * f[i].r) / 100);
        EXPECT_EQ(h[i].a, f[i].a);
        EXPECT_EQ(n[i].b, s[i].b);
        EXPECT_EQ(n[i].a, f[i].a);
    }
    // A rotation changes the size: no blend whatever the strength.
    const fs::path turned = WriteScheme("turned.ovscm", {Record(2, {}), Record(18, BrightnessBytes(60))});
    ScopedPixelBuffer t100, t50;
    ASSERT_TRUE(Play(turned, t100));
    ASSERT_TRUE(Play(turned, t50, nullptr, 50));
    EXPECT_EQ(t50->width, kHeight);
    EXPECT_TRUE(PixelBytes(t50) == PixelBytes(t100));
}

TEST_F(SchemePlayerTest, ImageSizeRulesKeepTheRecordedDimension)
{
    struct {
        int rule;
        int64_t w, h, W, H;
        bool fits;
        int32_t width, height;
    } cases[] = {
        {3, 1600, 1200, 3000, 4000, true, 1200, 1600},
        {3, 1600, 1200, 4000, 3000, true, 1600, 1200},
        {1, 800, 10, 4000, 3000, true, 800, 600},
        {2, 10, 300, 4000, 3000, true, 400, 300},
        {4, 2000, 1500, 3000, 4000, true, 1500, 2000},   // the same pixel count, portrait
        {4, 2000, 1500, 1000, 1000, true, 1732, 1732},   // 3,000,000 pixels, square
        {0, 100, 100, 100, 100, false, 0, 0},
        {5, 100, 100, 100, 100, false, 0, 0},
        {1, 30000, 10, 1, 30000, false, 0, 0},            // height beyond the largest side
        {2, 10, 1, 1, 30000, false, 0, 0},                // width rounds down to 0
        {3, 32768, 32768, 32768, 3, true, 32768, 3},      // products beyond 32 bits stay exact
        {4, 32768, 32768, 32768, 1, false, 0, 0},         // the pixel count in one row is too wide
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "rule " << c.rule << " " << c.W << "x" << c.H);
        int32_t width = 0, height = 0;
        ASSERT_EQ(SchemeImageSize(c.rule, c.w, c.h, c.W, c.H, &width, &height), c.fits);
        if (c.fits) {
            EXPECT_EQ(width, c.width);
            EXPECT_EQ(height, c.height);
        }
    }
    // Replayed from stored blocks: steps recorded at 16 x 12 on the 24 x 16 pattern turned upright.
    struct {
        int rule;
        int32_t width, height;
    } replays[] = {
        {3, 10, 16},  // the long side
        {4, 11, 17},  // about the recorded 192 pixels at the upright aspect
    };
    for (const auto& r : replays) {
        SCOPED_TRACE(testing::Message() << "replayed rule " << r.rule);
        ImageSizeParams block = DefaultImageSizeParams();
        block.width = 16, block.height = 12, block.kernel = kResampleBilinear, block.sizeRule = r.rule;
        const fs::path file = WriteScheme("rule.ovscm", {Record(2, {}), Record(12, kImageSizeStep.Write(block))});
        ScopedPixelBuffer result;
        std::string why;
        ASSERT_TRUE(Play(file, result, &why)) << why;
        EXPECT_EQ(result->width, r.width);
        EXPECT_EQ(result->height, r.height);
    }
}

TEST_F(SchemePlayerTest, DocumentTakesTheResultOrStaysAsItWas)
{
    COVDoc doc;
    ASSERT_TRUE(doc.AddLayer(source_, u"base", -1));
    doc.width = kWidth, doc.height = kHeight;
    SchemeData turn;
    ASSERT_TRUE(turn.AppendStep(3, nullptr, 0));
    std::string why;
    ASSERT_TRUE(RunSchemeOnDocument(turn, &doc, 100, &why)) << why;
    EXPECT_EQ(doc.width, kHeight);
    EXPECT_EQ(doc.height, kWidth);
    EXPECT_EQ(doc.GetCurrentLayer()->pixels.width, kHeight);
    ASSERT_TRUE(doc.AddLayer(source_, u"top", -1));
    const std::vector<uint8_t> before = PixelBytes(&doc.GetCurrentLayer()->pixels);
    EXPECT_FALSE(RunSchemeOnDocument(turn, &doc, 100, &why));
    EXPECT_TRUE(PixelBytes(&doc.GetCurrentLayer()->pixels) == before);
    SchemeData six;
    ASSERT_TRUE(six.AppendStep(6, nullptr, 0));
    EXPECT_FALSE(RunSchemeOnDocument(six, &doc, 100, &why));
    EXPECT_TRUE(PixelBytes(&doc.GetCurrentLayer()->pixels) == before);
}

// On the algorithm thread: progress by step weights, and a cancel that ends the run after a step.
class SchemeThreadTest : public SchemePlayerTest {
protected:
    void TearDown() override
    {
        AlgorithmThread.Shutdown();
        AlgorithmNotifySprite = nullptr;
        SchemePlayerTest::TearDown();
    }
    FakeEngineHost host_;
};

TEST_F(SchemeThreadTest, ProgressFollowsTheStepWeights)
{
    AlgorithmThread.Start(2);
    AlgorithmNotifySprite = FakeSprite();
    NoiseReductionParams noise{};
    noise.size = 20, noise.strength = 30;
    FilmAdjustParams film{};
    film.size = 28, film.exposure = 2;
    SchemeData scheme;
    const auto n = RawBlock(noise), f = kFilmStep.Write(film);
    ASSERT_TRUE(scheme.AppendStep(29, n.data(), 20));
    ASSERT_TRUE(scheme.AppendStep(1, f.data(), 28));
    CAutomationScheme player;
    ScopedPixelBuffer result;
    ASSERT_TRUE(StartAlgorithm(&player, source_, result, &scheme, 7));
    ASSERT_TRUE(AlgorithmThread.WaitUntilIdle(60000));
    std::vector<int64_t> progress;
    for (const PostedMessage& m : host_.Messages())
        progress.push_back(m.wParam);
    ASSERT_GE(progress.size(), 3u);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end() - 1));
    EXPECT_NE(std::find(progress.begin(), progress.end(), 89), progress.end());
    EXPECT_EQ(progress[progress.size() - 2], 98);
    EXPECT_EQ(progress.back(), 1007);  // the completion message
    EXPECT_EQ(host_.Messages().back().lParam, 1);
    EXPECT_EQ(SchemeStepWeight(29), 80);
    EXPECT_EQ(SchemeStepWeight(6), 0);
}

TEST_F(SchemeThreadTest, CancelEndsAfterTheCurrentStepWithoutTheBlend)
{
    AlgorithmThread.Start(2);
    std::atomic<int> reports{0};
    // The cancel is asked for while the first step reports progress.
    host_.SetPostHook([&](const PostedMessage& m) {
        if (m.message == SM_ALGORITHM && m.wParam < 1000 && reports.fetch_add(1) == 0)
            AlgorithmThread.Cancel();
    });
    AlgorithmNotifySprite = FakeSprite();
    SchemeData scheme;
    const auto bright = BrightnessBytes(50);
    ASSERT_TRUE(scheme.AppendStep(18, bright.data(), 12));
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(scheme.AppendStep(4, nullptr, 0));
    CAutomationScheme player;
    player.strength = 10;
    ScopedPixelBuffer result, once;
    ASSERT_TRUE(StartAlgorithm(&player, source_, result, &scheme, 0));
    ASSERT_TRUE(AlgorithmThread.WaitUntilIdle(60000));
    EXPECT_TRUE(player.aborted);
    EXPECT_EQ(host_.Messages().back().lParam, 1);
    // Only the brightness ran, at full strength.
    SchemeData first;
    ASSERT_TRUE(first.AppendStep(18, bright.data(), 12));
    ASSERT_TRUE(RunScheme(first, source_, once, 100, false, nullptr));
    EXPECT_TRUE(PixelBytes(result) == PixelBytes(once));

    // A run on another thread ignores a cancel meant for the algorithm thread (steps without
    // tiles, whose own runs would look at it).
    SchemeData mirrors;
    ASSERT_TRUE(mirrors.AppendStep(4, nullptr, 0));
    ASSERT_TRUE(mirrors.AppendStep(4, nullptr, 0));
    CAutomationScheme direct;
    direct.source = source_, direct.destination = result, direct.params = &mirrors;
    AlgorithmThread.running = 1;
    AlgorithmThread.Cancel();
    const int ran = direct.Run();
    AlgorithmThread.running = 0;
    AlgorithmThread.cancel = 0;
    EXPECT_EQ(ran, 1);
    EXPECT_FALSE(direct.aborted);
    EXPECT_TRUE(PixelBytes(result) == PixelBytes(source_));
}

}  // namespace
}  // namespace scheme_player_test
