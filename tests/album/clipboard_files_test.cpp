// File lists through the clipboard: the desktop texts, the file-list block, and copy, cut and
// paste in the process and, under Xvfb, with another program (xclip) on the other side.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include <cstdlib>
#include <string>
#include <vector>

#include "album/clipboard_files.h"
#include "album_test_support.h"
#include "platform/clipboard.h"
#include "platform/file_list_text.h"
#include "platform/ui_application.h"
#include "support/background_command.h"
#include "support/wait_until.h"
#include "ui/clipboard_data.h"

namespace fs = std::filesystem;
using album_test::ReadText;
using album_test::TempFolder;
using album_test::WriteText;

namespace clipboard_files_test {
namespace {

bool Pump(const std::function<bool()>& done)
{
    return test_support::WaitUntil(done, test_support::kDefaultWaitMs, [] { PumpMessagesUntilIdle(); });
}

uint32_t OfferedDropEffect()
{
    size_t size = 0;
    const auto bytes = CopyClipboardData(CF_PREFERRED_DROPEFFECT, &size);
    return bytes && size == 4 ? bytes[0] | bytes[1] << 8 : 0;
}

std::vector<std::u16string> OfferedFiles()
{
    size_t size = 0;
    const auto block = CopyClipboardData(CF_HDROP, &size);
    std::vector<std::u16string> paths;
    if (block)
        ParseFileListBlock(block.get(), size, &paths);
    return paths;
}

}  // namespace

TEST(FileListText, UriListsKeepOnlyLocalFiles)
{
    const struct {
        std::string text;
        std::vector<std::string> paths;
    } cases[] = {
        {"file:///home/a.jpg\r\nfile:///home/b%20c.jpg\r\n", {"/home/a.jpg", "/home/b c.jpg"}},
        {"# a comment\nfile:///x.jpg\n\nfile://localhost/y.jpg", {"/x.jpg", "/y.jpg"}},
        {"FILE://LocalHost/z.jpg\nfile:/kde/form.jpg", {"/z.jpg", "/kde/form.jpg"}},
        {"file://otherhost/share/a.jpg\nhttp://example.com/a.jpg\nsmb://h/s/a.jpg", {}},
        {"file://localhostx/a.jpg\nfile:relative.jpg\nfile://", {}},
        {"file:///bad%2\nfile:///bad%zz.jpg\nfile:///nul%00.jpg\nfile:///ok%2Fslash", {"/ok/slash"}},
        {"file:///%C3%BC.jpg?query#fragment", {"/\xC3\xBC.jpg"}},
        // A raw NUL would name the folder "/x/" at the system call; raw control bytes are no URI.
        {std::string("file:///x/\0y.jpg\nfile:///t\tab.jpg\nfile:///ok.jpg", 48), {"/ok.jpg"}},
        {"", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseUriList(c.text), c.paths) << c.text;

    bool cut = false;
    std::vector<std::string> paths{"kept"};
    EXPECT_FALSE(ParseCopiedFiles("move\nfile:///a.jpg", &cut, &paths));
    EXPECT_EQ(paths, std::vector<std::string>{"kept"});
    ASSERT_TRUE(ParseCopiedFiles("cut\r\nfile:///a.jpg\nhttp://x/b.jpg", &cut, &paths));
    EXPECT_TRUE(cut);
    EXPECT_EQ(paths, std::vector<std::string>{"/a.jpg"});
    ASSERT_TRUE(ParseCopiedFiles("copy", &cut, &paths));
    EXPECT_FALSE(cut);
    EXPECT_TRUE(paths.empty());

    // What we write reads back the same, whatever the bytes of the names.
    const std::vector<std::string> names{"/a b/c#d?e%f.jpg", "/\xC3\xBC/\xE6\x97\xA5.png", "/new\nline.jpg"};
    EXPECT_EQ(ParseUriList(MakeUriList(names)), names);
    ASSERT_TRUE(ParseCopiedFiles(MakeCopiedFiles(names, true), &cut, &paths));
    EXPECT_TRUE(cut);
    EXPECT_EQ(paths, names);
}

TEST(FileListText, FileListBlocksAreBounded)
{
    const std::vector<std::u16string> paths{u"/a.jpg", u"/\u00fc.png"};
    const std::string block = MakeFileListBlock(paths);
    ASSERT_EQ(block.size(), 20u + (7 + 7 + 1) * 2);
    std::vector<std::u16string> read;
    ASSERT_TRUE(ParseFileListBlock(reinterpret_cast<const uint8_t*>(block.data()), block.size(), &read));
    EXPECT_EQ(read, paths);
    // Without its final zeros the list ends with the block.
    ASSERT_TRUE(ParseFileListBlock(reinterpret_cast<const uint8_t*>(block.data()), block.size() - 5, &read));
    EXPECT_EQ(read, (std::vector<std::u16string>{u"/a.jpg", u"/\u00fc.pn"}));
    std::string bad = block;
    bad[0] = 100;  // the list would start past the end
    EXPECT_FALSE(ParseFileListBlock(reinterpret_cast<const uint8_t*>(bad.data()), bad.size(), &read));
    bad = block;
    bad[16] = 0;  // not a wide list
    EXPECT_FALSE(ParseFileListBlock(reinterpret_cast<const uint8_t*>(bad.data()), bad.size(), &read));
    EXPECT_FALSE(ParseFileListBlock(reinterpret_cast<const uint8_t*>(block.data()), 19, &read));

    const char16_t list[] = u"/a\0/b\0\0/c";
    EXPECT_EQ(SplitZeroTerminatedList(list, 10), (std::vector<std::u16string>{u"/a", u"/b"}));
    EXPECT_EQ(SplitZeroTerminatedList(list, 4), (std::vector<std::u16string>{u"/a", u"/"}));
}

// In the process (the offscreen platform's clipboard): a cut pastes as a move and empties the
// clipboard; a list without a drop effect pastes as a copy.
TEST(ClipboardFiles, CutPastesAsAMoveAndEmptiesTheClipboard)
{
    if (std::getenv("QT_QPA_PLATFORM") && std::string(std::getenv("QT_QPA_PLATFORM")) == "xcb")
        GTEST_SKIP() << "the X11 cases below cover the window system's clipboard";
    ASSERT_TRUE(InitUiApplication());
    TempFolder from, to;
    WriteText(from / "a.jpg", "a");
    WriteText(from / "b c.jpg", "b");
    ASSERT_TRUE(PutFilesOnClipboard({from / "a.jpg", from / "b c.jpg"}, true));
    EXPECT_EQ(OfferedDropEffect(), 2u);
    EXPECT_EQ(OfferedFiles().size(), 2u);
    FileOperationResult result;
    ASSERT_TRUE(PasteFilesFromClipboard(to.path(), nullptr, &result));
    EXPECT_EQ(result.done, 2);
    EXPECT_EQ(ReadText(to / "b c.jpg"), "b");
    EXPECT_FALSE(fs::exists(from / "a.jpg"));
    EXPECT_FALSE(PasteFilesFromClipboard(to.path(), nullptr)) << "a second paste found files";

    auto* plain = new QMimeData;
    plain->setData("text/uri-list", QByteArray::fromStdString("file://" + (to / "a.jpg").string() + "\r\n"));
    QGuiApplication::clipboard()->setMimeData(plain);
    EXPECT_EQ(OfferedDropEffect(), 0u);
    ASSERT_TRUE(PasteFilesFromClipboard(from.path(), nullptr, &result));
    EXPECT_EQ(ReadText(from / "a.jpg"), "a");
    EXPECT_EQ(ReadText(to / "a.jpg"), "a") << "a list without a drop effect is a copy";
    EXPECT_FALSE(PutFilesOnClipboard({}, false));
}

TEST(ClipboardFilesUnderX11, OurCopyAndCutReadBackWithXclip)
{
    if (std::string(std::getenv("QT_QPA_PLATFORM") ? std::getenv("QT_QPA_PLATFORM") : "") != "xcb" ||
        !std::getenv("DISPLAY"))
        GTEST_SKIP() << "needs an X server (the ctest entry runs it under Xvfb)";
    if (!album_test::HaveTool("xclip"))
        GTEST_SKIP() << "xclip comes from scripts/install-deps.sh";
    ASSERT_TRUE(InitUiApplication());
    TempFolder folder;
    const fs::path a = folder / "a.jpg", b = folder / "b c \xC3\xBC.jpg";
    const std::string uriA = "file://" + a.string();
    const std::string uriB = "file://" + folder.path().string() + "/b%20c%20%C3%BC.jpg";
    const auto read = [](const char* type) {
        std::string output;
        Pump([&] {
            test_support::BackgroundCommand get(std::string("xclip -selection clipboard -o -t ") + type);
            Pump([&] { return get.done.load(); });
            output = get.output;
            return get.status == 0;
        });
        return output;
    };
    for (const bool cut : {false, true}) {
        SCOPED_TRACE(cut ? "cut" : "copy");
        ASSERT_TRUE(PutFilesOnClipboard({a, b}, cut));
        EXPECT_EQ(read("x-special/gnome-copied-files"), std::string(cut ? "cut" : "copy") + "\n" + uriA + "\n" + uriB);
        EXPECT_EQ(read("text/uri-list"), uriA + "\r\n" + uriB + "\r\n");
        EXPECT_EQ(read("application/x-kde-cutselection"), cut ? "1" : "0");
    }
}

TEST(ClipboardFilesUnderX11, XclipListsPasteHere)
{
    if (std::string(std::getenv("QT_QPA_PLATFORM") ? std::getenv("QT_QPA_PLATFORM") : "") != "xcb" ||
        !std::getenv("DISPLAY"))
        GTEST_SKIP() << "needs an X server (the ctest entry runs it under Xvfb)";
    if (!album_test::HaveTool("xclip"))
        GTEST_SKIP() << "xclip comes from scripts/install-deps.sh";
    ASSERT_TRUE(InitUiApplication());
    TempFolder from, to;
    WriteText(from / "cut.jpg", "cut");
    WriteText(from / "copied.jpg", "copied");
    const struct {
        const char* type;
        std::string text;
        const char* name;
        bool moved;
    } cases[] = {
        {"x-special/gnome-copied-files", "cut\nfile://" + (from / "cut.jpg").string(), "cut.jpg", true},
        {"text/uri-list", "# from a file manager\r\nfile://" + (from / "copied.jpg").string() + "\r\n", "copied.jpg",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        {
            // xclip serves the selection in the background until another owner takes it.
            test_support::BackgroundCommand put(std::string("xclip -selection clipboard -t ") + c.type + " -i", c.text);
            ASSERT_TRUE(Pump([&] { return put.done.load(); }));
        }
        ASSERT_TRUE(Pump([&] { return OfferedFiles().size() == 1; }));
        FileOperationResult result;
        ASSERT_TRUE(PasteFilesFromClipboard(to.path(), nullptr, &result));
        EXPECT_EQ(result.done, 1);
        EXPECT_EQ(ReadText(to / c.name), ReadText(c.moved ? to / c.name : from / c.name));
        EXPECT_EQ(fs::exists(from / c.name), !c.moved);
        EXPECT_TRUE(Pump([&] { return OfferedFiles().empty(); })) << "the paste left the list on the clipboard";
    }
}
}  // namespace clipboard_files_test
