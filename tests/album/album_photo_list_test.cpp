// The album's photo list under real Qt events: the right-click menu and its commands, Delete to
// the trash and Shift+Delete, drops of files from inside and outside the folder, double clicks with
// and without "DbClickForEdit", lossless rotation, folder renames and names left alone.
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>

#include "album/rename_dialog.h"
#include "core/text16.h"
#include "output/batch_dialog.h"
#include "platform/clipboard.h"
#include "photo_list_support.h"
#include "ui/edit_sprite.h"
#include "ui/resource_manager.h"
#include "ui/settings_store.h"
#include "ui/string_prompt.h"
#include "ui/text_format.h"

namespace album_photo_list_test {
namespace {

class AlbumPhotoListTest : public PhotoListTest {
public:
    void SetUp() override
    {
        PhotoListTest::SetUp();
        // Settings and the trash go to the test's own folders.
        std::filesystem::create_directories(home / "config");
        std::filesystem::create_directories(home / "data");
        SaveVariable("XDG_CONFIG_HOME", home / "config");
        SaveVariable("XDG_DATA_HOME", home / "data");
        InputRouterFor(window.get()).SetFocusSprite(list.get(), false);
    }
    void TearDown() override
    {
        for (const auto& [name, value] : saved_)
            value.empty() ? unsetenv(name.c_str()) : setenv(name.c_str(), value.c_str(), 1);
        PhotoListTest::TearDown();
    }
    void SaveVariable(const std::string& name, const std::filesystem::path& value)
    {
        const char* old = std::getenv(name.c_str());
        saved_.emplace_back(name, old ? old : "");
        setenv(name.c_str(), value.c_str(), 1);
    }
    // Closing a message box hands the focus back to the window; a user clicks the list again.
    void FocusList() { InputRouterFor(window.get()).SetFocusSprite(list.get(), false); }
    bool Selected(const std::string& name) { return list->PhotoItem(IndexOf(name))->selected != 0; }
    int MenuRow(int id)
    {
        return list->contextMenu.FindItem(nullptr, id);
    }
    bool MenuEnabled(int id)
    {
        int found = 0;
        bool enabled = false;
        CSMenu* sub = nullptr;
        list->contextMenu.ItemState(MenuRow(id), &found, &enabled, &sub);
        return enabled;
    }
    bool MenuOpen()
    {
        const auto& stack = window->popupStack;
        return std::find(stack.begin(), stack.end(), &list->contextMenu) != stack.end();
    }

