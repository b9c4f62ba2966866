// The whole program's start and end, offscreen, its parts installed as main() installs them: what
// start-up finds wrong in the user's files is told over the shown window, never while the window is
// still being made (a box there waits unseen on a black screen), and the pages that hold a picture
// no file holds yet ask to be saved when the program closes.
#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWindow>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "album/album_page_view.h"
#include "album/album_photo_list.h"
#include "album/catalog_file.h"
#include "album/exif_dialog.h"
#include "album/folder_page.h"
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
#include "core/name_shortening.h"
#include "core/program_folders.h"
#include "core/text16.h"
#include "formats/pixel_file.h"
#include "output/hdr_dialog.h"
#include "output/multi_photo.h"
#include "output/save_dialog.h"
#include "platform/clipboard.h"
#include "platform/file_dialog.h"
#include "support/image_fixtures.h"
#include "support/program_services.h"
#include "tools/text_tool.h"
#include "ui/animation_switch.h"
#include "ui/clipboard_data.h"
#include "ui/dialog_test_support.h"
#include "ui/message_box.h"
#include "ui/property_list.h"
#include "ui/resource_manager.h"
#include "ui/settings_store.h"
#include "ui/text_format.h"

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
// folder, a number added to a name another open page goes by), whatever path the document handed
// over carried; closing the program asks to save each, as it asks for any changed page, and a
// Cancel keeps the program open.
TEST_F(ProgramStartTest, ResultsAndPastedPicturesAskToBeSavedWhenTheProgramCloses)
{
    StartProgram();
    ASSERT_TRUE(boxes_.empty());
    ScopedPixelBuffer pixels;
    ASSERT_TRUE(MakePatternBgra8(pixels, 24, 16));
    const fs::path shot = scratch_.path() / "shot.png";
    ASSERT_TRUE(SaveBgra8Image(pixels, shot, false));
    const std::u16string merged = MergedPhotoPath(shot);
    const fs::path mergedAgain = scratch_.path() / (fs::path(merged).stem().string() + " 2.png");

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
             ProgramMultiPhotoHost().OpenResult(merged, &doc, shot);
         },
         mergedAgain.filename().u16string(), mergedAgain.u16string()},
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
        // While other photos are open the question names its own; the last one asks as it always did.
        EXPECT_EQ(asked[k], k + 1 < asked.size() ? FormatText(Text(u"onclosesavenamed"), {c.title})
                                                 : Text(u"onclosesave"))
            << c.name;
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
        // Nothing holds the merge yet: its name is asked for, and taken as proposed.
        std::vector<fs::path> proposed;
        SetFileDialogResponder([&](const FileDialogRequest& request, fs::path* chosen, int*) {
            proposed.push_back(request.suggested);
            *chosen = request.suggested;
            return OpenFileAnswer::kChosen;
        });
        ScriptedResponder item;
        item.AtDepth(1, [&] {
            auto* dialog = dynamic_cast<CSaveDlg*>(window_->popupStack.back());
            ASSERT_NE(dialog, nullptr);
            dialog->SaveOverOpenedFile();
            if (dialog->EndCode() == 0)
                dialog->EndDialog(2);
        });
        EXPECT_EQ(RunSaveDialog(&page->Document(), &page->Metadata()), 1);
        SetFileDialogResponder({});
        EXPECT_TRUE(item.Done());
        EXPECT_EQ(proposed, std::vector<fs::path>{merged});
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
    ASSERT_TRUE(WriteCrashFile(ended / kCrashFileName,
                               {{history, &listed.pages[0].steps, listed.pages[0].pathIsProposal,
                                 listed.pages[0].recordSource}},
                               &error))
        << error;
    window_->GetActiveEditPage()->MarkSaved();
    ASSERT_TRUE(window_->CloseTab(window_->GetActiveEditPage()));
    fs::remove(merged);

    ASSERT_EQ(RecoverCrashFile(ended / kCrashFileName), 1);
    ASSERT_NO_FATAL_FAILURE(saveOver());
    EXPECT_TRUE(boxes_.empty());
}

