// The application object: the process-wide objects' teardown order, the failures told before the
// main window shows or after it has gone, a damaged config.dat, and the command line.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

#include <algorithm>
#include <random>

#include "app/application.h"
#include "app/contracts/application_data.h"
#include "app/contracts/temp_files.h"
#include "app/crash_recovery.h"
#include "app/edit_page.h"
#include "app/main_window.h"
#include "app/main_window_box.h"
#include "app/plugin_exchange.h"
#include "app_test_support.h"
#include "core/algorithm_thread.h"
#include "core/program_folders.h"
#include "core/text16.h"
#include "formats/image_list.h"
#include "formats/pixel_file.h"
#include "ui/dialog_test_support.h"
#include "ui/message_box.h"
#include "ui/resource_manager.h"
#include "ui/settings_store.h"
#include "ui/text_format.h"

namespace application_test {
namespace {

size_t IndexIn(const std::vector<std::string>& log, const std::string& name)
{
    return static_cast<size_t>(std::find(log.begin(), log.end(), name) - log.begin());
}

// The system's message box waiting for an answer, if any.
QMessageBox* OpenSystemBox()
{
    return qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
}

// A box as the user met it: its words, whether it was on the screen, and what the main window was
// doing meanwhile.
struct ToldBox {
    std::u16string text;
    bool shown = false;
    bool windowExisted = false;  // its native window, that is
    bool windowReady = false;
};

// Answers every system message box with its OK button, keeping what each said.
void AnswerSystemBoxes(ScriptedResponder& responder, std::vector<ToldBox>* told)
{
    responder.When([] { return OpenSystemBox() != nullptr; },
                   [&responder, told] {
                       QMessageBox* box = OpenSystemBox();
                       COrvelleDlg* window = MainWindow();
                       const bool exists = window && window->host().IsWindow();
                       told->push_back({box->text().toStdU16String(), box->isVisible(), exists,
                                        exists && window->ready.load() != 0});
                       box->button(QMessageBox::Ok)->click();
                       AnswerSystemBoxes(responder, told);
                   });
}

// The process-wide state a run of the program leaves, reset around each test: the temporary
// folder a run opened lived in that test's scratch home, which went with it, and the application
// data named that home's config.dat. Without this a test passes or fails by the one run before it.
class FreshProcessState : public ::testing::Test {
protected:
    void SetUp() override { Reset(); }
    void TearDown() override { Reset(); }

private:
    static void Reset()
    {
        DeleteTempFiles();
        ProcessTempFolder().Close();
        Resources.SetMessageSink(nullptr);
        FreeApplicationData();
    }
};
using ProcessObjectsTest = FreshProcessState;
using ApplicationTest = FreshProcessState;

}  // namespace

// Each test runs in a process of its own, so the real objects of this process can be torn down.
TEST_F(ProcessObjectsTest, TearsDownInTheReverseOfTheTableAndFreesEachObject)
{
    std::vector<std::string> log;
    {
        ProcessObjects objects;
        objects.teardownLog = &log;
        ASSERT_EQ(CurrentProcessObjects(), &objects);
        Resources.textTable.Add(u"title", u"Dorvantis Pro");
        Resources.textTable.Sort();
        ASSERT_TRUE(AlgorithmThread.Start(1));
        ScopedPixelBuffer icon;
        ASSERT_TRUE(AllocBgra8Buffer(icon, 16, 16));
        ASSERT_TRUE(AppendImageCopy(&MenuIcons(), icon));
        IndexedFolderRecord folder{};
        ASSERT_TRUE(MakeIndexedFolderRecord(u"/photos", &folder));
        AppData().config.indexedFolders.push_back(folder);
    }
    const std::vector<std::string> expected{"algorithm thread", "thumbnail loader locks", "resource manager",
                                            "LibRaw lock", "menu icons", "application data"};
    EXPECT_EQ(log, expected);
    // The resource manager goes after the loaders and before the application data.
    EXPECT_LT(IndexIn(log, "thumbnail loader locks"), IndexIn(log, "resource manager"));
    EXPECT_LT(IndexIn(log, "resource manager"), IndexIn(log, "application data"));
    EXPECT_FALSE(AlgorithmThread.IsStarted());
    EXPECT_FALSE(Resources.textTable.HasKey(u"title"));
    EXPECT_TRUE(AppData().config.indexedFolders.empty());
    EXPECT_EQ(CurrentProcessObjects(), nullptr);
    EXPECT_TRUE(MenuIcons().images.empty());
}

TEST_F(ApplicationTest, CommandLine)
{
    struct Case {
        std::vector<std::string> args;
        std::u16string file;
        std::vector<std::string> ignored;
    };
    const Case cases[] = {
        {{}, u"", {}},
        {{"o", "/pics/a.jpg"}, u"/pics/a.jpg", {}},
        {{"/pics/\xc3\xa9t\xc3\xa9.png"}, u"/pics/\u00e9t\u00e9.png", {}},
        {{"o", "/a.jpg", "extra"}, u"/a.jpg", {"extra"}},
        {{"o"}, u"", {"o"}},
        {{"/a.jpg", "/b.jpg"}, u"", {"/a.jpg", "/b.jpg"}},
        {{"-platform"}, u"", {"-platform"}},
        {{"image.jpg"}, u"image.jpg", {}},
        // A name is bytes: one that is not UTF-8 keeps them, escaped.
        {{"/p/bad\xe9name.jpg"}, u"/p/bad\xDCE9name.jpg", {}},
        {{"o", "/p/bad\xe9name.jpg"}, u"/p/bad\xDCE9name.jpg", {}},
    };
    for (const Case& c : cases) {
        const StartCommand command = ParseCommandLine(c.args);
        EXPECT_EQ(command.fileToOpen, c.file) << testing::PrintToString(c.args);
        EXPECT_EQ(command.ignored, c.ignored) << testing::PrintToString(c.args);
        EXPECT_EQ(command.pluginMode, 0) << testing::PrintToString(c.args);
    }
}

// The host's forms: the line is read whole, as the host wrote it.
TEST_F(ApplicationTest, PluginCommandLine)
{
    struct Case {
        std::vector<std::string> args;
        int mode;
        std::u16string path;
    };
    const Case cases[] = {
        {{"i0", "/tmp/x.raw"}, 1, u"/tmp/x.raw"},
        {{"i4", "/tmp/x.raw"}, 5, u"/tmp/x.raw"},
        {{"i2"}, 3, u""},
        {{"i5", "/tmp/x.raw"}, 6, u"/tmp/x.raw"},
        {{"ia", "/p"}, 'a' - 47, u"/p"},
        {{"i/", "/p"}, 0, u"/p"},
        // Blanks inside the path belong to it, however the shell split the line.
        {{"i1", "/host", "files/pic", "1.raw"}, 2, u"/host files/pic 1.raw"},
        {{"i0 /one/argument.raw"}, 1, u"/one/argument.raw"},
        {{"i0", "", "", "/after/blanks.raw"}, 1, u"/after/blanks.raw"},
        // A quoted path ends at its closing quote, or with the line.
        {{"i0", "\"/quoted path/x.raw\"", "tail"}, 1, u"/quoted path/x.raw"},
        {{"i0", "\"/open quote"}, 1, u"/open quote"},
        {{"\"i0\"", "/x"}, kPluginQuotedCommand, u""},
        {{"i0", "/p/\xc3\xa9.raw"}, 1, u"/p/\u00e9.raw"},
        {{"i0", "/p/bad\xe9name.raw"}, 1, u"/p/bad\xDCE9name.raw"},
    };
    for (const Case& c : cases) {
        const StartCommand command = ParseCommandLine(c.args);
        EXPECT_EQ(command.pluginMode, c.mode) << testing::PrintToString(c.args);
        EXPECT_EQ(command.pluginPath, c.path) << testing::PrintToString(c.args);
        EXPECT_TRUE(command.fileToOpen.empty()) << testing::PrintToString(c.args);
        EXPECT_TRUE(command.ignored.empty()) << testing::PrintToString(c.args);
        EXPECT_TRUE(command.refusal.empty()) << testing::PrintToString(c.args);
    }
    // 511 units fit the program's path field; one more is refused, never cut.
    const std::string fits = "/" + std::string(510, 'p');
    EXPECT_EQ(ParseCommandLine({"i0", fits}).pluginPath.size(), 511u);
    const StartCommand tooLong = ParseCommandLine({"i0", fits + "q"});
    EXPECT_NE(tooLong.refusal.find("511"), std::string::npos);
    EXPECT_EQ(tooLong.pluginMode, 0);
    EXPECT_TRUE(tooLong.pluginPath.empty());
}

// The whole road with a photo: start, page opened, close asked and answered Yes; config.dat then
// holds what the program changed, and the page's history and every other temporary file are gone.
TEST_F(ApplicationTest, ANormalCloseWritesConfigAndLeavesNoTemporaryFiles)
{
    ASSERT_TRUE(InitUiApplication(0, nullptr, true));
    ScratchFolder scratch;
    scratch.UseAsHome();
    ASSERT_TRUE(WriteSettingDword("Program", "Animation", 0));
    // The photo-fix wizard would open over the photo; this road is about closing.
    ASSERT_TRUE(WriteSettingDword("Editor", "AutoWizard", 0));
    ScopedPixelBuffer image;
    ASSERT_TRUE(AllocBgra8Buffer(image, 30, 20));
    std::memset(image->data, 90, static_cast<size_t>(image->byteCount));
    const std::filesystem::path photo = scratch.path() / "photo.png";
    ASSERT_TRUE(SaveBgra8Image(image, photo, false));

    ProcessObjects objects;
    COrvelleApp app;
    app.command.fileToOpen = PathToUtf16(photo);
    app.windowOptions.programFolder = DV_PROGRAM_DATA;
    app.windowOptions.maximise = false;
    std::filesystem::path historyFile;
    bool closedWithPageOpen = false;
    ScriptedResponder responder;
    responder
        .When([] { return MainWindow() && MainWindow()->GetActiveEditPage(); },
              [&] {
                  historyFile = MainWindow()->GetActiveEditPage()->History().Path();
                  AppData().config.root = u"/changed/root";
                  MainWindow()->host().PostMessage(WM_CLOSE, 0, 0);
              })
        .When([] { return MainWindow() && !MainWindow()->popupStack.empty(); }, [&] {
            auto* box = dynamic_cast<CSMessageDlg*>(MainWindow()->popupStack.back());
            ASSERT_NE(box, nullptr);
            closedWithPageOpen = MainWindow()->GetActiveEditPage() != nullptr;
            box->EndDialog(kMessageYesId);
        });
    EXPECT_EQ(app.InitInstance(), 1);
    EXPECT_TRUE(responder.Done());
    EXPECT_TRUE(closedWithPageOpen);
    EXPECT_EQ(MainWindow(), nullptr);
    ConfigContents saved;
    bool missing = true;
    EXPECT_EQ(ReadConfigFile(AppData().configPath, &saved, &missing), ConfigParse::Ok);
    EXPECT_FALSE(missing);
    EXPECT_EQ(saved.root, u"/changed/root");
    ASSERT_FALSE(historyFile.empty());
    EXPECT_FALSE(std::filesystem::exists(historyFile));
    size_t left = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(scratch.path()))
        left += entry.path().extension() == kTempSuffix ? 1 : 0;
    EXPECT_EQ(left, 0u);
}

