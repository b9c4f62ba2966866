// The search tree made from the photo database, and the search page under real Qt events: the scan
// rebuilding the tree, searches handed to the album, the tool bar, catalogs kept in their file and
// tags written into files dropped on a tag node.
#include <QCoreApplication>
#include <QDropEvent>

#include <sys/stat.h>

#include <cstring>

#include "album/album_dialog_parts.h"
#include "album/catalog_editor.h"
#include "album/catalog_file.h"
#include "album/photo_database.h"
#include "album/photo_scan.h"
#include "album/photo_search.h"
#include "album/search_page.h"
#include "album/search_tree.h"
#include "dialog_watchdog.h"
#include "folder_page_support.h"
#include "formats/image_metadata.h"
#include "formats/pixel_file.h"
#include "support/image_fixtures.h"
#include "ui/property_list.h"
#include "ui/sprite_message.h"

namespace search_page_test {
namespace {

namespace fs = std::filesystem;

struct Photo {
    std::u16string path;
    std::u16string tags;
    int year = 0, month = 0, day = 0;
    bool exif = true;
    double latitude = 0, longitude = 0;
};

PhotoRecordData RecordOf(const Photo& photo)
{
    PhotoRecordData record;
    PhotoRecord& h = record.header;
    h.marker = kPhotoRecordMarker;
    h.lengthWord = kPhotoRecordLiveBit;
    h.width = 400;
    h.height = 300;
    h.dateWord = (photo.exif ? 1u : 0u) | uint32_t(photo.year) << 10 | uint32_t(photo.day) << 5 |
                 uint32_t(photo.month) << 1;
    h.latitude = photo.latitude;
    h.longitude = photo.longitude;
    record.path = photo.path;
    record.tags = photo.tags;
    h.pathHash = HashPhotoPath(photo.path);
    record.UpdateLengths();
    return record;
}

void FillDatabase(const std::vector<Photo>& photos)
{
    ASSERT_TRUE(PhotoDatabase::LoadFromBytes(nullptr, 0));
    for (const Photo& photo : photos)
        ASSERT_TRUE(PhotoDatabase::Append(RecordOf(photo)));
}

std::vector<std::u16string> Labels(const CTreeNode* node)
{
    std::vector<std::u16string> labels;
    for (const CTreeNode* child : node->children)
        labels.push_back(child->text.value_or(u""));
    return labels;
}

CSearchNode* Child(CTreeNode* node, std::u16string_view label)
{
    for (CTreeNode* child : node->children)
        if (child->text == label)
            return static_cast<CSearchNode*>(child);
    return nullptr;
}

std::vector<std::u16string> Found(CSearchNode* node)
{
    std::vector<std::u16string> paths;
    SearchCallbacks callbacks;
    callbacks.add = [&paths](std::u16string_view path, int) { paths.emplace_back(path); };
    SearchPhotoDatabase(node, callbacks);
    return paths;
}

void WriteJpegFile(const fs::path& path, const char16_t* keywords)
{
    ScopedPixelBuffer pixels;
    ASSERT_TRUE(MakePatternBgra8(pixels.get(), 16, 16));
    ASSERT_TRUE(SaveBgra8Image(pixels.get(), path, false));
    if (keywords) {
        ImageMetadata metadata;
        ASSERT_TRUE(metadata.ReadFromFile(path));
        metadata.keywords = std::u16string(keywords);
        ASSERT_TRUE(metadata.WriteFieldsToFile(path));
    }
}

std::u16string KeywordsOf(const fs::path& path)
{
    ImageMetadata metadata;
    EXPECT_TRUE(metadata.ReadFromFile(path)) << path;
    return metadata.keywords.value_or(u"");
}

class SearchTreeTest : public ::testing::Test {
protected:
    void TearDown() override { PhotoDatabase::Clear(); }
};

}  // namespace

TEST_F(SearchTreeTest, NodesMadeFromTheDatabaseFindTheirPhotos)
{
    FillDatabase({
        {u"/p/dec.jpg", u"Cat dog", 2023, 12, 5},
        {u"/p/mar.png", u"cat", 2023, 3, 1},
        {u"/p/plain.JPG", u"", 2024, 6, 12, false},
        {u"/p/eve.tif", u"", 2021, 12, 31},
        {u"/p/old.jpg", u"", 999, 1, 2},
        {u"/p/shot.png", u"", 0, 0, 0, false},
        {u"/p/new.jpg", u"DOG", 2023, 12, 31},
        {u"/p/raw.nef", u"", 0, 0, 0, false},
    });
    const SearchTreeFacts facts = CollectSearchTreeFacts();
    CSearchNode root;
    auto* time = new CSearchNode;
    auto* tags = new CSearchNode;
    auto* types = new CSearchNode;
    for (CSearchNode* top : {time, tags, types}) {
        top->parent = &root;
        root.children.push_back(top);
    }
    MakeTimeNodes(time, facts, nullptr);
    MakeTagNodes(tags, facts, nullptr);
    MakeTypeNodes(types, facts);

    // Years in number order; a year's months in calendar order.
    EXPECT_EQ(Labels(time), (std::vector<std::u16string>{u"999", u"2021", u"2023", u"2024"}));
    CSearchNode* year = Child(time, u"2023");
    ASSERT_NE(year, nullptr);
    EXPECT_EQ(Labels(year), (std::vector<std::u16string>{AlbumText(u"Mar"), AlbumText(u"Dec")}));
    CSearchNode* december = Child(year, AlbumText(u"Dec"));
    const CriteriaSlot& yearSlot = year->criteria.slots[kSlotDate];
    const CriteriaSlot& monthSlot = december->criteria.slots[kSlotDate];
    EXPECT_EQ(std::make_tuple(yearSlot.mode, yearSlot.a, yearSlot.b), std::make_tuple(kCriteriaDateRange, 20230000, 20239999));
    EXPECT_EQ(std::make_tuple(monthSlot.mode, monthSlot.a, monthSlot.b), std::make_tuple(kCriteriaDateRange, 20231200, 20231232));
    EXPECT_EQ(Found(december), (std::vector<std::u16string>{u"/p/dec.jpg", u"/p/new.jpg"}));
    EXPECT_EQ(Found(Child(time, u"2021")), std::vector<std::u16string>{u"/p/eve.tif"});
    EXPECT_EQ(Found(Child(time, u"999")), std::vector<std::u16string>{u"/p/old.jpg"});
    // A year whose only photo has a date but no camera fields (a scan) finds it.
    EXPECT_EQ(Found(Child(time, u"2024")), std::vector<std::u16string>{u"/p/plain.JPG"});

    // Cat and cat are one tag, labelled as first met.
    EXPECT_EQ(Labels(tags), (std::vector<std::u16string>{u"Cat", u"dog"}));
    EXPECT_EQ(Found(Child(tags, u"Cat")), (std::vector<std::u16string>{u"/p/dec.jpg", u"/p/mar.png"}));
    EXPECT_EQ(Found(Child(tags, u"dog")), (std::vector<std::u16string>{u"/p/dec.jpg", u"/p/new.jpg"}));
    EXPECT_TRUE(Child(tags, u"Cat")->isTagNode);

    // In the order first met; TIFF adds no second "other" node.
    EXPECT_EQ(Labels(types),
              (std::vector<std::u16string>{AlbumText(u"JPGFile"), AlbumText(u"OtherType"), AlbumText(u"RAWFile")}));
    EXPECT_EQ(Found(Child(types, AlbumText(u"JPGFile"))), std::vector<std::u16string>{u"/p/plain.JPG"});
    EXPECT_EQ(Found(Child(types, AlbumText(u"OtherType"))),
              (std::vector<std::u16string>{u"/p/mar.png", u"/p/eve.tif", u"/p/shot.png"}));
    EXPECT_EQ(Found(Child(types, AlbumText(u"RAWFile"))), std::vector<std::u16string>{u"/p/raw.nef"});
}

TEST_F(SearchTreeTest, TaggingFilesComparesWholeWordsAndGoesOnPastAFailure)
{
    const struct {
        const char16_t* keywords;
        const char16_t* word;
        bool holds;
    } words[] = {
        {u"concatenate", u"cat", false}, {u"a  Cat b", u"cAT", true}, {u"", u"cat", false},
        {u"cat", u"cat", true},          {u"cats", u"cat", false},
    };
    for (const auto& c : words)
        EXPECT_EQ(KeywordsHoldWord(c.keywords, c.word), c.holds) << Utf16ToUtf8(c.keywords);

    album_test::TempFolder temp;
    ASSERT_TRUE(PhotoDatabase::LoadFromBytes(nullptr, 0));
    WriteJpegFile(temp / "a.jpg", u"concatenate");
    WriteJpegFile(temp / "b.jpg", u"Cat");
    WriteJpegFile(temp / "c.png", nullptr);
    album_test::WriteText(temp / "d.jpg", "not a photo");
    WriteJpegFile(temp / "e.jpg", std::u16string(252, u'x').c_str());
    WriteJpegFile(temp / "f.jpg", nullptr);
    ASSERT_EQ(mkfifo((temp / "pipe.jpg").c_str(), 0600), 0);
    const std::string taggedBefore = album_test::ReadText(temp / "b.jpg");
    const std::string fullBefore = album_test::ReadText(temp / "e.jpg");
    const std::vector<fs::path> files = {temp / "a.jpg", temp / "b.jpg", temp / "c.png",
                                         temp / "d.jpg", temp / "e.jpg", temp / "pipe.jpg", temp / "f.jpg"};

    // A word the keyword writer cannot take is refused before any file is touched.
    TagFilesResult result;
    EXPECT_FALSE(AddTagToFiles(std::u16string(33, u'w'), files, &result));
    EXPECT_FALSE(AddTagToFiles(u"two words", files, &result));
    EXPECT_EQ(KeywordsOf(temp / "a.jpg"), u"concatenate");

    ASSERT_TRUE(AddTagToFiles(u"cat", files, &result));
    EXPECT_EQ(result.tagged, 2);
    EXPECT_EQ(result.alreadyTagged, 1);
    EXPECT_EQ(result.notJpeg, std::vector<fs::path>{temp / "c.png"});
    ASSERT_EQ(result.failed.size(), 3u);
    EXPECT_EQ(result.failed[0].file, temp / "d.jpg");
    EXPECT_EQ(std::u16string(result.failed[0].key), u"AddTagFailed");
    EXPECT_EQ(result.failed[1].file, temp / "e.jpg");
    EXPECT_EQ(std::u16string(result.failed[1].key), u"TagTooLong");
    // A pipe named like a photo is not opened (it would block).
    EXPECT_EQ(result.failed[2].file, temp / "pipe.jpg");

    EXPECT_EQ(KeywordsOf(temp / "a.jpg"), u"concatenate cat");
    EXPECT_EQ(KeywordsOf(temp / "f.jpg"), u"cat");
    EXPECT_EQ(album_test::ReadText(temp / "b.jpg"), taggedBefore);
    EXPECT_EQ(album_test::ReadText(temp / "e.jpg"), fullBefore);
    // The records of the files written carry the new tag.
    PhotoRecordData record;
    ASSERT_TRUE(PhotoDatabase::ReadRecord(PathToUtf16(temp / "a.jpg"), &record));
    EXPECT_EQ(record.tags, u"concatenate cat");
    EXPECT_FALSE(PhotoDatabase::ReadRecord(PathToUtf16(temp / "b.jpg"), &record));
}

// ---------------------------------------------------------------------------------------------
// The page in a window.

namespace {

class RecordingSearchHost : public SearchPageHost {
public:
    void OnSearchResults(const std::vector<SearchResult>& results, bool clearFirst, int) override
    {
        calls.push_back({results, clearFirst});
    }
    std::vector<std::u16string> LastPaths() const
    {
        std::vector<std::u16string> paths;
        if (!calls.empty())
            for (const SearchResult& result : calls.back().first)
                paths.push_back(result.path);
        return paths;
    }
    std::vector<std::pair<std::vector<SearchResult>, bool>> calls;
};

class SearchPageTest : public FolderPageTest {
public:
    void SetUp() override
    {
        FolderPageTest::SetUp();
        const char* data = std::getenv("XDG_DATA_HOME");
        oldDataHome = data ? data : "";
        hadDataHome = data != nullptr;
        setenv("XDG_DATA_HOME", (temp / "data").c_str(), 1);
        ASSERT_TRUE(PhotoDatabase::LoadFromBytes(nullptr, 0));
        catalogs = temp / "UserSearchTree.db";
        watchdog.Start(window.get());
    }
    void TearDown() override
    {
        watchdog.Stop();
        search.reset();
        PhotoDatabase::Clear();
        if (hadDataHome)
            setenv("XDG_DATA_HOME", oldDataHome.c_str(), 1);
        else
            unsetenv("XDG_DATA_HOME");
        FolderPageTest::TearDown();
    }

