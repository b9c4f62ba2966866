// The editor's menus built into real popup menus and driven by real Qt keys offscreen: a letter
// chooses its command, which the commands then carry out; a greyed command sends nothing.
#include <QtGlobal>

#include "app/contracts/services.h"
#include "app/editor_commands.h"
#include "core/colour.h"
#include "core/document_fixtures.h"
#include "ui/animation_switch.h"
#include "ui/menu.h"
#include "ui/widget_test_window.h"

namespace editor_menu_ui_test {
namespace {

class EditorMenuUiTest : public WidgetTest {
protected:
    // What this test installs as the program's services; nothing of it outlives the test.
    AppServices services;
    ServicesScope servicesScope{services};

protected:
    void SetUp() override
    {
        WidgetTest::SetUp();
        BuildGammaTables();
        AnimationsEnabled = 0;
        RECT r{0, 0, 10, 10};
        ASSERT_TRUE(menu.Create(nullptr, window.get(), 50, &r, 200));
        ASSERT_TRUE(first.Create(nullptr, window.get(), 51, &r, 201));
        ASSERT_TRUE(second.Create(nullptr, window.get(), 52, &r, 202));
        commands.SetDocument(&doc);
    }
    void TearDown() override
    {
        AnimationsEnabled = 1;
        window->ForgetTopLevel(&menu);
        window->ForgetTopLevel(&first);
        window->ForgetTopLevel(&second);
        WidgetTest::TearDown();
    }
    // Opens the menu of one type, presses a letter and returns the commands that arrived.
    std::vector<int> ChooseByLetter(int type, int qtKey, const char* letter)
    {
        CSMenu* nested[] = {&first, &second};
        BuildEditorMenu(&menu, type, nested, &doc);
        const size_t before = background.Received().size();
        if (!window->router.TrackPopupMenu(&menu, {20, 20}, true, true, &background))
            return {-1};
        Frames(3);
        Key(qtKey, letter);
        Frames(3);
        if (menu.visible.load())
            menu.Close(false);
        std::vector<int> chosen;
        const std::vector<SpriteMessage> received = background.Received();
        for (size_t i = before; i < received.size(); ++i)
            if (received[i].message == SM_MENU_CHOICE)
                chosen.push_back(static_cast<int>(received[i].wparam));
        return chosen;
    }

    CSMenu menu, first, second;
    COVDoc doc;
    CEditorCommands commands;
};

TEST_F(EditorMenuUiTest, LettersChooseCommandsAndGreyedOnesSendNothing)
{
    ASSERT_TRUE(AddFlatLayer(&doc, 6, 4, Px(100, 200, 300)));
    ASSERT_TRUE(AddFlatLayer(&doc, 3, 2, Px(7, 8, 9), u"two"));
    doc.SetCurrentLayer(0);
    struct Case {
        const char* name;
        int type;
        int qtKey;
        const char* letter;
        std::vector<int> expected;
    };
    const Case cases[] = {
        {"transform R rotates right", kMenuTransform, Qt::Key_R, "r", {cmd::kRotateRight}},
        {"transform V flips", kMenuTransform, Qt::Key_V, "v", {cmd::kFlip}},
        {"image size has no dialog yet", kMenuTransform, Qt::Key_S, "s", {}},
        {"exposure L levels", kMenuExposure, Qt::Key_L, "l", {cmd::kAutoLevels}},
        {"colour A white balance", kMenuColour, Qt::Key_A, "a", {cmd::kAutoWhiteBalance}},
        {"selection A selects all", kMenuSelection, Qt::Key_A, "a", {cmd::kSelectAll}},
        {"selection N is not offered without a selection", kMenuSelection, Qt::Key_N, "n", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ChooseByLetter(c.type, c.qtKey, c.letter), c.expected);
    }
    // The chosen command, dispatched, turns the document.
    ASSERT_TRUE(commands.Dispatch(cmd::kRotateRight));
    EXPECT_EQ(doc.width, 4);
    EXPECT_EQ(doc.height, 6);
}

TEST_F(EditorMenuUiTest, TheMainMenuOpensWithEveryTypedMenuFilled)
{
    ASSERT_TRUE(AddFlatLayer(&doc, 6, 4, Px(100, 200, 300)));
    ASSERT_TRUE(AllocPlane8Buffer(&doc.selection, 6, 4));
    services.RegisterEditorDialog(cmd::kWizard, [](EditorCommandContext&) {});
    std::vector<std::unique_ptr<CSMenu>> owned;
    CSMenu* subs[16];
    RECT r{0, 0, 10, 10};
    for (int i = 0; i < 16; ++i) {
        owned.push_back(std::make_unique<CSMenu>());
        ASSERT_TRUE(owned.back()->Create(nullptr, window.get(), 60 + i, &r, 300 + i));
        subs[i] = owned.back().get();
    }
    ASSERT_TRUE(ShowEditorMainMenu(&menu, subs, &doc, 20, 20, &background));
    Frames(3);
    EXPECT_EQ(menu.visible.load(), 1);
    EXPECT_EQ(menu.ItemCount(), 14);
    // Typed menus in order: file, edit, program, masking, transform, exposure, colour,
    // enhancement, selection; then the nested sharpen, blur and modify menus.
    const std::pair<int, int> probes[] = {{0, cmd::kSave},       {1, cmd::kUndo},         {2, cmd::kAbout},
                                          {3, cmd::kLoadLayer},  {4, cmd::kRotateRight},  {5, cmd::kAutoLevels},
                                          {6, cmd::kToneMaker},  {7, cmd::kSmartErase},   {8, cmd::kSelectInverse},
                                          {9, cmd::kQuickSharpen}, {10, cmd::kQuickBlur}, {11, cmd::kExpand}};
    for (const auto& [index, id] : probes)
        EXPECT_GE(subs[index]->FindItem(nullptr, id), 0) << index;
    menu.Close(false);
    for (auto& sub : owned)
        window->ForgetTopLevel(sub.get());
}

}  // namespace
}  // namespace editor_menu_ui_test
