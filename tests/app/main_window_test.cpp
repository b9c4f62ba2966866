// The main window driven headless with real Qt events: start-up, help, the keyboard, and closing
// the program with its question and the pages' own questions.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QTimer>
#include <QWindow>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "app/album_page.h"
#include "app/application.h"
#include "app/contracts/application_data.h"
#include "app/contracts/temp_files.h"
#include "app/edit_page.h"
#include "app/main_window.h"
#include "app_test_support.h"
#include "support/wait_until.h"
#include "core/block_stream.h"
#include "core/byte_io.h"
#include "core/text16.h"
#include "formats/image_metadata.h"
#include "formats/pixel_file.h"
#include "platform/web_address.h"
#include "ui/animation_switch.h"
#include "ui/dialog_sprite.h"
#include "ui/dialog_template.h"
#include "ui/dialog_test_support.h"
#include "ui/edit_sprite.h"
#include "ui/input_router.h"
#include "ui/message_box.h"
#include "ui/resource_manager.h"
#include "ui/settings_store.h"
#include "ui/text_format.h"

namespace main_window_test {
namespace {

// Records what reaches the focused sprite from the keyboard.
class KeyRecorder : public CDialogControl {
public:
    bool CanFocus() override { return true; }
    void OnKeyDown(UINT key, UINT, UINT) override { downs.push_back(key); }
    void OnChar(UINT code, UINT, UINT) override { chars.push_back(code); }
    std::vector<UINT> downs;
    std::vector<UINT> chars;
};

CSMessageDlg* OpenMessageBox(CRenderWindow& window)
{
    if (window.popupStack.empty())
        return nullptr;
    return dynamic_cast<CSMessageDlg*>(window.popupStack.back());
}

// The open message box when it shows the text of the key.
CSMessageDlg* MessageBoxOf(CRenderWindow& window, std::u16string_view key)
{
    CSMessageDlg* box = OpenMessageBox(window);
    const char16_t* text = Resources.Text(key);
    return box && text && std::u16string_view(box->text) == text ? box : nullptr;
}

// The open close question about the page: named among several photos, plain for a lone one.
CSMessageDlg* SaveQuestionOf(CRenderWindow& window, const CSEditPage* page)
{
    CSMessageDlg* box = OpenMessageBox(window);
    const char16_t* plain = Resources.Text(u"onclosesave");
    const char16_t* named = Resources.Text(u"onclosesavenamed");
    if (!box || !plain || !named)
        return nullptr;
    const std::u16string text(box->text);
    return text == plain || text == FormatText(named, {std::u16string(page->title)}) ? box : nullptr;
}

// A one-layer document of w x h in one opaque grey.
void MakeDocument(COVDoc* doc, int w, int h, uint16_t grey)
{
    ScopedPixelBuffer image;
    ASSERT_TRUE(AllocBgra16Buffer(image, w, h));
    auto* p = reinterpret_cast<uint16_t*>(image->data);
    for (int i = 0; i < w * h; ++i) {
        p[4 * i] = p[4 * i + 1] = p[4 * i + 2] = grey;
        p[4 * i + 3] = 0xFFFF;
    }
    ASSERT_TRUE(doc->AddLayer(image, u"Background", -1));
}

// A project file: the leading number, the document block, then the metadata when given.
void WriteProject(const std::filesystem::path& path, int32_t lead, COVDoc& doc, ImageMetadata* metadata)
{
    FileBlockStream file;
    ASSERT_TRUE(file.OpenForWriting(path));
    uint8_t bytes[4];
    StoreLE32(bytes, static_cast<uint32_t>(lead));
    ASSERT_TRUE(file.Write(bytes, 4));
    ASSERT_TRUE(doc.Serialize(&file, false, true)) << doc.lastError;
    if (metadata) {
        ASSERT_TRUE(metadata->Serialize(&file, false));
    }
    ASSERT_TRUE(file.Close());
}

}  // namespace

class MainWindowTest : public UiTest {
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        scratch.UseAsHome();
        // No transitions: a page change is immediate.
        ASSERT_TRUE(WriteSettingDword("Program", "Animation", 0));
        ASSERT_TRUE(InitApplicationData()) << AppData().lastError;
        ResetKeyState();
        SetWebAddressHandler([this](const std::string& address) {
            opened.push_back(address);
            return true;
        });
        options.loadResources = true;
        options.programFolder = DV_PROGRAM_DATA;
        options.startRenderThread = false;
        options.maximise = false;
        options.dpi = 96;
        options.width = 1024;
        options.height = 700;
    }
    void TearDown() override
    {
        if (window && window->host().IsWindow())
            window->DestroyWindow();
        window.reset();
        SetWebAddressHandler(nullptr);
        // The temporary folder lived in this test's scratch home: the next test opens its own.
        DeleteTempFiles();
        ProcessTempFolder().Close();
        UiTest::TearDown();
    }

