// The album tab as the user works it: the pane (folder and search pages, photo list, preview) with the
// album's toolbar above the list, the album menu with its photo and program sub-menus, the
// multi-photo menu and the notice line the update client fetched. View mode and sort order are kept
// in "ViewMode" and "Sort" (subkey "Album") when changed by the toolbar; the menu's sort is kept
// too, its view mode lasts for the session only.
//
// Threads: UI thread.
#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "album/folder_pane.h"
#include "app/contracts/server_news.h"
#include "formats/image_list.h"
#include "ui/menu.h"
#include "ui/panel.h"

constexpr int kAlbumToolbarSpriteId = 103;
constexpr int kAlbumMenuSpriteId = 105;
constexpr int kAlbumPhotoMenuSpriteId = 106;
constexpr int kAlbumSystemMenuSpriteId = 107;
constexpr int kAlbumMultiMenuSpriteId = 108;
constexpr int kAlbumToolbarHeight = 70;

// Toolbar items.
constexpr int kAlbumToolMenu = 0;
constexpr int kAlbumToolView = 1;
constexpr int kAlbumToolEdit = 2;
constexpr int kAlbumToolBatch = 3;
constexpr int kAlbumToolPrint = 4;
constexpr int kAlbumToolMulti = 5;
constexpr int kAlbumToolChromaKey = 6;
constexpr int kAlbumToolInsideOutside = 7;
constexpr int kAlbumToolViewMode = 25;
constexpr int kAlbumToolSort = 26;
constexpr int kAlbumToolNotice = 27;

// Album menu commands.
constexpr int kAlbumCmdFolderMode = 1001;
constexpr int kAlbumCmdSearchMode = 1002;
constexpr int kAlbumCmdViewRows = 1003;
constexpr int kAlbumCmdViewThumbnails = 1004;
constexpr int kAlbumCmdViewBig = 1005;
constexpr int kAlbumCmdPhotoMenu = 1006;
constexpr int kAlbumCmdSystemMenu = 1007;
constexpr int kAlbumCmdSortName = 1008;
constexpr int kAlbumCmdSortDate = 1009;
constexpr int kAlbumCmdSortModified = 1010;
constexpr int kAlbumCmdPasteImage = 1101;
constexpr int kAlbumCmdOpenProject = 1102;
constexpr int kAlbumCmdSearchScope = 1201;
constexpr int kAlbumCmdExit = 21002;

// Which toolbar items can be pressed for a selection of `files` photos (folders not counted):
// view, edit and the cut-outs for exactly one, batch and print for one or more, the multi-photo
// menu for two or more.
bool AlbumToolEnabled(int item, int files);

// The album menu's rows: id 0 is a separator; sub-menu rows carry their command id (1006, 1007).
struct AlbumMenuRow {
    int id;
    const char16_t* key;
    bool enabled;
    bool checked;
};
struct AlbumMenuState {
    int viewMode = kPhotoViewThumbnails;
    int sortMode = kSortByName;
    bool folderMode = true;
    bool searchBuilt = false;  // the search page and its scope dialog exist
    bool clipboardHasImage = false;
};
std::vector<AlbumMenuRow> BuildAlbumMenuRows(const AlbumMenuState& state);

// The notice line's caption: at most 254 characters, a longer headline keeps 253 and "..".
std::u16string AlbumNoticeCaption(const std::u16string& headline);
// Only links that are opened when asked are offered: absolute http and https addresses with a
// host (IsWebAddress).
bool IsOpenableNoticeLink(const std::u16string& link);

class AlbumPageView;

// The toolbar keeps projects and photos dropped on it: they open in the editor.
class CAlbumToolbar : public CPanelSprite {
public:
    int OnDragOver(POINT point) override;
    int64_t OnDrop(POINT point, HDROP drop) override;
    AlbumPageView* view = nullptr;
};

class AlbumPageView : public AlbumFolderPane {
public:
    ~AlbumPageView() override;

    bool Create(CSTabPage* page) override;
    void Layout(int width, int height) override;
    int64_t OnSpriteMessage(SpriteMessage* message) override;
    void ShowServerNews(const ServerNews& notice) override;

    // A toolbar item pressed, or a menu command.
    void PressTool(int item);
    void RunAlbumCommand(int id);
    void UpdateToolbar();
    // The project chosen in the file dialog opens in a new editor page.
    void OpenProject();
    // A photo taken from the clipboard becomes a new image in the editor.
    void PasteImageAsNew();
    void ShowAlbumMenu();
    void ShowMultiMenu();
    // Projects dropped on the toolbar open; photos open in the editor.
    bool OpenDroppedFiles(const std::vector<std::filesystem::path>& files);

    CAlbumToolbar toolbar;
    CSMenu albumMenu;
    CSMenu photoMenu;
    CSMenu systemMenu;
    CSMenu multiMenu;
    ImageList toolImages;  // albumtools.png cells 0 to 13, then message.png
    ServerNews notice;
    bool hasNotice = false;

protected:
    void FoundLineChanged() override;

private:
    void SetViewModeFromMenu(int mode);
    void SetSortFromMenu(int mode);
    void ShowNotice();
    void FillPhotoMenu();
};
