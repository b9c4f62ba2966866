// Cut-out pages in a real main window (offscreen) and the after-cut-out actions: a cut-out page
// opened by the editor's command stands in for the cut-out editor (the test cuts the working image's
// alpha itself), its button is clicked with real events, and the question and message boxes are
// answered by a scripted responder. Each action's document is checked, and undo and redo give back
// the documents before and after it.
#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWindow>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/after_matting.h"
#include "app/contracts/application_data.h"
#include "app/contracts/temp_files.h"
#include "app/cutout_opening.h"
#include "app/edit_page.h"
#include "app/editor_commands.h"
#include "app/editor_pages.h"
#include "app/layer_page.h"
#include "app/main_window.h"
#include "app_test_support.h"
#include "core/document_fixtures.h"
#include "core/name_shortening.h"
#include "core/text16.h"
#include "formats/pixel_file.h"
#include "history_test_support.h"
#include "masking/masking.h"
#include "page_command_window.h"
#include "support/cutout_page_support.h"
#include "support/image_fixtures.h"
#include "ui/animation_switch.h"
#include "ui/dialog_test_support.h"
#include "ui/message_box.h"
#include "ui/resource_manager.h"
#include "ui/sprite_message.h"
#include "ui/sprite_registry.h"
#include "ui/text_format.h"

namespace cutout_pages_test {
namespace {

namespace fs = std::filesystem;

constexpr int kWidth = 1000;
constexpr int kHeight = 700;
// Large enough for the fill behind the subject to find its 32-pixel patches around it.
constexpr int kDocWidth = 128;
constexpr int kDocHeight = 96;
// The subject the tests cut out: columns 50..69, rows 40..53, with one half-transparent pixel.
constexpr int kSubjectLeft = 50, kSubjectTop = 40, kSubjectRight = 70, kSubjectBottom = 54;
constexpr int kSoftX = 50, kSoftY = 40;
constexpr uint16_t kSoftAlpha = 0x8000;
const Bgra16Pixel kSubjectColour{0, 0, 0xFFFF, 0xFFFF};

// A pattern with a solid red subject: anything filled into the subject from around it is not red.
void MakePhoto(COVDoc* doc)
{
    ScopedPixelBuffer image;
    ASSERT_TRUE(MakePatternBgra16(image, kDocWidth, kDocHeight, 7));
    for (int y = 0; y < kDocHeight; ++y)
        for (int x = 0; x < kDocWidth; ++x) {
            Bgra16Pixel& p = Bgra16Row(image, y)[x];
            p.a = 0xFFFF;
            if (x >= kSubjectLeft && x < kSubjectRight && y >= kSubjectTop && y < kSubjectBottom)
                p = kSubjectColour;
        }
    ASSERT_TRUE(doc->AddLayer(image, u"Background", -1));
}

bool InSubject(int x, int y)
{
    return x >= kSubjectLeft && x < kSubjectRight && y >= kSubjectTop && y < kSubjectBottom;
}

// What a cut-out tool would leave: the subject kept, everything else cut away.
void CutSubject(PixelBuffer* image)
{
    for (int y = 0; y < image->height; ++y)
        for (int x = 0; x < image->width; ++x)
            Bgra16Row(image, y)[x].a = InSubject(x, y) ? (x == kSoftX && y == kSoftY ? kSoftAlpha : 0xFFFF) : 0;
}

uint16_t CutAlpha(int x, int y)
{
    return InSubject(x, y) ? (x == kSoftX && y == kSoftY ? kSoftAlpha : 0xFFFF) : 0;
}

class CutoutPagesTest : public CutoutPageTestBase {
public:
    void SetUp() override
    {
        UiTest::SetUp();
        // One home for the whole run: the process keeps its temporary folder once it is open.
        static ScratchFolder home;
        ASSERT_NO_FATAL_FAILURE(PrepareProgramData(home));
        services.photoWizard = [](EditPageFace*) {};
        RegisterCutoutCommands(services);
        InstallMasking(services);
        services.RegisterEditorDialog(cmd::kLensBlur, [this](EditorCommandContext& c) {
            lensBlurLayers.push_back(c.doc ? c.doc->currentLayer : -1);
        });
        services.selectFreeTransformTool = [this](EditPageFace* page) { transformPages.push_back(page); };
        services.openImageFile = [this](const std::u16string&) {
            ++fileQuestions;
            if (fileAnswers.empty())
                return fs::path();
            fs::path answer = fileAnswers.front();
            fileAnswers.erase(fileAnswers.begin());
            return answer;
        };

        window = std::make_unique<PageCommandWindow>(HeadlessOptions(kWidth, kHeight));
        ASSERT_TRUE(window->CreateAndInitialise(u"test"));
        AnimationsEnabled = 0;
        ASSERT_NO_FATAL_FAILURE(ShowCutoutWindow(*window, kWidth, kHeight));
        // The first frame gives the window its logical size, which input is mapped to.
        FrameAndPaint(*window);
        ASSERT_EQ(window->LogicalWidth(), kWidth);
    }
    void TearDown() override
    {
        window.reset();
        AnimationsEnabled = 1;
        UiTest::TearDown();
    }