// A merge and a pasted picture exist in no file, and the names they go by only propose where they
// would be saved: a file that lies there is someone else's. Each page's metadata comes from the
// photo it was made from (the reference of a merge, nothing for a paste), never from that file;
// photo properties edits the page's own record; the close question's save asks for the name, with
// the question before replacing a file, and the file stays byte for byte until the user takes that
// name; opening that file opens it beside the page. All of it holds for the pages brought back
// after a crash. Two pastes saved over at the names they propose are two files.
TEST_F(ProgramStartTest, PagesThatNoFileHoldsNeverTakeOrReplaceTheFileOfTheirName)
{
    StartProgram();
    ASSERT_TRUE(boxes_.empty());
    auto* albumView = dynamic_cast<AlbumPageView*>(static_cast<CSAlbumPage*>(window_->albumPage)->Content());
    ASSERT_NE(albumView, nullptr);
    ASSERT_NE(albumView->folderPage, nullptr);
    ASSERT_TRUE(albumView->folderPage->GotoPath(scratch_.path()));
    PumpMessagesUntilIdle();
    ASSERT_EQ(albumView->CurrentFolder(), scratch_.path());

    const auto tag = [](const fs::path& file, const char* make) {
        ASSERT_EQ(std::system(("exiftool -q -overwrite_original -Make=" + std::string(make) + " '" + file.string() +
                               "'").c_str()),
                  0);
    };
    ScopedPixelBuffer pixels, other;
    ASSERT_TRUE(MakePatternBgra8(pixels, 24, 16));
    ASSERT_TRUE(AllocBgra8Buffer(other, 30, 20));
    const fs::path first = scratch_.path() / "first.jpg", shot = scratch_.path() / "shot.jpg";
    ASSERT_TRUE(SaveBgra8Image(pixels, first, false));
    ASSERT_TRUE(SaveBgra8Image(pixels, shot, false));
    ASSERT_NO_FATAL_FAILURE(tag(shot, "Reference"));
    struct Case {
        const char* name;
        std::function<void()> open;
        fs::path path;
        std::u16string make;  // of the page's record
    };
    const Case cases[] = {
        {"HDR merge",
         [&] {
             ScopedPixelBuffer merge;
             ASSERT_TRUE(AllocBgra16Buffer(merge, 24, 16));
             COVDoc doc;
             ASSERT_TRUE(doc.AddLayerTaking(merge, u"shot.jpg", -1));
             doc.width = 24;
             doc.height = 16;
             doc.SetCurrentLayer(0);
             ProgramMultiPhotoHost().OpenResult(MergedPhotoPath(shot), &doc, shot);
         },
         PathFromUtf16(MergedPhotoPath(shot)), u"Reference"},
        {"noise reduction, named after the first shot, aligned to the second",
         [&] {
             const std::vector<CollectedPhoto> photos{{first, 0}, {shot, 0}};
             ProgramMultiPhotoHost host;
             EXPECT_TRUE(StackAlignedPhotos(photos, {AlignmentMatrix{}, AlignmentMatrix{}}, host));
         },
         PathFromUtf16(MergedPhotoPath(first)), u"Reference"},
        {"picture pasted as a new image",
         [&] {
             ASSERT_TRUE(PutImageOnClipboard(pixels));
             albumView->RunAlbumCommand(kAlbumCmdPasteImage);
         },
         scratch_.path() / (Utf16ToUtf8(Text(u"pastelayer")) + ".jpg"), u""},
    };
    // Someone else's file at each name, with a make of its own.
    std::vector<std::vector<uint8_t>> unrelated;
    for (const Case& c : cases) {
        ASSERT_TRUE(SaveBgra8Image(other, c.path, false));
        ASSERT_NO_FATAL_FAILURE(tag(c.path, "Unrelated"));
        unrelated.push_back(ReadBytes(c.path));
    }
    const auto unchanged = [&] {
        for (size_t k = 0; k < std::size(cases); ++k)
            EXPECT_EQ(ReadBytes(cases[k].path), unrelated[k]) << cases[k].name;
    };
    const auto pageOf = [&](const Case& c) -> CSEditPage* {
        for (int i = 0; i < window_->mainTabs.PageCount(); ++i)
            if (auto* page = dynamic_cast<CSEditPage*>(window_->mainTabs.PageAt(i));
                page && ClampedText16(page->Document().path, kDocPathLength) == c.path.u16string())
                return page;
        ADD_FAILURE() << "no page goes by " << c.path;
        return nullptr;
    };
    const auto record = [](CSEditPage* page) { return page->Metadata().make.value_or(u""); };
    const auto closeEditPages = [&] {
        for (int i = window_->mainTabs.PageCount() - 1; i >= 0; --i)
            if (auto* page = dynamic_cast<CSEditPage*>(window_->mainTabs.PageAt(i))) {
                page->MarkSaved();
                ASSERT_TRUE(window_->CloseTab(page));
            }
        ASSERT_EQ(window_->mainTabs.PageCount(), 1);
    };

    for (const Case& c : cases)
        ASSERT_NO_FATAL_FAILURE(c.open()) << c.name;
    PumpMessagesUntilIdle();
    // Only the noise reduction's advice to sharpen was told.
    ASSERT_EQ(boxes_.size(), 1u);
    responder_.reset();

    // Checks a page as its user meets it; edit: photo properties changes its make to that.
    const auto check = [&](const Case& c, const std::u16string& edit) {
        SCOPED_TRACE(c.name);
        CSEditPage* page = pageOf(c);
        ASSERT_NE(page, nullptr);
        window_->mainTabs.SelectPage(page, false);
        PumpMessagesUntilIdle();
        EXPECT_EQ(page->Document().pathIsProposal, 1);
        EXPECT_EQ(record(page), c.make);
        EXPECT_EQ(std::u16string(page->Metadata().fileName), c.path.filename().u16string());

        // Photo properties shows the page's own record, and what it edits stays there.
        std::u16string shownMake = u"(none)";
        ScriptedResponder properties;
        properties.AtDepth(1, [&] {
            auto* dialog = dynamic_cast<CExifDlg*>(window_->popupStack.back());
            ASSERT_NE(dialog, nullptr);
            ASSERT_NE(dialog->Row(kExifRowMake), nullptr);
            shownMake = dialog->Row(kExifRowMake)->valueText;
            dialog->OnOK();
            ASSERT_EQ(dialog->editMode, 1);
            CopyTextTruncated(dialog->Row(kExifRowMake)->valueText, kPropValueCapacity, edit.c_str());
            dialog->OnOK();
            if (dialog->EndCode() == 0)
                dialog->EndDialog(2);
        });
        page->editView.ShowExif();
        EXPECT_TRUE(properties.Done());
        EXPECT_EQ(shownMake, c.make);
        EXPECT_EQ(record(page), edit);

        // Closing: Yes to saving, save over, the name is asked for with the question before
        // replacing a file; cancelled, the page stays.
        std::vector<FileDialogRequest> asked;
        SetFileDialogResponder([&](const FileDialogRequest& request, fs::path*, int*) {
            asked.push_back(request);
            return OpenFileAnswer::kCancelled;
        });
        ScriptedResponder closing;
        closing.When([] { return ModalDialogDepth.load() == 1 && OpenBox(); },
                     [] { OpenBox()->EndDialog(kMessageYesId); })
            .When([&] { return ModalDialogDepth.load() == 1 && !window_->popupStack.empty() &&
                               dynamic_cast<CSaveDlg*>(window_->popupStack.back()); },
                  [&] {
                      auto* dialog = dynamic_cast<CSaveDlg*>(window_->popupStack.back());
                      dialog->SaveOverOpenedFile();
                      if (dialog->EndCode() == 0)
                          dialog->EndDialog(2);
                  });
        EXPECT_FALSE(page->CanClose());
        SetFileDialogResponder({});
        EXPECT_TRUE(closing.Done()) << closing.Acted();
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0].suggested, c.path);
        EXPECT_TRUE(asked[0].confirmOverwrite);
        EXPECT_TRUE(page->IsModified());
        unchanged();
    };
    for (const Case& c : cases)
        ASSERT_NO_FATAL_FAILURE(check(c, u"Edited"));

    // The file at the pasted picture's name opens as itself, beside the page that goes by its name.
    const int before = window_->mainTabs.PageCount();
    OpenInEditor(cases[2].path.u16string(), kOpenFile, nullptr, kNoCutout);
    ASSERT_EQ(window_->mainTabs.PageCount(), before + 1);
    CSEditPage* opened = window_->GetActiveEditPage();
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(opened->Document().pathIsProposal, 0);
    EXPECT_EQ(record(opened), u"Unrelated");
    ASSERT_TRUE(window_->CloseTab(opened));

    // The program dies with the three pages open; their histories and list stay in a folder of their own.
    const CrashFileContents listed = ReadCrashFile(window_->crashFile);
    ASSERT_EQ(listed.pages.size(), std::size(cases)) << listed.error;
    const fs::path ended = ProcessTempFolder().InstanceFolder().parent_path() / "ended-unsaved";
    fs::create_directories(ended);
    std::vector<fs::path> histories;
    std::vector<CrashPageSource> sources;
    for (const CrashPage& page : listed.pages)
        histories.push_back(ended / page.historyPath.filename());
    for (size_t k = 0; k < listed.pages.size(); ++k) {
        fs::copy_file(listed.pages[k].historyPath, histories[k]);
        sources.push_back({histories[k], &listed.pages[k].steps, listed.pages[k].pathIsProposal,
                           listed.pages[k].recordSource});
    }
    std::string error;
    ASSERT_TRUE(WriteCrashFile(ended / kCrashFileName, sources, &error)) << error;
    ASSERT_NO_FATAL_FAILURE(closeEditPages());
    ASSERT_EQ(RecoverCrashFile(ended / kCrashFileName), static_cast<int>(std::size(cases)));
    // Edits of the record that no file holds do not outlive the crash: the record comes from the
    // photo again.
    for (const Case& c : cases)
        ASSERT_NO_FATAL_FAILURE(check(c, u"Edited again"));
    ASSERT_NO_FATAL_FAILURE(closeEditPages());

    // Two pastes, each saved over at the name it proposes (the first one replacing the file there,
    // as the user agrees): both pictures are kept.
    ScopedPixelBuffer red, blue;
    ASSERT_TRUE(AllocBgra8Buffer(red, 20, 10));
    ASSERT_TRUE(AllocBgra8Buffer(blue, 20, 10));
    for (int i = 0; i < 200; ++i) {
        reinterpret_cast<uint32_t*>(red->data)[i] = 0xFFE02010;
        reinterpret_cast<uint32_t*>(blue->data)[i] = 0xFF1020E0;
    }
    std::vector<CSEditPage*> pastes;
    for (const PixelBuffer* picture : {red.get(), blue.get()}) {
        ASSERT_TRUE(PutImageOnClipboard(picture));
        albumView->RunAlbumCommand(kAlbumCmdPasteImage);
        pastes.push_back(window_->GetActiveEditPage());
        ASSERT_NE(pastes.back(), nullptr);
    }
    std::vector<fs::path> proposed;
    SetFileDialogResponder([&](const FileDialogRequest& request, fs::path* chosen, int*) {
        proposed.push_back(request.suggested);
        *chosen = request.suggested;
        return OpenFileAnswer::kChosen;
    });
    for (CSEditPage* page : pastes) {
        window_->mainTabs.SelectPage(page, false);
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
    }
    SetFileDialogResponder({});
    const fs::path second = scratch_.path() / (Utf16ToUtf8(Text(u"pastelayer")) + " 2.jpg");
    EXPECT_EQ(proposed, (std::vector<fs::path>{cases[2].path, second}));
    for (const auto& [file, red8] : {std::pair{cases[2].path, 0xE0}, std::pair{second, 0x10}}) {
        ScopedPixelBuffer written;
        ASSERT_TRUE(LoadBgra8Image(written, file)) << file;
        EXPECT_EQ(written->width, 20);
        EXPECT_NEAR(Bgra8PixelAddress(written, 10, 5)[2], red8, 6) << file;
    }
}

