// Vivid colour, image size and content-aware resize as the window shows them at 1024 x 768: once
// their runs are over, no part of them is an empty black box (their progress bars have nothing to
// show between runs).
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "core/pixel_buffer.h"
#include "dialogs/content_resize_dialog.h"
#include "dialogs/enhance_dialogs.h"
#include "dialogs/image_size_dialog.h"
#include "tests/dialogs/filter_dialog_fixture.h"
#include "ui/render_window.h"

namespace empty_box_test {
namespace {

constexpr int kScreenWidth = 1024;
constexpr int kScreenHeight = 768;
// Smaller black areas are lines and letters.
constexpr int kBoxMinWidth = 12;
constexpr int kBoxMinHeight = 4;

class EmptyBoxTest : public FilterDialogTest {
protected:
    void SetUp() override
    {
        FilterDialogTest::SetUp();
        window.reset();
        ASSERT_NO_FATAL_FAILURE(OpenRoutedWindow(kScreenWidth, kScreenHeight));
        services.dialogWorkspace = [this] {
            return DialogWorkspace{&doc_, &history_, RECT{0, 0, kScreenWidth, kScreenHeight}};
        };
    }

    // The black boxes of at least kBoxMinWidth x kBoxMinHeight pixels inside the dialog as the
    // window composes it, outside `pictures` (dialog coordinates), each as "left,top wxh" in the
    // window (the first rows of each).
    std::vector<std::string> BlackBoxes(CDialogSprite& dialog, const std::vector<RECT>& pictures)
    {
        dialog.dirty = 1;
        window->RenderFrame(1);
        ScopedPixelBuffer frame;
        if (!window->CopyBackBuffer(frame)) {
            ADD_FAILURE() << "no frame";
            return {};
        }
        RECT r = dialog.rect.Load();
        r.left = std::max<int>(r.left, 0);
        r.top = std::max<int>(r.top, 0);
        r.right = std::min<int>(r.right, frame->width);
        r.bottom = std::min<int>(r.bottom, frame->height);
        const int w = r.right - r.left;
        const RECT at = dialog.rect.Load();
        auto black = [&](int x, int y) {
            for (const RECT& p : pictures)
                if (x - at.left >= p.left && x - at.left < p.right && y - at.top >= p.top && y - at.top < p.bottom)
                    return false;
            const uint8_t* p = Bgra8PixelAddress(frame, x, y);
            return p[0] == 0 && p[1] == 0 && p[2] == 0;
        };
        // run[x]: black pixels ending at x on this row; rows[x]: rows in a row whose run there
        // reaches the width.
        std::vector<int> run(w), rows(w);
        std::vector<std::string> found;
        for (int y = r.top; y < r.bottom; ++y)
            for (int i = 0; i < w; ++i) {
                run[i] = black(r.left + i, y) ? (i > 0 ? run[i - 1] : 0) + 1 : 0;
                rows[i] = run[i] >= kBoxMinWidth ? rows[i] + 1 : 0;
                if (rows[i] == kBoxMinHeight && (i + 1 == w || !black(r.left + i + 1, y)))
                    found.push_back(std::to_string(r.left + i + 1 - run[i]) + "," +
                                    std::to_string(y + 1 - kBoxMinHeight) + " " + std::to_string(run[i]) + "x" +
                                    std::to_string(kBoxMinHeight) + "+");
            }
        return found;
    }

    // Opens the dialog, waits until `settled`, then looks for black boxes and cancels.
    std::vector<std::string> BoxesOnceSettled(CAlgorithmDialog& dialog, int templateId,
                                              const std::function<bool()>& settled,
                                              const std::function<std::vector<RECT>()>& pictures = {})
    {
        RECT r{0, 0, 0, 0};
        if (!dialog.Create(templateId, &r)) {
            ADD_FAILURE() << "template " << templateId << " did not open";
            return {};
        }
        std::vector<std::string> boxes;
        ScriptDeadline deadline(dialog);
        ScriptedResponder script;
        script.When([&] { return ModalDialogDepth.load() == 1 && Idle(dialog) && settled(); },
                    [&] {
                        boxes = BlackBoxes(dialog, pictures ? pictures() : std::vector<RECT>{});
                        dialog.OnCancel();
                    });
        EXPECT_EQ(dialog.DoModal(), 2);
        EXPECT_TRUE(script.Done());
        return boxes;
    }
};

std::string Joined(const std::vector<std::string>& boxes)
{
    std::string out;
    for (const std::string& box : boxes)
        out += (out.empty() ? "" : "; ") + box;
    return out;
}

TEST_F(EmptyBoxTest, NoDialogShowsAnEmptyBlackBoxBetweenRuns)
{
    {
        CColorEnhanceDlg dialog;
        const auto boxes =
            BoxesOnceSettled(dialog, kColourEnhanceTemplateId, [&] { return dialog.VariantsDone() == 3; });
        EXPECT_TRUE(boxes.empty()) << "vivid colour: " << Joined(boxes);
    }
    {
        CImageSizeDlg dialog;
        const auto boxes = BoxesOnceSettled(dialog, kImageSizeTemplateId, [] { return true; });
        EXPECT_TRUE(boxes.empty()) << "image size: " << Joined(boxes);
    }
    {
        CContentResizeDlg dialog;
        // Right of the separator the preview shows the picture on black.
        const auto boxes = BoxesOnceSettled(
            dialog, kContentResizeTemplateId, [&] { return !dialog.Analysing() && dialog.ShownWidth() == 24; },
            [&] {
                const RECT separator = dialog.GetControl(1057)->rect.Load();
                return std::vector<RECT>{{separator.right, 0, dialog.width, dialog.height}};
            });
        EXPECT_TRUE(boxes.empty()) << "content-aware resize: " << Joined(boxes);
    }
}

}  // namespace
}  // namespace empty_box_test
