// Translations laid over the text table, the stored language choice and its message, the menus'
// language rows, the settings dialog and the about box, with real Qt events offscreen. The about
// box is also drawn on a virtual X server and its screenshot checked.
#include <QCoreApplication>
#include <QKeyEvent>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/about_box.h"
#include "app/contracts/application_data.h"
#include "app/contracts/services.h"
#include "app/contracts/temp_files.h"
#include "app/editor_commands.h"
#include "app/editor_hooks.h"
#include "app/language_overlay.h"
#include "app/main_window.h"
#include "app/settings_dialog.h"
#include "app_test_support.h"
#include "core/text16.h"
#include "formats/pixel_file.h"
#include "platform/text_renderer.h"
#include "ui/check_box.h"
#include "ui/dialog_test_support.h"
#include "ui/message_box.h"
#include "ui/settings_store.h"
#include "ui/text_table.h"

namespace language_settings_test {
namespace {

namespace fs = std::filesystem;

// A text table file as the program reads it: UTF-16LE, the marker, then one pair a line.
void WriteTable(const fs::path& path, const std::vector<std::pair<std::u16string, std::u16string>>& pairs)
{
    std::u16string text = u"\xFEFF; test table\r\n[StringTab]\r\n";
    for (const auto& [key, value] : pairs)
        text += u"\"" + key + u"\"=\"" + value + u"\"\r\n";
    std::ofstream file(path, std::ios::binary);
    for (char16_t c : text) {
        file.put(static_cast<char>(c & 0xFF));
        file.put(static_cast<char>(c >> 8));
    }
}

TextTable MainTable()
{
    TextTable table;
    table.Add(u"ok", u"OK");
    table.Add(u"cancel", u"Cancel");
    table.Add(u"title", u"Dorvantis Pro");
    table.Sort();
    return table;
}

std::u16string TextOf(const TextTable& table, std::u16string_view key)
{
    const char16_t* text = table.LookUp(key);
    return text ? text : u"<none>";
}

class LanguageOverlayTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        home.UseAsHome();
        folder = home.path() / "Localize";
        fs::create_directories(folder);
    }
    ScratchFolder home;
    fs::path folder;
};

TEST_F(LanguageOverlayTest, ListsTxtFilesSortedByNameAndSkipsBareExtensionsAndFolders)
{
    WriteTable(folder / "Zulu.txt", {{u"ok", u"Kulungile"}});
    WriteTable(folder / "X.txt", {{u"ok", u"x"}});
    WriteTable(folder / ".txt", {{u"ok", u"none"}});
    WriteTable(folder / "Alpha.txt", {{u"ok", u"a"}});
    WriteTable(folder / "readme.md", {{u"ok", u"no"}});
    fs::create_directories(folder / "Folder.txt");
    const std::vector<LanguageEntry> list = ListLanguages(folder);
    std::vector<std::u16string> names;
    for (const LanguageEntry& e : list)
        names.push_back(e.name);
    EXPECT_EQ(names, (std::vector<std::u16string>{u"Alpha", u"X", u"Zulu"}));
    EXPECT_EQ(list[1].path, folder / "X.txt");
    EXPECT_TRUE(ListLanguages(home.path() / "missing").empty());
}

TEST_F(LanguageOverlayTest, OverlayReplacesSharedKeysOnlyAndAStoredNameMatchesRegardlessOfCase)
{
    WriteTable(folder / "Deutsch.txt", {{u"ok", u"Gut"}, {u"onlyHere", u"Nur hier"}, {u"title", u"Dorvantis Pro DE"}});
    ASSERT_TRUE(WriteSettingString("Program", "Language", u"dEUTSCH"));
    TextTable table = MainTable();
    LanguageList list;
    EXPECT_TRUE(LoadLanguage(list, folder, table));
    EXPECT_EQ(list.current, u"dEUTSCH");
    EXPECT_EQ(TextOf(table, u"ok"), u"Gut");
    EXPECT_EQ(TextOf(table, u"title"), u"Dorvantis Pro DE");
    EXPECT_EQ(TextOf(table, u"cancel"), u"Cancel");
    EXPECT_EQ(table.Size(), 3u);
    EXPECT_FALSE(table.HasKey(u"onlyHere"));
}