    album_test::TempFolder home;

private:
    std::vector<std::pair<std::string, std::string>> saved_;
};

TEST_F(AlbumPhotoListTest, RightClickSelectsAndTheMenuFollowsTheSelection)
{
    for (const char* name : {"a.png", "b.png", "c.png"})
        WritePicture(temp / name, 0xFF336699);
    std::filesystem::create_directory(temp / "sub");
    ShowFolder();
    ClickItem(IndexOf("a.png"));
    ClickItem(IndexOf("b.png"), Qt::ControlModifier);
    ASSERT_TRUE(Selected("a.png") && Selected("b.png"));
    // On a selected item the selection stays.
    ClickItem(IndexOf("b.png"), Qt::NoModifier, Qt::RightButton);
    ASSERT_TRUE(MenuOpen());
    EXPECT_TRUE(Selected("a.png") && Selected("b.png"));
    EXPECT_FALSE(MenuEnabled(kPhotoCmdEdit));
    EXPECT_FALSE(MenuEnabled(kPhotoCmdNoiseReduction));
    EXPECT_TRUE(MenuEnabled(kPhotoCmdHdr));
    EXPECT_TRUE(MenuEnabled(kPhotoCmd3D));
    // The menu's choice runs with the selection: the album page gets both photos in list order.
    list->contextMenu.ChooseItem(MenuRow(kPhotoCmd3D));
    ASSERT_TRUE(WaitPumping([&] {
        Settle();
        return !host.multi.empty();
    }));
    EXPECT_EQ(host.multi[0].first, kPhotoCmd3D);
    EXPECT_EQ(host.multi[0].second, (std::vector<std::filesystem::path>{temp / "a.png", temp / "b.png"}));
    ASSERT_TRUE(WaitPumping([&] {
        Settle();
        return !MenuOpen();
    }));
    // On an unselected item it selects that item alone.
    ClickItem(IndexOf("sub"), Qt::NoModifier, Qt::RightButton);
    EXPECT_TRUE(Selected("sub"));
    EXPECT_FALSE(Selected("a.png") || Selected("b.png"));
    EXPECT_TRUE(MenuEnabled(kPhotoCmdCopy));
    EXPECT_FALSE(MenuEnabled(kPhotoCmdBatch));
}

TEST_F(AlbumPhotoListTest, DeleteAsksThenTrashesAndShiftDeleteDeletesForGood)
{
    for (const char* name : {"a.png", "b.png", "c.png"})
        WritePicture(temp / name, 0xFF336699);
    ShowFolder();
    ClickItem(IndexOf("a.png"));
    // No keeps everything.
    AnswerBox(kMessageNoId);
    Key(Qt::Key_Delete);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].find(u"trash"), std::u16string::npos);
    EXPECT_TRUE(std::filesystem::exists(temp / "a.png"));
    // Yes moves it to the user's trash, where it can be put back.
    FocusList();
    AnswerBox(kMessageYesId);
    Key(Qt::Key_Delete);
    EXPECT_FALSE(std::filesystem::exists(temp / "a.png"));
    EXPECT_TRUE(std::filesystem::exists(home / "data" / "Trash" / "files" / "a.png"));
    EXPECT_EQ(host.refreshes, 1);
    // Shift+Delete asks its own question and deletes for good.
    ShowFolder();
    ClickItem(IndexOf("b.png"));
    AnswerBox(kMessageYesId);
    FocusList();
    HoldKey(Qt::Key_Shift, true);
    Key(Qt::Key_Delete, Qt::ShiftModifier);
    HoldKey(Qt::Key_Shift, false);
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_NE(boxes[2].find(u"for good"), std::u16string::npos);
    EXPECT_FALSE(std::filesystem::exists(temp / "b.png"));
    EXPECT_FALSE(std::filesystem::exists(home / "data" / "Trash" / "files" / "b.png"));
    EXPECT_TRUE(std::filesystem::exists(temp / "c.png"));
    EXPECT_TRUE(answers.items.empty());
}

TEST_F(AlbumPhotoListTest, DropsCopyOnlyOutsideFilesAndLeaveInFolderFilesAlone)
{
    WritePicture(temp / "a.png", 0xFF112233);
    const std::string before = album_test::ReadText(temp / "a.png");
    album_test::TempFolder outside;
    WritePicture(outside / "b.png", 0xFF445566);
    album_test::WriteText(outside / "notes.txt", "not a photo");
    ShowFolder();
    // A real drop on the list: the window hands it to the sprite under the point.
    DroppedFiles drop;
    drop.point = ItemCentre(0);
    drop.files = {temp / "a.png", outside / "b.png", outside / "notes.txt"};
    window->host().SendMessage(WM_DROPFILES, reinterpret_cast<uint64_t>(&drop), 0);
    Settle();
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(temp.path()))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a.png", "b.png"}));  // no "a (2).png"
    EXPECT_EQ(album_test::ReadText(temp / "a.png"), before);
    EXPECT_TRUE(std::filesystem::exists(outside / "b.png"));  // copied: not both on fixed volumes
    // Between fixed volumes a drop moves.
    host.volumes = {{"/", u"", kVolumeFixed}};
    WritePicture(outside / "c.png", 0xFF778899);
    list->DropFiles({outside / "c.png"});
    EXPECT_TRUE(std::filesystem::exists(temp / "c.png"));
    EXPECT_FALSE(std::filesystem::exists(outside / "c.png"));
}

