// The editor page in a headless window with real key events: the close question and its answers,
// undo and redo by Ctrl+Z and Ctrl+Y, a history roll-over or a cut saved step making the page
// modified, and the document swapped out to its file and back.
#include "app/contracts/services.h"
#include "app/edit_page.h"

#include <QCoreApplication>
#include <QKeyEvent>

#include <cstdlib>

#include "app/contracts/command_ids.h"
#include "app/contracts/temp_files.h"
#include "app_test_support.h"
#include "core/colour.h"
#include "history_test_support.h"
#include "ui/dialog_template.h"
#include "ui/dialog_test_support.h"
#include "ui/message_box.h"
#include "ui/tab_frame.h"
#include "ui/widget_test_window.h"

namespace edit_page_test {
namespace {

namespace fs = std::filesystem;

constexpr int kPhotoWidth = 60;
constexpr int kPhotoHeight = 40;
const Bgra16Pixel kPhotoColour = Px(9000, 30000, 50000);

// The process's temporary folder, below a scratch home of its own.
void InitTempFilesOnce()
{
    static ScratchFolder home;
    static const bool opened = [] {
        home.UseAsHome();
        std::string error;
        return InitTempFiles(&error);
    }();
    ASSERT_TRUE(opened);
}

// A plain page to switch to.
class OtherPage : public CSTabPage {
public:
    OtherPage() : CSTabPage(u"Other") {}
};

class EditPageTest : public WidgetTest {
protected:
    // What this test installs as the program's services; nothing of it outlives the test.
    AppServices services;
    ServicesScope servicesScope{services};

protected:
    // Room for the adjust panel, the edit view and the side frames.
    EditPageTest()
    {
        width_ = 900;
        height_ = 600;
    }

    void SetUp() override
    {
        InitTempFilesOnce();
        BuildGammaTables();
        WidgetTest::SetUp();
        SetDialogTemplates(nullptr);
        AnimationsEnabled = 0;
        // Every background page goes to its swap file unless a test gives them memory.
        budget_ = CSEditPage::BackgroundMemoryBudget().exchange(0);
        const RECT r{0, 0, width_, height_};
        ASSERT_TRUE(frame.Create(&background, nullptr, 5, &r, 0));
        background.AddChild(&frame);
        Frame();
    }
    void TearDown() override
    {
        CSEditPage::BackgroundMemoryBudget() = budget_;
        AnimationsEnabled = 1;
        WidgetTest::TearDown();
    }

    int64_t budget_ = 0;

    // A page holding a freshly opened photo: one "hisopen" step, saved index 0.
    CSEditPage* OpenPhoto()
    {
        auto* page = new CSEditPage(u"photo.jpg");
        if (frame.AddPage(page) < 0) {
            delete page;
            return nullptr;
        }
        COVDoc& doc = page->Document();
        if (!AddFlatLayer(&doc, kPhotoWidth, kPhotoHeight, kPhotoColour, u"photo"))
            return nullptr;
        if (!page->History().AddHistoryStep(kStepDocument, 0, u"hisopen", false, 0, nullptr, 0))
            return nullptr;
        page->RefreshView();
        return page;
    }
    OtherPage* AddOther()
    {
        auto* page = new OtherPage;
        if (frame.AddPage(page) < 0) {
            delete page;
            return nullptr;
        }
        return page;
    }

    // Repaints the photo layer with a gradient of `seed` and records the step.
    static void Paint(COVDoc* doc, uint16_t seed)
    {
        COVLayer* layer = doc->GetLayer(0);
        for (int y = 0; y < layer->pixels.height; ++y)
            for (int x = 0; x < layer->pixels.width; ++x)
                Bgra16Row(&layer->pixels, y)[x] = Px(static_cast<uint16_t>(seed + x * 300), static_cast<uint16_t>(y * 900), seed);
    }

    static bool Edit(CSEditPage* page, uint16_t seed)
    {
        Paint(&page->Document(), seed);
        page->RefreshView();
        return page->History().AddHistoryStep(kStepLayer, 0, u"paint", false, 0, nullptr, 0);
    }

