// The filter-dialog protocol on a real algorithm thread, with the shipped templates and skin: the
// restart on change, Apply and Cancel, OK with its undo step, and the progress dialog.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include "core/algorithm.h"
#include "core/byte_io.h"
#include "dialogs/progress_dialog.h"
#include "dialogs/tone_dialogs.h"
#include "tests/dialogs/filter_dialog_fixture.h"
#include "tests/support/wait_until.h"
#include "ui/slider_sprite.h"

namespace filter_dialog_test {
namespace {

namespace fs = std::filesystem;

// Adds its parameter to every colour channel; waits at its start until the gate opens or it is
// cancelled, so that a test can act while a run is in flight.
struct GateParams {
    uint16_t size = sizeof(GateParams);
    uint16_t pad = 0;
    int32_t add = 0;
};

class CGateAlgorithm : public CAlgorithm {
public:
    int Run() override
    {
        GateParams p;
        std::memcpy(&p, params, sizeof p);
        seen.push_back(p.add);
        running = true;
        while (!gateOpen.load()) {
            if (!ignoresCancel && IsAlgorithmCancelled()) {
                running = false;
                ++cancelled;
                return 0;
            }
            std::this_thread::yield();
        }
        running = false;
        const auto* in = reinterpret_cast<const Bgra16Pixel*>(source->data);
        auto* out = reinterpret_cast<Bgra16Pixel*>(destination->data);
        for (int i = 0; i < source->width * source->height; ++i) {
            out[i] = in[i];
            out[i].r = static_cast<uint16_t>(in[i].r + p.add);
        }
        return 1;
    }
    std::atomic<bool> gateOpen{false};
    std::atomic<bool> running{false};
    // A run that does not stop when cancelled, only when the gate opens.
    bool ignoresCancel = false;
    std::vector<int> seen;  // written on the algorithm thread, read once it is idle
    int cancelled = 0;
};

class CGateDlg : public CFilterDialog {
public:
    bool OnInitDialog() override
    {
        if (!CFilterDialog::OnInitDialog())
            return false;
        Recompute();
        return true;
    }
    bool Compute() override
    {
        block.add = value;
        return StartRun(&algorithm, savedCopy, liveImage, &block, 0);
    }
    CGateAlgorithm algorithm;
    GateParams block;
    int value = 0;
};

TEST_F(FilterDialogTest, ChangesDuringARunCancelItOnceAndRunOnceMoreWithTheLastValue)
{
    CGateDlg dialog;
    RECT r{0, 0, 0, 0};
    ASSERT_TRUE(dialog.Create(kBrightnessContrastTemplateId, &r));
    ScriptedResponder script;
    script.When([&] { return dialog.algorithm.running.load(); },
                [&] {
                    for (int v = 1; v <= 5; ++v) {
                        dialog.value = v * 100;
                        dialog.Recompute();
                    }
                })
        .When([&] { return dialog.RunsStarted() == 2 && dialog.algorithm.running.load(); },
              [&] { dialog.algorithm.gateOpen = true; })
        .When([&] { return dialog.RunsCompleted() == 2 && Idle(dialog); }, [&] { dialog.OnOK(); });
    EXPECT_EQ(dialog.DoModal(), 1);
    ASSERT_TRUE(script.Done());
    EXPECT_EQ(dialog.algorithm.seen, (std::vector<int>{0, 500}));
    EXPECT_EQ(dialog.algorithm.cancelled, 1);
    // Only the finished run was mixed, and the layer holds its result.
    EXPECT_EQ(dialog.ResultsMixed(), 1);
    EXPECT_EQ(reinterpret_cast<Bgra16Pixel*>(Layer()->data)[5].r, 3500);
}

TEST_F(FilterDialogTest, OkDuringARunWaitsForItAndMasksItsResult)
{
    // A selection of the left half: the right half keeps the original pixels.
    ASSERT_TRUE(AllocPlane8Buffer(&doc_.selection, 24, 16));
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 24; ++x)
            doc_.selection.data[y * 24 + x] = x < 12 ? 255 : 0;
    CGateDlg dialog;
    dialog.value = 50;
    RECT r{0, 0, 0, 0};
    ASSERT_TRUE(dialog.Create(kBrightnessContrastTemplateId, &r));
    ScriptedResponder script;
    std::atomic<bool> ringWhileWaiting{false};
    script.When([&] { return dialog.algorithm.running.load(); },
                [&] {
                    // The gate opens from the algorithm's side while OK waits, once the busy ring
                    // shows that the wait is seen.
                    std::thread([&] {
                        ringWhileWaiting = test_support::WaitUntil(
                            [&] { return dialog.window->busyIndicator.visible.load() == 1; });
                        dialog.algorithm.gateOpen = true;
                    }).detach();
                    dialog.OnOK();
                });
    EXPECT_EQ(dialog.DoModal(), 1);
    EXPECT_TRUE(ringWhileWaiting.load());
    EXPECT_EQ(dialog.window->busyIndicator.visible.load(), 0);
    const auto* px = reinterpret_cast<Bgra16Pixel*>(Layer()->data);
    EXPECT_EQ(px[3].r, 3050);   // selected
    EXPECT_EQ(px[20].r, 3000);  // outside the selection
    EXPECT_EQ(dialog.ResultsMixed(), 1);
    FreePixelBuffer(&doc_.selection);
}

TEST_F(FilterDialogTest, ApplyTwiceThenCancelRestoresTheLayerExactly)
{
    CBrightnessContrastDlg dialog;
    RECT r{0, 0, 0, 0};
    ASSERT_TRUE(dialog.Create(kBrightnessContrastTemplateId, &r));
    auto* brightness = dynamic_cast<CSliderSprite*>(dialog.GetControl(1100));
    ASSERT_NE(brightness, nullptr);
    fs::path temp;
    ScriptedResponder script;
    script.AtDepth(1, [&] { brightness->SetValue(40, true); })
        .When([&] { return dialog.RunsCompleted() == 1 && Idle(dialog); },
              [&] {
                  EXPECT_FALSE(LayerIsOriginal());
                  dialog.Apply();
                  temp = dialog.TakeBackFile();
                  EXPECT_TRUE(fs::exists(temp));
                  // Apply puts the sliders back to neutral without a run.
                  EXPECT_EQ(brightness->Value(), 0);
                  EXPECT_EQ(dialog.RunsStarted(), 1);
                  brightness->SetValue(30, true);
              })
        .When([&] { return dialog.RunsCompleted() == 2 && Idle(dialog); },
              [&] {
                  dialog.Apply();
                  dialog.OnCancel();
              });
    EXPECT_EQ(dialog.DoModal(), 2);
    ASSERT_TRUE(script.Done());
    EXPECT_TRUE(LayerIsOriginal());
    EXPECT_FALSE(temp.empty());
    EXPECT_FALSE(fs::exists(temp));
    EXPECT_EQ(history_.Count(), 0);  // nothing recorded
}

// The dialog opens on the layer itself; its own copy is made meanwhile and taken up by the first
// run, which must not write the layer the saved copy still reads.
TEST_F(FilterDialogTest, SavedCopyReadsTheLayerUntilTheFirstRunAndCancelStillRestoresIt)
{
    CBrightnessContrastDlg dialog;
    RECT r{0, 0, 0, 0};
    ASSERT_TRUE(dialog.Create(kBrightnessContrastTemplateId, &r));
    auto* brightness = dynamic_cast<CSliderSprite*>(dialog.GetControl(1100));
    ASSERT_NE(brightness, nullptr);
    std::vector<uint8_t> original(Layer()->data, Layer()->data + Layer()->byteCount);
    ScriptedResponder script;
    script.AtDepth(1,
                   [&] {
                       EXPECT_TRUE(dialog.SavedCopyShared());
                       EXPECT_EQ(dialog.SavedCopy()->data, Layer()->data);
                       brightness->SetValue(40, true);
                   })
        .When([&] { return dialog.RunsCompleted() == 1 && Idle(dialog); },
              [&] {
                  EXPECT_FALSE(dialog.SavedCopyShared());
                  ASSERT_NE(dialog.SavedCopy()->data, Layer()->data);
                  EXPECT_EQ(std::memcmp(dialog.SavedCopy()->data, original.data(), original.size()), 0);
                  EXPECT_FALSE(LayerIsOriginal());
                  dialog.OnCancel();
              });
    EXPECT_EQ(dialog.DoModal(), 2);
    ASSERT_TRUE(script.Done());
    EXPECT_TRUE(LayerIsOriginal());

    // Cancelled before any run: the layer was never written.
    CBrightnessContrastDlg untouched;
    ASSERT_TRUE(untouched.Create(kBrightnessContrastTemplateId, &r));
    ScriptedResponder cancel;
    cancel.AtDepth(1, [&] { untouched.OnCancel(); });
    EXPECT_EQ(untouched.DoModal(), 2);
    EXPECT_TRUE(LayerIsOriginal());
    EXPECT_EQ(untouched.RunsStarted(), 0);
}

TEST_F(FilterDialogTest, OkRecordsTheStepWithItsBlock)
{
    struct Case {
        bool apply;
        bool replayable;
    } cases[] = {{false, true}, {true, false}};
    for (const Case& c : cases) {
        CBrightnessContrastDlg dialog;
        RECT r{0, 0, 0, 0};
        ASSERT_TRUE(dialog.Create(kBrightnessContrastTemplateId, &r));
        auto* brightness = dynamic_cast<CSliderSprite*>(dialog.GetControl(1100));
        auto* contrast = dynamic_cast<CSliderSprite*>(dialog.GetControl(1101));
        ASSERT_TRUE(brightness && contrast);
        const int before = history_.Count();
        ScriptedResponder script;
        script.AtDepth(1, [&] {
                  brightness->SetValue(40, false);
                  contrast->SetValue(20, true);
              })
            .When([&] { return dialog.RunsCompleted() == 1 && Idle(dialog); },
                  [&] {
                      if (c.apply)
                          dialog.Apply();
                      dialog.OnOK();
                  });
        EXPECT_EQ(dialog.DoModal(), 1);
        ASSERT_EQ(history_.Count(), before + 1);
        const HistoryStep& step = history_.Steps().back();
        EXPECT_EQ(step.replayable, c.replayable ? 1 : 0) << "apply " << c.apply;
        EXPECT_EQ(std::u16string(step.label), std::u16string(DialogText(u"hisBricon")));
        if (!c.replayable)
            continue;  // an ordinary undo step keeps no block a scheme could replay
        EXPECT_EQ(step.stepId, kBrightnessContrastStep.id);
        ASSERT_EQ(step.paramSize, 12);
        const uint8_t* p = step.Parameters();
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(LoadLE16(p), 12);
        EXPECT_EQ(LoadLE32s(p + 4), 40);
        EXPECT_EQ(LoadLE32s(p + 8), 20);
    }
}

TEST_F(FilterDialogTest, CancelNeitherRestoresNorEndsWhileARunWillNotStop)
{
    CGateDlg dialog;
    dialog.value = 100;
    dialog.algorithm.ignoresCancel = true;
    dialog.SetSettleTimeout(50);
    RECT r{0, 0, 0, 0};
    ASSERT_TRUE(dialog.Create(kBrightnessContrastTemplateId, &r));
    ScriptDeadline deadline(dialog);
    MessageBoxCloser boxes(window.get());
    ScriptedResponder script;
    script.When([&] { return dialog.algorithm.running.load(); }, [&] { dialog.OnCancel(); })
        .When([&] { return boxes.texts.size() == 1 && ModalDialogDepth.load() == 1; },
              [&] {
                  // Still open, and the run still owns the saved copy and the layer.
                  EXPECT_EQ(boxes.texts[0], std::u16string(DialogText(u"algorithmbusy")));
                  EXPECT_EQ(dialog.EndCode(), 0);
                  EXPECT_TRUE(dialog.algorithm.running.load());
                  // OK now would keep what a cancelled run left: it cancels too, and waits as well.
                  dialog.OnOK();
              })
        .When([&] { return boxes.texts.size() == 2 && ModalDialogDepth.load() == 1; },
              [&] {
                  EXPECT_EQ(dialog.EndCode(), 0);
                  dialog.algorithm.gateOpen = true;  // the run ends, writing the layer
              })
        .When([&] { return Idle(dialog); },
              [&] {
                  EXPECT_FALSE(LayerIsOriginal());
                  dialog.OnCancel();
              });
    const int code = dialog.DoModal();
    dialog.algorithm.gateOpen = true;  // whatever happened, the thread must be free to stop
    AlgorithmThread.WaitUntilIdle(-1);
    EXPECT_EQ(code, 2);
    ASSERT_TRUE(script.Done());
    EXPECT_TRUE(LayerIsOriginal());
    EXPECT_EQ(dialog.ResultsMixed(), 0);
}

TEST_F(FilterDialogTest, AStepThatCannotBeRecordedGivesTheLayerBackAsTheDialogFoundIt)
{
    CBrightnessContrastDlg dialog;
    RECT r{0, 0, 0, 0};
    ASSERT_TRUE(dialog.Create(kBrightnessContrastTemplateId, &r));
    auto* brightness = dynamic_cast<CSliderSprite*>(dialog.GetControl(1100));
    ASSERT_NE(brightness, nullptr);
    const int before = history_.Count();
    MessageBoxCloser boxes(window.get());
    fs::path temp;
    ScriptedResponder script;
    script.AtDepth(1, [&] { brightness->SetValue(40, true); })
        .When([&] { return dialog.RunsCompleted() == 1 && Idle(dialog); },
              [&] {
                  // After an Apply only the kept file knows the layer as it was.
                  dialog.Apply();
                  temp = dialog.TakeBackFile();
                  brightness->SetValue(30, true);
              })
        .When([&] { return dialog.RunsCompleted() == 2 && Idle(dialog); },
              [&] {
                  FillHistory();
                  dialog.OnOK();
              });
    EXPECT_EQ(dialog.DoModal(), 2);
    ASSERT_TRUE(script.Done());
    EXPECT_TRUE(LayerIsOriginal());
    EXPECT_EQ(history_.Count(), before);
    EXPECT_EQ(boxes.texts, std::vector<std::u16string>{DialogText(u"errorStepUndone")});
    EXPECT_FALSE(temp.empty());
    EXPECT_FALSE(fs::exists(temp));
}

TEST_F(FilterDialogTest, ProgressDialogKeepsASuccessAndRestoresAFailure)
{
    CGateAlgorithm algorithm;
    algorithm.gateOpen = true;
    GateParams params;
    params.add = 7;
    EXPECT_TRUE(CProgDlg::Run(&algorithm, &params, u"Working", nullptr));
    EXPECT_EQ(reinterpret_cast<Bgra16Pixel*>(Layer()->data)[0].r, 3007);

    // A cancelled run leaves the target as it was.
    std::vector<uint8_t> before(Layer()->data, Layer()->data + Layer()->byteCount);
    CGateAlgorithm stuck;
    ScriptedResponder script;
    script.When([&] { return stuck.running.load(); }, [&] { AlgorithmThread.Cancel(); });
    EXPECT_FALSE(CProgDlg::Run(&stuck, &params, u"Working", nullptr));
    EXPECT_EQ(std::memcmp(Layer()->data, before.data(), before.size()), 0);
}

}  // namespace
}  // namespace filter_dialog_test
