// A dialog whose template holds a "ListBox": the list is built in its place, filled by the dialog,
// chosen from by a real click and a key inside the modal loop, and the closing dialog leaves its
// after-image.
#include <QTimer>

#include <memory>
#include <string>

#include "ui/dialog_sprite.h"
#include "ui/dialog_template.h"
#include "ui/flat_simple_list.h"
#include "ui/sprite_registry.h"
#include "widget_test_window.h"

namespace list_box_dialog_test {
namespace {

constexpr int kListId = 1005;

const char kTemplate[] =
    "DIALOG 900 \"title\" 180 100\n"
    "FONT 8 400 0 \"MS Shell Dlg\"\n"
    "CONTROL \"ListBox\" 1005 \"\" 7 7 100 60\n"
    "CONTROL \"Button\" 1 \"OK\" 120 7 50 14\n"
    "END\n";

// Fills its list and keeps the text of the row last selected, using a posted node only while it is
// still the list's row of that number.
class ListDialog : public CDialogSprite {
public:
    bool OnInitDialog() override
    {
        list = dynamic_cast<CFlatSimpleList*>(GetControl(kListId));
        if (!list)
            return false;
        for (const char16_t* text : {u"one", u"two", u"three"})
            list->AddItem(text, nullptr);
        return true;
    }
    int64_t OnSpriteMessage(SpriteMessage* message) override
    {
        if (list && message->sender == list && IsSpriteAlive(list) && message->message == SM_TREE_SELECTION) {
            auto* node = reinterpret_cast<CTreeNode*>(message->lparam);
            if (node && list->RowOfNode(node) == message->wparam)
                chosen = *node->text;
        }
        return CDialogSprite::OnSpriteMessage(message);
    }
    CFlatSimpleList* list = nullptr;
    std::u16string chosen;
};

class ListBoxDialogTest : public WidgetTest {
protected:
    void SetUp() override
    {
        WidgetTest::SetUp();
        auto set = std::make_unique<DialogTemplateSet>();
        std::string error;
        ASSERT_TRUE(ParseDialogTemplates(kTemplate, set.get(), &error)) << error;
        SetDialogTemplates(std::move(set));
    }
    void TearDown() override
    {
        SetDialogTemplates(nullptr);
        WidgetTest::TearDown();
    }
};

TEST_F(ListBoxDialogTest, ListBoxControlIsAListChosenFromByClickAndKeys)
{
    auto dialog = std::make_unique<ListDialog>();
    RECT placement{0, 0, 0, 0};
    ASSERT_TRUE(dialog->Create(900, &placement));
    ASSERT_EQ(dialog->Descriptors().size(), 2u);
    const ControlDescriptor& descriptor = dialog->Descriptors()[0];
    EXPECT_EQ(descriptor.kind, kControlListBox);
    auto* list = dynamic_cast<CFlatSimpleList*>(dialog->GetControl(kListId));
    ASSERT_NE(list, nullptr);
    const RECT placed = list->rect.Load();
    EXPECT_EQ(placed.left, descriptor.rect.left);
    EXPECT_EQ(placed.top, descriptor.rect.top);
    EXPECT_EQ(placed.right, descriptor.rect.right);
    EXPECT_EQ(placed.bottom, descriptor.rect.bottom);
    EXPECT_EQ(list->scrollBar.rect.Load().left, placed.right - placed.left - kTreeScrollBarWidth);

    bool scripted = false;
    QTimer::singleShot(0, [&] {
        Frames(12);  // past the fade-in
        RECT own{0, 0, list->Width(), list->Height()};
        RECT r;
        list->RectToWindow(&r, &own);
        const int x = r.left + 60;
        const int y = r.top + 20 + 10;  // row 1
        Move(x, y);
        Click(x, y);
        Frame();
        EXPECT_EQ(list->selected.load(), 1);
        EXPECT_EQ(dialog->chosen, u"two");
        Key(Qt::Key_Down);
        EXPECT_EQ(list->selected.load(), 2);
        EXPECT_EQ(dialog->chosen, u"three");
        scripted = true;
        dialog->EndDialog(1);
    });
    // Should the script never run, the dialog still ends.
    QTimer::singleShot(test_support::kDefaultWaitMs, [&] { dialog->EndDialog(2); });
    EXPECT_EQ(dialog->DoModal(), 1);
    EXPECT_TRUE(scripted);
    EXPECT_EQ(dialog->chosen, u"three");
    EXPECT_EQ(dialog->GetControl(kListId), nullptr);  // the controls went with the dialog

    // The closing dialog left an after-image, which goes within twelve frames.
    auto afterImages = [&] {
        int n = 0;
        for (CSprite* sprite : window->TopLevelSnapshot())
            n += dynamic_cast<CSFadeEffect*>(sprite) != nullptr;
        return n;
    };
    EXPECT_EQ(afterImages(), 1);
    Frames(12);
    EXPECT_EQ(afterImages(), 0);
}

}  // namespace
}  // namespace list_box_dialog_test
