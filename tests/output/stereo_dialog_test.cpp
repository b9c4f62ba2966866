// The 3D photo dialog offscreen with real clicks: the anaglyph and side-by-side previews, the swap,
// a click that moves the matching window (kept inside the view) and searches under the busy
// indicator, and saving through a scripted file dialog, including a write that fails. Screenshots
// go to DV_SCREENSHOT_DIR (or the build's screenshots folder).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/app_test_support.h"
#include "app/contracts/services.h"
#include "app/editor_commands.h"
#include "formats/image_codec.h"
#include "formats/pixel_file.h"
#include "output/output.h"
#include "output/multi_photo.h"
#include "output/output_test_support.h"
#include "output/stereo_dialog.h"
#include "platform/file_dialog.h"
#include "support/toolkit_save_dialog.h"
#include "ui/dialog_test_support.h"
#include "ui/message_box.h"

namespace stereo_dialog_test {
namespace {

namespace fs = std::filesystem;

CSMessageDlg* OpenMessageBox(CRenderWindow* window)
{
    for (auto it = window->popupStack.rbegin(); it != window->popupStack.rend(); ++it)
        if (auto* box = dynamic_cast<CSMessageDlg*>(*it))
            return box;
    return nullptr;
}

// Random values on an 8-px grid, interpolated: every window of the scene is distinct.
uint8_t GridValue(int gx, int gy, int channel)
{
    uint32_t h = (static_cast<uint32_t>(gx) * 73856093u) ^ (static_cast<uint32_t>(gy) * 19349663u) ^
                 (static_cast<uint32_t>(channel) * 83492791u);
    h = (h ^ (h >> 13)) * 0x5bd1e995u;
    return static_cast<uint8_t>(h >> 24);
}

// The dialog is 762 x 541 pixels: a window larger than the shared dialog fixture's.
class StereoDialogTest : public RoutedWindowTest {
protected:
    // What this test installs as the program's services; nothing of it outlives the test.
    AppServices services;
    ServicesScope servicesScope{services};

protected:
    static constexpr int kWidth = 1000, kHeight = 700;
    static constexpr int kViewW = 600, kViewH = 400;

