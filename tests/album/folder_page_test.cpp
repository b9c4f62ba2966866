// The folder page under real Qt events over a private tree and fake volumes: going to a path, the
// history, what the album page is told, volumes coming and going, drops on a row, new folders and
// the path bar.
#include <QCoreApplication>
#include <QDropEvent>

#include <sys/stat.h>

#include "folder_page_support.h"

namespace folder_page_test {
namespace {

std::vector<std::filesystem::path> EntryPaths(const std::vector<FolderEntry>& entries)
{
    std::vector<std::filesystem::path> paths;
    for (const FolderEntry& entry : entries)
        paths.push_back(entry.path);
    return paths;
}

}  // namespace

TEST_F(FolderPageTest, StartOpensTheStoredFolderAndTellsTheAlbumWhatItHolds)
{
    Write(fixed / "Photos" / "raw.nef");
    // What a writer stopped in the middle left: hidden, named like a photo, and no photo.
    Write(fixed / "P" / ".c.jpg.partial-4321-99-abcd0123.jpg");
    // Neither listed nor counted: a sidecar, a hidden photo, a pipe named like a photo.
    Write(fixed / "Photos" / "._a.jpg");
    Write(fixed / "Photos" / ".hidden.jpg");
    ASSERT_EQ(::mkfifo((fixed / "Photos" / "pipe.jpg").c_str(), 0600), 0);
    OpenPage();
    ASSERT_NE(page->currentNode, nullptr);
    EXPECT_EQ(page->CurrentFolder(), fixed / "Photos");
    EXPECT_EQ(watcher.Folder(), fixed / "Photos");
    ASSERT_EQ(host.chosen.size(), 1u);
    const std::vector<std::filesystem::path> expected = {fixed / "Photos" / "..", fixed / "Photos" / "a.jpg",
                                                         fixed / "Photos" / "b.JPG", fixed / "Photos" / "raw.nef"};
    EXPECT_EQ(EntryPaths(host.lastEntries), expected);
    EXPECT_EQ(host.lastEntries[0].type, kFolderEntryType);
    EXPECT_NE(host.lastEntries[1].type, kFolderEntryType);
    // Drives come in the volume list's order, labelled with name and mount point; the folders are
    // sorted by name and hidden ones left out.
    ASSERT_EQ(page->root.children.size(), 3u);
    EXPECT_EQ(*page->root.children[0]->text, u"System (" + PathToUtf16(fixed) + u")");
    EXPECT_EQ(*page->root.children[2]->text, PathToUtf16(temp / "net"));
    std::vector<std::u16string> names;
    for (CTreeNode* child : page->root.children[0]->children)
        names.push_back(*child->text);
    EXPECT_EQ(names, (std::vector<std::u16string>{u"media", u"P", u"Photos", u"Photos 2", u"Q", u"R", u"S"}));
    auto* photos = static_cast<CFolderNode*>(page->currentNode);
    EXPECT_EQ(photos->imageCount, 3);
    EXPECT_EQ(photos->icon, page->icons.images[kFolderIconWithImages]);
    auto* p = static_cast<CFolderNode*>(page->root.children[0]->children[1]);
    ASSERT_EQ(*p->text, u"P");
    EXPECT_EQ(p->imageCount, 0);
    EXPECT_EQ(p->icon, page->icons.images[kFolderIconFolder]);
    // Network volumes show no icon; the others their kind's.
    EXPECT_EQ(page->root.children[1]->icon, page->icons.images[kFolderIconRemovableDrive]);
    EXPECT_EQ(page->root.children[2]->icon, nullptr);
    // The start folder is kept as the user would type it.
    EXPECT_EQ(AppData().config.root, PathToUtf16(fixed / "Photos"));
}

TEST_F(FolderPageTest, AStoredFolderThatIsGoneOpensNoFolder)
{
    AppData().config.root = PathToUtf16(fixed / "gone");
    OpenPage();
    EXPECT_EQ(page->currentNode, nullptr);
    EXPECT_TRUE(host.chosen.empty());
    EXPECT_EQ(page->pathBar.visible.load(), 0);
}

// A path without its final '/' names the folder, never a sibling whose name only begins with it.
TEST_F(FolderPageTest, GoingToAPathFindsTheFolderNotASiblingWithALongerName)
{
    OpenPage();
    ASSERT_TRUE(Go(fixed / "Photos 2"));
    ASSERT_TRUE(Go(fixed / "Photos"));
    EXPECT_EQ(page->CurrentFolder(), fixed / "Photos");
    ASSERT_TRUE(Go(PathFromUtf16(PathToUtf16(fixed / "Photos 2") + u"/")));
    EXPECT_EQ(page->CurrentFolder(), fixed / "Photos 2");
    // The volume whose mount point is the longest match holds a path.
    ASSERT_TRUE(Go(stick / "Trip"));
    EXPECT_EQ(page->currentNode->parent, page->root.children[1]);
    EXPECT_FALSE(Go(fixed / "nowhere"));
    EXPECT_FALSE(Go(fixed / "Photos" / "a.jpg"));
    EXPECT_FALSE(Go(temp / "outside"));
    EXPECT_EQ(page->CurrentFolder(), stick / "Trip");
}

TEST_F(FolderPageTest, HistoryKeepsItsExactRules)
{
    OpenPage();
    const auto history = [&] { return page->History(); };
    ClickRow(RowOf(fixed / "P"));
    ClickRow(RowOf(fixed / "Q"));
    ClickRow(RowOf(fixed / "R"));
    ASSERT_EQ(history(), (std::vector<std::filesystem::path>{fixed / "Photos", fixed / "P", fixed / "Q", fixed / "R"}));
    ClickSprite(&page->back);
    // Backspace in the tree goes back like the button.
    page->tree.OnKeyDown(VK_BACK, 1, 0);
    Settle();
    EXPECT_EQ(page->CurrentFolder(), fixed / "P");
    EXPECT_EQ(page->HistoryIndex(), 1);
    ClickRow(RowOf(fixed / "S"));
    EXPECT_EQ(history(), (std::vector<std::filesystem::path>{fixed / "Photos", fixed / "P", fixed / "S"}));
    EXPECT_EQ(page->HistoryIndex(), 2);
    // Back, then forward, returns to S without a new record.
    ClickSprite(&page->back);
    EXPECT_EQ(page->CurrentFolder(), fixed / "P");
    EXPECT_EQ(page->forward.enabled.load(), 1);
    ClickSprite(&page->forward);
    EXPECT_EQ(page->CurrentFolder(), fixed / "S");
    EXPECT_EQ(history().size(), 3u);
    EXPECT_EQ(page->forward.enabled.load(), 0);
    // Choosing the folder of the last record from the start jumps to the end.
    ClickSprite(&page->back);
    ClickSprite(&page->back);
    EXPECT_EQ(page->HistoryIndex(), 0);
    ClickRow(RowOf(fixed / "S"));
    EXPECT_EQ(page->HistoryIndex(), 2);
    EXPECT_EQ(history().size(), 3u);
    // Up goes to the parent folder, and never above a volume.
    ClickSprite(&page->up);
    EXPECT_EQ(page->CurrentFolder(), fixed);
    EXPECT_EQ(page->up.enabled.load(), 0);
    EXPECT_EQ(host.chosen.back(), fixed);
    EXPECT_TRUE(host.lastEntries.empty() || host.lastEntries[0].path.filename() != "..");
}

TEST_F(FolderPageTest, CollapsingAnAncestorMakesItTheCurrentFolder)
{
    OpenPage();
    ASSERT_TRUE(Go(stick / "Trip"));
    CTreeNode* drive = page->root.children[1];
    ASSERT_EQ(drive->expanded, 1);
    page->tree.ToggleExpand(page->tree.RowOfNode(drive));
    Settle();
    EXPECT_EQ(page->CurrentFolder(), stick);
    EXPECT_EQ(page->tree.RowCount(), static_cast<int>(page->tree.rows.size()));
}

TEST_F(FolderPageTest, VolumesComingAndGoingKeepTheTreeAndTheBarSafe)
{
    OpenPage();
    ASSERT_TRUE(Go(fixed / "P"));
    ASSERT_TRUE(Go(fixed / "Q"));
    // A stick going while the folder shown lies elsewhere: it stays, the history starts again.
    volumes.Change({volumes.list[0], volumes.list[2]});
    Settle();
    EXPECT_EQ(page->root.children.size(), 2u);
    EXPECT_EQ(page->CurrentFolder(), fixed / "Q");
    EXPECT_EQ(page->History(), std::vector<std::filesystem::path>{fixed / "Q"});
    EXPECT_EQ(page->pathBar.visible.load(), 1);
    // A volume arriving is listed.
    const std::filesystem::path card = temp / "card";
    std::filesystem::create_directories(card / "DCIM");
    std::filesystem::create_directories(card / "MISC");
    volumes.Change({volumes.list[0], volumes.list[1], {card, u"CARD", kVolumeRemovable}});
    Settle();
    ASSERT_EQ(page->root.children.size(), 3u);
    ASSERT_TRUE(Go(card / "DCIM"));
    // The sibling menu of the folder's tag is open when its volume goes, and its choice comes late.
    page->pathBar.OpenSiblingMenu(0, page->currentNode);
    ASSERT_NE(page->pathBar.MenuParent(), nullptr);
    std::filesystem::remove_all(card);
    volumes.Change({volumes.list[0], volumes.list[1]});
    Settle();
    EXPECT_EQ(page->pathBar.MenuParent(), nullptr);
    PostSpriteMessage(&page->pathBar, SM_MENU_CHOICE, 1, 0, &page->pathBar.menu);
    Settle();
    EXPECT_EQ(page->currentNode, nullptr);
    EXPECT_EQ(page->pathBar.visible.load(), 0);
    EXPECT_TRUE(page->History().empty());
    EXPECT_EQ(page->root.children.size(), 2u);
}

TEST_F(FolderPageTest, DropsOnARowTakeImageFilesOnly)
{
    OpenPage();
    const std::filesystem::path outside = temp / "outside";
    std::filesystem::create_directories(outside);
    Write(outside / "new.jpg", "new");
    Write(outside / "note.txt", "text");
    Write(fixed / "Photos" / "here.jpg", "here");
    volumes.list.push_back({outside, u"", kVolumeFixed});
    const int row = RowOf(fixed / "Photos");
    ASSERT_GE(row, 0);
    POINT at;
    page->tree.PointToWindow(&at, {60, row * page->tree.rowHeight.load() + 5});
    // A real drop of a list of files (text/uri-list): a JPEG, a text file, a folder, and a photo
    // already in the folder.
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(QString::fromStdString((outside / "new.jpg").string())),
                  QUrl::fromLocalFile(QString::fromStdString((outside / "note.txt").string())),
                  QUrl::fromLocalFile(QString::fromStdString(outside.string())),
                  QUrl::fromLocalFile(QString::fromStdString((fixed / "Photos" / "here.jpg").string()))});
    QDropEvent drop(QPointF(at.x, at.y), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(native, &drop);
    Settle();
    // Between fixed volumes a photo is moved.
    EXPECT_TRUE(std::filesystem::exists(fixed / "Photos" / "new.jpg"));
    EXPECT_FALSE(std::filesystem::exists(outside / "new.jpg"));
    EXPECT_FALSE(std::filesystem::exists(fixed / "Photos" / "note.txt"));
    EXPECT_TRUE(std::filesystem::exists(outside / "note.txt"));
    EXPECT_FALSE(std::filesystem::exists(fixed / "Photos" / "here (2).jpg"));
    EXPECT_EQ(album_test::ReadText(fixed / "Photos" / "here.jpg"), "here");
    // From a stick it is copied; a name that exists is not replaced unasked.
    Write(fixed / "Photos" / "c.jpg", "mine");
    DroppedFiles fromStick{at, {stick / "Trip" / "c.jpg"}};
    window->host().SendMessage(WM_DROPFILES, reinterpret_cast<uint64_t>(&fromStick), 0);
    EXPECT_EQ(answers.questions, 1);
    EXPECT_EQ(album_test::ReadText(fixed / "Photos" / "c.jpg"), "mine");
    EXPECT_TRUE(std::filesystem::exists(stick / "Trip" / "c.jpg"));
    std::filesystem::remove(fixed / "Photos" / "c.jpg");
    window->host().SendMessage(WM_DROPFILES, reinterpret_cast<uint64_t>(&fromStick), 0);
    EXPECT_TRUE(std::filesystem::exists(fixed / "Photos" / "c.jpg"));
    EXPECT_TRUE(std::filesystem::exists(stick / "Trip" / "c.jpg"));
}

