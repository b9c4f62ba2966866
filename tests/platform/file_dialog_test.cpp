// The open-file dialog's filter text, the dialog's refusal in a session without widgets, and the
// focus handed back to the program's window after it.
#include "platform/file_dialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QTimer>
#include <QWindow>

#include <cstdlib>
#include <filesystem>

#include "support/wait_until.h"

#include "platform/ui_application.h"

namespace file_dialog_test {
namespace {

TEST(FileDialog, FilterListsEveryExtensionInBothCases)
{
    struct Case {
        const char* what;
        std::u16string name;
        std::vector<std::u16string> extensions;
        std::u16string expected;
    };
    const Case cases[] = {
        {"plain", u"All files", {u"jpg", u"png"}, u"All files (*.jpg *.JPG *.png *.PNG)"},
        {"mixed case in", u"Pictures", {u"Tif", u"RW2"}, u"Pictures (*.tif *.TIF *.rw2 *.RW2)"},
        {"no letters", u"Numbers", {u"123"}, u"Numbers (*.123)"},
        {"name that would end the filter", u"All (supported); files", {u"gif"}, u"All supported files (*.gif *.GIF)"},
        {"no extensions", u"Anything", {}, u"Anything (*)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BuildOpenFileFilter(c.name, c.extensions), c.expected) << c.what;
}

TEST(FileDialog, WithoutTheWidgetApplicationNoDialogIsShown)
{
    ASSERT_TRUE(InitUiApplication());
    std::filesystem::path chosen = "/kept";
    EXPECT_EQ(AskOpenFileName(u"Pictures (*.png)", &chosen), OpenFileAnswer::kUnavailable);
    EXPECT_EQ(chosen, "/kept");
}

TEST(FileDialog, AScriptedResponderAnswersEveryKindOfDialog)
{
    std::vector<FileDialogRequest> asked;
    SetFileDialogResponder([&](const FileDialogRequest& request, std::filesystem::path* chosen, int* index) {
        asked.push_back(request);
        if (request.kind == FileDialogKind::kFolder)
            return OpenFileAnswer::kCancelled;
        if (request.kind == FileDialogKind::kOpenMany && request.filters == u"Many") {
            *request.files = {"/in/a.jpg", "/in/b.jpg"};
            return OpenFileAnswer::kChosen;
        }
        *chosen = request.kind == FileDialogKind::kSave ? "/out/photo.png" : "/in/photo.jpg";
        *index = 1;
        return OpenFileAnswer::kChosen;
    });
    std::filesystem::path saved = "/kept", opened, folder = "/kept";
    int filterIndex = 0;
    EXPECT_EQ(AskSaveFileName(u"JPEG (*.jpg);;PNG (*.png)", "/out/photo.jpg", &saved, &filterIndex),
              OpenFileAnswer::kChosen);
    EXPECT_EQ(AskOpenFileName(u"Pictures (*.jpg)", &opened), OpenFileAnswer::kChosen);
    EXPECT_EQ(AskFolderName("/start", &folder), OpenFileAnswer::kCancelled);
    // A multiple selection takes every file the responder lists, or its one answer.
    std::vector<std::filesystem::path> many, one;
    EXPECT_EQ(AskOpenFileNames(u"Many", &many), OpenFileAnswer::kChosen);
    EXPECT_EQ(AskOpenFileNames(u"One", &one), OpenFileAnswer::kChosen);
    SetFileDialogResponder({});
    EXPECT_EQ(many, (std::vector<std::filesystem::path>{"/in/a.jpg", "/in/b.jpg"}));
    EXPECT_EQ(one, std::vector<std::filesystem::path>{"/in/photo.jpg"});
    EXPECT_EQ(saved, "/out/photo.png");
    EXPECT_EQ(filterIndex, 1);
    EXPECT_EQ(opened, "/in/photo.jpg");
    EXPECT_EQ(folder, "/kept") << "a cancelled dialog leaves the answer untouched";
    ASSERT_EQ(asked.size(), 5u);
    EXPECT_EQ(asked[0].kind, FileDialogKind::kSave);
    EXPECT_EQ(asked[0].suggested, "/out/photo.jpg");
    EXPECT_EQ(asked[2].suggested, "/start");
}

// Run under Xvfb without a window manager (file_dialog_under_xvfb), where nothing hands the focus
// back by itself once the dialog is gone.
TEST(FileDialogUnderX11, TheWindowThatHadTheFocusHasItAgainAfterTheDialog)
{
    if (!std::getenv("DV_XVFB"))
        GTEST_SKIP() << "runs under Xvfb";
    ASSERT_TRUE(InitUiApplication(0, nullptr, true));
    const auto pump = [] { QCoreApplication::processEvents(QEventLoop::AllEvents, 20); };
    QWindow window;
    window.resize(300, 200);
    window.show();
    window.requestActivate();
    ASSERT_TRUE(test_support::WaitUntil([&] { return QGuiApplication::focusWindow() == &window; },
                                        test_support::kDefaultWaitMs, pump));

    // Inside the dialog's own loop: once it holds the focus, Cancel; after the deadline, Cancel anyway.
    bool dialogHadFocus = false;
    QElapsedTimer waited;
    waited.start();
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        dialogHadFocus = dialog->windowHandle() && QGuiApplication::focusWindow() == dialog->windowHandle();
        if (dialogHadFocus || waited.elapsed() > test_support::kDefaultWaitMs)
            dialog->reject();
    });
    poll.start();
    std::filesystem::path chosen = "/kept";
    EXPECT_EQ(AskOpenFileName(u"Pictures (*.png)", &chosen), OpenFileAnswer::kCancelled);
    poll.stop();
    EXPECT_EQ(chosen, "/kept");
    ASSERT_TRUE(dialogHadFocus) << "the dialog never took the focus: nothing to hand back";
    EXPECT_TRUE(test_support::WaitUntil([&] { return QGuiApplication::focusWindow() == &window; },
                                        test_support::kDefaultWaitMs, pump));
}

}  // namespace
}  // namespace file_dialog_test
