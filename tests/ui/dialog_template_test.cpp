// The dialog template resource: the shipped file reads and writes back byte for byte, malformed
// text is refused without touching the caller's set, and the layout arithmetic of base units.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "ui/dialog_template.h"

namespace dialog_template_test {
namespace {

std::string ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

const std::string kHeader = "DIALOG 7 \"t\" 10 10\n";

}  // namespace

TEST(DialogTemplateResource, ShippedFileReadsAndWritesBackByteIdentical)
{
    const std::string text = ReadFile(std::filesystem::path(DV_PROGRAM_DATA) / "basic" / "dialogs.txt");
    ASSERT_FALSE(text.empty());
    DialogTemplateSet set;
    std::string error;
    ASSERT_TRUE(ParseDialogTemplates(text, &set, &error)) << error;
    EXPECT_EQ(WriteDialogTemplates(set), text);

    const DialogTemplate* box = set.Find(132);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->caption, u"title");
    ASSERT_EQ(box->items.size(), 5u);
    EXPECT_EQ(box->items[4].caption, u"#CShow next time");
    EXPECT_EQ(box->face, u"MS Shell Dlg");
    const DialogTemplate* prompt = set.Find(129);
    ASSERT_NE(prompt, nullptr);
    EXPECT_EQ(prompt->items[3].className, "Edit");
    EXPECT_EQ(prompt->items[3].id, 1003);
}

TEST(DialogTemplateResource, CaptionsWithQuotesAndAnyScriptRoundTrip)
{
    const std::string text = "# c\n\nDIALOG 9 \"Say \"\"hi\"\" 日本語 😀\" 1 2\n"
                             "CONTROL \"msctls_trackbar32\" -1 \"a\\nb\" -5 0 0 32767\nEND\n# tail\n";
    DialogTemplateSet set;
    std::string error;
    ASSERT_TRUE(ParseDialogTemplates(text, &set, &error)) << error;
    EXPECT_EQ(set.dialogs[0].caption, u"Say \"hi\" 日本語 😀");
    EXPECT_EQ(set.dialogs[0].leadingComments.size(), 2u);
    EXPECT_EQ(set.dialogs[0].items[0].caption, u"a\\nb");
    EXPECT_EQ(set.dialogs[0].items[0].x, -5);
    EXPECT_FALSE(set.dialogs[0].hasFont);
    EXPECT_EQ(WriteDialogTemplates(set), text);
}

