#include "album/favourites_dialog.h"

#include <algorithm>

#include "album/favourites.h"
#include "album/folder_page.h"
#include "app/contracts/application_data.h"
#include "core/text16.h"
#include "ui/flat_simple_list.h"
#include "ui/settings_store.h"
#include "ui/string_prompt.h"

namespace {

void KeepFavourites()
{
    if (!SaveConfigFile())
        ShowFolderMessage(Utf8ToUtf16(AppData().lastError));  // says why, after the general words
}

}  // namespace

bool CFavManageDlg::OnInitDialog()
{
    list = dynamic_cast<CFlatSimpleList*>(GetControl(kFavouritesListId));
    if (list)
        FillList();
    return true;
}

void CFavManageDlg::FillList(int select)
{
    if (!list)
        return;
    const std::vector<FavouriteRecord>& favourites = AppData().config.favourites;
    list->DeleteAllItems();
    for (const FavouriteRecord& record : favourites)
        list->AddItem(FavouriteName(record), nullptr);
    {
        std::lock_guard<std::recursive_mutex> guard(list->lock);
        list->Refresh();
    }
    if (!favourites.empty()) {
        const int row = std::clamp(select, 0, static_cast<int>(favourites.size()) - 1);
        list->SelectRow(row, true, false);
        list->EnsureRowVisible(row);
    }
}

int CFavManageDlg::SelectedFavourite()
{
    if (!list)
        return -1;
    const int row = list->selected.load();
    const int count = static_cast<int>(AppData().config.favourites.size());
    return row >= 0 && row < count && list->RowCount() == count ? row : -1;
}

void CFavManageDlg::RenameSelected()
{
    const int index = SelectedFavourite();
    if (index < 0)
        return;
    FavouriteRecord& record = AppData().config.favourites[static_cast<size_t>(index)];
    char16_t name[kFolderPromptMaxLength + 1] = {};
    CopyTextTruncated(name, kFolderPromptMaxLength + 1, FavouriteName(record));
    const std::u16string title = FolderText(u"AddFav2");
    const std::u16string prompt = FolderText(u"AddFavTip");
    if (!AskString(name, kFolderPromptMaxLength, title.c_str(), prompt.c_str()))
        return;
    // The list may have changed while the prompt was open: the record is looked up again.
    if (index >= static_cast<int>(AppData().config.favourites.size()))
        return;
    SetFavouriteName(&AppData().config.favourites[static_cast<size_t>(index)],
                     std::u16string_view(name, Text16Length(name, kFolderPromptMaxLength + 1)));
    FillList(index);
    KeepFavourites();
}

void CFavManageDlg::DeleteSelected()
{
    const int index = SelectedFavourite();
    if (index < 0)
        return;
    std::vector<FavouriteRecord>& favourites = AppData().config.favourites;
    favourites.erase(favourites.begin() + index);
    FillList(index);
    KeepFavourites();
}

void CFavManageDlg::OnCommand(int id, int64_t wparam, int64_t lparam)
{
    if (id == kFavouritesRenameId)
        RenameSelected();
    else if (id == kFavouritesDeleteId)
        DeleteSelected();
    else
        CDialogSprite::OnCommand(id, wparam, lparam);
}

void ShowFavouritesDialog()
{
    CFavManageDlg dialog;
    RECT rect{0, 0, 0, 0};
    if (dialog.Create(kFavouritesTemplate, &rect))
        dialog.DoModal();
}