// A folder of that many bytes under `base`, made of parts of at most 200 bytes.
fs::path FolderOfLength(const fs::path& base, size_t length)
{
    fs::path folder = base;
    while (folder.native().size() < length) {
        const size_t left = length - folder.native().size() - 1;
        folder /= std::string(left > 200 && left - 200 < 2 ? left - 2 : std::min<size_t>(left, 200), 'd');
    }
    fs::create_directories(folder);
    return folder;
}

// A pictures folder whose own path is too long for config.dat's root field, 1024 bytes and more,
// is not kept there, yet the album opens at it and lists its photos. Edit on one of them is told
// that the path is too long for a page, with the limit, never that the file is damaged.
TEST_F(ProgramStartTest, APicturesFolderOfAPathTooLongToKeepStillOpensAndEditSaysThePathIsTooLong)
{
    ScopedPixelBuffer pixels;
    ASSERT_TRUE(MakePatternBgra8(pixels, 24, 16));
    const fs::path pictures = FolderOfLength(scratch_.path() / "Pictures", 1030);
    const fs::path inPictures = pictures / "p.jpg";
    // The writer of pixel files takes shorter paths: the photo is moved there.
    ASSERT_TRUE(SaveBgra8Image(pixels, scratch_.path() / "p.jpg", false));
    fs::rename(scratch_.path() / "p.jpg", inPictures);
    // The first start with that pictures folder.
    setenv("XDG_PICTURES_DIR", pictures.c_str(), 1);
    fs::remove(AppData().configPath);
    ASSERT_TRUE(LoadConfigFile()) << AppData().lastError;
    const std::u16string tooLong = FormatText(Text(u"pathtoolong"), {1023});
    EXPECT_NE(tooLong.find(u"1023"), std::u16string::npos);

    StartProgram();
    ASSERT_TRUE(boxes_.empty());
    auto* album = dynamic_cast<AlbumPageView*>(static_cast<CSAlbumPage*>(window_->albumPage)->Content());
    ASSERT_NE(album, nullptr);
    CSAlbumPhotoList& list = album->photoList;
    const auto indexOf = [&](const fs::path& path) {
        for (int i = 0; i < list.ItemCount(); ++i)
            if (list.PhotoItem(i)->path == path)
                return i;
        return -1;
    };
    ASSERT_TRUE(WaitPumping([&] { return indexOf(inPictures) >= 0; })) << "the album did not open the pictures folder";
    EXPECT_EQ(album->CurrentFolder(), pictures);

    list.SelectItem(indexOf(inPictures), 0);
    list.RunCommand(kPhotoCmdEdit);
    PumpMessagesUntilIdle();
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].text, tooLong);
    EXPECT_EQ(window_->mainTabs.PageCount(), 1);
}

