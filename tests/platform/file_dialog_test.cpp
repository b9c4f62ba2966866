// The open-file dialog's filter text, the dialog's refusal in a session without widgets, the names
// a save dialog proposes and completes, and the focus handed back to the program's window after it.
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
#include <fstream>

#include "support/toolkit_save_dialog.h"
#include "support/wait_until.h"

#include "core/text16.h"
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

TEST(FileDialog, TheTypeOfAnExtensionIsTheEntryThatNamesIt)
{
    const std::u16string filters = u"PNG image (*.png *.PNG);;JPEG image (*.jpg *.jpeg *.JPG *.JPEG);;"
                                   u"TIFF image (*.tif *.tiff);;All files (*)";
    struct Case {
        std::u16string extension;
        int expected;
    };
    const Case cases[] = {
        {u".png", 0}, {u"jpeg", 1}, {u".JPEG", 1}, {u".TiFf", 2},
        // Not an extension the list names, nor part of one, nor the wildcard entry.
        {u".jp", 0}, {u".tiffx", 0}, {u"", 0}, {u".", 0}, {u"*", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FilterIndexOfExtension(filters, c.extension), c.expected) << Utf16ToUtf8(c.extension);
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

// A save's type is its filter's first extension: a proposed name keeps every part of itself and
// ends in it, and an answer that does not end in an extension the list offers takes the type
// chosen in the dialog, dots at its end dropped.
TEST(FileDialog, SaveNamesKeepEveryPartAndTakeTheChosenTypesExtension)
{
    struct Case {
        const char16_t* filters;
        std::filesystem::path suggested, proposed;
        int chosenType;
        std::filesystem::path answer, saved;
    };
    const std::u16string pngTif = u"PNG image (*.png);;TIFF image (*.tif *.tiff)";
    const std::u16string pngPsd = u"PNG image (*.png);;PSD document (*.psd)";
    const Case cases[] = {
        {pngTif.c_str(), "/d/holiday.2024", "/d/holiday.2024.png", 0, "/d/good4", "/d/good4.png"},
        {pngTif.c_str(), "/d/x.v2", "/d/x.v2.png", 1, "/d/flat", "/d/flat.tif"},
        {u"JPEG image (*.jpg *.jpeg)", "/d/IMG.2024", "/d/IMG.2024.jpg", 0, "/d/holiday.", "/d/holiday.jpg"},
        {u"JPEG image (*.jpg *.jpeg)", "/d/IMG", "/d/IMG.jpg", 0, "/d/good4.v2", "/d/good4.v2.jpg"},
        {pngTif.c_str(), "/d/a", "/d/a.png", 0, "/d/good4.v2", "/d/good4.v2.png"},
        {pngTif.c_str(), "/d/a", "/d/a.png", 1, "/d/good4.", "/d/good4.tif"},
        {pngTif.c_str(), "/d/a", "/d/a.png", 0, "/d/flat.TIFF..", "/d/flat.TIFF"},
        {u"Project (*.ovoc)", "/d/x.v2", "/d/x.v2.ovoc", 0, "/d/.plan", "/d/.plan.ovoc"},
        {u"Stereo photos (*.mpo)", "/d/left.MPO", "/d/left.MPO", 0, "/d/pair.2024", "/d/pair.2024.mpo"},
        {u"Scheme (*.ovscm *.OVSCM)", "/d/", "/d/", 0, "/d/x.OVSCM", "/d/x.OVSCM"},
        {pngPsd.c_str(), "Sticker", "Sticker.png", 1, "/d/cut", "/d/cut.psd"},
        {u"Anything (*)", "/d/notes", "/d/notes", 0, "/d/notes", "/d/notes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer.string());
        std::filesystem::path proposed;
        SetFileDialogResponder([&](const FileDialogRequest& request, std::filesystem::path* chosen, int* index) {
            proposed = request.suggested;
            *chosen = c.answer;
            *index = c.chosenType;
            return OpenFileAnswer::kChosen;
        });
        std::filesystem::path saved;
        int type = 0;
        EXPECT_EQ(AskSaveFileName(c.filters, c.suggested, &saved, &type), OpenFileAnswer::kChosen);
        SetFileDialogResponder({});
        EXPECT_EQ(proposed, c.proposed);
        EXPECT_EQ(saved, c.saved);
        EXPECT_EQ(type, c.chosenType);
    }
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

// The toolkit's own save dialog: the name field shows the proposal whole, a name typed without an
// extension of the type ("good4.v2", "holiday.") takes the chosen type's, and the question about
// replacing a file names the file that will be written.
TEST(FileDialogUnderX11, TheSaveDialogAsksAboutTheNameItWillWrite)
{
    if (!std::getenv("DV_XVFB"))
        GTEST_SKIP() << "runs under Xvfb";
    ASSERT_TRUE(InitUiApplication(0, nullptr, true));
    const std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                         ("dv-save-names-" + std::to_string(QCoreApplication::applicationPid()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    for (const char* existing : {"good4.jpg", "holiday.png", "holiday..png", "x.OVSCM", "good4.v2.png"})
        std::ofstream(folder / existing) << "kept";
    using Turn = test_support::ToolkitSaveDialogUser::Turn;
    struct Case {
        const char16_t* filters;
        const char* suggested;
        Turn turn;
        const char* proposed;  // the name field as the dialog opens
        const char* asked;     // the file the question names, or nothing
        const char* saved;     // the answer, or nothing when cancelled
        int type;
    };
    const Case cases[] = {
        {u"JPEG image (*.jpg *.jpeg)", "shot", {"good4"}, "shot.jpg", "good4.jpg", nullptr, 0},
        {u"PNG image (*.png);;TIFF image (*.tif *.tiff)", "holiday.2024", {}, "holiday.2024.png", nullptr,
         "holiday.2024.png", 0},
        {u"PNG image (*.png);;PSD document (*.psd)", "Sticker", {"cut", 1}, "Sticker.png", nullptr, "cut.psd", 1},
        {u"PNG image (*.png)", "holiday", {"holiday.", -1, true}, "holiday.png", "holiday.png", "holiday.png", 0},
        {u"PNG image (*.png);;TIFF image (*.tif *.tiff)", "shot", {"good4.v2"}, "shot.png", "good4.v2.png", nullptr, 0},
        {u"Scheme (*.ovscm *.OVSCM)", "", {"x.OVSCM", -1, true}, "", "x.OVSCM", "x.OVSCM", 0},
        // A proposal in the spelling of the photo it comes from stays so: the type's own spelling
        // would name another file.
        {u"JPEG image (*.jpg *.jpeg)", "IMG_0010.JPG", {}, "IMG_0010.JPG", nullptr, "IMG_0010.JPG", 0},
        {u"JPEG image (*.jpg *.jpeg)", "photo.Jpeg", {}, "photo.Jpeg", nullptr, "photo.Jpeg", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.turn.typed.toStdString() + " at " + c.suggested);
        test_support::ToolkitSaveDialogUser user({c.turn});
        std::filesystem::path saved = "/kept";
        int type = 0;
        const OpenFileAnswer answer = AskSaveFileName(c.filters, folder / c.suggested, &saved, &type);
        ASSERT_EQ(user.seen.size(), 1u);
        const auto& seen = user.seen.front();
        EXPECT_FALSE(seen.stuck);
        EXPECT_EQ(seen.proposed.toStdString(), c.proposed);
        EXPECT_EQ(std::filesystem::path(seen.folder.toStdString()), folder);
        if (c.asked) {
            EXPECT_EQ(seen.questions.size(), 1);
            for (const QString& question : seen.questions)
                EXPECT_TRUE(question.startsWith(QString::fromUtf8(c.asked) + QStringLiteral(" "))) << question.toStdString();
        } else {
            EXPECT_TRUE(seen.questions.isEmpty()) << seen.questions.join(u'|').toStdString();
        }
        if (c.saved) {
            EXPECT_EQ(answer, OpenFileAnswer::kChosen);
            EXPECT_EQ(saved, folder / c.saved);
            EXPECT_EQ(type, c.type);
        } else {
            EXPECT_EQ(answer, OpenFileAnswer::kCancelled);
            EXPECT_EQ(saved, "/kept");
        }
    }
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace file_dialog_test