    // Creates the window and waits for the first tick of the start-up timer to have run.
    void Open(const std::u16string& file = {})
    {
        window = std::make_unique<COrvelleDlg>(options);
        window->fileToOpen = file;
        window->commandLinePath = file;
        ASSERT_TRUE(window->CreateAndInitialise(u"test"));
        InstallInputRouter(window.get(), &routerClock);
        for (QWindow* w : QGuiApplication::topLevelWindows())
            if (w->isVisible())
                native = w;
        ASSERT_NE(native, nullptr);
        window->host().PostMessage(WM_ACTIVATE, WA_ACTIVE, 0);
        ASSERT_TRUE(WaitPumping([&] { return window->startupTicks >= 1; }));
    }

    void Key(QEvent::Type type, int qtKey, Qt::KeyboardModifiers modifiers, const QString& text = {})
    {
        QKeyEvent event(type, qtKey, modifiers, text);
        QCoreApplication::sendEvent(native, &event);
        routerClock.now += 150;  // past the auto-repeat limit
    }

    // Waits for the message box, then answers it with a key.
    void AnswerMessageBox(int qtKey, const char* text)
    {
        ASSERT_TRUE(WaitPumping([&] { return OpenMessageBox(*window) != nullptr; }));
        Key(QEvent::KeyPress, qtKey, Qt::NoModifier, text);
        Key(QEvent::KeyRelease, qtKey, Qt::NoModifier, text);
    }

    // A focusable top-level sprite that takes the keyboard.
    void AddRecorder(KeyRecorder& recorder)
    {
        RECT rect{0, 0, 10, 10};
        ASSERT_TRUE(recorder.Create(nullptr, window.get(), 1, &rect, 1));
        window->AddTopLevel(&recorder);
        InputRouterFor(window.get()).SetFocusSprite(&recorder, false);
    }

    ScratchFolder scratch;
    RenderWindowOptions options;
    FakeClock routerClock;
    std::unique_ptr<COrvelleDlg> window;
    QWindow* native = nullptr;
    std::vector<std::string> opened;
};

TEST_F(MainWindowTest, StartsWithTheAlbumSelectedTheHelpButtonAndTheBuiltInTexts)
{
    Open();
    EXPECT_EQ(MainWindow(), window.get());
    ASSERT_NE(window->albumPage, nullptr);
    EXPECT_EQ(window->mainTabs.PageCount(), 1);
    EXPECT_EQ(window->mainTabs.CurrentPage(), window->albumPage);
    EXPECT_TRUE(window->albumPage->flags.load() & kAlbumPageFlag);
    EXPECT_EQ(window->GetActiveEditPage(), nullptr);
    EXPECT_TRUE(IsSpriteAlive(&window->helpButton));
    EXPECT_EQ(window->helpButton.id, kHelpButtonId);
    EXPECT_EQ(AnimationsEnabled.load(), 0);
    for (const char16_t* key : {u"homesite", u"productpage", u"feedbackpage", u"helppage", u"socialpage"}) {
        const char16_t* text = Resources.Text(key);
        ASSERT_NE(text, nullptr);
        EXPECT_TRUE(IsWebAddress(Utf16ToUtf8(text))) << Utf16ToUtf8(text);
    }
    EXPECT_NE(std::u16string(Resources.Text(u"helppage")).find(u"/en/index.html"), std::u16string::npos);
    EXPECT_EQ(std::u16string(Resources.Text(u"title")), u"Dorvantis Pro");
    // The start-up timer stops by itself.
    EXPECT_TRUE(WaitPumping([&] { return window->startupTicks >= kStartupTimerTicks; }));
    PumpMessagesUntilIdle();
    EXPECT_EQ(window->startupTicks, kStartupTimerTicks);
    EXPECT_FALSE(MenuIcons().images.empty());
}

TEST_F(MainWindowTest, TooLittleTempSpaceEndsTheStart)
{
    std::vector<std::u16string> shown;
    Resources.SetMessageSink([&](const std::u16string& message) { shown.push_back(message); });
    window = std::make_unique<COrvelleDlg>(options);
    window->requiredTempBytes = UINT64_MAX;
    EXPECT_FALSE(window->CreateAndInitialise(u"test"));
    Resources.SetMessageSink(nullptr);
    EXPECT_FALSE(window->host().IsWindow());
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], u"Not enough disk space to store temp files");
}