// Closing while the text tool holds typed text: the question about the text comes first, its
// answer keeps or drops the text, and the close goes on as it does for any page: the changes
// question when the photo changed, then the page (or the program) goes. Escaping the text question
// answers neither: the close stops and the text is still being typed, nothing dropped.
// Answers: Yes and No by their buttons, kEscaped by Escape (the box closed without an answer).
constexpr int kEscaped = 2;

struct TextCloseCase {
    const char* name;
    bool program;    // the program's close; else the photo's tab
    int textAnswer;  // to "textConfirm"
    int saveAnswer;  // to the changes question; 0 when it must not be asked. Yes saves over the photo.
    bool closes;
    bool textInFile;  // the photo on disk shows the text; else it stays byte for byte
    // Another photo opened after it: the program's close walks the pages from the last, switching
    // away from the photo with the text first.
    bool besideAnother;
};

void PrintTo(const TextCloseCase& c, std::ostream* out)
{
    *out << c.name;
}

class TextToolCloseTest : public ProgramStartTest, public ::testing::WithParamInterface<TextCloseCase> {
protected:
    static QWindow* Native()
    {
        for (QWindow* w : QGuiApplication::topLevelWindows())
            if (w->isVisible())
                return w;
        return nullptr;
    }
    static void Mouse(QWindow* native, QEvent::Type type, POINT at)
    {
        const QPointF p(at.x, at.y);
        const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
        const Qt::MouseButtons held = type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton;
        QMouseEvent event(type, p, p, button, held, Qt::NoModifier);
        QCoreApplication::sendEvent(native, &event);
        PumpMessagesUntilIdle();
    }
    static void Type(QWindow* native, char letter)
    {
        const int key = Qt::Key_A + (letter - 'a');
        for (QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease}) {
            QKeyEvent event(type, key, Qt::NoModifier, QString(QChar(letter)));
            QCoreApplication::sendEvent(native, &event);
        }
        PumpMessagesUntilIdle();
    }
};

