// The editor's "Photo properties" in the program's own command table, built as the program's entry
// builds it: the command is offered and it, like the view's (i) button, opens the photo properties
// dialog on the page's photo.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "album/album.h"
#include "album/exif_dialog.h"
#include "app/app_test_support.h"
#include "app/contracts/services.h"
#include "app/edit_page.h"
#include "app/editor_commands.h"
#include "app/main_window.h"
#include "app/contracts/temp_files.h"
#include "core/colour.h"
#include "core/document_fixtures.h"
#include "dialogs/dialogs.h"
#include "formats/open_document.h"
#include "masking/masking.h"
#include "output/save_dialog.h"
#include "output/output.h"
#include "support/program_services.h"
#include "tools/tools.h"
#include "ui/dialog_template.h"
#include "ui/dialog_test_support.h"
#include "ui/tab_frame.h"
#include "ui/widget_test_window.h"

namespace editor_properties_test {
namespace {

namespace fs = std::filesystem;

class EditorPropertiesTest : public WidgetTest {
protected:
    // What this test installs as the program's services; nothing of it outlives the test.
    AppServices services;
    ServicesScope servicesScope{services};

protected:
    EditorPropertiesTest()
    {
        width_ = 900;
        height_ = 640;
    }
    void SetUp() override
    {
        if (std::system("command -v convert >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "ImageMagick is needed";
        home.UseAsHome();
        std::string error;
        ASSERT_TRUE(InitTempFiles(&error)) << error;
        BuildGammaTables();
        WidgetTest::SetUp();
        SetDialogTemplates(nullptr);
        AnimationsEnabled = 0;
        const RECT r{0, 0, width_, height_};
        ASSERT_TRUE(frame.Create(&background, nullptr, 5, &r, 0));
        background.AddChild(&frame);
        Frame();
    }
    void TearDown() override
    {
        if (IsSkipped())
            return;
        AnimationsEnabled = 1;
        WidgetTest::TearDown();
    }
    CExifDlg* OpenExifDialog()
    {
        for (CSprite* popup : window->popupStack)
            if (auto* dialog = dynamic_cast<CExifDlg*>(popup))
                return dialog;
        return nullptr;
    }

    // Clicks a sprite at a point of its own.
    void ClickIn(CSprite* sprite, POINT at)
    {
        POINT p;
        sprite->PointToWindow(&p, at);
        Move(p.x, p.y);
        Click(p.x, p.y);
    }
    static std::string Shell(const std::string& command)
    {
        std::string text;
        if (FILE* pipe = popen(command.c_str(), "r")) {
            char buffer[256];
            size_t n;
            while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
                text.append(buffer, n);
            pclose(pipe);
        }
        return text;
    }

    // One home for the fixture's tests: the process's temporary folder, where the pages keep their
    // histories, is made inside it once.
    static ScratchFolder& Home()
    {
        static ScratchFolder folder;
        return folder;
    }
    ScratchFolder& home = Home();
    CSTabFrame frame;
};

}  // namespace

TEST_F(EditorPropertiesTest, PhotoPropertiesOpenThePhotoPropertiesDialog)
{
    InstallProgramServices(services);

    const fs::path jpeg = home.path() / "props.jpg";
    ASSERT_EQ(std::system(("convert -size 8x6 xc:'rgb(200,100,50)' '" + jpeg.string() + "'").c_str()), 0);
    auto* page = new CSEditPage(u"props.jpg");
    ASSERT_TRUE(AddFlatLayer(&page->Document(), 8, 6, Px(9000, 30000, 50000), u"photo"));
    ASSERT_GE(frame.AddPage(page), 0);
    const std::u16string path = jpeg.u16string();
    std::copy(path.begin(), path.end(), page->Document().path);
    page->RefreshView();
    Frame();

    EXPECT_TRUE(EditorCommandRuns(cmd::kPhotoProperties, CurrentEditorMenuState(&page->Document(), page)));

    std::vector<std::u16string> names;
    const auto closeWhenShown = [&](ScriptedResponder& script) {
        script.When([&] { return OpenExifDialog() != nullptr; },
                    [&] {
                        CExifDlg* dialog = OpenExifDialog();
                        names.emplace_back(dialog->Row(kExifRowName)->valueText);
                        dialog->EndDialog(2);
                    });
    };
    ScriptedResponder menu;
    closeWhenShown(menu);
    page->RunCommand(cmd::kPhotoProperties);
    Frame();
    ASSERT_TRUE(menu.Done());

    ScriptedResponder button;
    closeWhenShown(button);
    const PanelItem* info = page->editView.viewPanel.FindItem(kItemInfo);
    ASSERT_NE(info, nullptr);
    POINT p;
    page->editView.viewPanel.PointToWindow(&p, {(info->rect.left + info->rect.right) / 2,
                                                (info->rect.top + info->rect.bottom) / 2});
    Move(p.x, p.y);
    Click(p.x, p.y);
    Frame();
    EXPECT_TRUE(button.Done());
    EXPECT_EQ(names, (std::vector<std::u16string>{u"props.jpg", u"props.jpg"}));
}

// A tag the user removed in the photo's properties stays removed: the page's own record, from
// which "Save over the opened file" writes, follows the file as the dialog left it, and a field the
// file no longer has does not keep the value read when the photo was opened.
TEST_F(EditorPropertiesTest, ATagRemovedInThePropertiesStaysRemovedWhenThePhotoIsSavedOver)
{
    if (std::system("command -v exiftool >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "exiftool is needed";
    InstallProgramServices(services);

    const fs::path jpeg = home.path() / "p.jpg";
    ASSERT_EQ(std::system(("convert -size 8x6 xc:'rgb(200,100,50)' '" + jpeg.string() + "'").c_str()), 0);
    ASSERT_EQ(std::system(("exiftool -q -overwrite_original -Artist=Alice -Make=Acme '" + jpeg.string() + "'").c_str()),
              0);
    // The page as the editor opens a photo: its picture, its path and the record read from it.
    auto* page = new CSEditPage(u"p.jpg");
    ASSERT_NE(OpenImageFile(&page->Document(), jpeg), kOpenFailed);
    ASSERT_TRUE(page->Metadata().ReadForDecodedPicture(jpeg));
    ASSERT_EQ(page->Metadata().artist, std::optional<std::u16string>(u"Alice"));
    ASSERT_GE(frame.AddPage(page), 0);
    ASSERT_TRUE(page->History().AddHistoryStep(kStepDocument, 0, u"hisopen", false, 0, nullptr, 0));
    page->RefreshView();
    Frame();

    // Properties, Edit, the Artist row emptied, OK.
    ScriptedResponder script;
    CExifDlg* dialog = nullptr;
    script.When([&] { return (dialog = OpenExifDialog()) != nullptr; },
                [&] { ClickIn(dialog->GetControl(1), {10, 10}); })
        .When([&] { return dialog->editMode == 1; },
              [&] {
                  CSPropertyList& list = dialog->propertyList;
                  const int row = list.RowOfNode(dialog->Row(kExifRowArtist));
                  ASSERT_GE(row, 0);
                  const int rh = list.rowHeight.load();
                  const POINT value{list.nameColumnWidth + 40, row * rh - list.scrollY.load() + rh / 2};
                  ASSERT_GT(value.y, 0);
                  ASSERT_LT(value.y, list.Height());
                  ClickIn(&list, value);
                  ASSERT_EQ(list.editItem, dialog->Row(kExifRowArtist));
                  Key(Qt::Key_End);
                  for (int i = 0; i < 8; ++i)
                      Key(Qt::Key_Backspace);
                  ClickIn(dialog->GetControl(1), {10, 10});
              });
    page->RunCommand(cmd::kPhotoProperties);
    Frame();
    ASSERT_TRUE(script.Done()) << "step " << script.Acted();
    EXPECT_EQ(Shell("exiftool -s -s -s -Artist -Make '" + jpeg.string() + "'"), "Acme\n");
    EXPECT_FALSE(page->Metadata().artist.has_value());

    // Turned and saved over through the save dialog's item.
    page->RunCommand(cmd::kRotateRight);
    Frame();
    ScriptedResponder save;
    save.When([&] { return !window->popupStack.empty() && dynamic_cast<CSaveDlg*>(window->popupStack.back()); },
              [&] {
                  auto* saveDialog = dynamic_cast<CSaveDlg*>(window->popupStack.back());
                  saveDialog->SaveOverOpenedFile();
                  if (saveDialog->EndCode() == 0)
                      saveDialog->EndDialog(2);
              });
    EXPECT_EQ(RunSaveDialog(&page->Document(), &page->Metadata()), 1);
    ASSERT_TRUE(save.Done());
    EXPECT_EQ(Shell("exiftool -s -s -s -Artist -Make -ImageWidth '" + jpeg.string() + "'"), "Acme\n6\n");
}
}  // namespace editor_properties_test
