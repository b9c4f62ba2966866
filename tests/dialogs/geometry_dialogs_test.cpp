// The geometry dialogs on a real algorithm thread with the shipped templates, skin and texts:
// straightening and lens correction with their guides, the canvas size, the image size and the
// content-aware resize; each step's stored bytes and its replay.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "algorithms/resample/geometry_steps.h"
#include "core/colour.h"
#include "core/document.h"
#include "dialogs/rotate_dialogs.h"
#include "tests/dialogs/filter_dialog_fixture.h"
#include "ui/message_box.h"
#include "ui/render_window.h"
#include "ui/slider_sprite.h"

namespace {

using GeometryDialogTest = FilterDialogTest;

bool SameBytes(const PixelBuffer* a, const PixelBuffer* b)
{
    return a->width == b->width && a->height == b->height && a->byteCount == b->byteCount &&
           std::memcmp(a->data, b->data, static_cast<size_t>(a->byteCount)) == 0;
}

std::vector<uint8_t> StepParams(const HistoryStep& step)
{
    const uint8_t* p = step.Parameters();
    return p ? std::vector<uint8_t>(p, p + step.paramSize) : std::vector<uint8_t>{};
}

// A document carrying a selection and one stored mask, which geometry changes must drop.
void AddSelectionAndMask(COVDoc& doc)
{
    ASSERT_TRUE(AllocPlane8Buffer(&doc.selection, doc.width, doc.height));
    std::memset(doc.selection.data, 255, static_cast<size_t>(doc.width) * doc.height);
    auto mask = std::make_unique<DocMask>();
    ASSERT_TRUE(AllocPlane8Buffer(&mask->mask, 4, 4));
    std::memset(mask->mask.data, 200, 16);
    doc.masks.push_back(std::move(mask));
}

CSMessageDlg* OpenMessageBox(CRenderWindow* window)
{
    if (!window || window->popupStack.empty())
        return nullptr;
    return dynamic_cast<CSMessageDlg*>(window->popupStack.back());
}

// ---- Stored blocks ------------------------------------------------------------------------------

TEST(GeometryStepBytes, RotationAndLensBlocksAreLaidOutFieldByField)
{
    struct Case {
        int slider;
        bool crop;
    } cases[] = {{30, false}, {-180, true}, {7, true}, {0, false}};
    for (const Case& c : cases) {
        const RotateParams rotate = RotateBlockFromSlider(c.slider, c.crop);
        // The dialog's pi, not a longer one.
        EXPECT_EQ(rotate.angle, c.slider * 3.1415926 / 180) << c.slider;
        const auto bytes = RotateStepBytes(rotate);
        uint8_t expected[24] = {24, 0};
        const double angle = c.slider * 3.1415926 / 180;
        uint64_t bits;
        std::memcpy(&bits, &angle, 8);
        for (int i = 0; i < 8; ++i)
            expected[8 + i] = static_cast<uint8_t>(bits >> (8 * i));
        expected[16] = c.crop ? 1 : 0;
        EXPECT_EQ(std::memcmp(bytes.data(), expected, 24), 0) << c.slider;
        RotateParams back{};
        ASSERT_TRUE(ReadRotateStep(bytes.data(), bytes.size(), &back));
        EXPECT_EQ(back.angle, rotate.angle);
        EXPECT_EQ(back.crop, c.crop ? 1 : 0);
    }
    const struct {
        int slider;
        double amount;
    } lens[] = {{-100, 1.0}, {100, -1.0}, {50, -0.5}, {-7, 0.07}};
    for (const auto& c : lens) {
        const BarrelDistortParams block = BarrelBlockFromSlider(c.slider, true);
        EXPECT_EQ(block.amount, c.slider / -100.0) << c.slider;
        EXPECT_NEAR(block.amount, c.amount, 1e-15);
        const auto bytes = BarrelDistortStepBytes(block);
        EXPECT_EQ(bytes[0], 24);
        EXPECT_EQ(bytes[16], 1);
        BarrelDistortParams back{};
        ASSERT_TRUE(ReadBarrelDistortStep(bytes.data(), bytes.size(), &back));
        EXPECT_EQ(back.amount, block.amount);
    }
}

TEST(GeometryStepBytes, ReplayRefusesBlocksARunMustNotSee)
{
    auto rotateBytes = [](double angle, uint16_t size = 24) {
        auto b = RotateStepBytes(MakeRotateParams(angle, false));
        b[0] = static_cast<uint8_t>(size);
        return b;
    };
    RotateParams r{};
    EXPECT_FALSE(ReadRotateStep(rotateBytes(std::numeric_limits<double>::quiet_NaN()).data(), 24, &r));
    EXPECT_FALSE(ReadRotateStep(rotateBytes(std::numeric_limits<double>::infinity()).data(), 24, &r));
    EXPECT_FALSE(ReadRotateStep(rotateBytes(0.5, 23).data(), 24, &r));
    EXPECT_FALSE(ReadRotateStep(rotateBytes(0.5).data(), 23, &r));
    EXPECT_FALSE(ReadRotateStep(nullptr, 24, &r));
    BarrelDistortParams b{};
    EXPECT_FALSE(ReadBarrelDistortStep(BarrelDistortStepBytes(MakeBarrelDistortParams(1.0001, false)).data(), 24, &b));
    EXPECT_TRUE(ReadBarrelDistortStep(BarrelDistortStepBytes(MakeBarrelDistortParams(-1.0, false)).data(), 24, &b));

    ImageSizeParams good = DefaultImageSizeParams();
    good.size = 48;
    good.width = 640;
    good.height = 480;
    good.kernel = kResampleAdvanced;
    good.edgeEnhance = 1;
    good.sharpness = 75;
    good.detail = 35;
    good.document = reinterpret_cast<COVDoc*>(uintptr_t{0x1234});
    const auto bytes = ImageSizeStepBytes(good);
    // The run-time document pointer is never stored.
    for (int i = 16; i < 24; ++i)
        EXPECT_EQ(bytes[i], 0) << i;
    ImageSizeParams back{};
    ASSERT_TRUE(ReadImageSizeStep(bytes.data(), bytes.size(), &back));
    EXPECT_EQ(back.document, nullptr);
    EXPECT_EQ(back.width, 640);
    EXPECT_EQ(back.sharpness, 75);
    EXPECT_EQ(back.detail, 35);
    struct Bad {
        const char* what;
        void (*spoil)(ImageSizeParams&);
    } bad[] = {
        {"width 0", [](ImageSizeParams& p) { p.width = 0; }},
        {"height above 32768", [](ImageSizeParams& p) { p.height = 32769; }},
        {"kernel 6", [](ImageSizeParams& p) { p.kernel = 6; }},
        {"kernel 0", [](ImageSizeParams& p) { p.kernel = 0; }},
        {"detail 101", [](ImageSizeParams& p) { p.detail = 101; }},
        {"sharpness -1", [](ImageSizeParams& p) { p.sharpness = -1; }},
        {"edge flag 2", [](ImageSizeParams& p) { p.edgeEnhance = 2; }},
        {"size rule 5", [](ImageSizeParams& p) { p.sizeRule = 5; }},
    };
    for (const Bad& c : bad) {
        ImageSizeParams spoilt = good;
        c.spoil(spoilt);
        const auto b2 = ImageSizeStepBytes(spoilt);
        EXPECT_FALSE(ReadImageSizeStep(b2.data(), b2.size(), &back)) << c.what;
    }
    EXPECT_FALSE(ReadImageSizeStep(bytes.data(), 47, &back));
}

// ---- Straightening and lens correction ----------------------------------------------------------

// The layer as the rotation or lens run gives it at OK: the algorithm's result, every pixel opaque.
template <typename Algorithm, typename Block>
void ExpectedLayer(const std::vector<uint8_t>& original, int w, int h, Block block, PixelBuffer* out,
                   bool opaque = true)
{
    ScopedPixelBuffer source;
    ASSERT_TRUE(AllocBgra16Buffer(source, w, h));
    std::memcpy(source->data, original.data(), original.size());
    Algorithm algorithm;
    algorithm.source = source;
    algorithm.destination = out;
    algorithm.params = &block;
    ASSERT_EQ(algorithm.Run(), 1);
    if (!opaque)
        return;
    Bgra16Pixel* px = Bgra16Pixels(out);
    for (int64_t i = 0; i < int64_t{out->width} * out->height; ++i)
        px[i].a = 65535;
}

TEST_F(GeometryDialogTest, TheLastSliderValueIsPreviewedAndOkTurnsTheLayerAndRecordsAReplayableStep)
{
    AddSelectionAndMask(doc_);
    CFreeRotateDlg dialog;
    RECT r{0, 0, 0, 0};
    ASSERT_TRUE(dialog.Create(kRotateTemplateId, &r));
    const int historyBefore = history_.Count();
    ScriptDeadline deadline(dialog);
    ScriptedResponder script;
    script.AtDepth(1,
                   [&] {
                       ASSERT_NE(dialog.slider, nullptr);
                       // Three moves in a row: the passes of the first two are cancelled.
                       for (int v : {10, 20, 90})
                           dialog.slider->SetValue(v, true);
                   })
        .When([&] { return Idle(dialog) && dialog.shownValue == 90; },
              [&] {
                  // What is on show is the whole turn by 90 degrees, never a cancelled pass.
                  ScopedPixelBuffer expected, expected8;
                  ExpectedLayer<CRotate>(original_, 24, 16, RotateBlockFromSlider(90, false), expected, false);
                  ASSERT_TRUE(ConvertToBgra8(expected, expected8));
                  EXPECT_EQ(expected->width, 16);
                  EXPECT_TRUE(SameBytes(dialog.display, expected8));
                  EXPECT_TRUE(LayerIsOriginal());
                  dialog.autoCrop = 0;
                  dialog.UpdateData(false);
                  dialog.OnOK();
              });
    EXPECT_EQ(dialog.DoModal(), 1);
    ASSERT_TRUE(script.Done());
    ScopedPixelBuffer expected;
    ExpectedLayer<CRotate>(original_, 24, 16, RotateBlockFromSlider(90, false), expected);
    EXPECT_TRUE(SameBytes(Layer(), expected));
    EXPECT_EQ(doc_.width, 16);
    EXPECT_EQ(doc_.height, 24);
    EXPECT_EQ(doc_.selection.data, nullptr);
    EXPECT_TRUE(doc_.masks.empty());
    ASSERT_EQ(history_.Count(), historyBefore + 1);
    const HistoryStep& step = history_.Steps().back();
    EXPECT_EQ(step.stepId, kStepFreeRotate);
    EXPECT_EQ(step.replayable, 1);
    EXPECT_EQ(std::u16string(step.label), std::u16string(DialogText(u"hisRotate")));
    const auto want = RotateStepBytes(RotateBlockFromSlider(90, false));
    EXPECT_EQ(StepParams(step), std::vector<uint8_t>(want.begin(), want.end()));
    // The stored record carries the same bytes, and they replay into the same layer.
    uint8_t record[kHistoryStepBytes];
    EncodeHistoryStep(step, record);
    const HistoryStep decoded = DecodeHistoryStep(record);
    RotateParams replay{};
    ASSERT_TRUE(ReadRotateStep(decoded.params, static_cast<size_t>(decoded.paramSize), &replay));
    ScopedPixelBuffer replayed;
    ExpectedLayer<CRotate>(original_, 24, 16, replay, replayed);
    EXPECT_TRUE(SameBytes(Layer(), replayed));
}

TEST_F(GeometryDialogTest, OkAtZeroAndCancelDuringTheFinalRunChangeNothing)
{
    for (const bool cancelDuringRun : {false, true}) {
        SCOPED_TRACE(cancelDuringRun ? "cancel during the final run" : "OK at 0");
        CFreeRotateDlg dialog;
        RECT r{0, 0, 0, 0};
        ASSERT_TRUE(dialog.Create(kRotateTemplateId, &r));
        const int historyBefore = history_.Count();
        ScriptDeadline deadline(dialog);
        ScriptedResponder script;
        script.AtDepth(1, [&] {
            if (cancelDuringRun)
                dialog.slider->SetValue(45, false);
            dialog.OnOK();
            if (cancelDuringRun) {
                EXPECT_TRUE(dialog.finalRunStarted);
                // No preview starts once the final run began.
                const int started = dialog.runsStarted;
                dialog.slider->SetValue(10, true);
                dialog.Recompute();
                EXPECT_EQ(dialog.runsStarted, started);
                dialog.OnCancel();
            }
        });
        EXPECT_EQ(dialog.DoModal(), 2);
        ASSERT_TRUE(script.Done());
        EXPECT_TRUE(LayerIsOriginal());
        EXPECT_EQ(doc_.width, 24);
        EXPECT_EQ(history_.Count(), historyBefore);
    }
}

TEST_F(GeometryDialogTest, GuidesStartNearAThirdAndStayOnThePictureWhileDragged)
{
    CFreeRotateDlg dialog;
    RECT r{0, 0, 0, 0};
    ASSERT_TRUE(dialog.Create(kRotateTemplateId, &r));
    ScriptDeadline deadline(dialog);
    ScriptedResponder script;
    RECT image{};
    auto at = [&](int x, int y) {
        POINT p;
        dialog.PointToWindow(&p, {x, y});
        return p;
    };
    script.AtDepth(1,
                   [&] {
                       const int w = dialog.Width(), h = dialog.Height();
                       const POINT g = dialog.Guides();
                       EXPECT_EQ(g.x, (2 * (w / 2) + 10) / 3);
                       EXPECT_EQ(g.y, (2 * ((h - 40) / 2) + 40) / 3);
                       image = dialog.ImageRect();
                       ASSERT_LT(image.left, g.x);
                       ASSERT_GT(image.right, g.x);
                       // Pressed where the guides cross: the horizontal one is taken.
                       const POINT cross = at(g.x + 2, g.y - 3);
                       Mouse(QEvent::MouseMove, cross.x, cross.y);
                       Mouse(QEvent::MouseButtonPress, cross.x, cross.y);
                       EXPECT_EQ(dialog.drag, kGuideDragHorizontal);
                       const POINT beyond = at(g.x, image.bottom + 300);
                       Mouse(QEvent::MouseMove, beyond.x, beyond.y);
                       Mouse(QEvent::MouseButtonRelease, beyond.x, beyond.y);
                       EXPECT_EQ(dialog.drag, kGuideDragNone);
                       EXPECT_EQ(dialog.Guides().y, image.bottom);
                       EXPECT_EQ(dialog.Guides().x, g.x);
                       // Only the vertical one near it: that one, held to the left edge.
                       const POINT nearVertical = at(g.x - 4, (image.top + image.bottom) / 2 - 20);
                       Mouse(QEvent::MouseMove, nearVertical.x, nearVertical.y);
                       Mouse(QEvent::MouseButtonPress, nearVertical.x, nearVertical.y);
                       EXPECT_EQ(dialog.drag, kGuideDragVertical);
                       const POINT left = at(image.left - 200, nearVertical.y);
                       Mouse(QEvent::MouseMove, left.x, left.y);
                       Mouse(QEvent::MouseButtonRelease, left.x, left.y);
                       EXPECT_EQ(dialog.Guides().x, image.left);
                       // A press away from both guides starts nothing.
                       const POINT away = at(image.right - 2, image.top + 2);
                       Mouse(QEvent::MouseMove, away.x, away.y);
                       Mouse(QEvent::MouseButtonPress, away.x, away.y);
                       EXPECT_EQ(dialog.drag, kGuideDragNone);
                       Mouse(QEvent::MouseButtonRelease, away.x, away.y);
                   })
        .When([&] { return Idle(dialog); }, [&] { dialog.OnCancel(); });
    EXPECT_EQ(dialog.DoModal(), 2);
    ASSERT_TRUE(script.Done());
}

TEST_F(GeometryDialogTest, LensCorrectionRecordsAWholeDocumentStepThatReplays)
{
    CBarrelDistortDlg dialog;
    RECT r{0, 0, 0, 0};
    ASSERT_TRUE(dialog.Create(kRotateTemplateId, &r));
    const int historyBefore = history_.Count();
    ScriptDeadline deadline(dialog);
    ScriptedResponder script;
    script.AtDepth(1,
                   [&] {
                       ASSERT_EQ(dialog.slider->Value(), 0);
                       dialog.slider->SetValue(-60, true);
                   })
        .When([&] { return Idle(dialog) && dialog.shownValue == -60; }, [&] { dialog.OnOK(); });
    EXPECT_EQ(dialog.DoModal(), 1);
    ASSERT_TRUE(script.Done());
    ScopedPixelBuffer expected;
    ExpectedLayer<CBarrelDistort>(original_, 24, 16, BarrelBlockFromSlider(-60, true), expected);
    EXPECT_TRUE(SameBytes(Layer(), expected));
    EXPECT_EQ(doc_.width, expected->width);
    ASSERT_EQ(history_.Count(), historyBefore + 1);
    const HistoryStep& step = history_.Steps().back();
    EXPECT_EQ(step.kind, kStepDocument);
    EXPECT_EQ(step.stepId, kStepLensDistortion);
    EXPECT_EQ(std::u16string(step.label), std::u16string(DialogText(u"hisBarrel")));
    const auto want = BarrelDistortStepBytes(BarrelBlockFromSlider(-60, true));
    EXPECT_EQ(StepParams(step), std::vector<uint8_t>(want.begin(), want.end()));
    EXPECT_EQ(dialog.barrelBlock.amount, 0.6);
}

}  // namespace