TEST_P(TextToolCloseTest, TheCloseGoesOnAfterTheTextQuestion)
{
    const TextCloseCase& c = GetParam();
    StartProgram();
    ASSERT_TRUE(boxes_.empty());
    // One grey: any text drawn on the photo changes pixels of the file written.
    ScopedPixelBuffer pixels;
    ASSERT_TRUE(AllocBgra8Buffer(pixels, 240, 160));
    for (int i = 0; i < 240 * 160; ++i)
        reinterpret_cast<uint32_t*>(pixels->data)[i] = 0xFF808080;
    const fs::path photo = scratch_.path() / "card.png";
    ASSERT_TRUE(SaveBgra8Image(pixels, photo, false));
    const std::vector<uint8_t> original = ReadBytes(photo);
    OpenInEditor(PathToUtf16(photo), kOpenFile, nullptr, kNoCutout);
    CSEditPage* page = window_->GetActiveEditPage();
    ASSERT_NE(page, nullptr);
    ASSERT_FALSE(page->IsModified());
    if (c.besideAnother) {
        const fs::path other = scratch_.path() / "other.png";
        ASSERT_TRUE(SaveBgra8Image(pixels, other, false));
        OpenInEditor(PathToUtf16(other), kOpenFile, nullptr, kNoCutout);
        ASSERT_NE(window_->GetActiveEditPage(), page);
        ASSERT_TRUE(window_->mainTabs.SelectPage(page, false));
    }

    // The text tool, a click on the photo and two letters typed: the text is held, not committed.
    auto* tool = dynamic_cast<CTextTool*>(FindTool(kToolText));
    ASSERT_NE(tool, nullptr);
    ASSERT_TRUE(page->SelectTool(tool));
    QWindow* native = Native();
    ASSERT_NE(native, nullptr);
    // An offscreen window is never activated by a window manager, and with no render thread the
    // pointer's scale comes from a frame drawn here.
    window_->host().SendMessage(WM_ACTIVATE, WA_ACTIVE, 0);
    FrameAndPaint(*window_);
    const RECT shown = page->editView.imageRect;
    POINT at;
    page->editView.PointToWindow(&at, {(shown.left + shown.right) / 2 - 30, (shown.top + shown.bottom) / 2 - 10});
    for (QEvent::Type type : {QEvent::MouseMove, QEvent::MouseButtonPress, QEvent::MouseButtonRelease})
        Mouse(native, type, at);
    ASSERT_NE(tool->Layer(), nullptr);
    Type(native, 'h');
    Type(native, 'i');
    ASSERT_EQ(tool->GlyphText(), u"hi");
    ASSERT_EQ(page->Document().LayerCount(), 2);
    const size_t steps = page->History().Steps().size();

    responder_.reset();
    std::vector<std::u16string> asked;
    const auto answer = [&](std::u16string_view key, int button) {
        return [&asked, native, key, button] {
            asked.emplace_back(key);
            if (button == kEscaped) {
                for (QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease}) {
                    QKeyEvent event(type, Qt::Key_Escape, Qt::NoModifier, QString(QChar(0x1B)));
                    QCoreApplication::sendEvent(native, &event);
                }
                return;
            }
            OpenBox()->EndDialog(button);
        };
    };
    const auto boxOf = [](std::u16string_view key) {
        return [key] { return ModalDialogDepth.load() == 1 && OpenBox() && OpenBox()->text == Text(key); };
    };
    ScriptedResponder answers;
    if (c.program)
        answers.When(boxOf(u"closeProgram"), answer(u"closeProgram", kMessageYesId));
    answers.When(boxOf(u"textConfirm"), answer(u"textConfirm", c.textAnswer));
    if (c.saveAnswer != 0) {
        answers.When(boxOf(u"onclosesave"), answer(u"onclosesave", c.saveAnswer));
        if (c.saveAnswer == kMessageYesId)
            answers.When(
                [&] {
                    return ModalDialogDepth.load() == 1 && !window_->popupStack.empty() &&
                           dynamic_cast<CSaveDlg*>(window_->popupStack.back());
                },
                [&] {
                    auto* dialog = dynamic_cast<CSaveDlg*>(window_->popupStack.back());
                    dialog->SaveOverOpenedFile();
                    if (dialog->EndCode() == 0)
                        dialog->EndDialog(2);
                });
    }
    // Saved over the photo, the page's two layers (the photo and the text kept) go into it merged
    // once the user agrees. The question opens inside the save dialog's step, whose responder does
    // not act again until that step returns: a responder of its own answers it.
    ScriptedResponder merging;
    if (c.saveAnswer == kMessageYesId)
        merging.When([] { return OpenBox() && OpenBox()->text == FormatText(Text(u"saveMergesLayers"), {2}); },
                     [&asked] {
                         asked.emplace_back(u"saveMergesLayers");
                         OpenBox()->EndDialog(kMessageYesId);
                     });
    if (c.program)
        window_->OnClose();
    else
        window_->CloseTab(page);
    PumpMessagesUntilIdle();
    EXPECT_TRUE(answers.Done()) << "steps acted: " << answers.Acted();
    EXPECT_TRUE(merging.Done());
    std::vector<std::u16string> want{u"textConfirm"};
    if (c.program)
        want.insert(want.begin(), u"closeProgram");
    if (c.saveAnswer != 0)
        want.push_back(u"onclosesave");
    if (c.saveAnswer == kMessageYesId)
        want.push_back(u"saveMergesLayers");
    EXPECT_EQ(asked, want);
    if (c.program) {
        EXPECT_EQ(window_->host().IsWindow(), !c.closes);
    } else {
        EXPECT_TRUE(window_->host().IsWindow());
        EXPECT_EQ(IsSpriteAlive(page), !c.closes);
        EXPECT_EQ(window_->mainTabs.PageCount(), c.closes ? 1 : 2);
    }
    if (!c.closes) {
        ASSERT_TRUE(IsSpriteAlive(page));
        if (c.textAnswer == kMessageYesId) {
            // Kept: committed as one step of the page, which stays changed.
            EXPECT_EQ(page->History().Steps().size(), steps + 1);
            EXPECT_EQ(std::u16string(page->History().Steps().back().label), Text(u"hisText"));
            EXPECT_TRUE(page->IsModified());
        } else {
            // Not answered: still being typed.
            EXPECT_EQ(tool->GlyphText(), u"hi");
            EXPECT_EQ(page->editView.currentTool, tool);
        }
        EXPECT_EQ(page->Document().LayerCount(), 2);
        // The tools outlive the window: none may keep this page's layer for the next test.
        ScriptedResponder drop;
        drop.When(boxOf(u"textConfirm"), [&] { OpenBox()->EndDialog(kMessageNoId); });
        page->DropActiveTool();
        EXPECT_EQ(tool->Layer(), nullptr);
    }
    if (c.textInFile) {
        ScopedPixelBuffer written;
        ASSERT_TRUE(LoadBgra8Image(written, photo));
        int changed = 0;
        for (int i = 0; i < 240 * 160; ++i)
            changed += reinterpret_cast<const uint32_t*>(written->data)[i] != 0xFF808080;
        EXPECT_GT(changed, 0) << "the text kept is not in the photo";
    } else {
        EXPECT_EQ(ReadBytes(photo), original);
    }
}