TEST_F(LanguageOverlayTest, ChoicesWithoutAUsableFileKeepTheBuiltInTexts)
{
    struct Case {
        const char* name;
        const char16_t* stored;
        bool writeBroken;
        bool result;
        const char16_t* current;  // after loading
    };
    const Case cases[] = {
        {"no choice stored", nullptr, false, true, u""},
        {"a choice without its file is cleared for this run", u"Klingon", false, true, u""},
        {"a file that does not parse leaves the table", u"Broken", true, false, u"Broken"},
    };
    for (const Case& c : cases) {
        ScratchFolder scratch;
        scratch.UseAsHome();
        if (c.stored)
            ASSERT_TRUE(WriteSettingString("Program", "Language", c.stored));
        if (c.writeBroken)  // a key running into '=' makes the second line malformed
            WriteTable(folder / "Broken.txt", {{u"title", u"Titel"}, {u"ok=broken", u"x"}});
        TextTable table = MainTable();
        LanguageList list;
        EXPECT_EQ(LoadLanguage(list, folder, table), c.result) << c.name;
        EXPECT_EQ(list.current, c.current) << c.name;
        EXPECT_EQ(TextOf(table, u"ok"), u"OK") << c.name;
        EXPECT_EQ(TextOf(table, u"title"), u"Dorvantis Pro") << c.name;
        // The setting stays as it was.
        char16_t stored[kLanguageNameCapacity] = {};
        ReadSettingString("Program", "Language", u"", stored, kLanguageNameCapacity);
        EXPECT_EQ(std::u16string(stored), c.stored ? c.stored : u"") << c.name;
        fs::remove(folder / "Broken.txt");
    }
}

TEST_F(LanguageOverlayTest, AOneLetterNameLoadsAndLongNamesReadBackEqual)
{
    WriteTable(folder / "Q.txt", {{u"cancel", u"Qancel"}});
    ASSERT_TRUE(WriteSettingString("Program", "Language", u"q"));
    TextTable table = MainTable();
    LanguageList list;
    EXPECT_TRUE(LoadLanguage(list, folder, table));
    EXPECT_EQ(TextOf(table, u"cancel"), u"Qancel");

    // A 200-unit name is longer than half the field: it must still read back as written.
    const std::u16string longName(200, u'n');
    EXPECT_TRUE(WriteLanguageChoice(list, longName));
    EXPECT_EQ(list.current, longName);
    EXPECT_TRUE(WriteLanguageChoice(list, u""));
    EXPECT_EQ(list.current, u"");

    // A settings folder that cannot be made: the write fails and says so.
    ScratchFolder blocked;
    blocked.UseAsHome();
    std::ofstream(blocked.path() / "config") << "a file where the folder should be";
    EXPECT_FALSE(WriteLanguageChoice(list, u"Q"));
}

// ---- With a window: the stored choice's message, the menus, settings and the about box ----------

class LanguageSettingsUiTest : public DialogTest {
protected:
    // What this test installs as the program's services; nothing of it outlives the test.
    AppServices services;
    ServicesScope servicesScope{services};

protected:
    void SetUp() override
    {
        home.UseAsHome();
        DialogTest::SetUp();
    }
    void TearDown() override
    {
        Languages() = {};
        DialogTest::TearDown();
    }
    template <typename T>
    T* Popup()
    {
        return window->popupStack.empty() ? nullptr : dynamic_cast<T*>(window->popupStack.back());
    }
    // Runs the language command and returns the text of the box it showed (closed with Enter).
    std::u16string DispatchAndReadMessage(CEditorCommands& commands, int id)
    {
        std::u16string shown;
        ScriptedResponder responder;
        responder.AtDepth(1, [&] {
            CSMessageDlg* box = Popup<CSMessageDlg>();
            ASSERT_NE(box, nullptr);
            shown = box->text;
            Key(Qt::Key_Return);
        });
        EXPECT_TRUE(commands.Dispatch(id));
        EXPECT_TRUE(responder.Done());
        return shown;
    }
    ScratchFolder home;
};

