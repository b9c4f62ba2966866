// The save dialog in a headless window with real clicks: each item writes its file through the
// scripted file dialog (project, over the opened file, the layer as PNG, another format), a preset
// row writes a JPEG at once, the save-over item is greyed for files it cannot write, and the folder
// of each kind is remembered. The name each item proposes keeps the photo's whole name, and under
// the toolkit's own dialog every item asks before replacing the file a name without an extension
// becomes, and a name that is not UTF-8 is written with its exact bytes. A screenshot of the
// dialog is kept.
#include <QApplication>
#include <QCoreApplication>
#include <QFileDialog>
#include <QTimer>

#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/app_test_support.h"
#include "app/contracts/services.h"
#include "core/algorithm_thread.h"
#include "core/colour.h"
#include "core/document.h"
#include "core/document_fixtures.h"
#include "core/program_folders.h"
#include "core/text16.h"
#include "formats/image_codec.h"
#include "formats/image_metadata.h"
#include "formats/pixel_file.h"
#include "formats/project_file.h"
#include "output/jpeg_save_dialog.h"
#include "output/jpeg_save_presets.h"
#include "output/output_test_support.h"
#include "output/save_dialog.h"
#include "output/save_writers.h"
#include "platform/file_dialog.h"
#include "platform/ui_application.h"
#include "support/toolkit_save_dialog.h"
#include "ui/dialog_template.h"
#include "ui/dialog_test_support.h"
#include "ui/engine_bridge.h"
#include "ui/flat_simple_list.h"
#include "ui/message_box.h"
#include "ui/resource_manager.h"
#include "ui/settings_store.h"
#include "ui/text_format.h"
#include "ui/widget_test_window.h"

namespace save_dialog_test {
namespace {

namespace fs = std::filesystem;

// What ImageMagick's identify prints for a format.
std::string Identify(const char* format, const fs::path& file)
{
    return CommandOutput("identify -format '" + std::string(format) + "' '" + file.string() + "'");
}

ScratchFolder& Home()
{
    static ScratchFolder home;
    return home;
}

class SaveDialogTest : public WidgetTest {
protected:
    SaveDialogTest()
    {
        width_ = 900;
        height_ = 640;
    }
    void SetUp() override
    {
        static const bool home = [] {
            Home().UseAsHome();
            return true;
        }();
        ASSERT_TRUE(home);
        BuildGammaTables();
        WidgetTest::SetUp();
        SetDialogTemplates(nullptr);
        AnimationsEnabled = 0;
        fs::remove_all(Home().path() / "config");
        fs::remove_all(UserDataFolder());
        folder = Home().path() / "photos";
        fs::remove_all(folder);
        fs::create_directories(folder);
        AddFlatLayer(&doc, 60, 40, Px(9000, 30000, 50000), u"Background");
        COVLayer* top = AddFlatLayer(&doc, 20, 10, Px(60000, 1000, 1000, 32768), u"top");
        top->x = 5;
        doc.SetCurrentLayer(1);
        // Saving the two layers merged into one picture is agreed to wherever a test does not ask
        // about that question itself.
        mergeAnswerer = std::make_unique<QTimer>();
        QObject::connect(mergeAnswerer.get(), &QTimer::timeout, [this] {
            if (!answerMergeQuestion || !MergeQuestionShown())
                return;
            ++mergeQuestions;
            dynamic_cast<CSMessageDlg*>(window->popupStack.back())->EndDialog(kMessageYesId);
        });
        mergeAnswerer->start(2);
    }
    void TearDown() override
    {
        mergeAnswerer.reset();
        SetFileDialogResponder({});
        AnimationsEnabled = 1;
        WidgetTest::TearDown();
    }
    void SetPath(const fs::path& path)
    {
        const std::u16string text = PathToUtf16(path);
        std::fill(std::begin(doc.path), std::end(doc.path), u'\0');
        std::copy(text.begin(), text.end(), doc.path);
    }
    // Every save dialog answers with this file, of the type at that index of the filter when one is
    // given; the requests are kept.
    void Answer(const fs::path& path, int type = -1)
    {
        SetFileDialogResponder([this, path, type](const FileDialogRequest& request, fs::path* chosen, int* index) {
            requests.push_back(request);
            *chosen = path;
            if (type >= 0)
                *index = type;
            return OpenFileAnswer::kChosen;
        });
    }
    // Stores one JPEG preset, the first row of the list.
    static void StorePreset(const char16_t* name, int quality)
    {
        JpegPresetStore store;
        JpegPreset preset;
        preset.SetName(name);
        preset.block.quality = quality;
        store.Add(preset);
        ASSERT_TRUE(store.Save()) << store.lastError;
    }
    // Clicks the item, or the first preset row for 0.
    void ClickItemOrPreset(int item)
    {
        if (item)
            ClickItem(item);
        else
            ClickPresetRow(0);
    }
    CSaveDlg* Dialog()
    {
        return window->popupStack.empty() ? nullptr : dynamic_cast<CSaveDlg*>(window->popupStack.back());
    }
    void ClickItem(int id)
    {
        CSaveDlg* dialog = Dialog();
        ASSERT_NE(dialog, nullptr);
        const PanelItem* item = dialog->menuPanel.FindItem(id);
        ASSERT_NE(item, nullptr) << id;
        POINT p;
        dialog->menuPanel.PointToWindow(&p, {(item->rect.left + item->rect.right) / 2, (item->rect.top + item->rect.bottom) / 2});
        Move(p.x, p.y);
        Click(p.x, p.y);
    }
    void ClickPresetRow(int row)
    {
        CSaveDlg* dialog = Dialog();
        ASSERT_NE(dialog, nullptr);
        POINT p;
        dialog->presetList->PointToWindow(&p, {20, row * dialog->presetList->rowHeight.load() + 10});
        Move(p.x, p.y);
        Click(p.x, p.y);
    }
    // Runs the dialog with the action inside its loop; ends a dialog the action left open, which
    // fails the test unless the action is one that leaves it open (the end code is then 2). A
    // message box the action did not expect fails the test at once, with its text, instead of
    // waiting for an answer that never comes.
    int RunWith(const std::function<void()>& action, bool closes = true)
    {
        ScriptedResponder unexpected;
        unexpected.When([&] { return !window->popupStack.empty() && dynamic_cast<CSMessageDlg*>(window->popupStack.back()) &&
                                     !MergeQuestionShown(); },
                        [&] {
                            auto* box = dynamic_cast<CSMessageDlg*>(window->popupStack.back());
                            const std::u16string text = box->text;
                            ADD_FAILURE() << "unexpected message: " << std::string(text.begin(), text.end());
                            box->EndDialog(1);
                            for (CSprite* popup : window->popupStack)
                                if (auto* dialog = dynamic_cast<CSaveDlg*>(popup))
                                    dialog->EndDialog(99);
                        });
        ScriptedResponder responder;
        responder.AtDepth(1, [&] {
            Frame();
            action();
            CSaveDlg* dialog = Dialog();
            if (dialog && !closes) {
                if (dialog->EndCode() == 0)
                    dialog->EndDialog(2);
                return;
            }
            if (dialog && !WaitPumping([&] { return dialog->EndCode() != 0; })) {
                ADD_FAILURE() << "the save dialog stayed open";
                dialog->EndDialog(99);
            }
        });
        const int code = RunSaveDialog(&doc, &record);
        EXPECT_TRUE(responder.Done());
        return code;
    }
    // The next message box (the modal loop of depth 2) is answered with `answer` on the responder's
    // own timer, since a click may open it inside another step; before runs first, then its text
    // and button set are kept.
    void AnswerMessage(ScriptedResponder* box, int answer, std::u16string* text, int* buttons = nullptr,
                       std::function<void()> before = {})
    {
        box->When([this] { return ModalDialogDepth.load() == 2 && !MergeQuestionShown(); },
                  [this, answer, text, buttons, before] {
                      if (before)
                          before();
                      auto* shown = dynamic_cast<CSMessageDlg*>(window->popupStack.back());
                      ASSERT_NE(shown, nullptr);
                      *text = shown->text;
                      if (buttons)
                          *buttons = shown->buttonSet;
                      shown->EndDialog(answer);
                  });
    }
    // The question before a page of several layers is saved merged into one picture.
    bool MergeQuestionShown()
    {
        auto* box = window->popupStack.empty() ? nullptr : dynamic_cast<CSMessageDlg*>(window->popupStack.back());
        const char16_t* format = Resources.Text(u"saveMergesLayers");
        return box && box->text == FormatText(format ? format : u"saveMergesLayers", {doc.LayerCount()});
    }
    std::u16string LastPath(const char* kind) { return UserSettings().ReadString(kLastPathSection, kind).value_or(u""); }

