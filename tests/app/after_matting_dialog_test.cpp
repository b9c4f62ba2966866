// The after-cut-out question on its own, in a headless window with real clicks: each tile answers
// with its action and the mask-as-selection box, the base layer greys deleting and separating,
// Discard asks first, and the save button writes the cut-out through the output library's layer
// export (checked against ImageMagick) while the question stays open. A screenshot is kept.
#include <QCoreApplication>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app/after_matting.h"
#include "app/app_test_support.h"
#include "app/contracts/services.h"
#include "core/colour.h"
#include "core/document.h"
#include "core/document_fixtures.h"
#include "formats/pixel_file.h"
#include "output/output.h"
#include "output/save_dialog.h"
#include "platform/file_dialog.h"
#include "support/background_command.h"
#include "ui/dialog_template.h"
#include "ui/dialog_test_support.h"
#include "ui/message_box.h"
#include "ui/resource_manager.h"
#include "ui/settings_store.h"
#include "ui/widget_test_window.h"

namespace after_matting_dialog_test {
namespace {

namespace fs = std::filesystem;

// The cut-out: 48 x 32 with every kind of alpha, from cut away through soft edges to kept.
constexpr int kCutWidth = 48;
constexpr int kCutHeight = 32;

uint16_t CutoutAlpha(int x, int y)
{
    if (x < 8)
        return 0;
    if (x >= 40)
        return 0xFFFF;
    return static_cast<uint16_t>((x * 1741 + y * 977) & 0xFFFF);
}

ScratchFolder& AfterMattingHome()
{
    static ScratchFolder home;
    return home;
}

class AfterMattingDialogTest : public WidgetTest {
protected:
    // What this test installs as the program's services; nothing of it outlives the test.
    AppServices services;
    ServicesScope servicesScope{services};

protected:
    AfterMattingDialogTest()
    {
        width_ = 900;
        height_ = 640;
    }
    void SetUp() override
    {
        AfterMattingHome().UseAsHome();
        BuildGammaTables();
        WidgetTest::SetUp();
        SetDialogTemplates(nullptr);
        AnimationsEnabled = 0;
        folder = AfterMattingHome().path() / "cutouts";
        fs::remove_all(folder);
        fs::create_directories(folder);
        ASSERT_TRUE(AllocBgra16Buffer(cutout, kCutWidth, kCutHeight));
        for (int y = 0; y < kCutHeight; ++y)
            for (int x = 0; x < kCutWidth; ++x)
                Bgra16Row(cutout, y)[x] = {static_cast<uint16_t>(x * 1300), static_cast<uint16_t>(y * 2000), 40000,
                                           CutoutAlpha(x, y)};
    }
    void TearDown() override
    {
        SetFileDialogResponder({});
        AnimationsEnabled = 1;
        WidgetTest::TearDown();
    }

    // A photo with a sticker layer over it, the sticker current unless told otherwise.
    static void MakeTwoLayers(COVDoc* doc, int current)
    {
        AddFlatLayer(doc, 60, 40, Px(9000, 30000, 50000), u"Photo");
        AddFlatLayer(doc, kCutWidth, kCutHeight, Px(60000, 1000, 1000), u"Sticker");
        doc->SetCurrentLayer(current);
    }