// The drop acts only when one dropped path lies outside the shown folder and its subfolders, and
// then takes every photo not already in the folder. "Inside" goes by whole names, exactly.
TEST_F(AlbumPhotoListTest, ADropActsOnlyWhenSomethingComesFromOutsideTheFolder)
{
    const std::filesystem::path root = temp / "drops";
    const std::filesystem::path target = root / "photos";
    host.folder = target;
    struct Case {
        const char* what;
        std::vector<std::string> dropped;  // relative to root
        std::vector<std::string> after;    // the target's tree afterwards
    };
    const std::vector<std::string> untouched{"a.png", "sub", "sub/s.png"};
    const Case cases[] = {
        {"the target's own photo", {"photos/a.png"}, untouched},
        {"a subfolder's photo", {"photos/sub/s.png"}, untouched},
        {"own and subfolder photos", {"photos/a.png", "photos/sub/s.png"}, untouched},
        {"one photo from elsewhere takes the subfolder's along",
         {"photos/a.png", "photos/sub/s.png", "elsewhere/b.png"},
         {"a.png", "b.png", "s.png", "sub", "sub/s.png"}},
        {"a file of any kind from elsewhere", {"photos/sub/s.png", "elsewhere/notes.txt"},
         {"a.png", "s.png", "sub", "sub/s.png"}},
        {"a folder whose name begins with the target's", {"photos2/p.png"}, {"a.png", "p.png", "sub", "sub/s.png"}},
        {"a folder whose name differs in case", {"Photos/c.png"}, {"a.png", "c.png", "sub", "sub/s.png"}},
    };
    for (const Case& c : cases) {
        std::filesystem::remove_all(root);
        for (const char* folder : {"photos/sub", "photos2", "Photos", "elsewhere"})
            std::filesystem::create_directories(root / folder);
        for (const char* photo : {"photos/a.png", "photos/sub/s.png", "photos2/p.png", "Photos/c.png", "elsewhere/b.png"})
            WritePicture(root / photo, 0xFF336699);
        album_test::WriteText(root / "elsewhere" / "notes.txt", "not a photo");
        std::vector<std::filesystem::path> dropped;
        for (const std::string& name : c.dropped)
            dropped.push_back(root / name);
        list->DropFiles(dropped);
        std::vector<std::string> after;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(target))
            after.push_back(entry.path().lexically_relative(target).string());
        std::sort(after.begin(), after.end());
        EXPECT_EQ(after, c.after) << c.what;
        EXPECT_TRUE(std::filesystem::exists(root / "photos" / "sub" / "s.png")) << c.what;
    }
    EXPECT_TRUE(boxes.empty()) << Utf16ToUtf8(boxes.front());
}

TEST_F(AlbumPhotoListTest, DoubleClickOpensOrWithTheSettingEditsTheSelection)
{
    for (const char* name : {"a.png", "b.png"})
        WritePicture(temp / name, 0xFF336699);
    ShowFolder();
    const POINT at = ItemCentre(IndexOf("b.png"));
    auto doubleClick = [&](Qt::KeyboardModifiers modifiers) {
        QMouseEvent event(QEvent::MouseButtonDblClick, QPointF(at.x, at.y), QPointF(at.x, at.y), Qt::LeftButton,
                          Qt::LeftButton, modifiers);
        QCoreApplication::sendEvent(native, &event);
        clock.now += 400;
        Settle();
    };
    doubleClick(Qt::NoModifier);
    EXPECT_EQ(host.opened, std::vector<int>{IndexOf("b.png")});
    // With "DbClickForEdit" and one photo selected, the double click edits it: no batch dialog.
    ASSERT_TRUE(WriteSettingDword("Editor", "DbClickForEdit", 1));
    {
        size_t batchEntries = 0;
        ScriptedResponder noBatch;
        noBatch.When([&] { return dynamic_cast<CBatchDlg*>(TopDialog()) != nullptr; },
                     [&] {
                         batchEntries = dynamic_cast<CBatchDlg*>(TopDialog())->entries.size();
                         TopDialog()->EndDialog(2);
                     });
        ClickItem(IndexOf("b.png"));
        doubleClick(Qt::NoModifier);
        EXPECT_TRUE(list->PhotoItem(IndexOf("b.png"))->selected);
        EXPECT_EQ(batchEntries, 0u) << "one photo went to the batch dialog";
        EXPECT_EQ(host.opened.size(), 1u);
    }
    // With two photos selected, the double click opens the batch dialog with both.
    ClickItem(IndexOf("a.png"));
    ClickItem(IndexOf("b.png"), Qt::ControlModifier);
    size_t entries = 0;
    script->AtDepth(1, [&] {
        if (auto* batch = dynamic_cast<CBatchDlg*>(TopDialog())) {
            entries = batch->entries.size();
            batch->EndDialog(2);
        }
    });
    HoldKey(Qt::Key_Control, true);
    doubleClick(Qt::ControlModifier);
    HoldKey(Qt::Key_Control, false);
    ASSERT_TRUE(WaitPumping([&] {
        Settle();
        return script->Done();
    })) << "no batch dialog opened";
    EXPECT_EQ(entries, 2u);
    EXPECT_EQ(host.opened.size(), 1u);
}

