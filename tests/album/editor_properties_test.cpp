// The editor's "Photo properties" in the program's own command table, built as the program's entry
// builds it: the command is offered and it, like the view's (i) button, opens the photo properties
// dialog on the page's photo.
#include <gtest/gtest.h>

#include <cstdlib>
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
#include "masking/masking.h"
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

    ScratchFolder home;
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
}  // namespace editor_properties_test