    COVDoc doc;
    ImageMetadata record;
    fs::path folder;
    std::vector<FileDialogRequest> requests;
    std::unique_ptr<QTimer> mergeAnswerer;
    bool answerMergeQuestion = true;
    int mergeQuestions = 0;
};

// The toolkit's own file dialog instead of the scripted one. The widget application is chosen once
// per process: these run alone (ctest output_toolkit_file_dialog).
class ToolkitSaveDialogTest : public SaveDialogTest {
protected:
    void SetUp() override
    {
        if (!std::getenv("DV_TOOLKIT_FILE_DIALOG"))
            GTEST_SKIP() << "runs in a process with the widget application (ctest output_toolkit_file_dialog)";
        ASSERT_TRUE(InitUiApplication(0, nullptr, true));
        ASSERT_NE(qobject_cast<QApplication*>(QCoreApplication::instance()), nullptr);
        SaveDialogTest::SetUp();
        ready = true;
    }
    void TearDown() override
    {
        if (ready)
            SaveDialogTest::TearDown();
    }
    // Accepts each file dialog the toolkit opens as it comes, keeping the file it would give.
    void AcceptToolkitDialogs()
    {
        accepter.setInterval(20);
        QObject::connect(&accepter, &QTimer::timeout, [this] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (!dialog || !dialog->isVisible())
                return;
            offered.push_back(dialog->selectedFiles().value(0).toStdU16String());
            QMetaObject::invokeMethod(dialog, "accept");
        });
        accepter.start();
    }
    bool ready = false;
    QTimer accepter;
    std::vector<std::u16string> offered;
};

// Saving a photo whose name is not UTF-8: the toolkit's dialog proposes the name with its bytes
// escaped and hands it back as it was, and the file written carries those very bytes.
TEST_F(ToolkitSaveDialogTest, ANameThatIsNotUtf8ComesBackFromTheDialogAndIsWritten)
{
    SetPath(folder / "bad\xE9name.jpg");
    AcceptToolkitDialogs();
    EXPECT_EQ(RunWith([&] { ClickItem(kSaveItemPng); }), 1);
    ASSERT_EQ(offered.size(), 1u);
    EXPECT_EQ(PathFromUtf16(offered[0]), folder / "bad\xE9name.png");
    ScopedPixelBuffer read;
    ASSERT_TRUE(LoadBgra8Image(read, folder / "bad\xE9name.png"));
    EXPECT_EQ(read->width, 20);
    EXPECT_EQ(read->height, 10);
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

TEST_F(SaveDialogTest, EachItemWritesItsFileAndRemembersItsFolder)
{
    struct Case {
        int item;
        const char* typed;    // the name given in the file dialog
        int type;             // the type chosen there, -1 for the first
        const char* written;  // the file that is made
        const char* kind;
        int width, height;  // of the picture written, 0 for a project
    };
    const Case cases[] = {
        {kSaveItemProject, "work.ovoc", -1, "work.ovoc", "SaveProject", 0, 0},
        {kSaveItemPng, "layer.png", -1, "layer.png", "SavePNG", 20, 10},
        {kSaveItemOther, "flat.tif", -1, "flat.tif", "SaveOthers", 60, 40},
        // A bare dot is no extension, nor is a part no type of the list has: the item's own is
        // still added.
        {kSaveItemPng, "holiday.", -1, "holiday.png", "SavePNG", 20, 10},
        {kSaveItemPng, "good4.v2", -1, "good4.v2.png", "SavePNG", 20, 10},
        {kSaveItemOther, "good4.v2", 1, "good4.v2.tif", "SaveOthers", 60, 40},
        // Without an extension, the type chosen in the dialog gives it.
        {kSaveItemOther, "plain", 1, "plain.tif", "SaveOthers", 60, 40},
    };
    // The photo's metadata goes into every picture written: its fields and what its format keeps
    // beside them.
    record.artist = u"Ann Example";
    const std::string packet = "<x:xmpmeta xmlns:x='adobe:ns:meta/'/>";
    auto xmp = std::make_unique<MetadataItem>();
    xmp->tag = kTagXmpPacket;
    xmp->type = 1;
    xmp->widthCode = kWidthBytes;
    ASSERT_TRUE(xmp->SetData(reinterpret_cast<const uint8_t*>(packet.data()), static_cast<uint32_t>(packet.size())));
    record.items.push_back(std::move(xmp));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        Answer(folder / c.typed, c.type);
        EXPECT_EQ(RunWith([&] { ClickItem(c.item); }), 1);
        const fs::path target = folder / c.written;
        ASSERT_TRUE(fs::exists(target));
        EXPECT_EQ(LastPath(c.kind), (folder.u16string() + u"/"));
        if (c.width == 0) {
            COVDoc back;
            ProjectReader reader;
            ASSERT_TRUE(reader.Open(target, &back)) << reader.Error();
            EXPECT_EQ(back.LayerCount(), 2);
        } else {
            ScopedPixelBuffer read;
            ASSERT_TRUE(LoadBgra8Image(read, target));
            EXPECT_EQ(read->width, c.width);
            EXPECT_EQ(read->height, c.height);
            ImageMetadata back;
            ASSERT_TRUE(back.ReadFromFile(target));
            EXPECT_EQ(back.artist, u"Ann Example");
            const auto kept = std::find_if(back.items.begin(), back.items.end(),
                                           [](const auto& item) { return item->tag == kTagXmpPacket; });
            ASSERT_NE(kept, back.items.end());
            EXPECT_EQ(std::string(reinterpret_cast<const char*>((*kept)->Value()), (*kept)->length), packet);
        }
    }
    // The PNG keeps the layer's transparency; the project asked before overwriting, "other" not.
    ScopedPixelBuffer png;
    ASSERT_TRUE(LoadBgra8Image(png, folder / "layer.png"));
    EXPECT_NEAR(Bgra8PixelAddress(png, 3, 3)[3], 128, 1);
    // The name proposed next time starts in the remembered folder.
    SetPath(folder / "shot.jpg");
    requests.clear();
    Answer(folder / "again.ovoc");
    EXPECT_EQ(RunWith([&] { ClickItem(kSaveItemProject); }), 1);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].suggested, folder / "shot.ovoc");
}