TEST_F(FolderPageTest, NewFolderTakesOneNameAndSaysWhatFailed)
{
    OpenPage();
    std::vector<std::u16string> messages;
    ScriptedResponder script;
    script.AtDepth(1, [&] { AnswerPrompt(u"../escape"); })
        .AtDepth(2, [&] { messages.push_back(TakeMessage()); })
        .When([&] { return ModalDialogDepth.load() == 1 && dynamic_cast<CSStringDialog*>(TopDialog()); },
              [&] { AnswerPrompt(u"Made"); });
    ClickSprite(&page->newFolder);
    EXPECT_TRUE(script.Done());
    EXPECT_TRUE(std::filesystem::is_directory(fixed / "Photos" / "Made"));
    EXPECT_FALSE(std::filesystem::exists(fixed / "escape"));
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], FolderText(u"badfoldername"));
    EXPECT_GE(host.relists, 1);
    ASSERT_EQ(page->currentNode->children.size(), 1u);
    EXPECT_EQ(*page->currentNode->children[0]->text, u"Made");
    // A name that is taken is told, and so is a folder that went away meanwhile.
    ScriptedResponder again;
    const auto boxOpen = [&] { return dynamic_cast<CSMessageDlg*>(TopDialog()) != nullptr; };
    again.AtDepth(1, [&] { AnswerPrompt(u"Made"); }).When(boxOpen, [&] { messages.push_back(TakeMessage()); });
    page->NewFolder();
    std::filesystem::remove_all(fixed / "Photos");
    ScriptedResponder gone;
    gone.AtDepth(1, [&] { AnswerPrompt(u"Other"); }).When(boxOpen, [&] { messages.push_back(TakeMessage()); });
    page->NewFolder();
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[1], FolderText(u"newfolderexists"));
    EXPECT_NE(messages[2].find(u"could not be made"), std::u16string::npos);
    EXPECT_FALSE(std::filesystem::exists(fixed / "Photos"));
}

