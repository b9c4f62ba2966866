// Tab 0 of the main window: the place of the photo album. Until the album arrives it is an empty
// page showing the frame's background, titled "Album" (from the text table), and it can never be
// closed from the tab strip.
//
// Threads: UI thread.
#pragma once

#include <functional>
#include <memory>

#include "app/update_frames.h"
#include "ui/tab_page.h"

class CSAlbumPage;

// The album page's flag: the strip's close button leaves it alone.
constexpr uint32_t kAlbumPageFlag = 0x4000;

// What the album brings into its tab (the album folder installs it; this folder never calls up):
// made and created with the page, laid out with it, started by the window's deferred start-up and
// handed the page's sprite messages.
class AlbumPageContent {
public:
    virtual ~AlbumPageContent() = default;
    // False stops the album page from being created.
    virtual bool Create(CSAlbumPage* page) = 0;
    virtual void Layout(int width, int height) = 0;
    virtual void Start() = 0;
    // The editor saved a photo: the content shows its folder afresh (it may have changed). Content
    // that shows no folder has nothing to refresh.
    virtual void OnPhotoSaved() {}
    // Nonzero when the message was the content's.
    virtual int64_t OnSpriteMessage(SpriteMessage* message) { return 0; }
};

class CSAlbumPage : public CSTabPage {
public:
    CSAlbumPage();
    ~CSAlbumPage() override;

    bool OnCreate() override;
    void SetRect(int x, int y, int w, int h) override;
    int64_t OnSpriteMessage(SpriteMessage* message) override;
    // The deferred start-up's part of the album (its folder tree); nothing without content.
    void StartContent();
    // Tells the content that the editor saved a photo; nothing without content.
    void PhotoSaved();

    // Makes the album's content; installed by the album, empty until then.
    static std::function<std::unique_ptr<AlbumPageContent>()>& ContentFactory();
    AlbumPageContent* Content() const { return content_.get(); }

    // Keeps the notice the update client fetched, for the album's notice line.
    void ShowServerNews(const ServerNews& notice);
    ServerNews serverNews;
    bool hasServerNews = false;

private:
    std::unique_ptr<AlbumPageContent> content_;
};