    CAfterMattingDlg* Dialog()
    {
        return window->popupStack.empty() ? nullptr : dynamic_cast<CAfterMattingDlg*>(window->popupStack.back());
    }
    CSMessageDlg* MessageBox()
    {
        return window->popupStack.empty() ? nullptr : dynamic_cast<CSMessageDlg*>(window->popupStack.back());
    }
    void ClickAt(CSprite* sprite, POINT local)
    {
        ASSERT_NE(sprite, nullptr);
        POINT p;
        sprite->PointToWindow(&p, local);
        Move(p.x, p.y);
        Click(p.x, p.y);
        // Away again, so that the next click is never taken for a double click.
        Move(1, 1);
    }
    void ClickTile(int id)
    {
        CAfterMattingDlg* dialog = Dialog();
        ASSERT_NE(dialog, nullptr);
        const PanelItem* item = dialog->actions.FindItem(id);
        ASSERT_NE(item, nullptr) << id;
        ClickAt(&dialog->actions, {(item->rect.left + item->rect.right) / 2, (item->rect.top + item->rect.bottom) / 2});
    }
    void ClickControl(int id)
    {
        CAfterMattingDlg* dialog = Dialog();
        ASSERT_NE(dialog, nullptr);
        CSprite* control = dialog->GetControl(id);
        ASSERT_NE(control, nullptr) << id;
        ClickAt(control, {control->Width() / 2, control->Height() / 2});
    }
    // Runs the question over doc with the responder's steps inside its loop; its end code.
    int Run(const COVDoc* doc, ScriptedResponder& responder, int32_t* action = nullptr, int32_t* mask = nullptr)
    {
        CAfterMattingDlg dialog(doc, cutout);
        RECT centred{0, 0, 0, 0};
        if (!dialog.Create(kAfterMattingTemplateId, &centred)) {
            ADD_FAILURE() << "template 200 did not build";
            return -1;
        }
        // A fault that leaves the question open fails the test instead of hanging it.
        QTimer deadline;
        deadline.setSingleShot(true);
        QObject::connect(&deadline, &QTimer::timeout, [&] {
            ADD_FAILURE() << "the question stayed open";
            for (CSprite* popup : window->popupStack)
                if (auto* open = dynamic_cast<CDialogSprite*>(popup))
                    open->EndDialog(99);
        });
        deadline.start(60000);
        const int code = dialog.DoModal();
        EXPECT_TRUE(responder.Done()) << "steps left: the one after " << responder.Acted() << " never ran";
        if (action)
            *action = dialog.action;
        if (mask)
            *mask = dialog.maskAsSelection;
        return code;
    }