TEST_F(LanguageSettingsUiTest, LanguageMenuRowsStoreTheChoiceAndTellTheUser)
{
    Languages().entries = {{"/x/Deutsch.txt", u"Deutsch"}, {"/x/Fran\u00e7ais.txt", u"Fran\u00e7ais"}};
    Languages().current = u"deutsch";
    InstallEditorHooks(services);
    // The menu lists the translations after the built-in language, the current one checked.
    std::vector<const EditorMenuEntry*> languageRows;
    std::function<void(const std::vector<EditorMenuEntry>&)> collect = [&](const std::vector<EditorMenuEntry>& list) {
        for (const EditorMenuEntry& e : list) {
            if (e.id >= cmd::kDefaultLanguage && e.id <= cmd::kLastLanguage)
                languageRows.push_back(&e);
            collect(e.children);
        }
    };
    const std::vector<EditorMenuEntry> main = DescribeEditorMainMenu(CurrentEditorMenuState(nullptr));
    collect(main);
    ASSERT_EQ(languageRows.size(), 3u);
    EXPECT_FALSE(languageRows[0]->checked);
    EXPECT_TRUE(languageRows[1]->checked);
    EXPECT_FALSE(languageRows[2]->checked);
    EXPECT_EQ(languageRows[2]->text, u"Fran\u00e7ais");

    CEditorCommands commands;
    commands.storeLanguage = StoreLanguageChoice;
    EXPECT_EQ(DispatchAndReadMessage(commands, cmd::kFirstLanguage + 1), Resources.Text(u"restartTosee"));
    char16_t stored[kLanguageNameCapacity] = {};
    ASSERT_TRUE(ReadSettingString("Program", "Language", nullptr, stored, kLanguageNameCapacity));
    EXPECT_EQ(std::u16string(stored), u"Fran\u00e7ais");
    EXPECT_EQ(Languages().current, u"Fran\u00e7ais");

    EXPECT_EQ(DispatchAndReadMessage(commands, cmd::kDefaultLanguage), Resources.Text(u"restartTosee"));
    ASSERT_TRUE(ReadSettingString("Program", "Language", nullptr, stored, kLanguageNameCapacity));
    EXPECT_EQ(std::u16string(stored), u"");

    // The settings cannot be written: the user hears of it.
    std::error_code ec;
    fs::remove_all(home.path() / "config", ec);
    std::ofstream(home.path() / "config") << "not a folder";
    EXPECT_EQ(DispatchAndReadMessage(commands, cmd::kFirstLanguage), Resources.Text(u"unexpect"));
}

struct SettingsChange {
    const char* name;
    std::vector<int> clicks;  // check boxes clicked before the button
    bool ok;
};

TEST_F(LanguageSettingsUiTest, SettingsShowDefaultsOnAFreshProfileAndWriteOnlyOnOk)
{
    const SettingsChange cases[] = {
        {"cancel after changes writes nothing", {kSettingsAnimationId, kSettingsDoubleClickId, kSettingsRawFilmId}, false},
        {"OK writes every box", {kSettingsAnimationId, kSettingsDoubleClickId, kSettingsWizardId}, true},
    };
    for (const SettingsChange& c : cases) {
        ScratchFolder fresh;
        fresh.UseAsHome();
        AnimationsEnabled = 1;
        std::vector<int> shown;
        ScriptedResponder responder;
        responder.AtDepth(1, [&] {
            auto* dialog = Popup<CSettingsDlg>();
            ASSERT_NE(dialog, nullptr);
            for (int id : {kSettingsAnimationId, kSettingsRawFilmId, kSettingsDoubleClickId, kSettingsWizardId}) {
                auto* box = dynamic_cast<CSCheckBox*>(dialog->GetControl(id));
                ASSERT_NE(box, nullptr) << id;
                shown.push_back(box->checked.load());
            }
            for (int id : c.clicks)
                ClickSprite(dialog->GetControl(id));
            ClickSprite(dialog->GetControl(c.ok ? 1 : 2));
        });
        EXPECT_EQ(RunSettingsDialog(), c.ok ? 1 : 2) << c.name;
        EXPECT_EQ(shown, (std::vector<int>{1, 1, 0, 1})) << c.name;
        SettingsStore store = UserSettings();
        if (c.ok) {
            EXPECT_EQ(AnimationsEnabled.load(), 0) << c.name;
            EXPECT_EQ(store.ReadDword("Program", "Animation"), 0u);
            EXPECT_EQ(store.ReadDword("Editor", "DbClickForEdit"), 1u);
            EXPECT_EQ(store.ReadDword("Editor", "AutoWizard"), 0u);
            EXPECT_EQ(store.ReadDword("Editor", "FilmForRAW"), 1u);
            // Opened again, the dialog shows what was stored.
            EXPECT_EQ(ReadEditorSwitches().doubleClick, 1);
            EXPECT_EQ(ReadEditorSwitches().autoWizard, 0);
        } else {
            EXPECT_EQ(AnimationsEnabled.load(), 1) << c.name;
            EXPECT_FALSE(fs::exists(store.UserFile())) << c.name;
        }
        AnimationsEnabled = 0;
    }
}

