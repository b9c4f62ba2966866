// The search scope dialog over a private folder tree and a fake list of volumes (fixed, nested
// fixed, removable, network), run modally and worked with real clicks; and the album pane that
// opens it on the first switch to the search page and takes the scan's report.
#include "album/album.h"
#include "album/folder_pane.h"
#include "album/photo_database.h"
#include "album/photo_scan.h"
#include "album/search_scope.h"
#include "album/album_dialog_parts.h"
#include "app/album_page.h"
#include "app/contracts/services.h"
#include "dialog_watchdog.h"
#include "folder_page_support.h"
#include "ui/engine_bridge.h"
#include "ui/text_format.h"

namespace search_scope_test {
namespace {

namespace fs = std::filesystem;

std::u16string Slashed(const fs::path& folder)
{
    return PathToUtf16(folder) + u"/";
}

std::vector<std::u16string> StoredFolders()
{
    std::vector<std::u16string> folders;
    for (const IndexedFolderRecord& record : AppData().config.indexedFolders)
        folders.push_back(IndexedFolderPath(record));
    return folders;
}

void SetStoredFolders(const std::vector<std::u16string>& folders)
{
    AppData().config.indexedFolders.clear();
    for (const std::u16string& folder : folders) {
        IndexedFolderRecord record{};
        ASSERT_TRUE(MakeIndexedFolderRecord(folder, &record));
        AppData().config.indexedFolders.push_back(record);
    }
}

class SearchScopeTest : public FolderPageTest {
public:
    void SetUp() override
    {
        FolderPageTest::SetUp();
        fs::create_directories(fixed / "Photos" / "2012" / "Summer");
        fs::create_directories(fixed / "home" / "x");
        volumes.list.push_back({fixed / "home", u"Home", kVolumeFixed});
        watchdog.Start(window.get());
    }
    void TearDown() override
    {
        watchdog.Stop();
        FolderPageTest::TearDown();
    }

    // The scope dialog, while it is the top dialog and still open.
    CSearchScopeDlg* Dialog()
    {
        auto* dialog = dynamic_cast<CSearchScopeDlg*>(TopDialog());
        return dialog && dialog->EndCode() == 0 ? dialog : nullptr;
    }
    static CFolderNode* Find(CFolderNode* node, std::string_view fullPath)
    {
        if (node->GetFullPath() == fullPath)
            return node;
        for (CTreeNode* child : node->children)
            if (CFolderNode* found = Find(static_cast<CFolderNode*>(child), fullPath))
                return found;
        return nullptr;
    }
    CFolderNode* Node(const fs::path& folder, size_t drive = 0)
    {
        CSearchScopeDlg* dialog = Dialog();
        if (!dialog || drive >= dialog->root.children.size())
            return nullptr;
        return Find(static_cast<CFolderNode*>(dialog->root.children[drive]), folder.string() + "/");
    }
    void ClickNode(CFolderNode* node)
    {
        ASSERT_NE(node, nullptr);
        CSCheckFolderTree& tree = Dialog()->tree;
        const int row = tree.RowOfNode(node);
        ASSERT_GE(row, 0);
        const int rh = tree.rowHeight.load();
        ClickAt(&tree, {tree.rows[static_cast<size_t>(row)].depth * kTreeIndentPerLevel + 45,
                        row * rh - tree.scrollY.load() + rh / 2});
    }
    void Press(int id)
    {
        CSprite* button = Dialog()->GetControl(id);
        ASSERT_NE(button, nullptr);
        ClickAt(button, {button->Width() / 2, button->Height() / 2});
    }
    // The steps that close message boxes, keeping their texts.
    auto BoxOpen()
    {
        return [this] {
            const auto* box = dynamic_cast<CSMessageDlg*>(TopDialog());
            return box && box->EndCode() == 0;
        };
    }
    auto TakeBox()
    {
        return [this] { messages.push_back(TakeMessage()); };
    }
    bool Checked(const fs::path& folder, size_t drive = 0)
    {
        CFolderNode* node = Node(folder, drive);
        return node && node->IsCheckedInChain();
    }