// A folder renamed from outside, the shown one or one above it, is followed: the nodes take the new
// names, and the history, the start folder, the watcher and the album with them. One deleted is
// told gone and stays chosen; made again, it is told back.
TEST_F(FolderPageTest, AShownFolderRenamedFromOutsideIsFollowedAndOneDeletedIsToldGone)
{
    OpenPage();
    std::filesystem::create_directories(fixed / "Photos" / "Trip" / "Day");
    Write(fixed / "Photos" / "Trip" / "Day" / "d.jpg");
    ASSERT_TRUE(Go(fixed / "Q"));
    ASSERT_TRUE(Go(fixed / "Photos" / "Trip" / "Day"));
    const struct {
        const char* what;
        std::filesystem::path from, to, shown;
    } cases[] = {
        {"a folder above it", fixed / "Photos" / "Trip", fixed / "Photos" / "Journey",
         fixed / "Photos" / "Journey" / "Day"},
        {"the shown folder", fixed / "Photos" / "Journey" / "Day", fixed / "Photos" / "Journey" / "Night",
         fixed / "Photos" / "Journey" / "Night"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::rename(c.from, c.to);
        page->OnFolderChanged();
        Settle();
        EXPECT_EQ(page->CurrentFolder(), c.shown);
        ASSERT_FALSE(host.chosen.empty());
        EXPECT_EQ(host.chosen.back(), c.shown);
        ASSERT_EQ(host.lastEntries.size(), 2u);  // "..", d.jpg
        EXPECT_EQ(host.lastEntries[1].path, c.shown / "d.jpg");
        EXPECT_EQ(page->History(), (std::vector<std::filesystem::path>{fixed / "Photos", fixed / "Q", c.shown}));
        EXPECT_EQ(page->HistoryIndex(), 2);
        EXPECT_GE(RowOf(c.to), 0);
        EXPECT_LT(RowOf(c.from), 0);
        EXPECT_EQ(PathFromUtf16(AppData().config.root), c.shown);
        EXPECT_EQ(watcher.Folder(), c.shown);
        EXPECT_TRUE(host.gone.empty() || !host.gone.back().second);
    }
    const std::filesystem::path night = fixed / "Photos" / "Journey" / "Night";
    std::filesystem::remove_all(night);
    page->OnFolderChanged();
    Settle();
    ASSERT_FALSE(host.gone.empty());
    EXPECT_EQ(host.gone.back(), std::make_pair(night, true));
    EXPECT_EQ(page->CurrentFolder(), night);
    std::filesystem::create_directory(night);
    page->OnFolderChanged();
    Settle();
    EXPECT_EQ(host.gone.back(), std::make_pair(night, false));
    EXPECT_EQ(page->CurrentFolder(), night);
}

// A folder renamed only in case is another folder on Linux: the tree follows it exactly.
TEST_F(FolderPageTest, ACaseOnlyRenameIsSeenAsARename)
{
    OpenPage();
    ASSERT_TRUE(Go(fixed));
    std::filesystem::rename(fixed / "Photos", fixed / "photos");
    page->OnFolderChanged();
    Settle();
    EXPECT_EQ(RowOf(fixed / "Photos"), -1);
    EXPECT_GE(RowOf(fixed / "photos"), 0);
    EXPECT_FALSE(Go(fixed / "Photos"));
    ASSERT_TRUE(Go(fixed / "photos"));
    EXPECT_EQ(page->CurrentFolder(), fixed / "photos");
}

TEST_F(FolderPageTest, PathBarShowsTheChainAndGoesUpIt)
{
    AppData().config.root = PathToUtf16(fixed / "P");
    std::filesystem::create_directories(fixed / "P" / "deeper" / "deepest");
    OpenPage();
    ASSERT_TRUE(Go(fixed / "P" / "deeper" / "deepest"));
    CSFolderTag& bar = page->pathBar;
    bar.SetRect(2, bar.rect.Load().top, 2000, 20);
    ASSERT_EQ(bar.TagNodes().size(), 4u);
    EXPECT_EQ(bar.GetNodeText(bar.TagNodes()[0]), u"deepest");
    EXPECT_EQ(bar.GetNodeText(bar.TagNodes()[3]), PathToUtf16(fixed));
    EXPECT_EQ(bar.VisibleCount(), 4);
    // The shown folder's own tag goes nowhere; an ancestor's goes there.
    Settle();
    const std::vector<int> widths = bar.TagWidths();
    const auto tagCentre = [&](int index) {
        int x = 0;
        for (int i = bar.VisibleCount() - 1; i > index; --i)
            x += widths[static_cast<size_t>(i)];
        return POINT{x + widths[static_cast<size_t>(index)] / 2, bar.Height() / 2};
    };
    ClickAt(&bar, tagCentre(0));
    Settle();
    EXPECT_EQ(page->CurrentFolder(), fixed / "P" / "deeper" / "deepest");
    ClickAt(&bar, tagCentre(3));
    Settle();
    EXPECT_EQ(page->CurrentFolder(), fixed);
}

TEST_F(FolderPageTest, NarrowPathBarKeepsThreeTagsAndShrinksTheWidest)
{
    const std::filesystem::path deep = fixed / "P" / "a rather long folder name" / "x";
    std::filesystem::create_directories(deep);
    OpenPage();
    ASSERT_TRUE(Go(deep));
    CSFolderTag& bar = page->pathBar;
    const std::vector<int> natural = bar.TagWidths();
    ASSERT_EQ(natural.size(), 4u);
    const int barWidth = natural[0] + natural[1] / 2;
    bar.SetRect(2, bar.rect.Load().top, barWidth, 20);
    const std::vector<int> widths = bar.TagWidths();
    EXPECT_EQ(bar.VisibleCount(), 3);
    EXPECT_LT(widths[1], natural[1]);
    EXPECT_EQ(widths[0], natural[0]);
    EXPECT_EQ((natural[1] - widths[1]) % kTagShrinkStep, 0);
    EXPECT_LE(widths[0] + widths[1] + widths[2], barWidth);
    // Wide enough for all: every tag shows at its own width.
    bar.SetRect(2, bar.rect.Load().top, 2000, 20);
    EXPECT_EQ(bar.VisibleCount(), 4);
    EXPECT_EQ(bar.TagWidths(), natural);
}

TEST_F(FolderPageTest, RestingOnATagOpensItsSiblingsWithItselfLast)
{
    OpenPage();
    ASSERT_TRUE(Go(fixed / "Q"));
    CSFolderTag& bar = page->pathBar;
    const std::vector<int> widths = bar.TagWidths();
    ASSERT_EQ(widths.size(), 2u);
    // The folder's tag lies right of the drive's.
    POINT over;
    bar.PointToWindow(&over, {widths[1] + widths[0] / 2, bar.Height() / 2});
    Mouse(QEvent::MouseMove, over.x, over.y);
    for (int i = 0; i < 15 && !bar.MenuParent(); ++i)
        Settle();
    ASSERT_EQ(bar.MenuParent(), page->root.children[0]);
    std::vector<int> ids;
    for (int i = 0; i < bar.menu.ItemCount(); ++i) {
        int id = 0;
        bool enabled = false;
        CSMenu* sub = nullptr;
        ASSERT_TRUE(bar.menu.ItemState(i, &id, &enabled, &sub));
        ids.push_back(id);
    }
    // media, P, Photos, Photos 2, R, S, a separator, then Q (the fifth child).
    EXPECT_EQ(ids, (std::vector<int>{1, 2, 3, 4, 6, 7, 0, 5}));
    bar.menu.ChooseItem(2);  // "Photos"
    for (int i = 0; i < 10 && page->CurrentFolder() != fixed / "Photos"; ++i)
        Settle();
    EXPECT_EQ(page->CurrentFolder(), fixed / "Photos");
    // The last child of the seven is offered too and goes there.
    Mouse(QEvent::MouseMove, over.x, over.y + 200);
    Settle();
    const std::vector<int> now = bar.TagWidths();
    ASSERT_EQ(now.size(), 2u);
    bar.PointToWindow(&over, {now[1] + now[0] / 2, bar.Height() / 2});
    Mouse(QEvent::MouseMove, over.x, over.y);
    for (int i = 0; i < 15 && !bar.MenuParent(); ++i)
        Settle();
    ASSERT_EQ(bar.MenuParent(), page->root.children[0]);
    const int last = bar.menu.FindItem(nullptr, 7);
    ASSERT_GE(last, 0);
    bar.menu.ChooseItem(last);
    for (int i = 0; i < 10 && page->CurrentFolder() != fixed / "S"; ++i)
        Settle();
    EXPECT_EQ(page->CurrentFolder(), fixed / "S");
    // A drive's tag has no siblings to offer.
    bar.OpenSiblingMenu(1, page->root.children[0]);
    EXPECT_TRUE(window->popupStack.empty());
}

TEST(FolderNames, ATypedNameIsOneComponent)
{
    const std::pair<std::u16string, bool> cases[] = {
        {u"", false},      {u".", false},    {u"..", false},       {u"a/b", false},       {u"../up", false},
        {u"/", false},     {u"...", true},   {u".hidden", true},   {u" spaced ", true},   {u"\u00e9t\u00e9", true},
        {std::u16string(u"a\0b", 3), false},
    };
    for (const auto& [name, single] : cases)
        EXPECT_EQ(IsSingleFolderName(name), single) << Utf16ToUtf8(name);
}

}  // namespace folder_page_test
