// Favourite folders: adding from the folder page (duplicates, the 257th, names kept whole),
// choosing one from the menu, and the favourites dialog acting on the row the user selected.
#include "album/favourites_dialog.h"
#include "ui/flat_simple_list.h"
#include "folder_page_support.h"

namespace favourites_test {
namespace {

class FavouritesTest : public FolderPageTest {
public:
    void AddFavourites(const std::vector<std::pair<std::u16string, std::filesystem::path>>& favourites)
    {
        for (const auto& [name, path] : favourites) {
            FavouriteRecord record;
            ASSERT_TRUE(MakeFavouriteRecord(name, PathToUtf16(path), &record));
            AppData().config.favourites.push_back(record);
        }
    }
    std::vector<std::u16string> Names()
    {
        std::vector<std::u16string> names;
        for (const FavouriteRecord& record : AppData().config.favourites)
            names.push_back(FavouriteName(record));
        return names;
    }
    size_t SavedFavourites()
    {
        ConfigContents saved;
        bool missing = true;
        ReadConfigFile(AppData().configPath, &saved, &missing);
        return missing ? 0 : saved.favourites.size();
    }
    void ChooseMenuItem(int id)
    {
        const int index = page->favouritesMenu.FindItem(nullptr, id);
        ASSERT_GE(index, 0);
        page->favouritesMenu.ChooseItem(index);
        for (int i = 0; i < 10 && !window->popupStack.empty(); ++i)
            Settle();
        Settle();
    }
    // Runs the dialog; `act` works inside it once it is open, and it is closed when `done` holds.
    void RunDialog(const std::function<void(CFavManageDlg&)>& act, const std::function<bool()>& done,
                   const std::function<void()>& inPrompt = {})
    {
        CFavManageDlg* dialog = nullptr;
        ScriptedResponder script;
        script.AtDepth(1, [&] {
            dialog = dynamic_cast<CFavManageDlg*>(TopDialog());
            ASSERT_NE(dialog, nullptr);
            act(*dialog);
        });
        if (inPrompt)
            script.AtDepth(2, inPrompt);
        script.When([&] { return ModalDialogDepth.load() == 1 && done(); }, [&] { dialog->EndDialog(1); });
        ShowFavouritesDialog();
        EXPECT_TRUE(script.Done()) << "steps acted: " << script.Acted();
    }
    void ClickListRow(CFavManageDlg& dialog, int row)
    {
        ASSERT_NE(dialog.list, nullptr);
        const int rh = dialog.list->rowHeight.load();
        ClickAt(dialog.list, {30, row * rh + rh / 2});
    }
    void ClickButton(CFavManageDlg& dialog, int id)
    {
        CSprite* button = dialog.GetControl(id);
        ASSERT_NE(button, nullptr);
        ClickAt(button, {button->Width() / 2, button->Height() / 2});
    }
};

}  // namespace

TEST_F(FavouritesTest, AddingKeepsOneRecordPerExactPathAndTypedNamesWhole)
{
    OpenPage();
    // With no favourites the button asks for a name at once, offering the folder's own.
    std::u16string offered;
    ScriptedResponder script;
    script.AtDepth(1, [&] {
        auto* prompt = dynamic_cast<CSStringDialog*>(TopDialog());
        ASSERT_NE(prompt, nullptr);
        offered = dynamic_cast<CEditSprite*>(prompt->GetControl(kStringPromptEditId))->GetTextPointer();
        AnswerPrompt(u"Holiday");
    });
    ClickSprite(&page->favourites);
    EXPECT_EQ(offered, u"Photos");
    EXPECT_EQ(Names(), std::vector<std::u16string>{u"Holiday"});
    EXPECT_EQ(FavouritePaths(), std::vector<std::u16string>{PathToUtf16(fixed / "Photos")});
    EXPECT_EQ(SavedFavourites(), 1u);
    // The same folder again is dropped without a word; from now on the button opens the menu.
    ScriptedResponder same;
    same.AtDepth(1, [&] { AnswerPrompt(u"Again"); });
    ClickSprite(&page->favourites);
    ASSERT_FALSE(window->popupStack.empty());
    ChooseMenuItem(kFavouriteMenuAdd);
    EXPECT_TRUE(same.Done());
    EXPECT_EQ(Names(), std::vector<std::u16string>{u"Holiday"});
    // A folder whose name differs only in case is another folder here; a typed name of 31 units,
    // as many as the record holds, is kept whole.
    std::filesystem::create_directories(fixed / "photos");
    ASSERT_TRUE(Go(fixed / "photos"));
    ScriptedResponder cased;
    cased.AtDepth(1, [&] { AnswerPrompt(u"abcdefghijklmnopqrstuvwxyz01234"); });
    page->AddFavourite();
    EXPECT_EQ(FavouritePaths(), (std::vector<std::u16string>{PathToUtf16(fixed / "Photos"), PathToUtf16(fixed / "photos")}));
    EXPECT_EQ(Names()[1], u"abcdefghijklmnopqrstuvwxyz01234");
    EXPECT_EQ(SavedFavourites(), 2u);
    // Choosing a favourite goes there.
    ClickSprite(&page->favourites);
    ChooseMenuItem(kFavouriteMenuFirst);
    EXPECT_EQ(page->CurrentFolder(), fixed / "Photos");
}

TEST_F(FavouritesTest, The257thIsRefusedWithAMessage)
{
    OpenPage();
    for (size_t i = 0; i < kMaxFavourites; ++i)
        AddFavourites({{u"f" + Utf8ToUtf16(std::to_string(i)), temp / ("f" + std::to_string(i))}});
    std::u16string message;
    bool prompted = false;
    ScriptedResponder script;
    script.AtDepth(1, [&] {
        prompted = dynamic_cast<CSStringDialog*>(TopDialog()) != nullptr;
        message = TakeMessage();
    });
    page->AddFavourite();
    EXPECT_FALSE(prompted);
    EXPECT_EQ(message, FolderText(u"favfull"));
    EXPECT_EQ(AppData().config.favourites.size(), kMaxFavourites);
    // What is kept still saves.
    EXPECT_TRUE(SaveConfigFile());
}

// A config.dat the program could not read at start is left as it is: adding a favourite then, from
// the page or the dialog, is refused saying why, as the start did, and the file stays as it was.
TEST_F(FavouritesTest, AFavouriteNotKeptBecauseConfigDatCouldNotBeReadSaysWhy)
{
    std::filesystem::create_directory(AppData().configPath);  // a folder of that name: never readable
    ASSERT_TRUE(LoadConfigFile());
    ASSERT_TRUE(AppData().configLeftUnread);
    const std::string reason = AppData().unreadConfigReason;
    ASSERT_FALSE(reason.empty());
    AppData().config.root = PathToUtf16(fixed / "Photos");
    OpenPage();
    std::u16string told;
    ScriptedResponder script;
    script.AtDepth(1, [&] { AnswerPrompt(u"Holiday"); });
    script.When([&] { return ModalDialogDepth.load() == 1 && dynamic_cast<CSMessageDlg*>(TopDialog()); },
                [&] { told = TakeMessage(); });
    page->AddFavourite();
    EXPECT_TRUE(script.Done()) << "steps acted: " << script.Acted();
    const std::u16string general = Utf8ToUtf16(kConfigWriteFailedText);
    EXPECT_EQ(told.substr(0, general.size()), general);
    EXPECT_NE(told.find(PathToUtf16(AppData().configPath)), std::u16string::npos) << Utf16ToUtf8(told);
    EXPECT_NE(told.find(Utf8ToUtf16(reason)), std::u16string::npos) << Utf16ToUtf8(told);
    // The dialog's changes say the same.
    std::u16string toldByDialog;
    RunDialog(
        [&](CFavManageDlg& dialog) {
            ClickListRow(dialog, 0);
            ClickButton(dialog, kFavouritesDeleteId);
        },
        [&] { return !toldByDialog.empty(); }, [&] { toldByDialog = TakeMessage(); });
    EXPECT_EQ(toldByDialog, told);
    EXPECT_TRUE(std::filesystem::is_directory(AppData().configPath));
}

// Favourites enough for the menu to scroll: its rows keep the room they have without the bar, so
// "Manage favourites..." does not run under it.
TEST_F(FavouritesTest, AMenuThatScrollsKeepsItsRowsClearOfTheBar)
{
    AddFavourites({{u"f1", fixed / "P"}, {u"f2", fixed / "Q"}});
    OpenPage();
    CSMenu& menu = page->favouritesMenu;
    ClickSprite(&page->favourites);
    ASSERT_FALSE(window->popupStack.empty());
    ASSERT_EQ(menu.scrollBar.visible.load(), 0);
    const int rowsWidth = menu.MenuWidth();
    menu.Close(false);
    Settle();
    for (int i = 3; i <= 80; ++i)
        AddFavourites({{u"f" + Utf8ToUtf16(std::to_string(i)), fixed / "R"}});
    ClickSprite(&page->favourites);
    ASSERT_FALSE(window->popupStack.empty());
    ASSERT_EQ(menu.scrollBar.visible.load(), 1);
    EXPECT_GE(menu.scrollBar.rect.Load().left, rowsWidth);
    const RECT placed = menu.rect.Load();
    EXPECT_GE(placed.left, 0);
    EXPECT_LE(placed.right, kWidth);
    menu.Close(false);
}

TEST_F(FavouritesTest, DialogDeletesTheSelectedRowEvenWhenTwoShareAName)
{
    AddFavourites({{u"Trip", fixed / "P"}, {u"Trip", fixed / "Q"}, {u"Home", fixed}});
    OpenPage();
    RunDialog(
        [&](CFavManageDlg& dialog) {
            EXPECT_EQ(dialog.list->RowCount(), 3);
            EXPECT_EQ(dialog.list->selected.load(), 0);
            ClickListRow(dialog, 1);
            ClickButton(dialog, kFavouritesDeleteId);
        },
        [&] { return AppData().config.favourites.size() == 2; });
    EXPECT_EQ(FavouritePaths(), (std::vector<std::u16string>{PathToUtf16(fixed / "P"), PathToUtf16(fixed)}));
    EXPECT_EQ(SavedFavourites(), 2u);
}

TEST_F(FavouritesTest, DialogRenamesTheSelectedRowAndCancelChangesNothing)
{
    AddFavourites({{u"Trip", fixed / "P"}, {u"Trip", fixed / "Q"}});
    OpenPage();
    RunDialog(
        [&](CFavManageDlg& dialog) {
            ClickListRow(dialog, 1);
            ClickButton(dialog, kFavouritesRenameId);
        },
        [&] { return Names()[1] != u"Trip"; }, [&] { AnswerPrompt(u"abcdefghijklmnopqrstuvwxyz01234"); });
    EXPECT_EQ(Names(), (std::vector<std::u16string>{u"Trip", u"abcdefghijklmnopqrstuvwxyz01234"}));
    EXPECT_EQ(FavouritePaths(), (std::vector<std::u16string>{PathToUtf16(fixed / "P"), PathToUtf16(fixed / "Q")}));
    bool cancelled = false;
    RunDialog(
        [&](CFavManageDlg& dialog) { ClickButton(dialog, kFavouritesRenameId); }, [&] { return cancelled; },
        [&] {
            TopDialog()->EndDialog(2);
            cancelled = true;
        });
    EXPECT_EQ(Names()[0], u"Trip");
}

TEST(FavouriteRecords, NameAndPathSitWhereConfigDatKeepsThem)
{
    FavouriteRecord record;
    ASSERT_TRUE(MakeFavouriteRecord(u"N\u00e9", u"/p", &record));
    EXPECT_EQ(record[0], 'N');
    EXPECT_EQ(record[2], 0xE9);
    EXPECT_EQ(record[kFavouritePathOffset], '/');
    EXPECT_EQ(record[kFavouritePathOffset + 2], 'p');
    EXPECT_EQ(FavouriteName(record), u"N\u00e9");
    EXPECT_EQ(FavouritePath(record), u"/p");
    EXPECT_FALSE(MakeFavouriteRecord(std::u16string(32, u'x'), u"/p", &record));
    EXPECT_FALSE(MakeFavouriteRecord(u"n", std::u16string(1024, u'x'), &record));
    EXPECT_TRUE(MakeFavouriteRecord(std::u16string(31, u'x'), std::u16string(1023, u'x'), &record));
    EXPECT_EQ(FavouritePath(record).size(), 1023u);
}

}  // namespace favourites_test
