// A page opened from a project, by every road the program opens one (the command line, a drop on the
// tab strip, crash recovery), saved through the editor's own save command: saving over "the opened
// file" is greyed and refused, and the photo the project was made from is never written; photo
// properties says there is no photo file to read.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QWindow>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/app_test_support.h"
#include "app/contracts/application_data.h"
#include "app/contracts/services.h"
#include "app/crash_recovery.h"
#include "app/edit_page.h"
#include "app/edit_view.h"
#include "app/editor_commands.h"
#include "app/editor_pages.h"
#include "app/layer_page.h"
#include "app/main_window.h"
#include "app/contracts/temp_files.h"
#include "core/document.h"
#include "core/text16.h"
#include "formats/image_codec.h"
#include "formats/image_metadata.h"
#include "formats/open_document.h"
#include "formats/pixel_file.h"
#include "formats/project_file.h"
#include "output/jpeg_save_presets.h"
#include "output/save_dialog.h"
#include "platform/file_dialog.h"
#include "support/image_fixtures.h"
#include "ui/animation_switch.h"
#include "ui/dialog_template.h"
#include "ui/dialog_test_support.h"
#include "ui/input_router.h"
#include "ui/message_box.h"
#include "ui/resource_manager.h"
#include "ui/settings_store.h"
#include "ui/sprite_message.h"
#include "ui/text_format.h"
#include "ui/tree_sprite.h"

namespace project_pages_test {
namespace {

namespace fs = std::filesystem;

class ProjectPageTest : public UiTest {
protected:
    // What this test installs as the program's services; nothing of it outlives the test.
    AppServices services;
    ServicesScope servicesScope{services};

protected:
    void SetUp() override
    {
        UiTest::SetUp();
        scratch.UseAsHome();
        ASSERT_TRUE(WriteSettingDword("Program", "Animation", 0));
        ASSERT_TRUE(InitApplicationData()) << AppData().lastError;
        ResetKeyState();
        InstallCrashRecoveryHooks(services);
        InstallSaveDialog(services);
        options.loadResources = true;
        options.programFolder = DV_PROGRAM_DATA;
        options.startRenderThread = false;
        options.maximise = false;
        options.dpi = 96;
        options.width = 1024;
        options.height = 700;

        // Open photo.jpg, save it as proj1.ovoc: the project remembers where its photo came from.
        ScopedPixelBuffer pixels;
        ASSERT_TRUE(MakePatternBgra8(pixels, 48, 32));
        photo = scratch.path() / "photo.jpg";
        ASSERT_TRUE(SaveBgra8Image(pixels, photo, false));
        photoBytes = ReadBytes(photo);
        COVDoc doc;
        ASSERT_NE(OpenImageFile(&doc, photo), kOpenFailed);
        ASSERT_EQ(ClampedText16(doc.path, kDocPathLength), photo.u16string());
        ImageMetadata metadata;
        ASSERT_TRUE(metadata.ReadFromFile(photo));
        std::string error;
        project = scratch.path() / "proj1.ovoc";
        ASSERT_EQ(WriteProjectFile(project, &doc, &metadata, &error), ProjectWriteResult::kWritten) << error;
    }
    void TearDown() override
    {
        Close();
        // The temporary folder lived in the scratch home: the next test opens its own.
        DeleteTempFiles();
        ProcessTempFolder().Close();
        SetFileDialogResponder({});
        UiTest::TearDown();
    }

    void Open(const std::u16string& file = {})
    {
        window = std::make_unique<COrvelleDlg>(options);
        window->fileToOpen = file;
        window->commandLinePath = file;
        ASSERT_TRUE(window->CreateAndInitialise(u"test"));
        InstallInputRouter(window.get(), &routerClock);
        SetDialogTemplates(nullptr);
        AnimationsEnabled = 0;
        window->host().PostMessage(WM_ACTIVATE, WA_ACTIVE, 0);
        ASSERT_TRUE(WaitPumping([&] { return window->startupTicks >= 1; }));
    }
    void Close()
    {
        if (window && window->host().IsWindow())
            window->DestroyWindow();
        window.reset();
    }