    std::vector<std::u16string> messages;
    DialogWatchdog watchdog;
};

}  // namespace

TEST_F(SearchScopeTest, StoredFoldersOpenOnTheLongestFixedVolumeByWholeNames)
{
    const std::vector<std::u16string> stored = {
        Slashed(fixed / "Photos" / "2012"), PathToUtf16(fixed / "P"), Slashed(stick / "Trip"),
        Slashed(temp / "net" / "Share"), Slashed(fixed / "home" / "x"), Slashed(fixed / "gone")};
    SetStoredFolders(stored);
    std::vector<std::u16string> drives, checked;
    bool photosOpen = false, summerTicked = false, photosTicked = true, siblingTicked = true, homeFolderTicked = true;
    ScriptedResponder script;
    for (int i = 0; i < 3; ++i)
        script.When(BoxOpen(), TakeBox());
    script.When([this] { return Dialog() != nullptr && !window->popupStack.empty(); }, [&] {
        CSearchScopeDlg* dialog = Dialog();
        for (CTreeNode* drive : dialog->root.children)
            drives.push_back(drive->text.value_or(u""));
        checked = dialog->CollectCheckedFolders();
        photosOpen = Node(fixed / "Photos") && Node(fixed / "Photos")->expanded;
        summerTicked = Checked(fixed / "Photos" / "2012" / "Summer");
        photosTicked = Checked(fixed / "Photos");
        siblingTicked = Checked(fixed / "Photos 2");
        homeFolderTicked = Checked(fixed / "home");
        Press(2);
    });
    EXPECT_EQ(ChooseSearchScope(&volumes), ScopeChoice::Cancelled);
    ASSERT_TRUE(script.Done()) << "step " << script.Acted();
    // Only fixed volumes are listed: the stick and the network share are reported.
    EXPECT_EQ(drives, (std::vector<std::u16string>{u"System (" + PathToUtf16(fixed) + u")",
                                                   u"Home (" + PathToUtf16(fixed / "home") + u")"}));
    const auto notFound = [](const std::u16string& path) { return FormatText(AlbumText(u"pathnotfind"), {path}); };
    EXPECT_EQ(messages, (std::vector<std::u16string>{notFound(stored[2]), notFound(stored[3]), notFound(stored[5])}));
    // "P" ticks P and not Photos; the home folder is held by its own volume, not by the folder
    // "home" of the outer one.
    EXPECT_EQ(checked, (std::vector<std::u16string>{Slashed(fixed / "P"), Slashed(fixed / "Photos" / "2012"),
                                                    Slashed(fixed / "home" / "x")}));
    EXPECT_TRUE(photosOpen);
    EXPECT_TRUE(summerTicked);
    EXPECT_FALSE(photosTicked);
    EXPECT_FALSE(siblingTicked);
    EXPECT_FALSE(homeFolderTicked);
    // Cancel keeps what was stored.
    EXPECT_EQ(StoredFolders(), stored);
}

TEST_F(SearchScopeTest, TicksKeepTheTopFoldersAndOkSavesThem)
{
    std::vector<std::u16string> afterDrive, afterChildClick, afterUntick;
    ScriptedResponder script;
    // OK with nothing ticked is refused and the dialog stays.
    script.When([this] { return Dialog() != nullptr && !window->popupStack.empty(); }, [this] { Press(1); })
        .When(BoxOpen(), TakeBox())
        .When([this] { return Dialog() != nullptr; },
              [this] {
                  CSCheckFolderTree& tree = Dialog()->tree;
                  tree.ToggleExpand(tree.RowOfNode(Dialog()->root.children[0]));
              })
        .When([this] { return Node(fixed / "Photos") && Dialog()->tree.RowOfNode(Node(fixed / "Photos")) >= 0; },
              [this] { ClickNode(static_cast<CFolderNode*>(Dialog()->root.children[0])); })
        .When([this] { return Checked(fixed); },
              [&] {
                  afterDrive = Dialog()->CollectCheckedFolders();
                  // A folder whose drive is ticked stays ticked.
                  ClickNode(Node(fixed / "Photos"));
              })
        .When([this] { return Dialog()->tree.selected.load() == -1; },
              [&] {
                  afterChildClick = Dialog()->CollectCheckedFolders();
                  ClickNode(static_cast<CFolderNode*>(Dialog()->root.children[0]));
              })
        .When([this] { return !Checked(fixed); },
              [&] {
                  afterUntick = Dialog()->CollectCheckedFolders();
                  ClickNode(Node(fixed / "Photos"));
              })
        .When([this] { return Checked(fixed / "Photos"); }, [this] { ClickNode(Node(fixed / "Photos 2")); })
        .When([this] { return Checked(fixed / "Photos 2"); }, [this] { Press(1); })
        .When(BoxOpen(), TakeBox());
    EXPECT_EQ(ChooseSearchScope(&volumes), ScopeChoice::Saved);
    ASSERT_TRUE(script.Done()) << "step " << script.Acted();
    EXPECT_EQ(messages, (std::vector<std::u16string>{AlbumText(u"nopathset"), AlbumText(u"restartneed")}));
    EXPECT_EQ(afterDrive, std::vector<std::u16string>{Slashed(fixed)});
    EXPECT_EQ(afterChildClick, std::vector<std::u16string>{Slashed(fixed)});
    EXPECT_TRUE(afterUntick.empty());
    const std::vector<std::u16string> chosen = {Slashed(fixed / "Photos"), Slashed(fixed / "Photos 2")};
    EXPECT_EQ(StoredFolders(), chosen);
    // config.dat holds them: the next start scans them.
    ConfigContents saved;
    bool missing = true;
    ASSERT_EQ(ReadConfigFile(AppData().configPath, &saved, &missing), ConfigParse::Ok);
    ASSERT_FALSE(missing);
    ASSERT_EQ(saved.indexedFolders.size(), 2u);
    EXPECT_EQ(IndexedFolderPath(saved.indexedFolders[1]), chosen[1]);
}

TEST_F(SearchScopeTest, OkSaysWhatCannotBeKept)
{
    // A folder whose path passes what config.dat holds (1023 units) stays in the dialog.
    fs::path deep = fixed;
    while (deep.string().size() < 1100)
        deep /= std::string(200, 'd');
    fs::create_directories(deep);
    SetStoredFolders({Slashed(fixed / "Photos")});
    const std::u16string deepText = Slashed(deep);
    ScriptedResponder longPath;
    longPath.When([this] { return Dialog() != nullptr && !window->popupStack.empty(); },
                  [&, this] {
                      Dialog()->CheckPath(deepText);
                      Press(1);
                  })
        .When(BoxOpen(), TakeBox())
        .When([this] { return Dialog() != nullptr; }, [this] { Press(2); });
    EXPECT_EQ(ChooseSearchScope(&volumes), ScopeChoice::Cancelled);
    ASSERT_TRUE(longPath.Done()) << "step " << longPath.Acted();
    ASSERT_EQ(messages.size(), 1u);
    // The box shows as much of the path as it holds.
    EXPECT_EQ(messages[0].rfind(FormatText(AlbumText(u"scopepathlong"), {deepText.substr(0, 300)}), 0), 0u);

    // config.dat that cannot be written: said, and the stored folders stay as they were.
    messages.clear();
    AppData().configPath = temp / "no folder" / "config.dat";
    ScriptedResponder unsaved;
    unsaved.When([this] { return Dialog() != nullptr && !window->popupStack.empty(); },
                 [this] { ClickNode(Node(fixed / "P")); })
        .When([this] { return Checked(fixed / "P"); }, [this] { Press(1); })
        .When(BoxOpen(), TakeBox());
    EXPECT_EQ(ChooseSearchScope(&volumes), ScopeChoice::NotSaved);
    ASSERT_TRUE(unsaved.Done()) << "step " << unsaved.Acted();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].rfind(FormatText(AlbumText(u"scopenotsaved"), {u""}), 0), 0u) << Utf16ToUtf8(messages[0]);
    EXPECT_EQ(StoredFolders(), std::vector<std::u16string>{Slashed(fixed / "Photos")});
}

