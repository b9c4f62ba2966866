// Tab 0 of the main window: the place of the photo album. Until the album arrives it is an empty
// page showing the frame's background, titled "Album" (from the text table), and it can never be
// closed from the tab strip.
//
// Threads: UI thread.
#pragma once

#include <memory>

#include "app/contracts/album_page_content.h"
#include "app/update_frames.h"
#include "ui/tab_page.h"

class CSAlbumPage;

// The album page's flag: the strip's close button leaves it alone.
constexpr uint32_t kAlbumPageFlag = 0x4000;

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

    AlbumPageContent* Content() const { return content_.get(); }

    // Keeps the notice the update client fetched, for the album's notice line.
    void ShowServerNews(const ServerNews& notice);
    ServerNews serverNews;
    bool hasServerNews = false;

private:
    std::unique_ptr<AlbumPageContent> content_;
};
