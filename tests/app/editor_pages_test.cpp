// Opening, closing and finding editor pages in a real main window (offscreen): photos, broken files,
// documents in memory, the hooks of RAW photos, the album tab and the first history step.
#include <unistd.h>

#include <QGuiApplication>
#include <QKeyEvent>
#include <QWindow>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/album_page.h"
#include "app/contracts/application_data.h"
#include "app/contracts/services.h"
#include "app/contracts/temp_files.h"
#include "app/edit_page.h"
#include "app/editor_hooks.h"
#include "app/editor_pages.h"
#include "app/main_window.h"
#include "app_test_support.h"
#include "core/algorithm_thread.h"
#include "core/pixel_block_limits.h"
#include "core/pixel_buffer.h"
#include "core/text16.h"
#include "formats/dng_fixture.h"
#include "formats/pixel_file.h"
#include "history_test_support.h"
#include "page_command_window.h"
#include "support/image_fixtures.h"
#include "support/unread_tiff.h"
#include "ui/animation_switch.h"
#include "ui/dialog_sprite.h"
#include "ui/dialog_test_support.h"
#include "ui/message_box.h"
#include "ui/resource_manager.h"
#include "ui/settings_store.h"
#include "ui/sprite_message.h"
#include "ui/sprite_registry.h"
#include "ui/text_format.h"

namespace editor_pages_test {
namespace {

namespace fs = std::filesystem;

constexpr int kWidth = 1000;
constexpr int kHeight = 640;

std::u16string U16(const fs::path& path) { return path.u16string(); }

class EditorPagesTest : public UiTest {
protected:
    // What this test installs as the program's services; nothing of it outlives the test.
    AppServices services;
    ServicesScope servicesScope{services};

protected:
    void SetUp() override
    {
        UiTest::SetUp();
        scratch_.UseAsHome();
        ASSERT_TRUE(InitApplicationData()) << AppData().lastError;
        ASSERT_TRUE(Resources.Init(DV_PROGRAM_DATA)) << Resources.LastError();
        SetDialogTemplates(nullptr);
        AnimationsEnabled = 0;
        services.rawFilmDialog = [this](EditPageFace* page) { filmRuns.push_back(page); };
        services.photoWizard = [this](EditPageFace* page) { wizardRuns.push_back(page); };
        services.saveRecoveryFile = [this] { ++recoverySaves; };

        window = std::make_unique<PageCommandWindow>(HeadlessOptions(kWidth, kHeight));
        ASSERT_TRUE(window->CreateAndInitialise(u"test"));
        // The window reads the animation switch from the settings; the tabs switch at once here.
        AnimationsEnabled = 0;
        window->host().Resize(kWidth, kHeight);
        ASSERT_TRUE(WaitPumping([&] { return window->host().ClientWidth() == kWidth; }));
        for (QWindow* w : QGuiApplication::topLevelWindows())
            if (w->isVisible() && w->width() == kWidth && w->height() == kHeight)
                native = w;
        ASSERT_NE(native, nullptr);
        ASSERT_EQ(MainWindow(), window.get());
        ASSERT_NE(window->albumPage, nullptr);
        ASSERT_EQ(window->mainTabs.PageAt(0), window->albumPage);
    }
    void TearDown() override
    {
        window.reset();
        AnimationsEnabled = 1;
        // The temporary folder lived in this test's scratch home: the next test opens its own.
        DeleteTempFiles();
        ProcessTempFolder().Close();
        UiTest::TearDown();
    }

    fs::path WritePhoto(const std::string& name, int width = 12, int height = 8)
    {
        ScopedPixelBuffer pixels;
        EXPECT_TRUE(MakePatternBgra8(pixels, width, height));
        const fs::path path = scratch_.path() / name;
        EXPECT_TRUE(SaveBgra8Image(pixels, path, false)) << path;
        return path;
    }

    fs::path WriteUnreadTiff(const std::string& name, uint16_t photometric, uint16_t samples, uint16_t bits,
                             uint16_t planar, uint16_t sampleFormat)
    {
        const fs::path path = scratch_.path() / name;
        EXPECT_TRUE(::WriteUnreadTiff(path, photometric, samples, bits, planar, sampleFormat)) << path;
        return path;
    }

    int PageCount() { return window->mainTabs.PageCount(); }
    CSTabPage* Current() { return window->mainTabs.CurrentPage(); }
    CSEditPage* EditPageAt(int index)
    {
        CSTabPage* page = window->mainTabs.PageAt(index);
        return page && (page->flags.load() & kEditPageFlag) ? static_cast<CSEditPage*>(page) : nullptr;
    }