    // The photo opened as an editor page (its "hisopen" step recorded).
    CSEditPage* OpenPhoto(const std::function<void(COVDoc*)>& extra = {})
    {
        COVDoc doc;
        MakePhoto(&doc);
        if (extra)
            extra(&doc);
        CopyTextTruncated(doc.path, kDocPathLength, u"/photos/harbour.png");
        OpenInEditor(u"", kOpenCopy, &doc, kNoCutout);
        CSEditPage* page = window->GetActiveEditPage();
        EXPECT_NE(page, nullptr);
        return page;
    }

    CMaskPage* CurrentCutoutPage()
    {
        CSTabPage* page = window->mainTabs.CurrentPage();
        return page && (page->flags.load() & kCutoutPageFlag) ? static_cast<CMaskPage*>(page) : nullptr;
    }

    // Runs the page's command as a menu choice does and waits for the cut-out page.
    CMaskPage* OpenCutout(CSEditPage* page, int command = cmd::kChromaCutout)
    {
        EXPECT_TRUE(PostSpriteMessage(page, kPageCommandMessage, command, 0));
        EXPECT_TRUE(WaitPumping([&] { return CurrentCutoutPage() != nullptr; }));
        return CurrentCutoutPage();
    }

    void Mouse(QEvent::Type type, int x, int y)
    {
        const Qt::MouseButtons held = type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton;
        QMouseEvent event(type, QPointF(x, y), QPointF(x, y), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                          held, Qt::NoModifier);
        QCoreApplication::sendEvent(native, &event);
    }
    void ClickSprite(CSprite* sprite)
    {
        ASSERT_NE(sprite, nullptr);
        POINT centre;
        sprite->PointToWindow(&centre, {sprite->Width() / 2, sprite->Height() / 2});
        Mouse(QEvent::MouseMove, centre.x, centre.y);
        Mouse(QEvent::MouseButtonPress, centre.x, centre.y);
        Mouse(QEvent::MouseButtonRelease, centre.x, centre.y);
        // Park the pointer elsewhere, so that the next click is never taken for a double click.
        Mouse(QEvent::MouseMove, 1, kHeight - 1);
    }

    // Closes an edited page, declining its save question.
    void CloseEditedPage(CSEditPage* page)
    {
        ScriptedResponder responder;
        responder.When([&] { return MessageWaiting(); }, [&] { MessageBox()->EndDialog(kMessageNoId); });
        EXPECT_TRUE(window->ClosePage(page));
    }

    CAfterMattingDlg* Question()
    {
        return window->popupStack.empty() ? nullptr : dynamic_cast<CAfterMattingDlg*>(window->popupStack.back());
    }
    CSMessageDlg* MessageBox()
    {
        return window->popupStack.empty() ? nullptr : dynamic_cast<CSMessageDlg*>(window->popupStack.back());
    }

    // An after-cut-out question that is open and not yet answered.
    bool QuestionWaiting()
    {
        CAfterMattingDlg* dialog = Question();
        return dialog && dialog->EndCode() == 0 && dialog->registryKey.load() != answeredKey;
    }
    // A message box that is open and not yet answered; its text goes to *told and it is closed.
    bool MessageWaiting()
    {
        CSMessageDlg* box = MessageBox();
        return box && box->EndCode() == 0;
    }
    void CloseMessage(std::u16string* told)
    {
        *told = MessageBox()->text;
        MessageBox()->EndDialog(1);
    }