// Every caption of the settings, drawn with the system's fonts, stays on one line inside its box.
TEST_F(LanguageSettingsUiTest, SettingsCaptionsFitTheirBoxes)
{
    Resources.painter.SetTextRenderer(&SystemTextRenderer());
    std::vector<std::string> cut;
    ScriptedResponder responder;
    responder.AtDepth(1, [&] {
        auto* dialog = Popup<CSettingsDlg>();
        ASSERT_NE(dialog, nullptr);
        for (int id : {kSettingsAnimationId, kSettingsRawFilmId, kSettingsDoubleClickId, kSettingsWizardId}) {
            auto* box = dynamic_cast<CSCheckBox*>(dialog->GetControl(id));
            ASSERT_NE(box, nullptr) << id;
            std::lock_guard<std::recursive_mutex> guard(box->lock);
            const PixelBuffer* caption = box->captionImage.get();
            ASSERT_NE(caption->data, nullptr) << id;
            // The caption is drawn at (28, 4): one line of it and all of its width must show.
            if (4 + caption->height > box->Height() ||
                28 + caption->width > box->Width())
                cut.push_back(Utf16ToUtf8(box->caption) + " (" + std::to_string(caption->width) + " x " +
                              std::to_string(caption->height) + " in " + std::to_string(box->Width()) + " x " +
                              std::to_string(box->Height()) + ")");
        }
        ClickSprite(dialog->GetControl(2));
    });
    EXPECT_EQ(RunSettingsDialog(), 2);
    EXPECT_TRUE(cut.empty()) << ::testing::PrintToString(cut);
}

TEST_F(LanguageSettingsUiTest, AboutBoxIgnoresInputInItsFirstMomentThenClosesOnClickOrKey)
{
    struct Case {
        const char* name;
        std::function<void(LanguageSettingsUiTest&, CAboutSprite&)> act;
    };
    const Case cases[] = {
        {"left click", [](LanguageSettingsUiTest& t, CAboutSprite& box) { t.ClickSprite(&box); }},
        {"key", [](LanguageSettingsUiTest& t, CAboutSprite&) { t.Key(Qt::Key_Space, Qt::NoModifier, " "); }},
        {"right click", [](LanguageSettingsUiTest& t, CAboutSprite& box) {
             POINT p;
             box.PointToWindow(&p, {10, 10});
             QMouseEvent press(QEvent::MouseButtonPress, QPointF(p.x, p.y), QPointF(p.x, p.y), Qt::RightButton,
                               Qt::RightButton, Qt::NoModifier);
             QCoreApplication::sendEvent(t.native, &press);
             QMouseEvent release(QEvent::MouseButtonRelease, QPointF(p.x, p.y), QPointF(p.x, p.y), Qt::RightButton,
                                 Qt::NoButton, Qt::NoModifier);
             QCoreApplication::sendEvent(t.native, &release);
         }},
    };
    for (const Case& c : cases) {
        bool acted = false;
        ScriptedResponder responder;
        responder.When([&] { return Popup<CAboutSprite>() != nullptr; }, [&] {
            CAboutSprite* box = Popup<CAboutSprite>();
            EXPECT_EQ(box->flags.load() & 0x1000Bu, 0x1000Bu);
            EXPECT_EQ(box->Width(), box->aboutImage->width);
            EXPECT_EQ(box->rect.Load().left, (kWidth - box->Width()) / 2);
            // Straight away: the click that opened it, or a double click's second half.
            ClickSprite(box);
            Key(Qt::Key_Space, Qt::NoModifier, " ");  // also moves the clock 150 ms: still within 200
            PumpMessagesUntilIdle();
            EXPECT_EQ(box->closeRequested.load(), 0) << c.name;
            EXPECT_EQ(Popup<CAboutSprite>(), box) << c.name;
            clock.now += 100;
            c.act(*this, *box);
            acted = true;
        });
        EXPECT_TRUE(ShowAboutBox(window.get())) << c.name;
        EXPECT_TRUE(acted) << c.name;
        EXPECT_EQ(Popup<CAboutSprite>(), nullptr) << c.name;
    }
}

TEST_F(LanguageSettingsUiTest, AboutBoxWithoutItsPictureDoesNotOpen)
{
    ScratchFolder program;
    for (const char* sub : {"basic", "skin"})
        fs::copy(fs::path(DV_PROGRAM_DATA) / sub, program.path() / sub, fs::copy_options::recursive);
    fs::remove(program.path() / "skin" / "about.png");
    ASSERT_TRUE(Resources.Init(program.path())) << Resources.LastError();
    EXPECT_FALSE(ShowAboutBox(window.get()));
    EXPECT_TRUE(window->popupStack.empty());
    ASSERT_TRUE(Resources.Init(DV_PROGRAM_DATA));
}