// A temporary folder that takes no file is not a lack of space: the user is told which folder.
TEST_F(MainWindowTest, ATempFolderThatTakesNoFileIsNamedAtStart)
{
    const std::filesystem::path folder = ProcessTempFolder().InstanceFolder();
    ASSERT_FALSE(folder.empty());
    // A file where the folder was refuses every new name, for root too.
    std::filesystem::path away = folder;
    away += ".away";
    std::filesystem::rename(folder, away);
    WriteBytes(folder, {1});
    std::vector<std::u16string> shown;
    Resources.SetMessageSink([&](const std::u16string& message) { shown.push_back(message); });
    window = std::make_unique<COrvelleDlg>(options);
    const bool started = window->CreateAndInitialise(u"test");
    Resources.SetMessageSink(nullptr);
    std::filesystem::remove(folder);
    std::filesystem::rename(away, folder);
    EXPECT_FALSE(started);
    ASSERT_EQ(shown.size(), 1u);
    const char16_t* format = Resources.Text(u"foldernotwritable");
    ASSERT_NE(format, nullptr);
    EXPECT_EQ(shown[0], FormatText(format, {PathToUtf16(folder)}));
}

TEST_F(MainWindowTest, HelpOpensOnlyWebAddresses)
{
    Open();
    // The address comes from the machine-wide settings, which the program never writes; without
    // a value there it is the built-in help page, which the cases replace.
    struct Case {
        const char16_t* address;
        bool opens;
    };
    const Case cases[] = {
        {u"https://help.example.org/guide", true},
        {u"HTTP://help.example.org/", true},
        {u"file:///etc/passwd", false},
        {u"/usr/bin/xterm", false},
        {u"javascript:alert(1)", false},
        {u"https://", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Utf16ToUtf8(c.address));
        Resources.textTable.Clear();
        ASSERT_TRUE(Resources.LoadTextTable());
        Resources.textTable.Add(u"helppage", c.address);
        Resources.textTable.Sort();
        opened.clear();
        bool asked = false;
        if (!c.opens)
            QTimer::singleShot(0, [&] {
                // The refusal is told in a message box, which the test closes.
                asked = WaitPumping([&] { return OpenMessageBox(*window) != nullptr; });
                if (asked)
                    OpenMessageBox(*window)->EndDialog(1);
            });
        EXPECT_EQ(ShowHelp(), 1);
        if (c.opens) {
            EXPECT_EQ(opened, std::vector<std::string>{Utf16ToUtf8(c.address)});
        } else {
            EXPECT_TRUE(opened.empty());
            EXPECT_TRUE(asked);
        }
        PumpMessagesUntilIdle();
    }
}

TEST_F(MainWindowTest, F1AndTheHelpButtonOpenTheHelp)
{
    Open();
    Key(QEvent::KeyPress, Qt::Key_F1, Qt::NoModifier);
    Key(QEvent::KeyRelease, Qt::Key_F1, Qt::NoModifier);
    PumpMessagesUntilIdle();
    EXPECT_EQ(opened.size(), 1u);
    window->helpButton.OnClick();
    EXPECT_TRUE(WaitPumping([&] { return opened.size() == 2; }));
}

TEST_F(MainWindowTest, EnterNeverClosesTheWindow)
{
    Open();
    KeyRecorder recorder;
    AddRecorder(recorder);
    Key(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, "\r");
    Key(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier, "\r");
    PumpMessagesUntilIdle();
    EXPECT_TRUE(window->host().IsWindow());
    EXPECT_TRUE(window->popupStack.empty());
    EXPECT_EQ(recorder.downs, std::vector<UINT>{VK_RETURN});
    window->ForgetTopLevel(&recorder);
}

