// The geometry dialogs on a real algorithm thread with the shipped templates, skin and texts:
// straightening and lens correction with their guides, the canvas size, the image size and the
// content-aware resize; each step's stored bytes and its replay.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "algorithms/resample/geometry_steps.h"
#include "app/history_page.h"
#include "core/byte_io.h"
#include "core/colour.h"
#include "core/document.h"
#include "core/resample8.h"
#include "core/text16.h"
#include "dialogs/canvas_size_dialog.h"
#include "dialogs/content_resize_dialog.h"
#include "dialogs/image_size_dialog.h"
#include "dialogs/rotate_dialogs.h"
#include "formats/pixel_file.h"
#include "tests/dialogs/filter_dialog_fixture.h"
#include "ui/check_box.h"
#include "ui/edit_sprite.h"
#include "ui/message_box.h"
#include "ui/render_window.h"
#include "ui/slider_sprite.h"
#include "ui/text_format.h"

namespace geometry_dialogs_test {
namespace {

using GeometryDialogTest = FilterDialogTest;

// Sets a control's text as typing (or, for a check box, clicking) would.
void SetControlText(CDialogSprite& dialog, int id, const char16_t* text)
{
    auto* control = dynamic_cast<CDialogControl*>(dialog.GetControl(id));
    ASSERT_NE(control, nullptr) << id;
    control->SetText(text);
}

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
    if (!window)
        return nullptr;
    // A tip may lie above the box.
    for (auto it = window->popupStack.rbegin(); it != window->popupStack.rend(); ++it)
        if (auto* box = dynamic_cast<CSMessageDlg*>(*it))
            return box;
    return nullptr;
}

// The message box open in the window that no one has answered yet: a box answered stays in the
// popup stack until its loop has wound down.
CSMessageDlg* UnansweredMessageBox(CRenderWindow* window)
{
    if (!window)
        return nullptr;
    for (auto it = window->popupStack.rbegin(); it != window->popupStack.rend(); ++it)
        if (auto* box = dynamic_cast<CSMessageDlg*>(*it); box && box->EndCode() == 0)
            return box;
    return nullptr;
}

// ---- Stored blocks ------------------------------------------------------------------------------

// The block as the step's entry reads it back from `size` stored bytes; empty when it refuses them.
std::vector<uint8_t> ReadBack(const StepEntry& step, const uint8_t* bytes, size_t size)
{
    StepArgs args;
    return step.read(bytes, size, &args, nullptr) ? args.block : std::vector<uint8_t>{};
}

TEST(GeometrySteps, RotationAndLensBlocksAreLaidOutFieldByField)
{
    struct Case {
        int slider;
        bool crop;
    } cases[] = {{30, false}, {-180, true}, {7, true}, {0, false}};
    for (const Case& c : cases) {
        const RotateParams rotate = RotateBlockFromSlider(c.slider, c.crop);
        // The dialog's pi, not a longer one.
        EXPECT_EQ(rotate.angle, c.slider * 3.1415926 / 180) << c.slider;
        const StepBytes bytes = kFreeRotateStep.Write(rotate);
        ASSERT_EQ(bytes.size(), 24u);
        uint8_t expected[24] = {24, 0};
        const double angle = c.slider * 3.1415926 / 180;
        uint64_t bits;
        std::memcpy(&bits, &angle, 8);
        for (int i = 0; i < 8; ++i)
            expected[8 + i] = static_cast<uint8_t>(bits >> (8 * i));
        expected[16] = c.crop ? 1 : 0;
        EXPECT_EQ(std::memcmp(bytes.data(), expected, 24), 0) << c.slider;
        EXPECT_EQ(ReadBack(kFreeRotateStep, bytes.data(), bytes.size()), bytes) << c.slider;
    }
    const struct {
        int slider;
        double amount;
    } lens[] = {{-100, 1.0}, {100, -1.0}, {50, -0.5}, {-7, 0.07}};
    for (const auto& c : lens) {
        const BarrelDistortParams block = BarrelBlockFromSlider(c.slider, true);
        EXPECT_EQ(block.amount, c.slider / -100.0) << c.slider;
        EXPECT_NEAR(block.amount, c.amount, 1e-15);
        const StepBytes bytes = kLensDistortionStep.Write(block);
        ASSERT_EQ(bytes.size(), 24u);
        EXPECT_EQ(bytes[0], 24);
        EXPECT_EQ(LoadLEDouble(bytes.data() + 8), block.amount);
        EXPECT_EQ(bytes[16], 1);
        EXPECT_EQ(ReadBack(kLensDistortionStep, bytes.data(), bytes.size()), bytes) << c.slider;
    }
}

TEST(GeometrySteps, ReplayRefusesBlocksARunMustNotSee)
{
    auto rotateBytes = [](double angle, uint16_t size = 24) {
        StepBytes b = kFreeRotateStep.Write(MakeRotateParams(angle, true));
        b[0] = static_cast<uint8_t>(size);
        return b;
    };
    EXPECT_TRUE(ReadBack(kFreeRotateStep, rotateBytes(std::numeric_limits<double>::quiet_NaN()).data(), 24).empty());
    EXPECT_TRUE(ReadBack(kFreeRotateStep, rotateBytes(std::numeric_limits<double>::infinity()).data(), 24).empty());
    EXPECT_TRUE(ReadBack(kFreeRotateStep, rotateBytes(0.5, 1).data(), 24).empty());
    EXPECT_TRUE(ReadBack(kFreeRotateStep, rotateBytes(0.5).data(), 1).empty());
    EXPECT_TRUE(ReadBack(kFreeRotateStep, nullptr, 24).empty());
    // A size word or a record that stops before the crop flag reads it as 0.
    for (const auto& [word, held] : {std::pair<uint16_t, size_t>{16, 24}, {24, 16}}) {
        const std::vector<uint8_t> back = ReadBack(kFreeRotateStep, rotateBytes(0.5, word).data(), held);
        ASSERT_EQ(back.size(), 24u);
        EXPECT_EQ(LoadLE16(back.data()), 24);
        EXPECT_EQ(LoadLEDouble(back.data() + 8), 0.5);
        EXPECT_EQ(back[16], 0);
    }
    EXPECT_TRUE(
        ReadBack(kLensDistortionStep, kLensDistortionStep.Write(MakeBarrelDistortParams(1.0001, false)).data(), 24)
            .empty());
    EXPECT_FALSE(
        ReadBack(kLensDistortionStep, kLensDistortionStep.Write(MakeBarrelDistortParams(-1.0, false)).data(), 24)
            .empty());

    ImageSizeParams good = DefaultImageSizeParams();
    good.size = 48;
    good.width = 640;
    good.height = 480;
    good.kernel = kResampleAdvanced;
    good.edgeEnhance = 1;
    good.sharpness = 75;
    good.detail = 35;
    good.document = reinterpret_cast<COVDoc*>(uintptr_t{0x1234});
    const StepBytes bytes = kImageSizeStep.Write(good);
    ASSERT_EQ(bytes.size(), 48u);
    // The run-time document pointer is never stored.
    for (int i = 16; i < 24; ++i)
        EXPECT_EQ(bytes[i], 0) << i;
    EXPECT_EQ(ReadBack(kImageSizeStep, bytes.data(), bytes.size()), bytes);
    EXPECT_EQ(LoadLE32s(bytes.data() + 4), 640);
    EXPECT_EQ(LoadLE32s(bytes.data() + 28), 75);
    EXPECT_EQ(LoadLE32s(bytes.data() + 32), 35);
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
        const StepBytes b2 = kImageSizeStep.Write(spoilt);
        EXPECT_TRUE(ReadBack(kImageSizeStep, b2.data(), b2.size()).empty()) << c.what;
    }
    // A record that stops early takes the construction values past its end: cut before the
    // sharpness, it reads the default sharpness and no size rule.
    ImageSizeParams ruled = good;
    ruled.sizeRule = 2;
    const StepBytes whole = kImageSizeStep.Write(ruled);
    const std::vector<uint8_t> cut = ReadBack(kImageSizeStep, whole.data(), 28);
    ASSERT_EQ(cut.size(), 48u);
    EXPECT_EQ(LoadLE32s(cut.data() + 4), 640);
    EXPECT_EQ(LoadLE32s(cut.data() + 28), DefaultImageSizeParams().sharpness);
    EXPECT_EQ(LoadLE32s(cut.data() + 40), 0);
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
                       ASSERT_NE(dialog.Slider(), nullptr);
                       // Three moves in a row: the passes of the first two are cancelled.
                       for (int v : {10, 20, 90})
                           dialog.Slider()->SetValue(v, true);
                   })
        .When([&] { return Idle(dialog) && dialog.ShownValue() == 90; },
              [&] {
                  // What is on show is the whole turn by 90 degrees, never a cancelled pass.
                  ScopedPixelBuffer expected, expected8;
                  ExpectedLayer<CRotate>(original_, 24, 16, RotateBlockFromSlider(90, false), expected, false);
                  ASSERT_TRUE(ConvertToBgra8(expected, expected8));
                  EXPECT_EQ(expected->width, 16);
                  EXPECT_TRUE(SameBytes(dialog.Display(), expected8));
                  EXPECT_TRUE(LayerIsOriginal());
                  // The auto-crop box cleared, as a click on it does.
                  SetControlText(dialog, kRotateAutoCropId, u"0");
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
    EXPECT_EQ(step.stepId, kFreeRotateStep.id);
    EXPECT_EQ(step.replayable, 1);
    EXPECT_EQ(std::u16string(step.label), std::u16string(DialogText(u"hisRotate")));
    EXPECT_EQ(StepParams(step), kFreeRotateStep.Write(RotateBlockFromSlider(90, false)));
    // The stored record carries the same bytes, and they replay into the same layer.
    uint8_t record[kHistoryStepBytes];
    EncodeHistoryStep(step, record);
    const HistoryStep decoded = DecodeHistoryStep(record);
    const std::vector<uint8_t> back =
        ReadBack(kFreeRotateStep, decoded.params, static_cast<size_t>(decoded.paramSize));
    ASSERT_EQ(back.size(), 24u);
    const RotateParams replay = MakeRotateParams(LoadLEDouble(back.data() + 8), back[16] != 0);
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
                dialog.Slider()->SetValue(45, false);
            dialog.OnOK();
            if (cancelDuringRun) {
                EXPECT_TRUE(dialog.FinalRunStarted());
                // No preview starts once the final run began.
                const int started = dialog.RunsStarted();
                dialog.Slider()->SetValue(10, true);
                dialog.Recompute();
                EXPECT_EQ(dialog.RunsStarted(), started);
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

// The straightening angle typed into its prompt. Text that is no number is told while the prompt
// stays open with it, so that the Return after the message reaches the prompt and never closes
// Straighten beneath; 1.5 degrees is said to be taken as 2 (the slider holds whole degrees), and OK
// then turns by 2.
TEST_F(GeometryDialogTest, TheStraightenPromptKeepsItsTextAfterItsMessageAndSaysWhatItRounds)
{
    CFreeRotateDlg dialog;
    RECT r{0, 0, 0, 0};
    ASSERT_TRUE(dialog.Create(kRotateTemplateId, &r));
    const int historyBefore = history_.Count();
    ScriptedResponder script;
    ScriptDeadline deadline(dialog, [&] {
        return "step " + std::to_string(script.Acted()) + ", depth " + std::to_string(ModalDialogDepth.load()) +
               ", value " + std::to_string(dialog.Slider()->Value());
    });
    // Posted, so that the modal loops they open run from the event queue, not inside a step.
    // The clock moves on first, so that the router never takes a Return for a repeat of the last.
    const auto post = [this](int key, const QString& text) {
        clock.now += 1000;
        QCoreApplication::postEvent(native, new QKeyEvent(QEvent::KeyPress, key, Qt::NoModifier, text));
        QCoreApplication::postEvent(native, new QKeyEvent(QEvent::KeyRelease, key, Qt::NoModifier, text));
    };
    const auto postClick = [this](CSprite* sprite) {
        clock.now += 1000;
        POINT at;
        sprite->PointToWindow(&at, {sprite->Width() / 2, sprite->Height() / 2});
        for (const QEvent::Type type : {QEvent::MouseMove, QEvent::MouseButtonPress, QEvent::MouseButtonRelease})
            QCoreApplication::postEvent(native, new QMouseEvent(type, QPointF(at.x, at.y), QPointF(at.x, at.y),
                                                                type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                                                                type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
                                                                Qt::NoModifier));
    };
    const auto field = [this]() -> CEditSprite* {
        auto* prompt = window->popupStack.empty() ? nullptr : dynamic_cast<CDialogSprite*>(window->popupStack.back());
        return prompt ? dynamic_cast<CEditSprite*>(prompt->GetControl(1003)) : nullptr;
    };
    const auto typeOver = [&](const char* text) {
        clock.now += 1000;
        Key(Qt::Key_A, Qt::ControlModifier, QString(QChar(1)));
        for (const char* c = text; *c; ++c)
            Key(Qt::Key_unknown, Qt::NoModifier, QString(QChar(*c)));
    };
    std::vector<std::u16string> told;
    std::u16string keptAfterMessage;
    int valueAfterRounding = -1;
    script.AtDepth(1, [&] { postClick(&dialog.Slider()->labelButton); })
        .AtDepth(2,
                 [&] {
                     ASSERT_NE(field(), nullptr);
                     typeOver("abc");
                     post(Qt::Key_Return, "\r");
                 })
        .AtDepth(3,
                 [&] {
                     told.push_back(OpenMessageBox(window.get())->text);
                     post(Qt::Key_Return, "\r");
                 })
        .AtDepth(2,
                 [&] {
                     ASSERT_NE(field(), nullptr);
                     keptAfterMessage = field()->GetTextPointer();
                     typeOver("1.5");
                     post(Qt::Key_Return, "\r");
                 })
        // Said once the prompt has closed, over Straighten.
        .When([&] { return ModalDialogDepth.load() == 2 && OpenMessageBox(window.get()) != nullptr; },
                 [&] {
                     valueAfterRounding = dialog.Slider()->Value();
                     told.push_back(OpenMessageBox(window.get())->text);
                     post(Qt::Key_Return, "\r");
                 })
        .When([&] { return ModalDialogDepth.load() == 1 && Idle(dialog) && dialog.ShownValue() == 2; },
              [&] { dialog.OnOK(); });
    EXPECT_EQ(dialog.DoModal(), 1);
    ASSERT_TRUE(script.Done()) << "step " << script.Acted();
    EXPECT_EQ(keptAfterMessage, u"abc");
    EXPECT_EQ(valueAfterRounding, 2);
    ASSERT_EQ(told.size(), 2u);
    EXPECT_EQ(told[0], std::u16string(DialogText(u"sliderInputFormat")));
    EXPECT_EQ(told[1], FormatText(DialogText(u"sliderInputTaken"), {u"1.5", u"2", -180.0, 180.0, 1.0}));
    ASSERT_EQ(history_.Count(), historyBefore + 1);
    EXPECT_EQ(StepParams(history_.Steps().back()), kFreeRotateStep.Write(RotateBlockFromSlider(2, true)));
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
                       EXPECT_EQ(dialog.GuideDrag(), kGuideDragHorizontal);
                       const POINT beyond = at(g.x, image.bottom + 300);
                       Mouse(QEvent::MouseMove, beyond.x, beyond.y);
                       Mouse(QEvent::MouseButtonRelease, beyond.x, beyond.y);
                       EXPECT_EQ(dialog.GuideDrag(), kGuideDragNone);
                       EXPECT_EQ(dialog.Guides().y, image.bottom);
                       EXPECT_EQ(dialog.Guides().x, g.x);
                       // Only the vertical one near it: that one, held to the left edge.
                       const POINT nearVertical = at(g.x - 4, (image.top + image.bottom) / 2 - 20);
                       Mouse(QEvent::MouseMove, nearVertical.x, nearVertical.y);
                       Mouse(QEvent::MouseButtonPress, nearVertical.x, nearVertical.y);
                       EXPECT_EQ(dialog.GuideDrag(), kGuideDragVertical);
                       const POINT left = at(image.left - 200, nearVertical.y);
                       Mouse(QEvent::MouseMove, left.x, left.y);
                       Mouse(QEvent::MouseButtonRelease, left.x, left.y);
                       EXPECT_EQ(dialog.Guides().x, image.left);
                       // A press away from both guides starts nothing.
                       const POINT away = at(image.right - 2, image.top + 2);
                       Mouse(QEvent::MouseMove, away.x, away.y);
                       Mouse(QEvent::MouseButtonPress, away.x, away.y);
                       EXPECT_EQ(dialog.GuideDrag(), kGuideDragNone);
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
                       ASSERT_EQ(dialog.Slider()->Value(), 0);
                       dialog.Slider()->SetValue(-60, true);
                   })
        .When([&] { return Idle(dialog) && dialog.ShownValue() == -60; }, [&] { dialog.OnOK(); });
    EXPECT_EQ(dialog.DoModal(), 1);
    ASSERT_TRUE(script.Done());
    ScopedPixelBuffer expected;
    ExpectedLayer<CBarrelDistort>(original_, 24, 16, BarrelBlockFromSlider(-60, true), expected);
    EXPECT_TRUE(SameBytes(Layer(), expected));
    EXPECT_EQ(doc_.width, expected->width);
    ASSERT_EQ(history_.Count(), historyBefore + 1);
    const HistoryStep& step = history_.Steps().back();
    EXPECT_EQ(step.kind, kStepDocument);
    EXPECT_EQ(step.stepId, kLensDistortionStep.id);
    EXPECT_EQ(std::u16string(step.label), std::u16string(DialogText(u"hisBarrel")));
    EXPECT_EQ(StepParams(step), kLensDistortionStep.Write(BarrelBlockFromSlider(-60, true)));
    EXPECT_EQ(dialog.Params().amount, 0.6);
}

// ---- Canvas size --------------------------------------------------------------------------------

TEST(CanvasOffsetTest, TheAnchorPlacesTheOldPictureWithHalvesRoundedDown)
{
    struct Case {
        uint32_t anchor;
        int64_t dx, dy, x, y;
    } cases[] = {
        {3, 10, 6, 10, 0}, {0, 5, 5, 2, 2}, {0, 10, 6, 5, 3}, {1, 10, 6, 0, 0}, {2, 10, 6, 5, 0},
        {4, 10, 6, 0, 3},  {5, 10, 6, 0, 6}, {6, 10, 6, 10, 3}, {7, 10, 6, 10, 6}, {8, 10, 6, 5, 6},
        {9, 10, 6, 0, 0},  {0, 0, 0, 0, 0},  {7, 32767, 32767, 32767, 32767},
    };
    for (const Case& c : cases) {
        int64_t x = -1, y = -1;
        CanvasOffset(c.anchor, c.dx, c.dy, &x, &y);
        EXPECT_EQ(x, c.x) << c.anchor << " " << c.dx;
        EXPECT_EQ(y, c.y) << c.anchor << " " << c.dy;
    }
}

// Little-endian 16-bit RGBA of a Bgra16 buffer, as ImageMagick reads and writes "rgba:" files.
std::vector<uint8_t> Rgba16(const PixelBuffer* image)
{
    std::vector<uint8_t> out;
    const Bgra16Pixel* px = Bgra16Pixels(image);
    for (int64_t i = 0; i < int64_t{image->width} * image->height; ++i)
        for (uint16_t v : {px[i].r, px[i].g, px[i].b, px[i].a}) {
            out.push_back(static_cast<uint8_t>(v));
            out.push_back(static_cast<uint8_t>(v >> 8));
        }
    return out;
}

TEST_F(GeometryDialogTest, EveryAnchorGivesImageMagicksExtentByteForByte)
{
    const char* gravity[9] = {"Center", "NorthWest", "North", "NorthEast", "West",
                              "SouthWest", "East", "SouthEast", "South"};
    const std::filesystem::path in = scratch_.path() / "canvas_in.raw";
    {
        ScopedPixelBuffer original;
        ASSERT_TRUE(AllocBgra16Buffer(original, 24, 16));
        std::memcpy(original->data, original_.data(), original_.size());
        const std::vector<uint8_t> bytes = Rgba16(original);
        std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                  static_cast<std::streamsize>(bytes.size()));
    }
    for (uint32_t anchor = 0; anchor < 9; ++anchor) {
        SCOPED_TRACE(gravity[anchor]);
        // Back to the original picture.
        ASSERT_TRUE(AllocBgra16Buffer(Layer(), 24, 16));
        std::memcpy(Layer()->data, original_.data(), original_.size());
        doc_.width = 24;
        doc_.height = 16;
        CCavasSizeDlg dialog;
        RECT r{0, 0, 0, 0};
        ASSERT_TRUE(dialog.Create(kCanvasTemplateId, &r));
        const int historyBefore = history_.Count();
        ScriptDeadline deadline(dialog);
        ScriptedResponder script;
        script.AtDepth(1,
                       [&] {
                           EXPECT_EQ(dialog.NewWidth(), 24);
                           EXPECT_EQ(dialog.Anchor(), 0u);
                           PostSpriteMessage(&dialog, SM_PANEL_CLICK, anchor, 0, &dialog.AnchorPanel());
                       })
            .When([&] { return dialog.Anchor() == anchor; },
                  [&] {
                      // The checked item is the anchor's.
                      for (PanelItem* item : dialog.AnchorPanel().items)
                          EXPECT_EQ(item->checked != 0, item->id == static_cast<int>(anchor)) << item->id;
                      SetControlText(dialog, 1001, u"30");
                      SetControlText(dialog, 1002, u"22");
                      dialog.SetFill({153 * 257, 102 * 257, 51 * 257, 65535});
                      dialog.OnOK();
                  });
        EXPECT_EQ(dialog.DoModal(), 1);
        ASSERT_TRUE(script.Done());
        ASSERT_EQ(Layer()->width, 30);
        EXPECT_EQ(doc_.width, 30);
        EXPECT_EQ(doc_.height, 22);
        ASSERT_EQ(history_.Count(), historyBefore + 1);
        EXPECT_EQ(history_.Steps().back().kind, kStepDocument);
        EXPECT_EQ(history_.Steps().back().replayable, 0);
        EXPECT_EQ(std::u16string(history_.Steps().back().label), std::u16string(DialogText(u"hisCavasSize")));

        const std::filesystem::path out = scratch_.path() / "canvas_out.raw";
        const std::string command = "convert -size 24x16 -depth 16 -endian LSB rgba:" + in.string() +
                                    " -background 'rgba(51,102,153,1)' -gravity " + gravity[anchor] +
                                    " -extent 30x22 -depth 16 -endian LSB rgba:" + out.string();
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        std::ifstream file(out, std::ios::binary);
        const std::vector<uint8_t> magick((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        EXPECT_TRUE(magick == Rgba16(Layer()));
    }
}

TEST_F(GeometryDialogTest, CanvasKeepsItsColourWhenThePickerIsCancelledAndRefusesWhatItCannotDo)
{
    // A second layer near the 16-bit position limit: growing the canvas to the left of it would
    // push it past what the layer record holds.
    ScopedPixelBuffer small;
    ASSERT_TRUE(AllocBgra16Buffer(small, 2, 2));
    ASSERT_TRUE(doc_.AddLayer(small, u"far", 1));
    doc_.layers[1]->x = 32760;
    doc_.SetCurrentLayer(0);
    CCavasSizeDlg dialog;
    RECT r{0, 0, 0, 0};
    ASSERT_TRUE(dialog.Create(kCanvasTemplateId, &r));
    const int historyBefore = history_.Count();
    std::vector<std::u16string> messages;
    CPopupSprite* picker = nullptr;
    ScriptDeadline deadline(dialog);
    ScriptedResponder script;
    auto answerBox = [&] {
        CSMessageDlg* box = UnansweredMessageBox(window.get());
        ASSERT_NE(box, nullptr);
        messages.push_back(box->text);
        box->EndDialog(1);
    };
    // The boxes open inside the script's own steps, whose timer does not fire again until they
    // return: a second responder answers them, each box by its own condition (open and not yet
    // answered). The script's next step may open the next box before this responder polls again,
    // and the box answered before lingers in the popup stack while its loop winds down.
    ScriptedResponder boxes;
    boxes.When([&] { return UnansweredMessageBox(window.get()) != nullptr; }, answerBox)
        .When([&] { return UnansweredMessageBox(window.get()) != nullptr; }, answerBox);
    // A box no one answers would keep its loop running after the dialog's deadline: it fails the
    // test and is answered first.
    const auto boxesEnd = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    ScriptedResponder boxesDeadline;
    boxesDeadline.When([&] { return std::chrono::steady_clock::now() > boxesEnd; },
                       [&] {
                           if (CSMessageDlg* box = UnansweredMessageBox(window.get())) {
                               ADD_FAILURE() << "a message box was left open after " << boxes.Acted() << " answers";
                               box->EndDialog(2);
                           }
                       });
    script.AtDepth(1, [&] {
              dialog.SetFill({1000, 2000, 3000, 65535});
              ClickSprite(&dialog.ColourPanel());
          })
        .AtDepth(2,
                 [&] {
                     // The picker: cancelled.
                     picker = dynamic_cast<CDialogSprite*>(window->popupStack.back());
                     ASSERT_NE(picker, nullptr);
                     static_cast<CDialogSprite*>(picker)->OnCancel();
                 })
        .When(
            [&] {
                // The picker's loop has ended and its popup is gone.
                auto& stack = window->popupStack;
                return ModalDialogDepth.load() == 1 && std::find(stack.begin(), stack.end(), picker) == stack.end();
            },
              [&] {
                  EXPECT_EQ(dialog.Fill().a, 65535);
                  EXPECT_EQ(dialog.Fill().r, 3000);
                  // Narrower than the picture: the range message, nothing changes.
                  SetControlText(dialog, 1001, u"23");
                  dialog.OnOK();
              })
        .When([&] { return ModalDialogDepth.load() == 1; },
              [&] {
                  SetControlText(dialog, 1001, u"44");
                  dialog.SetAnchor(6);  // the old picture at the right: everything moves by 20
                  dialog.OnOK();
              })
        .When([&] { return ModalDialogDepth.load() == 1; },
              [&] {
                  EXPECT_EQ(doc_.width, 24);
                  EXPECT_EQ(history_.Count(), historyBefore);
                  // The present size: nothing moves, yet the step is recorded.
                  SetControlText(dialog, 1001, u"24");
                  dialog.OnOK();
              });
    EXPECT_EQ(dialog.DoModal(), 1);
    ASSERT_TRUE(script.Done());
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_NE(messages[0].find(u"24"), std::u16string::npos);  // the range message names the minimum
    EXPECT_EQ(messages[1], std::u16string(DialogText(u"dlgCanvasOffsetTooFar")));
    EXPECT_TRUE(LayerIsOriginal());
    EXPECT_EQ(doc_.layers[1]->x, 32760);
    EXPECT_EQ(history_.Count(), historyBefore + 1);
}

// ---- Image size ---------------------------------------------------------------------------------

TEST(ImageSizeProportionTest, TheOtherSideFollowsOnlyForElevenTo32767)
{
    struct Case {
        int64_t typed;
        bool width;
        int other;
    } cases[] = {{1, true, -1},      {10, true, -1},     {100, true, 67},     {11, true, 7},
                 {32767, true, 21845}, {32768, true, -1}, {100, false, 150},  {10, false, -1}};
    for (const Case& c : cases)
        EXPECT_EQ(ProportionalSide(c.typed, 24.0 / 16.0, c.width), c.other) << c.typed << (c.width ? " w" : " h");
}

TEST_F(GeometryDialogTest, ImageSizeKernelsProportionsAndTheReplayableStep)
{
    AddSelectionAndMask(doc_);
    CImageSizeDlg dialog;
    RECT r{0, 0, 0, 0};
    ASSERT_TRUE(dialog.Create(kImageSizeTemplateId, &r));
    const int historyBefore = history_.Count();
    bool asked = false;
    ScriptDeadline deadline(dialog);
    ScriptedResponder boxes;
    boxes.When([&] { return OpenMessageBox(window.get()) != nullptr; },
               [&] {
                   CSMessageDlg* box = OpenMessageBox(window.get());
                   asked = std::u16string(box->text) == DialogText(u"toolarge");
                   box->EndDialog(kMessageNoId);
               });
    auto* widthEdit = dynamic_cast<CEditSprite*>(dialog.GetControl(1001));
    auto* heightEdit = dynamic_cast<CEditSprite*>(dialog.GetControl(1002));
    ASSERT_NE(widthEdit, nullptr);
    auto text = [](CEditSprite* edit) {
        char16_t buffer[32] = {};
        edit->GetText(buffer, 32, 0);
        return std::u16string(buffer);
    };
    ScriptedResponder script;
    script.AtDepth(1,
                   [&] {
                       EXPECT_EQ(dialog.Kernel(), kResampleAdvanced);
                       EXPECT_TRUE(dialog.Widened());
                       // Typed into the focused width edit, after its "24" is gone.
                       Key(Qt::Key_End);
                       Key(Qt::Key_Backspace);
                       Key(Qt::Key_Backspace);
                       Key(Qt::Key_1, Qt::NoModifier, "1");
                   })
        .When([&] { return text(widthEdit) == u"1" && window->PendingSpriteMessages() == 0; },
              [&] {
                  EXPECT_EQ(text(heightEdit), u"16");
                  Key(Qt::Key_0, Qt::NoModifier, "0");
              })
        .When([&] { return text(widthEdit) == u"10" && window->PendingSpriteMessages() == 0; },
              [&] {
                  EXPECT_EQ(text(heightEdit), u"16");
                  Key(Qt::Key_0, Qt::NoModifier, "0");
              })
        .When([&] { return text(heightEdit) == u"67"; },
              [&] {
                  PostSpriteMessage(&dialog, SM_MENU_CHOICE, kResampleBicubic, 0, &dialog.KernelMenu());
              })
        .When([&] { return dialog.Kernel() == kResampleBicubic; },
              [&] {
                  EXPECT_FALSE(dialog.Widened());
                  PostSpriteMessage(&dialog, SM_MENU_CHOICE, kResampleAdvanced, 0, &dialog.KernelMenu());
              })
        .When([&] { return dialog.Kernel() == kResampleAdvanced; },
              [&] {
                  EXPECT_TRUE(dialog.Widened());
                  PostSpriteMessage(&dialog, SM_MENU_CHOICE, kResampleExactDouble, 0, &dialog.KernelMenu());
              })
        .When([&] { return dialog.Kernel() == kResampleExactDouble; },
              [&] {
                  EXPECT_FALSE(dialog.Widened());
                  EXPECT_EQ(text(widthEdit), u"48");
                  EXPECT_EQ(text(heightEdit), u"32");
                  // More than 30000000 pixels asks first; No keeps the dialog open and runs nothing.
                  SetControlText(dialog, 1001, u"6000");
                  SetControlText(dialog, 1002, u"5001");
                  PostSpriteMessage(&dialog, SM_BUTTON_CLICK, 1, 0, dialog.GetControl(1));
              })
        .When([&] { return asked && ModalDialogDepth.load() == 1 && window->PendingSpriteMessages() == 0; },
              [&] {
                  EXPECT_EQ(dialog.RunsStarted(), 0);
                  EXPECT_EQ(dialog.EndCode(), 0);
                  SetControlText(dialog, 1001, u"48");
                  SetControlText(dialog, 1002, u"32");
                  dialog.OnOK();
              });
    EXPECT_EQ(dialog.DoModal(), 1);
    ASSERT_TRUE(script.Done());
    EXPECT_TRUE(asked);
    // The whole document took the new size, its selection with it.
    EXPECT_EQ(doc_.width, 48);
    EXPECT_EQ(doc_.height, 32);
    EXPECT_EQ(Layer()->width, 48);
    EXPECT_EQ(doc_.selection.width, 48);
    ASSERT_EQ(history_.Count(), historyBefore + 1);
    const HistoryStep& step = history_.Steps().back();
    EXPECT_EQ(step.stepId, kImageSizeStep.id);
    EXPECT_EQ(step.kind, kStepDocument);
    EXPECT_EQ(step.replayable, 1);
    EXPECT_EQ(std::u16string(step.label), std::u16string(DialogText(u"hisIS")));
    const std::vector<uint8_t> stored = StepParams(step);
    ASSERT_EQ(stored.size(), 48u);
    const uint8_t want[48] = {48, 0, 0, 0, 48, 0, 0, 0, 32, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                              1,  0, 0, 0, 75, 0, 0, 0, 35, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(stored.data(), want, 48), 0);
    // Replayed on the original picture alone, the step gives the same layer.
    const std::vector<uint8_t> back = ReadBack(kImageSizeStep, stored.data(), stored.size());
    ASSERT_EQ(back.size(), sizeof(ImageSizeParams));
    ImageSizeParams replay{};
    std::memcpy(&replay, back.data(), sizeof replay);
    ScopedPixelBuffer source, replayed;
    ASSERT_TRUE(AllocBgra16Buffer(source, 24, 16));
    std::memcpy(source->data, original_.data(), original_.size());
    CImageSize resize;
    resize.source = source;
    resize.destination = replayed;
    resize.params = &replay;
    ASSERT_NE(resize.Run(), 0);
    EXPECT_TRUE(SameBytes(Layer(), replayed));
}

// A pixel count typed with a separator, on any desktop: the field keeps what was typed and OK
// refuses it in words, never reading "320,5" as 3205 (or 320) and resizing to that.
TEST_F(GeometryDialogTest, ImageSizeRefusesASeparatorInAPixelCountInWordsUnderEveryLocale)
{
    const std::string before = std::setlocale(LC_ALL, nullptr);
    for (const char* locale : {"C", "en_US.UTF-8", "de_DE.UTF-8"}) {
        SCOPED_TRACE(locale);
        if (!std::setlocale(LC_ALL, locale)) {
            ADD_FAILURE() << "locale " << locale << " is not installed (scripts/install-deps.sh generates it)";
            continue;
        }
        for (const char* typed : {"320,5", "320.5"}) {
            SCOPED_TRACE(typed);
            CImageSizeDlg dialog;
            RECT r{0, 0, 0, 0};
            ASSERT_TRUE(dialog.Create(kImageSizeTemplateId, &r));
            auto* widthEdit = dynamic_cast<CEditSprite*>(dialog.GetControl(1001));
            ASSERT_NE(widthEdit, nullptr);
            ScriptDeadline deadline(dialog);
            std::u16string told, shown;
            ScriptedResponder script;
            script.AtDepth(1,
                           [&] {
                               Key(Qt::Key_End);
                               Key(Qt::Key_Backspace);
                               Key(Qt::Key_Backspace);
                               for (const char* c = typed; *c; ++c)
                                   Key(*c == ',' ? Qt::Key_Comma : *c == '.' ? Qt::Key_Period : Qt::Key_0 + (*c - '0'),
                                       Qt::NoModifier, QString(QChar(*c)));
                               shown = widthEdit->GetTextPointer();
                               PostSpriteMessage(&dialog, SM_BUTTON_CLICK, 1, 0, dialog.GetControl(1));
                           })
                .When([&] { return OpenMessageBox(window.get()) != nullptr; },
                      [&] {
                          told = OpenMessageBox(window.get())->text;
                          OpenMessageBox(window.get())->EndDialog(1);
                      })
                .When([&] { return !told.empty() && ModalDialogDepth.load() == 1; },
                      [&] {
                          EXPECT_EQ(dialog.EndCode(), 0);
                          EXPECT_EQ(dialog.RunsStarted(), 0);
                          dialog.OnCancel();
                      });
            EXPECT_EQ(dialog.DoModal(), 2);
            ASSERT_TRUE(script.Done()) << "step " << script.Acted();
            const std::u16string text(typed, typed + std::strlen(typed));
            EXPECT_EQ(shown, text);
            EXPECT_EQ(told, FormatText(DialogText(u"dlgUpdateWhole"), {text}));
            EXPECT_EQ(doc_.width, 24);
            EXPECT_TRUE(LayerIsOriginal());
        }
    }
    std::setlocale(LC_ALL, before.c_str());
}

TEST_F(GeometryDialogTest, TheSizeQuestionWritesTheChosenTypeIntoTheCopiedStep)
{
    HistoryStep step;
    step.stepId = kImageSizeStep.id;
    step.paramSize = 48;
    ImageSizeParams block = DefaultImageSizeParams();
    block.size = 48;
    block.width = 2000;
    block.height = 1500;
    block.kernel = kResampleBicubic;
    const StepBytes bytes = kImageSizeStep.Write(block);
    std::memcpy(step.params, bytes.data(), bytes.size());
    RegisterImageSizeDialog(services);
    ASSERT_TRUE(services.imageSizeQuestion);
    for (const bool confirm : {false, true}) {
        SCOPED_TRACE(confirm ? "OK" : "Cancel");
        ScriptedResponder script;
        script.AtDepth(1, [&] {
            auto* dialog = dynamic_cast<CDialogSprite*>(window->popupStack.back());
            ASSERT_NE(dialog, nullptr);
            auto* ok = dynamic_cast<CMessageSprite*>(dialog->GetControl(1));
            auto* longSide = dynamic_cast<CSCheckBox*>(dialog->GetControl(1155));
            auto* pixels = dynamic_cast<CSCheckBox*>(dialog->GetControl(1152));
            ASSERT_TRUE(ok && longSide && pixels);
            EXPECT_EQ(ok->enabled.load(), 0);  // nothing chosen yet
            EXPECT_NE(longSide->caption.find(u"2000"), std::u16string::npos);
            EXPECT_NE(pixels->caption.find(u"3000000"), std::u16string::npos);
            if (!confirm) {
                dialog->OnCancel();
                return;
            }
            longSide->checked = 1;
            PostSpriteMessage(dialog, SM_CHECK_CHANGED, 1155, 1, longSide);
        });
        if (confirm)
            script.When([&] { return LoadLE32(step.params + 40) == 3; },
                        [&] {
                            auto* dialog = dynamic_cast<CDialogSprite*>(window->popupStack.back());
                            EXPECT_EQ(dynamic_cast<CMessageSprite*>(dialog->GetControl(1))->enabled.load(), 1);
                            dialog->OnOK();
                        });
        EXPECT_EQ(services.imageSizeQuestion(&step), confirm);
        EXPECT_TRUE(script.Done());
        EXPECT_EQ(LoadLE32(step.params + 40), confirm ? 3u : 0u);
        EXPECT_EQ(LoadLE32(step.params + 4), 2000u);
    }
}

// ---- Content-aware resize -----------------------------------------------------------------------

TEST(ContentResizeFrameTest, HandleTargetAndOfferedPresets)
{
    const RECT frame{100, 50, 340, 210};  // 240 x 160 for a 24 x 16 layer
    struct HandleCase {
        POINT pointer, handle;
    } handles[] = {
        {{300, 100}, {340, 100}},  // farther inside from the bottom: only the height changes
        {{200, 200}, {200, 210}},  // farther inside from the right: only the width changes
        {{500, 400}, {340, 400 > 210 ? 210 : 400}},
        {{500, 100}, {340, 100}},  // beyond the right edge: held on it
        {{150, 900}, {150, 210}},
    };
    for (const HandleCase& c : handles) {
        const POINT h = ContentHandleForPointer(frame, c.pointer);
        EXPECT_EQ(h.x, c.handle.x) << c.pointer.x << "," << c.pointer.y;
        EXPECT_EQ(h.y, c.handle.y) << c.pointer.x << "," << c.pointer.y;
    }
    struct TargetCase {
        POINT handle;
        int w, h;
    } targets[] = {
        {{340, 210}, 24, 16}, {{280, 210}, 18, 16}, {{285, 210}, 19, 16},  // 18.5 rounds up
        {{340, 130}, 24, 8},  {{100, 210}, 1, 16},  {{40, 210}, 1, 16},    // never below 1
        {{340, 50}, 24, 1},
    };
    for (const TargetCase& c : targets) {
        int w = 0, h = 0;
        ContentTargetFromFrame(frame, c.handle, 24, 16, &w, &h);
        EXPECT_EQ(w, c.w) << c.handle.x;
        EXPECT_EQ(h, c.h) << c.handle.y;
    }
    auto preset = [](const char16_t* name, int w, int h) {
        RatioPreset p;
        p.SetName(name);
        p.width = w;
        p.height = h;
        return p;
    };
    const std::vector<RatioPreset> all = {preset(u"4:3", 4, 3), preset(u"3:4", 3, 4), preset(u"1:1", 1, 1),
                                          preset(u"0:5", 0, 5), preset(u"16:0", 16, 0)};
    auto names = [](const std::vector<RatioPreset>& list) {
        std::u16string out;
        for (const RatioPreset& p : list)
            out += std::u16string(p.name) + u" ";
        return out;
    };
    EXPECT_EQ(names(OfferedRatioPresets(all, 24, 16)), u"4:3 1:1 ");
    EXPECT_EQ(names(OfferedRatioPresets(all, 16, 24)), u"3:4 1:1 ");
    EXPECT_EQ(names(OfferedRatioPresets(all, 20, 20)), u"4:3 3:4 1:1 ");
}

TEST_F(GeometryDialogTest, ContentAwareHandleDragNarrowsTheLayerAndNoKeepsTheSelection)
{
    AddSelectionAndMask(doc_);
    CContentResizeDlg dialog;
    RECT r{0, 0, 0, 0};
    ASSERT_TRUE(dialog.Create(kContentResizeTemplateId, &r));
    const int historyBefore = history_.Count();
    bool asked = false;
    ScriptDeadline deadline(dialog);
    ScriptedResponder boxes;
    boxes.When([&] { return OpenMessageBox(window.get()) != nullptr; },
               [&] {
                   CSMessageDlg* box = OpenMessageBox(window.get());
                   asked = std::u16string(box->text) == DialogText(u"CavasChangeToDeleteMask");
                   box->EndDialog(kMessageNoId);
               });
    int wantWidth = 0;
    ScriptedResponder script;
    int runsBefore = 0;
    script.When([&] { return Idle(dialog) && !dialog.Analysing() && dialog.ShownWidth() == 24; },
                [&] {
                    // Protecting the selection analyses again.
                    runsBefore = dialog.RunsStarted();
                    PostSpriteMessage(&dialog, SM_MENU_CHOICE, kMaskMenuSelection, 0, &dialog.ChoiceMenu());
                })
        .When([&] { return dialog.Protection() != nullptr && Idle(dialog) && !dialog.Analysing(); },
                [&] {
                    EXPECT_EQ(dialog.Protection(), &doc_.selection);
                    EXPECT_EQ(dialog.RunsStarted(), runsBefore + 1);
                    // The first preview is the whole layer in the whole frame.
                    const RECT f = dialog.Frame();
                    EXPECT_EQ(dialog.Handle().x, f.right);
                    EXPECT_EQ(dialog.Handle().y, f.bottom);
                    POINT from, to;
                    dialog.PointToWindow(&from, {f.right - 3, f.bottom - 3});
                    // Diagonally, but farther inside from the right edge: the width only.
                    dialog.PointToWindow(&to, {f.left + (f.right - f.left) * 3 / 4, f.bottom - 5});
                    Mouse(QEvent::MouseMove, from.x, from.y);
                    Mouse(QEvent::MouseButtonPress, from.x, from.y);
                    EXPECT_EQ(dialog.Dragging(), 1);
                    Mouse(QEvent::MouseMove, to.x, to.y);
                    Mouse(QEvent::MouseButtonRelease, to.x, to.y);
                    EXPECT_EQ(dialog.Handle().y, f.bottom);
                    EXPECT_EQ(dialog.TargetHeight(), 16);
                    wantWidth = dialog.TargetWidth();
                    EXPECT_EQ(wantWidth, 18);
                })
        .When([&] { return Idle(dialog) && dialog.ShownWidth() == wantWidth; },
              [&] {
                  EXPECT_EQ(dialog.Display()->width, wantWidth);
                  dialog.OnOK();
              });
    EXPECT_EQ(dialog.DoModal(), 1);
    ASSERT_TRUE(script.Done());
    EXPECT_TRUE(asked);
    // The layer is the carve the dialog ordered: analysis first, then the narrower size.
    ScopedPixelBuffer source, expected;
    ASSERT_TRUE(AllocBgra16Buffer(source, 24, 16));
    std::memcpy(source->data, original_.data(), original_.size());
    CContentAwareScale carve;
    ContentAwareScaleParams block{};
    block.size = sizeof block;
    block.prepareOnly = 1;
    block.protect = &doc_.selection;
    carve.source = source;
    carve.destination = expected;
    carve.params = &block;
    ASSERT_EQ(carve.Run(), 1);
    block.prepareOnly = 0;
    block.targetWidth = 18;
    block.targetHeight = 16;
    ASSERT_EQ(carve.Run(), 1);
    EXPECT_TRUE(SameBytes(Layer(), expected));
    EXPECT_EQ(doc_.width, 18);
    EXPECT_EQ(doc_.height, 16);
    // "No": the selection and the mask stay, at their old size.
    ASSERT_NE(doc_.selection.data, nullptr);
    EXPECT_EQ(doc_.selection.width, 24);
    EXPECT_EQ(doc_.masks.size(), 1u);
    ASSERT_EQ(history_.Count(), historyBefore + 1);
    EXPECT_EQ(history_.Steps().back().replayable, 0);
    EXPECT_EQ(std::u16string(history_.Steps().back().label), std::u16string(DialogText(u"CAR")));
}

TEST_F(GeometryDialogTest, ContentAwarePresetSetsTheFrameAndFreeKeepsIt)
{
    CContentResizeDlg dialog;
    RECT r{0, 0, 0, 0};
    ASSERT_TRUE(dialog.Create(kContentResizeTemplateId, &r));
    RatioPreset fourThree;
    fourThree.SetName(u"4:3");
    fourThree.width = 4;
    fourThree.height = 3;
    POINT presetHandle{};
    ScriptDeadline deadline(dialog);
    ScriptedResponder script;
    script.When([&] { return Idle(dialog) && !dialog.Analysing() && dialog.ShownWidth() == 24; },
                [&] {
                    dialog.OfferPresets({fourThree});
                    PostSpriteMessage(&dialog, SM_MENU_CHOICE, kContentPresetFirst, 0, &dialog.ChoiceMenu());
                })
        .When([&] { return dialog.RatioWidth() == 4 && Idle(dialog) && dialog.ShownWidth() == dialog.TargetWidth(); },
              [&] {
                  const RECT f = dialog.Frame();
                  presetHandle = dialog.Handle();
                  // 4:3 in a 3:2 frame: the full height, the width cut to height * 4 / 3.
                  EXPECT_EQ(presetHandle.y, f.bottom);
                  EXPECT_EQ(presetHandle.x, f.left + 4 * (f.bottom - f.top) / 3);
                  EXPECT_EQ(dialog.TargetHeight(), 16);
                  EXPECT_EQ(dialog.TargetWidth(), 21);
                  PostSpriteMessage(&dialog, SM_MENU_CHOICE, kContentPresetCustom, 0, &dialog.ChoiceMenu());
              })
        .When([&] { return window->PendingSpriteMessages() == 0 && Idle(dialog); },
              [&] {
                  EXPECT_EQ(dialog.Handle().x, presetHandle.x);
                  EXPECT_EQ(dialog.TargetWidth(), 21);
                  dialog.OnCancel();
              });
    EXPECT_EQ(dialog.DoModal(), 2);
    ASSERT_TRUE(script.Done());
    EXPECT_TRUE(LayerIsOriginal());
}

TEST_F(GeometryDialogTest, ContentAwareOkWithoutADragEndsWithTwoAndRecordsNothing)
{
    CContentResizeDlg dialog;
    RECT r{0, 0, 0, 0};
    ASSERT_TRUE(dialog.Create(kContentResizeTemplateId, &r));
    const int historyBefore = history_.Count();
    ScriptDeadline deadline(dialog);
    ScriptedResponder script;
    script.When([&] { return Idle(dialog) && !dialog.Analysing() && dialog.ShownWidth() == 24; },
                [&] { dialog.OnOK(); });
    EXPECT_EQ(dialog.DoModal(), 2);
    ASSERT_TRUE(script.Done());
    EXPECT_TRUE(LayerIsOriginal());
    EXPECT_EQ(history_.Count(), historyBefore);
}

// ---- Previews -------------------------------------------------------------------------------------

// The largest colour difference between the picture drawn in the dialog and its display copy scaled
// to the picture's rectangle, over the pixels that no guide, frame or handle covers; 255 when the
// picture was not drawn there at all.
int PreviewDistance(CDialogSprite& dialog, const RECT& image, const PixelBuffer* display,
                    const std::vector<RECT>& covered)
{
    std::lock_guard<std::recursive_mutex> guard(dialog.lock);
    const PixelBuffer* back = &dialog.backBuffer;
    const int w = image.right - image.left, h = image.bottom - image.top;
    ScopedPixelBuffer scaled;
    RectI32 whole{0, 0, 0, 0};
    if (!back->data || !display || !display->data || w <= 0 || h <= 0 || image.left < 0 || image.top < 0 ||
        image.right > back->width || image.bottom > back->height || !ScaleBgra8Buffer(display, scaled, w, h, 2, &whole))
        return 255;
    int worst = 0;
    int64_t compared = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const POINT p{image.left + x, image.top + y};
            if (std::any_of(covered.begin(), covered.end(), [&](const RECT& c) {
                    return p.x >= c.left && p.x < c.right && p.y >= c.top && p.y < c.bottom;
                }))
                continue;
            const uint8_t* got = Bgra8PixelAddress(back, p.x, p.y);
            const uint8_t* want = Bgra8PixelAddress(scaled, x, y);
            for (int c = 0; c < 3; ++c)
                worst = std::max(worst, std::abs(got[c] - want[c]));
            ++compared;
        }
    return compared > int64_t{w} * h / 2 ? worst : 255;
}

TEST_F(GeometryDialogTest, PreviewsShowTheScaledPictureUnderTheirGuidesAndFrame)
{
    // Straightening and lens correction: the picture with two dashed guides and their marks.
    auto turnPreview = [&](auto& dialog) {
        RECT r{0, 0, 0, 0};
        EXPECT_TRUE(dialog.Create(kRotateTemplateId, &r));
        int distance = -1;
        ScriptDeadline deadline(dialog);
        ScriptedResponder script;
        script.AtDepth(1, [&] {
            dialog.dirty = 1;
            window->RenderFrame(1);
            const RECT ir = dialog.ImageRect();
            const POINT g = dialog.Guides();
            distance = PreviewDistance(dialog, ir, dialog.Display(),
                                       {{g.x - 8, ir.top, g.x + 9, ir.bottom}, {ir.left, g.y - 8, ir.right, g.y + 9}});
            dialog.OnCancel();
        });
        EXPECT_EQ(dialog.DoModal(), 2);
        return distance;
    };
    {
        CFreeRotateDlg dialog;
        EXPECT_LE(turnPreview(dialog), 2) << "straighten";
    }
    {
        CBarrelDistortDlg dialog;
        EXPECT_LE(turnPreview(dialog), 2) << "lens distortion";
    }
    // Content-aware resize: the picture inside its frame, the handle at the bottom right.
    CContentResizeDlg dialog;
    RECT r{0, 0, 0, 0};
    ASSERT_TRUE(dialog.Create(kContentResizeTemplateId, &r));
    int distance = -1;
    ScriptDeadline deadline(dialog);
    ScriptedResponder script;
    script.When([&] { return Idle(dialog) && !dialog.Analysing() && dialog.ShownWidth() == 24; },
                [&] {
                    dialog.dirty = 1;
                    window->RenderFrame(1);
                    RECT ir;
                    {
                        std::lock_guard<std::recursive_mutex> guard(dialog.lock);
                        ir = dialog.ImageRect();
                    }
                    const POINT h = dialog.Handle();
                    const int band = 4;
                    distance = PreviewDistance(dialog, ir, dialog.Display(),
                                               {{ir.left, ir.top, ir.right, ir.top + band},
                                                {ir.left, ir.bottom - band, ir.right, ir.bottom},
                                                {ir.left, ir.top, ir.left + band, ir.bottom},
                                                {ir.right - band, ir.top, ir.right, ir.bottom},
                                                {h.x - kContentHandleSize, h.y - kContentHandleSize, h.x, h.y}});
                    dialog.OnCancel();
                });
    EXPECT_EQ(dialog.DoModal(), 2);
    EXPECT_LE(distance, 2) << "content-aware resize";
}

// ---- A step that cannot be recorded --------------------------------------------------------------

TEST_F(GeometryDialogTest, CanvasPutsTheDocumentBackWhenItsStepCannotBeRecorded)
{
    AddSelectionAndMask(doc_);
    CCavasSizeDlg dialog;
    RECT r{0, 0, 0, 0};
    ASSERT_TRUE(dialog.Create(kCanvasTemplateId, &r));
    const int historyBefore = history_.Count();
    ScriptDeadline deadline(dialog);
    MessageBoxCloser boxes(window.get());
    ScriptedResponder script;
    script.AtDepth(1,
                   [&] {
                       FillHistory();
                       SetControlText(dialog, 1001, u"44");  // centred: the picture sits 10 pixels in
                       dialog.SetAnchor(0);
                       dialog.OnOK();
                   })
        .When([&] { return boxes.texts.size() == 1 && ModalDialogDepth.load() == 1; },
              [&] {
                  EXPECT_EQ(boxes.texts[0], std::u16string(DialogText(u"errorStepUndone")));
                  EXPECT_EQ(dialog.EndCode(), 0);
                  EXPECT_EQ(doc_.width, 24);
                  EXPECT_TRUE(LayerIsOriginal());
                  EXPECT_EQ(doc_.selection.width, 24);
                  ASSERT_EQ(doc_.masks.size(), 1u);
                  EXPECT_EQ(doc_.masks[0]->x, 0);
                  EXPECT_EQ(history_.Count(), historyBefore);
                  // With room again the same OK grows the canvas once, from the picture's true size.
                  FreeHistorySpace();
                  dialog.OnOK();
              });
    EXPECT_EQ(dialog.DoModal(), 1);
    ASSERT_TRUE(script.Done());
    ASSERT_EQ(doc_.width, 44);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 24; ++x)
            ASSERT_EQ(std::memcmp(&Bgra16Row(Layer(), y)[x + 10], &OriginalPixels()[y * 24 + x], 8), 0) << x << "," << y;
    EXPECT_EQ(doc_.masks[0]->x, 10);
    EXPECT_EQ(history_.Count(), historyBefore + 1);
}