// A main window that cannot start (here: no program data beside it) is told to the user; config.dat
// and the temporary files are still dealt with, and the exit code says the run failed.
TEST_F(ApplicationTest, AWindowThatCannotStartStillSavesAndExitsWithFailure)
{
    ASSERT_TRUE(InitUiApplication(0, nullptr, true));
    ScratchFolder scratch;
    scratch.UseAsHome();
    std::filesystem::create_directories(scratch.path() / "empty-program");
    std::vector<std::u16string> shown;
    Resources.SetMessageSink([&](const std::u16string& message) { shown.push_back(message); });
    ProcessObjects objects;
    COrvelleApp app;
    app.windowOptions.programFolder = scratch.path() / "empty-program";
    app.windowOptions.maximise = false;
    EXPECT_EQ(app.InitInstance(), 1);
    EXPECT_EQ(app.ExitInstance(), 1);
    Resources.SetMessageSink(nullptr);
    EXPECT_FALSE(shown.empty());
    EXPECT_TRUE(std::filesystem::exists(AppData().configPath));
    size_t left = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(scratch.path()))
        left += entry.path().extension() == kTempSuffix ? 1 : 0;
    EXPECT_EQ(left, 0u);
}

// What goes wrong while the program has no window to show it over (before the main window shows,
// after it has gone) is told in a box of its own, drawn on the screen, not only on standard error.
TEST_F(ApplicationTest, FailuresWithNoWindowToShowThemOverAreToldInABoxOfTheirOwn)
{
    ASSERT_TRUE(InitUiApplication(0, nullptr, true));
    struct Case {
        const char* name;
        std::function<void(ScratchFolder&, COrvelleApp&)> arrange;
        std::u16string told;  // the beginning of the box's words
        int ran;
        int exitCode;
        bool windowMade;  // the main window existed (still being made) when the box showed
        std::function<std::u16string(ScratchFolder&)> alsoTold = nullptr;  // words further in
    };
    // Where a run that ended unexpectedly left its list of pages to rebuild.
    const auto endedRun = [](ScratchFolder&) { return UserTempFolder() / "ended-run"; };
    const Case cases[] = {
        {"unusable data folder",
         [](ScratchFolder& scratch, COrvelleApp&) {
             // A data folder below a plain file can never be made, whoever runs the test.
             WriteBytes(scratch.path() / "plain", {1});
             setenv("XDG_DATA_HOME", (scratch.path() / "plain" / "data").c_str(), 1);
         },
         kInitDataFailedText, 0, 0, false},
        {"too little room for temporary files",
         [](ScratchFolder&, COrvelleApp& app) { app.requiredTempBytes = UINT64_MAX; },
         u"Not enough disk space to store temp files", 1, 1, true},
        {"too little room while the edits of a run that ended unexpectedly wait",
         [&](ScratchFolder& scratch, COrvelleApp& app) {
             const std::filesystem::path folder = endedRun(scratch);
             std::filesystem::create_directories(folder);
             std::vector<HistoryStep> steps(1);
             steps[0].kind = kStepDocument;
             steps[0].dataSize = 10;
             std::string error;
             ASSERT_TRUE(WriteCrashFile(folder / kCrashFileName, {{folder / "his1.ovtmp", &steps}}, &error)) << error;
             // Three gigabytes more than the disk has: the box says how much to free.
             app.requiredTempBytes = FreeBytesAt(folder) + (3ull << 30);
         },
         u"Not enough disk space to store temp files. The photos", 1, 1, true,
         [&](ScratchFolder& scratch) { return PathToUtf16(endedRun(scratch)); }},
        {"config.dat cannot be written at the end",
         [](ScratchFolder&, COrvelleApp&) {},
         Utf8ToUtf16(kConfigWriteFailedText), 1, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchFolder scratch;
        scratch.UseAsHome();
        if (c.ran)
            ASSERT_TRUE(WriteSettingDword("Program", "Animation", 0));
        ProcessObjects objects;
        UseSystemMessageBox();
        COrvelleApp app;
        app.windowOptions.programFolder = DV_PROGRAM_DATA;
        app.windowOptions.maximise = false;
        c.arrange(scratch, app);
        std::vector<ToldBox> told;
        ScriptedResponder closer;
        if (c.exitCode == 0 && c.ran == 1) {
            // Once the program runs, its data folder becomes a plain file, and it is closed.
            closer.When([] { return MainWindow() && MainWindow()->startupTicks >= 2 && !OpenMainWindowBox(); },
                        [&] {
                            const std::filesystem::path folder = UserDataFolder();
                            std::filesystem::rename(folder, scratch.path() / "moved");
                            WriteBytes(folder, {1});
                            MainWindow()->host().PostMessage(WM_CLOSE, 0, 0);
                        })
                .When([] { return OpenMainWindowBox() != nullptr; }, [] { OpenMainWindowBox()->EndDialog(kMessageYesId); });
        }
        ScriptedResponder answers;
        AnswerSystemBoxes(answers, &told);
        EXPECT_EQ(app.InitInstance(), c.ran);
        EXPECT_EQ(app.ExitInstance(), c.exitCode);
        Resources.SetMessageSink(nullptr);
        EXPECT_TRUE(closer.Done());
        EXPECT_EQ(MainWindow(), nullptr);
        ASSERT_EQ(told.size(), 1u);
        EXPECT_EQ(told[0].text.rfind(c.told, 0), 0u) << Utf16ToUtf8(told[0].text);
        if (c.alsoTold) {
            EXPECT_NE(told[0].text.find(c.alsoTold(scratch)), std::u16string::npos) << Utf16ToUtf8(told[0].text);
            // About three gigabytes to free, give or take what others wrote meanwhile.
            const size_t at = told[0].text.find(u"at least ");
            ASSERT_NE(at, std::u16string::npos) << Utf16ToUtf8(told[0].text);
            const long megabytes = std::stol(Utf16ToUtf8(told[0].text.substr(at + 9, 8)));
            EXPECT_GE(megabytes, 3000);
            EXPECT_LE(megabytes, 3200);
            // Nothing of the waiting edits went.
            EXPECT_TRUE(std::filesystem::exists(endedRun(scratch) / kCrashFileName));
        }
        EXPECT_TRUE(told[0].shown);
        EXPECT_EQ(told[0].windowExisted, c.windowMade);
        EXPECT_FALSE(told[0].windowReady);
        // A start that failed before the window wrote nothing of the user's.
        if (!c.ran)
            EXPECT_FALSE(std::filesystem::exists(scratch.path() / "config"));
        DeleteTempFiles();
        ProcessTempFolder().Close();
    }
}

// A config.dat that cannot be used no longer stops the start: the program starts with the default
// folders and says so once, over its shown window. One of random bytes is kept beside byte for
// byte; one that cannot be read (here a folder of that name, which stops root too) is left where
// and as it is, and the end of the run does not try to write over it. A settings file that is a
// link is told the same way, and neither read through nor written over.
TEST_F(ApplicationTest, AConfigThatCannotBeUsedIsToldOnceTheWindowShowsAndNeverLost)
{
    ASSERT_TRUE(InitUiApplication(0, nullptr, true));
    std::mt19937 random(11);
    std::vector<uint8_t> noise(4096);
    for (uint8_t& byte : noise)
        byte = static_cast<uint8_t>(random());
    noise[2] = 0x80;  // more than 256 favourites
    for (const int what : {0, 1, 2}) {
        const bool folderNamedSo = what == 1;
        const bool settingsLink = what == 2;
        SCOPED_TRACE(settingsLink    ? "a link in place of the settings"
                     : folderNamedSo ? "a folder named config.dat"
                                     : "random bytes");
        FreeApplicationData();
        ScratchFolder scratch;
        scratch.UseAsHome();
        ASSERT_TRUE(WriteSettingDword("Program", "Animation", 0));
        const std::filesystem::path folder = UserDataFolder();
        const std::filesystem::path config = folder / "config.dat";
        std::filesystem::create_directories(folder);
        const std::filesystem::path settings = UserSettings().UserFile();
        const std::vector<uint8_t> settingsBytes = ReadBytes(settings);
        if (settingsLink) {
            // Settings of the user's kept elsewhere: not read through the link, not written over.
            std::filesystem::rename(settings, scratch.path() / "elsewhere");
            std::filesystem::create_symlink(scratch.path() / "elsewhere", settings);
        } else if (folderNamedSo) {
            std::filesystem::create_directory(config);
            WriteBytes(config / "inside", noise);
        } else {
            WriteBytes(config, noise);
        }
        TakeSettingsNotices();

        ProcessObjects objects;
        UseSystemMessageBox();
        COrvelleApp app;
        app.windowOptions.programFolder = DV_PROGRAM_DATA;
        app.windowOptions.maximise = false;
        std::vector<ToldBox> told;
        ScriptedResponder answers;
        AnswerSystemBoxes(answers, &told);
        // Every box of the window is answered (Yes to the close question) and the others kept; the
        // program is closed once its start is over.
        std::vector<ToldBox> toldInWindow;
        bool closing = false;
        std::function<void()> answerWindowBoxes;
        ScriptedResponder windowBoxes;
        answerWindowBoxes = [&] {
            windowBoxes.When([] { return OpenMainWindowBox() != nullptr; },
                             [&] {
                                 CSMessageDlg* box = OpenMainWindowBox();
                                 if (closing) {
                                     box->EndDialog(kMessageYesId);
                                 } else {
                                     toldInWindow.push_back({box->text, true, true, MainWindow()->ready.load() != 0});
                                     box->EndDialog(1);
                                 }
                                 answerWindowBoxes();
                             });
        };
        answerWindowBoxes();
        ScriptedResponder closer;
        closer.When([] { return MainWindow() && MainWindow()->startupTicks >= 3 && !OpenMainWindowBox(); },
                    [&] {
                        closing = true;
                        MainWindow()->host().PostMessage(WM_CLOSE, 0, 0);
                    });
        EXPECT_EQ(app.InitInstance(), 1);
        EXPECT_EQ(app.ExitInstance(), 0);
        Resources.SetMessageSink(nullptr);
        EXPECT_TRUE(closer.Done());
        // Nothing more at the end: no box that config.dat could not be written.
        EXPECT_TRUE(told.empty()) << Utf16ToUtf8(told.empty() ? u"" : told[0].text);

        const std::filesystem::path kept = folder / "config.dat.damaged";
        ASSERT_EQ(toldInWindow.size(), 1u);
        EXPECT_TRUE(toldInWindow[0].windowReady);
        if (settingsLink) {
            EXPECT_EQ(toldInWindow[0].text,
                      FormatText(Resources.Text(u"settingsLeft"), {PathToUtf16(settings) + u" is a symbolic link"}));
            EXPECT_TRUE(std::filesystem::is_symlink(settings));
            EXPECT_EQ(ReadBytes(scratch.path() / "elsewhere"), settingsBytes);
        } else if (folderNamedSo) {
            EXPECT_EQ(toldInWindow[0].text, FormatText(Resources.Text(u"configUnreadable"),
                                                       {PathToUtf16(config), u"Is a directory"}));
            EXPECT_TRUE(std::filesystem::is_directory(config));
            EXPECT_EQ(ReadBytes(config / "inside"), noise);
            EXPECT_FALSE(std::filesystem::exists(kept));
        } else {
            EXPECT_EQ(toldInWindow[0].text, FormatText(Resources.Text(u"configDamaged"), {PathToUtf16(kept)}));
            EXPECT_EQ(ReadBytes(kept), noise);
            ConfigContents saved;
            bool missing = true;
            EXPECT_EQ(ReadConfigFile(config, &saved, &missing), ConfigParse::Ok);
            EXPECT_FALSE(missing);
            EXPECT_TRUE(saved.favourites.empty());
            EXPECT_EQ(saved.root, PathToUtf16(UserPicturesFolder()));
            EXPECT_TRUE(saved.indexedFolders.empty());
        }
        ProcessTempFolder().Close();
    }
}
}  // namespace application_test