    void OpenSearchPage()
    {
        search = std::make_unique<CSSearchPage>();
        search->host = &host;
        search->responder = &reports;
        search->catalogFile = catalogs;
        RECT rect = kPageRect;
        ASSERT_TRUE(search->Create(nullptr, window.get(), 1, &rect, 5));
        window->AddTopLevel(search.get());
        Settle();
    }
    void ExpandAll()
    {
        {
            std::lock_guard<std::recursive_mutex> guard(search->tree.lock);
            std::vector<CTreeNode*> pending(search->root.children.begin(), search->root.children.end());
            while (!pending.empty()) {
                CTreeNode* node = pending.back();
                pending.pop_back();
                node->expanded = 1;
                pending.insert(pending.end(), node->children.begin(), node->children.end());
            }
            search->tree.Refresh();
        }
        Settle();
    }
    POINT RowPoint(const CTreeNode* node)
    {
        const int row = search->tree.RowOfNode(node);
        EXPECT_GE(row, 0);
        const int rh = search->tree.rowHeight.load();
        return {search->tree.rows[static_cast<size_t>(std::max(0, row))].depth * kTreeIndentPerLevel + 50,
                row * rh - search->tree.scrollY.load() + rh / 2};
    }
    void Choose(const CTreeNode* node)
    {
        ClickAt(&search->tree, RowPoint(node));
        Settle();
    }
    void ClickTool(int id)
    {
        const PanelItem* item = search->toolBar.FindItem(id);
        ASSERT_NE(item, nullptr);
        ClickAt(&search->toolBar, {(item->rect.left + item->rect.right) / 2, (item->rect.top + item->rect.bottom) / 2});
        Settle();
    }
    int ToolEnabled(int id)
    {
        const PanelItem* item = search->toolBar.FindItem(id);
        return item ? item->enabled : -1;
    }
    // A message box is open and not yet answered.
    bool BoxWaiting()
    {
        const auto* box = dynamic_cast<CSMessageDlg*>(TopDialog());
        return box && box->EndCode() == 0;
    }
    // Closes every message box that opens, keeping its text.
    void TakeEveryMessage(ScriptedResponder& script, int count)
    {
        for (int i = 0; i < count; ++i)
            script.When([this] { return BoxWaiting(); }, [this] { messages.push_back(TakeMessage()); });
    }