TEST_F(GeometryDialogTest, TurnsCarvesAndResizesAreTakenBackWhenTheirStepCannotBeRecorded)
{
    // Straightening, which also drops the selection and the masks: all of it comes back. A second
    // OK with room again turns the picture and records the step.
    {
        AddSelectionAndMask(doc_);
        CFreeRotateDlg dialog;
        RECT r{0, 0, 0, 0};
        ASSERT_TRUE(dialog.Create(kRotateTemplateId, &r));
        const int historyBefore = history_.Count();
        ScriptDeadline deadline(dialog);
        MessageBoxCloser boxes(window.get());
        ScriptedResponder script;
        script.AtDepth(1, [&] { dialog.Slider()->SetValue(90, true); })
            .When([&] { return Idle(dialog) && dialog.ShownValue() == 90; },
                  [&] {
                      FillHistory();
                      dialog.OnOK();
                  })
            .When([&] { return boxes.texts.size() == 1 && ModalDialogDepth.load() == 1 && Idle(dialog); },
                  [&] {
                      EXPECT_EQ(boxes.texts[0], std::u16string(DialogText(u"errorStepUndone")));
                      EXPECT_EQ(dialog.EndCode(), 0);
                      EXPECT_TRUE(LayerIsOriginal());
                      EXPECT_EQ(doc_.width, 24);
                      EXPECT_EQ(doc_.height, 16);
                      EXPECT_NE(doc_.selection.data, nullptr);
                      EXPECT_EQ(doc_.masks.size(), 1u);
                      EXPECT_EQ(history_.Count(), historyBefore);
                      FreeHistorySpace();
                      dialog.OnOK();
                  });
        EXPECT_EQ(dialog.DoModal(), 1);
        ASSERT_TRUE(script.Done());
        EXPECT_FALSE(LayerIsOriginal());
        EXPECT_EQ(doc_.width, Layer()->width);
        EXPECT_LT(doc_.width, doc_.height);
        EXPECT_EQ(history_.Count(), historyBefore + 1);
    }
    // Content-aware resize of the turned picture, four columns narrower.
    const int turnedWidth = Layer()->width;
    const int turnedHeight = Layer()->height;
    {
        original_.assign(Layer()->data, Layer()->data + Layer()->byteCount);
        CContentResizeDlg dialog;
        RECT r{0, 0, 0, 0};
        ASSERT_TRUE(dialog.Create(kContentResizeTemplateId, &r));
        const int historyBefore = history_.Count();
        ScriptDeadline deadline(dialog);
        MessageBoxCloser boxes(window.get());
        ScriptedResponder script;
        script.When([&] { return Idle(dialog) && !dialog.Analysing() && dialog.ShownWidth() == turnedWidth; },
                    [&] {
                        dialog.ResizeTo(turnedWidth - 4, dialog.TargetHeight());
                    })
            .When([&] { return Idle(dialog) && dialog.ShownWidth() == turnedWidth - 4; },
                  [&] {
                      FillHistory();
                      dialog.OnOK();
                  })
            .When([&] { return boxes.texts.size() == 1 && ModalDialogDepth.load() == 1; },
                  [&] {
                      EXPECT_EQ(boxes.texts[0], std::u16string(DialogText(u"errorStepUndone")));
                      EXPECT_EQ(dialog.EndCode(), 0);
                      EXPECT_TRUE(LayerIsOriginal());
                      EXPECT_EQ(doc_.width, turnedWidth);
                      EXPECT_EQ(history_.Count(), historyBefore);
                      dialog.OnCancel();
                  });
        EXPECT_EQ(dialog.DoModal(), 2);
        ASSERT_TRUE(script.Done());
        EXPECT_TRUE(LayerIsOriginal());
        FreeHistorySpace();
    }
    // Image size, which resizes every layer and the selection in place: the step the history holds
    // gives the document back, the selection as it was.
    {
        original_.assign(Layer()->data, Layer()->data + Layer()->byteCount);
        ASSERT_TRUE(AllocPlane8Buffer(&doc_.selection, turnedWidth, turnedHeight));
        std::memset(doc_.selection.data, 255, static_cast<size_t>(turnedWidth) * turnedHeight);
        CImageSizeDlg dialog;
        RECT r{0, 0, 0, 0};
        ASSERT_TRUE(dialog.Create(kImageSizeTemplateId, &r));
        const int historyBefore = history_.Count();
        ScriptDeadline deadline(dialog);
        MessageBoxCloser boxes(window.get());
        ScriptedResponder script;
        script.AtDepth(1,
                       [&] {
                           SetControlText(dialog, 1001, Utf8ToUtf16(std::to_string(2 * turnedWidth)).c_str());
                           SetControlText(dialog, 1002, Utf8ToUtf16(std::to_string(2 * turnedHeight)).c_str());
                           FillHistory();
                           dialog.OnOK();
                       })
            .When([&] { return boxes.texts.size() == 1 && ModalDialogDepth.load() == 1 && Idle(dialog); },
                  [&] {
                      EXPECT_EQ(boxes.texts[0], std::u16string(DialogText(u"errorStepUndone")));
                      EXPECT_EQ(dialog.EndCode(), 0);
                      EXPECT_EQ(doc_.width, turnedWidth);
                      EXPECT_EQ(doc_.height, turnedHeight);
                      EXPECT_EQ(history_.Count(), historyBefore);
                      EXPECT_NE(doc_.selection.data, nullptr);
                      EXPECT_EQ(doc_.selection.width, turnedWidth);
                      dialog.OnCancel();
                  });
        EXPECT_EQ(dialog.DoModal(), 2);
        ASSERT_TRUE(script.Done());
        // As Undo gives it: exactly the picture before.
        ASSERT_EQ(static_cast<size_t>(Layer()->byteCount), original_.size());
        EXPECT_EQ(std::memcmp(Layer()->data, original_.data(), original_.size()), 0);
    }
}

