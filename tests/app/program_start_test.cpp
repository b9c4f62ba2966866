// The whole program's start and end, offscreen, its parts installed as main() installs them: what
// start-up finds wrong in the user's files is told over the shown window, never while the window is
// still being made (a box there waits unseen on a black screen), and the pages that hold a picture
// no file holds yet ask to be saved when the program closes.
#include <QGuiApplication>

#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "album/album_page_view.h"
#include "album/catalog_file.h"
#include "album/gps_places.h"
#include "algorithms/filters/restoration_fixtures.h"
#include "app/album_page.h"
#include "app/app_test_support.h"
#include "app/contracts/application_data.h"
#include "app/contracts/edit_tool.h"
#include "app/contracts/services.h"
#include "app/contracts/temp_files.h"
#include "app/crash_recovery.h"
#include "app/edit_page.h"
#include "app/main_window.h"
#include "app/main_window_box.h"
#include "core/algorithm_thread.h"
#include "core/document.h"
#include "core/engine_host.h"
#include "core/program_folders.h"
#include "core/text16.h"
#include "formats/pixel_file.h"
#include "output/hdr_dialog.h"
#include "output/multi_photo.h"
#include "output/save_dialog.h"
#include "support/image_fixtures.h"
#include "support/program_services.h"
#include "ui/animation_switch.h"
#include "ui/clipboard_data.h"
#include "ui/dialog_test_support.h"
#include "ui/message_box.h"
#include "ui/resource_manager.h"
#include "ui/settings_store.h"

namespace program_start_test {
namespace {

namespace fs = std::filesystem;

std::u16string Text(std::u16string_view key)
{
    const char16_t* text = Resources.Text(key);
    return text ? text : u"";
}

// A few hundred bytes of noise whose first two bytes no reader takes for a size it can use.
std::vector<uint8_t> Noise(unsigned seed)
{
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes(300);
    for (uint8_t& byte : bytes)
        byte = static_cast<uint8_t>(random());
    bytes[0] = 0xA7;
    bytes[1] = 0xF3;
    return bytes;
}

class ProgramStartTest : public UiTest {
protected:
    // What this test installs as the program's services; nothing of it outlives the test.
    AppServices services;
    ServicesScope servicesScope{services};

    static constexpr int kWidth = 1000;
    static constexpr int kHeight = 700;

    void SetUp() override
    {
        UiTest::SetUp();
        scratch_.UseAsHome();
        ASSERT_TRUE(InitApplicationData()) << AppData().lastError;
        ASSERT_TRUE(Resources.Init(DV_PROGRAM_DATA)) << Resources.LastError();
        SetDialogTemplates(nullptr);
        InstallProgramServices(services);
        ASSERT_TRUE(WriteSettingDword("Editor", "AutoWizard", 0));
        ASSERT_TRUE(WriteSettingDword("Program", "Animation", 0));
    }
    void TearDown() override
    {
        window_.reset();
        AlgorithmThread.Shutdown();
        InstallEngineHost(nullptr);
        AnimationsEnabled = 1;
        DeleteTempFiles();
        ProcessTempFolder().Close();
        UiTest::TearDown();
    }

    // Makes the main window as the program does; every box opened meanwhile or later is answered
    // with OK and kept, with whether the window had been made and laid out when it opened.
    void StartProgram()
    {
        window_ = std::make_unique<COrvelleDlg>(HeadlessOptions(kWidth, kHeight));
        responder_ = std::make_unique<ScriptedResponder>();
        AnswerBoxes();
        ASSERT_TRUE(window_->CreateAndInitialise(u"test"));
        window_->host().Resize(kWidth, kHeight);
        ASSERT_TRUE(WaitPumping([&] { return window_->host().ClientWidth() == kWidth; }));
        // The deferred start-up ends with the tools made.
        ASSERT_TRUE(WaitPumping([] { return FindTool(kToolCrop) != nullptr; }));
    }

