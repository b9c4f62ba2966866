// What the album brings into its tab (tab 0 of the main window): made by the services'
// albumContent (the album folder's), created with the page, laid out with it, started by the
// window's deferred start-up and handed the page's sprite messages. The page itself belongs to
// the shell (app/album_page.h).
//
// Threads: UI thread only.
#pragma once

#include <cstdint>

#include "app/contracts/server_news.h"

class CSTabPage;
struct SpriteMessage;

class AlbumPageContent {
public:
    virtual ~AlbumPageContent() = default;
    // Makes the content's sprites as children of the album's page; false stops the page from being
    // created. It runs while the main window is made, before the window shows: nothing in it may
    // wait on the user, whose message box would wait unseen on a black window.
    virtual bool Create(CSTabPage* page) = 0;
    virtual void Layout(int width, int height) = 0;
    // The window shows: the content starts its work and tells what it found wrong while it was
    // made.
    virtual void Start() = 0;
    // The editor saved a photo: the content shows its folder afresh (it may have changed). Content
    // that shows no folder has nothing to refresh.
    virtual void OnPhotoSaved() {}
    // Nonzero when the message was the content's.
    virtual int64_t OnSpriteMessage(SpriteMessage* message) { return 0; }
    // The update client's notice, for the album's notice line; also handed over right after
    // Create when it came before the content.
    virtual void ShowServerNews(const ServerNews& notice) {}
};
