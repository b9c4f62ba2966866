#include "app/album_page.h"

#include "ui/resource_manager.h"

namespace {

// A table without the key would leave the tab with no title at all, which the tab page refuses.
const char16_t* AlbumTitle()
{
    const char16_t* text = Resources.Text(u"Album");
    return text && *text ? text : u"Album";
}

}  // namespace

CSAlbumPage::CSAlbumPage() : CSTabPage(AlbumTitle())
{
    flags = flags.load() | kAlbumPageFlag;
}

void CSAlbumPage::ShowServerNews(const ServerNews& notice)
{
    serverNews = notice;
    hasServerNews = true;
}