// The name proposed is the photo's whole name with the item's extension: taken as it stands, it
// makes that file and leaves an unrelated one that shares the name's first part alone.
TEST_F(SaveDialogTest, TheProposedNameKeepsEveryPartOfThePhotosName)
{
    ASSERT_NO_FATAL_FAILURE(StorePreset(u"Web", 80));
    struct Case {
        const char* photo;
        int item;  // 0: the first preset row
        const char* proposed;
    };
    const Case cases[] = {
        {"holiday.2024.jpg", kSaveItemOther, "holiday.2024.png"},
        {"holiday.2024.jpg", kSaveItemProject, "holiday.2024.ovoc"},
        {"x.v2.jpg", kSaveItemPng, "x.v2.png"},
        // The photo's own extension, as spelled, where the item writes its type: another spelling
        // would be a second photo of the same name, or the same file on a card that folds case.
        {"IMG.2024.JPG", 0, "IMG.2024.JPG"},
        {"IMG_0004.JPEG", 0, "IMG_0004.JPEG"},
        {"shot.PNG", kSaveItemPng, "shot.PNG"},
        {"shot.Png", kSaveItemOther, "shot.Png"},
        {"IMG_0004.JPG", kSaveItemOther, "IMG_0004.png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.photo) + " " + std::to_string(c.item));
        for (const char* unrelated : {"holiday.png", "holiday.ovoc", "IMG.jpg", "x.png"})
            std::ofstream(folder / unrelated) << "kept";
        SetPath(folder / c.photo);
        requests.clear();
        SetFileDialogResponder([this](const FileDialogRequest& request, fs::path* chosen, int*) {
            requests.push_back(request);
            *chosen = request.suggested;
            return OpenFileAnswer::kChosen;
        });
        EXPECT_EQ(RunWith([&] { ClickItemOrPreset(c.item); }), 1);
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].suggested, folder / c.proposed);
        EXPECT_TRUE(fs::exists(folder / c.proposed));
        for (const char* unrelated : {"holiday.png", "holiday.ovoc", "IMG.jpg", "x.png"})
            EXPECT_EQ(ReadBytes(folder / unrelated), std::vector<uint8_t>({'k', 'e', 'p', 't'})) << unrelated;
    }
}