// The AltGr chord, whether the platform reports it as its own key or as Ctrl then Alt, gives the
// composed character once and no key-down of Ctrl or Alt; Ctrl chords keep working.
TEST_F(MainWindowTest, AltGrChordGivesOneCharacterAndNoModifierKeyDown)
{
    Open();
    KeyRecorder recorder;
    AddRecorder(recorder);
    const Qt::KeyboardModifiers ctrl = Qt::ControlModifier, ctrlAlt = Qt::ControlModifier | Qt::AltModifier;

    // Ctrl, Alt, then the key: '@' composed.
    Key(QEvent::KeyPress, Qt::Key_Control, ctrl);
    Key(QEvent::KeyPress, Qt::Key_Alt, ctrlAlt);
    Key(QEvent::KeyPress, Qt::Key_Q, ctrlAlt, "@");
    Key(QEvent::KeyRelease, Qt::Key_Q, ctrlAlt, "@");
    // A second character while the chord is held.
    Key(QEvent::KeyPress, Qt::Key_E, ctrlAlt, QString(QChar(0x20AC)));
    Key(QEvent::KeyRelease, Qt::Key_E, ctrlAlt, QString(QChar(0x20AC)));
    Key(QEvent::KeyRelease, Qt::Key_Alt, ctrl);
    Key(QEvent::KeyRelease, Qt::Key_Control, Qt::NoModifier);
    PumpMessagesUntilIdle();
    EXPECT_EQ(recorder.chars, (std::vector<UINT>{'@', 0x20AC}));
    EXPECT_TRUE(recorder.downs.empty());
    EXPECT_FALSE(IsVirtualKeyDown(VK_CONTROL));
    EXPECT_FALSE(IsVirtualKeyDown(VK_MENU));

    // The AltGr key itself.
    recorder.chars.clear();
    Key(QEvent::KeyPress, Qt::Key_AltGr, Qt::GroupSwitchModifier);
    Key(QEvent::KeyPress, Qt::Key_BraceLeft, Qt::GroupSwitchModifier, "{");
    Key(QEvent::KeyRelease, Qt::Key_BraceLeft, Qt::GroupSwitchModifier, "{");
    Key(QEvent::KeyRelease, Qt::Key_AltGr, Qt::NoModifier);
    PumpMessagesUntilIdle();
    EXPECT_EQ(recorder.chars, std::vector<UINT>{'{'});
    EXPECT_TRUE(recorder.downs.empty());

    // Ctrl+C: the letter's key-down with Ctrl held, its control character, no Ctrl key-down.
    recorder.chars.clear();
    bool ctrlHeldAtC = false;
    Key(QEvent::KeyPress, Qt::Key_Control, ctrl);
    Key(QEvent::KeyPress, Qt::Key_C, ctrl, QString(QChar(3)));
    ctrlHeldAtC = IsVirtualKeyDown(VK_CONTROL);
    Key(QEvent::KeyRelease, Qt::Key_C, ctrl, QString(QChar(3)));
    Key(QEvent::KeyRelease, Qt::Key_Control, Qt::NoModifier);
    PumpMessagesUntilIdle();
    EXPECT_TRUE(ctrlHeldAtC);
    EXPECT_EQ(recorder.downs, std::vector<UINT>{'C'});
    EXPECT_EQ(recorder.chars, std::vector<UINT>{3});

    // A chord whose key-ups went to another window does not swallow keys after the focus returns.
    recorder.downs.clear();
    recorder.chars.clear();
    Key(QEvent::KeyPress, Qt::Key_Control, ctrl);
    Key(QEvent::KeyPress, Qt::Key_Alt, ctrlAlt);
    window->host().SendMessage(WM_ACTIVATE, WA_INACTIVE, 0);
    window->host().SendMessage(WM_ACTIVATE, WA_ACTIVE, 0);
    Key(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a");
    Key(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, "a");
    PumpMessagesUntilIdle();
    EXPECT_EQ(recorder.downs, std::vector<UINT>{'A'});
    EXPECT_EQ(recorder.chars, std::vector<UINT>{'a'});
    window->ForgetTopLevel(&recorder);
}

TEST_F(MainWindowTest, CloseAskedNoKeepsTheProgramAndYesEndsIt)
{
    Open();
    QTimer::singleShot(0, [&] { AnswerMessageBox(Qt::Key_N, "n"); });
    window->host().SendMessage(WM_CLOSE, 0, 0);
    EXPECT_TRUE(window->host().IsWindow());
    QTimer::singleShot(0, [&] { AnswerMessageBox(Qt::Key_Y, "y"); });
    window->host().SendMessage(WM_CLOSE, 0, 0);
    EXPECT_FALSE(window->host().IsWindow());
    EXPECT_EQ(MainWindow(), window.get());  // the object lives on until its owner deletes it
}

TEST_F(MainWindowTest, ClosingWhileASpriteDialogIsOpenDoesNothing)
{
    Open();
    bool closeHandled = false;
    bool questionAsked = false;
    ScriptedResponder responder;
    // A close question on top of the open dialog would be answered Yes here and end the program.
    responder.When([&] { return MessageBoxOf(*window, u"closeProgram") != nullptr; }, [&] {
        questionAsked = true;
        OpenMessageBox(*window)->EndDialog(kMessageYesId);
    });
    QTimer::singleShot(0, [&] {
        ASSERT_TRUE(WaitPumping([&] { return OpenMessageBox(*window) != nullptr; }));
        window->host().SendMessage(WM_CLOSE, 0, 0);
        closeHandled = true;
        if (CSMessageDlg* box = OpenMessageBox(*window))
            box->EndDialog(1);
    });
    ShowMessageBox(u"busy", kMessageIconInfo, kMessageButtonsOk);
    PumpMessagesUntilIdle();
    EXPECT_TRUE(closeHandled);
    EXPECT_FALSE(questionAsked);
    EXPECT_TRUE(window->host().IsWindow());
}

// Pages close from the last to the first; the modified page's cancelled save question stops the
// close with it and the pages before it open, the pages after it already gone.
TEST_F(MainWindowTest, ACancelledSaveQuestionStopsTheCloseAtThatPage)
{
    Open();
    COVDoc doc;
    MakeDocument(&doc, 64, 48, 0x8000);
    std::vector<CSEditPage*> pages;
    for (int i = 0; i < 3; ++i) {
        OpenInEditor(u"", kOpenCopy, &doc, kNoCutout);
        ASSERT_NE(window->GetActiveEditPage(), nullptr);
        pages.push_back(window->GetActiveEditPage());
    }
    ASSERT_EQ(window->mainTabs.PageCount(), 4);
    ASSERT_TRUE(pages[1]->History().AddHistoryStep(kStepDocument, 0, u"Edit", false, 0, nullptr, 0));
    ASSERT_TRUE(pages[1]->IsModified());

    std::vector<std::string> asked;
    ScriptedResponder responder;
    responder
        .When([&] { return MessageBoxOf(*window, u"closeProgram") != nullptr; },
              [&] {
                  asked.push_back("closeProgram");
                  OpenMessageBox(*window)->EndDialog(kMessageYesId);
              })
        .When([&] { return SaveQuestionOf(*window, pages[1]) != nullptr; }, [&] {
            asked.push_back("onclosesave");
            EXPECT_EQ(window->mainTabs.CurrentPage(), pages[1]);
            OpenMessageBox(*window)->EndDialog(2);  // the box's close button: cancelled
        });
    window->host().SendMessage(WM_CLOSE, 0, 0);
    EXPECT_EQ(asked, (std::vector<std::string>{"closeProgram", "onclosesave"}));
    EXPECT_TRUE(window->host().IsWindow());
    EXPECT_FALSE(IsSpriteAlive(pages[2]));
    ASSERT_TRUE(IsSpriteAlive(pages[1]) && IsSpriteAlive(pages[0]));
    ASSERT_EQ(window->mainTabs.PageCount(), 3);
    EXPECT_EQ(window->mainTabs.PageAt(1), pages[0]);
    EXPECT_EQ(window->mainTabs.PageAt(2), pages[1]);
    EXPECT_TRUE(pages[1]->IsModified());

    // Asked again, the changes are dropped: every page goes and the program ends.
    asked.clear();
    responder
        .When([&] { return MessageBoxOf(*window, u"closeProgram") != nullptr; },
              [&] { OpenMessageBox(*window)->EndDialog(kMessageYesId); })
        .When([&] { return SaveQuestionOf(*window, pages[1]) != nullptr; }, [&] {
            asked.push_back("onclosesave");
            OpenMessageBox(*window)->EndDialog(kMessageNoId);
        });
    window->host().SendMessage(WM_CLOSE, 0, 0);
    EXPECT_EQ(asked, std::vector<std::string>{"onclosesave"});
    EXPECT_FALSE(window->host().IsWindow());
    EXPECT_EQ(window->mainTabs.PageCount(), 1);
}

// A close that comes while a page's step is still being written ends without waiting for it: the
// closing page gives the step up while the window stands (its history goes with it), and its
// writer stops, leaving no more of the step in the file than the steps before it. The write is held
// here until given up, or for a deadline that stands for a writer that never ends.
TEST_F(MainWindowTest, AStepStillBeingWrittenWhenTheProgramClosesIsGivenUp)
{
    Open();
    COVDoc doc;
    MakeDocument(&doc, 64, 48, 0x8000);
    OpenInEditor(u"", kOpenCopy, &doc, kNoCutout);
    CSEditPage* page = window->GetActiveEditPage();
    ASSERT_NE(page, nullptr);
    HistoryStore* history = &page->History();
    ASSERT_FALSE(history->StepPending());
    const uint64_t opened = std::filesystem::file_size(history->Path());
    std::atomic<bool> held{false};
    std::atomic<bool> givenUp{false};
    history->backgroundStepPixels = 1;
    history->beforeBackgroundWrite = [&](const std::atomic<bool>& given) {
        held = true;
        givenUp = test_support::WaitUntil([&] { return given.load(); }, 20000);
    };
    Bgra16Row(&page->Document().layers[0]->pixels, 3)[4].g ^= 0x5555;
    ASSERT_TRUE(history->AddHistoryStep(kStepDocument, 0, u"Edit", false, 0, nullptr, 0));
    ASSERT_TRUE(history->StepPending());
    ASSERT_TRUE(test_support::WaitUntil([&] { return held.load(); }));

    ScriptedResponder responder;
    responder
        .When([&] { return MessageBoxOf(*window, u"closeProgram") != nullptr; },
              [&] { OpenMessageBox(*window)->EndDialog(kMessageYesId); })
        .When([&] { return MessageBoxOf(*window, u"onclosesave") != nullptr; },
              [&] { OpenMessageBox(*window)->EndDialog(kMessageNoId); });
    window->host().SendMessage(WM_CLOSE, 0, 0);
    EXPECT_FALSE(window->host().IsWindow());
    EXPECT_TRUE(givenUp.load());
    // The page is out of the tabs, not yet deleted: its history holds the opening step alone.
    EXPECT_FALSE(history->StepPending());
    EXPECT_EQ(history->Count(), 1);
    EXPECT_EQ(std::filesystem::file_size(history->Path()), opened);
}

// A command-line file that is not an image is read as a project: a leading number, the document,
// then (when the number is not 0) the metadata of the page.
TEST_F(MainWindowTest, ACommandLineFileThatIsNoImageOpensAsAProject)
{
    COVDoc doc;
    MakeDocument(&doc, 40, 30, 0x4000);
    MakeDocument(&doc, 20, 10, 0xC000);
    CopyTextTruncated(doc.path, kDocPathLength, u"/photos/holiday.jpg");
    ImageMetadata metadata;
    auto item = std::make_unique<MetadataItem>();
    item->tag = 0x010F;  // camera make
    item->widthCode = kWidthBytes;
    item->type = 2;
    const char make[] = "Testcam";
    ASSERT_TRUE(item->SetData(reinterpret_cast<const uint8_t*>(make), sizeof make));
    metadata.items.push_back(std::move(item));
    const std::filesystem::path project = scratch.path() / "trip.dvproject";
    WriteProject(project, 1, doc, &metadata);

    Open(PathToUtf16(project));
    ASSERT_TRUE(WaitPumping([&] { return window->GetActiveEditPage() != nullptr; }));
    CSEditPage* page = window->GetActiveEditPage();
    EXPECT_EQ(page->Document().LayerCount(), 2);
    EXPECT_EQ(page->Document().width, 40);
    EXPECT_EQ(page->Document().height, 30);
    const auto& items = page->Metadata().items;
    const bool hasMake = std::any_of(items.begin(), items.end(), [&](const auto& i) {
        return i->tag == 0x010F && std::string(reinterpret_cast<const char*>(i->Value())) == make;
    });
    EXPECT_TRUE(hasMake);
}

TEST_F(MainWindowTest, ACommandLineFileThatIsNeitherImageNorProjectIsRefused)
{
    const std::filesystem::path junk = scratch.path() / "notes.txt";
    WriteBytes(junk, {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'});
    bool told = false;
    ScriptedResponder responder;
    responder.When([&] { return window && MessageBoxOf(*window, u"Cannotopenfile") != nullptr; }, [&] {
        told = true;
        OpenMessageBox(*window)->EndDialog(1);
    });
    Open(PathToUtf16(junk));
    EXPECT_TRUE(WaitPumping([&] { return told; }));
    EXPECT_EQ(window->mainTabs.PageCount(), 1);
    EXPECT_TRUE(window->host().IsWindow());
}

// A path longer than a page can open is told as too long, with the limit, never as a damaged
// file: 1024 bytes and more for a JPEG, whose path the page's path field holds, 511 and more for the
// kinds the codec classes read. The longest is too long even to be taken for a photo by its name
// and is tried as a project.
TEST_F(MainWindowTest, ACommandLinePathTooLongToOpenIsToldTooLongWithTheLimit)
{
    ScopedPixelBuffer image;
    ASSERT_TRUE(AllocBgra8Buffer(image, 16, 8));
    std::memset(image->data, 90, static_cast<size_t>(image->byteCount));
    // A folder of that many bytes, of parts of at most 200 bytes.
    const auto folderOfLength = [](std::filesystem::path folder, size_t length) {
        while (folder.native().size() < length) {
            const size_t left = length - folder.native().size() - 1;
            folder /= std::string(left > 200 && left - 200 < 2 ? left - 2 : std::min<size_t>(left, 200), 'd');
        }
        std::filesystem::create_directories(folder);
        return folder;
    };
    const std::filesystem::path jpegs = folderOfLength(scratch.path() / "j", 1012);
    const std::filesystem::path pngs = folderOfLength(scratch.path() / "p", 500);
    const struct {
        std::filesystem::path path;
        int limit;  // 0: opens
    } cases[] = {
        {jpegs / "abcdef.jpg", 0},
        {jpegs / "abcdefg.jpg", 1023},
        {folderOfLength(scratch.path() / "l", 3978) / "long.jpg", 1023},
        {pngs / "abcde.png", 0},
        {pngs / "abcdef.png", 510},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.filename().string() + ", " + std::to_string(c.path.native().size()) + " bytes");
        // The writer of pixel files takes shorter paths: the photo is moved there.
        const std::filesystem::path written = scratch.path() / ("photo" + c.path.extension().string());
        ASSERT_TRUE(SaveBgra8Image(image, written, false));
        std::filesystem::rename(written, c.path);
        std::u16string told;
        ScriptedResponder responder;
        responder.When([&] { return window && OpenMessageBox(*window) != nullptr; }, [&] {
            told = OpenMessageBox(*window)->text;
            OpenMessageBox(*window)->EndDialog(1);
        });
        Open(PathToUtf16(c.path));
        ASSERT_TRUE(WaitPumping([&] { return window->GetActiveEditPage() != nullptr || !told.empty(); }));
        EXPECT_EQ(window->GetActiveEditPage() != nullptr, c.limit == 0) << Utf16ToUtf8(told);
        if (c.limit != 0)
            EXPECT_EQ(told, FormatText(Resources.Text(u"pathtoolong"), {c.limit}));
        window->DestroyWindow();
        window.reset();
    }
}

// The command line is bytes: a photo whose name is not UTF-8 opens as the very file.
TEST_F(MainWindowTest, ACommandLinePhotoWhoseNameIsNotUtf8Opens)
{
    ScopedPixelBuffer image;
    ASSERT_TRUE(AllocBgra8Buffer(image, 36, 24));
    std::memset(image->data, 200, static_cast<size_t>(image->byteCount));
    const std::filesystem::path photo = scratch.path() / "bad\xE9name.png";
    ASSERT_TRUE(SaveBgra8Image(image, photo, false));
    std::u16string told;
    ScriptedResponder responder;
    responder.When([&] { return window && OpenMessageBox(*window) != nullptr; }, [&] {
        told = OpenMessageBox(*window)->text;
        OpenMessageBox(*window)->EndDialog(1);
    });
    Open(ParseCommandLine({photo.native()}).fileToOpen);
    ASSERT_TRUE(WaitPumping([&] { return window->GetActiveEditPage() != nullptr || !told.empty(); }));
    ASSERT_NE(window->GetActiveEditPage(), nullptr) << Utf16ToUtf8(told);
    const COVDoc& doc = window->GetActiveEditPage()->Document();
    EXPECT_EQ(doc.width, 36);
    EXPECT_EQ(doc.height, 24);
    EXPECT_EQ(PathFromUtf16(ClampedText16(doc.path, kDocPathLength)), photo);
}

// A FIFO named on the command line is refused as a file that cannot be opened, before anything
// reads it: a read would wait for a writer that never comes. A writer stands by all the same, so
// that a program that does open it is seen doing so instead of hanging the test.
TEST_F(MainWindowTest, ACommandLineFifoIsRefusedWithoutBeingOpened)
{
    const std::filesystem::path fifo = scratch.path() / "pipe.jpg";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::atomic<bool> settled{false}, opened{false};
    std::thread writer([&] {
        while (!settled) {
            const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) {
                opened = true;
                ::close(fd);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    bool told = false;
    ScriptedResponder responder;
    responder.When([&] { return window && MessageBoxOf(*window, u"Cannotopenfile") != nullptr; }, [&] {
        told = true;
        OpenMessageBox(*window)->EndDialog(1);
    });
    Open(PathToUtf16(fifo));
    EXPECT_TRUE(WaitPumping([&] { return told; }));
    settled = true;
    writer.join();
    EXPECT_FALSE(opened) << "the program opened the FIFO";
    EXPECT_EQ(window->mainTabs.PageCount(), 1);
    EXPECT_TRUE(window->host().IsWindow());
}

// Dialogs lie above the pages: the close question shows over a photo.
TEST_F(MainWindowTest, TheCloseQuestionIsDrawnOverAnEditorPage)
{
    Open();
    COVDoc doc;
    MakeDocument(&doc, 640, 480, 0x8000);
    OpenInEditor(u"", kOpenCopy, &doc, kNoCutout);
    ASSERT_NE(window->GetActiveEditPage(), nullptr);
    window->RenderFrame(1);
    const POINT centre{window->LogicalWidth() / 2, window->LogicalHeight() / 2};
    auto pixelAtCentre = [&] {
        window->RenderFrame(1);
        ScopedPixelBuffer frame;
        EXPECT_TRUE(window->CopyBackBuffer(frame));
        return frame->data ? PixelAt(frame, centre.x, centre.y) : Bgra{};
    };
    const Bgra photo = pixelAtCentre();
    // The page shows the document's grey there.
    ASSERT_TRUE(photo.r == photo.g && photo.g == photo.b && photo.r > 100 && photo.a == 255) << photo;
    Bgra shown{};
    bool boxCoversCentre = false;
    ScriptedResponder responder;
    responder.When([&] { return MessageBoxOf(*window, u"closeProgram") != nullptr; }, [&] {
        CSMessageDlg* box = OpenMessageBox(*window);
        boxCoversCentre = PtInRect(box->rect.Load(), centre);
        shown = pixelAtCentre();
        box->EndDialog(kMessageNoId);
    });
    window->host().SendMessage(WM_CLOSE, 0, 0);
    EXPECT_TRUE(boxCoversCentre);
    EXPECT_NE(shown, photo);
}

// An idle program draws nothing. Frames are counted, not timed: over two of the window's periodic
// recompositions, an editor page presents no frame, nor does a dialog over it whose edit fields
// do not have the focus (the crop ratio's: the focus is on its OK button).
TEST_F(MainWindowTest, AnIdleWindowPresentsNoFrames)
{
    Open();
    SetDialogTemplates(nullptr);
    COVDoc doc;
    MakeDocument(&doc, 640, 480, 0x8000);
    OpenInEditor(u"", kOpenCopy, &doc, kNoCutout);
    ASSERT_NE(window->GetActiveEditPage(), nullptr);
    const Presenter& presenter = window->host().presenter();
    DWORD now = 1000;
    const auto framesPresented = [&](int frames) {
        const uint64_t before = presenter.PaintCount();
        for (int i = 0; i < frames; ++i) {
            now += kFrameIntervalMs;
            window->RenderFrame(now);
            PumpMessagesUntilIdle();
        }
        return presenter.PaintCount() - before;
    };
    constexpr int kIdleFrames = 2 * kFullRefreshFrames + 1;
    ASSERT_GT(framesPresented(10), 0u) << "the page is never shown";
    EXPECT_EQ(framesPresented(kIdleFrames), 0u) << "the idle editor page";

    CDialogSprite dialog;
    RECT centred{0, 0, 0, 0};
    ASSERT_TRUE(dialog.Create(139, &centred));
    uint64_t shown = 0, idle = 0;
    ScriptedResponder responder;
    responder.AtDepth(1, [&] {
        shown = framesPresented(10);
        idle = framesPresented(kIdleFrames);
        dialog.EndDialog(2);
    });
    dialog.DoModal();
    EXPECT_TRUE(responder.Done());
    EXPECT_GT(shown, 0u) << "the dialog is never shown";
    // Its first field has the focus, so only the caret's blinks are presented, one frame each.
    EXPECT_LE(idle, static_cast<uint64_t>(kIdleFrames) * kFrameIntervalMs / kCaretBlinkMs + 1) << "the idle dialog";
}

// A photo dropped on the tab strip opens in an editor page through the main window.
TEST_F(MainWindowTest, APhotoDroppedOnTheTabStripOpensInAPage)
{
    Open();
    ScopedPixelBuffer image;
    ASSERT_TRUE(AllocBgra8Buffer(image, 36, 24));
    std::memset(image->data, 200, static_cast<size_t>(image->byteCount));
    window->RenderFrame(1);  // sorts the sprites the drop looks through
    // The second name is not UTF-8: its page must still find the very file.
    const std::string names[] = {"dropped.png", "dropp\xE9" "d.png"};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(names[i]);
        const std::filesystem::path photo = scratch.path() / names[i];
        ASSERT_TRUE(SaveBgra8Image(image, photo, false));
        DroppedFiles drop{{600, 56}, {photo}};
        window->host().SendMessage(WM_DROPFILES, reinterpret_cast<uint64_t>(&drop), 0);
        PumpMessagesUntilIdle();
        ASSERT_EQ(window->mainTabs.PageCount(), 2 + i);
        CSEditPage* page = window->GetActiveEditPage();
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(std::u16string(page->title), PathToUtf16(names[i]));
        EXPECT_EQ(page->Document().width, 36);
        EXPECT_EQ(page->Document().height, 24);
    }
}
}  // namespace main_window_test
