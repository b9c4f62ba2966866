// The picture demo dialog: a modal dialog sized to a demonstration picture, with a title, an
// optional line of explanation under the picture and an OK button. Tools show it to explain how
// they are used.
//
// Threads: UI thread only, except Draw, which the render thread calls under the dialog's lock; it
// nests a modal loop.
#pragma once

#include <filesystem>

#include "core/pixel_buffer.h"
#include "ui/dialog_sprite.h"
#include "ui/static_text.h"

constexpr int kPicDemoTemplate = 140;
constexpr int kPicDemoExplanationId = 9999;
// Longest picture path accepted, in UTF-16 units; a longer one is refused, never cut.
constexpr size_t kPicDemoPathCapacity = 1023;
// Where the picture sits in the dialog.
constexpr int kPicDemoPictureX = 10;
constexpr int kPicDemoPictureY = 40;

class CPicDemoDlg : public CDialogSprite {
public:
    ~CPicDemoDlg() override;

    // Keeps what the dialog shows and creates it centred from its template. False when the path is
    // too long or the template cannot be built. explanation may be null (no explanation line).
    bool Init(const std::filesystem::path& picture, const char16_t* titleText, const char16_t* explanationText);

    // Loads the picture and lays the dialog out around it; false (the dialog does not open) when the
    // picture cannot be read or the title or explanation cannot be made.
    bool OnInitDialog() override;
    bool Draw(DWORD now) override;

    std::filesystem::path picturePath;
    const char16_t* titleText = nullptr;
    const char16_t* explanation = nullptr;  // null: no explanation line
    ScopedPixelBuffer picture;
    CSStaticText explanationLine;
};

// Shows the picture in the demo dialog: its end code (1 OK, 2 closed), or 0 when the picture cannot
// be read or the dialog cannot be made (then nothing is shown).
int ShowDemoPicture(const std::filesystem::path& picture, const char16_t* title, const char16_t* explanation);