// Under the toolkit's own dialog (ctest output_toolkit_file_dialog): "good4" typed where good4 with
// the item's extension exists asks about that file, and No leaves it as it was with the dialog
// open; the other-format item asks too. "good4.v2" and "good4." take the chosen type's extension
// before the question, which names the file that would be written. The photo's whole name taken as proposed makes its own file
// beside an unrelated one of the same first part.
TEST_F(SaveDialogTest, ToolkitFileDialogAsksBeforeReplacingTheNameItWrites)
{
    if (!test_support::ToolkitFileDialogRun())
        GTEST_SKIP() << "runs in a process with the widget application (ctest output_toolkit_file_dialog)";
    ASSERT_NO_FATAL_FAILURE(StorePreset(u"Web", 80));
    SetPath(folder / "holiday.2024.jpg");
    using Turn = test_support::ToolkitSaveDialogUser::Turn;
    struct Case {
        int item;  // 0: the first preset row
        Turn turn;
        const char* asked;    // the file the question names, or nothing
        const char* written;  // the file made, or nothing when the dialog stays
    };
    const Case cases[] = {
        {kSaveItemProject, {"good4"}, "good4.ovoc", nullptr},
        {kSaveItemPng, {"good4"}, "good4.png", nullptr},
        {kSaveItemOther, {"good4"}, "good4.png", nullptr},
        {0, {"good4"}, "good4.jpg", nullptr},
        {kSaveItemOther, {}, nullptr, "holiday.2024.png"},
        // A last part that is no extension of the type, or nothing after the dot.
        {kSaveItemPng, {"good4.v2"}, "good4.v2.png", nullptr},
        {kSaveItemOther, {"good4.v2", 1}, "good4.v2.tif", nullptr},
        {kSaveItemOther, {"good4.", 1}, "good4.tif", nullptr},
        {0, {"good4.v2"}, "good4.v2.jpg", nullptr},
    };
    const std::vector<uint8_t> kept = {'k', 'e', 'p', 't'};
    const char* const existingFiles[] = {"good4.ovoc", "good4.png",    "good4.jpg",    "holiday.png",
                                         "good4.tif",  "good4.v2.png", "good4.v2.tif", "good4.v2.jpg"};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.item) + " " + c.turn.typed.toStdString());
        for (const char* existing : existingFiles)
            std::ofstream(folder / existing) << "kept";
        test_support::ToolkitSaveDialogUser user({c.turn});
        // Nothing written leaves the dialog open.
        EXPECT_EQ(RunWith([&] { ClickItemOrPreset(c.item); }, c.written != nullptr), c.written ? 1 : 2);
        ASSERT_EQ(user.seen.size(), 1u);
        EXPECT_FALSE(user.seen[0].stuck);
        EXPECT_EQ(user.seen[0].folder.toStdString(), folder.string());
        if (c.asked) {
            EXPECT_EQ(user.seen[0].questions.size(), 1);
            for (const QString& question : user.seen[0].questions)
                EXPECT_TRUE(question.startsWith(QString::fromUtf8(c.asked) + u' ')) << question.toStdString();
        } else {
            EXPECT_TRUE(user.seen[0].questions.isEmpty());
            EXPECT_EQ(user.seen[0].proposed.toStdString(), c.written);
            ScopedPixelBuffer read;
            EXPECT_TRUE(LoadBgra8Image(read, folder / c.written));
        }
        for (const char* existing : existingFiles)
            EXPECT_EQ(ReadBytes(folder / existing), kept) << existing;
    }
}

// The toolkit does not see a file whose name is not UTF-8, so it would replace one without its
// question: the question still comes, about that file, and No leaves it.
TEST_F(SaveDialogTest, ToolkitFileDialogAsksBeforeReplacingANameThatIsNotUtf8)
{
    if (!test_support::ToolkitFileDialogRun())
        GTEST_SKIP() << "runs in a process with the widget application (ctest output_toolkit_file_dialog)";
    const fs::path existing = folder / "bad\xE9name.png";
    const std::vector<uint8_t> kept = {'k', 'e', 'p', 't'};
    WriteBytes(existing, kept);
    SetPath(folder / "bad\xE9name.jpg");
    for (const bool replace : {false, true}) {
        SCOPED_TRACE(replace ? "Yes" : "No");
        test_support::ToolkitSaveDialogUser user({{QString(), -1, replace}});
        EXPECT_EQ(RunWith([&] { ClickItem(kSaveItemPng); }, replace), replace ? 1 : 2);
        ASSERT_EQ(user.seen.size(), 1u);
        EXPECT_FALSE(user.seen[0].stuck);
        ASSERT_EQ(user.seen[0].questions.size(), 1);
        EXPECT_EQ(PathFromUtf16(user.seen[0].questions[0].section(u' ', 0, 0).toStdU16String()),
                  existing.filename());
        if (!replace)
            EXPECT_EQ(ReadBytes(existing), kept);
    }
    ScopedPixelBuffer read;
    ASSERT_TRUE(LoadBgra8Image(read, existing));
    EXPECT_EQ(read->width, 20);
}

TEST_F(SaveDialogTest, SaveOverReplacesTheOpenedFileAndIsGreyedWhereItCannot)
{
    // Each type in its own way; a JPEG always at quality 95 with full chroma, whatever it was.
    struct Case {
        const char* name;
        const char* identified;  // quality and chroma as ImageMagick reads them, or nothing
    };
    for (const Case c : {Case{"opened.png", nullptr}, Case{"opened.jpg", "95 1x1,1x1,1x1"}}) {
        SCOPED_TRACE(c.name);
        const fs::path opened = folder / c.name;
        ScopedPixelBuffer small;
        ASSERT_TRUE(AllocBgra8Buffer(small, 8, 8));
        ASSERT_TRUE(SaveBgra8Image(small, opened, true));
        if (c.identified)
            ASSERT_EQ(std::system(("convert -size 8x8 xc:gray -quality 40 -sampling-factor 2x2 '" + opened.string() +
                                   "'").c_str()),
                      0);
        SetPath(opened);
        SetFileDialogResponder([](const FileDialogRequest&, fs::path*, int*) {
            ADD_FAILURE() << "save over asks for no file";
            return OpenFileAnswer::kCancelled;
        });
        EXPECT_EQ(RunWith([&] { ClickItem(kSaveItemOver); }), 1);
        ScopedPixelBuffer read;
        ASSERT_TRUE(LoadBgra8Image(read, opened));
        EXPECT_EQ(read->width, 60);
        EXPECT_EQ(read->height, 40);
        if (c.identified)
            EXPECT_EQ(Identify("%Q %[jpeg:sampling-factor]", opened), c.identified);
    }

    for (const char* name : {"raw.nef", "noextension", "odd.xyz"}) {
        SCOPED_TRACE(name);
        SetPath(folder / name);
        bool greyed = false;
        RunWith([&] {
            const PanelItem* item = Dialog()->menuPanel.FindItem(kSaveItemOver);
            greyed = item && !item->enabled;
            Dialog()->EndDialog(2);
        });
        EXPECT_TRUE(greyed);
    }
}