    // Runs an action that should show exactly one message box; answers it with Enter and returns
    // its text (empty when no box came).
    std::u16string AnsweredMessage(const std::function<void()>& action)
    {
        std::u16string shown;
        ScriptedResponder responder;
        responder.AtDepth(1, [&] {
            auto* box = window->popupStack.empty() ? nullptr : dynamic_cast<CSMessageDlg*>(window->popupStack.back());
            ASSERT_NE(box, nullptr);
            shown = box->text;
            QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
            QCoreApplication::sendEvent(native, &press);
            QKeyEvent release(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier);
            QCoreApplication::sendEvent(native, &release);
        });
        action();
        EXPECT_EQ(ModalDialogDepth.load(), 0);
        return shown;
    }

    static std::u16string Text(std::u16string_view key)
    {
        const char16_t* text = Resources.Text(key);
        return text ? text : u"";
    }

    ScratchFolder scratch_;
    std::unique_ptr<PageCommandWindow> window;
    QWindow* native = nullptr;
    std::vector<EditPageFace*> filmRuns;
    std::vector<EditPageFace*> wizardRuns;
    int recoverySaves = 0;
};

TEST_F(EditorPagesTest, OpenedPhotoBecomesTheCurrentTabWithOneUnmodifiedOpenStep)
{
    const fs::path photo = WritePhoto("harbour.png", 12, 8);
    OpenInEditor(U16(photo), kOpenFile, nullptr, kNoCutout);

    ASSERT_EQ(PageCount(), 2);
    CSEditPage* page = EditPageAt(1);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(Current(), page);
    EXPECT_EQ(std::u16string(page->title), u"harbour.png");
    EXPECT_EQ(page->Document().width, 12);
    EXPECT_EQ(page->Document().height, 8);
    EXPECT_EQ(page->autoDelete.load(), 1);

    const auto& steps = page->History().Steps();
    ASSERT_EQ(steps.size(), 1u);
    EXPECT_EQ(steps[0].kind, kStepDocument);
    EXPECT_EQ(std::u16string(steps[0].label), Text(u"hisopen"));
    EXPECT_FALSE(Text(u"hisopen").empty());
    EXPECT_EQ(page->History().CurrentIndex(), 0);
    EXPECT_FALSE(page->IsModified());

    // The finders see the page while it is current, and nothing on the album.
    EXPECT_EQ(window->GetActiveEditPage(), page);
    EXPECT_EQ(window->GetActiveDoc(), &page->Document());
    EXPECT_EQ(window->GetActiveHistory(), &page->History());
    ASSERT_TRUE(window->mainTabs.SelectPage(window->albumPage, true));
    EXPECT_EQ(window->GetActiveEditPage(), nullptr);
    EXPECT_EQ(window->GetActiveDoc(), nullptr);
    EXPECT_EQ(window->GetActiveHistory(), nullptr);
    window->DropActiveTool();  // nothing to put away, and nothing breaks
    EXPECT_EQ(PageCount(), 2);

    // An ordinary photo runs the wizard (on by default) and saves the recovery file.
    EXPECT_EQ(wizardRuns, std::vector<EditPageFace*>{page});
    EXPECT_TRUE(filmRuns.empty());
    EXPECT_EQ(recoverySaves, 1);
}

// The decoder turns a TIFF upright by its Orientation tag: the page's record says the picture lies
// as it is shown, so that viewers do not turn what is saved from it a second time.
TEST_F(EditorPagesTest, ATiffTurnedByItsOrientationOpensWithTheOrientationOfItsPicture)
{
    const fs::path photo = scratch_.path() / "sideways.tif";
    const std::string quoted = "'" + photo.string() + "'";
    ASSERT_EQ(std::system(("convert -size 48x32 gradient:red-blue -depth 8 -compress none " + quoted +
                           " && exiftool -q -overwrite_original -n -Orientation=6 " + quoted).c_str()),
              0);
    OpenInEditor(U16(photo), kOpenFile, nullptr, kNoCutout);
    CSEditPage* page = EditPageAt(1);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->Document().width, 32);
    EXPECT_EQ(page->Document().height, 48);
    const ImageMetadata& record = page->Metadata();
    EXPECT_EQ(record.orientation, 1);
    const auto item = std::find_if(record.items.begin(), record.items.end(), [](const auto& i) { return i->tag == 274; });
    ASSERT_NE(item, record.items.end());
    EXPECT_EQ((*item)->Value()[0] | (*item)->Value()[1] << 8, 1);
}

TEST_F(EditorPagesTest, TheSameFileTwiceSelectsItsTabButTwoFilesStayTwoTabs)
{
    const fs::path photo = WritePhoto("Quay.png");
    OpenInEditor(U16(photo), kOpenFile, nullptr, kNoCutout);
    ASSERT_EQ(PageCount(), 2);
    CSEditPage* first = EditPageAt(1);

    // The same path, and another letter case of it naming the same file (as on a file system
    // without case, here a second link to it).
    const fs::path otherCase = scratch_.path() / "QUAY.PNG";
    ASSERT_EQ(link(photo.c_str(), otherCase.c_str()), 0);
    for (const fs::path& again : {photo, otherCase}) {
        ASSERT_TRUE(window->mainTabs.SelectPage(window->albumPage, true));
        OpenInEditor(U16(again), kOpenFile, nullptr, kNoCutout);
        EXPECT_EQ(PageCount(), 2) << again;
        EXPECT_EQ(Current(), first) << again;
    }
    EXPECT_EQ(first->History().Steps().size(), 1u);

    // A different file whose name differs only in case is another photo on this file system.
    const fs::path lower = WritePhoto("quay.png", 5, 5);
    OpenInEditor(U16(lower), kOpenFile, nullptr, kNoCutout);
    ASSERT_EQ(PageCount(), 3);
    EXPECT_EQ(Current(), EditPageAt(2));
    EXPECT_EQ(EditPageAt(2)->Document().width, 5);
}

TEST_F(EditorPagesTest, TabTitlesAreShortFileNamesCutAfterThirtyUnits)
{
    struct Case {
        std::u16string path;
        std::u16string title;
    };
    const std::u16string forty = u"abcdefghijklmnopqrstuvwxyz0123456789.png";
    ASSERT_EQ(forty.size(), 40u);
    const std::u16string thirty = u"abcdefghijklmnopqrstuvwxyz.png";
    ASSERT_EQ(thirty.size(), 30u);
    const Case cases[] = {
        {u"/photos/" + forty, forty.substr(0, 29) + u".."},
        {u"/photos/" + thirty, thirty},
        {u"/photos/" + thirty.substr(0, 26) + u"x.png", thirty.substr(0, 26) + u"x.p.."},
        {u"", Text(u"Unknown")},
    };
    COVDoc source;
    ASSERT_TRUE(MakeThreeLayerDoc(&source));
    int expectedPages = 1;
    for (const Case& c : cases) {
        OpenInEditor(c.path, kOpenCopy, &source, kNoCutout);
        ASSERT_EQ(PageCount(), ++expectedPages);
        EXPECT_EQ(std::u16string(EditPageAt(expectedPages - 1)->title), c.title);
    }
    EXPECT_FALSE(Text(u"Unknown").empty());
}

TEST_F(EditorPagesTest, UnreadableFilesTellTheUserAndAddNoTab)
{
    const fs::path broken = scratch_.path() / "broken.png";
    WriteBytes(broken, {0x89, 'P', 'N', 'G', 1, 2, 3});
    const fs::path unknownType = scratch_.path() / "notes.txt";
    WriteBytes(unknownType, {'h', 'i'});
    const fs::path folder = scratch_.path() / "folder.jpg";
    fs::create_directory(folder);
    const fs::path dangling = scratch_.path() / "moved.jpg";
    fs::create_symlink(scratch_.path() / "elsewhere.jpg", dangling);
    // A good photo of 300 megapixels is too large for the program, not damaged: a small one's data
    // under a frame header that says 20000 x 15000 stands for it, refused before any decoding.
    const fs::path huge = WritePhoto("huge.jpg", 16, 16);
    ASSERT_TRUE(ClaimJpegSize(huge, 20000, 15000));
    const std::u16string tooLarge = FormatText(Text(u"picturetoolarge"), {20000, 15000, 300, 268, 65500});
    // A good PNG wider than the 20000 pixels its codec decodes is told so too, with that limit.
    const fs::path wide = WritePhoto("wide.png", 25000, 80);
    // Whole files in layouts no reader here takes say the layout, not that they may be damaged.
    const fs::path cmyk16 = WriteUnreadTiff("cmyk16.tif", PHOTOMETRIC_SEPARATED, 4, 16, PLANARCONFIG_SEPARATE,
                                            SAMPLEFORMAT_UINT);
    const fs::path floats = WriteUnreadTiff("floats.tif", PHOTOMETRIC_RGB, 3, 32, PLANARCONFIG_CONTIG,
                                            SAMPLEFORMAT_IEEEFP);
    auto layout = [&](const char16_t* words) { return FormatText(Text(u"openunreadlayout"), {words}); };
    // A JPEG whose chroma is sampled 3 x 1, as djpeg reads it, is not called damaged either.
    const fs::path sampled = WritePhoto("sampled.bmp", 24, 16);
    const fs::path wide31 = scratch_.path() / "wide31.jpg";
    ASSERT_EQ(std::system(("cjpeg -sample 3x1,1x1,1x1 -outfile " + wide31.string() + " " + sampled.string()).c_str()),
              0);
    // Whole photos opened when no block as large as their working picture (24 MB) can be had; the
    // window's own smaller blocks still can.
    const fs::path roomy = WritePhoto("roomy.jpg", 2000, 1500);
    const fs::path roomyTiff = WritePhoto("roomy.tif", 2000, 1500);
    constexpr int64_t kBelowThePicture = 16 << 20;
    struct Case {
        fs::path path;
        std::u16string told;
        int64_t ceiling = -1;  // the largest pixel block to be had, -1 as much as the machine has
    };
    const Case cases[] = {
        {cmyk16, layout(u"TIFF layout not supported: photometric 5, 4 samples of 16 bits in separate planes")},
        {floats, layout(u"TIFF layout not supported: photometric 2, 3 floating-point samples of 32 bits")},
        {wide31, layout(u"JPEG sampling 3x1, 1x1, 1x1")},
        {roomy, Text(u"opennomemory"), kBelowThePicture},
        {roomyTiff, Text(u"opennomemory"), kBelowThePicture},
        {broken, Text(u"Cannotopenfile")},
        {unknownType, Text(u"Cannotopenfile")},
        {folder, Text(u"Cannotopenfile")},
        {scratch_.path() / "missing.jpg", Text(u"filenotexist")},
        {dangling, Text(u"filenotexist")},
        {huge, tooLarge},
        {wide, FormatText(Text(u"picturetoolarge"), {25000, 80, 2, 268, 20000})},
    };
    for (const Case& c : cases) {
        const int64_t ceiling = SetPixelBlockCeiling(c.ceiling);
        const std::u16string shown =
            AnsweredMessage([&] { OpenInEditor(U16(c.path), kOpenFile, nullptr, kNoCutout); });
        SetPixelBlockCeiling(ceiling);
        EXPECT_EQ(shown, c.told) << c.path;
        EXPECT_EQ(PageCount(), 1) << c.path;
        EXPECT_EQ(Current(), window->albumPage) << c.path;
    }
    EXPECT_FALSE(Text(u"Cannotopenfile").empty());
    EXPECT_FALSE(Text(u"filenotexist").empty());
    EXPECT_NE(tooLarge.find(u"20000 x 15000"), std::u16string::npos);
    // A TIFF header may state sides of 32 bits each, whose product passes 64 bits.
    const OpenImageRefusal vast{true, 4000000000, 4000000000, 20000};
    EXPECT_EQ(PictureTooLargeText(vast),
              FormatText(Text(u"picturetoolarge"), {4000000000, 4000000000, 16000000000000, 268, 20000}));
    EXPECT_TRUE(wizardRuns.empty());
    EXPECT_EQ(recoverySaves, 0);
    // The failed pages left the window alone: a good photo still opens normally afterwards.
    OpenInEditor(U16(WritePhoto("fine.png")), kOpenFile, nullptr, kNoCutout);
    EXPECT_EQ(PageCount(), 2);
}

// An open whose memory runs out at one of its allocations (the decode, the page and its panels, the
// first history step, a copy of a document in memory) adds no tab and says that memory ran out;
// where the refused block was one the open can do without, the photo opens whole with its first
// step. The first blocks, the last ones and some between are refused in turn.
TEST_F(EditorPagesTest, AnOpenThatRunsOutOfMemoryAtAnyStageSaysSoAndAddsNoTab)
{
    // Large enough for its first step to be written on a thread of its own.
    const fs::path photo = WritePhoto("stages.png", 1200, 900);
    COVDoc inMemory;
    ASSERT_NE(OpenImageFile(&inMemory, photo), kOpenFailed);
    struct Road {
        const char* name;
        std::function<void()> open;
    };
    const Road roads[] = {
        {"file", [&] { OpenInEditor(U16(photo), kOpenFile, nullptr, kNoCutout); }},
        {"copy", [&] { OpenInEditor(U16(photo), kOpenCopy, &inMemory, kNoCutout); }},
    };
    const auto closeOpened = [&] {
        CSEditPage* page = EditPageAt(1);
        if (!page)
            return;
        page->History().FinishPendingStep();
        EXPECT_EQ(page->History().Steps().size(), 1u);
        EXPECT_EQ(page->Document().width, 1200);
        ASSERT_TRUE(window->ClosePage(page));
        PumpMessagesUntilIdle();
        ASSERT_EQ(PageCount(), 1);
    };
    for (const Road& road : roads) {
        // How many blocks the whole open takes.
        constexpr int64_t kPlenty = 1000000;
        SetPixelBlocksBeforeRefusal(kPlenty);
        EXPECT_TRUE(AnsweredMessage(road.open).empty());
        const int64_t blocks = kPlenty - SetPixelBlocksBeforeRefusal(-1);
        ASSERT_GT(blocks, 8) << road.name;
        closeOpened();
        std::vector<int64_t> refusedAt = {0, 1, 2, 3, blocks / 4, blocks / 2, blocks * 3 / 4};
        for (int64_t last = std::max<int64_t>(4, blocks - 4); last < blocks; ++last)
            refusedAt.push_back(last);
        int told = 0;
        for (int64_t before : refusedAt) {
            SCOPED_TRACE(testing::Message() << road.name << ", blocks before the refusal: " << before << " of " << blocks);
            SetPixelBlocksBeforeRefusal(before);
            const std::u16string shown = AnsweredMessage(road.open);
            SetPixelBlocksBeforeRefusal(-1);
            if (EditPageAt(1)) {
                EXPECT_TRUE(shown.empty()) << Utf16ToUtf8(shown);
                closeOpened();
                continue;
            }
            ++told;
            EXPECT_EQ(shown, Text(u"opennomemory"));
            EXPECT_EQ(PageCount(), 1);
            EXPECT_EQ(Current(), window->albumPage);
        }
        EXPECT_GT(told, 2) << road.name;
    }
}

TEST_F(EditorPagesTest, ACutShortJpegOpensAndSaysOnceThatItIsDamaged)
{
    const fs::path whole = WritePhoto("whole.jpg", 160, 120);
    std::vector<uint8_t> bytes = ReadBytes(whole);
    ASSERT_GT(bytes.size(), 1000u);
    bytes.resize(bytes.size() / 2);
    const fs::path cut = scratch_.path() / "cut.jpg";
    WriteBytes(cut, bytes);

    int told = 0;
    std::u16string shown;
    ScriptedResponder responder;
    responder.When([&] { return ModalDialogDepth.load() == 1; }, [&] {
        auto* box = dynamic_cast<CSMessageDlg*>(window->popupStack.back());
        ASSERT_NE(box, nullptr);
        shown = box->text;
        ++told;
        box->EndDialog(1);
    });
    OpenInEditor(U16(cut), kOpenFile, nullptr, kNoCutout);
    ASSERT_EQ(PageCount(), 2);
    CSEditPage* page = EditPageAt(1);
    EXPECT_EQ(page->Document().width, 160);
    EXPECT_EQ(page->Document().height, 120);
    EXPECT_EQ(told, 1);
    EXPECT_EQ(shown, Text(u"filepartlyread"));
    // The whole file opens without a word.
    OpenInEditor(U16(whole), kOpenFile, nullptr, kNoCutout);
    EXPECT_EQ(PageCount(), 3);
    EXPECT_EQ(told, 1);
}

TEST_F(EditorPagesTest, APageThatCannotBeCreatedSaysSoAndAddsNoTab)
{
    const fs::path photo = WritePhoto("lake.png");
    // Without its temporary folder the page cannot make its history file, so the tab frame
    // refuses it.
    fs::remove_all(ProcessTempFolder().InstanceFolder());
    const std::u16string shown = AnsweredMessage([&] { OpenInEditor(U16(photo), kOpenFile, nullptr, kNoCutout); });
    EXPECT_EQ(shown, Text(u"unexpect"));
    EXPECT_EQ(PageCount(), 1);
    EXPECT_EQ(Current(), window->albumPage);
    EXPECT_TRUE(wizardRuns.empty());
    EXPECT_EQ(recoverySaves, 0);
}

TEST_F(EditorPagesTest, RawPhotosRunTheFilmDialogOrTheWizardAsTheSettingsSay)
{
    const fs::path raw = scratch_.path() / "frame.dng";
    ASSERT_TRUE(open_test::WriteDngFixture(raw, {}));
    const fs::path png = WritePhoto("frame.png");
    struct Case {
        const char* name;
        fs::path path;
        int filmForRaw;  // -1: not set
        int autoWizard;  // -1: not set
        bool film;
        bool wizard;
    };
    const Case cases[] = {
        {"RAW, defaults", raw, -1, -1, true, false},
        {"RAW, film off, wizard on", raw, 0, 1, false, true},
        {"RAW, film on, wizard on", raw, 1, 1, true, false},
        {"RAW, both off", raw, 0, 0, false, false},
        {"PNG, film on, wizard off", png, 1, 0, false, false},
        {"PNG, defaults", png, -1, -1, false, true},
    };
    for (const Case& c : cases) {
        std::error_code ignored;
        fs::remove_all(scratch_.path() / "config", ignored);
        if (c.filmForRaw >= 0) {
            ASSERT_TRUE(WriteSettingDword("Editor", "FilmForRAW", static_cast<uint32_t>(c.filmForRaw)));
        }
        if (c.autoWizard >= 0) {
            ASSERT_TRUE(WriteSettingDword("Editor", "AutoWizard", static_cast<uint32_t>(c.autoWizard)));
        }
        filmRuns.clear();
        wizardRuns.clear();
        recoverySaves = 0;
        // Each case opens a fresh page: the previous one is closed first.
        if (CSEditPage* old = EditPageAt(1)) {
            ASSERT_TRUE(window->ClosePage(old)) << c.name;
        }
        OpenInEditor(U16(c.path), kOpenFile, nullptr, kNoCutout);
        CSEditPage* page = EditPageAt(1);
        ASSERT_NE(page, nullptr) << c.name;
        EXPECT_EQ(filmRuns, c.film ? std::vector<EditPageFace*>{page} : std::vector<EditPageFace*>{}) << c.name;
        EXPECT_EQ(wizardRuns, c.wizard ? std::vector<EditPageFace*>{page} : std::vector<EditPageFace*>{}) << c.name;
        EXPECT_EQ(recoverySaves, 1) << c.name;
    }
}

TEST_F(EditorPagesTest, DocumentsInMemoryOpenAsCopiesAndCutOutKindsReachThePage)
{
    COVDoc source;
    ASSERT_TRUE(MakeThreeLayerDoc(&source));
    const std::vector<uint8_t> before = Snapshot(source);
    const fs::path photo = WritePhoto("cut.png");

    struct Case {
        const char* name;
        int mode;
        int kind;
        const COVDoc* doc;
        int64_t command;  // 0: none
        bool hooks;       // wizard and recovery file
    };
    const Case cases[] = {
        {"copy, chroma-key cut-out", kOpenCopy, kChromaKeyCutout, &source, kChromaKeyCutoutCommand, true},
        {"copy, inside/outside cut-out", kOpenCopy, kInsideOutsideCutout, &source, kInsideOutsideCutoutCommand, true},
        {"recovered document: nothing after the open step", kOpenRecovered, kChromaKeyCutout, &source, 0, false},
        {"no document: the page opens empty", kOpenCopy, kNoCutout, nullptr, 0, true},
    };
    int pages = 1;
    for (const Case& c : cases) {
        window->delivered.clear();
        wizardRuns.clear();
        recoverySaves = 0;
        OpenInEditor(U16(photo), c.mode, c.doc, c.kind);
        ASSERT_EQ(PageCount(), ++pages) << c.name;
        CSEditPage* page = EditPageAt(pages - 1);
        ASSERT_NE(page, nullptr) << c.name;
        EXPECT_EQ(Current(), page) << c.name;
        if (c.doc) {
            EXPECT_EQ(Snapshot(page->Document()), before) << c.name;
            EXPECT_NE(page->Document().GetLayer(0), source.GetLayer(0)) << c.name;
        } else {
            EXPECT_EQ(page->Document().LayerCount(), 0) << c.name;
        }
        EXPECT_EQ(page->History().Steps().size(), 1u) << c.name;
        ASSERT_TRUE(WaitPumping([&] { return window->PendingSpriteMessages() == 0; })) << c.name;
        if (c.command) {
            ASSERT_EQ(window->delivered.size(), 1u) << c.name;
            EXPECT_EQ(window->delivered[0].target, page) << c.name;
            EXPECT_EQ(window->delivered[0].command, c.command) << c.name;
        } else {
            EXPECT_TRUE(window->delivered.empty()) << c.name;
        }
        // A cut-out page replaces the wizard; a recovered page runs nothing at all.
        EXPECT_EQ(wizardRuns.size(), c.hooks && c.kind == kNoCutout ? 1u : 0u) << c.name;
        EXPECT_EQ(recoverySaves, c.hooks ? 1 : 0) << c.name;
    }
    // The copies are the page's own: the source is untouched.
    EXPECT_EQ(Snapshot(source), before);
}

// What the shell hands the album: its photo list's "Edit" and cut-outs, and projects dropped on it.
TEST_F(EditorPagesTest, TheAlbumsOpenersReachTheEditor)
{
    AppServices shell;
    InstallEditorHooks(shell);
    ASSERT_TRUE(shell.openPhoto && shell.openProject && shell.runProgramCommand && shell.readClipboardImage);
    window->delivered.clear();
    const fs::path photo = WritePhoto("album.png");
    shell.openPhoto(U16(photo), kInsideOutsideCutout);
    ASSERT_EQ(PageCount(), 2);
    ASSERT_NE(EditPageAt(1), nullptr);
    EXPECT_EQ(std::u16string(EditPageAt(1)->title), u"album.png");
    ASSERT_TRUE(WaitPumping([&] { return window->PendingSpriteMessages() == 0; }));
    ASSERT_EQ(window->delivered.size(), 1u);
    EXPECT_EQ(window->delivered[0].command, kInsideOutsideCutoutCommand);
    // A photo is no project: the user is told and nothing opens.
    EXPECT_FALSE(AnsweredMessage([&] { shell.openProject(U16(photo)); }).empty());
    EXPECT_EQ(PageCount(), 2);
    // An id of no command runs nothing.
    EXPECT_FALSE(shell.runProgramCommand(0));
}

TEST_F(EditorPagesTest, ClosingPages)
{
    // Null, and the album: never removed, redrawn, true.
    EXPECT_FALSE(window->ClosePage(nullptr));
    // Frames until the window has nothing left to draw, so that the close's redraw shows.
    DWORD now = 1;
    ASSERT_TRUE(WaitPumping([&] {
        window->RenderFrame(now += 100);
        return !window->IsCellDirty(1, 1);
    }));
    EXPECT_EQ(window->albumPage->flags.load() & kAlbumPageFlag, kAlbumPageFlag);
    EXPECT_EQ(std::u16string(window->albumPage->title), Text(u"Album"));
    EXPECT_TRUE(window->ClosePage(window->albumPage));
    EXPECT_EQ(PageCount(), 1);
    EXPECT_EQ(window->mainTabs.PageAt(0), window->albumPage);
    EXPECT_TRUE(IsSpriteAlive(window->albumPage));
    EXPECT_TRUE(window->IsCellDirty(1, 1));

    // An unchanged photo closes without a question; nothing keeps pointing at it.
    OpenInEditor(U16(WritePhoto("first.png")), kOpenFile, nullptr, kNoCutout);
    OpenInEditor(U16(WritePhoto("second.png")), kOpenFile, nullptr, kNoCutout);
    ASSERT_EQ(PageCount(), 3);
    CSEditPage* second = EditPageAt(2);
    window->captureList.push_back(second);
    window->focus = second;
    EXPECT_TRUE(window->ClosePage(second));
    EXPECT_EQ(ModalDialogDepth.load(), 0);
    EXPECT_EQ(PageCount(), 2);
    EXPECT_FALSE(IsSpriteAlive(second));
    EXPECT_TRUE(window->captureList.empty());
    EXPECT_EQ(window->focus.load(), nullptr);
    EXPECT_NE(Current(), nullptr);

    // A changed photo asks; without a saver a Yes cannot save it, so the page stays, and says so.
    CSEditPage* first = EditPageAt(1);
    ASSERT_TRUE(window->mainTabs.SelectPage(first, true));
    ASSERT_TRUE(first->History().AddHistoryStep(kStepDocument, 0, u"edit", false, 0, nullptr, 0));
    ASSERT_TRUE(first->IsModified());
    bool kept = true;
    std::u16string asked, told;
    {
        ScriptedResponder responder;
        responder.AtDepth(1, [&] {
            auto* box = dynamic_cast<CSMessageDlg*>(window->popupStack.back());
            ASSERT_NE(box, nullptr);
            asked = box->text;
            box->EndDialog(kMessageYesId);
        });
        responder.When(
            [&] {
                auto* box =
                    window->popupStack.empty() ? nullptr : dynamic_cast<CSMessageDlg*>(window->popupStack.back());
                return ModalDialogDepth.load() == 1 && box && std::u16string(box->text) != asked;
            },
            [&] {
                auto* box = dynamic_cast<CSMessageDlg*>(window->popupStack.back());
                told = box->text;
                box->EndDialog(1);
            });
        kept = !window->ClosePage(first);
    }
    EXPECT_EQ(asked, Text(u"onclosesave"));
    EXPECT_EQ(told, Text(u"cannotsavephoto"));
    EXPECT_TRUE(kept);
    EXPECT_EQ(PageCount(), 2);
    EXPECT_TRUE(IsSpriteAlive(first));
    EXPECT_EQ(window->GetActiveEditPage(), first);

    // Answered No, it goes.
    {
        ScriptedResponder responder;
        responder.AtDepth(1, [&] { dynamic_cast<CSMessageDlg*>(window->popupStack.back())->EndDialog(kMessageNoId); });
        EXPECT_TRUE(window->ClosePage(first));
    }
    EXPECT_EQ(PageCount(), 1);
    EXPECT_EQ(Current(), window->albumPage);
    EXPECT_EQ(window->GetActiveEditPage(), nullptr);
}

// Works until the algorithm thread is told to stop (or a generous deadline passes).
class UntilCancelled : public CAlgorithm {
public:
    int Run() override
    {
        running = true;
        sawCancel = test_support::WaitUntil([] { return IsAlgorithmCancelled(); });
        return 1;
    }
    std::atomic<bool> running{false};
    std::atomic<bool> sawCancel{false};
};

TEST_F(EditorPagesTest, ClosingACutOutPageStopsTheAlgorithmFirst)
{
    const bool startedHere = !AlgorithmThread.IsStarted();
    if (startedHere) {
        ASSERT_TRUE(AlgorithmThread.Start(1));
    }
    auto* cutout = new CSTabPage(u"cut-out");
    cutout->flags = cutout->flags.load() | kCutoutPageFlag;
    ASSERT_GE(window->mainTabs.AddPage(cutout), 1);
    window->hotKeys.push_back({'A', 0, cutout, 1});

    UntilCancelled algorithm;
    ASSERT_TRUE(AlgorithmThread.StartAlgorithm(&algorithm, nullptr, nullptr, nullptr, 0));
    EXPECT_TRUE(window->ClosePage(cutout));
    // Closing returned only once the algorithm had stopped on the cancel.
    EXPECT_TRUE(AlgorithmThread.IsIdle());
    EXPECT_TRUE(algorithm.sawCancel.load());
    EXPECT_EQ(PageCount(), 1);
    EXPECT_FALSE(IsSpriteAlive(cutout));
    EXPECT_TRUE(window->hotKeys.empty());
    if (startedHere)
        AlgorithmThread.Shutdown();
}

TEST(DocumentPaths, SameTextOrSameFileInAnotherCase)
{
    ScratchFolder scratch;
    struct Case {
        const char* name;
        std::u16string open;
        std::u16string other;
        bool sameFile;  // the other name is a second link to the open file
        bool same;
    };
    const Case cases[] = {
        {"the same text", u"Été.png", u"Été.png", true, true},
        {"Latin-1 in another case", u"Été.png", u"éTÉ.PNG", true, true},
        {"Latin Extended-A", u"Łódź.jpg", u"łÓDŹ.JPG", true, true},
        {"Greek and Cyrillic", u"Σπίτι-Фото.tif", u"σπίτι-фОТО.TIF", true, true},
        {"another file differing only in case", u"Quay.png", u"QUAY.png", false, false},
        {"the same file under another name", u"lake.png", u"copy.png", true, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        const fs::path folder = scratch.path() / std::to_string(++n);
        fs::create_directory(folder);
        const fs::path open = folder / fs::path(c.open);
        const fs::path other = folder / fs::path(c.other);
        WriteBytes(open, {1});
        if (other != open) {
            if (c.sameFile) {
                ASSERT_EQ(link(open.c_str(), other.c_str()), 0) << c.name;
            } else {
                WriteBytes(other, {2});
            }
        }
        EXPECT_EQ(SameDocumentPath(open.u16string(), other.u16string()), c.same) << c.name;
    }
    // Paths of files that do not exist match only as the same text.
    EXPECT_TRUE(SameDocumentPath(u"/none/x.png", u"/none/x.png"));
    EXPECT_FALSE(SameDocumentPath(u"/none/x.png", u"/none/X.png"));
    EXPECT_FALSE(SameDocumentPath(u"", u""));
}

}  // namespace
}  // namespace editor_pages_test
