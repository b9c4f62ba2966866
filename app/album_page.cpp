#include "app/album_page.h"

#include "app/contracts/services.h"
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

// The content's sprites are members of the content: they leave the page before it goes.
CSAlbumPage::~CSAlbumPage()
{
    content_.reset();
}

bool CSAlbumPage::OnCreate()
{
    // The album's content comes from the services; without it the tab stays empty.
    if (!Services().albumContent)
        return true;
    content_ = Services().albumContent();
    if (!content_)
        return true;
    if (!content_->Create(this))
        return false;
    if (hasServerNews)
        content_->ShowServerNews(serverNews);
    return true;
}

void CSAlbumPage::SetRect(int x, int y, int w, int h)
{
    CSTabPage::SetRect(x, y, w, h);
    if (content_)
        content_->Layout(w, h);
}

int64_t CSAlbumPage::OnSpriteMessage(SpriteMessage* message)
{
    if (content_ && content_->OnSpriteMessage(message))
        return 0;
    return CSTabPage::OnSpriteMessage(message);
}

void CSAlbumPage::StartContent()
{
    if (content_)
        content_->Start();
}

void CSAlbumPage::PhotoSaved()
{
    if (content_)
        content_->OnPhotoSaved();
}

void CSAlbumPage::ShowServerNews(const ServerNews& notice)
{
    serverNews = notice;
    hasServerNews = true;
    if (content_)
        content_->ShowServerNews(notice);
}