// A save over writes the one picture being edited, in 8 bits a sample: over a file of several
// pages, an animation, or a PNG or TIFF of 16 bits a sample, it asks first. No (or closing the
// question) leaves the file byte for byte and the dialog open; Yes writes it.
TEST_F(SaveDialogTest, SaveOverAFileOfSeveralPagesOrFramesOrOf16BitsAsksFirst)
{
    SetFileDialogResponder([](const FileDialogRequest&, fs::path*, int*) {
        ADD_FAILURE() << "save over asks for no file";
        return OpenFileAnswer::kCancelled;
    });
    const std::string pictures = "-delay 20 -size 48x32 gradient:red-blue xc:green xc:blue -depth 8";
    const std::string deep = "-size 48x32 gradient:red-blue -depth 16";
    struct Case {
        const char* name;
        int type;
        std::string make;        // the convert arguments that make the file
        const char16_t* asks;    // a part of the question
        const char* identify;    // what identify is asked of the written file, and what it says
        const char* identified;  // (a GIF of colour is written as tiles of one picture)
    };
    const Case cases[] = {
        {"pages.tif", kImageFileTiff, pictures, u"3 pages", "%n %w %h", "1 60 40"},
        {"animation.gif", kImageFileGif, pictures, u"3 frames", "%W %H ", "60 40 "},
        {"deep.png", kImageFilePng, deep, u"16 bits", "%w %h %z", "60 40 8"},
        {"deep.tif", kImageFileTiff, deep, u"16 bits", "%w %h %z", "60 40 8"},
    };
    for (const Case& c : cases) {
        const fs::path opened = folder / c.name;
        ASSERT_EQ(std::system(("convert " + c.make + " '" + opened.string() + "'").c_str()), 0);
        const std::vector<uint8_t> original = ReadBytes(opened);
        SetPath(opened);
        for (const int answer : {kMessageNoId, 2, kMessageYesId}) {
            SCOPED_TRACE(std::string(c.name) + " " + std::to_string(answer));
            std::u16string asked;
            int buttons = 0;
            int endCodeAfter = -1;
            ScriptedResponder script;
            script.AtDepth(1, [&] {
                Frame();
                ClickItem(kSaveItemOver);
            });
            if (answer != kMessageYesId)
                script.When([&] { return !asked.empty() && ModalDialogDepth.load() == 1; },
                            [&] {
                                endCodeAfter = Dialog()->EndCode();
                                Dialog()->EndDialog(2);
                            });
            ScriptedResponder box;
            AnswerMessage(&box, answer, &asked, &buttons);
            EXPECT_EQ(RunSaveDialog(&doc, &record), answer == kMessageYesId ? 1 : 2);
            EXPECT_TRUE(script.Done());
            EXPECT_EQ(buttons, kMessageButtonsYesNo);
            EXPECT_NE(asked.find(c.asks), std::u16string::npos) << Utf16ToUtf8(asked);
            if (answer != kMessageYesId) {
                EXPECT_EQ(endCodeAfter, 0);
                EXPECT_TRUE(ReadBytes(opened) == original);
            }
        }
        // Yes wrote the edited picture, a file of one page.
        EXPECT_EQ(SaveOverPageCount(opened, c.type), 1) << c.name;
        EXPECT_EQ(Identify(c.identify, opened).substr(0, std::strlen(c.identified)), c.identified) << c.name;
    }
}

// A page that no file holds yet (a merge, a pasted picture) only proposes its name: save over asks
// for the name as another format does, starting at the proposal and its type, with the question
// before replacing a file. A file already there stays until the user takes that name; written
// under another name, the page still proposes its own; once written at its own name, the file is
// the page's and is saved over without asking.
TEST_F(SaveDialogTest, SaveOverOfAPageThatNoFileHoldsAsksForItsNameFirst)
{
    const fs::path proposed = folder / "dark(merged).jpg";
    const std::vector<uint8_t> unrelated = {'k', 'e', 'p', 't'};
    WriteBytes(proposed, unrelated);
    SetPath(proposed);
    doc.pathIsProposal = 1;
    struct Case {
        const char* what;
        OpenFileAnswer answer;
        const char* chosen;    // the name given (with the type chosen), or nothing
        int type;
        bool asked;
        const char* written;   // the file made, or nothing
        const char* format;    // as identify names it
        int proposalAfter;
    };
    const Case cases[] = {
        {"cancelled", OpenFileAnswer::kCancelled, nullptr, -1, true, nullptr, nullptr, 1},
        {"another name", OpenFileAnswer::kChosen, "other", 1, true, "other.tif", "TIFF", 1},
        {"its own name", OpenFileAnswer::kChosen, "dark(merged).jpg", -1, true, "dark(merged).jpg", "JPEG", 0},
        {"its own file now", OpenFileAnswer::kChosen, nullptr, -1, false, "dark(merged).jpg", "JPEG", 0},
    };
    const std::u16string filters = Resources.Text(u"saveotherformatfilter");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        requests.clear();
        SetFileDialogResponder([&](const FileDialogRequest& request, fs::path* chosen, int* index) {
            requests.push_back(request);
            if (c.chosen)
                *chosen = folder / c.chosen;
            if (c.type >= 0)
                *index = c.type;
            return c.answer;
        });
        EXPECT_EQ(RunWith([&] { ClickItem(kSaveItemOver); }, c.written != nullptr), c.written ? 1 : 2);
        ASSERT_EQ(requests.size(), c.asked ? 1u : 0u);
        if (c.asked) {
            EXPECT_EQ(requests[0].kind, FileDialogKind::kSave);
            EXPECT_EQ(requests[0].suggested, proposed);
            EXPECT_EQ(requests[0].filters, filters);
            EXPECT_EQ(requests[0].filterIndex, 2);  // JPEG
            EXPECT_TRUE(requests[0].confirmOverwrite);
        }
        EXPECT_EQ(doc.pathIsProposal, c.proposalAfter);
        if (c.proposalAfter)
            EXPECT_EQ(ReadBytes(proposed), unrelated);
        if (c.written) {
            ScopedPixelBuffer read;
            ASSERT_TRUE(LoadBgra8Image(read, folder / c.written));
            EXPECT_EQ(read->width, 60);
            EXPECT_EQ(Identify("%m", folder / c.written), c.format);
        }
    }
}