    std::unique_ptr<CSSearchPage> search;
    DialogWatchdog watchdog;
    RecordingSearchHost host;
    album_test::ReportList reports;
    fs::path catalogs;
    std::vector<std::u16string> messages;
    std::string oldDataHome;
    bool hadDataHome = false;
};

}  // namespace

TEST_F(SearchPageTest, TheFinishedScanRebuildsTheTreeAndAChosenNodeSearches)
{
    OpenSearchPage();
    EXPECT_EQ(Labels(&search->root), (std::vector<std::u16string>{AlbumText(u"timenode"), AlbumText(u"gpsnode"),
                                                                  AlbumText(u"tagnode"), AlbumText(u"searchnode"),
                                                                  AlbumText(u"noexif")}));
    EXPECT_TRUE(search->timeRoot->children.empty());
    EXPECT_EQ(search->progress.visible.load(), 1);

    // The scan found photos meanwhile.
    FillDatabase({{u"/p/dec.jpg", u"cat", 2023, 12, 5, true, 40.7128, 74.006},
                  {u"/p/jun.jpg", u"", 2023, 6, 1},
                  {u"/p/dec2.jpg", u"", 2023, 12, 24}});
    PostSpriteMessage(search.get(), SM_SCAN_STATE, 2, 0);
    Settle();
    EXPECT_EQ(search->progress.visible.load(), 0);
    ASSERT_EQ(Labels(search->timeRoot), std::vector<std::u16string>{u"2023"});
    EXPECT_EQ(search->gpsRoot->children.size(), 1u);
    CSearchNode* year = Child(search->timeRoot, u"2023");
    // The expand glyph opens the year; a click on a month searches it, the list starting empty.
    search->tree.ToggleExpand(search->tree.RowOfNode(search->timeRoot));
    Settle();
    search->tree.ToggleExpand(search->tree.RowOfNode(year));
    Settle();
    CSearchNode* december = Child(year, AlbumText(u"Dec"));
    ASSERT_NE(december, nullptr);
    Choose(december);
    ASSERT_EQ(host.calls.size(), 1u);
    EXPECT_TRUE(host.calls.back().second);
    EXPECT_EQ(host.LastPaths(), (std::vector<std::u16string>{u"/p/dec.jpg", u"/p/dec2.jpg"}));
    EXPECT_EQ(host.calls.back().first[0].fileType, 1);
    EXPECT_EQ(december->matchCount, 2);
    // Search again keeps the list's items.
    ClickTool(kSearchToolRefresh);
    ASSERT_EQ(host.calls.size(), 2u);
    EXPECT_FALSE(host.calls.back().second);
    // Collapsing the year while its month is chosen chooses the year.
    search->tree.ToggleExpand(search->tree.RowOfNode(year));
    Settle();
    EXPECT_EQ(search->current, year);
    EXPECT_EQ(host.LastPaths().size(), 3u);
    // A later build forgets every node: nothing is chosen.
    PostSpriteMessage(search.get(), SM_SCAN_STATE, 2, 0);
    Settle();
    EXPECT_EQ(search->current, nullptr);
    EXPECT_EQ(search->tree.selected.load(), -1);
}

TEST_F(SearchPageTest, ADatabaseThatCouldNotBeSetUpIsToldOnce)
{
    OpenSearchPage();
    ScriptedResponder script;
    TakeEveryMessage(script, 1);
    PostSpriteMessage(search.get(), SM_SCAN_STATE, 1, 0);
    Settle();
    EXPECT_TRUE(script.Done());
    EXPECT_EQ(messages, std::vector<std::u16string>{AlbumText(u"scanfailed")});
    EXPECT_EQ(search->progress.visible.load(), 0);
    PostSpriteMessage(search.get(), SM_SCAN_STATE, 1, 0);
    Settle();
    EXPECT_EQ(messages.size(), 1u);
}

TEST_F(SearchPageTest, ToolBarFollowsTheChosenNode)
{
    CSearchNode catalogsRoot;
    auto* trips = new CSearchNode;
    trips->SetText(u"Trips");
    trips->parent = &catalogsRoot;
    catalogsRoot.children.push_back(trips);
    const std::vector<uint8_t> bytes = WriteCatalogs(catalogsRoot);
    album_test::WriteText(catalogs, std::string(bytes.begin(), bytes.end()));
    FillDatabase({{u"/p/a.jpg", u"cat", 2023, 12, 5, true, -33.86, -151.2}});
    OpenSearchPage();
    ExpandAll();
    const struct {
        const char* what;
        CTreeNode* node;
        std::vector<int> enabled;  // new, edit, remove, name place, search again
    } cases[] = {
        {"the time root", search->timeRoot, {0, 0, 0, 0, 0}},
        {"a year", Child(search->timeRoot, u"2023"), {0, 0, 0, 0, 1}},
        {"a tag", Child(search->tagRoot, u"cat"), {0, 0, 0, 0, 1}},
        {"a place", search->gpsRoot->children.at(0), {0, 0, 0, 1, 1}},
        {"the catalog root", search->catalogRoot, {1, 0, 0, 0, 0}},
        {"a catalog", Child(search->catalogRoot, u"Trips"), {1, 1, 1, 0, 1}},
    };
    for (const auto& c : cases) {
        ASSERT_NE(c.node, nullptr) << c.what;
        Choose(c.node);
        EXPECT_EQ(search->current, c.node) << c.what;
        const std::vector<int> enabled = {ToolEnabled(kSearchToolNewCatalog), ToolEnabled(kSearchToolEditCatalog),
                                          ToolEnabled(kSearchToolRemoveCatalog), ToolEnabled(kSearchToolNamePlace),
                                          ToolEnabled(kSearchToolRefresh)};
        EXPECT_EQ(enabled, c.enabled) << c.what;
    }
    // The southern, eastern place is labelled so.
    EXPECT_EQ(search->gpsRoot->children.at(0)->text, u"33.9S,151.2E");
}

TEST_F(SearchPageTest, CatalogsAreMadeAndRemovedWithTheirFileRewritten)
{
    CSearchNode saved;
    for (const char16_t* name : {u"Trips", u"Family"}) {
        auto* catalog = new CSearchNode;
        catalog->SetText(name);
        catalog->parent = &saved;
        saved.children.push_back(catalog);
    }
    auto* beach = new CSearchNode;
    beach->SetText(u"Beach");
    beach->parent = saved.children[0];
    saved.children[0]->children.push_back(beach);
    const std::vector<uint8_t> bytes = WriteCatalogs(saved);
    album_test::WriteText(catalogs, std::string(bytes.begin(), bytes.end()));
    FillDatabase({{u"/p/a.jpg", u"cat", 2023, 12, 5}, {u"/p/b.jpg", u"dog", 2023, 12, 6}});
    OpenSearchPage();
    ASSERT_EQ(Labels(search->catalogRoot), (std::vector<std::u16string>{u"Trips", u"Family"}));
    ExpandAll();

    // A new catalog under the root, from the editor: a name and a tag.
    Choose(search->catalogRoot);
    ScriptedResponder editor;
    editor.When([this] { return dynamic_cast<CAddCatalogDlg*>(TopDialog()) != nullptr; }, [this] {
        auto* dialog = dynamic_cast<CAddCatalogDlg*>(TopDialog());
        dynamic_cast<CDialogControl*>(dialog->GetControl(kCatalogNameEditId))->SetText(u"Cats");
        CPropItem* tags = dialog->Row(kCatalogRowTags);
        std::u16string(u"cat").copy(tags->valueText, 3);
        tags->hasValue = 1;
        ClickAt(dialog->GetControl(1), {5, 5});
    });
    ClickTool(kSearchToolNewCatalog);
    ASSERT_TRUE(editor.Done());
    ASSERT_EQ(Labels(search->catalogRoot), (std::vector<std::u16string>{u"Trips", u"Family", u"Cats"}));
    CSearchNode* cats = Child(search->catalogRoot, u"Cats");
    EXPECT_EQ(search->current, search->catalogRoot) << "the new catalog is not chosen";
    Choose(cats);
    EXPECT_EQ(host.LastPaths(), std::vector<std::u16string>{u"/p/a.jpg"});
    CSearchNode reread;
    ASSERT_TRUE(LoadCatalogs(&reread, catalogs));
    EXPECT_EQ(Labels(&reread), (std::vector<std::u16string>{u"Trips", u"Family", u"Cats"}));

    // Removing asks first: No keeps the catalog, Yes takes it with its sub-catalog.
    Choose(Child(search->catalogRoot, u"Trips"));
    ScriptedResponder no;
    no.When([this] { return BoxWaiting(); }, [this] {
        messages.push_back(dynamic_cast<CSMessageDlg*>(TopDialog())->text);
        TopDialog()->EndDialog(kMessageNoId);
    });
    ClickTool(kSearchToolRemoveCatalog);
    ASSERT_TRUE(no.Done());
    EXPECT_EQ(messages, std::vector<std::u16string>{AlbumText(u"DeletecatalogWarning")});
    EXPECT_EQ(search->catalogRoot->children.size(), 3u);
    ScriptedResponder yes;
    yes.When([this] { return BoxWaiting(); },
             [this] { TopDialog()->EndDialog(kMessageYesId); });
    ClickTool(kSearchToolRemoveCatalog);
    ASSERT_TRUE(yes.Done());
    EXPECT_EQ(Labels(search->catalogRoot), (std::vector<std::u16string>{u"Family", u"Cats"}));
    EXPECT_EQ(search->current, nullptr);
    EXPECT_EQ(ToolEnabled(kSearchToolRemoveCatalog), 0);
    CSearchNode afterRemoval;
    ASSERT_TRUE(LoadCatalogs(&afterRemoval, catalogs));
    EXPECT_EQ(Labels(&afterRemoval), (std::vector<std::u16string>{u"Family", u"Cats"}));
    EXPECT_TRUE(afterRemoval.children[0]->children.empty());
    EXPECT_TRUE(reports.keys.empty());
}

TEST_F(SearchPageTest, FilesDroppedOnATagNodeAreTaggedAndTheRestIsTold)
{
    const fs::path photos = temp / "drop";
    fs::create_directories(photos);
    WriteJpegFile(photos / "word.jpg", u"concatenate");
    WriteJpegFile(photos / "has.jpg", u"CAT");
    WriteJpegFile(photos / "shot.png", nullptr);
    WriteJpegFile(photos / "last.jpg", nullptr);
    album_test::WriteText(photos / "broken.jpg", "no photo");
    const std::string hadTag = album_test::ReadText(photos / "has.jpg");
    FillDatabase({{u"/p/a.jpg", u"cat", 2023, 12, 5}});
    OpenSearchPage();
    ExpandAll();
    CSearchNode* cat = Child(search->tagRoot, u"cat");
    ASSERT_NE(cat, nullptr);

    // A drop beside the tags (on the year) does nothing.
    POINT at;
    search->tree.PointToWindow(&at, RowPoint(Child(search->timeRoot, u"2023")));
    DroppedFiles onYear{at, {photos / "last.jpg"}};
    window->host().SendMessage(WM_DROPFILES, reinterpret_cast<uint64_t>(&onYear), 0);
    Settle();
    EXPECT_EQ(KeywordsOf(photos / "last.jpg"), u"");

    // A real drop of a list of files on the tag.
    search->tree.PointToWindow(&at, RowPoint(cat));
    QMimeData data;
    QList<QUrl> urls;
    for (const char* name : {"word.jpg", "has.jpg", "shot.png", "broken.jpg", "last.jpg"})
        urls.push_back(QUrl::fromLocalFile(QString::fromStdString((photos / name).string())));
    data.setUrls(urls);
    ScriptedResponder script;
    TakeEveryMessage(script, 2);
    QDropEvent drop(QPointF(at.x, at.y), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(native, &drop);
    Settle();
    EXPECT_TRUE(script.Done());
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0], std::u16string(AlbumText(u"AddTagFailed")) + u"\n" + PathToUtf16(photos / "broken.jpg"));
    EXPECT_EQ(messages[1], AlbumText(u"Cannotaddtag"));
    EXPECT_EQ(KeywordsOf(photos / "word.jpg"), u"concatenate cat");
    EXPECT_EQ(KeywordsOf(photos / "last.jpg"), u"cat");
    EXPECT_EQ(album_test::ReadText(photos / "has.jpg"), hadTag);
    // The tag search finds them now, without a new build.
    Choose(cat);
    EXPECT_EQ(host.LastPaths(), (std::vector<std::u16string>{u"/p/a.jpg", PathToUtf16(photos / "word.jpg"),
                                                             PathToUtf16(photos / "last.jpg")}));
}

}  // namespace search_page_test