    std::vector<CSEditPage*> EditPages()
    {
        std::vector<CSEditPage*> pages;
        for (int i = 0; i < window->mainTabs.PageCount(); ++i) {
            CSTabPage* page = window->mainTabs.PageAt(i);
            if (page && (page->flags.load() & kEditPageFlag))
                pages.push_back(static_cast<CSEditPage*>(page));
        }
        return pages;
    }

    // As a crashed run leaves it: the page's history and a crash file naming it in the folder of an
    // instance that no longer runs. Then the page is closed and recovery is answered Yes.
    void CrashAndRecover()
    {
        const CrashFileContents listed = ReadCrashFile(ProcessTempFolder().InstanceFolder() / kCrashFileName);
        ASSERT_EQ(listed.pages.size(), 1u) << listed.error;
        const fs::path ended = ProcessTempFolder().InstanceFolder().parent_path() / "ended";
        fs::create_directories(ended);
        const fs::path history = ended / listed.pages[0].historyPath.filename();
        fs::copy_file(listed.pages[0].historyPath, history);
        std::string error;
        ASSERT_TRUE(WriteCrashFile(ended / kCrashFileName, {{history, &listed.pages[0].steps}}, &error)) << error;
        CSEditPage* page = window->GetActiveEditPage();
        page->MarkSaved();
        ASSERT_TRUE(window->ClosePage(page));
        ASSERT_TRUE(EditPages().empty());
        ScriptedResponder responder;
        responder.AtDepth(1, [&] {
            auto* box = dynamic_cast<CSMessageDlg*>(window->popupStack.back());
            ASSERT_NE(box, nullptr);
            box->EndDialog(kMessageYesId);
        });
        EXPECT_EQ(RecoverAfterCrash(), 1);
    }

    CSaveDlg* SaveDialog()
    {
        return window->popupStack.empty() ? nullptr : dynamic_cast<CSaveDlg*>(window->popupStack.back());
    }