    void SetUp() override
    {
        UiTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(OpenRoutedWindow(kWidth, kHeight));
        // Two windows of one scene, the right one 12 px further right.
        ScopedPixelBuffer scene, view;
        ASSERT_TRUE(AllocBgra8Buffer(scene, 700, 480));
        for (int y = 0; y < 480; ++y)
            for (int x = 0; x < 700; ++x) {
                uint8_t* p = Bgra8PixelAddress(scene, x, y);
                for (int ch = 0; ch < 3; ++ch) {
                    const int gx = x / 8, gy = y / 8, fx = x % 8, fy = y % 8;
                    const int a = GridValue(gx, gy, ch), b = GridValue(gx + 1, gy, ch);
                    const int c = GridValue(gx, gy + 1, ch), d = GridValue(gx + 1, gy + 1, ch);
                    p[ch] = static_cast<uint8_t>(((a * (8 - fx) + b * fx) * (8 - fy) + (c * (8 - fx) + d * fx) * fy) / 64);
                }
                p[3] = 255;
            }
        ASSERT_TRUE(AllocBgra8Buffer(view, kViewW, kViewH));
        for (int shift : {0, 12}) {
            for (int y = 0; y < kViewH; ++y)
                std::memcpy(Bgra8PixelAddress(view, 0, y), Bgra8PixelAddress(scene, 30 + shift, 40 + y), kViewW * 4);
            ASSERT_TRUE(SaveBgra8Image(view, scratch_.path() / (shift ? "right.png" : "left.png"), false));
        }
    }
    void TearDown() override
    {
        SetFileDialogResponder({});
        window.reset();
        AnimationsEnabled = 1;
        UiTest::TearDown();
    }
    void Click(int x, int y)
    {
        for (QEvent::Type type : {QEvent::MouseMove, QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
            const Qt::MouseButtons held = type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton;
            QMouseEvent event(type, QPointF(x, y), QPointF(x, y),
                              type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, held, Qt::NoModifier);
            QCoreApplication::sendEvent(native, &event);
        }
    }
    void ClickAt(CSprite* sprite, POINT own)
    {
        POINT at;
        sprite->PointToWindow(&at, own);
        Click(at.x, at.y);
    }
    void ClickSprite(CSprite* sprite)
    {
        ASSERT_NE(sprite, nullptr);
        ClickAt(sprite, {sprite->Width() / 2, sprite->Height() / 2});
    }
    void ClickItem(C3DMergeDlg& dialog, int id)
    {
        PanelItem* item = dialog.panel.FindItem(id);
        ASSERT_NE(item, nullptr);
        ClickAt(&dialog.panel, {(item->rect.left + item->rect.right) / 2, (item->rect.top + item->rect.bottom) / 2});
    }
    void Shot(const char* name)
    {
        FrameAndPaint(*window, ++clock.now);
        ScopedPixelBuffer frame;
        ASSERT_TRUE(window->host().presenter().CopyFrame(frame));
        SaveOutputScreenshot(frame, name);
    }
    // Presented pixels inside a rectangle of the dialog that are not black.
    int LitPixels(C3DMergeDlg& dialog, RECT r)
    {
        FrameAndPaint(*window, ++clock.now);
        ScopedPixelBuffer frame;
        EXPECT_TRUE(window->host().presenter().CopyFrame(frame));
        RECT w;
        dialog.RectToWindow(&w, &r);
        int lit = 0;
        for (int y = w.top; y < w.bottom; ++y)
            for (int x = w.left; x < w.right; ++x) {
                const uint8_t* p = Bgra8PixelAddress(frame, x, y);
                lit += (p[0] | p[1] | p[2]) > 8 ? 1 : 0;
            }
        return lit;
    }
    fs::path LeftPath() const { return scratch_.path() / "left.png"; }
    fs::path RightPath() const { return scratch_.path() / "right.png"; }

    ScratchFolder scratch_;
};

TEST_F(StereoDialogTest, PreviewsSwapsAlignsByClickAndSavesThePair)
{
    C3DMergeDlg dialog;
    RECT r{0, 0, 0, 0};
    ASSERT_TRUE(dialog.Create(kStereoTemplateId, &r));
    ASSERT_TRUE(dialog.LoadViews(LeftPath(), RightPath()));
    EXPECT_EQ(dialog.offset.dx, -12);
    EXPECT_EQ(dialog.offset.dy, 0);
    EXPECT_EQ(dialog.halfWindow, 4);
    EXPECT_EQ(dialog.overlap, (RectI32{12, 0, kViewW, kViewH}));
    EXPECT_EQ(dialog.outputPath, scratch_.path() / "left.mpo");

    std::vector<FileDialogRequest> asked;
    const fs::path saved = scratch_.path() / "out" / "pair";
    fs::create_directories(saved.parent_path());
    SetFileDialogResponder([&](const FileDialogRequest& request, fs::path* chosen, int*) {
        asked.push_back(request);
        *chosen = saved;
        return OpenFileAnswer::kChosen;
    });
    PixelBuffer* const first = dialog.views[0];
    ScopedPixelBuffer anaglyph;
    ScriptedResponder script;
    script.AtDepth(1, [&] {
              EXPECT_EQ(dialog.mode, kStereoAnaglyph);
              EXPECT_TRUE(dialog.panel.FindItem(kStereoAnaglyphItem)->checked);
              EXPECT_FALSE(dialog.panel.FindItem(kStereoSideBySideItem)->checked);
              ASSERT_TRUE(dialog.CopyPreview(anaglyph));
              // The 588 x 400 overlap fitted into the preview area, which is wider.
              const RECT area = dialog.previewArea, d = dialog.displayRect;
              EXPECT_EQ(d.bottom - d.top, area.bottom - area.top);
              EXPECT_EQ(anaglyph->width, (kViewW - 12) * (area.bottom - area.top) / kViewH);
              EXPECT_EQ(d.left - area.left, (area.right - area.left - anaglyph->width) / 2);
              // Red from the left view, blue from the right one: the two differ where the views do.
              EXPECT_GT(LitPixels(dialog, d), (d.right - d.left) * (d.bottom - d.top) * 9 / 10);
              EXPECT_EQ(LitPixels(dialog, {area.left + 1, area.top, d.left - 1, area.bottom}), 0);
              Shot("stereo_anaglyph.png");
              ClickItem(dialog, kStereoSideBySideItem);
          })
        .When([&] { return dialog.mode == kStereoSideBySide; },
              [&] {
                  EXPECT_TRUE(dialog.panel.FindItem(kStereoSideBySideItem)->checked);
                  EXPECT_FALSE(dialog.panel.FindItem(kStereoAnaglyphItem)->checked);
                  ScopedPixelBuffer pair;
                  ASSERT_TRUE(dialog.CopyPreview(pair));
                  EXPECT_EQ(pair->width, 2 * (dialog.displayRect.right - dialog.displayRect.left));
                  Shot("stereo_side_by_side.png");
                  ClickItem(dialog, kStereoSwapItem);
              })
        .When([&] { return dialog.left != first; },
              [&] {
                  EXPECT_EQ(dialog.offset.dx, 12);
                  EXPECT_EQ(dialog.overlap, (RectI32{0, 0, kViewW - 12, kViewH}));
                  ClickItem(dialog, kStereoSwapItem);
              })
        .When([&] { return dialog.left == first; },
              [&] {
                  EXPECT_EQ(dialog.offset.dx, -12);
                  EXPECT_EQ(dialog.offset.dy, 0);
                  EXPECT_EQ(dialog.right, dialog.views[1].get());
                  ClickItem(dialog, kStereoAnaglyphItem);
              })
        .When([&] { return dialog.mode == kStereoAnaglyph; },
              [&] {
                  // A click at the inner rectangle's top-left corner: the window is moved into the
                  // view, and the search finds the same shift there.
                  const RECT inner = dialog.InnerDisplayRect();
                  ClickAt(&dialog, {inner.left, inner.top});
              })
        .When([&] { return dialog.searches == 2; },
              [&] {
                  const RECT d = dialog.displayRect;
                  const int x = (dialog.InnerDisplayRect().left - d.left) * (kViewW - 12) / (d.right - d.left) + 12;
                  const int y = (dialog.InnerDisplayRect().top - d.top) * kViewH / (d.bottom - d.top);
                  EXPECT_EQ(dialog.searchWindow, StereoWindowAt(x, y, 4, kViewW, kViewH));
                  EXPECT_EQ(dialog.offset.dx, -12);
                  EXPECT_EQ(dialog.offset.dy, 0);
                  EXPECT_EQ(window->busyIndicator.visible.load(), 0);
                  // Outside the inner rectangle a click aligns nothing.
                  ClickAt(&dialog, {d.left + 1, d.top + 1});
                  EXPECT_EQ(dialog.searches, 2);
                  ClickSprite(dialog.GetControl(1));
              });
    EXPECT_EQ(dialog.DoModal(), 1);
    EXPECT_TRUE(script.Done()) << "steps acted: " << script.Acted();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].kind, FileDialogKind::kSave);
    EXPECT_EQ(asked[0].suggested, scratch_.path() / "left.mpo");
    EXPECT_NE(asked[0].filters.find(u"*.mpo"), std::u16string::npos);
    // The default extension is added; the file is the pair cropped to the overlap.
    const fs::path file = saved.string() + ".mpo";
    ASSERT_TRUE(fs::exists(file));
    ScopedPixelBuffer image1;
    ASSERT_TRUE(DecodeWithSystemCodec(file, image1));
    EXPECT_EQ(image1->width, kViewW - 12);
    EXPECT_EQ(image1->height, kViewH);
}

TEST_F(StereoDialogTest, AFailedWriteIsToldAndLeavesNoFile)
{
    C3DMergeDlg dialog;
    RECT r{0, 0, 0, 0};
    ASSERT_TRUE(dialog.Create(kStereoTemplateId, &r));
    ASSERT_TRUE(dialog.LoadViews(LeftPath(), RightPath()));
    const fs::path target = scratch_.path() / "missing-folder" / "pair.mpo";
    SetFileDialogResponder([&](const FileDialogRequest&, fs::path* chosen, int*) {
        *chosen = target;
        return OpenFileAnswer::kChosen;
    });
    std::u16string told;
    ScriptedResponder boxes;
    boxes.When([&] { return OpenMessageBox(window.get()) != nullptr; },
               [&] {
                   CSMessageDlg* box = OpenMessageBox(window.get());
                   told = box->text;
                   ClickSprite(box->GetControl(1));
               });
    ScriptedResponder script;
    script.AtDepth(1, [&] { ClickSprite(dialog.GetControl(1)); });
    EXPECT_EQ(dialog.DoModal(), 1);
    EXPECT_TRUE(boxes.Done());
    EXPECT_NE(told.find(u"pair.mpo"), std::u16string::npos);
    EXPECT_FALSE(fs::exists(target));
    EXPECT_FALSE(fs::exists(target.parent_path()));
}

// Under the toolkit's own dialog (ctest output_toolkit_file_dialog), "good4" typed where good4.mpo
// exists asks about that file; No leaves it as it was.
TEST_F(StereoDialogTest, ToolkitFileDialogAsksBeforeReplacingTheNameItWrites)
{
    if (!test_support::ToolkitFileDialogRun())
        GTEST_SKIP() << "runs in a process with the widget application (ctest output_toolkit_file_dialog)";
    C3DMergeDlg dialog;
    RECT r{0, 0, 0, 0};
    ASSERT_TRUE(dialog.Create(kStereoTemplateId, &r));
    ASSERT_TRUE(dialog.LoadViews(LeftPath(), RightPath()));
    const fs::path existing = scratch_.path() / "good4.mpo";
    std::ofstream(existing) << "kept";
    test_support::ToolkitSaveDialogUser user({{"good4"}});
    ScriptedResponder script;
    script.AtDepth(1, [&] { ClickSprite(dialog.GetControl(1)); });
    EXPECT_EQ(dialog.DoModal(), 1);
    EXPECT_TRUE(script.Done());
    ASSERT_EQ(user.seen.size(), 1u);
    EXPECT_FALSE(user.seen[0].stuck);
    EXPECT_EQ(user.seen[0].proposed.toStdString(), "left.mpo");
    EXPECT_EQ(fs::path(user.seen[0].folder.toStdString()), scratch_.path());
    EXPECT_EQ(user.seen[0].questions.size(), 1);
    for (const QString& question : user.seen[0].questions)
        EXPECT_TRUE(question.startsWith(QStringLiteral("good4.mpo "))) << question.toStdString();
    EXPECT_EQ(ReadBytes(existing), (std::vector<uint8_t>{'k', 'e', 'p', 't'}));
}

TEST_F(StereoDialogTest, ViewsThatCannotBePairedAreRefused)
{
    ScopedPixelBuffer small;
    ASSERT_TRUE(AllocBgra8Buffer(small, kViewW, kViewH - 1));
    std::memset(small->data, 90, static_cast<size_t>(small->byteCount));
    ASSERT_TRUE(SaveBgra8Image(small, scratch_.path() / "small.png", false));
    C3DMergeDlg a, b;
    EXPECT_FALSE(a.LoadViews(LeftPath(), scratch_.path() / "small.png"));
    EXPECT_FALSE(b.LoadViews(LeftPath(), scratch_.path() / "nothing.png"));
    // Without views the dialog does not open.
    C3DMergeDlg empty;
    RECT r{0, 0, 0, 0};
    ASSERT_TRUE(empty.Create(kStereoTemplateId, &r));
    EXPECT_EQ(empty.DoModal(), 0);
}

TEST_F(StereoDialogTest, TheCommandsTakeThePhotosChosenTogetherAndOpenTheirDialogs)
{
    InstallOutput(services);
    for (int command : {kMultiNoiseReductionCommand, cmd::kMultiHdr, cmd::kMulti3D})
        ASSERT_TRUE(Services().IsEditorCommandRegistered(command)) << command;
    ASSERT_TRUE(Services().multiPhotoCommand);
    std::vector<fs::path> answers{LeftPath(), RightPath()};
    int asked = 0;
    SetFileDialogResponder([&](const FileDialogRequest& request, fs::path*, int*) {
        ++asked;
        if (request.kind != FileDialogKind::kOpenMany || answers.empty())
            return OpenFileAnswer::kCancelled;
        *request.files = answers;
        return OpenFileAnswer::kChosen;
    });
    auto openDialog = [&]() -> C3DMergeDlg* {
        for (CSprite* popup : window->popupStack)
            if (auto* dialog = dynamic_cast<C3DMergeDlg*>(popup))
                return dialog;
        return nullptr;
    };
    StereoOffset found{99, 99};
    ScriptedResponder script;
    script.When([&] { return openDialog() != nullptr; },
                [&] {
                    found = openDialog()->offset;
                    ClickSprite(openDialog()->GetControl(2));
                });
    CEditorCommands commands;
    EXPECT_TRUE(commands.Dispatch(cmd::kMulti3D));
    EXPECT_TRUE(script.Done());
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(found.dx, -12);
    EXPECT_EQ(found.dy, 0);

    // One photo chosen: each command says how many it needs, in a box over the window.
    answers = {LeftPath()};
    const struct {
        int command;
        const char16_t* key;
    } single[] = {{cmd::kMultiHdr, u"2or3photo"}, {kMultiNoiseReductionCommand, u"2photoatleast"}};
    for (const auto& k : single) {
        std::u16string told;
        ScriptedResponder boxes;
        boxes.When([&] { return OpenMessageBox(window.get()) != nullptr; },
                   [&] {
                       told = OpenMessageBox(window.get())->text;
                       ClickSprite(OpenMessageBox(window.get())->GetControl(1));
                   });
        EXPECT_TRUE(commands.Dispatch(k.command));
        EXPECT_TRUE(boxes.Done());
        EXPECT_EQ(told, Resources.Text(k.key));
    }
    // A cancelled file dialog does nothing.
    answers.clear();
    EXPECT_TRUE(commands.Dispatch(kMultiNoiseReductionCommand));
    EXPECT_EQ(OpenMessageBox(window.get()), nullptr);
    SetFileDialogResponder(nullptr);
}

}  // namespace
}  // namespace stereo_dialog_test