    // Answers the question: the check box when asked for, then a click on the action's tile.
    void Answer(int action, bool maskAsSelection)
    {
        CAfterMattingDlg* dialog = Question();
        ASSERT_NE(dialog, nullptr);
        answeredKey = dialog->registryKey.load();
        ++questions;
        if (maskAsSelection)
            ClickSprite(dialog->GetControl(kMattingMaskAsSelectionId));
        const PanelItem* tile = dialog->actions.FindItem(action);
        ASSERT_NE(tile, nullptr) << action;
        POINT centre;
        dialog->actions.PointToWindow(&centre, {(tile->rect.left + tile->rect.right) / 2,
                                                (tile->rect.top + tile->rect.bottom) / 2});
        Mouse(QEvent::MouseMove, centre.x, centre.y);
        Mouse(QEvent::MouseButtonPress, centre.x, centre.y);
        Mouse(QEvent::MouseButtonRelease, centre.x, centre.y);
        Mouse(QEvent::MouseMove, 1, kHeight - 1);
    }
    // A responder step that answers the next question.
    std::function<bool()> NextQuestion()
    {
        return [this] { return QuestionWaiting(); };
    }

    // Clicks the cut-out page's confirm button and waits for the page to go.
    void Confirm(CMaskPage* cutout)
    {
        const int32_t key = cutout->registryKey.load();
        ClickSprite(&cutout->doneButton);
        EXPECT_TRUE(WaitPumping([&] { return !IsSpriteKeyAliveFor(key, cutout); })) << "the cut-out page stayed";
        EXPECT_EQ(ModalDialogDepth.load(), 0);
    }

    fs::path WriteBackground(int width, int height)
    {
        ScopedPixelBuffer pixels;
        EXPECT_TRUE(MakePatternBgra8(pixels, width, height));
        for (int i = 0; i < pixels->width * pixels->height; ++i)
            pixels->data[4 * i + 3] = 255;
        const fs::path path = scratch_.path() / "beach.png";
        EXPECT_TRUE(SaveBgra8Image(pixels, path, false));
        return path;
    }

    static std::u16string Text(std::u16string_view key)
    {
        const char16_t* text = Resources.Text(key);
        return text ? text : u"";
    }

