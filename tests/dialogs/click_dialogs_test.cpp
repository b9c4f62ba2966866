// The click dialogs on a real algorithm thread with the shipped template and texts: the disc that
// a click samples, the pick in the before view, the run it starts and the undo step on OK.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/app_test_support.h"
#include "app/contracts/history_store.h"
#include "app/contracts/services.h"
#include "core/algorithm_thread.h"
#include "core/colour.h"
#include "core/document.h"
#include "dialogs/click_dialogs.h"
#include "ui/dialog_test_support.h"
#include "ui/engine_bridge.h"
#include "ui/static_text.h"

namespace click_dialogs_test {
namespace {

namespace fs = std::filesystem;

constexpr int kImageWidth = 24;
constexpr int kImageHeight = 16;
// Columns from this one on are fully transparent.
constexpr int kTransparentFrom = 16;
constexpr Bgra16Pixel kCast{20000, 30000, 40000, 65535};
// One pixel that differs from its neighbours, so that a one-pixel disc shows itself.
constexpr POINT kOddPoint{5, 5};
constexpr Bgra16Pixel kOdd{10000, 21000, 33000, 65535};

uint64_t Packed(int x, int y)
{
    return static_cast<uint64_t>(static_cast<uint32_t>(x)) | static_cast<uint64_t>(y) << 32;
}

// Ends a dialog whose script got stuck, so that a fault fails the test instead of hanging it.
class StuckDialogGuard {
public:
    explicit StuckDialogGuard(CAlgorithmDialog& dialog)
    {
        timer_.setSingleShot(true);
        QObject::connect(&timer_, &QTimer::timeout, [&dialog] {
            ADD_FAILURE() << "the dialog's script did not finish";
            dialog.OnCancel();
        });
        timer_.start(60000);
    }

private:
    QTimer timer_;
};

bool SameBlock(const GreyPointParams& a, const GreyPointParams& b)
{
    return a.blue == b.blue && a.green == b.green && a.red == b.red && a.mode == b.mode;
}

std::string Describe(const GreyPointParams& p)
{
    return std::to_string(p.blue) + "," + std::to_string(p.green) + "," + std::to_string(p.red) + "," +
           std::to_string(p.mode);
}

// The disc as described: every position whose distance is below r in double precision, zeros
// outside the image, integer means.
GreyPointParams ReferenceDisc(const PixelBuffer* image, int x, int y, int r)
{
    r = std::max(r, 1);
    uint64_t sum[4] = {0, 0, 0, 0};
    uint64_t count = 0;
    const auto* px = reinterpret_cast<const Bgra16Pixel*>(image->data);
    for (int i = y - r; i < y + r; ++i)
        for (int j = x - r; j < x + r; ++j) {
            if (!(std::sqrt(double(j - x) * (j - x) + double(i - y) * (i - y)) < r))
                continue;
            ++count;
            if (i >= 0 && j >= 0 && i < image->height && j < image->width) {
                const Bgra16Pixel& p = px[i * image->width + j];
                sum[0] += p.b, sum[1] += p.g, sum[2] += p.r, sum[3] += p.a;
            }
        }
    if (count == 0 || sum[3] / count == 0)
        return {0, 0, 0, 0};
    return {uint16_t(sum[0] / count), uint16_t(sum[1] / count), uint16_t(sum[2] / count), uint16_t(sum[3] / count)};
}

TEST(ClickDiscTest, MatchesTheReferenceAndTheWorkedCorner)
{
    // A pattern where every pixel differs, with a transparent band on the right.
    ScopedPixelBuffer image;
    ASSERT_TRUE(AllocBgra16Buffer(image, kImageWidth, kImageHeight));
    auto* px = reinterpret_cast<Bgra16Pixel*>(image->data);
    for (int y = 0; y < kImageHeight; ++y)
        for (int x = 0; x < kImageWidth; ++x)
            px[y * kImageWidth + x] = {uint16_t(x * 2500 + y * 7), uint16_t(y * 4000 + x),
                                       uint16_t(60000 - x * 1000 - y),
                                       uint16_t(x < kTransparentFrom ? 65535 - y * 100 : 0)};
    struct Case {
        int x, y, r;
    } cases[] = {{5, 5, 1},  {5, 5, 0},   {10, 8, 4},  {0, 0, 4},   {23, 15, 3}, {15, 7, 2},
                 {20, 8, 1}, {40, 40, 1}, {-3, 2, 5},  {12, 8, 16}, {3, 3, 2}};
    for (const Case& c : cases) {
        const GreyPointParams got = SampleImageDisc(image, c.x, c.y, c.r);
        const GreyPointParams want = ReferenceDisc(image, c.x, c.y, c.r);
        EXPECT_TRUE(SameBlock(got, want)) << c.x << "," << c.y << " r " << c.r << ": " << Describe(got) << " vs "
                                          << Describe(want);
    }
    // Radius 1 (and 0) is the clicked pixel alone; fully transparent and outside samples are zero.
    const Bgra16Pixel& p = px[5 * kImageWidth + 5];
    EXPECT_TRUE(SameBlock(SampleImageDisc(image, 5, 5, 0), {p.b, p.g, p.r, p.a}));
    EXPECT_TRUE(SameBlock(SampleImageDisc(image, 20, 8, 1), {0, 0, 0, 0}));
    EXPECT_TRUE(SameBlock(SampleImageDisc(image, 40, 40, 1), {0, 0, 0, 0}));

    // Radius 4 at a corner of a uniform image: 15 of the disc's 45 positions lie inside, so every
    // channel is a third of the pixel's, alpha included.
    ScopedPixelBuffer uniform;
    ASSERT_TRUE(AllocBgra16Buffer(uniform, 8, 8));
    for (int i = 0; i < 64; ++i)
        reinterpret_cast<Bgra16Pixel*>(uniform->data)[i] = {3000, 6000, 9000, 65535};
    EXPECT_TRUE(SameBlock(SampleImageDisc(uniform, 0, 0, 4), {1000, 2000, 3000, 21845}));
    EXPECT_TRUE(SameBlock(SampleImageDisc(nullptr, 0, 0, 4), {0, 0, 0, 0}));
}

class ClickDialogTest : public DialogTest {
protected:
    // What this test installs as the program's services; nothing of it outlives the test.
    AppServices services;
    ServicesScope servicesScope{services};

protected:
    static void SetUpTestSuite() { BuildGammaTables(); }
    void SetUp() override
    {
        DialogTest::SetUp();
        ASSERT_FALSE(scratch_.path().empty());
        InstallToolkitEngineHost();
        ASSERT_TRUE(AlgorithmThread.Start(2));
        ScopedPixelBuffer image;
        ASSERT_TRUE(AllocBgra16Buffer(image, kImageWidth, kImageHeight));
        auto* px = reinterpret_cast<Bgra16Pixel*>(image->data);
        for (int y = 0; y < kImageHeight; ++y)
            for (int x = 0; x < kImageWidth; ++x)
                px[y * kImageWidth + x] = x < kTransparentFrom ? kCast : Bgra16Pixel{0, 0, 0, 0};
        px[kOddPoint.y * kImageWidth + kOddPoint.x] = kOdd;
        ASSERT_TRUE(doc_.AddLayer(image, u"photo", 0));
        doc_.width = kImageWidth;
        doc_.height = kImageHeight;
        doc_.SetCurrentLayer(0);
        ASSERT_TRUE(CopyBgra16Buffer(original_, Layer()));
        history_.makeFileName = [this] {
            const fs::path path = scratch_.path() / ("his" + std::to_string(++files_) + ".ovtmp");
            WriteBytes(path, {});
            return path;
        };
        ASSERT_TRUE(history_.CreateHistoryFile(&doc_));
        services.dialogWorkspace = [this] { return DialogWorkspace{&doc_, &history_, RECT{0, 0, kWidth, kHeight}}; };
    }
    void TearDown() override
    {
        AlgorithmThread.Shutdown();
        DialogTest::TearDown();
    }
    PixelBuffer* Layer() { return &doc_.GetCurrentLayer()->pixels; }
    static bool Idle(CAlgorithmDialog& dialog) { return !dialog.RunInFlight() && !dialog.RestartPending(); }