    ScratchFolder scratch;
    RenderWindowOptions options;
    FakeClock routerClock;
    std::unique_ptr<COrvelleDlg> window;
    fs::path photo;
    fs::path project;
    std::vector<uint8_t> photoBytes;
};

TEST_F(ProjectPageTest, APageFromAProjectNeverSavesOverThePhotoItCameFrom)
{
    struct Road {
        const char* name;
        std::function<void()> open;
    };
    const Road roads[] = {
        {"command line", [this] { Open(project.u16string()); }},
        {"drop on the tab strip",
         [this] {
             Open();
             window->RenderFrame(1);  // sorts the sprites the drop looks through
             DroppedFiles drop{{600, 56}, {project}};
             window->host().SendMessage(WM_DROPFILES, reinterpret_cast<uint64_t>(&drop), 0);
             PumpMessagesUntilIdle();
         }},
        {"crash recovery",
         [this] {
             Open(project.u16string());
             ASSERT_TRUE(WaitPumping([&] { return window->GetActiveEditPage() != nullptr; }));
             CrashAndRecover();
         }},
    };
    for (const Road& road : roads) {
        SCOPED_TRACE(road.name);
        road.open();
        ASSERT_TRUE(WaitPumping([&] { return window->GetActiveEditPage() != nullptr; }));
        CSEditPage* page = window->GetActiveEditPage();
        ASSERT_EQ(EditPages().size(), 1u);
        EXPECT_EQ(page->Document().width, 48);
        EXPECT_EQ(std::u16string(page->title), u"proj1.ovoc");

        // Photo properties says plainly that there is no photo file: the page's path names the
        // project, which is none.
        std::u16string told;
        ScriptedResponder exif;
        exif.AtDepth(1, [&] {
            auto* box = dynamic_cast<CSMessageDlg*>(window->popupStack.back());
            ASSERT_NE(box, nullptr);
            told = box->text;
            box->EndDialog(1);
        });
        page->RunCommand(cmd::kPhotoProperties);
        EXPECT_TRUE(WaitPumping([&] { return exif.Done() && ModalDialogDepth.load() == 0; }));
        EXPECT_EQ(told, std::u16string(Resources.Text(u"exifNoPhotoFile")));

        // Save, the item beside "save as project": greyed, and a click that got through anyway
        // writes nothing. Then the project itself is saved again, which the photo must not feel.
        bool greyed = false;
        fs::path asked;
        SetFileDialogResponder([&](const FileDialogRequest& request, fs::path* chosen, int*) {
            asked = request.suggested;
            *chosen = project;
            return OpenFileAnswer::kChosen;
        });
        ScriptedResponder script;
        script.AtDepth(1, [&] {
            CSaveDlg* dialog = SaveDialog();
            ASSERT_NE(dialog, nullptr);
            const PanelItem* item = dialog->menuPanel.FindItem(kSaveItemOver);
            greyed = item && !item->enabled;
            PostSpriteMessage(dialog, SM_PANEL_CLICK, kSaveItemOver, 0, &dialog->menuPanel);
            PumpMessagesUntilIdle();
            EXPECT_EQ(dialog->EndCode(), 0) << "nothing was written, so the dialog stays";
            EXPECT_EQ(ReadBytes(photo), photoBytes);
            PostSpriteMessage(dialog, SM_PANEL_CLICK, kSaveItemProject, 0, &dialog->menuPanel);
        });
        page->editView.SaveDocument();
        EXPECT_TRUE(script.Done());
        EXPECT_TRUE(greyed);
        EXPECT_FALSE(page->IsModified()) << "the project save went through";
        EXPECT_EQ(asked, scratch.path() / "proj1.ovoc");
        EXPECT_EQ(ReadBytes(photo), photoBytes);
        COVDoc back;
        ProjectReader reader;
        ASSERT_TRUE(reader.Open(project, &back)) << reader.Error();
        EXPECT_EQ(back.width, 48);
        Close();
    }
}

// A page of several layers counts as saved only by a file that holds it whole: a project, or one
// picture of its layers merged once the user agreed to that before the save. The current layer as
// PNG, the layer panel's export and a merged save the user declined leave it unsaved, and closing
// its tab asks; a page of one layer saved as a picture closes without asking.
TEST_F(ProjectPageTest, OnlyAFileOfTheWholePageLetsItsTabCloseWithoutAsking)
{
    Open();
    ASSERT_TRUE(WaitPumping([&] { return window->albumPage != nullptr; }));
    ScopedPixelBuffer pictureToAdd;
    ASSERT_TRUE(MakePatternBgra8(pictureToAdd, 30, 20));
    const fs::path added = scratch.path() / "added.png";
    ASSERT_TRUE(SaveBgra8Image(pictureToAdd, added, true));
    {
        JpegPresetStore store;
        JpegPreset preset;
        preset.SetName(u"web");
        preset.block.quality = 80;
        store.Add(preset);
        ASSERT_TRUE(store.Save()) << store.lastError;
    }
    constexpr int kPresetRow = 0;
    constexpr int kLayerPanelExport = -1;
    struct Case {
        const char* name;
        int layers;
        int item;         // a save dialog item, the preset row, or the layer panel's export
        int mergeAnswer;  // the answer to the question before merging, 0 when none may come
        const char* written;  // the file made, or nothing
        bool closeAsks;
    };
    const Case cases[] = {
        {"project", 2, kSaveItemProject, 0, "whole.ovoc", false},
        {"current layer as PNG", 2, kSaveItemPng, 0, "layer.png", true},
        {"layer panel's export", 2, kLayerPanelExport, 0, "exported.png", true},
        {"other format, merged", 2, kSaveItemOther, kMessageYesId, "flat.tif", false},
        {"other format, declined", 2, kSaveItemOther, kMessageNoId, nullptr, true},
        {"preset JPEG, merged", 2, kPresetRow, kMessageYesId, "preset.jpg", false},
        {"preset JPEG, declined", 2, kPresetRow, kMessageNoId, nullptr, true},
        {"over the opened file, declined", 2, kSaveItemOver, kMessageNoId, nullptr, true},
        {"over the opened file, merged", 2, kSaveItemOver, kMessageYesId, "photo.jpg", false},
        {"one layer as JPEG", 1, kPresetRow, 0, "single.jpg", false},
        {"one layer as PNG", 1, kSaveItemPng, 0, "single.png", false},
    };
    const std::u16string mergeQuestion = FormatText(Resources.Text(u"saveMergesLayers"), {2});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OpenInEditor(photo.u16string(), kOpenFile, nullptr, kNoCutout);
        CSEditPage* page = window->GetActiveEditPage();
        ASSERT_NE(page, nullptr);
        if (c.layers == 2)
            ASSERT_TRUE(page->editView.AddImageFileAsLayer(added));
        else
            DispatchEditorCommand(page, cmd::kMirror);
        ASSERT_EQ(page->Document().LayerCount(), c.layers);
        ASSERT_TRUE(page->IsModified());
        const std::vector<uint8_t> photoBefore = ReadBytes(photo);
        const fs::path target = c.written ? scratch.path() / c.written : scratch.path() / "unwritten.png";
        std::error_code gone;
        if (c.written && target != photo)
            fs::remove(target, gone);
        SetFileDialogResponder([&](const FileDialogRequest&, fs::path* chosen, int*) {
            *chosen = target;
            return OpenFileAnswer::kChosen;
        });
        std::vector<std::u16string> asked;
        if (c.item == kLayerPanelExport) {
            services.layerExporter(page->Document().GetCurrentLayer());
        } else {
            ScriptedResponder script;
            script.AtDepth(1, [&] {
                CSaveDlg* dialog = SaveDialog();
                ASSERT_NE(dialog, nullptr);
                if (c.item == kPresetRow)
                    PostSpriteMessage(dialog, SM_TREE_SELECTION, 0, 0, dialog->presetList);
                else
                    PostSpriteMessage(dialog, SM_PANEL_CLICK, c.item, 0, &dialog->menuPanel);
            });
            if (c.mergeAnswer)
                script.AtDepth(2, [&] {
                    auto* box = dynamic_cast<CSMessageDlg*>(window->popupStack.back());
                    ASSERT_NE(box, nullptr);
                    asked.push_back(box->text);
                    box->EndDialog(c.mergeAnswer);
                });
            // Declined, nothing is written and the dialog stays: it is closed here.
            if (!c.written)
                script.When([&] { return ModalDialogDepth.load() == 1 && SaveDialog() != nullptr; },
                            [&] { SaveDialog()->EndDialog(2); });
            page->editView.SaveDocument();
            EXPECT_TRUE(script.Done());
        }
        EXPECT_EQ(asked, c.mergeAnswer ? std::vector<std::u16string>{mergeQuestion} : std::vector<std::u16string>{});
        if (c.written)
            EXPECT_TRUE(fs::exists(target));
        else
            EXPECT_FALSE(fs::exists(target));
        if (!c.written || target != photo)
            EXPECT_EQ(ReadBytes(photo), photoBefore);
        EXPECT_EQ(page->IsModified(), c.closeAsks);

        // Closing the tab asks only about a page that no file holds whole; No closes it.
        std::u16string closeQuestion;
        ScriptedResponder closing;
        closing.AtDepth(1, [&] {
            auto* box = dynamic_cast<CSMessageDlg*>(window->popupStack.back());
            ASSERT_NE(box, nullptr);
            closeQuestion = box->text;
            box->EndDialog(kMessageNoId);
        });
        ASSERT_TRUE(window->ClosePage(page));
        EXPECT_EQ(closeQuestion, c.closeAsks ? std::u16string(Resources.Text(u"onclosesave")) : std::u16string());
        PumpMessagesUntilIdle();
        ASSERT_TRUE(EditPages().empty());
    }
}

}  // namespace
}  // namespace project_pages_test
