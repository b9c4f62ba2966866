// The about box of the program menu: the skin's "about.png" with the program's name and the version
// line, closed by any click or key once it has been open for a moment (so that the click or key that
// opened it, or a double click, does not close it at once).
//
// Threads: UI thread; Draw runs on the render thread under the sprite's lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "core/pixel_buffer.h"
#include "ui/popup_sprite.h"

class CRenderWindow;

// The start-up timer of the main window recognises the about box by this flag.
constexpr uint32_t kAboutBoxFlag = 0x10000;
constexpr int kAboutSpriteId = 9999;
constexpr int kAboutZOrder = 170;
// Input sooner than this after opening is ignored.
constexpr uint32_t kAboutCloseDelayMs = 200;
// The version line's right edge and top inside the picture, and its grey.
constexpr int kAboutTextRight = 529;
constexpr int kAboutTextTop = 279;
constexpr uint8_t kAboutTextGrey = 200;
// The program's name (text "title") right of the logo, centred on the logo's middle line.
constexpr int kAboutNameLeft = 270;
constexpr int kAboutNameMiddle = 132;
constexpr int kAboutNameSize = 30;
constexpr uint8_t kAboutNameGrey = 240;

// "version 5.1." and the maker's notice.
std::u16string AboutVersionLine();

class CAboutSprite : public CPopupSprite {
public:
    CAboutSprite();
    ~CAboutSprite() override;

    // Loads the picture and renders the version line, then takes the picture's size, centred in
    // the window. False when either fails.
    bool OnCreate() override;
    bool Draw(DWORD now) override;
    void OnLButtonDown(POINT point, UINT flags) override;
    void OnRButtonDown(POINT point, UINT flags) override;
    void OnChar(UINT key, UINT repeat, UINT flags) override;
    void OnKeyDown(UINT key, UINT repeat, UINT flags) override;
    bool CanFocus() override { return true; }

    // Opens the box as a popup and runs events until it is closed (or the window goes), then
    // fades it out and takes it away.
    void Run();

    ScopedPixelBuffer aboutImage;
    ScopedPixelBuffer versionImage;
    ScopedPixelBuffer nameImage;
    std::atomic<uint32_t> openedAt{0};
    std::atomic<int32_t> running{0};
    std::atomic<int32_t> closeRequested{0};

private:
    void InputArrived();
};

// Shows the about box over the window, modally. False when it could not be opened ("about.png"
// missing or unreadable, the text not rendered, no window).
bool ShowAboutBox(CRenderWindow* owner);
