// The colour enhancement dialog on a real algorithm thread with the shipped template, skin and
// texts: the thumbnail size, the chain of variants, the full-size run and its undo step on OK, and
// the ways out that leave the layer as it was.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "dialogs/enhance_dialogs.h"
#include "tests/dialogs/filter_dialog_fixture.h"
#include "ui/message_box.h"
#include "ui/render_window.h"
#include "ui/resource_manager.h"
#include "ui/sprite_message.h"

namespace enhance_dialogs_test {
namespace {

using EnhanceDialogTest = FilterDialogTest;

// A full-size run that the algorithm refuses: the contrast block out of its range.
class FailingFullSizeDlg : public CColorEnhanceDlg {
public:
    bool OnApplied(int step) override
    {
        if (step != kCompareFullSizeJob)
            return CColorEnhanceDlg::OnApplied(step);
        refusedBlock = ColourEnhanceContrastBlock();
        refusedBlock.amount = kColorContrastLimit + 1;
        return StartVariant(&refused, &refusedBlock, step);
    }

private:
    CColorContrast refused;
    ColorContrastParams refusedBlock{};
};

CSMessageDlg* OpenMessageBox(CRenderWindow* window)
{
    if (!window || window->popupStack.empty())
        return nullptr;
    return dynamic_cast<CSMessageDlg*>(window->popupStack.back());
}

bool SameBytes(const PixelBuffer* a, const PixelBuffer* b)
{
    return a->byteCount == b->byteCount && std::memcmp(a->data, b->data, static_cast<size_t>(a->byteCount)) == 0;
}

TEST(CompareThumbnailTest, TheLargerSideShrinksTo1280)
{
    struct Case {
        int w, h, tw, th;
    } cases[] = {{4000, 3000, 1280, 960}, {3000, 4000, 960, 1280}, {1280, 1280, 1280, 1280},
                 {1281, 10, 1280, 9},     {24, 16, 24, 16},         {9000, 2, 1280, 1}};
    for (const Case& c : cases) {
        int tw = 0, th = 0;
        CompareThumbnailSize(c.w, c.h, &tw, &th);
        EXPECT_EQ(tw, c.tw) << c.w << "x" << c.h;
        EXPECT_EQ(th, c.th) << c.w << "x" << c.h;
    }
}

TEST_F(EnhanceDialogTest, OkRunsTheChosenVariantOnTheLayerAndRecordsAWholeDocumentStep)
{
    CColorEnhanceDlg dialog;
    RECT r{0, 0, 0, 0};
    ASSERT_TRUE(dialog.Create(kColourEnhanceTemplateId, &r));
    const int historyBefore = history_.Count();
    std::vector<uint8_t> variant;
    ScriptDeadline deadline(dialog);
    ScriptedResponder script;
    script.AtDepth(1, [&] { EXPECT_EQ(dialog.Chosen(), 0); })
        .When([&] { return dialog.VariantsDone() == 3 && Idle(dialog); },
              [&] {
                  // The whole chain ran, one variant after another, each into its own thumbnail.
                  EXPECT_EQ(dialog.RunsStarted(), 3);
                  EXPECT_FALSE(SameBytes(dialog.Thumbnail(0), dialog.Thumbnail(2)));
                  EXPECT_TRUE(LayerIsOriginal());
                  // The layer is small enough to be its own thumbnail: the full-size run must give
                  // the variant's picture.
                  variant.assign(dialog.Thumbnail(2)->data,
                                 dialog.Thumbnail(2)->data + dialog.Thumbnail(2)->byteCount);
                  PostSpriteMessage(&dialog, SM_PICVIEW_NOTIFY, kPicViewPicked, 0, &dialog.View(2));
              })
        .When([&] { return dialog.Chosen() == 2; }, [&] { dialog.OnOK(); });
    EXPECT_EQ(dialog.DoModal(), 1);
    ASSERT_TRUE(script.Done());
    ASSERT_EQ(variant.size(), static_cast<size_t>(Layer()->byteCount));
    EXPECT_EQ(std::memcmp(Layer()->data, variant.data(), variant.size()), 0);
    ASSERT_EQ(history_.Count(), historyBefore + 1);
    const HistoryStep& step = history_.Steps().back();
    EXPECT_EQ(step.kind, 255);
    EXPECT_EQ(step.stepId, 0);
    EXPECT_EQ(step.replayable, 0);
    EXPECT_EQ(step.paramSize, 0);
    EXPECT_EQ(std::u16string(step.label), std::u16string(DialogText(u"SaturateImprove")));
    EXPECT_NE(std::u16string(step.label), u"SaturateImprove");  // a shipped text, not the bare key
}

TEST_F(EnhanceDialogTest, AStepThatCannotBeRecordedTakesTheVariantBackOut)
{
    CColorEnhanceDlg dialog;
    RECT r{0, 0, 0, 0};
    ASSERT_TRUE(dialog.Create(kColourEnhanceTemplateId, &r));
    const int historyBefore = history_.Count();
    ScriptDeadline deadline(dialog);
    MessageBoxCloser boxes(window.get());
    ScriptedResponder script;
    script.When([&] { return dialog.VariantsDone() == 3 && Idle(dialog); },
                [&] { PostSpriteMessage(&dialog, SM_PICVIEW_NOTIFY, kPicViewPicked, 0, &dialog.View(2)); })
        .When([&] { return dialog.Chosen() == 2; },
              [&] {
                  FillHistory();
                  dialog.OnOK();
              });
    EXPECT_EQ(dialog.DoModal(), 2);
    ASSERT_TRUE(script.Done());
    EXPECT_TRUE(LayerIsOriginal());
    EXPECT_EQ(history_.Count(), historyBefore);
    EXPECT_EQ(boxes.texts, std::vector<std::u16string>{DialogText(u"errorStepUndone")});
}

TEST_F(EnhanceDialogTest, APickBeforeItsVariantIsComputedIsRunAtFullSizeAndStopsTheChain)
{
    CColorEnhanceDlg dialog;
    RECT r{0, 0, 0, 0};
    ASSERT_TRUE(dialog.Create(kColourEnhanceTemplateId, &r));
    const int historyBefore = history_.Count();
    ScriptDeadline deadline(dialog);
    ScriptedResponder script;
    int startedAtOk = 0;
    script.AtDepth(1, [&] {
        // The pick and OK are handled together, so that no report of the chain can come between
        // them however fast its runs are: the third variant is not computed yet.
        ASSERT_LT(dialog.RunsStarted(), 3);
        SpriteMessage pick{};
        pick.message = SM_PICVIEW_NOTIFY;
        pick.wparam = kPicViewPicked;
        pick.sender = &dialog.View(3);
        dialog.OnSpriteMessage(&pick);
        ASSERT_EQ(dialog.Chosen(), 3);
        startedAtOk = dialog.RunsStarted();
        dialog.OnOK();
    });
    EXPECT_EQ(dialog.DoModal(), 1);
    ASSERT_TRUE(script.Done());
    // The variant in flight ended, the chain took no further step, then the one full-size run.
    EXPECT_EQ(dialog.RunsStarted(), startedAtOk + 1);
    ScopedPixelBuffer source, expected;
    ASSERT_TRUE(AllocBgra16Buffer(source, Layer()->width, Layer()->height));
    std::memcpy(source->data, original_.data(), original_.size());
    ColorContrastParams block = ColourEnhanceContrastBlock();
    EXPECT_EQ(block.size, 8);
    EXPECT_EQ(block.amount, 150);
    CColorContrast contrast;
    contrast.source = source;
    contrast.destination = expected;
    contrast.params = &block;
    ASSERT_EQ(contrast.Run(), 1);
    EXPECT_TRUE(SameBytes(Layer(), expected));
    EXPECT_FALSE(LayerIsOriginal());
    ASSERT_EQ(history_.Count(), historyBefore + 1);
    EXPECT_EQ(std::u16string(history_.Steps().back().label), std::u16string(DialogText(u"PaintRGB")));
}

TEST_F(EnhanceDialogTest, CancelOkOnTheOriginalAndAFailedFullSizeRunLeaveTheLayerAsItWas)
{
    enum Way { kCancel, kOkOnOriginal, kFailedRun };
    for (const Way way : {kCancel, kOkOnOriginal, kFailedRun}) {
        SCOPED_TRACE(way == kCancel ? "cancel" : way == kOkOnOriginal ? "OK on the original" : "failed run");
        FailingFullSizeDlg dialog;
        RECT r{0, 0, 0, 0};
        ASSERT_TRUE(dialog.Create(kColourEnhanceTemplateId, &r));
        const int historyBefore = history_.Count();
        bool boxSeen = false;
        ScriptDeadline deadline(dialog);
        ScriptedResponder script;
        // The views' own notes of their fitted pictures are handled first: each would make the
        // others follow it.
        script.When([&] { return dialog.VariantsDone() == 3 && Idle(dialog) && window->PendingSpriteMessages() == 0; },
                    [&] {
                        // Zooming one view zooms the other three.
                        dialog.View(1).SetZoom(2.0);
                    })
            .When(
                [&] {
                    return dialog.View(0).Zoom() == 2.0 && dialog.View(2).Zoom() == 2.0 &&
                           dialog.View(3).Zoom() == 2.0;
                },
                [&] {
                    if (way == kFailedRun)
                        PostSpriteMessage(&dialog, SM_PICVIEW_NOTIFY, kPicViewPicked, 0, &dialog.View(3));
                })
            .When([&] { return dialog.Chosen() == (way == kFailedRun ? 3 : 0); },
                  [&] {
                      if (way == kCancel)
                          dialog.OnCancel();
                      else
                          dialog.OnOK();
                  });
        if (way == kFailedRun) {
            script.When([&] { return OpenMessageBox(window.get()) != nullptr; },
                        [&] {
                            CSMessageDlg* box = OpenMessageBox(window.get());
                            boxSeen = std::u16string(box->text) == DialogText(u"algorithmerror");
                            box->EndDialog(1);
                        });
        }
        EXPECT_EQ(dialog.DoModal(), 2);
        ASSERT_TRUE(script.Done());
        EXPECT_EQ(boxSeen, way == kFailedRun);
        EXPECT_TRUE(LayerIsOriginal());
        EXPECT_EQ(history_.Count(), historyBefore);
    }
}

}  // namespace
}  // namespace enhance_dialogs_test