// Under the toolkit's own dialog: save over of a page that no file holds asks about the file at the
// name it proposes; No leaves it byte for byte with the dialog open, Yes replaces it.
TEST_F(SaveDialogTest, ToolkitFileDialogAsksBeforeSavingOverAFileThePageDoesNotHold)
{
    if (!test_support::ToolkitFileDialogRun())
        GTEST_SKIP() << "runs in a process with the widget application (ctest output_toolkit_file_dialog)";
    const fs::path proposed = folder / "Pasted layer.jpg";
    const std::vector<uint8_t> kept = {'k', 'e', 'p', 't'};
    WriteBytes(proposed, kept);
    SetPath(proposed);
    doc.pathIsProposal = 1;
    for (const bool replace : {false, true}) {
        SCOPED_TRACE(replace ? "Yes" : "No");
        test_support::ToolkitSaveDialogUser user({{QString(), -1, replace}});
        EXPECT_EQ(RunWith([&] { ClickItem(kSaveItemOver); }, replace), replace ? 1 : 2);
        ASSERT_EQ(user.seen.size(), 1u);
        EXPECT_FALSE(user.seen[0].stuck);
        EXPECT_EQ(user.seen[0].proposed.toStdString(), "Pasted layer.jpg");
        ASSERT_EQ(user.seen[0].questions.size(), 1);
        EXPECT_TRUE(user.seen[0].questions[0].startsWith(QStringLiteral("Pasted layer.jpg ")))
            << user.seen[0].questions[0].toStdString();
        if (!replace)
            EXPECT_EQ(ReadBytes(proposed), kept);
    }
    ScopedPixelBuffer read;
    ASSERT_TRUE(LoadBgra8Image(read, proposed));
    EXPECT_EQ(read->width, 60);
    EXPECT_EQ(doc.pathIsProposal, 0);
}

// Whatever keeps a file from being written, the message says what the system said, nothing is left
// behind, the dialog stays, and no folder is remembered for a file that was never made. A photo
// the user marked read-only is not saved over, even by root, and stays byte for byte.
TEST_F(SaveDialogTest, AFailedSaveNamesTheCauseAndRemembersNoFolder)
{
    // Noise, so that every file is larger than the disk lets it grow.
    ScopedPixelBuffer noise;
    ASSERT_TRUE(AllocBgra16Buffer(noise, 200, 150));
    uint32_t seed = 11;
    auto* px = reinterpret_cast<uint16_t*>(noise->data);
    for (int i = 0; i < 200 * 150 * 4; ++i) {
        seed = seed * 1664525u + 1013904223u;
        px[i] = (i % 4 == 3) ? 65535 : static_cast<uint16_t>(seed >> 16);
    }
    ASSERT_TRUE(doc.AddLayer(noise, u"noise", -1));
    doc.SetCurrentLayer(doc.LayerCount() - 1);
    ASSERT_NO_FATAL_FAILURE(StorePreset(u"Best", 98));
    SetPath(folder / "shot.jpg");
    const fs::path marked = folder / "marked.jpg";
    ScopedPixelBuffer small;
    ASSERT_TRUE(AllocBgra8Buffer(small, 8, 8));
    std::memset(small->data, 90, static_cast<size_t>(small->byteCount));
    ASSERT_TRUE(SaveBgra8Image(small, marked, false));
    ASSERT_EQ(::chmod(marked.c_str(), 0444), 0);
    const std::vector<uint8_t> markedBytes = ReadBytes(marked);

    struct Case {
        const char* name;
        int item;  // 0: the first preset row
        fs::path target;
        bool fullDisk;
        int cause;
        const char* kind;
    };
    const Case cases[] = {
        {"over a photo marked read-only", kSaveItemOver, marked, false, EACCES, "SaveJPG"},
        {"project into a missing folder", kSaveItemProject, folder / "missing" / "work.ovoc", false, ENOENT, "SaveProject"},
        {"project on a full disk", kSaveItemProject, folder / "full.ovoc", true, EFBIG, "SaveProject"},
        {"layer as PNG on a full disk", kSaveItemPng, folder / "full.png", true, EFBIG, "SavePNG"},
        {"other format on a full disk", kSaveItemOther, folder / "full.tif", true, EFBIG, "SaveOthers"},
        {"preset JPEG on a full disk", 0, folder / "full.jpg", true, EFBIG, "SaveJPG"},
    };
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    const auto oldSignal = std::signal(SIGXFSZ, SIG_IGN);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Answer(c.target);
        if (c.item == kSaveItemOver)
            SetPath(c.target);
        std::u16string told;
        int endCodeAfter = -1;
        ScriptedResponder script;
        script
            .AtDepth(1,
                     [&] {
                         Frame();
                         if (c.fullDisk) {
                             rlimit full = before;
                             full.rlim_cur = 2048;
                             setrlimit(RLIMIT_FSIZE, &full);
                         }
                         if (c.item)
                             ClickItem(c.item);
                         else
                             ClickPresetRow(0);
                     })
            .When([&] { return !told.empty() && ModalDialogDepth.load() == 1; },
                  [&] {
                      endCodeAfter = Dialog()->EndCode();
                      Dialog()->EndDialog(2);
                  });
        ScriptedResponder box;
        AnswerMessage(&box, 1, &told, nullptr, [&] { setrlimit(RLIMIT_FSIZE, &before); });
        ScriptedResponder deadline;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        deadline.When([&] { return std::chrono::steady_clock::now() > end; },
                      [&] {
                          setrlimit(RLIMIT_FSIZE, &before);
                          ADD_FAILURE() << "the script stopped after step " << script.Acted();
                          for (CSprite* popup : std::vector<CSprite*>(window->popupStack.begin(), window->popupStack.end()))
                              if (auto* open = dynamic_cast<CDialogSprite*>(popup))
                                  open->EndDialog(2);
                      });
        EXPECT_EQ(RunSaveDialog(&doc, &record), 2);
        setrlimit(RLIMIT_FSIZE, &before);
        EXPECT_TRUE(script.Done()) << script.Acted();
        EXPECT_EQ(endCodeAfter, 0);
        const std::string cause = std::strerror(c.cause);
        EXPECT_NE(told.find(std::u16string(cause.begin(), cause.end())), std::u16string::npos)
            << std::string(told.begin(), told.end());
        if (c.target == marked)
            EXPECT_EQ(ReadBytes(marked), markedBytes);
        else
            EXPECT_FALSE(fs::exists(c.target));
        EXPECT_EQ(LastPath(c.kind), u"");
        SetPath(folder / "shot.jpg");
    }
    std::signal(SIGXFSZ, oldSignal);
    for (const auto& entry : fs::directory_iterator(folder))
        EXPECT_EQ(entry.path().filename().string().find(".partial-"), std::string::npos) << entry.path();
}

