// A page of a tab frame or of a frame column: a container sprite with a title image made once when
// the page is created. A title "icon:[name]label" shows the skin picture `name` followed 5 px later
// by the label; any other title is all label.
//
// Threads: created and switched on the UI thread; the render thread draws the title image under the
// owning frame's lock.
#pragma once

#include <string>

#include "core/pixel_buffer.h"
#include "ui/sprite.h"

constexpr uint32_t kTabPageFlags = 259;
constexpr int kTabTitleCapacity = 32;
// Longest icon file name a title may give.
constexpr size_t kTabIconNameMax = 31;
constexpr int kTabTitleMaxWidth = 168;
constexpr int kTabIconGap = 5;
constexpr uint8_t kTabTitleGrey = 235;

class CSTabPage : public CMessageSprite {
public:
    explicit CSTabPage(const char16_t* title);
    ~CSTabPage() override;

    // Creates the sprite and its title image. False (the caller discards the page) when the sprite
    // cannot be created, the icon is missing or cannot be loaded, its name is over 31 units or has
    // no closing "]", or the title has neither icon nor label.
    virtual bool Create(CSprite* parentSprite, CRenderWindow* owner, int spriteId, const RECT* r, int z);
    // Called when the page stops being the current one.
    virtual void OnDeactivate() {}
    // Called before the page becomes current; false refuses the change.
    virtual bool OnActivate() { return true; }
    // A small picture of the page for the tab strip's hover preview; null when it has none.
    virtual const PixelBuffer* PreviewImage() { return nullptr; }

    void ReleaseBuffers(bool release) override;
    bool CanFocus() override { return false; }

    const PixelBuffer* TitleImage() const { return titleImage.get(); }
    int TitleWidth() const { return titleImage.get()->data ? titleImage.get()->width : 0; }
    int TitleHeight() const { return titleImage.get()->data ? titleImage.get()->height : 0; }

    char16_t title[kTabTitleCapacity] = {};

protected:
    bool BuildTitleImage();

    ScopedPixelBuffer titleImage;
    // The title as given: the icon name is looked up in it before any cut to the stored title.
    std::u16string givenTitle_;
};