// The about box on a real X server: the picture and its version line as the screen shows them.
TEST_F(LanguageSettingsUiTest, AboutBoxScreenshotUnderXvfb)
{
    if (!std::getenv("DV_XVFB"))
        GTEST_SKIP() << "runs under a virtual X server (about_box_under_xvfb)";
    Resources.painter.SetTextRenderer(&SystemTextRenderer());
    const char* dir = std::getenv("DV_SCREENSHOT_DIR");
    const fs::path folder = dir ? dir : DV_SCREENSHOT_DEFAULT_DIR;
    fs::create_directories(folder);
    const fs::path shotFile = folder / "about_box.png";
    bool checked = false;
    ScriptedResponder responder;
    responder.When([&] { return Popup<CAboutSprite>() != nullptr; }, [&] {
        CAboutSprite* box = Popup<CAboutSprite>();
        const QPoint origin = native->mapToGlobal(QPoint(0, 0));
        const RECT area = box->rect.Load();
        ScopedPixelBuffer shot;
        // The screen shows the box once its text band holds light grey text pixels.
        auto greyTextPixels = [&] {
            int n = 0;
            const int top = origin.y() + area.top + kAboutTextTop;
            for (int y = top; y < top + 14 && y < shot->height; ++y)
                for (int x = origin.x() + area.left + 200; x < origin.x() + area.left + kAboutTextRight && x < shot->width;
                     ++x) {
                    const uint8_t* p = Bgra8PixelAddress(shot.get(), x, y);
                    n += p[0] > 150 && p[1] > 150 && p[2] > 150;
                }
            return n;
        };
        checked = WaitPumping(
            [&] {
                FrameAndPaint(*window);
                FreePixelBuffer(shot);
                return std::system(("import -window root '" + shotFile.string() + "'").c_str()) == 0 &&
                       LoadBgra8Image(shot, shotFile) && greyTextPixels() > 20;
            },
            20000);
        // The blue ring of the mark lies left of the text, inside the picture.
        const uint8_t* ring = Bgra8PixelAddress(shot.get(), origin.x() + area.left + 140 - 79, origin.y() + area.top + 132);
        EXPECT_GT(ring[0], 200);
        EXPECT_LT(ring[2], 120);
        clock.now += 1000;
        ClickSprite(box);
    });
    EXPECT_TRUE(ShowAboutBox(window.get()));
    EXPECT_TRUE(checked) << "the screen never showed the version line; see " << shotFile;
}

// The program at start: a translation chosen earlier replaces the texts before the window shows
// them, and its name is what the menus check.
TEST(LanguageAtStartTest, TheMainWindowStartsWithTheChosenTranslation)
{
    ScratchFolder home;
    home.UseAsHome();
    ScratchFolder program;
    fs::copy(fs::path(DV_PROGRAM_DATA), program.path(), fs::copy_options::recursive);
    fs::create_directories(program.path() / "basic" / "Localize");
    WriteTable(program.path() / "basic" / "Localize" / "Deutsch.txt", {{u"title", u"Dorvantis Pro auf Deutsch"}});
    ASSERT_TRUE(WriteSettingString("Program", "Language", u"DEUTSCH"));
    ASSERT_TRUE(WriteSettingDword("Program", "Animation", 0));
    ASSERT_TRUE(InitApplicationData()) << AppData().lastError;
    RenderWindowOptions options;
    options.loadResources = true;
    options.programFolder = program.path();
    options.startRenderThread = false;
    options.maximise = false;
    options.dpi = 96;
    options.width = 800;
    options.height = 600;
    {
        COrvelleDlg window(options);
        ASSERT_TRUE(window.CreateAndInitialise(u"test"));
        EXPECT_EQ(std::u16string(Resources.Text(u"title")), u"Dorvantis Pro auf Deutsch");
        ASSERT_EQ(Languages().entries.size(), 1u);
        EXPECT_EQ(Languages().current, u"DEUTSCH");
        window.DestroyWindow();
    }
    Languages() = {};
    DeleteTempFiles();
    ASSERT_TRUE(Resources.Init(DV_PROGRAM_DATA));
}

}  // namespace
}  // namespace language_settings_test