    void CtrlKey(int qtKey)
    {
        QKeyEvent control(QEvent::KeyPress, Qt::Key_Control, Qt::ControlModifier);
        QCoreApplication::sendEvent(native, &control);
        QKeyEvent press(QEvent::KeyPress, qtKey, Qt::ControlModifier);
        QCoreApplication::sendEvent(native, &press);
        QKeyEvent release(QEvent::KeyRelease, qtKey, Qt::ControlModifier);
        QCoreApplication::sendEvent(native, &release);
        QKeyEvent up(QEvent::KeyRelease, Qt::Key_Control, Qt::NoModifier);
        QCoreApplication::sendEvent(native, &up);
        clock.now += 150;  // past the router's auto-repeat limit
        PumpMessagesUntilIdle();
    }

    bool HasHotKeys(CSprite* page)
    {
        for (const HotKeyEntry& entry : window->hotKeys)
            if (entry.sprite == page)
                return true;
        return false;
    }

    // The message box on top, when one is open.
    CSMessageDlg* OpenBox()
    {
        return window->popupStack.empty() ? nullptr : dynamic_cast<CSMessageDlg*>(window->popupStack.back());
    }

    // Asks CanClose; a box that opens is answered with `answer` ('y', 'n' or 'x' for its close
    // button) and its text recorded. A second box, when one follows, is closed and its text kept in
    // *told.
    bool AskClose(CSEditPage* page, char answer, std::u16string* asked, CSTabPage** currentWhenAsked = nullptr,
                  std::u16string* told = nullptr)
    {
        ScriptedResponder responder;
        responder.AtDepth(1, [&] {
            CSMessageDlg* box = OpenBox();
            ASSERT_NE(box, nullptr);
            *asked = box->text;
            if (currentWhenAsked)
                *currentWhenAsked = frame.CurrentPage();
            if (answer == 'y')
                Key(Qt::Key_Y, "y");
            else if (answer == 'n')
                Key(Qt::Key_N, "n");
            else {
                POINT p;
                box->closeButton.PointToWindow(&p, {box->closeButton.Width() / 2, box->closeButton.Height() / 2});
                Move(p.x, p.y);
                Click(p.x, p.y);
            }
        });
        responder.When(
            [&] {
                CSMessageDlg* box = OpenBox();
                return ModalDialogDepth.load() == 1 && box && std::u16string(box->text) != *asked;
            },
            [&] {
                if (told)
                    *told = OpenBox()->text;
                OpenBox()->EndDialog(1);
            });
        return page->CanClose();
    }

    static std::u16string Text(const char16_t* key) { return Resources.Text(key); }

