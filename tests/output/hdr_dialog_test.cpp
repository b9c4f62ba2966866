// The HDR merge dialog: the weights in 256ths and the slider rule as tables, the brightness order,
// and the dialog itself on a real algorithm thread, driven by clicks on its sliders, with its
// merge checked against the merge algorithm run directly. Screenshots go to DV_SCREENSHOT_DIR (or
// the build's screenshots folder).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "algorithms/filters/restoration_fixtures.h"
#include "core/colour.h"
#include "core/text16.h"
#include "dialogs/dialog_helpers.h"
#include "formats/pixel_file.h"
#include "output/hdr_dialog.h"
#include "output/output_test_support.h"
#include "tests/dialogs/filter_dialog_fixture.h"
#include "ui/slider_sprite.h"

// Found by argument lookup for the weights, which live in the global namespace.
inline bool operator==(const HdrSliderWeights& a, const HdrSliderWeights& b)
{
    return a.highlight == b.highlight && a.middle == b.middle && a.shadow == b.shadow;
}

inline std::ostream& operator<<(std::ostream& os, const HdrSliderWeights& w)
{
    return os << "{" << w.highlight << ", " << w.middle << ", " << w.shadow << "}";
}

namespace hdr_dialog_test {
namespace {

namespace fs = std::filesystem;

// ---- Tables ---------------------------------------------------------------------------------------

TEST(HdrWeights, AreSharesIn256thsOfTheSliderSum)
{
    struct Case {
        HdrSliderWeights sliders;
        bool three;
        bool ok;
        HdrSliderWeights expected;
    } cases[] = {
        {{70, 0, 30}, false, true, {179, 0, 76}},
        {{70, 55, 30}, false, true, {179, 0, 76}},  // the middle slider does not count with two
        {{50, 30, 20}, true, true, {128, 76, 51}},
        {{42, 40, 17}, true, true, {108, 103, 43}},
        {{0, 100, 0}, true, true, {0, 256, 0}},
        {{0, 0, 0}, true, false, {9, 9, 9}},
        {{0, 80, 0}, false, false, {9, 9, 9}},  // only the ignored middle: no division by zero
    };
    for (const Case& k : cases) {
        HdrSliderWeights out{9, 9, 9};
        EXPECT_EQ(HdrWeightsIn256ths(k.sliders, k.three, &out), k.ok) << k.sliders;
        EXPECT_EQ(out, k.expected) << k.sliders;
    }
}

TEST(HdrWeights, OneSliderMovedSharesTheRestByTheOthersBeforeTheMove)
{
    struct Case {
        const char* what;
        int slider, value;
        HdrSliderWeights before;
        bool three;
        HdrSliderWeights expected;
    } cases[] = {
        {"two: shadow to 45", kHdrShadowSlider, 45, {70, 0, 30}, false, {55, 0, 45}},
        {"two: highlight to 10", kHdrHighlightSlider, 10, {70, 0, 30}, false, {10, 0, 90}},
        {"three: middle to 40", kHdrMiddleSlider, 40, {50, 30, 20}, true, {42, 40, 17}},
        {"three: shadow to 60", kHdrShadowSlider, 60, {50, 30, 20}, true, {25, 15, 60}},
        {"three: highlight to 0", kHdrHighlightSlider, 0, {50, 30, 20}, true, {0, 60, 40}},
        {"three: middle to 100", kHdrMiddleSlider, 100, {42, 40, 17}, true, {0, 100, 0}},
        {"three: others at 0", kHdrMiddleSlider, 0, {0, 100, 0}, true, {0, 0, 0}},
        {"three: others at 0, shadow", kHdrShadowSlider, 30, {0, 0, 70}, true, {0, 0, 30}},
        {"enhance moves nothing", kHdrEnhanceSlider, 80, {50, 30, 20}, true, {50, 30, 20}},
    };
    for (const Case& k : cases)
        EXPECT_EQ(MoveHdrWeightSlider(k.slider, k.value, k.before, k.three), k.expected) << k.what;
}

TEST(HdrExposures, SortDarkestFirstKeepingTheOrderOfEqualOnes)
{
    std::vector<std::unique_ptr<HdrExposure>> list;
    for (int b : {200, 40, 120, 40, 255, 0}) {
        list.push_back(std::make_unique<HdrExposure>());
        list.back()->brightness = b;
        list.back()->displayName = std::u16string(1, static_cast<char16_t>(u'a' + list.size() - 1));
    }
    SortExposuresByBrightness(&list);
    std::u16string order;
    for (const auto& e : list)
        order += e->displayName;
    EXPECT_EQ(order, u"fbdcae");
}

// ---- The dialog ---------------------------------------------------------------------------------

// Exposures of one scene: a pattern at three brightness levels, written as PNG files.
class HdrDialogTest : public FilterDialogTest {
protected:
    static constexpr int kW = 48, kH = 32;

