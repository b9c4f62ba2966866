// The tip balloon: the render window's one tip sprite, placed and shown by the window's input
// router. It shows either a multi-line text on the skinned "tip.png" balloon or a picture.
//
// Threads: SetText and SetImage run on the user-interface thread and free the back buffer only
// under the render window's frame lock; Draw runs on the render thread under the sprite's lock.
#pragma once

#include <atomic>
#include <string>
#include <string_view>

#include "core/pixel_buffer.h"
#include "ui/input_router.h"
#include "ui/sprite.h"

constexpr int kTipTextCapacity = 1025;  // units of tipText, terminator included
constexpr int kTipLineLimit = 1023;     // a longer line continues as the next line

class CSTip : public CMessageSprite, public TipContent {
public:
    CSTip();
    ~CSTip() override;

    // Loads "tip.png" and "tippoint.png" from the program's basic folder; false when either is
    // missing. Afterwards the tip takes no input.
    bool OnCreate() override;
    // Paints the balloon and the text (or the picture) when dirty; false when there is nothing to draw.
    bool Draw(DWORD now) override;
    bool CanFocus() override { return false; }

    // Resolves the escapes \\, \n, \r (any other escaped character becomes a space) and renders the
    // lines. The same text again changes nothing. False only when the text image cannot be made
    // (an empty text makes none).
    bool SetText(std::u16string_view text);
    // Copies the picture; false when the copy fails.
    bool SetImage(const PixelBuffer* image);

    // TipContent, for the window's router.
    bool SetTipText(std::u16string_view text) override { return SetText(text); }
    bool SetTipImage(const PixelBuffer* image) override { return SetImage(image); }
    int TipContentWidth() override;
    int TipContentHeight() override;
    void SetTipOpaque(bool value) override { opaque = value ? 1 : 0; }

    const char16_t* TipText() const { return tipText; }
    const PixelBuffer* TextImage() const { return textImage.get(); }

    ScopedPixelBuffer tipFrame;
    ScopedPixelBuffer tipPointer;
    ScopedPixelBuffer textImage;
    ScopedPixelBuffer pictureImage;
    char16_t tipText[kTipTextCapacity] = {};
    std::atomic<uint8_t> opaque{0};

private:
    void FreeBackBufferUnderFrameLock();

    // The text as the caller gave it: what "the same text again" is compared with (the stored text
    // has its escapes resolved).
    std::u16string sourceText_;
};

// The lines of a tip text, shown as written (a backslash is a backslash): split at runs of line
// feeds and carriage returns; a line longer than kTipLineLimit continues as the next line.
std::vector<std::u16string> SplitTipLines(std::u16string_view text);