    CSTabFrame frame;
};

TEST_F(EditPageTest, FreshPhotoClosesWithoutAQuestionAndDropsItsHotKeys)
{
    CSEditPage* page = OpenPhoto();
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(page->flags.load() & kEditPageFlag);
    EXPECT_EQ(page->History().Count(), 1);
    EXPECT_EQ(page->savedStepIndex, 0);
    EXPECT_FALSE(page->IsModified());
    EXPECT_TRUE(HasHotKeys(page));
    EXPECT_TRUE(fs::exists(page->History().Path()));

    std::u16string asked;
    EXPECT_TRUE(AskClose(page, 'n', &asked));
    EXPECT_TRUE(asked.empty()) << "a question was asked";
    EXPECT_FALSE(HasHotKeys(page));
}

TEST_F(EditPageTest, APageWhoseHistoryFileCannotBeMadeIsNotAdded)
{
    auto* page = new CSEditPage(u"photo.jpg");
    page->History().makeFileName = [] { return fs::path(); };
    EXPECT_LT(frame.AddPage(page), 0);
    EXPECT_EQ(frame.PageCount(), 0);
    EXPECT_FALSE(HasHotKeys(page));
    delete page;
    Frame();
}

TEST_F(EditPageTest, AnEditedPageAsksAndClosesOnlyWhenDeclinedOrSaved)
{
    struct Case {
        const char* name;
        char answer;
        bool host;
        bool installSaver;
        bool saverSaves;
        bool closes;
        const char16_t* question;
        int hostApplies;
        bool viewSaves = false;  // the saver is the view's own Save, which has no dialog yet
        const char16_t* told = nullptr;
        bool handBackFails = false;
    };
    const Case cases[] = {
        {"No discards", 'n', false, false, false, true, u"onclosesave", 0},
        {"Yes with a saver that saves", 'y', false, true, true, true, u"onclosesave", 0},
        {"Yes with a saver that is cancelled", 'y', false, true, false, false, u"onclosesave", 0},
        {"Yes without a saver keeps the page and says so", 'y', false, false, false, false, u"onclosesave", 0,
         false, u"cannotsavephoto"},
        {"Yes with the view's Save and no save dialog keeps the page and says so", 'y', false, false, false, false,
         u"onclosesave", 0, true, u"cannotsavephoto"},
        {"the close button cancels", 'x', false, true, true, false, u"onclosesave", 0},
        {"host page, Yes applies", 'y', true, false, false, true, u"pluginapplyask", 1},
        {"host page, No does not apply", 'n', true, false, false, true, u"pluginapplyask", 0},
        {"host page, Yes whose hand-back fails keeps the page", 'y', true, false, false, false, u"pluginapplyask", 1,
         false, nullptr, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CSEditPage* page = OpenPhoto();
        ASSERT_NE(page, nullptr);
        page->hostPage = c.host;
        ASSERT_TRUE(Edit(page, 1000));
        ASSERT_TRUE(page->IsModified());
        int saves = 0;
        if (c.installSaver)
            services.savePage = [&](EditPageFace* saved) {
                EXPECT_EQ(saved, page);
                ++saves;
                if (c.saverSaves)
                    saved->MarkSaved();
            };
        if (c.viewSaves)
            services.savePage = [](EditPageFace* saved) { dynamic_cast<CSEditPage*>(saved)->editView.SaveDocument(); };
        int applied = 0;
        services.applyToHost = [&](EditPageFace* host) {
            EXPECT_EQ(host, page);
            ++applied;
            return !c.handBackFails;
        };

        std::u16string asked, told;
        EXPECT_EQ(AskClose(page, c.answer, &asked, nullptr, &told), c.closes);
        EXPECT_EQ(asked, Text(c.question));
        EXPECT_EQ(told, c.told ? Text(c.told) : u"");
        EXPECT_EQ(HasHotKeys(page), !c.closes);
        EXPECT_EQ(saves, c.answer == 'y' && c.installSaver && !c.host ? 1 : 0);
        EXPECT_EQ(applied, c.hostApplies);
        EXPECT_EQ(ModalDialogDepth.load(), 0);
        services.savePage = nullptr;
        frame.RemovePage(page);
    }
}

TEST_F(EditPageTest, ABackgroundPageIsBroughtForwardBeforeItAsks)
{
    CSEditPage* page = OpenPhoto();
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(Edit(page, 2000));
    OtherPage* other = AddOther();
    ASSERT_NE(other, nullptr);
    ASSERT_TRUE(frame.SelectPage(other, false));
    ASSERT_TRUE(page->IsSwappedOut());

    std::u16string asked;
    CSTabPage* current = nullptr;
    EXPECT_TRUE(AskClose(page, 'n', &asked, &current));
    EXPECT_EQ(asked, Text(u"onclosesave"));
    EXPECT_EQ(current, page);
}

TEST_F(EditPageTest, CtrlZAndCtrlYStepThroughTheHistoryAndTheViewFollows)
{
    CSEditPage* page = OpenPhoto();
    ASSERT_NE(page, nullptr);
    // The history keeps pixels exactly: a step gives back the very state recorded.
    const std::vector<uint8_t> opened = Snapshot(page->Document());
    ASSERT_TRUE(Edit(page, 1000));
    ASSERT_TRUE(Edit(page, 5000));
    const std::vector<uint8_t> edited = Snapshot(page->Document());

    // The photo is centred on the edit view's canvas at 100 %; its middle shows the document's
    // colour in 8 bits.
    auto shown = [&] {
        Frame();
        const RECT image = page->editView.ImageRectNow();
        POINT p;
        page->editView.PointToWindow(&p, {(image.left + image.right) / 2, (image.top + image.bottom) / 2});
        return Presented(*window, p.x, p.y);
    };
    auto expected = [&] {
        const COVLayer* layer = page->Document().GetLayer(0);
        uint8_t p[4];
        ConvertBgra16RunToBgra8(&Bgra16Row(&layer->pixels, kPhotoHeight / 2)[kPhotoWidth / 2], p, 1);
        return Bgra{p[0], p[1], p[2], p[3]};
    };
    EXPECT_EQ(shown(), expected());
    // The page holds the focus: the key reaches it from the hot-key table and as the focus's key,
    // and still steps once.
    window->router.SetFocusSprite(page, false);
    ASSERT_EQ(window->focus.load(), page);
    CtrlKey(Qt::Key_Z);
    EXPECT_EQ(page->History().CurrentIndex(), 1);
    window->router.SetFocusSprite(nullptr, false);
    CtrlKey(Qt::Key_Z);
    EXPECT_EQ(page->History().CurrentIndex(), 0);
    EXPECT_EQ(FirstDifference(Snapshot(page->Document()), opened), "same");
    EXPECT_EQ(shown(), expected());
    EXPECT_FALSE(page->IsModified());
    CtrlKey(Qt::Key_Z);  // nothing before the first step
    EXPECT_EQ(page->History().CurrentIndex(), 0);

    // Without Ctrl, Z is no undo; Ctrl+Y redoes.
    CtrlKey(Qt::Key_Y);
    Key(Qt::Key_Y, "y");
    CtrlKey(Qt::Key_Y);
    EXPECT_EQ(page->History().CurrentIndex(), 2);
    EXPECT_EQ(FirstDifference(Snapshot(page->Document()), edited), "same");
    EXPECT_EQ(shown(), expected());
    EXPECT_TRUE(page->IsModified());

    // Back on the opened state the page closes without a question.
    CtrlKey(Qt::Key_Z);
    CtrlKey(Qt::Key_Z);
    std::u16string asked;
    EXPECT_TRUE(AskClose(page, 'n', &asked));
    EXPECT_TRUE(asked.empty());
}

TEST_F(EditPageTest, AStateTheSavedFileNoLongerMatchesCountsAsModified)
{
    // Undo past the saved step.
    CSEditPage* page = OpenPhoto();
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(Edit(page, 1000));
    page->MarkSaved();
    EXPECT_FALSE(page->IsModified());
    ASSERT_TRUE(page->StepHistory(-1));
    EXPECT_TRUE(page->IsModified());

    // A new edit after the undo cuts the saved step: the same index holds another state.
    ASSERT_TRUE(Edit(page, 7000));
    EXPECT_EQ(page->History().CurrentIndex(), 1);
    EXPECT_TRUE(page->IsModified());
    frame.RemovePage(page);

    // A roll-over to a fresh history file drops every step, the saved one too.
    page = OpenPhoto();
    ASSERT_NE(page, nullptr);
    const fs::path before = page->History().Path();
    // The limit lets the edited photo fill a history file alone, but not after the opening step.
    Paint(&page->Document(), 3000);
    uint64_t alone = 0;
    {
        HistoryStore probe;
        ASSERT_TRUE(probe.CreateHistoryFile(&page->Document()));
        ASSERT_TRUE(probe.AddHistoryStep(kStepDocument, 0, u"probe", false, 0, nullptr, 0)) << probe.Error();
        alone = probe.Steps()[0].dataSize;
        fs::remove(probe.Path());
    }
    page->History().dataLimit = page->History().Steps()[0].dataSize + alone - 1;
    ASSERT_TRUE(Edit(page, 3000));
    ASSERT_NE(page->History().Path(), before);
    EXPECT_EQ(page->History().Count(), 1);
    EXPECT_EQ(page->History().CurrentIndex(), 0);
    EXPECT_TRUE(page->IsModified());
    std::u16string asked;
    EXPECT_TRUE(AskClose(page, 'n', &asked));
    EXPECT_EQ(asked, Text(u"onclosesave"));
}

TEST_F(EditPageTest, SwitchingAwayStoresTheDocumentInOneFileAndBringsItBackExactly)
{
    CSEditPage* page = OpenPhoto();
    ASSERT_NE(page, nullptr);
    COVDoc& doc = page->Document();
    ASSERT_TRUE(Edit(page, 4000));
    ScopedPixelBuffer sticker;
    ASSERT_TRUE(MakeFlatBgra16(sticker, 10, 8, Px(1, 2, 3, 40000)));
    ASSERT_TRUE(doc.AddLayer(sticker, u"sticker", -1));
    ASSERT_TRUE(page->History().AddHistoryStep(kStepDocument, -1, u"layer", false, 0, nullptr, 0));
    ASSERT_TRUE(AllocPlane8Buffer(&doc.selection, doc.width, doc.height));
    for (int i = 0; i < doc.width * doc.height; ++i)
        doc.selection.data[i] = static_cast<uint8_t>(i * 7);
    PixelBuffer& layerMask = doc.GetLayer(1)->mask;
    ASSERT_TRUE(AllocPlane8Buffer(&layerMask, 10, 8));
    for (int i = 0; i < 80; ++i)
        layerMask.data[i] = static_cast<uint8_t>(255 - i);
    // Exact 16-bit values, not only what the packed block keeps.
    const std::vector<uint8_t> before = Snapshot(doc);
    const std::vector<uint8_t> selection(doc.selection.data, doc.selection.data + doc.width * doc.height);
    const std::vector<uint8_t> mask(layerMask.data, layerMask.data + 80);

    OtherPage* other = AddOther();
    ASSERT_NE(other, nullptr);
    fs::path swapFile;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(frame.SelectPage(other, false));
        EXPECT_TRUE(page->IsSwappedOut());
        EXPECT_TRUE(doc.layers.empty());
        EXPECT_EQ(doc.selection.data, nullptr);
        ASSERT_FALSE(page->SwapFilePath().empty());
        if (round == 0)
            swapFile = page->SwapFilePath();
        EXPECT_EQ(page->SwapFilePath(), swapFile);
        EXPECT_EQ(page->SwapFilePath().filename().string().rfind("pagemem", 0), 0u);
        EXPECT_GT(fs::file_size(swapFile), static_cast<uintmax_t>(kPhotoWidth * kPhotoHeight));
        const PixelBuffer* preview = page->PreviewImage();
        ASSERT_NE(preview, nullptr);
        EXPECT_LE(preview->width, kPagePreviewWidth);
        EXPECT_LE(preview->height, kPagePreviewHeight);
        EXPECT_EQ(preview->width, kPhotoWidth);  // a small photo is not enlarged

        ASSERT_TRUE(frame.SelectPage(page, false));
        EXPECT_FALSE(page->IsSwappedOut());
        EXPECT_EQ(page->PreviewImage(), nullptr);
        EXPECT_EQ(FirstDifference(Snapshot(doc), before), "same");
        ASSERT_NE(doc.selection.data, nullptr);
        EXPECT_EQ(std::vector<uint8_t>(doc.selection.data, doc.selection.data + doc.width * doc.height), selection);
        const PixelBuffer& reloadedMask = doc.GetLayer(1)->mask;
        ASSERT_NE(reloadedMask.data, nullptr);
        EXPECT_EQ(std::vector<uint8_t>(reloadedMask.data, reloadedMask.data + 80), mask);
    }
    // The reloaded layers keep their ids, so older steps still replay onto them.
    ASSERT_TRUE(page->StepHistory(-1));
    EXPECT_EQ(doc.LayerCount(), 1);
    // A closed page takes its files with it.
    const fs::path historyFile = page->History().Path();
    frame.RemovePage(page);
    // The frame deletes a removed page once its own message comes back.
    EXPECT_TRUE(WaitPumping([&] { return !fs::exists(swapFile) && !fs::exists(historyFile); }));
}

TEST_F(EditPageTest, BackgroundPagesStayInMemoryWithinTheBudgetAndTheOldestGoesFirst)
{
    CSEditPage* first = OpenPhoto();
    CSEditPage* second = OpenPhoto();
    CSEditPage* third = OpenPhoto();
    ASSERT_TRUE(first && second && third);
    ASSERT_TRUE(frame.SelectPage(first, false));
    ASSERT_TRUE(Edit(first, 4000));
    const std::vector<uint8_t> edited = Snapshot(first->Document());
    // Room for exactly one background document.
    const int64_t one = first->DocumentBytes();
    ASSERT_GT(one, 0);
    CSEditPage::BackgroundMemoryBudget() = one;

    ASSERT_TRUE(frame.SelectPage(second, false));
    EXPECT_FALSE(first->IsSwappedOut());
    EXPECT_TRUE(first->SwapFilePath().empty()) << "nothing written while memory allows";
    EXPECT_NE(first->PreviewImage(), nullptr);
    // The third page pushes the first, shown longest ago, out to its file.
    ASSERT_TRUE(frame.SelectPage(third, false));
    EXPECT_TRUE(first->IsSwappedOut());
    EXPECT_TRUE(first->Document().layers.empty());
    EXPECT_FALSE(second->IsSwappedOut());

    ASSERT_TRUE(frame.SelectPage(second, false));
    EXPECT_FALSE(second->IsSwappedOut());
    EXPECT_EQ(second->PreviewImage(), nullptr);
    ASSERT_TRUE(frame.SelectPage(first, false));
    EXPECT_EQ(FirstDifference(Snapshot(first->Document()), edited), "same");
    // A closed background page that was still in memory gives its room back.
    ASSERT_FALSE(second->IsSwappedOut());
    frame.RemovePage(second);
    PumpMessagesUntilIdle();
    ASSERT_TRUE(frame.SelectPage(third, false));
    EXPECT_FALSE(first->IsSwappedOut());
}

TEST_F(EditPageTest, ASwapFileThatCannotBeWrittenOrReadLosesNothing)
{
    CSEditPage* page = OpenPhoto();
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(Edit(page, 6000));
    const std::vector<uint8_t> before = Snapshot(page->Document());
    OtherPage* other = AddOther();
    ASSERT_NE(other, nullptr);
    ScratchFolder scratch;
    int made = 0;
    fs::path next = scratch.path() / "missing" / "pagemem1.ovtmp";
    page->makeSwapFileName = [&] {
        ++made;
        return next;
    };

    // No folder for the file: the document stays in memory and the page still switches.
    ASSERT_TRUE(frame.SelectPage(other, false));
    EXPECT_FALSE(page->IsSwappedOut());
    EXPECT_TRUE(page->SwapFilePath().empty());
    EXPECT_EQ(FirstDifference(Snapshot(page->Document()), before), "same");
    ASSERT_TRUE(frame.SelectPage(page, false));

    // A written file that turns unreadable: the page's state comes back from its history. With the
    // history unreadable too the switch back is refused and the other tab stays.
    next = scratch.path() / "pagemem2.ovtmp";
    const std::vector<uint8_t> recorded = Snapshot(page->Document());
    ASSERT_TRUE(frame.SelectPage(other, false));
    ASSERT_TRUE(page->IsSwappedOut());
    const std::vector<uint8_t> stored = ReadBytes(next);
    const std::vector<uint8_t> half(stored.begin(), stored.begin() + static_cast<long>(stored.size() / 2));
    WriteBytes(next, half);
    ASSERT_TRUE(frame.SelectPage(page, false));
    EXPECT_FALSE(page->IsSwappedOut());
    EXPECT_EQ(FirstDifference(Snapshot(page->Document()), recorded), "same");
    EXPECT_EQ(page->History().CurrentIndex(), 1);

    ASSERT_TRUE(frame.SelectPage(other, false));
    ASSERT_TRUE(page->IsSwappedOut());
    const fs::path historyFile = page->History().Path();
    const std::vector<uint8_t> historyBytes = ReadBytes(historyFile);
    WriteBytes(next, half);
    fs::remove(historyFile);
    EXPECT_FALSE(frame.SelectPage(page, false));
    EXPECT_EQ(frame.CurrentPage(), other);
    EXPECT_TRUE(page->IsSwappedOut());
    WriteBytes(historyFile, historyBytes);
    WriteBytes(next, stored);
    ASSERT_TRUE(frame.SelectPage(page, false));
    EXPECT_EQ(FirstDifference(Snapshot(page->Document()), before), "same");

    // The kept file cannot be replaced any more: it is given up and the document stays.
    fs::remove(next);
    fs::create_directories(next / "blocked");
    ASSERT_TRUE(frame.SelectPage(other, false));
    EXPECT_FALSE(page->IsSwappedOut());
    EXPECT_TRUE(page->SwapFilePath().empty());
    EXPECT_EQ(FirstDifference(Snapshot(page->Document()), before), "same");
    EXPECT_EQ(made, 2);
}

// With the history's disk full, a change whose step cannot be written stays on the photo and the
// user is told once that it cannot be undone; the next step recorded holds it as well, so an undo
// and a redo past that step give back the picture the user saw. A step written in the background
// fails after the edit was shown; one written at once fails in the command that made the change.
TEST_F(EditPageTest, AChangeNoStepCanHoldIsToldOnceAndStaysOnThePhoto)
{
    struct Case {
        const char* name;
        bool background;
    };
    for (const Case& c : {Case{"written in the background", true}, Case{"written at once", false}}) {
        SCOPED_TRACE(c.name);
        CSEditPage* page = OpenPhoto();
        ASSERT_NE(page, nullptr);
        HistoryStore& history = page->History();
        ASSERT_TRUE(Edit(page, 1000));
        page->MarkSaved();
        // A redo branch, which the change cuts.
        ASSERT_TRUE(Edit(page, 1500));
        ASSERT_TRUE(page->StepHistory(-1));
        ASSERT_FALSE(page->IsModified());
        const fs::path file = history.Path();
        const std::vector<uint8_t> written = ReadBytes(file);
        // Every write of the history fails as on a full disk.
        fs::remove(file);
        fs::create_symlink("/dev/full", file);
        history.backgroundStepPixels = c.background ? 1 : INT64_MAX;

        std::vector<std::u16string> told;
        ScriptedResponder responder;
        responder.AtDepth(1, [&] {
            told.push_back(OpenBox()->text);
            OpenBox()->EndDialog(1);
        });
        if (c.background)
            EXPECT_TRUE(Edit(page, 2000));
        else
            page->RunCommand(cmd::kMirror);
        const std::vector<uint8_t> shown = Snapshot(page->Document());
        ASSERT_TRUE(WaitPumping([&] { return !told.empty(); }));
        PumpMessagesUntilIdle();
        EXPECT_EQ(told, std::vector<std::u16string>{Text(u"stepNotRecorded")});
        EXPECT_EQ(FirstDifference(Snapshot(page->Document()), shown), "same");
        EXPECT_EQ(history.Count(), 2);
        EXPECT_EQ(history.CurrentIndex(), 1);
        EXPECT_EQ(page->historyPage.list.RowCount(), 2);
        EXPECT_TRUE(page->IsModified());

        // Room again: a change of a few pixels is recorded with the whole photo, the untold change
        // with it.
        fs::remove(file);
        WriteBytes(file, written);
        COVLayer* layer = page->Document().GetLayer(0);
        for (int y = 4; y < 8; ++y)
            for (int x = 4; x < 8; ++x)
                Bgra16Row(&layer->pixels, y)[x] = Px(1, 2, 3);
        const StepRect rect{4, 4, 8, 8};
        ASSERT_TRUE(history.AddHistoryStep(kStepLayerRect, 0, u"dab", false, 0, &rect, sizeof rect)) << history.Error();
        const std::vector<uint8_t> last = Snapshot(page->Document());
        ASSERT_TRUE(page->StepHistory(-1));
        ASSERT_TRUE(page->StepHistory(+1));
        EXPECT_EQ(history.Steps().back().kind, kStepDocument);
        EXPECT_EQ(FirstDifference(Snapshot(page->Document()), last), "same");
        EXPECT_EQ(told.size(), 1u);
        frame.RemovePage(page);
    }
}

}  // namespace
}  // namespace edit_page_test