    // The layer equals the algorithm run directly on the original with that block.
    template <typename Algorithm>
    ::testing::AssertionResult LayerIsResultOf(GreyPointParams block)
    {
        Algorithm algorithm;
        ScopedPixelBuffer expected;
        algorithm.source = original_;
        algorithm.destination = expected;
        algorithm.params = &block;
        if (algorithm.Run() == 0)
            return ::testing::AssertionFailure() << "the reference run failed";
        if (expected->byteCount != Layer()->byteCount ||
            std::memcmp(expected->data, Layer()->data, static_cast<size_t>(Layer()->byteCount)) != 0)
            return ::testing::AssertionFailure() << "the layer differs from the run with " << Describe(block);
        return ::testing::AssertionSuccess();
    }
    void ExpectClickStep(const char16_t* labelKey)
    {
        ASSERT_EQ(history_.Count(), 1);
        const HistoryStep& step = history_.Steps().back();
        EXPECT_EQ(std::u16string(step.label), std::u16string(DialogText(labelKey)));
        EXPECT_EQ(step.replayable, 0);
        EXPECT_EQ(step.stepId, 0);
        EXPECT_EQ(step.paramSize, 0);
    }

    ScratchFolder scratch_;
    COVDoc doc_;
    HistoryStore history_;
    int files_ = 0;
    ScopedPixelBuffer original_;
};

TEST_F(ClickDialogTest, WhiteBalanceOpensPickingAndAClickBalancesOnThatPixel)
{
    CWBDlg dialog;
    RECT r{0, 0, 0, 0};
    ASSERT_TRUE(dialog.Create(kClickTemplateId, &r));
    StuckDialogGuard guard(dialog);
    POINT clicked{-1, -1};
    ScriptedResponder script;
    script.When([&] { return ModalDialogDepth.load() == 1 && dialog.BeforeView().HasImage(); },
                [&] {
                    // Opened on the before view in pick mode, with the tip and the title, and nothing run.
                    EXPECT_EQ(dialog.ViewMode(), kViewBefore);
                    EXPECT_EQ(dialog.BeforeView().pickMode.load(), 1);
                    EXPECT_EQ(dialog.BeforeView().cursorId.load(), kPickCursorId);
                    ASSERT_NE(dialog.TipControl(), nullptr);
                    EXPECT_EQ(dialog.TipControl()->Text(), std::u16string(DialogText(u"WBTip")));
                    EXPECT_EQ(std::u16string(dialog.Title()), std::u16string(DialogText(u"WhiteBalance")));
                    EXPECT_NE(dialog.titleImage->data, nullptr);
                    EXPECT_EQ(dialog.RunsStarted(), 0);
                    EXPECT_EQ(dialog.BeforeView().Zoom(), 1.0);
                    // A real click on the odd pixel of the before view.
                    const RECT ir = dialog.BeforeView().ImageRect();
                    const POINT inView{ir.left + kOddPoint.x, ir.top + kOddPoint.y};
                    clicked = dialog.BeforeView().ScreenToImage(inView);
                    POINT at;
                    dialog.BeforeView().PointToWindow(&at, inView);
                    Click(at.x, at.y);
                })
        .When([&] { return dialog.RunsCompleted() == 1 && Idle(dialog); }, [&] { dialog.OnOK(); });
    EXPECT_EQ(dialog.DoModal(), 1);
    ASSERT_TRUE(script.Done());
    ASSERT_EQ(clicked.x, kOddPoint.x);
    ASSERT_EQ(clicked.y, kOddPoint.y);
    // At zoom 1 the disc is the clicked pixel alone: its colour is the grey point.
    EXPECT_TRUE(SameBlock(dialog.Params(), {kOdd.b, kOdd.g, kOdd.r, kWhiteBalanceManual})) << Describe(dialog.Params());
    EXPECT_EQ(dialog.ViewMode(), kViewSideBySide);
    EXPECT_TRUE(LayerIsResultOf<CWhiteBalance>(dialog.Params()));
    ExpectClickStep(u"WhiteBalance");
}

TEST_F(ClickDialogTest, WhiteBalanceSamplesByZoomAndBalancesAutomaticallyBesideTheImage)
{
    struct Case {
        double zoom;
        int x, y;
        GreyPointParams block;
    } cases[] = {
        // Radius 4 at the corner: a third of the cast colour and of its alpha, still a manual grey point.
        {0.25, 0, 0, {kCast.b / 3, kCast.g / 3, kCast.r / 3, kWhiteBalanceManual}},
        // Only transparent pixels, or nothing of the image: the automatic balance.
        {1.0, 20, 8, {0, 0, 0, kWhiteBalanceAuto}},
        {1.0, 30, 30, {0, 0, 0, kWhiteBalanceAuto}},
    };
    CWBDlg dialog;
    RECT r{0, 0, 0, 0};
    ASSERT_TRUE(dialog.Create(kClickTemplateId, &r));
    StuckDialogGuard guard(dialog);
    ScriptedResponder script;
    int done = 0;
    for (const Case& one : cases) {
        const Case* c = &one;
        script.When([&, n = done] { return ModalDialogDepth.load() == 1 && dialog.RunsCompleted() == n && Idle(dialog); },
                    [&, c] {
                        dialog.BeforeView().SetZoom(c->zoom);
                        ASSERT_EQ(dialog.BeforeView().Zoom(), c->zoom);
                        dialog.OnPickPoint(Packed(c->x, c->y));
                        EXPECT_TRUE(SameBlock(dialog.Params(), c->block)) << c->x << "," << c->y << ": "
                                                                       << Describe(dialog.Params());
                    });
        ++done;
        script.When([&, n = done] { return dialog.RunsCompleted() == n && Idle(dialog); },
                    [&, c] { EXPECT_TRUE(LayerIsResultOf<CWhiteBalance>(c->block)) << c->x << "," << c->y; });
    }
    script.When([] { return true; }, [&] { dialog.OnCancel(); });
    EXPECT_EQ(dialog.DoModal(), 2);
    ASSERT_TRUE(script.Done());
    EXPECT_EQ(dialog.RunsStarted(), 3);
    EXPECT_EQ(std::memcmp(original_->data, Layer()->data, static_cast<size_t>(Layer()->byteCount)), 0);
    EXPECT_EQ(history_.Count(), 0);
}

TEST_F(ClickDialogTest, SpotMeteringIgnoresTransparencyAndASecondClickReplacesARunningOne)
{
    CSpotMeteringDlg dialog;
    RECT r{0, 0, 0, 0};
    ASSERT_TRUE(dialog.Create(kClickTemplateId, &r));
    StuckDialogGuard guard(dialog);
    ScriptedResponder script;
    script.When([&] { return ModalDialogDepth.load() == 1 && dialog.BeforeView().HasImage(); },
                [&] {
                    EXPECT_EQ(dialog.TipControl() ? dialog.TipControl()->Text() : u"",
                              std::u16string(DialogText(u"SpotMeteringTip")));
                    // At zoom 32 the radius 16 / 32 is 0, taken as one pixel: a transparent one.
                    dialog.BeforeView().SetZoom(32.0);
                    dialog.OnPickPoint(Packed(20, 8));
                    EXPECT_TRUE(SameBlock(dialog.Params(), {0, 0, 0, 0}));
                    EXPECT_EQ(dialog.RunsStarted(), 0);
                    EXPECT_EQ(dialog.ViewMode(), kViewBefore);

                    // At zoom 4 the radius is 4.
                    dialog.BeforeView().SetZoom(4.0);
                    dialog.OnPickPoint(Packed(kOddPoint.x, kOddPoint.y));
                    EXPECT_TRUE(SameBlock(dialog.Params(), ReferenceDisc(original_, kOddPoint.x, kOddPoint.y, 4)));
                    EXPECT_EQ(dialog.RunsStarted(), 1);
                    // Clicked again before that run reported: it is cancelled and the new spot
                    // computed once.
                    dialog.BeforeView().SetZoom(32.0);
                    dialog.OnPickPoint(Packed(kOddPoint.x, kOddPoint.y));
                    EXPECT_TRUE(SameBlock(dialog.Params(), {kOdd.b, kOdd.g, kOdd.r, kOdd.a}));
                    EXPECT_EQ(dialog.RunsStarted(), 1);
                    EXPECT_TRUE(dialog.RestartPending());
                    // A transparent click now changes nothing of the pending restart.
                    dialog.OnPickPoint(Packed(20, 8));
                    EXPECT_TRUE(SameBlock(dialog.Params(), {kOdd.b, kOdd.g, kOdd.r, kOdd.a}));
                })
        .When([&] { return dialog.RunsCompleted() == 2 && Idle(dialog); }, [&] { dialog.OnOK(); });
    EXPECT_EQ(dialog.DoModal(), 1);
    ASSERT_TRUE(script.Done());
    EXPECT_EQ(dialog.RunsStarted(), 2);
    EXPECT_EQ(dialog.ViewMode(), kViewSideBySide);
    EXPECT_TRUE(LayerIsResultOf<CSpotMetering>({kOdd.b, kOdd.g, kOdd.r, kOdd.a}));
    ExpectClickStep(u"SpotMetering");
}

}  // namespace
}  // namespace click_dialogs_test