    fs::path Exposure(const char* name, int level)
    {
        ScopedPixelBuffer image;
        EXPECT_TRUE(AllocBgra8Buffer(image, kW, kH));
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                uint8_t* p = Bgra8PixelAddress(image, x, y);
                const int base = (x * 5 + y * 3) % 160;
                p[0] = static_cast<uint8_t>(std::min(255, base * level / 100));
                p[1] = static_cast<uint8_t>(std::min(255, (base + 40) * level / 100));
                p[2] = static_cast<uint8_t>(std::min(255, (200 - base) * level / 100));
                p[3] = 255;
            }
        const fs::path path = scratch_.path() / name;
        EXPECT_TRUE(SaveBgra8Image(image, path, false));
        return path;
    }
    // A click on the slider's track where it gives `value`.
    void ClickSliderTo(CHDRDialog& dialog, int id, int value)
    {
        CSliderSprite* slider = DialogSlider(&dialog, id);
        ASSERT_NE(slider, nullptr);
        POINT at;
        ASSERT_NO_FATAL_FAILURE(SliderTrackPoint(slider, value, &at));
        Click(at.x, at.y);
    }
    void Shot(const char* name)
    {
        FrameAndPaint(*window, ++clock.now);
        ScopedPixelBuffer frame;
        ASSERT_TRUE(window->host().presenter().CopyFrame(frame));
        SaveOutputScreenshot(frame, name);
    }
    static std::vector<uint8_t> Bytes(const PixelBuffer* p)
    {
        return {p->data, p->data + p->byteCount};
    }
    // The merge dialog on the popup stack once its first merge has run and it waits for the user.
    CHDRDialog* SettledDialog()
    {
        for (CSprite* popup : window->popupStack)
            if (auto* d = dynamic_cast<CHDRDialog*>(popup); d && d->RunsCompleted() >= 1 && Idle(*d))
                return d;
        return nullptr;
    }
    // The merge run directly on the dialog's exposures and block.
    static std::vector<uint8_t> DirectMerge(CHDRDialog& dialog)
    {
        ScopedPixelBuffer destination;
        CHDRMerge merge;
        merge.source = const_cast<PixelBuffer*>(dialog.SavedCopy());
        merge.destination = destination;
        HdrMergeParams block = dialog.block;
        merge.params = &block;
        EXPECT_EQ(merge.Run(), 1);
        return Bytes(destination);
    }
};

TEST_F(HdrDialogTest, TwoExposuresMergeDarkestFirstAndFollowTheShadowSlider)
{
    const fs::path bright = Exposure("bright.png", 160), dark = Exposure("dark.png", 50);
    CHDRDialog dialog;
    RECT r{0, 0, 0, 0};
    ASSERT_TRUE(dialog.Create(kHdrTemplateId, &r));
    // Given brightest first: the dialog orders them.
    ASSERT_TRUE(dialog.AddExposure(bright, u"bright.png", 190, AlignmentMatrix{}));
    ASSERT_TRUE(dialog.AddExposure(dark, u"dark.png", 60, AlignmentMatrix{}));
    std::vector<uint8_t> first;
    ScriptDeadline deadline(dialog);
    ScriptedResponder script;
    script.When([&] { return dialog.RunsCompleted() >= 1 && Idle(dialog); },
                [&] {
                    EXPECT_EQ(dialog.SliderWeights(), (HdrSliderWeights{70, 0, 30}));
                    auto* middle = dynamic_cast<CMessageSprite*>(dialog.GetControl(kHdrMiddleSlider));
                    ASSERT_NE(middle, nullptr);
                    EXPECT_EQ(middle->enabled.load(), 0);
                    EXPECT_EQ(dialog.block.weight1, 179);
                    EXPECT_EQ(dialog.block.weight3, 76);
                    EXPECT_EQ(dialog.block.exposureCount, 2);
                    EXPECT_EQ(dialog.block.exposure1, dialog.darkest->image.get());
                    EXPECT_EQ(dialog.darkest->displayName, u"dark.png");
                    EXPECT_EQ(dialog.block.exposure2, nullptr);
                    EXPECT_EQ(dialog.block.reference, dialog.brightest->image.get());
                    EXPECT_EQ(dialog.block.slope, 25);
                    EXPECT_EQ(dialog.block.blur, 10);
                    // The base layer is the darker exposure, named after it.
                    EXPECT_EQ(std::u16string(dialog.GetDocument()->GetLayer(0)->name), u"dark.png");
                    first = Bytes(dialog.LiveImage());
                    EXPECT_EQ(first, DirectMerge(dialog));
                    Shot("hdr_two_exposures.png");
                    ClickSliderTo(dialog, kHdrShadowSlider, 45);
                })
        .When([&] { return dialog.SliderWeights().highlight == 55 && dialog.RunsCompleted() >= 2 && Idle(dialog); },
              [&] {
                  EXPECT_EQ(dialog.SliderWeights(), (HdrSliderWeights{55, 0, 45}));
                  EXPECT_EQ(dialog.block.weight1, 55 * 256 / 100);
                  EXPECT_EQ(dialog.block.weight3, 45 * 256 / 100);
                  EXPECT_NE(Bytes(dialog.LiveImage()), first);
                  EXPECT_EQ(Bytes(dialog.LiveImage()), DirectMerge(dialog));
                  Shot("hdr_shadow_45.png");
                  ClickSprite(dialog.GetControl(1));
              });
    EXPECT_EQ(dialog.DoModal(), 1);
    EXPECT_TRUE(script.Done()) << "steps acted: " << script.Acted();
    // The editor's layer is not the one merged into.
    EXPECT_TRUE(LayerIsOriginal());
    EXPECT_EQ(dialog.GetDocument()->width, kW);
}

TEST_F(HdrDialogTest, ThreeExposuresShareTheRestAndAllWeightsAtZeroKeepTheLastResult)
{
    const fs::path a = Exposure("a.png", 100), b = Exposure("b.png", 40), c = Exposure("c.png", 180);
    CHDRDialog dialog;
    RECT r{0, 0, 0, 0};
    ASSERT_TRUE(dialog.Create(kHdrTemplateId, &r));
    ASSERT_TRUE(dialog.AddExposure(a, u"a.png", 120, AlignmentMatrix{}));
    ASSERT_TRUE(dialog.AddExposure(b, u"b.png", 50, AlignmentMatrix{}));
    ASSERT_TRUE(dialog.AddExposure(c, u"c.png", 210, AlignmentMatrix{}));
    std::vector<uint8_t> last;
    int runs = 0;
    ScriptDeadline deadline(dialog);
    ScriptedResponder script;
    script.When([&] { return dialog.RunsCompleted() >= 1 && Idle(dialog); },
                [&] {
                    EXPECT_EQ(dialog.SliderWeights(), (HdrSliderWeights{50, 30, 20}));
                    EXPECT_EQ(std::u16string(dialog.GetDocument()->GetLayer(0)->name), u"a.png");  // the middle
                    EXPECT_EQ(dialog.block.exposure1, dialog.darkest->image.get());
                    EXPECT_EQ(dialog.darkest->displayName, u"b.png");
                    EXPECT_EQ(dialog.brightest->displayName, u"c.png");
                    EXPECT_EQ(dialog.block.reference, dialog.middle->image.get());
                    ClickSliderTo(dialog, kHdrMiddleSlider, 40);
                })
        .When([&] { return dialog.SliderWeights().middle == 40 && dialog.RunsCompleted() >= 2 && Idle(dialog); },
              [&] {
                  EXPECT_EQ(dialog.SliderWeights(), (HdrSliderWeights{42, 40, 17}));
                  EXPECT_EQ(Bytes(dialog.LiveImage()), DirectMerge(dialog));
                  Shot("hdr_three_exposures.png");
                  ClickSliderTo(dialog, kHdrMiddleSlider, 100);
              })
        .When([&] { return dialog.SliderWeights().middle == 100 && dialog.RunsCompleted() >= 3 && Idle(dialog); },
              [&] {
                  EXPECT_EQ(dialog.SliderWeights(), (HdrSliderWeights{0, 100, 0}));
                  last = Bytes(dialog.LiveImage());
                  runs = dialog.RunsStarted();
                  ClickSliderTo(dialog, kHdrMiddleSlider, 0);
              })
        .When([&] { return dialog.zeroWeightSkips >= 1 && Idle(dialog); },
              [&] {
                  EXPECT_EQ(dialog.SliderWeights(), (HdrSliderWeights{0, 0, 0}));
                  EXPECT_EQ(dialog.RunsStarted(), runs);
                  EXPECT_EQ(Bytes(dialog.LiveImage()), last);
                  ClickSprite(dialog.GetControl(2));
              });
    EXPECT_EQ(dialog.DoModal(), 2);
    EXPECT_TRUE(script.Done()) << "steps acted: " << script.Acted();
}

TEST_F(HdrDialogTest, DoesNotOpenWithoutTwoOrThreeExposuresOfOneSize)
{
    const fs::path a = Exposure("a.png", 100);
    ScopedPixelBuffer wide;
    ASSERT_TRUE(AllocBgra8Buffer(wide, kW + 1, kH));
    std::memset(wide->data, 128, static_cast<size_t>(wide->byteCount));
    ASSERT_TRUE(SaveBgra8Image(wide, scratch_.path() / "wide.png", false));
    struct Case {
        const char* what;
        std::vector<fs::path> photos;
    } cases[] = {
        {"one", {a}},
        {"four", {a, a, a, a}},
        {"another size", {a, scratch_.path() / "wide.png"}},
    };
    for (const Case& k : cases) {
        CHDRDialog dialog;
        RECT r{0, 0, 0, 0};
        ASSERT_TRUE(dialog.Create(kHdrTemplateId, &r));
        for (const fs::path& p : k.photos)
            ASSERT_TRUE(dialog.AddExposure(p, u"x", 100, AlignmentMatrix{}));
        EXPECT_EQ(dialog.DoModal(), 0) << k.what;
        EXPECT_EQ(dialog.RunsStarted(), 0) << k.what;
    }
    CHDRDialog dialog;
    EXPECT_FALSE(dialog.AddExposure(scratch_.path() / "missing.png", u"m", 0, AlignmentMatrix{}));
    EXPECT_TRUE(dialog.exposures.empty());
}

TEST_F(HdrDialogTest, TheCommandAlignsTheBrighterShotToTheDarkerAndHandsOnTheMerge)
{
    // Two shots of one scene, the brighter one moved 3 px right and 2 px down; the aligner needs
    // photos of at least 1024 x 1024.
    constexpr int kSide = 1024;
    ScopedPixelBuffer scene, shot;
    ASSERT_TRUE(MakeTexturedPhoto8(scene, kSide + 8, kSide + 8, 5));
    auto save = [&](const char* name, int dx, int dy, int percent) {
        const fs::path path = scratch_.path() / name;
        EXPECT_TRUE(CutExposure8(scene, kSide, dx, dy, percent, shot));
        EXPECT_TRUE(SaveBgra8Image(shot, path, false));
        return path;
    };
    const fs::path bright = save("bright.png", 0, 0, 100), dark = save("dark.png", 3, 2, 80);
    const CHDRDialog* seen = nullptr;
    AlignmentMatrix brightMatrix;
    ScriptedResponder script;
    script.When(
        [&] { return SettledDialog() != nullptr; },
        [&] {
            if (CHDRDialog* d = SettledDialog()) {
                seen = d;
                brightMatrix = d->brightest->alignment;
                EXPECT_EQ(d->darkest->displayName, u"dark.png");
                ClickSprite(d->GetControl(1));
            }
        });
    std::u16string mergedPath, documentPath;
    fs::path recordSource;
    int mergedWidth = 0;
    EXPECT_TRUE(RunHdrMerge({bright, dark}, [&](const std::u16string& path, const COVDoc* merged, const fs::path& source) {
        mergedPath = path;
        documentPath = ClampedText16(merged->path, kDocPathLength);
        recordSource = source;
        mergedWidth = merged->width;
    }));
    EXPECT_TRUE(script.Done());
    ASSERT_NE(seen, nullptr);
    // The darker shot is the reference; a point of it lies 3 px right and 2 px down in the brighter.
    EXPECT_EQ(brightMatrix.valid, 1);
    EXPECT_NEAR(brightMatrix.m2, 3.0, 0.5);
    EXPECT_NEAR(brightMatrix.m5, 2.0, 0.5);
    EXPECT_EQ(mergedPath, PathToUtf16(scratch_.path() / "dark") + u"(" + Resources.Text(u"merge") + u").png");
    // The document handed on is named so too, never after the exposure it was made on, whose
    // metadata it takes.
    EXPECT_EQ(documentPath, mergedPath);
    EXPECT_EQ(recordSource, dark);
    EXPECT_EQ(mergedWidth, kSide);
}

// A bracket of three two stops apart over a scene lit from one side: the brightest shot clips all
// but the dim strip, the darkest is nearly black where the light is low. The command must still align
// both to the middle shot and hand the merge on.
TEST_F(HdrDialogTest, TheCommandMergesABracketOfThreeTwoStopsApart)
{
    constexpr int kSide = 1024;
    ScopedPixelBuffer scene, shot;
    ASSERT_TRUE(MakeTexturedPhoto8(scene, kSide + 8, kSide + 8, 9));
    ASSERT_TRUE(AllocBgra8Buffer(shot, kSide, kSide));
    auto save = [&](const char* name, int dx, int dy, double gain) {
        for (int y = 0; y < kSide; ++y)
            for (int x = 0; x < kSide; ++x) {
                const uint8_t* s = Bgra8PixelAddress(scene, x + dx, y + dy);
                const double light = (0.25 + 0.75 * (x + dx) / (kSide + 7)) * gain;
                uint8_t* p = Bgra8PixelAddress(shot, x, y);
                for (int c = 0; c < 3; ++c)
                    p[c] = static_cast<uint8_t>(std::min(255.0, std::floor(s[c] * light + 0.5)));
                p[3] = 255;
            }
        const fs::path path = scratch_.path() / name;
        EXPECT_TRUE(SaveBgra8Image(shot, path, false));
        return path;
    };
    const fs::path dark = save("dark.png", 6, 1, 0.25), middle = save("middle.png", 4, 4, 1.0),
                   bright = save("bright.png", 2, 5, 4.0);
    AlignmentMatrix darkMatrix, brightMatrix;
    bool seen = false;
    ScriptedResponder script;
    script.When(
        [&] { return SettledDialog() != nullptr; },
        [&] {
            if (CHDRDialog* d = SettledDialog()) {
                seen = true;
                EXPECT_TRUE(d->ThreeExposures());
                EXPECT_EQ(d->middle->displayName, u"middle.png");
                darkMatrix = d->darkest->alignment;
                brightMatrix = d->brightest->alignment;
                ClickSprite(d->GetControl(1));
            }
        });
    // A refusal shows a message box instead of the dialog: note it and close it, so that the
    // command ends.
    std::vector<std::u16string> told;
    ScriptedResponder refusals;
    refusals.When(
        [&] {
            return !window->popupStack.empty() && dynamic_cast<CSMessageDlg*>(window->popupStack.back()) != nullptr;
        },
        [&] {
            auto* box = dynamic_cast<CSMessageDlg*>(window->popupStack.back());
            told.emplace_back(box->text);
            box->EndDialog(1);
        });
    std::u16string mergedPath;
    EXPECT_TRUE(RunHdrMerge({dark, middle, bright},
                            [&](const std::u16string& path, const COVDoc*, const fs::path&) { mergedPath = path; }));
    EXPECT_TRUE(told.empty()) << "told: " << QString::fromStdU16String(told.front()).toStdString();
    EXPECT_TRUE(script.Done());
    ASSERT_TRUE(seen);
    // A point of the middle shot lies where its scene point lies in the others.
    EXPECT_EQ(darkMatrix.valid, 1);
    EXPECT_NEAR(darkMatrix.m2, 4.0 - 6.0, 0.5);
    EXPECT_NEAR(darkMatrix.m5, 4.0 - 1.0, 0.5);
    EXPECT_EQ(brightMatrix.valid, 1);
    EXPECT_NEAR(brightMatrix.m2, 4.0 - 2.0, 0.5);
    EXPECT_NEAR(brightMatrix.m5, 4.0 - 5.0, 0.5);
    EXPECT_EQ(mergedPath, PathToUtf16(scratch_.path() / "middle") + u"(" + Resources.Text(u"merge") + u").png");
}

}  // namespace
}  // namespace hdr_dialog_test