TEST_F(AlbumPhotoListTest, RotationTurnsJpegsOnlyAndSaysSo)
{
    if (!album_test::HaveTool("convert"))
        GTEST_SKIP() << "ImageMagick is missing";
    ASSERT_EQ(std::system(("convert -size 64x48 xc:red " + album_test::Quote((temp / "r.jpg").string())).c_str()), 0);
    WritePicture(temp / "p.png", 0xFF336699);
    ShowFolder();
    ClickItem(IndexOf("r.jpg"));
    ClickItem(IndexOf("p.png"), Qt::ControlModifier);
    AnswerBox(1);
    list->RunCommand(kPhotoCmdRotateLeft);
    ImageMetadata turned;
    ASSERT_TRUE(turned.ReadFromFile(temp / "r.jpg"));
    EXPECT_EQ(turned.width, 48);
    EXPECT_EQ(turned.height, 64);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].find(u"JPEG"), std::u16string::npos);
}

// A photo that a lossless turn leaves as it was is named with the reason, one box for each reason,
// by "Rotate as the camera says" as by a single turn: a write-protected photo, and a photo of 4:2:0
// chroma whose height is not a whole number of its 16-pixel blocks (as a camera's 3000 is not) under
// Orientation 6, whose quarter turn clockwise would move that edge. Under Orientation 8 the same
// photo turns anticlockwise, which moves only its whole right edge.
TEST_F(AlbumPhotoListTest, PhotosATurnLeavesAsTheyWereAreNamedWithTheReason)
{
    if (!album_test::HaveTool("convert") || !album_test::HaveTool("exiftool"))
        GTEST_SKIP() << "ImageMagick or exiftool is missing";
    const auto camera = [&](const std::string& name, int height, int orientation) {
        const std::string file = album_test::Quote((temp / name).string());
        const std::string make = "convert -size 64x" + std::to_string(height) +
                                 " gradient:red-blue -sampling-factor 2x2 " + file +
                                 " && exiftool -q -overwrite_original -n -Orientation=" +
                                 std::to_string(orientation) + " " + file;
        ASSERT_EQ(std::system(make.c_str()), 0) << make;
    };
    camera("sideways.jpg", 40, 6);
    camera("other way.jpg", 40, 8);
    camera("whole.jpg", 48, 6);
    camera("locked.jpg", 48, 6);
    ASSERT_EQ(chmod((temp / "locked.jpg").c_str(), 0444), 0);
    const std::string sideways = album_test::ReadText(temp / "sideways.jpg");
    const std::string locked = album_test::ReadText(temp / "locked.jpg");
    const auto told = [](const char16_t* key, const char16_t* name) { return Resources.Text(key) + std::u16string(u"\n") + name; };
    const auto size = [&](const std::string& name) {
        ImageMetadata record;
        EXPECT_TRUE(record.ReadFromFile(temp / name)) << name;
        return std::make_pair(int{record.width}, int{record.height});
    };
    ShowFolder();

    AnswerBox(1);
    AnswerBox(1);
    list->RunCommand(kPhotoCmdRotateAsExif);
    EXPECT_TRUE(script->Done());
    EXPECT_EQ(boxes, (std::vector<std::u16string>{told(u"llrWriteProtected", u"locked"),
                                                  told(u"llrEdgeBlocks", u"sideways")}));
    EXPECT_EQ(album_test::ReadText(temp / "sideways.jpg"), sideways);
    EXPECT_EQ(album_test::ReadText(temp / "locked.jpg"), locked);
    EXPECT_EQ(size("other way.jpg"), std::make_pair(40, 64));
    EXPECT_EQ(size("whole.jpg"), std::make_pair(48, 64));

    boxes.clear();
    ClickItem(IndexOf("locked.jpg"));
    AnswerBox(1);
    list->RunCommand(kPhotoCmdRotateRight);
    EXPECT_EQ(boxes, std::vector<std::u16string>{told(u"llrWriteProtected", u"locked")});
    EXPECT_EQ(album_test::ReadText(temp / "locked.jpg"), locked);
}