constexpr int kYes = kMessageYesId;
constexpr int kNo = kMessageNoId;
INSTANTIATE_TEST_SUITE_P(
    Answers, TextToolCloseTest,
    ::testing::Values(
        // name                                                   program text      save      closes file   beside
        TextCloseCase{"tab_text_kept_and_saved",                    false, kYes,     kYes,     true,  true,  false},
        TextCloseCase{"tab_text_kept_then_changes_dropped",         false, kYes,     kNo,      true,  false, false},
        TextCloseCase{"tab_text_kept_then_close_cancelled",         false, kYes,     kEscaped, false, false, false},
        TextCloseCase{"tab_text_dropped",                           false, kNo,      0,        true,  false, false},
        TextCloseCase{"tab_text_question_escaped",                  false, kEscaped, 0,        false, false, false},
        TextCloseCase{"program_text_kept_and_saved",                true,  kYes,     kYes,     true,  true,  false},
        TextCloseCase{"program_text_kept_then_changes_dropped",     true,  kYes,     kNo,      true,  false, false},
        TextCloseCase{"program_text_dropped",                       true,  kNo,      0,        true,  false, false},
        TextCloseCase{"program_text_question_escaped",              true,  kEscaped, 0,        false, false, false},
        TextCloseCase{"program_beside_another_text_kept",           true,  kYes,     kNo,      true,  false, true},
        TextCloseCase{"program_beside_another_text_escaped",        true,  kEscaped, 0,        false, false, true}),
    [](const ::testing::TestParamInfo<TextCloseCase>& info) { return std::string(info.param.name); });

