// The open-file dialog's filter text, and the dialog's refusal in a session without widgets.
#include "platform/file_dialog.h"

#include <gtest/gtest.h>

#include "platform/ui_application.h"

namespace {

TEST(FileDialog, FilterListsEveryExtensionInBothCases)
{
    struct Case {
        const char* what;
        std::u16string name;
        std::vector<std::u16string> extensions;
        std::u16string expected;
    };
    const Case cases[] = {
        {"plain", u"All files", {u"jpg", u"png"}, u"All files (*.jpg *.JPG *.png *.PNG)"},
        {"mixed case in", u"Pictures", {u"Tif", u"RW2"}, u"Pictures (*.tif *.TIF *.rw2 *.RW2)"},
        {"no letters", u"Numbers", {u"123"}, u"Numbers (*.123)"},
        {"name that would end the filter", u"All (supported); files", {u"gif"}, u"All supported files (*.gif *.GIF)"},
        {"no extensions", u"Anything", {}, u"Anything (*)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BuildOpenFileFilter(c.name, c.extensions), c.expected) << c.what;
}

TEST(FileDialog, WithoutTheWidgetApplicationNoDialogIsShown)
{
    ASSERT_TRUE(InitUiApplication());
    std::filesystem::path chosen = "/kept";
    EXPECT_EQ(AskOpenFileName(u"Pictures (*.png)", &chosen), OpenFileAnswer::kUnavailable);
    EXPECT_EQ(chosen, "/kept");
}

}  // namespace