TEST_F(AlbumPhotoListTest, FolderRenamesKeepToOneNameAndLeaveTheParentEntryAlone)
{
    std::filesystem::create_directory(temp / "trip");
    ShowFolder(true);
    ClickItem(IndexOf(".."));
    AnswerBox(1);
    list->RunCommand(kPhotoCmdRename);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].find(u".."), std::u16string::npos);
    // A change of letter case is a real rename here.
    ClickItem(IndexOf("trip"));
    script->AtDepth(1, [&] {
        auto* prompt = dynamic_cast<CSStringDialog*>(TopDialog());
        ASSERT_NE(prompt, nullptr);
        dynamic_cast<CEditSprite*>(prompt->GetControl(kStringPromptEditId))->SetText(u"Trip");
        prompt->OnOK();
    });
    FocusList();
    Key(Qt::Key_F2);
    EXPECT_TRUE(std::filesystem::is_directory(temp / "Trip"));
    EXPECT_FALSE(std::filesystem::exists(temp / "trip"));
    EXPECT_EQ(host.refreshes, 1);
}

// A folder's new name typed past 31 characters is taken whole. A name that is not one name, or
// that the disk cannot hold, is told while the prompt stays open with what was typed, so that the
// next keys mend it; the folder keeps its name until a good one comes.
TEST_F(AlbumPhotoListTest, FolderRenameTakesALongNameWholeAndKeepsThePromptAfterItsMessage)
{
    std::filesystem::create_directory(temp / "trip");
    ShowFolder(true);
    ClickItem(IndexOf("trip"));
    const auto field = [this] {
        CDialogSprite* prompt = TopDialog();
        return prompt ? dynamic_cast<CEditSprite*>(prompt->GetControl(kStringPromptEditId)) : nullptr;
    };
    const auto type = [this](const QString& text) {
        for (const QChar c : text) {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
            QCoreApplication::sendEvent(native, &press);
            QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
            QCoreApplication::sendEvent(native, &release);
            clock.now += 200;
        }
    };
    // Posted, so that the message box it may open runs its loop from the event queue.
    const auto postReturn = [this] {
        QCoreApplication::postEvent(native, new QKeyEvent(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, "\r"));
        QCoreApplication::postEvent(native, new QKeyEvent(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier, "\r"));
    };
    const std::u16string tooLong(130, u'ä');  // 260 bytes
    const QString wanted = "Holiday photos from the summer of 2025";
    std::vector<std::u16string> kept;
    script->AtDepth(1, [&] {
        ASSERT_NE(field(), nullptr);
        field()->SetText(u"");
        type("a/b");
        postReturn();
    });
    AnswerBox(1);
    script->AtDepth(1, [&] {
        ASSERT_NE(field(), nullptr);
        kept.push_back(field()->GetTextPointer());
        field()->SetText(tooLong.c_str());
        postReturn();
    });
    AnswerBox(1);
    script->AtDepth(1, [&] {
        ASSERT_NE(field(), nullptr);
        kept.push_back(field()->GetTextPointer());
        field()->SetText(u"");
        type(wanted);
        postReturn();
    });
    FocusList();
    Key(Qt::Key_F2);
    ASSERT_TRUE(script->Done());
    EXPECT_EQ(kept, (std::vector<std::u16string>{u"a/b", tooLong}));
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0], std::u16string(Resources.Text(u"AlbumFolderNameBad")));
    EXPECT_EQ(boxes[1], FormatText(Resources.Text(u"AlbumFolderNameLong"), {255, 260}));
    EXPECT_TRUE(std::filesystem::is_directory(temp / wanted.toStdString()));
    EXPECT_FALSE(std::filesystem::exists(temp / "trip"));
    EXPECT_EQ(host.refreshes, 1);
}