// The text tool answers the edit field's keys, on a text of two lines in the real editor: Ctrl with
// Backspace and Delete takes a word (a line break alone), Shift with the arrows, Home and End
// selects (Home and End on the caret's line, with Ctrl the whole text), typing, Backspace, Delete
// and a paste replace the selection, Ctrl+A, C, X and V select, copy, cut and paste the text and
// Ctrl+Z and Ctrl+Y undo and redo each key that changed it, instead of running the editor's own
// commands. + and - type, they do not zoom. Each row starts from "one two", Return, "three" typed
// into a new text layer, the caret at the end.
TEST_F(ProgramStartTest, TheTextToolAnswersTheEditFieldsKeys)
{
    struct Press {
        int key;
        Qt::KeyboardModifiers modifiers;
        QString text;
    };
    const Qt::KeyboardModifiers none = Qt::NoModifier, shift = Qt::ShiftModifier, control = Qt::ControlModifier;
    const auto letter = [](char c, Qt::KeyboardModifiers m = Qt::NoModifier) {
        const bool withControl = m & Qt::ControlModifier;
        return Press{Qt::Key_A + (c - 'a'), m, withControl ? QString(QChar(c - 'a' + 1)) : QString(QChar(c))};
    };
    struct Case {
        const char* name;
        std::u16string clipboard;  // put there before the keys; empty: left as it is
        std::vector<Press> keys;
        std::u16string text;        // the layer's text afterwards
        std::u16string clipboardAfter;  // empty: not looked at
    };
    const Case cases[] = {
        {"Ctrl+Backspace takes the word", u"", {{Qt::Key_Backspace, control, {}}}, u"one two\r", u""},
        {"a second Ctrl+Backspace takes the line break alone", u"",
         {{Qt::Key_Backspace, control, {}}, {Qt::Key_Backspace, control, {}}}, u"one two", u""},
        {"Home goes to the line's start, Ctrl+Delete takes the word", u"",
         {{Qt::Key_Home, none, {}}, {Qt::Key_Delete, control, {}}}, u"one two\r", u""},
        {"Ctrl+Home, Ctrl+Delete takes the first word and its blank", u"",
         {{Qt::Key_Home, control, {}}, {Qt::Key_Delete, control, {}}}, u"two\rthree", u""},
        {"Ctrl+Delete at the end takes nothing", u"", {{Qt::Key_Delete, control, {}}}, u"one two\rthree", u""},
        {"Shift+Left twice, Backspace", u"",
         {{Qt::Key_Left, shift, {}}, {Qt::Key_Left, shift, {}}, {Qt::Key_Backspace, none, {}}}, u"one two\rthr", u""},
        {"Shift+Home, typing replaces the line", u"", {{Qt::Key_Home, shift, {}}, letter('x')}, u"one two\rx", u""},
        {"Shift+Up, Delete", u"", {{Qt::Key_Up, shift, {}}, {Qt::Key_Delete, none, {}}}, u"one t", u""},
        {"Ctrl+Home, Shift+End, Ctrl+C, Ctrl+End, Ctrl+V", u"",
         {{Qt::Key_Home, control, {}}, {Qt::Key_End, shift, {}}, letter('c', control), {Qt::Key_End, control, {}},
          letter('v', control)},
         u"one two\rthreeone two", u"one two"},
        {"Ctrl+A, Ctrl+X", u"", {letter('a', control), letter('x', control)}, u"", u"one two\nthree"},
        {"Ctrl+A, Ctrl+V replaces the whole text", u"new", {letter('a', control), letter('v', control)}, u"new",
         u""},
        {"Ctrl+V at the caret", u"z", {letter('v', control)}, u"one two\rthreez", u""},
        {"Shift+Insert at the caret", u"z", {{Qt::Key_Insert, shift, {}}}, u"one two\rthreez", u""},
        {"+ and - are typed", u"", {{Qt::Key_Plus, none, "+"}, {Qt::Key_Minus, none, "-"}}, u"one two\rthree+-",
         u""},
        {"Ctrl+Z twice takes back the last two letters typed", u"", {letter('z', control), letter('z', control)},
         u"one two\rthr", u""},
        {"Ctrl+Z twice takes back two Ctrl+Backspace, Ctrl+Y does the first again", u"",
         {{Qt::Key_Backspace, control, {}}, {Qt::Key_Backspace, control, {}}, letter('z', control),
          letter('z', control), letter('y', control)},
         u"one two\r", u""},
        {"Ctrl+Z takes back a cut whole", u"", {letter('a', control), letter('x', control), letter('z', control)},
         u"one two\rthree", u""},
    };

    StartProgram();
    ASSERT_TRUE(boxes_.empty());
    ScopedPixelBuffer pixels;
    ASSERT_TRUE(AllocBgra8Buffer(pixels, 240, 160));
    for (int i = 0; i < 240 * 160; ++i)
        reinterpret_cast<uint32_t*>(pixels->data)[i] = 0xFF808080;
    const fs::path photo = scratch_.path() / "card.png";
    ASSERT_TRUE(SaveBgra8Image(pixels, photo, false));
    OpenInEditor(PathToUtf16(photo), kOpenFile, nullptr, kNoCutout);
    CSEditPage* page = window_->GetActiveEditPage();
    ASSERT_NE(page, nullptr);
    auto* tool = dynamic_cast<CTextTool*>(FindTool(kToolText));
    ASSERT_NE(tool, nullptr);
    QWindow* native = nullptr;
    for (QWindow* w : QGuiApplication::topLevelWindows())
        if (w->isVisible())
            native = w;
    ASSERT_NE(native, nullptr);
    window_->host().SendMessage(WM_ACTIVATE, WA_ACTIVE, 0);
    FrameAndPaint(*window_);
    const auto send = [native](QEvent::Type type, int key, Qt::KeyboardModifiers m, const QString& text = {}) {
        QKeyEvent event(type, key, m, text);
        QCoreApplication::sendEvent(native, &event);
    };
    // A key as the keyboard gives it: the modifiers go down first and up last. The window takes the
    // same key twice in a row only past its auto-repeat limit, and Ctrl alone is no key to it:
    // Shift comes between.
    int lastKey = 0;
    const auto press = [&](const Press& p) {
        if (p.key == lastKey) {
            send(QEvent::KeyPress, Qt::Key_Shift, Qt::ShiftModifier);
            send(QEvent::KeyRelease, Qt::Key_Shift, Qt::NoModifier);
        }
        lastKey = p.key;
        if (p.modifiers & Qt::ShiftModifier)
            send(QEvent::KeyPress, Qt::Key_Shift, Qt::ShiftModifier);
        if (p.modifiers & Qt::ControlModifier)
            send(QEvent::KeyPress, Qt::Key_Control, p.modifiers);
        send(QEvent::KeyPress, p.key, p.modifiers, p.text);
        send(QEvent::KeyRelease, p.key, p.modifiers, p.text);
        if (p.modifiers & Qt::ControlModifier)
            send(QEvent::KeyRelease, Qt::Key_Control, p.modifiers & ~Qt::ControlModifier);
        if (p.modifiers & Qt::ShiftModifier)
            send(QEvent::KeyRelease, Qt::Key_Shift, Qt::NoModifier);
        PumpMessagesUntilIdle();
    };
    const auto type = [&](std::u16string_view text) {
        for (char16_t c : text) {
            if (c == u'\r')
                press({Qt::Key_Return, none, "\r"});
            else
                press({c == u' ' ? Qt::Key_Space : Qt::Key_A + (c - u'a'), none, QString(QChar(c))});
        }
    };
    const RECT shown = page->editView.imageRect;
    POINT at;
    page->editView.PointToWindow(&at, {shown.left + 20, shown.top + 20});
    const size_t layersBefore = static_cast<size_t>(page->Document().LayerCount());
    // No box is expected but the question on dropping each row's text, answered below: any other
    // fails the test.
    responder_.reset();
    ScriptedResponder unexpected;

    for (const Case& c : cases) {
        ASSERT_TRUE(page->SelectTool(tool)) << c.name;
        for (QEvent::Type t : {QEvent::MouseMove, QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
            const QPointF p(at.x, at.y);
            QMouseEvent event(t, p, p, t == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                              t == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
            QCoreApplication::sendEvent(native, &event);
            PumpMessagesUntilIdle();
        }
        ASSERT_NE(tool->Layer(), nullptr) << c.name;
        type(u"one two\rthree");
        ASSERT_EQ(tool->GlyphText(), u"one two\rthree") << c.name;
        if (!c.clipboard.empty()) {
            ASSERT_TRUE(PutClipboardText(c.clipboard));
            ASSERT_TRUE(WaitPumping([] { return GetClipboardDataSize(CF_TEXT) > 0; }, 5000));
        }
        const double zoom = page->editView.zoom;
        for (const Press& p : c.keys)
            press(p);
        CTextLayer* layer = tool->Layer();
        ASSERT_NE(layer, nullptr) << c.name << ": the tool let go of its layer";
        EXPECT_EQ(Utf16ToUtf8(layer->text), Utf16ToUtf8(c.text)) << c.name;
        EXPECT_EQ(page->editView.currentTool, tool) << c.name;
        EXPECT_EQ(static_cast<size_t>(page->Document().LayerCount()), layersBefore + 1) << c.name;
        EXPECT_EQ(page->editView.zoom, zoom) << c.name;
        if (!c.clipboardAfter.empty()) {
            std::u16string copied;
            EXPECT_TRUE(ReadClipboardText(&copied)) << c.name;
            EXPECT_EQ(Utf16ToUtf8(copied), Utf16ToUtf8(c.clipboardAfter)) << c.name;
        }
        // The text is dropped: the next row starts on a new layer.
        ScriptedResponder drop;
        drop.When([] { return ModalDialogDepth.load() == 1 && OpenBox(); }, [] { OpenBox()->EndDialog(kMessageNoId); });
        page->DropActiveTool();
        EXPECT_EQ(tool->Layer(), nullptr) << c.name;
        ASSERT_EQ(static_cast<size_t>(page->Document().LayerCount()), layersBefore) << c.name;
    }
}

}  // namespace
}  // namespace program_start_test
