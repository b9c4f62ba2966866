// The host plug-in mode end to end, offscreen: the program started for a host reads the exchange
// file, opens it in a host page (or hands it to a cut-out page), and after the user's apply writes
// the result back and ends with exit code 0, leaving config.dat and the crash file alone.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QGuiApplication>
#include <QMouseEvent>
#include <QWindow>

#include <cstring>
#include <filesystem>
#include <memory>

#include "app/application.h"
#include "app/contracts/application_data.h"
#include "app/contracts/config_file.h"
#include "app/contracts/cutout_pages.h"
#include "app/contracts/history_store.h"
#include "app/contracts/services.h"
#include "app/contracts/temp_files.h"
#include "app/edit_page.h"
#include "app/editor_hooks.h"
#include "app/main_window.h"
#include "app/plugin_exchange.h"
#include "app/plugin_mode.h"
#include "app_test_support.h"
#include "core/byte_io.h"
#include "core/text16.h"
#include "masking/masking.h"
#include "platform/ui_application.h"
#include "ui/dialog_test_support.h"
#include "ui/message_box.h"
#include "ui/resource_manager.h"
#include "ui/settings_store.h"
#include "ui/text_format.h"

namespace fs = std::filesystem;

namespace plugin_mode_test {
namespace {

constexpr char16_t kChangedRoot[] = u"/changed/by/the/run";
// The OK button of a message box.
constexpr int kOkAnswer = 1;

struct HostFile {
    int width;
    int height;
    int channels;
    std::vector<uint16_t> samples;  // R, G, B (, A) per pixel
};

std::vector<uint8_t> Bytes(const HostFile& file)
{
    std::vector<uint8_t> bytes(kExchangeHeaderBytes + file.samples.size() * 2);
    StoreLE32(bytes.data(), static_cast<uint32_t>(file.width));
    StoreLE32(bytes.data() + 4, static_cast<uint32_t>(file.height));
    bytes[8] = static_cast<uint8_t>(file.channels);
    for (size_t i = 0; i < file.samples.size(); ++i)
        StoreLE16(bytes.data() + kExchangeHeaderBytes + 2 * i, file.samples[i]);
    return bytes;
}

// Colours of every kind; the last pixel is white.
HostFile Picture(int channels)
{
    HostFile file{5, 3, channels, {}};
    for (int p = 0; p < file.width * file.height; ++p) {
        const bool white = p == file.width * file.height - 1;
        file.samples.push_back(white ? 0xFFFF : static_cast<uint16_t>(p * 4000));
        file.samples.push_back(white ? 0xFFFF : static_cast<uint16_t>(0x8000 + p * 100));
        file.samples.push_back(white ? 0xFFFF : static_cast<uint16_t>(0xFFFF - p * 3000));
        if (channels == 4)
            file.samples.push_back(static_cast<uint16_t>(p == 0 ? 0 : 0xFFFF - p));
    }
    return file;
}

// What a host must find after an apply without edits: each pixel through both conversions, with
// 4 channels and the alpha it gave (opaque for 3 channels).
std::vector<uint8_t> ExpectedBack(const HostFile& file)
{
    HostFile back{file.width, file.height, 4, {}};
    for (size_t p = 0; p < static_cast<size_t>(file.width) * file.height; ++p) {
        const uint16_t* s = file.samples.data() + p * static_cast<size_t>(file.channels);
        const uint16_t a = file.channels == 4 ? s[3] : 0xFFFF;
        const Bgra16Pixel host = WorkingToHostPixel(HostToWorkingPixel(s[0], s[1], s[2], a));
        back.samples.insert(back.samples.end(), {host.r, host.g, host.b, host.a});
    }
    return Bytes(back);
}

QWindow* NativeWindow()
{
    for (QWindow* w : QGuiApplication::topLevelWindows())
        if (w->isVisible())
            return w;
    return nullptr;
}

// A real click on the host page's apply button of the edit view's bar.
void ClickApply(CSEditPage* page)
{
    CPanelSprite& bar = page->editView.viewPanel;
    POINT at{0, 0};
    {
        std::lock_guard<std::recursive_mutex> guard(bar.lock);
        const PanelItem* item = bar.FindItem(kItemPluginApply);
        ASSERT_NE(item, nullptr);
        bar.PointToWindow(&at, {(item->rect.left + item->rect.right) / 2, (item->rect.top + item->rect.bottom) / 2});
    }
    QWindow* native = NativeWindow();
    ASSERT_NE(native, nullptr);
    const QPointF p(at.x, at.y);
    QMouseEvent move(QEvent::MouseMove, p, p, Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(native, &move);
    QMouseEvent press(QEvent::MouseButtonPress, p, p, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(native, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, p, p, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(native, &release);
}

CSMessageDlg* OpenBox()
{
    COrvelleDlg* window = MainWindow();
    return window && !window->popupStack.empty() ? dynamic_cast<CSMessageDlg*>(window->popupStack.back()) : nullptr;
}

bool StartedUp()
{
    return MainWindow() && MainWindow()->startupTicks >= 1 && MainWindow()->popupStack.empty();
}

std::u16string Text(const char16_t* key)
{
    const char16_t* text = Resources.Text(key);
    return text ? text : u"";
}

class PluginModeTest : public testing::Test {
protected:
    // What this test installs as the program's services; nothing of it outlives the test.
    AppServices services;
    ServicesScope servicesScope{services};

protected:
    void SetUp() override
    {
        ASSERT_TRUE(InitUiApplication());
        InstallShell(services);
        InstallMasking(services);
        responder = std::make_unique<ScriptedResponder>();
        scratch.UseAsHome();
        ASSERT_TRUE(WriteSettingDword("Program", "Animation", 0));
        fs::create_directories(hostFolder);
        app.windowOptions.programFolder = DV_PROGRAM_DATA;
        app.windowOptions.maximise = false;
        app.windowOptions.width = 1100;
        app.windowOptions.height = 700;
    }
    void TearDown() override
    {
        // The temporary folder lived in this test's scratch home: the next test opens its own.
        DeleteTempFiles();
        ProcessTempFolder().Close();
    }

    void Start(int mode, const HostFile& file)
    {
        WriteBytes(exchange, Bytes(file));
        app.command.pluginMode = mode;
        app.command.pluginPath = PathToUtf16(exchange);
    }

    // config.dat as the run left it: the root a run changes must not have been saved.
    std::u16string SavedRoot()
    {
        ConfigContents saved;
        bool missing = true;
        EXPECT_EQ(ReadConfigFile(AppData().configPath, &saved, &missing), ConfigParse::Ok);
        return saved.root;
    }

    size_t TemporaryFilesLeft()
    {
        size_t left = 0;
        for (const auto& entry : fs::recursive_directory_iterator(scratch.path()))
            left += entry.path().extension() == kTempSuffix ? 1 : 0;
        return left;
    }

    ScratchFolder scratch;
    fs::path hostFolder = scratch.path() / "host";
    fs::path exchange = hostFolder / "exchange.tmp";
    ProcessObjects objects;
    COrvelleApp app;
    // Made once the application object exists: its timer needs the event loop's thread.
    std::unique_ptr<ScriptedResponder> responder;
};

}  // namespace

// Mode 1 ("i0"): a 3-channel picture opens as the one layer of a host page; apply writes it back with
// 4 channels and opaque alpha, and the program ends with 0 without touching config.dat.
TEST_F(PluginModeTest, EditLayerRunWritesFourChannelsBackAndEnds)
{
    const HostFile file = Picture(3);
    Start(kPluginEditLayer, file);
    bool checked = false;
    responder->When([] { return StartedUp() && MainWindow()->GetActiveEditPage(); }, [&] {
        COrvelleDlg* window = MainWindow();
        CSEditPage* page = window->GetActiveEditPage();
        EXPECT_EQ(window->albumPage, nullptr);
        EXPECT_EQ(window->mainTabs.PageCount(), 1);
        EXPECT_EQ(page->hostPage, 1);
        EXPECT_EQ(window->psdWriteBack, 0);
        const COVDoc& doc = page->Document();
        EXPECT_EQ(doc.LayerCount(), 1);
        EXPECT_EQ(std::u16string(doc.GetLayer(0)->name), Text(u"pluginLayer"));
        EXPECT_EQ(doc.width, file.width);
        EXPECT_EQ(doc.height, file.height);
        // Read and gone: a host that finds no file knows the user left without a result.
        EXPECT_FALSE(fs::exists(exchange));
        EXPECT_TRUE(window->crashFile.empty());
        AppData().config.root = kChangedRoot;
        checked = true;
        ClickApply(page);
    });
    EXPECT_EQ(app.InitInstance(), 1);
    EXPECT_TRUE(responder->Done());
    EXPECT_TRUE(checked);
    EXPECT_EQ(app.ExitInstance(), 0);
    EXPECT_EQ(MainWindow(), nullptr);
    const std::vector<uint8_t> back = ReadBytes(exchange);
    EXPECT_EQ(back, ExpectedBack(file));
    // Unedited, the host's white is white again.
    ASSERT_EQ(back.size(), kExchangeHeaderBytes + 15 * 8u);
    for (int c = 0; c < 4; ++c)
        EXPECT_EQ(LoadLE16(back.data() + kExchangeHeaderBytes + 14 * 8 + 2 * c), 0xFFFF) << "channel " << c;
    EXPECT_NE(SavedRoot(), kChangedRoot);
    EXPECT_EQ(TemporaryFilesLeft(), 0u);
    EXPECT_FALSE(fs::exists(fs::path(exchange.string() + kPluginPsdSuffix)));
}

// The host names the exchange file on the command line, as bytes: a name that is not UTF-8 is
// read, and the result written back, under that very name.
TEST_F(PluginModeTest, AnExchangeFileWhoseNameIsNotUtf8IsReadAndWrittenBack)
{
    exchange = hostFolder / "host\xE9name.tmp";
    const HostFile file = Picture(4);
    WriteBytes(exchange, Bytes(file));
    app.command = ParseCommandLine({"i0", exchange.native()});
    ASSERT_EQ(app.command.pluginMode, kPluginEditLayer);
    std::u16string told;
    bool applied = false;
    responder->When([] { return OpenBox() != nullptr || (StartedUp() && MainWindow()->GetActiveEditPage()); }, [&] {
        if (CSMessageDlg* box = OpenBox()) {
            // The file was not found: close without a result, as a user would.
            told = box->text;
            box->EndDialog(kOkAnswer);
            responder->When([] { return StartedUp(); }, [] { MainWindow()->host().PostMessage(WM_CLOSE, 0, 0); })
                .When([] { return OpenBox() != nullptr; }, [] { OpenBox()->EndDialog(kMessageYesId); });
            return;
        }
        applied = true;
        ClickApply(MainWindow()->GetActiveEditPage());
    });
    EXPECT_EQ(app.InitInstance(), 1);
    EXPECT_TRUE(responder->Done());
    EXPECT_EQ(app.ExitInstance(), 0);
    EXPECT_TRUE(told.empty()) << "told: " << Utf16ToUtf8(told);
    EXPECT_TRUE(applied);
    EXPECT_EQ(ReadBytes(exchange), ExpectedBack(file));
}

// What the user added on top of the host's picture is part of the result: the page goes back
// composited, the added pixels where they cover it and the host's own elsewhere.
TEST_F(PluginModeTest, ALayerAddedOnTopGoesBackComposited)
{
    const HostFile file = Picture(3);
    Start(kPluginEditLayer, file);
    const Bgra16Pixel added{0x1111, 0x2222, 0x3333, 0xFFFF};
    responder->When([] { return StartedUp() && MainWindow()->GetActiveEditPage(); }, [&] {
        CSEditPage* page = MainWindow()->GetActiveEditPage();
        ScopedPixelBuffer patch;
        ASSERT_TRUE(AllocBgra16Buffer(patch, 3, 1));
        for (int i = 0; i < 3; ++i)
            Bgra16Pixels(patch)[i] = added;
        {
            std::lock_guard<std::recursive_mutex> guard(page->Document().lock);
            // Centred: columns 1 to 3 of row 1.
            ASSERT_TRUE(page->Document().AddLayer(patch, u"patch", -1));
        }
        page->RefreshView();
        ClickApply(page);
    });
    EXPECT_EQ(app.InitInstance(), 1);
    EXPECT_TRUE(responder->Done());
    EXPECT_EQ(app.ExitInstance(), 0);
    std::vector<uint8_t> expected = ExpectedBack(file);
    const Bgra16Pixel host = WorkingToHostPixel(added);
    for (int x = 1; x <= 3; ++x) {
        uint8_t* at = expected.data() + kExchangeHeaderBytes + (5 + x) * 8;
        StoreLE16(at, host.r);
        StoreLE16(at + 2, host.g);
        StoreLE16(at + 4, host.b);
        StoreLE16(at + 6, 0xFFFF);
    }
    EXPECT_EQ(ReadBytes(exchange), expected);
}

// A result that cannot be written is told with the file and the system's reason, and the program
// stays with the page, so the user can try again once the folder is back.
TEST_F(PluginModeTest, AFailedWriteBackKeepsTheProgramRunningForAnotherTry)
{
    const HostFile file = Picture(4);
    Start(kPluginEditLayer, file);
    bool stayed = false;
    std::u16string told;
    (*responder)
        .When([] { return StartedUp() && MainWindow()->GetActiveEditPage(); },
              [&] {
                  fs::remove_all(hostFolder);
                  ClickApply(MainWindow()->GetActiveEditPage());
              })
        .When([] { return OpenBox() != nullptr; },
              [&] {
                  told = OpenBox()->text;
                  OpenBox()->EndDialog(kOkAnswer);
              })
        .When([] { return StartedUp(); },
              [&] {
                  stayed = MainWindow()->GetActiveEditPage() != nullptr;
                  fs::create_directories(hostFolder);
                  ClickApply(MainWindow()->GetActiveEditPage());
              });
    EXPECT_EQ(app.InitInstance(), 1);
    EXPECT_TRUE(responder->Done());
    EXPECT_TRUE(stayed);
    EXPECT_EQ(app.ExitInstance(), 0);
    EXPECT_EQ(ReadBytes(exchange), ExpectedBack(file));
    const std::u16string expected = FormatText(Text(u"pluginresultfailed"), {PathToUtf16(exchange), u"\x1F"});
    const std::u16string before = expected.substr(0, expected.find(u'\x1F'));
    EXPECT_EQ(told.substr(0, before.size()), before) << Utf16ToUtf8(told);
    EXPECT_NE(told.find(u"No such file or directory"), std::u16string::npos) << Utf16ToUtf8(told);
}

// Makes a folder take no new file while its files stay as they are: by its mode for a user, by a
// read-only bind mount for root (whom modes do not stop). Neither possible: Active() is false.
class FolderWithoutNewFiles {
public:
    explicit FolderWithoutNewFiles(const fs::path& folder) : folder_(folder)
    {
        if (::geteuid() != 0) {
            active_ = ::chmod(folder_.c_str(), 0555) == 0;
            return;
        }
        mounted_ = ::mount(folder_.c_str(), folder_.c_str(), nullptr, MS_BIND, nullptr) == 0;
        active_ = mounted_ &&
                  ::mount(nullptr, folder_.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
    }
    ~FolderWithoutNewFiles() { Release(); }
    bool Active() const { return active_; }
    void Release()
    {
        if (mounted_)
            ::umount2(folder_.c_str(), MNT_DETACH);
        else if (active_)
            ::chmod(folder_.c_str(), 0755);
        mounted_ = active_ = false;
    }

private:
    fs::path folder_;
    bool mounted_ = false;
    bool active_ = false;
};

// The result goes back through a new file beside the host's: a folder that takes none is named
// in the message, not an unexpected error, and the next try after it was opened succeeds.
TEST_F(PluginModeTest, AFolderThatTakesNoNewFileIsNamedWhenTheResultCannotGoBack)
{
    const HostFile file = Picture(4);
    Start(kPluginEditLayer, file);
    std::unique_ptr<FolderWithoutNewFiles> locked;
    bool refused = false;
    std::u16string told;
    (*responder)
        .When([] { return StartedUp() && MainWindow()->GetActiveEditPage(); },
              [&] {
                  locked = std::make_unique<FolderWithoutNewFiles>(hostFolder);
                  refused = locked->Active();
                  if (!refused) {
                      MainWindow()->EndPluginRun();
                      return;
                  }
                  ClickApply(MainWindow()->GetActiveEditPage());
              })
        .When([] { return OpenBox() != nullptr; },
              [&] {
                  told = OpenBox()->text;
                  OpenBox()->EndDialog(kOkAnswer);
              })
        .When([] { return StartedUp(); },
              [&] {
                  locked->Release();
                  ClickApply(MainWindow()->GetActiveEditPage());
              });
    app.InitInstance();
    app.ExitInstance();
    if (!refused)
        GTEST_SKIP() << "no way to make a folder refuse new files here";
    EXPECT_TRUE(responder->Done());
    EXPECT_EQ(told, FormatText(Text(u"foldernotwritable"), {PathToUtf16(hostFolder)}));
    EXPECT_EQ(ReadBytes(exchange), ExpectedBack(file));
}

// "i5" and other modes without a handler: no album, nothing opened; closing after the question
// ends with 0 and writes nothing, the host's file included.
TEST_F(PluginModeTest, AModeWithoutHandlerStartsEmptyAndClosingWritesNothing)
{
    const HostFile file = Picture(4);
    Start(6, file);
    int pages = -1;
    bool album = true;
    (*responder)
        .When([] { return StartedUp(); },
              [&] {
                  pages = MainWindow()->mainTabs.PageCount();
                  album = MainWindow()->albumPage != nullptr;
                  AppData().config.root = kChangedRoot;
                  MainWindow()->host().PostMessage(WM_CLOSE, 0, 0);
              })
        .When([] { return OpenBox() != nullptr; }, [] { OpenBox()->EndDialog(kMessageYesId); });
    EXPECT_EQ(app.InitInstance(), 1);
    EXPECT_TRUE(responder->Done());
    EXPECT_EQ(pages, 0);
    EXPECT_FALSE(album);
    EXPECT_EQ(app.ExitInstance(), 0);
    EXPECT_EQ(ReadBytes(exchange), Bytes(file));
    EXPECT_NE(SavedRoot(), kChangedRoot);
    EXPECT_EQ(TemporaryFilesLeft(), 0u);
}

// What the host left at the exchange path, for a run that cannot read it.
enum class Planted { kNothing, kFolder, kPipe, kBytes };

struct UnreadCase {
    const char* name;
    int mode;
    Planted planted;
    std::vector<uint8_t> (*bytes)();                      // what a kBytes case writes there
    std::u16string (*told)(const std::u16string& shown);  // the message, given the path as shown
};

void PrintTo(const UnreadCase& c, std::ostream* os)
{
    *os << c.name;
}

std::vector<uint8_t> LastSampleMissing()
{
    HostFile file = Picture(3);
    file.samples.pop_back();
    return Bytes(file);
}

std::vector<uint8_t> TwoChannels()
{
    return Bytes(HostFile{1, 1, 2, {1, 2}});
}

std::vector<uint8_t> HeaderCutShort()
{
    std::vector<uint8_t> bytes = Bytes(Picture(4));
    bytes.resize(kExchangeHeaderBytes - 1);
    return bytes;
}

std::vector<uint8_t> Huge()
{
    return Bytes(HostFile{0x7FFFFFFF, 0x7FFFFFFF, 4, {1, 2, 3, 4}});
}

class UnreadExchangeTest : public PluginModeTest, public testing::WithParamInterface<UnreadCase> {};

// A picture the host hands over that cannot be read is told with its path and what kept it from
// being read, in words a user can act on; nothing opens, whatever is at the path stays as it was
// and nothing is added beside it; the close ends with exit code 1, so that the host does not take
// its own picture, found where a result would be, for one. One run per case.
TEST_P(UnreadExchangeTest, IsToldWhyAndLeftAsItWas)
{
    const UnreadCase& c = GetParam();
    std::vector<uint8_t> bytes;
    switch (c.planted) {
    case Planted::kNothing:
        // A name no box can show as it is: a byte that is no UTF-8 and a line break.
        exchange = hostFolder / "gone\n\xE9.tmp";
        break;
    case Planted::kFolder:
        fs::create_directory(exchange);
        break;
    case Planted::kPipe:
        ASSERT_EQ(::mkfifo(exchange.c_str(), 0600), 0);
        break;
    case Planted::kBytes:
        bytes = c.bytes();
        WriteBytes(exchange, bytes);
        break;
    }
    app.command.pluginMode = c.mode;
    app.command.pluginPath = PathToUtf16(exchange);
    std::u16string told;
    int pages = -1;
    (*responder)
        .When([] { return OpenBox() != nullptr; },
              [&] {
                  told = OpenBox()->text;
                  OpenBox()->EndDialog(kOkAnswer);
              })
        .When([] { return StartedUp(); },
              [&] {
                  pages = MainWindow()->mainTabs.PageCount();
                  MainWindow()->host().PostMessage(WM_CLOSE, 0, 0);
              })
        .When([] { return OpenBox() != nullptr; }, [] { OpenBox()->EndDialog(kMessageYesId); });
    EXPECT_EQ(app.InitInstance(), 1);
    EXPECT_TRUE(responder->Done());
    const std::u16string shown =
        c.planted == Planted::kNothing ? PathToUtf16(hostFolder) + u"/gone\uFFFD\uFFFD.tmp" : PathToUtf16(exchange);
    EXPECT_EQ(told, c.told(shown)) << Utf16ToUtf8(told);
    EXPECT_EQ(pages, 0);
    EXPECT_EQ(app.ExitInstance(), 1);

    const fs::file_status status = fs::symlink_status(exchange);
    switch (c.planted) {
    case Planted::kNothing:
        EXPECT_FALSE(fs::exists(status));
        break;
    case Planted::kFolder:
        EXPECT_TRUE(fs::is_directory(status));
        EXPECT_TRUE(fs::is_empty(exchange));
        break;
    case Planted::kPipe:
        EXPECT_TRUE(fs::is_fifo(status));
        break;
    case Planted::kBytes:
        EXPECT_EQ(ReadBytes(exchange), bytes);
        break;
    }
    size_t beside = 0;
    for (const auto& entry : fs::directory_iterator(hostFolder))
        beside += entry.path() != exchange ? 1 : 0;
    EXPECT_EQ(beside, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Files, UnreadExchangeTest,
    testing::Values(
        UnreadCase{"Missing", kPluginEditLayer, Planted::kNothing, nullptr,
                   [](const std::u16string& shown) { return FormatText(Text(u"pluginmissing"), {shown}); }},
        UnreadCase{"AFolderInItsPlace", kPluginEditLayer, Planted::kFolder, nullptr,
                   [](const std::u16string& shown) { return FormatText(Text(u"pluginnotafile"), {shown}); }},
        UnreadCase{"APipeInItsPlaceForACutout", kPluginChromaKey, Planted::kPipe, nullptr,
                   [](const std::u16string& shown) { return FormatText(Text(u"pluginnotafile"), {shown}); }},
        UnreadCase{"CutShortInItsRows", kPluginEditLayer, Planted::kBytes, LastSampleMissing,
                   [](const std::u16string& shown) { return FormatText(Text(u"plugincutshort"), {shown, 5, 3}); }},
        UnreadCase{"CutShortInItsHeaderForACutout", kPluginInsideOutside, Planted::kBytes, HeaderCutShort,
                   [](const std::u16string& shown) { return FormatText(Text(u"pluginnotpicture"), {shown}); }},
        UnreadCase{"TwoChannels", kPluginEditLayer, Planted::kBytes, TwoChannels,
                   [](const std::u16string& shown) { return FormatText(Text(u"pluginnotpicture"), {shown}); }},
        UnreadCase{"TooLarge", kPluginEditLayer, Planted::kBytes, Huge,
                   [](const std::u16string& shown) {
                       return FormatText(Text(u"plugintoolarge"), {shown, 0x7FFFFFFF, 0x7FFFFFFF, 268});
                   }}),
    [](const testing::TestParamInfo<UnreadCase>& info) { return std::string(info.param.name); });

// Modes 2 and 3 hand the picture to the cut-out page; its result decides what the host gets back.
// One run per case: a process runs the program once.
struct CutoutCase {
    const char* name;
    int mode;
    int channels;
    int result;  // 0 none, 1 all opaque, 2 one pixel cut away
    bool exchangeBack;
    bool psdBack;
};

void PrintTo(const CutoutCase& c, std::ostream* os)
{
    *os << c.name;
}

class PluginCutoutTest : public PluginModeTest, public testing::WithParamInterface<CutoutCase> {};

TEST_P(PluginCutoutTest, ResultGoesBackAsTheHostCanTakeIt)
{
    const CutoutCase& c = GetParam();
    const HostFile file = Picture(c.channels);
    Start(c.mode, file);
    int kind = -1;
    ScopedPixelBuffer given;
    services.pluginMaskPageOpener = [&](const PixelBuffer& source, int k) {
        kind = k;
        return CopyBgra16Buffer(given, &source);
    };
    int finished = -1;
    responder->When([&] { return StartedUp() && given->data; }, [&] {
        EXPECT_EQ(MainWindow()->psdWriteBack, c.channels == 3 ? 1 : 0);
        EXPECT_FALSE(fs::exists(exchange));
        Bgra16Pixels(given)[7].a = c.result == 2 ? 0x1000 : 0xFFFF;
        Bgra16Pixels(given)[0].a = 0xFFFF;
        finished = FinishPluginCutout(c.result == 0 ? nullptr : given.get());
    });
    EXPECT_EQ(app.InitInstance(), 1);
    EXPECT_TRUE(responder->Done());
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(kind, c.mode - kPluginChromaKey);
    EXPECT_EQ(given->width, file.width);
    EXPECT_EQ(app.ExitInstance(), 0);
    EXPECT_EQ(fs::exists(exchange), c.exchangeBack);
    if (c.exchangeBack) {
        const std::vector<uint8_t> back = ReadBytes(exchange);
        ASSERT_EQ(back.size(), kExchangeHeaderBytes + 15u * 8);
        EXPECT_EQ(back[8], 4);
        EXPECT_EQ(LoadLE16(back.data() + kExchangeHeaderBytes + 7 * 8 + 6), 0x1000);
    }
    const fs::path psd = exchange.string() + kPluginPsdSuffix;
    EXPECT_EQ(fs::exists(psd), c.psdBack);
    if (c.psdBack) {
        const std::vector<uint8_t> layered = ReadBytes(psd);
        ASSERT_GE(layered.size(), 4u);
        EXPECT_EQ(std::memcmp(layered.data(), "8BPS", 4), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Results, PluginCutoutTest,
    testing::Values(CutoutCase{"ChromaKeyFourChannelsCut", kPluginChromaKey, 4, 2, true, false},
                    CutoutCase{"InsideOutsideThreeChannelsCutGoesToALayeredFile", kPluginInsideOutside, 3, 2, false, true},
                    CutoutCase{"NothingCutAwayWritesNothing", kPluginChromaKey, 3, 1, false, false},
                    CutoutCase{"NoResultWritesNothing", kPluginInsideOutside, 4, 0, false, false}),
    [](const testing::TestParamInfo<CutoutCase>& info) { return std::string(info.param.name); });

// The real cut-out page takes the picture; confirming a cut sends it back through the exchange file.
TEST_F(PluginModeTest, TheCutoutPageConfirmedWithACutWritesTheExchangeFile)
{
    const HostFile file = Picture(4);
    Start(kPluginInsideOutside, file);
    CMaskPage* page = nullptr;
    responder->When(
        [&] {
            CSTabPage* current = StartedUp() ? MainWindow()->mainTabs.CurrentPage() : nullptr;
            page = current && (current->flags.load() & kCutoutPageFlag) ? static_cast<CMaskPage*>(current) : nullptr;
            return page && page->WorkingImage() && page->WorkingImage()->data;
        },
        [&] {
            EXPECT_EQ(page->WorkingImage()->width, file.width);
            EXPECT_FALSE(fs::exists(exchange));
            Bgra16Pixels(page->WorkingImage())[7].a = 0x1000;
            page->Confirm();
        });
    EXPECT_EQ(app.InitInstance(), 1);
    EXPECT_TRUE(responder->Done());
    EXPECT_EQ(app.ExitInstance(), 0);
    const std::vector<uint8_t> back = ReadBytes(exchange);
    ASSERT_EQ(back.size(), kExchangeHeaderBytes + 15u * 8);
    EXPECT_EQ(back[8], 4);
    EXPECT_EQ(LoadLE16(back.data() + kExchangeHeaderBytes + 7 * 8 + 6), 0x1000);
}

// When no cut-out page can take it, the picture is read, the user told, and nothing else happens.
TEST_F(PluginModeTest, ACutoutModeWhosePageCannotOpenIsTold)
{
    Start(kPluginChromaKey, Picture(4));
    services.pluginMaskPageOpener = [](const PixelBuffer&, int) { return false; };
    std::u16string told;
    (*responder)
        .When([] { return OpenBox() != nullptr; },
              [&] {
                  told = OpenBox()->text;
                  OpenBox()->EndDialog(kOkAnswer);
              })
        .When([] { return StartedUp(); }, [] { MainWindow()->host().PostMessage(WM_CLOSE, 0, 0); })
        .When([] { return OpenBox() != nullptr; }, [] { OpenBox()->EndDialog(kMessageYesId); });
    EXPECT_EQ(app.InitInstance(), 1);
    EXPECT_TRUE(responder->Done());
    EXPECT_EQ(told, Text(u"unexpect"));
    EXPECT_EQ(app.ExitInstance(), 0);
}

// The host's folder may be shared (/tmp): after the program read and deleted the exchange file,
// anyone there may make a link of that name, or of the layered file's, to a file of the user's.
// The result then replaces the link and the file it names stays as it was; a link that another
// user made is refused and said to be a failure. One run per case.
struct PlantedLinkCase {
    const char* name;
    int mode;
    int channels;
    bool layered;       // the result goes to the ".24bit.psd" file beside the exchange file
    bool otherUsers;    // the link belongs to another user (needs root to make)
};

void PrintTo(const PlantedLinkCase& c, std::ostream* os)
{
    *os << c.name;
}

class PlantedLinkTest : public PluginModeTest, public testing::WithParamInterface<PlantedLinkCase> {};

TEST_P(PlantedLinkTest, AResultNeverGoesThroughALinkMadeAfterTheRead)
{
    const PlantedLinkCase& c = GetParam();
    if (c.otherUsers && ::geteuid() != 0)
        GTEST_SKIP() << "a link of another user needs root to make";
    constexpr uid_t kOtherUser = 65534;
    const HostFile file = Picture(c.channels);
    Start(c.mode, file);
    const fs::path victim = scratch.path() / "mine.jpg";
    const std::vector<uint8_t> mine = {'m', 'i', 'n', 'e'};
    WriteBytes(victim, mine);
    const fs::path planted = c.layered ? fs::path(exchange.string() + kPluginPsdSuffix) : exchange;
    const auto plant = [&] {
        ASSERT_FALSE(fs::exists(exchange));  // read and deleted
        fs::create_symlink(victim, planted);
        if (c.otherUsers)
            ASSERT_EQ(::lchown(planted.c_str(), kOtherUser, kOtherUser), 0);
    };
    ScopedPixelBuffer given;
    services.pluginMaskPageOpener = [&](const PixelBuffer& source, int) { return CopyBgra16Buffer(given, &source); };
    std::u16string told;
    int finished = -1;
    if (c.layered) {
        responder->When([&] { return StartedUp() && given->data; }, [&] {
            plant();
            Bgra16Pixels(given)[7].a = 0x1000;
            // As the cut-out page's confirm does it, from the event loop: a box it shows then runs
            // the next steps.
            PostToUiThread([&] { finished = FinishPluginCutout(given.get()); });
        });
    } else {
        responder->When([] { return StartedUp() && MainWindow()->GetActiveEditPage(); }, [&] {
            plant();
            ClickApply(MainWindow()->GetActiveEditPage());
        });
    }
    if (c.otherUsers) {
        (*responder)
            .When([] { return OpenBox() != nullptr; },
                  [&] {
                      told = OpenBox()->text;
                      OpenBox()->EndDialog(kOkAnswer);
                  })
            .When([] { return StartedUp(); }, [] { MainWindow()->EndPluginRun(); });
    }
    EXPECT_EQ(app.InitInstance(), 1);
    EXPECT_TRUE(responder->Done());
    const int code = app.ExitInstance();
    EXPECT_EQ(ReadBytes(victim), mine);
    if (c.otherUsers) {
        // Named, with why; and the host is told that what lies there is no result.
        EXPECT_EQ(told, FormatText(Text(u"pluginresultforeign"), {PathToUtf16(planted)}));
        EXPECT_TRUE(fs::is_symlink(planted));
        EXPECT_EQ(code, 2);
        return;
    }
    EXPECT_EQ(code, 0);
    ASSERT_FALSE(fs::is_symlink(planted));
    ASSERT_TRUE(fs::is_regular_file(planted));
    if (c.layered) {
        EXPECT_EQ(finished, 1);
        const std::vector<uint8_t> layered = ReadBytes(planted);
        ASSERT_GE(layered.size(), 4u);
        EXPECT_EQ(std::memcmp(layered.data(), "8BPS", 4), 0);
    } else {
        EXPECT_EQ(ReadBytes(planted), ExpectedBack(file));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Links, PlantedLinkTest,
    testing::Values(PlantedLinkCase{"AtTheExchangeFile", kPluginEditLayer, 4, false, false},
                    PlantedLinkCase{"AtTheLayeredFile", kPluginInsideOutside, 3, true, false},
                    PlantedLinkCase{"OfAnotherUserAtTheExchangeFile", kPluginEditLayer, 4, false, true},
                    PlantedLinkCase{"OfAnotherUserAtTheLayeredFile", kPluginChromaKey, 3, true, true}),
    [](const testing::TestParamInfo<PlantedLinkCase>& info) { return std::string(info.param.name); });

// A regular file of another user's put at the exchange path after the read: the hand-back is
// refused, naming the file and why; closing then asks about the edit not handed back, as closing
// its page does, and on No the run ends with exit code 2, so that the host does not take the other
// user's file, found where a result would be, for one. The file stays as it was.
TEST_F(PluginModeTest, AHandBackRefusedOverAnotherUsersFileIsToldAndEndsWithoutAResult)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "a file of another user needs root to make";
    constexpr uid_t kOtherUser = 65534;
    Start(kPluginEditLayer, Picture(4));
    const std::vector<uint8_t> theirs = {'t', 'h', 'e', 'i', 'r', 's'};
    std::vector<std::u16string> asked;
    bool editKept = false;
    (*responder)
        .When([] { return StartedUp() && MainWindow()->GetActiveEditPage(); },
              [&] {
                  CSEditPage* page = MainWindow()->GetActiveEditPage();
                  ASSERT_TRUE(page->History().AddHistoryStep(kStepLayer, 0, u"paint", false, 0, nullptr, 0));
                  ASSERT_TRUE(page->IsModified());
                  WriteBytes(exchange, theirs);
                  ASSERT_EQ(::chown(exchange.c_str(), kOtherUser, kOtherUser), 0);
                  ClickApply(page);
              })
        .When([] { return OpenBox() != nullptr; },
              [&] {
                  asked.push_back(OpenBox()->text);
                  OpenBox()->EndDialog(kOkAnswer);
              })
        .When([] { return StartedUp(); },
              [&] {
                  editKept = MainWindow()->GetActiveEditPage() != nullptr;
                  MainWindow()->host().PostMessage(WM_CLOSE, 0, 0);
              })
        .When([] { return OpenBox() != nullptr; },
              [&] {
                  asked.push_back(OpenBox()->text);
                  OpenBox()->EndDialog(kMessageYesId);
              })
        // The close question's box stays on the stack until its loop has ended.
        .When([] { return OpenBox() != nullptr && OpenBox()->text != Text(u"closeProgram"); },
              [&] {
                  asked.push_back(OpenBox()->text);
                  OpenBox()->EndDialog(kMessageNoId);
              });
    EXPECT_EQ(app.InitInstance(), 1);
    EXPECT_TRUE(responder->Done());
    EXPECT_TRUE(editKept);
    const std::vector<std::u16string> expected = {FormatText(Text(u"pluginresultforeign"), {PathToUtf16(exchange)}),
                                                  Text(u"closeProgram"), Text(u"pluginapplyask")};
    EXPECT_EQ(asked, expected);
    EXPECT_EQ(app.ExitInstance(), 2);
    EXPECT_EQ(ReadBytes(exchange), theirs);
    struct stat info {};
    ASSERT_EQ(::lstat(exchange.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, kOtherUser);
}

// A hard link put at the exchange path after the read, to a file of the user's that anyone may
// write, lends the result nothing: the result is a new file with the mode new files get under the
// user's umask, and the linked file keeps its bytes.
TEST_F(PluginModeTest, AHardLinkAtTheExchangePathLendsTheResultNothing)
{
    const mode_t oldMask = ::umask(022);
    const HostFile file = Picture(4);
    Start(kPluginEditLayer, file);
    const fs::path shared = scratch.path() / "shared.dat";
    const std::vector<uint8_t> sharedBytes = {'s', 'h', 'a', 'r', 'e', 'd'};
    WriteBytes(shared, sharedBytes);
    ASSERT_EQ(::chmod(shared.c_str(), 0666), 0);
    responder->When([] { return StartedUp() && MainWindow()->GetActiveEditPage(); }, [&] {
        ASSERT_FALSE(fs::exists(exchange));
        fs::create_hard_link(shared, exchange);
        ClickApply(MainWindow()->GetActiveEditPage());
    });
    EXPECT_EQ(app.InitInstance(), 1);
    EXPECT_TRUE(responder->Done());
    ::umask(oldMask);
    EXPECT_EQ(app.ExitInstance(), 0);
    EXPECT_EQ(ReadBytes(exchange), ExpectedBack(file));
    struct stat result {}, kept {};
    ASSERT_EQ(::lstat(exchange.c_str(), &result), 0);
    ASSERT_EQ(::lstat(shared.c_str(), &kept), 0);
    EXPECT_EQ(result.st_mode & 07777, 0644u);
    EXPECT_NE(result.st_ino, kept.st_ino);
    EXPECT_EQ(ReadBytes(shared), sharedBytes);
    EXPECT_EQ(kept.st_mode & 07777, 0666u);
}

}  // namespace plugin_mode_test