// F2 then OK on a name left alone renames nothing, however long the name: its field holds it whole
// rather than cutting it to the field's size and handing back another name ("<197 p>..").
TEST_F(AlbumPhotoListTest, ANameLeftAloneRenamesNothingHoweverLong)
{
    const struct {
        std::string name;
        bool folder;
    } cases[] = {
        {std::string(199, 'p') + ".png", false},
        {std::string(200, 'q') + ".png", false},
        {std::string(251, 'r') + ".png", false},  // the longest a file system takes
        {std::string(31, 'f'), true},
        {std::string(60, 'g'), true},
    };
    std::set<std::string> names;
    for (const auto& c : cases) {
        if (c.folder)
            std::filesystem::create_directory(temp / c.name);
        else
            WritePicture(temp / c.name, 0xFF336699);
        names.insert(c.name);
    }
    ShowFolder();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.size());
        ClickItem(IndexOf(c.name));
        std::u16string shown;
        script->AtDepth(1, [&] {
            CDialogSprite* dialog = TopDialog();
            ASSERT_NE(dialog, nullptr);
            auto* field = dynamic_cast<CEditSprite*>(dialog->GetControl(c.folder ? kStringPromptEditId : kRenameNameEditId));
            ASSERT_NE(field, nullptr);
            shown = field->GetTextPointer();
            ClickAt(dialog->GetControl(1), {5, 5});
        });
        FocusList();
        Key(Qt::Key_F2);
        ASSERT_TRUE(script->Done());
        EXPECT_EQ(shown, Utf8ToUtf16(std::filesystem::path(c.name).stem().string()));
        std::set<std::string> now;
        for (const auto& entry : std::filesystem::directory_iterator(temp.path()))
            now.insert(entry.path().filename().string());
        EXPECT_EQ(now, names);
        EXPECT_TRUE(boxes.empty());
    }
}


// Takes from this thread, while it lives, the rights by which root reads and looks into any
// folder, so that a folder's mode stops a test run as root as it stops a user; the thread keeps
// them in reserve and has them back afterwards. Does nothing for another user.
class WithoutRootsReadRights {
public:
    WithoutRootsReadRights()
    {
        if (::syscall(SYS_capget, &header_, saved_) != 0)
            return;
        __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
        reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        dropped_ = ::syscall(SYS_capset, &header_, reduced) == 0;
    }
    ~WithoutRootsReadRights()
    {
        if (dropped_)
            ::syscall(SYS_capset, &header_, saved_);
    }
    WithoutRootsReadRights(const WithoutRootsReadRights&) = delete;
    WithoutRootsReadRights& operator=(const WithoutRootsReadRights&) = delete;

private:
    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved_[2] = {};
    bool dropped_ = false;
};