TEST_F(SearchScopeTest, TheAlbumPaneTakesTheScanReportAndAsksForAScopeOnTheFirstSearch)
{
    const fs::path database = temp / "PhotoScan.db";
    PhotoDatabase::SetFilePath(database);
    PhotoDatabase::Clear();
    AppServices services;
    InstallAlbum(services);
    ServicesScope servicesScope{services};
    CSAlbumPage album;
    const RECT rect{0, 0, kWidth, kHeight};
    ASSERT_TRUE(album.Create(nullptr, window.get(), 1, &rect, 5));
    window->AddTopLevel(&album);
    auto* pane = dynamic_cast<AlbumFolderPane*>(album.Content());
    ASSERT_NE(pane, nullptr);
    ASSERT_NE(pane->searchPage, nullptr);
    EXPECT_EQ(pane->frame.PageCount(), 2);
    // The program's start-up scan reports to the album page, which hands the report to the search
    // page, and that hides its indicator; the scan posts through the toolkit's engine host, as in
    // the program.
    InstallToolkitEngineHost();
    PhotoScanThread().SetKeepRunning([] { return true; });
    services.photoScanStart(&album);
    EXPECT_TRUE(WaitPumping([&] {
        Settle();
        return pane->searchPage->progress.visible.load() == 0;
    }, 60000));
    PhotoScanThread().Join();
    PhotoScanThread().SetKeepRunning(nullptr);

    // No folder is indexed: the first switch to the search page says so and opens the scope.
    AppData().config.indexedFolders.clear();
    bool scopeOpened = false;
    ScriptedResponder script;
    script.When(BoxOpen(), TakeBox())
        .When([this] { return Dialog() != nullptr && !window->popupStack.empty(); },
              [&, this] {
                  scopeOpened = true;
                  Press(2);
              });
    ASSERT_TRUE(pane->frame.SelectPage(pane->searchPage, true));
    for (int i = 0; i < 5 && !script.Done(); ++i)
        Settle();
    EXPECT_TRUE(script.Done()) << "step " << script.Acted();
    EXPECT_EQ(messages, std::vector<std::u16string>{AlbumText(u"Firsttimesearching")});
    EXPECT_TRUE(scopeOpened);

    window->DetachTopLevel(&album);
    PhotoDatabase::Clear();
}

}  // namespace search_scope_test