    ScratchFolder scratch_;
    std::unique_ptr<PageCommandWindow> window;
    std::vector<int> lensBlurLayers;
    std::vector<EditPageFace*> transformPages;
    std::vector<fs::path> fileAnswers;
    int fileQuestions = 0;
    int questions = 0;
    int32_t answeredKey = -1;
};

TEST_F(CutoutPagesTest, TheCommandOpensACutoutPageOnACopyOfTheCurrentLayerAndHoldsTheTabs)
{
    struct Case {
        const char* what;
        int command;
        const char16_t* titleKey;
        int proposal;  // the page's path only proposes a name: the batch keying must know
    };
    const Case cases[] = {
        {"chroma key", cmd::kChromaCutout, u"pageBluescreen", 0},
        {"inside/outside", cmd::kInOutCutout, u"pageInout", 0},
        {"chroma key of a page no file holds", cmd::kChromaCutout, u"pageBluescreen", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CSEditPage* page = OpenPhoto();
        ASSERT_NE(page, nullptr);
        page->Document().pathIsProposal = c.proposal;
        std::vector<uint8_t> layerBefore = Snapshot(page->Document());
        const int pagesBefore = window->mainTabs.PageCount();
        CMaskPage* cutout = OpenCutout(page, c.command);
        ASSERT_NE(cutout, nullptr);
        EXPECT_EQ(window->mainTabs.PageCount(), pagesBefore + 1);
        EXPECT_EQ(std::u16string(cutout->title), Text(c.titleKey));
        EXPECT_EQ(cutout->sourcePage, page);
        EXPECT_EQ(std::u16string(cutout->sourcePath), u"/photos/harbour.png");
        EXPECT_EQ(cutout->sourcePathIsProposal, c.proposal);
        EXPECT_EQ(cutout->callback, &RunAfterMatting);
        EXPECT_EQ(cutout->autoDelete.load(), 1);
        ASSERT_NE(cutout->WorkingImage(), nullptr);
        EXPECT_EQ(cutout->WorkingImage()->width, kDocWidth);
        EXPECT_EQ(cutout->WorkingImage()->height, kDocHeight);
        EXPECT_EQ(Bgra16Row(cutout->WorkingImage(), 47)[60].r, kSubjectColour.r);
        // The mask's undo file lives among the program's temporary files.
        EXPECT_TRUE(fs::exists(cutout->UndoFilePath()));
        EXPECT_EQ(cutout->UndoFilePath().parent_path(), ProcessTempFolder().InstanceFolder());
        // The tabs hold while the cut-out page is current.
        EXPECT_TRUE(window->mainTabs.UserSwitchingLocked());
        EXPECT_FALSE(window->mainTabs.SelectPage(page, false));
        EXPECT_EQ(CurrentCutoutPage(), cutout);

        // Cancel, confirmed, leaves the page without touching the photo.
        const int32_t key = cutout->registryKey.load();
        const fs::path undoFile = cutout->UndoFilePath();
        ScriptedResponder responder;
        responder.When([&] { return MessageWaiting(); }, [&] { MessageBox()->EndDialog(kMessageYesId); });
        ClickSprite(&cutout->cancelButton);
        ASSERT_TRUE(WaitPumping([&] { return !IsSpriteKeyAliveFor(key, cutout); }));
        EXPECT_FALSE(fs::exists(undoFile));
        EXPECT_EQ(window->mainTabs.CurrentPage(), page);
        EXPECT_FALSE(window->mainTabs.UserSwitchingLocked());
        EXPECT_EQ(Snapshot(page->Document()), layerBefore);
        EXPECT_EQ(page->History().Count(), 1);
        ASSERT_TRUE(window->ClosePage(page));
    }
}

TEST_F(CutoutPagesTest, ACutoutThatRemovedNothingAsksNothingAndLeavesThePhotoAlone)
{
    CSEditPage* page = OpenPhoto();
    ASSERT_NE(page, nullptr);
    const std::vector<uint8_t> before = Snapshot(page->Document());
    CMaskPage* cutout = OpenCutout(page);
    ASSERT_NE(cutout, nullptr);
    bool asked = false;
    ScriptedResponder responder;
    responder.AtDepth(1, [&] {
        asked = true;
        if (auto* dialog = dynamic_cast<CDialogSprite*>(window->popupStack.back()))
            dialog->EndDialog(2);
    });
    Confirm(cutout);
    EXPECT_FALSE(asked);
    EXPECT_EQ(window->mainTabs.CurrentPage(), page);
    EXPECT_EQ(Snapshot(page->Document()), before);
    EXPECT_EQ(page->History().Count(), 1);
}

TEST_F(CutoutPagesTest, EachActionChangesTheDocumentAsOneUndoableStep)
{
    const fs::path beach = WriteBackground(160, 120);
    struct Case {
        const char* what;
        int action;
        bool maskAsSelection;
        bool positionedLayer;  // cut from a second layer 80 x 60 at (5, 4) instead of the photo
        const char16_t* labelKey;
        std::function<void(CutoutPagesTest&, CSEditPage*, const COVDoc& before)> check;
    };
    const Case cases[] = {
        {"delete the background of a layer: trimmed to the subject", kMattingDeleteBackground, false, true,
         u"matDelete",
         [](CutoutPagesTest&, CSEditPage* page, const COVDoc&) {
             const COVDoc& doc = page->Document();
             ASSERT_EQ(doc.LayerCount(), 2);
             const COVLayer* layer = doc.GetLayer(1);
             // The layer at (5, 4) kept only the subject, which stays where it was.
             EXPECT_EQ(layer->x, 5 + kSubjectLeft);
             EXPECT_EQ(layer->y, 4 + kSubjectTop);
             EXPECT_EQ(layer->pixels.width, kSubjectRight - kSubjectLeft);
             EXPECT_EQ(layer->pixels.height, kSubjectBottom - kSubjectTop);
             EXPECT_EQ(Bgra16Row(&layer->pixels, 0)[0].a, kSoftAlpha);
             EXPECT_EQ(Bgra16Row(&layer->pixels, 1)[1].a, 0xFFFF);
         }},
        {"separate a layer: its alpha and the cut-out's add up to opaque", kMattingSeparate, false, true,
         u"matSeperate",
         [](CutoutPagesTest&, CSEditPage* page, const COVDoc&) {
             const COVDoc& doc = page->Document();
             ASSERT_EQ(doc.LayerCount(), 3);
             EXPECT_EQ(doc.currentLayer, 2);
             const COVLayer* sticker = doc.GetLayer(1);
             const COVLayer* cut = doc.GetLayer(2);
             EXPECT_EQ(std::u16string(cut->name), Text(u"matLayer"));
             // Over the place it was cut from in the layer at (5, 4).
             EXPECT_EQ(cut->x, 5 + kSubjectLeft);
             EXPECT_EQ(cut->y, 4 + kSubjectTop);
             EXPECT_EQ(cut->pixels.width, kSubjectRight - kSubjectLeft);
             EXPECT_EQ(cut->pixels.height, kSubjectBottom - kSubjectTop);
             ASSERT_EQ(sticker->pixels.width, 80);
             for (int y = 0; y < sticker->pixels.height; ++y)
                 for (int x = 0; x < sticker->pixels.width; ++x) {
                     const int cx = x + sticker->x - cut->x, cy = y + sticker->y - cut->y;
                     const bool inside = cx >= 0 && cy >= 0 && cx < cut->pixels.width && cy < cut->pixels.height;
                     const uint32_t top = inside ? Bgra16Row(&cut->pixels, cy)[cx].a : 0;
                     ASSERT_EQ(Bgra16Row(&sticker->pixels, y)[x].a + top, 0xFFFFu) << x << "," << y;
                 }
         }},
        {"duplicate with the mask as the selection", kMattingDuplicate, true, false, u"matduplicate",
         [](CutoutPagesTest&, CSEditPage* page, const COVDoc& before) {
             const COVDoc& doc = page->Document();
             ASSERT_EQ(doc.LayerCount(), 2);
             EXPECT_EQ(doc.currentLayer, 1);
             // The photo itself stays whole under the copy.
             const COVLayer* base = doc.GetLayer(0);
             ASSERT_EQ(base->pixels.byteCount, before.GetLayer(0)->pixels.byteCount);
             EXPECT_EQ(std::memcmp(base->pixels.data, before.GetLayer(0)->pixels.data, base->pixels.byteCount), 0);
             ASSERT_NE(doc.selection.data, nullptr);
             ASSERT_EQ(doc.selection.width, kDocWidth);
             ASSERT_EQ(doc.selection.height, kDocHeight);
             for (int y = 0; y < kDocHeight; ++y)
                 for (int x = 0; x < kDocWidth; ++x)
                     ASSERT_EQ(doc.selection.data[y * kDocWidth + x], CutAlpha(x, y) >> 8) << x << "," << y;
         }},
        {"change the background to a real picture, mask as selection", kMattingChangeBackground, true, false,
         u"matChangeBack",
         [](CutoutPagesTest& test, CSEditPage* page, const COVDoc&) {
             const COVDoc& doc = page->Document();
             EXPECT_EQ(doc.width, 160);
             EXPECT_EQ(doc.height, 120);
             ASSERT_EQ(doc.LayerCount(), 2);
             const COVLayer* cut = doc.GetLayer(1);
             // Named like the layer it was cut from, centred on the new picture.
             EXPECT_EQ(std::u16string(cut->name), u"Background");
             EXPECT_EQ(cut->x, 16);
             EXPECT_EQ(cut->y, 12);
             EXPECT_EQ(doc.currentLayer, 1);
             // Saving must not write over the background photo.
             EXPECT_EQ(ClampedText16(doc.path, kDocPathLength), u"/photos/harbour.png");
             ASSERT_NE(doc.selection.data, nullptr);
             ASSERT_EQ(doc.selection.width, 160);
             auto selected = [&](int x, int y) { return doc.selection.data[(12 + y) * 160 + 16 + x]; };
             EXPECT_EQ(selected(60, 47), 255);
             EXPECT_EQ(selected(kSoftX, kSoftY), kSoftAlpha >> 8);
             EXPECT_EQ(selected(2, 2), 0);
             EXPECT_EQ(doc.selection.data[0], 0);
             EXPECT_EQ(test.transformPages, std::vector<EditPageFace*>{page});
             EXPECT_EQ(test.fileQuestions, 1);
         }},
        {"blur the background: the box does not make a selection", kMattingBlurBackground, true, false,
         u"matduplicate",
         [](CutoutPagesTest& test, CSEditPage* page, const COVDoc& before) {
             const COVDoc& doc = page->Document();
             ASSERT_EQ(doc.LayerCount(), 2);
             EXPECT_FALSE(doc.selection.data);
             // The background is current and the lens blur was opened on it.
             EXPECT_EQ(doc.currentLayer, 0);
             EXPECT_EQ(test.lensBlurLayers, std::vector<int>{0});
             int posted = 0;
             for (const auto& [target, command] : test.window->delivered)
                 posted += target == page && command == cmd::kLensBlur;
             EXPECT_EQ(posted, 1);
             // The subject was filled from its surroundings on the background; far from it nothing moved.
             const COVLayer* base = doc.GetLayer(0);
             const Bgra16Pixel centre = Bgra16Row(&base->pixels, 47)[60];
             EXPECT_FALSE(centre.r == kSubjectColour.r && centre.g == 0 && centre.b == 0);
             const Bgra16Pixel corner = Bgra16Row(&base->pixels, 0)[0];
             EXPECT_TRUE(SamePixel(corner, Bgra16Row(&before.GetLayer(0)->pixels, 0)[0]));
             EXPECT_EQ(doc.GetLayer(1)->pixels.width, kSubjectRight - kSubjectLeft);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        lensBlurLayers.clear();
        transformPages.clear();
        window->delivered.clear();
        fileQuestions = 0;
        fileAnswers = {beach};
        CSEditPage* page = OpenPhoto([&](COVDoc* doc) {
            if (!c.positionedLayer)
                return;
            ScopedPixelBuffer layer;
            ASSERT_TRUE(MakeFlatBgra16(layer, 80, 60, kSubjectColour));
            ASSERT_TRUE(doc->AddLayer(layer, u"Sticker", -1));
            doc->GetLayer(1)->x = 5;
            doc->GetLayer(1)->y = 4;
        });
        ASSERT_NE(page, nullptr);
        COVDoc before;
        ASSERT_TRUE(COVDoc::CopyFrom(&before, &page->Document()));
        const std::vector<uint8_t> recordedBefore = Snapshot(page->Document());
        CMaskPage* cutout = OpenCutout(page);
        ASSERT_NE(cutout, nullptr);
        CutSubject(cutout->WorkingImage());
        cutout->workspace.changed = 1;

        ScriptedResponder responder;
        responder.When(NextQuestion(), [&] { Answer(c.action, c.maskAsSelection); });
        Confirm(cutout);
        EXPECT_TRUE(responder.Done());
        ASSERT_EQ(window->mainTabs.CurrentPage(), page);

        c.check(*this, page, before);
        const auto& steps = page->History().Steps();
        ASSERT_EQ(steps.size(), 2u);
        EXPECT_EQ(steps[1].kind, kStepDocument);
        EXPECT_EQ(std::u16string(steps[1].label), Text(c.labelKey));
        EXPECT_TRUE(page->IsModified());

        const std::vector<uint8_t> after = Snapshot(page->Document());
        ASSERT_TRUE(page->StepHistory(-1));
        EXPECT_EQ(Snapshot(page->Document()), recordedBefore)
            << FirstDifference(Snapshot(page->Document()), recordedBefore);
        ASSERT_TRUE(page->StepHistory(1));
        EXPECT_EQ(Snapshot(page->Document()), after) << FirstDifference(Snapshot(page->Document()), after);

        CloseEditedPage(page);
        ASSERT_EQ(window->mainTabs.PageCount(), 1);
    }
}

TEST_F(CutoutPagesTest, ABackgroundThatCannotBeFilledIsNotBlurredAndTheBoxStillSelects)
{
    CSEditPage* page = OpenPhoto();
    ASSERT_NE(page, nullptr);
    CMaskPage* cutout = OpenCutout(page);
    ASSERT_NE(cutout, nullptr);
    // Only one corner pixel cut away: the grown hole leaves nothing to fill it from.
    PixelBuffer* image = cutout->WorkingImage();
    for (int y = 0; y < image->height; ++y)
        for (int x = 0; x < image->width; ++x)
            Bgra16Row(image, y)[x].a = x == 0 && y == 0 ? 0 : 0xFFFF;
    window->delivered.clear();
    std::u16string told;
    ScriptedResponder responder;
    responder.When(NextQuestion(), [&] { Answer(kMattingBlurBackground, true); })
        .When([&] { return MessageWaiting(); }, [&] { CloseMessage(&told); });
    Confirm(cutout);
    EXPECT_EQ(told, Text(u"afterMatFillFailed"));
    const COVDoc& doc = page->Document();
    ASSERT_EQ(doc.LayerCount(), 2);
    EXPECT_EQ(doc.currentLayer, 0);
    EXPECT_TRUE(lensBlurLayers.empty());
    for (const auto& [target, command] : window->delivered)
        EXPECT_NE(command, cmd::kLensBlur);
    ASSERT_EQ(page->History().Count(), 2);
    EXPECT_EQ(std::u16string(page->History().Steps()[1].label), Text(u"matduplicate"));
    ASSERT_NE(doc.selection.data, nullptr);
    EXPECT_EQ(doc.selection.data[0], 0);
    EXPECT_EQ(doc.selection.data[kDocWidth * kDocHeight - 1], 255);
}

TEST_F(CutoutPagesTest, ABlurThatFindsNoRoomForTheCopyStillGivesTheSelection)
{
    // The photo current under a full stack of small layers: the copy of the cut-out has no room.
    CSEditPage* page = OpenPhoto([](COVDoc* doc) {
        ScopedPixelBuffer dot;
        ASSERT_TRUE(MakeFlatBgra16(dot, 1, 1, kSubjectColour));
        while (doc->LayerCount() < kMaxDocumentLayers)
            ASSERT_TRUE(doc->AddLayer(dot, u"Dot", -1));
        doc->SetCurrentLayer(0);
    });
    ASSERT_NE(page, nullptr);
    CMaskPage* cutout = OpenCutout(page);
    ASSERT_NE(cutout, nullptr);
    CutSubject(cutout->WorkingImage());
    const std::vector<uint8_t> before = Snapshot(page->Document());
    std::u16string told;
    ScriptedResponder responder;
    responder.When(NextQuestion(), [&] { Answer(kMattingBlurBackground, true); })
        .When([&] { return MessageWaiting(); }, [&] { CloseMessage(&told); });
    Confirm(cutout);
    EXPECT_EQ(told, Text(u"layerlimit"));
    EXPECT_EQ(Snapshot(page->Document()), before);
    EXPECT_EQ(page->History().Count(), 1);
    EXPECT_TRUE(lensBlurLayers.empty());
    const COVDoc& doc = page->Document();
    ASSERT_NE(doc.selection.data, nullptr);
    for (int y = 0; y < kDocHeight; ++y)
        for (int x = 0; x < kDocWidth; ++x)
            ASSERT_EQ(doc.selection.data[y * kDocWidth + x], CutAlpha(x, y) >> 8) << x << "," << y;
}

TEST_F(CutoutPagesTest, CancellingTheBackgroundPictureAsksTheQuestionAgain)
{
    const fs::path beach = WriteBackground(140, 100);
    CSEditPage* page = OpenPhoto();
    ASSERT_NE(page, nullptr);
    CMaskPage* cutout = OpenCutout(page);
    ASSERT_NE(cutout, nullptr);
    CutSubject(cutout->WorkingImage());
    fileAnswers = {fs::path(), beach};  // cancelled first, chosen the second time

    bool stillChosen = false;
    ScriptedResponder responder;
    responder.When(NextQuestion(), [&] { Answer(kMattingChangeBackground, false); })
        .When(NextQuestion(), [&] {
            const PanelItem* tile = Question()->actions.FindItem(kMattingChangeBackground);
            stillChosen = tile && tile->checked;
            Answer(kMattingChangeBackground, false);
        });
    Confirm(cutout);
    EXPECT_EQ(questions, 2);
    EXPECT_TRUE(stillChosen);
    EXPECT_EQ(fileQuestions, 2);
    EXPECT_EQ(page->Document().width, 140);
    EXPECT_EQ(page->Document().height, 100);
    EXPECT_EQ(page->History().Count(), 2);
    EXPECT_FALSE(page->Document().selection.data);
}

// A broken picture says it cannot be opened; a photo too large for the program says so, with its
// size, rather than calling a good file damaged. Either way the document stays as it was.
TEST_F(CutoutPagesTest, ABackgroundPictureThatCannotOpenIsToldAndChangesNothing)
{
    const fs::path broken = scratch_.path() / "broken.png";
    WriteBytes(broken, {0x89, 'P', 'N', 'G', 1, 2, 3});
    const fs::path huge = scratch_.path() / "huge.jpg";
    ScopedPixelBuffer small;
    ASSERT_TRUE(MakePatternBgra8(small, 16, 16));
    ASSERT_TRUE(SaveBgra8Image(small, huge, false));
    ASSERT_TRUE(ClaimJpegSize(huge, 20000, 15000));
    const std::pair<fs::path, std::u16string> cases[] = {
        {broken, Text(u"Cannotopenfile")},
        {huge, FormatText(Text(u"picturetoolarge"), {20000, 15000, 300, 268, 65500})},
    };
    for (const auto& [file, expected] : cases) {
        CSEditPage* page = OpenPhoto();
        ASSERT_NE(page, nullptr);
        const std::vector<uint8_t> before = Snapshot(page->Document());
        CMaskPage* cutout = OpenCutout(page);
        ASSERT_NE(cutout, nullptr);
        CutSubject(cutout->WorkingImage());
        fileAnswers = {file};
        std::u16string told;
        ScriptedResponder responder;
        responder.When(NextQuestion(), [&] { Answer(kMattingChangeBackground, false); })
            .When([&] { return MessageWaiting(); }, [&] { CloseMessage(&told); });
        Confirm(cutout);
        EXPECT_EQ(told, expected) << file;
        EXPECT_EQ(Snapshot(page->Document()), before) << file;
        EXPECT_EQ(page->History().Count(), 1) << file;
    }
}

TEST_F(CutoutPagesTest, ALayerTurnedSinceTheCutoutIsLeftAloneWithoutAStep)
{
    CSEditPage* page = OpenPhoto();
    ASSERT_NE(page, nullptr);
    CMaskPage* cutout = OpenCutout(page);
    ASSERT_NE(cutout, nullptr);
    CutSubject(cutout->WorkingImage());
    // Meanwhile the photo is turned: 96 x 128 holds as many pixels as the 128 x 96 cut-out.
    ASSERT_TRUE(window->mainTabs.SelectPage(page, true));
    page->RunCommand(cmd::kRotateRight);
    ASSERT_EQ(page->Document().width, kDocHeight);
    ASSERT_EQ(page->History().Count(), 2);
    const std::vector<uint8_t> turned = Snapshot(page->Document());
    ASSERT_TRUE(window->mainTabs.SelectPage(cutout, true));

    std::u16string told;
    ScriptedResponder responder;
    responder.When(NextQuestion(), [&] { Answer(kMattingDuplicate, true); })
        .When([&] { return MessageWaiting(); }, [&] { CloseMessage(&told); });
    Confirm(cutout);
    EXPECT_EQ(told, Text(u"matLayerChanged"));
    EXPECT_EQ(Snapshot(page->Document()), turned);
    EXPECT_EQ(page->History().Count(), 2);
    EXPECT_FALSE(page->Document().selection.data);
}

TEST_F(CutoutPagesTest, ActionsRefuseACutoutOfAnotherShapeThanTheLayer)
{
    COVDoc doc;
    MakePhoto(&doc);
    ScopedPixelBuffer turned;
    ASSERT_TRUE(MakePatternBgra16(turned, kDocHeight, kDocWidth));
    const std::vector<uint8_t> before = Snapshot(doc);
    EXPECT_FALSE(DeleteBackground(&doc, turned));
    EXPECT_EQ(SplitMatte(&doc, turned, true), nullptr);
    EXPECT_EQ(SplitMatte(&doc, turned, false), nullptr);
    EXPECT_EQ(Snapshot(doc), before);
    ScopedPixelBuffer mask;
    ASSERT_TRUE(AllocPlane8Buffer(mask, kDocHeight, kDocWidth));
    ScopedPixelBuffer image;
    ASSERT_TRUE(MakePatternBgra16(image, kDocWidth, kDocHeight));
    EXPECT_FALSE(InpaintBehindMatte(image, mask));
}

TEST_F(CutoutPagesTest, WithoutASourceEditorPageTheCutoutPageStays)
{
    // Opened from the album: nothing to apply the cut-out to.
    ScopedPixelBuffer image;
    ASSERT_TRUE(MakePatternBgra16(image, 16, 12));
    ASSERT_TRUE(OpenMaskPage(*image.get(), kMaskPageInsideOutside, RunAfterMatting, nullptr));
    CMaskPage* cutout = CurrentCutoutPage();
    ASSERT_NE(cutout, nullptr);
    EXPECT_EQ(cutout->sourcePage, window->albumPage);
    EXPECT_EQ(cutout->sourcePath[0], 0);
    CutSubject(cutout->WorkingImage());
    EXPECT_EQ(RunAfterMatting(cutout), 0);
    EXPECT_EQ(cutout->Confirm(), 0);
    PumpMessagesUntilIdle();
    EXPECT_EQ(CurrentCutoutPage(), cutout);
    EXPECT_EQ(RunAfterMatting(nullptr), 1);
    // An unknown kind opens nothing.
    EXPECT_FALSE(OpenMaskPage(*image.get(), 2, RunAfterMatting, nullptr));
    EXPECT_EQ(CurrentCutoutPage(), cutout);
}

}  // namespace
}  // namespace cutout_pages_test