// Cut takes folders as copy does, and a paste moves them. A folder that cannot be read can be
// neither copied nor moved elsewhere: Ctrl+X and Ctrl+C with it selected say so, naming it, and
// the clipboard keeps what it held, so a paste still gives that.
TEST_F(AlbumPhotoListTest, CutTakesFoldersAndAFolderThatCannotBeReadIsToldAndLeavesTheClipboard)
{
    WritePicture(temp / "a.png", 0xFF112233);
    std::filesystem::create_directory(temp / "trip");
    WritePicture(temp / "trip" / "b.png", 0xFF445566);
    std::filesystem::create_directory(temp / "locked");
    WritePicture(temp / "locked" / "c.png", 0xFF778899);
    ShowFolder();
    album_test::TempFolder held;
    WritePicture(held / "held.png", 0xFF102030);
    ASSERT_TRUE(PutClipboardFileList({PathToUtf16(held / "held.png")}, false));
    ASSERT_EQ(chmod((temp / "locked").c_str(), 0), 0);
    ClickItem(IndexOf("locked"));
    ClickItem(IndexOf("a.png"), Qt::ControlModifier);
    const std::u16string told =
        Resources.Text(u"clipFolderUnreadable") + std::u16string(u"\nlocked: ") + Utf8ToUtf16(std::strerror(EACCES));
    for (const int key : {Qt::Key_X, Qt::Key_C}) {
        SCOPED_TRACE(key == Qt::Key_X ? "cut" : "copy");
        boxes.clear();
        AnswerBox(1);
        FocusList();
        {
            WithoutRootsReadRights asAUser;
            ControlKey(key);
        }
        EXPECT_EQ(boxes, std::vector<std::u16string>{told});
        std::vector<std::u16string> offered;
        ASSERT_TRUE(ReadClipboardFilePaths(&offered));
        EXPECT_EQ(offered, std::vector<std::u16string>{PathToUtf16(held / "held.png")});
        EXPECT_EQ(ReadClipboardDropEffect(), 1);
    }
    ASSERT_EQ(chmod((temp / "locked").c_str(), 0700), 0);

    // A readable folder and a photo cut, then pasted into another folder shown by the album.
    boxes.clear();
    ClickItem(IndexOf("trip"));
    ClickItem(IndexOf("a.png"), Qt::ControlModifier);
    FocusList();
    ControlKey(Qt::Key_X);
    std::vector<std::u16string> offered;
    ASSERT_TRUE(ReadClipboardFilePaths(&offered));
    EXPECT_EQ(offered, (std::vector<std::u16string>{PathToUtf16(temp / "trip"), PathToUtf16(temp / "a.png")}));
    EXPECT_EQ(ReadClipboardDropEffect(), 2);
    album_test::TempFolder other;
    host.folder = other.path();
    FocusList();
    ControlKey(Qt::Key_V);
    EXPECT_TRUE(std::filesystem::exists(other / "trip" / "b.png"));
    EXPECT_TRUE(std::filesystem::exists(other / "a.png"));
    EXPECT_FALSE(std::filesystem::exists(temp / "trip"));
    EXPECT_FALSE(std::filesystem::exists(temp / "a.png"));
    EXPECT_TRUE(boxes.empty());
}

TEST_F(AlbumPhotoListTest, CopyPasteAndDragOutCarryTheSelectedFiles)
{
    WritePicture(temp / "a.png", 0xFF112233);
    WritePicture(temp / "b.png", 0xFF445566);
    std::filesystem::create_directory(temp / "sub");
    ShowFolder();
    ClickItem(IndexOf("a.png"));
    ClickItem(IndexOf("sub"), Qt::ControlModifier);
    FocusList();
    ControlKey(Qt::Key_C);
    std::vector<std::u16string> offered;
    ASSERT_TRUE(ReadClipboardFilePaths(&offered));
    EXPECT_EQ(offered, (std::vector<std::u16string>{PathToUtf16(temp / "sub"), PathToUtf16(temp / "a.png")}));
    // Pasted into another folder shown by the album.
    album_test::TempFolder other;
    host.folder = other.path();
    FocusList();
    ControlKey(Qt::Key_V);
    EXPECT_TRUE(std::filesystem::exists(other / "a.png"));
    EXPECT_TRUE(std::filesystem::is_directory(other / "sub"));
    EXPECT_EQ(host.refreshes, 1);
    // Pressing on a selected photo and moving drags the selected files out (files only).
    std::vector<std::filesystem::path> dragged;
    list->startDrag = [&](const std::vector<std::filesystem::path>& files) { dragged = files; };
    const POINT from = ItemCentre(IndexOf("a.png"));
    SendMouse(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::NoModifier);
    QMouseEvent move(QEvent::MouseMove, QPointF(from.x + 12, from.y + 3), QPointF(from.x + 12, from.y + 3), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(native, &move);
    SendMouse(QEvent::MouseButtonRelease, {from.x + 12, from.y + 3}, Qt::LeftButton, Qt::NoModifier);
    Settle();
    EXPECT_EQ(dragged, std::vector<std::filesystem::path>{temp / "a.png"});
}

}  // namespace
}  // namespace album_photo_list_test