    ScopedPixelBuffer cutout;
    fs::path folder;
};

TEST_F(AfterMattingDialogTest, TheTilesFillThePlaceholderAsThreeColumnsAndTwoRows)
{
    COVDoc doc;
    MakeTwoLayers(&doc, 1);
    struct Tile {
        int id;
        RECT rect;
        bool tip;
    };
    // The placeholder is 292 x 175 dialog units: 438 x 284 pixels, so b = 146, c = 292, d = 142.
    const Tile expected[] = {
        {kMattingChangeBackground, {0, 0, 292, 142}, false},
        {kMattingBlurBackground, {292, 0, 438, 142}, true},
        {kMattingDeleteBackground, {0, 142, 146, 284}, true},
        {kMattingSeparate, {146, 142, 292, 284}, true},
        {kMattingDuplicate, {292, 142, 438, 284}, true},
    };
    const char16_t* tips[] = {nullptr, u"matBlurBackTip", u"matDeleteTip", u"matSepTip", u"matDupTip"};
    ScriptedResponder responder;
    responder.AtDepth(1, [&] {
        Frame();
        CAfterMattingDlg* dialog = Dialog();
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(std::u16string(dialog->Title()), Resources.Text(u"dlgAfterMatting"));
        for (const ControlDescriptor& d : dialog->descriptors)
            if (d.controlId == kMattingPanelPlaceId) {
                const RECT panel = dialog->actions.rect.Load();
                EXPECT_EQ(panel.left, d.rect.left);
                EXPECT_EQ(panel.top, d.rect.top);
                EXPECT_EQ(panel.right, d.rect.right);
                EXPECT_EQ(panel.bottom, d.rect.bottom);
            }
        ASSERT_EQ(dialog->actions.ItemCount(), 5);
        for (size_t i = 0; i < std::size(expected); ++i) {
            SCOPED_TRACE(expected[i].id);
            const PanelItem* item = dialog->actions.FindItem(expected[i].id);
            ASSERT_NE(item, nullptr);
            EXPECT_EQ(item->rect.left, expected[i].rect.left);
            EXPECT_EQ(item->rect.top, expected[i].rect.top);
            EXPECT_EQ(item->rect.right, expected[i].rect.right);
            EXPECT_EQ(item->rect.bottom, expected[i].rect.bottom);
            // The picture is the tile less 2 px each way.
            EXPECT_EQ(item->icon.width, expected[i].rect.right - expected[i].rect.left - 2);
            EXPECT_EQ(item->icon.height, expected[i].rect.bottom - expected[i].rect.top - 2);
            EXPECT_EQ(std::u16string(item->tip), tips[i] ? std::u16string(Resources.Text(tips[i])) : u"");
            EXPECT_TRUE(item->enabled);
        }
        // The box starts unchecked and the save button is greyed while nothing can write.
        auto* box = dynamic_cast<CMessageSprite*>(dialog->GetControl(kMattingMaskAsSelectionId));
        ASSERT_NE(box, nullptr);
        auto* save = dynamic_cast<CMessageSprite*>(dialog->GetControl(kMattingSaveButtonId));
        ASSERT_NE(save, nullptr);
        EXPECT_EQ(save->enabled.load(), 0);
        ClickControl(kMattingSaveButtonId);
        EXPECT_EQ(dialog->EndCode(), 0);
        ClickTile(kMattingDuplicate);
    });
    int32_t action = 0, mask = -1;
    EXPECT_EQ(Run(&doc, responder, &action, &mask), 1);
    EXPECT_EQ(action, kMattingDuplicate);
    EXPECT_EQ(mask, 0);
}

TEST_F(AfterMattingDialogTest, AClickedTileAnswersWithItsActionAndTheBox)
{
    COVDoc doc;
    MakeTwoLayers(&doc, 1);
    for (int id : {kMattingDeleteBackground, kMattingSeparate, kMattingDuplicate, kMattingChangeBackground,
                   kMattingBlurBackground})
        for (bool box : {false, true}) {
            SCOPED_TRACE(std::to_string(id) + (box ? " with the box" : " without the box"));
            ScriptedResponder responder;
            responder.AtDepth(1, [&] {
                Frame();
                if (box)
                    ClickControl(kMattingMaskAsSelectionId);
                ClickTile(id);
            });
            int32_t action = 0, mask = -1;
            EXPECT_EQ(Run(&doc, responder, &action, &mask), 1);
            EXPECT_EQ(action, id);
            EXPECT_EQ(mask, box ? 1 : 0);
        }
}

TEST_F(AfterMattingDialogTest, DeletingAndSeparatingNeedALayerAboveTheBase)
{
    COVDoc oneLayer;
    AddFlatLayer(&oneLayer, kCutWidth, kCutHeight, Px(9000, 30000, 50000), u"Photo");
    COVDoc baseCurrent;
    MakeTwoLayers(&baseCurrent, 0);
    COVDoc stickerCurrent;
    MakeTwoLayers(&stickerCurrent, 1);
    struct Case {
        const char* what;
        const COVDoc* doc;
        bool deletable;
    };
    const Case cases[] = {
        {"one layer", &oneLayer, false},
        {"two layers, the base current", &baseCurrent, false},
        {"two layers, the upper current", &stickerCurrent, true},
        {"no document", nullptr, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<int> enabled;
        ScriptedResponder responder;
        responder.AtDepth(1, [&] {
            Frame();
            CAfterMattingDlg* dialog = Dialog();
            ASSERT_NE(dialog, nullptr);
            for (int id : {kMattingChangeBackground, kMattingBlurBackground, kMattingDeleteBackground, kMattingSeparate,
                           kMattingDuplicate})
                if (dialog->actions.FindItem(id)->enabled)
                    enabled.push_back(id);
            // A greyed tile's click chooses nothing.
            if (!c.deletable) {
                ClickTile(kMattingDeleteBackground);
                ClickTile(kMattingSeparate);
                EXPECT_EQ(dialog->EndCode(), 0);
                ClickTile(kMattingDuplicate);
            } else {
                ClickTile(kMattingSeparate);
            }
        });
        int32_t action = 0;
        EXPECT_EQ(Run(c.doc, responder, &action), 1);
        EXPECT_EQ(action, c.deletable ? kMattingSeparate : kMattingDuplicate);
        const std::vector<int> all{kMattingChangeBackground, kMattingBlurBackground, kMattingDeleteBackground,
                                   kMattingSeparate, kMattingDuplicate};
        const std::vector<int> withoutBase{kMattingChangeBackground, kMattingBlurBackground, kMattingDuplicate};
        EXPECT_EQ(enabled, c.deletable ? all : withoutBase);
    }
}

TEST_F(AfterMattingDialogTest, DiscardAsksAndOnlyYesEndsTheQuestion)
{
    COVDoc doc;
    MakeTwoLayers(&doc, 1);
    std::vector<std::u16string> asked;
    std::vector<int> icons;
    bool stayedOpen = false;
    // Clicks that open the message box are posted, so that the box's own loop runs the next steps.
    auto later = [](std::function<void()> action) { QTimer::singleShot(0, std::move(action)); };
    auto answer = [&](int id) {
        CSMessageDlg* box = MessageBox();
        asked.push_back(box->text);
        icons.push_back(box->iconKind);
        ClickAt(box->GetControl(id), {box->GetControl(id)->Width() / 2, box->GetControl(id)->Height() / 2});
    };
    auto boxOpen = [&] { return MessageBox() && MessageBox()->EndCode() == 0; };
    ScriptedResponder responder;
    // Escape asks once; No keeps the question. Then Discard asks again and Yes ends it.
    responder.AtDepth(1, [&] { Frame(); later([&] { Key(Qt::Key_Escape); }); })
        .When(boxOpen, [&] { answer(kMessageNoId); })
        .When([&] { return ModalDialogDepth.load() == 1 && Dialog(); },
              [&] {
                  stayedOpen = Dialog()->EndCode() == 0;
                  later([&] { ClickControl(2); });
              })
        .When(boxOpen, [&] { answer(kMessageYesId); });
    EXPECT_EQ(Run(&doc, responder), 2);
    EXPECT_TRUE(stayedOpen);
    const std::u16string question = Resources.Text(u"cancelmatwar");
    EXPECT_EQ(asked, (std::vector<std::u16string>{question, question}));
    EXPECT_EQ(icons, (std::vector<int>{kMessageIconQuestion, kMessageIconQuestion}));
}

TEST_F(AfterMattingDialogTest, SavingWritesTheCutoutAndKeepsTheQuestionOpen)
{
    if (!test_support::HaveTool("convert") || !test_support::HaveTool("compare"))
        GTEST_SKIP() << "ImageMagick is not installed";
    InstallOutput(services);
    // What the cut-out's alpha is, written independently of the program's writers: an 8-bit PAM.
    const fs::path reference = folder / "reference.pam";
    {
        std::ofstream out(reference, std::ios::binary);
        out << "P7\nWIDTH " << kCutWidth << "\nHEIGHT " << kCutHeight
            << "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
        for (int y = 0; y < kCutHeight; ++y)
            for (int x = 0; x < kCutWidth; ++x) {
                const Bgra16Pixel p = Bgra16Row(cutout, y)[x];
                const char rgba[4] = {static_cast<char>(p.r >> 8), static_cast<char>(p.g >> 8),
                                      static_cast<char>(p.b >> 8), static_cast<char>(p.a >> 8)};
                out.write(rgba, 4);
            }
    }
    // The name is proposed as every save proposes one: in the folder last written to, else the
    // opened file's own, with the opened file's whole name and the extension of the type shown
    // first, PNG; a document never saved offers its layer's. Taken as it stands, it makes a PNG.
    COVDoc opened, dotted, unsaved;
    MakeTwoLayers(&opened, 1);
    MakeTwoLayers(&dotted, 1);
    MakeTwoLayers(&unsaved, 1);
    const fs::path photo = folder / "photos" / "holiday.jpg";
    std::copy_n(photo.u16string().c_str(), photo.u16string().size() + 1, opened.path);
    const fs::path dottedPhoto = folder / "photos" / "holiday.2024.jpg";
    std::copy_n(dottedPhoto.u16string().c_str(), dottedPhoto.u16string().size() + 1, dotted.path);
    ASSERT_TRUE(WriteSettingString(kLastPathSection, "SaveLayer", u""));
    struct Case {
        const char* what;
        const COVDoc* doc;
        const char* file;    // the name given in the file dialog; nothing: the proposal taken
        fs::path suggested;  // what the file dialog proposes
    };
    const Case cases[] = {
        {"beside the opened file, nothing remembered", &opened, "cutout.png", folder / "photos" / "holiday.png"},
        {"in the folder last written to", &opened, "again.png", folder / "holiday.png"},
        {"a photo with a second dot, the proposal taken", &dotted, nullptr, folder / "holiday.2024.png"},
        {"a document never saved", &unsaved, "unsaved.png", folder / "Sticker.png"},
        {"without a document", nullptr, "orphan.PNG", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path target = c.file ? folder / c.file : c.suggested;
        std::vector<FileDialogRequest> requests;
        SetFileDialogResponder([&](const FileDialogRequest& request, fs::path* chosen, int*) {
            requests.push_back(request);
            *chosen = c.file ? target : request.suggested;
            return OpenFileAnswer::kChosen;
        });
        bool stayedOpen = false;
        ScriptedResponder responder;
        responder.AtDepth(1, [&] {
            Frame();
            CAfterMattingDlg* dialog = Dialog();
            ASSERT_NE(dialog, nullptr);
            EXPECT_EQ(dynamic_cast<CMessageSprite*>(dialog->GetControl(kMattingSaveButtonId))->enabled.load(), 1);
            ClickControl(kMattingSaveButtonId);
            stayedOpen = dialog->EndCode() == 0 && fs::exists(target);
            ClickTile(kMattingBlurBackground);
        });
        int32_t action = 0;
        EXPECT_EQ(Run(c.doc, responder, &action), 1);
        EXPECT_TRUE(stayedOpen);
        EXPECT_EQ(action, kMattingBlurBackground);
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].kind, FileDialogKind::kSave);
        EXPECT_EQ(requests[0].suggested, c.suggested);
        ASSERT_TRUE(fs::exists(target));

        const std::string savedAlpha = (folder / "saved_alpha.png").string();
        const std::string referenceAlpha = (folder / "reference_alpha.png").string();
        ASSERT_EQ(std::system(("convert 'png:" + target.string() + "' -alpha extract " + savedAlpha).c_str()), 0);
        ASSERT_EQ(std::system(("convert " + reference.string() + " -alpha extract " + referenceAlpha).c_str()), 0);
        // compare exits with 0 only when the images are the same.
        EXPECT_EQ(std::system(("compare -metric AE " + savedAlpha + " " + referenceAlpha + " null: 2>/dev/null").c_str()),
                  0);
    }
}

// The question as the system draws it, with real text: saved for a look.
TEST_F(AfterMattingDialogTest, Screenshot)
{
    Resources.painter.SetTextRenderer(&SystemTextRenderer());
    COVDoc doc;
    AddFlatLayer(&doc, kCutWidth, kCutHeight, Px(9000, 30000, 50000), u"Photo");
    InstallOutput(services);
    const char* dir = std::getenv("DV_SCREENSHOT_DIR");
    const fs::path shotFolder = dir ? dir : DV_SCREENSHOT_DEFAULT_DIR;
    bool saved = false;
    ScriptedResponder responder;
    responder.AtDepth(1, [&] {
        CAfterMattingDlg* dialog = Dialog();
        ASSERT_NE(dialog, nullptr);
        // Pointer over the blur tile, so that its hover shows.
        const PanelItem* item = dialog->actions.FindItem(kMattingBlurBackground);
        POINT p;
        dialog->actions.PointToWindow(&p, {(item->rect.left + item->rect.right) / 2, item->rect.top + 20});
        Move(p.x, p.y);
        Frames(8);
        ScopedPixelBuffer frame;
        ASSERT_TRUE(window->host().presenter().CopyFrame(frame));
        fs::create_directories(shotFolder);
        saved = SaveBgra8Image(frame, shotFolder / "after_matting_dialog.png", false);
        dialog->EndDialog(2);
    });
    EXPECT_EQ(Run(&doc, responder), 2);
    EXPECT_TRUE(saved);
}

}  // namespace

}  // namespace after_matting_dialog_test