TEST_F(SaveDialogTest, PresetRowWritesAJpegAtOnceWithItsSettings)
{
    JpegPresetStore store;
    JpegPreset small;
    small.SetName(u"Small");
    small.block.quality = 60;
    small.block.resizeMode = kJpegResizeWidth;
    small.block.resizeValue = 30;
    store.Add(small);
    JpegPreset large;
    large.SetName(u"Large");
    large.block.quality = 95;
    store.Add(large);
    ASSERT_TRUE(store.Save()) << store.lastError;

    for (int row : {1, 0}) {
        SCOPED_TRACE(row);
        // The second name is not UTF-8: the JPEG is written under its very bytes.
        const std::string stem = (row == 0 ? "preset\xE9" : "preset") + std::to_string(row);
        const fs::path target = folder / stem;  // no extension: .jpg added
        Answer(target);
        EXPECT_EQ(RunWith([&] { ClickPresetRow(row); }), 1);
        const fs::path written = folder / (stem + ".jpg");
        ScopedPixelBuffer read;
        ASSERT_TRUE(LoadBgra8Image(read, written));
        EXPECT_EQ(read->width, row == 0 ? 30 : 60);
        EXPECT_EQ(LastPath("SaveJPG"), folder.u16string() + u"/");
    }
}

// A preset stored while the JPEG dialog is open over the save dialog shows in the save dialog's list
// once the JPEG dialog is left, ready to be picked, without opening the save dialog again.
TEST_F(SaveDialogTest, PresetStoredInTheJpegDialogShowsWhenItCloses)
{
    // The program's own JPEG dialog, for this test only.
    AppServices services;
    services.jpegDialog = [](COVDoc* d, ImageMetadata* r) { return RunJpegSaveDialog(d, r); };
    ServicesScope scope(services);
    SetPath(folder / "photo.jpg");
    size_t rowsBefore = 99;
    size_t rowsAfter = 0;
    ScriptedResponder script;
    script.AtDepth(1,
                   [&] {
                       Frame();
                       rowsBefore = Dialog()->presetList->rootNode.children.size();
                       // Clicked from the save dialog's own loop, not from inside this step: the
                       // JPEG dialog's loop must leave the script free to take its next step.
                       QTimer::singleShot(0, [this] { ClickItem(kSaveItemJpeg); });
                   })
        .AtDepth(2,
                 [&] {
                     JpegPresetStore store;
                     ASSERT_TRUE(store.Load()) << store.lastError;
                     JpegPreset web;
                     web.SetName(u"Web");
                     store.Add(web);
                     ASSERT_TRUE(store.Save()) << store.lastError;
                     dynamic_cast<CDialogSprite*>(window->popupStack.back())->EndDialog(2);
                 })
        .AtDepth(1, [&] {
            // The JPEG dialog's loop has ended; the save dialog may still be finishing that call.
            WaitPumping([&] { return Dialog()->presetList->rootNode.children.size() != 0; });
            rowsAfter = Dialog()->presetList->rootNode.children.size();
            Dialog()->EndDialog(2);
        });
    EXPECT_EQ(RunSaveDialog(&doc, &record), 2);
    EXPECT_TRUE(script.Done()) << script.Acted();
    EXPECT_EQ(rowsBefore, 0u);
    EXPECT_EQ(rowsAfter, 1u);
}