// ---- Under a virtual X server -------------------------------------------------------------------

// Real pointer drags through the X server (the ctest entry runs this under Xvfb with xcb): the
// straightening guide, then the content-aware handle; each dialog is saved as a screenshot.
TEST_F(GeometryDialogTest, UnderX11TurnWithAGuideDraggedThenNarrowWithTheHandle)
{
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (!platform || std::string(platform) != "xcb" || !std::getenv("DISPLAY"))
        GTEST_SKIP() << "needs an X server (the ctest entry runs it under Xvfb)";
    if (std::system("command -v xdotool >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "xdotool comes from scripts/install-deps.sh";
    ASSERT_TRUE(WaitPumping([&] { return native->isExposed(); }));
    ASSERT_EQ(std::system(("xdotool windowfocus --sync " + std::to_string(native->winId())).c_str()), 0);
    AddSelectionAndMask(doc_);

    auto global = [&](CSprite& sprite, POINT p) {
        POINT w;
        sprite.PointToWindow(&w, p);
        const QPoint g = native->mapToGlobal(QPoint(w.x, w.y));
        return std::to_string(g.x()) + " " + std::to_string(g.y());
    };
    std::thread mouse;
    auto drag = [&](const std::string& from, const std::string& to) {
        mouse = std::thread([from, to] {
            const std::string command = "xdotool mousemove --sync " + from + " mousedown 1 mousemove --sync " + to +
                                        " sleep 0.2 mouseup 1";
            std::system(command.c_str());
        });
    };
    auto capture = [&](const char* name) {
        for (int i = 0; i < 3; ++i)
            FrameAndPaint(*window, clock.now += 50);
        ScopedPixelBuffer frame;
        ASSERT_TRUE(WaitPumping([&] { return window->host().presenter().CopyFrame(frame); }));
        if (const char* folder = std::getenv("DV_SCREENSHOT_DIR")) {
            std::error_code error;
            std::filesystem::create_directories(folder, error);
            EXPECT_TRUE(SaveBgra8Image(frame, std::filesystem::path(folder) / name, false));
        }
    };

    {
        CFreeRotateDlg dialog;
        RECT r{0, 0, 0, 0};
        ASSERT_TRUE(dialog.Create(kRotateTemplateId, &r));
        ScriptDeadline deadline(dialog);
        POINT start{};
        int aim = 0;
        ScriptedResponder script;
        script.AtDepth(1, [&] { dialog.Slider()->SetValue(30, true); })
            .When([&] { return Idle(dialog) && dialog.ShownValue() == 30; },
                  [&] {
                      const RECT image = dialog.ImageRect();
                      start = dialog.Guides();
                      aim = std::min<int>(start.x + 40, image.right - 2);
                      const int y = (image.top + image.bottom) / 2 + 15;
                      drag(global(dialog, {start.x, y}), global(dialog, {aim, y}));
                  })
            .When([&] { return dialog.Guides().x == aim && dialog.GuideDrag() == kGuideDragNone; },
                  [&] {
                      mouse.join();
                      capture("straighten_30.png");
                      dialog.OnOK();
                  });
        EXPECT_EQ(dialog.DoModal(), 1);
        if (mouse.joinable())
            mouse.join();
        ASSERT_TRUE(script.Done());
        ScopedPixelBuffer expected;
        ExpectedLayer<CRotate>(original_, 24, 16, RotateBlockFromSlider(30, true), expected);
        EXPECT_TRUE(SameBytes(Layer(), expected));
        EXPECT_EQ(doc_.width, expected->width);
        EXPECT_EQ(doc_.height, expected->height);
        EXPECT_EQ(doc_.selection.data, nullptr);
        EXPECT_TRUE(doc_.masks.empty());
    }
    const int turnedWidth = doc_.width;
    const int turnedHeight = doc_.height;
    {
        CContentResizeDlg dialog;
        RECT r{0, 0, 0, 0};
        ASSERT_TRUE(dialog.Create(kContentResizeTemplateId, &r));
        ScriptDeadline deadline(dialog);
        ScriptedResponder script;
        script.When([&] { return Idle(dialog) && !dialog.Analysing() && dialog.ShownWidth() == turnedWidth; },
                    [&] {
                        const RECT f = dialog.Frame();
                        drag(global(dialog, {f.right - 3, f.bottom - 3}),
                             global(dialog, {f.left + (f.right - f.left) * 2 / 3, f.bottom - 4}));
                    })
            .When(
                [&] {
                    return dialog.Dragging() == 0 && dialog.TargetWidth() < turnedWidth && Idle(dialog) &&
                           dialog.ShownWidth() == dialog.TargetWidth();
                },
                [&] {
                    mouse.join();
                    capture("content_aware_narrowed.png");
                    dialog.OnOK();
                });
        EXPECT_EQ(dialog.DoModal(), 1);
        if (mouse.joinable())
            mouse.join();
        ASSERT_TRUE(script.Done());
        EXPECT_LT(doc_.width, turnedWidth);
        EXPECT_EQ(doc_.width, Layer()->width);
        EXPECT_EQ(doc_.height, turnedHeight);
    }
}

}  // namespace
}  // namespace geometry_dialogs_test