    void AnswerBoxes()
    {
        responder_->When([] { return ModalDialogDepth.load() == 1 && OpenBox(); },
                         [this] {
                             CSMessageDlg* box = OpenBox();
                             boxes_.push_back({box->text, window_->ready.load() != 0});
                             box->EndDialog(1);
                             AnswerBoxes();
                         });
    }

    // The message box waiting for an answer, if any.
    static CSMessageDlg* OpenBox() { return OpenMainWindowBox(); }

    struct Box {
        std::u16string text;
        bool windowMade;
    };

    ScratchFolder scratch_;
    std::unique_ptr<COrvelleDlg> window_;
    std::unique_ptr<ScriptedResponder> responder_;
    std::vector<Box> boxes_;
};

// Each damaged file is told once, in the order the search page reads them; a damaged photo database
// starts empty without a word.
TEST_F(ProgramStartTest, DamagedPlaceNamesAndCatalogsAreToldOverTheShownWindowAndKeptAsTheyAre)
{
    const fs::path places = UserDataFolder().parent_path() / kPlaceNamesFolder / kPlaceNamesFile;
    const fs::path catalogs = CatalogFilePath();
    fs::create_directories(places.parent_path());
    WriteBytes(places, Noise(1));
    WriteBytes(catalogs, Noise(2));
    WriteBytes(UserDataFolder() / "PhotoScan.db", Noise(3));
    const std::vector<uint8_t> placeBytes = ReadBytes(places);
    const std::vector<uint8_t> catalogBytes = ReadBytes(catalogs);

    StartProgram();
    ASSERT_TRUE(WaitPumping([&] { return boxes_.size() >= 2; }));
    PumpMessagesUntilIdle();
    ASSERT_EQ(boxes_.size(), 2u);
    const std::u16string placesText = Text(u"placesUnreadable") + u"\n" + PathToUtf16(places);
    const std::u16string catalogsText = Text(u"catalogsUnreadable") + u"\n" + PathToUtf16(catalogs);
    EXPECT_EQ(boxes_[0].text.substr(0, placesText.size()), placesText);
    EXPECT_EQ(boxes_[1].text.substr(0, catalogsText.size()), catalogsText);
    for (const Box& box : boxes_)
        EXPECT_TRUE(box.windowMade) << "told while the window was still being made: " << Utf16ToUtf8(box.text);

    window_.reset();
    EXPECT_EQ(ReadBytes(places), placeBytes);
    EXPECT_EQ(ReadBytes(catalogs), catalogBytes);
}

// A multi-photo result and a picture pasted as a new image exist in no file: each page's document
// is named as its tab (a merge beside its first or reference photo, a pasted picture in the album's
// folder), whatever path the document handed over carried; closing the program asks to save each,
// as it asks for any changed page, and a Cancel keeps the program open.
TEST_F(ProgramStartTest, ResultsAndPastedPicturesAskToBeSavedWhenTheProgramCloses)
{
    StartProgram();
    ASSERT_TRUE(boxes_.empty());
    ScopedPixelBuffer pixels;
    ASSERT_TRUE(MakePatternBgra8(pixels, 24, 16));
    const fs::path shot = scratch_.path() / "shot.png";
    ASSERT_TRUE(SaveBgra8Image(pixels, shot, false));
    const std::u16string merged = MergedPhotoPath(shot);

    struct Case {
        const char* name;
        std::function<void()> open;
        std::u16string title;
        std::u16string path;
    };
    const std::u16string pasteTitle = Text(u"pastelayer") + u".jpg";
    auto* albumView = dynamic_cast<AlbumPageView*>(static_cast<CSAlbumPage*>(window_->albumPage)->Content());
    ASSERT_NE(albumView, nullptr);
    // With no folder chosen in the album, the working folder stands in for it.
    const fs::path albumFolder =
        albumView->CurrentFolder().empty() ? fs::current_path() : albumView->CurrentFolder();
    const Case cases[] = {
        {"noise reduction of two shots",
         [&] {
             const std::vector<CollectedPhoto> photos{{shot, 0}, {shot, 0}};
             ProgramMultiPhotoHost host;
             EXPECT_TRUE(StackAlignedPhotos(photos, {AlignmentMatrix{}, AlignmentMatrix{}}, host));
         },
         fs::path(merged).filename().u16string(), merged},
        {"HDR merge, its document still named after the exposure it was made on",
         [&] {
             ScopedPixelBuffer merge;
             ASSERT_TRUE(AllocBgra16Buffer(merge, 24, 16));
             COVDoc doc;
             ASSERT_TRUE(doc.AddLayerTaking(merge, u"shot.png", -1));
             doc.width = 24;
             doc.height = 16;
             doc.SetCurrentLayer(0);
             const std::u16string exposure = PathToUtf16(shot);
             std::copy(exposure.begin(), exposure.end(), doc.path);
             ProgramMultiPhotoHost().OpenResult(merged, &doc);
         },
         fs::path(merged).filename().u16string(), merged},
        {"picture pasted as a new image",
         [&] {
             ASSERT_TRUE(PutImageOnClipboard(pixels));
             albumView->RunAlbumCommand(kAlbumCmdPasteImage);
         },
         pasteTitle, PathToUtf16(albumFolder / (Utf16ToUtf8(Text(u"pastelayer")) + ".jpg"))},
    };
    for (const Case& c : cases) {
        const int before = window_->mainTabs.PageCount();
        c.open();
        ASSERT_EQ(window_->mainTabs.PageCount(), before + 1) << c.name;
        CSEditPage* page = window_->GetActiveEditPage();
        ASSERT_NE(page, nullptr) << c.name;
        EXPECT_EQ(std::u16string(page->title), c.title) << c.name;
        EXPECT_EQ(ClampedText16(page->Document().path, kDocPathLength), c.path) << c.name;
        EXPECT_TRUE(page->IsModified()) << c.name;
    }
    const size_t told = boxes_.size();  // the noise reduction's advice to sharpen

    // The close: Yes to the program's question, then each page asks in turn, from the last tab.
    responder_.reset();
    std::vector<std::u16string> asked;
    std::vector<std::u16string> titles;
    ScriptedResponder answers;
    answers.When([] { return ModalDialogDepth.load() == 1 && OpenBox(); },
                 [&] { OpenBox()->EndDialog(kMessageYesId); });
    for (size_t k = 0; k < std::size(cases); ++k)
        answers.When([&, k] { return ModalDialogDepth.load() == 1 && OpenBox() && asked.size() == k; },
                     [&, k] {
                         asked.push_back(OpenBox()->text);
                         titles.push_back(window_->mainTabs.CurrentPage()->title);
                         // The last one is cancelled: the program stays with that page.
                         OpenBox()->EndDialog(k + 1 < std::size(cases) ? kMessageNoId : 2);
                     });
    window_->OnClose();
    EXPECT_TRUE(answers.Done()) << "questions asked: " << asked.size();
    ASSERT_EQ(asked.size(), std::size(cases));
    for (size_t k = 0; k < asked.size(); ++k) {
        const Case& c = cases[std::size(cases) - 1 - k];
        EXPECT_EQ(asked[k], Text(u"onclosesave")) << c.name;
        EXPECT_EQ(titles[k], c.title) << c.name;
    }
    EXPECT_TRUE(window_->host().IsWindow());
    EXPECT_EQ(window_->mainTabs.PageCount(), 2);
    EXPECT_GE(told, 1u);
}

// An HDR merge saved over is written beside its exposures under its own name, "(merged)", and the
// exposures stay byte for byte: straight after the merge, and when its page came back after a
// crash. The JPEG dialog proposes that name too.
TEST_F(ProgramStartTest, AnHdrMergeSavedOverNeverReplacesAnExposure)
{
    StartProgram();
    ASSERT_TRUE(boxes_.empty());
    // Two exposures of one scene, the brighter moved 3 px right and 2 px down; the aligner needs
    // photos of at least 1024 x 1024.
    constexpr int kSide = 1024;
    ScopedPixelBuffer scene, shot;
    ASSERT_TRUE(MakeTexturedPhoto8(scene, kSide + 8, kSide + 8, 5));
    auto save = [&](const char* name, int dx, int dy, int percent) {
        const fs::path path = scratch_.path() / name;
        EXPECT_TRUE(CutExposure8(scene, kSide, dx, dy, percent, shot));
        EXPECT_TRUE(SaveBgra8Image(shot, path, false));
        return path;
    };
    const fs::path dark = save("dark.jpg", 0, 0, 70), bright = save("bright.jpg", 3, 2, 100);
    const std::vector<uint8_t> darkBytes = ReadBytes(dark), brightBytes = ReadBytes(bright);
    const fs::path merged = PathFromUtf16(MergedPhotoPath(dark));

    ScriptedResponder mergeOk;
    mergeOk.When(
        [&] {
            auto* d = window_->popupStack.empty() ? nullptr : dynamic_cast<CHDRDialog*>(window_->popupStack.back());
            return d && d->RunsCompleted() >= 1 && !d->RunInFlight() && !d->RestartPending();
        },
        [&] { dynamic_cast<CHDRDialog*>(window_->popupStack.back())->OnOK(); });
    ASSERT_TRUE(RunMultiPhotoCommand(kMultiHdrCommand, {{bright, false}, {dark, false}}));
    EXPECT_TRUE(mergeOk.Done());
    ASSERT_TRUE(boxes_.empty()) << Utf16ToUtf8(boxes_[0].text);

    // Saves the current page over its opened file as the save dialog's item does.
    auto saveOver = [&] {
        CSEditPage* page = window_->GetActiveEditPage();
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(std::u16string(page->title), merged.filename().u16string());
        EXPECT_EQ(MakeDefaultFileName("SaveJPG", ClampedText16(page->Document().path, kDocPathLength)),
                  PathToUtf16(merged.parent_path() / merged.stem()));
        ScriptedResponder item;
        item.AtDepth(1, [&] {
            auto* dialog = dynamic_cast<CSaveDlg*>(window_->popupStack.back());
            ASSERT_NE(dialog, nullptr);
            dialog->SaveOverOpenedFile();
            if (dialog->EndCode() == 0)
                dialog->EndDialog(2);
        });
        EXPECT_EQ(RunSaveDialog(&page->Document(), &page->Metadata()), 1);
        EXPECT_TRUE(item.Done());
        EXPECT_EQ(ReadBytes(dark), darkBytes);
        EXPECT_EQ(ReadBytes(bright), brightBytes);
        ScopedPixelBuffer written;
        ASSERT_TRUE(LoadBgra8Image(written, merged));
        EXPECT_EQ(written->width, kSide);
        EXPECT_EQ(written->height, kSide);
    };
    ASSERT_NO_FATAL_FAILURE(saveOver());

    // The program dies with the page open: its history and list are left in a folder of their own.
    const CrashFileContents listed = ReadCrashFile(window_->crashFile);
    ASSERT_EQ(listed.pages.size(), 1u) << listed.error;
    const fs::path ended = ProcessTempFolder().InstanceFolder().parent_path() / "ended-merge";
    fs::create_directories(ended);
    const fs::path history = ended / listed.pages[0].historyPath.filename();
    fs::copy_file(listed.pages[0].historyPath, history);
    std::string error;
    ASSERT_TRUE(WriteCrashFile(ended / kCrashFileName, {{history, &listed.pages[0].steps}}, &error)) << error;
    window_->GetActiveEditPage()->MarkSaved();
    ASSERT_TRUE(window_->CloseTab(window_->GetActiveEditPage()));
    fs::remove(merged);

    ASSERT_EQ(RecoverCrashFile(ended / kCrashFileName), 1);
    ASSERT_NO_FATAL_FAILURE(saveOver());
    EXPECT_TRUE(boxes_.empty());
}

}  // namespace
}  // namespace program_start_test