// The JPEG dialog opened from the save dialog over the page of two layers: its OK with Yes to saving
// the layers merged writes the file, and the save dialog reports a file of the whole page; No
// writes nothing, and a copy written from it is no save of the page: the page stays unsaved.
TEST_F(SaveDialogTest, TheJpegDialogSavesThePageOnlyWithItsLayersMerged)
{
    AppServices services;
    services.jpegDialog = [](COVDoc* d, ImageMetadata* r) { return RunJpegSaveDialog(d, r); };
    ServicesScope scope(services);
    InstallToolkitEngineHost();
    ASSERT_TRUE(AlgorithmThread.Start(2));
    struct ThreadStop {
        ~ThreadStop() { AlgorithmThread.Shutdown(); }
    } threadStop;
    SetPath(folder / "photo.jpg");
    answerMergeQuestion = false;
    struct Case {
        const char* name;
        bool copy;        // Save a copy instead of OK
        int mergeAnswer;  // the answer to the question before merging, 0 when none may come
        int code;         // the save dialog's end
        bool whole;
    };
    const Case cases[] = {
        {"OK, merged", false, kMessageYesId, 1, true},
        {"OK, declined", false, kMessageNoId, 2, false},
        {"a copy", true, 0, 2, false},
    };
    const std::u16string question = FormatText(DialogText(u"saveMergesLayers"), {2});
    // The JPEG dialog makes its picture and takes its runs' reports as frames are drawn.
    bool drawing = false;
    QTimer frames;
    QObject::connect(&frames, &QTimer::timeout, [&] {
        if (drawing)
            return;
        drawing = true;
        Frame();
        drawing = false;
    });
    frames.start(10);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path target = folder / (std::string(c.name) + ".jpg");
        Answer(target);
        const auto jpeg = [&] {
            return window->popupStack.empty() ? nullptr : dynamic_cast<CJpgSaveDlg*>(window->popupStack.back());
        };
        std::vector<std::u16string> told;
        ScriptedResponder script;
        // Each click comes from the loop of the dialog it is made in, not from inside a step: the
        // loops it opens must leave the script free to take its next step.
        script.AtDepth(1, [&] { QTimer::singleShot(0, [this] { ClickItem(kSaveItemJpeg); }); })
            .When([&] { return jpeg() && jpeg()->RunsCompleted() >= 1 && !jpeg()->RunInFlight(); },
                  [&] {
                      CJpgSaveDlg* dialog = jpeg();
                      QTimer::singleShot(0, [dialog, &c] { c.copy ? dialog->Apply() : dialog->OnOK(); });
                  });
        if (c.mergeAnswer)
            script.AtDepth(3, [&] {
                auto* box = dynamic_cast<CSMessageDlg*>(window->popupStack.back());
                ASSERT_NE(box, nullptr);
                told.push_back(box->text);
                box->EndDialog(c.mergeAnswer);
            });
        if (!c.whole)
            script
                .When([&] { return jpeg() && !jpeg()->RunInFlight() && (c.copy ? fs::exists(target) : told.size() == 1); },
                      [&] { jpeg()->OnCancel(); })
                .When([&] { return ModalDialogDepth.load() == 1 && Dialog(); }, [&] { Dialog()->EndDialog(2); });
        bool whole = !c.whole;
        EXPECT_EQ(RunSaveDialog(&doc, &record, &whole), c.code);
        EXPECT_TRUE(script.Done()) << script.Acted();
        EXPECT_EQ(whole, c.whole);
        EXPECT_EQ(told, c.mergeAnswer ? std::vector<std::u16string>{question} : std::vector<std::u16string>{});
        EXPECT_EQ(fs::exists(target), c.mergeAnswer != kMessageNoId);
    }
}

// A file name typed or pasted with control codes in it (DEL, escape, tab, CR LF, NEL) never reaches
// the disk: the user is told why, and the file dialog comes back with the name as it was given; a
// cancel then writes nothing.
TEST_F(SaveDialogTest, ANameWithControlCodesIsRefusedAndTheDialogKeepsIt)
{
    ScopedPixelBuffer layer;
    ASSERT_TRUE(MakeFlatBgra16(layer, 12, 7, Px(100, 200, 300, 65535)));
    const fs::path typed = folder / PathFromUtf16(u"a\x7f b\x1b c\t d\r\n e\x85 f.png");
    std::vector<fs::path> offered;
    SetFileDialogResponder([&](const FileDialogRequest& request, fs::path* chosen, int*) {
        offered.push_back(request.suggested);
        if (offered.size() > 1)
            return OpenFileAnswer::kCancelled;
        *chosen = typed;
        return OpenFileAnswer::kChosen;
    });
    std::u16string told;
    ScriptedResponder box;
    box.AtDepth(1, [&] {
        auto* shown = dynamic_cast<CSMessageDlg*>(window->popupStack.back());
        ASSERT_NE(shown, nullptr);
        told = shown->text;
        shown->EndDialog(1);
    });
    CSaveDlg exporter;
    exporter.nameSource = u"layer one";
    EXPECT_EQ(exporter.ExportLayer(layer), 0);
    EXPECT_EQ(told, std::u16string(Resources.Text(u"renameControlCode")));
    ASSERT_EQ(offered.size(), 2u);
    EXPECT_EQ(offered[1], typed);
    EXPECT_TRUE(fs::is_empty(folder));
}

// A name that ends in .png in any case is PNG, in .psd PSD; any other name takes the extension of
// the type chosen in the dialog, and is that type.
TEST_F(SaveDialogTest, LayerExportChoosesPngOrPsdByTheExtension)
{
    ScopedPixelBuffer layer;
    ASSERT_TRUE(MakeFlatBgra16(layer, 12, 7, Px(100, 200, 300, 65535)));
    struct Case {
        const char* name;
        int type;  // chosen in the dialog: 0 PNG, 1 PSD
        const char* written;
        bool png;
    };
    const Case cases[] = {
        {"upper.PNG", 1, "upper.PNG", true}, {"lower.png", 0, "lower.png", true}, {"doc.psd", 0, "doc.psd", false},
        {"doc.tif", 1, "doc.tif.psd", false}, {"none", 1, "none.psd", false},     {"bare", 0, "bare.png", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Answer(folder / c.name, c.type);
        CSaveDlg exporter;
        exporter.nameSource = u"layer one";
        ASSERT_EQ(exporter.ExportLayer(layer), 1);
        const std::vector<uint8_t> bytes = ReadBytes(folder / c.written);
        ASSERT_GE(bytes.size(), 4u);
        if (c.png)
            EXPECT_EQ(bytes[1], 'P');
        else
            EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "8BPS");
    }
}

// The dialog as the system draws it, with real text: saved when a folder is named.
TEST_F(SaveDialogTest, Screenshot)
{
    Resources.painter.SetTextRenderer(&SystemTextRenderer());
    JpegPresetStore store;
    JpegPreset web;
    web.SetName(u"Web 1600 px");
    store.Add(web);
    ASSERT_TRUE(store.Save());
    SetPath(folder / "photo.jpg");
    const char* dir = std::getenv("DV_SCREENSHOT_DIR");
    const fs::path shotFolder = dir ? dir : DV_SCREENSHOT_DEFAULT_DIR;
    bool saved = false;
    RunWith([&] {
        CSaveDlg* dialog = Dialog();
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->presetList->rootNode.children.size(), 1u);
        Frames(3);
        ScopedPixelBuffer frame;
        ASSERT_TRUE(window->host().presenter().CopyFrame(frame));
        fs::create_directories(shotFolder);
        saved = SaveBgra8Image(frame, shotFolder / "save_dialog.png", false);
        dialog->EndDialog(2);
    });
    EXPECT_TRUE(saved);
}

}  // namespace
}  // namespace save_dialog_test