TEST(DialogTemplateResource, MalformedTextIsRefusedAndLeavesTheSetAlone)
{
    const char* cases[] = {
        "DIALOG 7 \"t\" 10 10\nEND",                       // no final line feed
        "DIALOG 7 \"t\" 10 10\r\nEND\n",                   // carriage return
        "DIALOG 7 \"t\" 10 10\n",                          // no END
        "DIALOG 7  \"t\" 10 10\nEND\n",                    // two spaces
        "DIALOG 07 \"t\" 10 10\nEND\n",                    // leading zero
        "DIALOG 0 \"t\" 10 10\nEND\n",                     // id out of range
        "DIALOG 7 \"t\" 10 32768\nEND\n",                  // size out of range
        "DIALOG 7 \"t\" 10 -1\nEND\n",                     // negative size
        "DIALOG 7 \"t\" 10 99999999999\nEND\n",            // beyond 32 bits
        "DIALOG 7 \"t 10 10\nEND\n",                       // open quote
        "DIALOG 7 \"\xC3\x28\" 10 10\nEND\n",              // broken UTF-8
        "DIALOG 7 \"\xED\xA0\x80\" 10 10\nEND\n",          // a surrogate in UTF-8
        "DIALOG 7 \"\xC0\xAF\" 10 10\nEND\n",              // overlong form
        "DIALOG 7 \"t\" 10 10\nDIALOG 8 \"t\" 1 1\nEND\n", // DIALOG inside a dialog
        "DIALOG 7 \"t\" 10 10\nEND\nDIALOG 7 \"u\" 1 1\nEND\n",  // duplicate id
        "DIALOG 7 \"t\" 10 10\n# note\nEND\n",             // comment inside a dialog
        "CONTROL \"Button\" 1 \"OK\" 0 0 1 1\n",            // control outside a dialog
        "DIALOG 7 \"t\" 10 10\nCONTROL \"Bu tton\" 1 \"OK\" 0 0 1 1\nEND\n",  // space in a class
        "DIALOG 7 \"t\" 10 10\nCONTROL \"\" 1 \"OK\" 0 0 1 1\nEND\n",         // empty class
        "DIALOG 7 \"t\" 10 10\nCONTROL \"Button\" 1 \"OK\" 0 0 1\nEND\n",     // missing field
        "DIALOG 7 \"t\" 10 10\nCONTROL \"Button\" 1 \"OK\" 0 0 1 1 \nEND\n",  // trailing space
        "DIALOG 7 \"t\" 10 10\nCONTROL \"Button\" 1 \"OK\" 0 0 1 1\nFONT 8 400 0 \"X\"\nEND\n",  // late FONT
        "DIALOG 7 \"t\" 10 10\nFONT 8 400 2 \"X\"\nEND\n", // italic not 0 or 1
        "dialog 7 \"t\" 10 10\nEND\n",                     // keywords are upper case
        "END\n",
    };
    for (const char* text : cases) {
        DialogTemplateSet set;
        set.trailingComments.push_back("kept");
        std::string error;
        EXPECT_FALSE(ParseDialogTemplates(text, &set, &error)) << text;
        EXPECT_NE(error.find("line"), std::string::npos) << text;
        ASSERT_EQ(set.trailingComments.size(), 1u);
        EXPECT_TRUE(set.dialogs.empty());
    }
}

TEST(DialogTemplateResource, LongCaptionsAndManyControlsAreRefusedNotCut)
{
    DialogTemplateSet set;
    std::string error;
    const std::string longCaption = "DIALOG 7 \"" + std::string(kMaxTemplateCaption + 1, 'x') + "\" 1 1\nEND\n";
    EXPECT_FALSE(ParseDialogTemplates(longCaption, &set, &error));
    std::string many = kHeader;
    for (size_t i = 0; i <= kMaxTemplateItems; ++i)
        many += "CONTROL \"Static\" 1 \"\" 0 0 1 1\n";
    many += "END\n";
    EXPECT_FALSE(ParseDialogTemplates(many, &set, &error));
    EXPECT_NE(error.find("too many controls"), std::string::npos);
}

TEST(DialogTemplateLayout, DialogUnitsBecomePixelsWithBaseUnitsSixByThirteen)
{
    DialogTemplate dialog;
    dialog.cx = 292;
    dialog.cy = 94;
    dialog.items.push_back({"Button", 1, u"OK", 119, 73, 50, 14});
    dialog.items.push_back({"Static", 2, u"", 1, 1, 3, 3});
    dialog.items.push_back({"Static", 3, u"", -3, 0, 0, 0});
    const DialogLayout layout = DialogTemplateLayout(dialog);
    EXPECT_EQ(layout.clientWidth, 438);   // 292 * 6 / 4
    EXPECT_EQ(layout.clientHeight, 153);  // 94 * 13 / 8 = 152.75
    const RECT ok = layout.items[0];
    EXPECT_EQ(ok.left, 179);              // 178.5 rounds up
    EXPECT_EQ(ok.top, 119);
    EXPECT_EQ(ok.right - ok.left, 75);
    EXPECT_EQ(ok.bottom - ok.top, 23);
    const RECT small = layout.items[1];
    EXPECT_EQ(small.left, 2);             // 1.5 rounds up
    EXPECT_EQ(small.top, 2);              // 1.625
    EXPECT_EQ(small.right - small.left, 5);
    EXPECT_EQ(small.bottom - small.top, 5);
    EXPECT_EQ(layout.items[2].left, -4);  // (int)(-4.5 + 0.5)
}
}  // namespace dialog_template_test
