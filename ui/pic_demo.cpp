#include "ui/pic_demo.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/text16.h"
#include "formats/pixel_file.h"

CPicDemoDlg::~CPicDemoDlg() = default;

bool CPicDemoDlg::Init(const std::filesystem::path& picturePathIn, const char16_t* titleIn, const char16_t* explanationIn)
{
    // A path the dialog's field cannot hold whole would name another file: it is refused.
    if (picturePathIn.empty() || PathToUtf16(picturePathIn).size() > kPicDemoPathCapacity) {
        std::fprintf(stderr, "Dorvantis Pro: demonstration picture path is empty or too long\n");
        return false;
    }
    picturePath = picturePathIn;
    titleText = titleIn;
    explanation = explanationIn;
    RECT centred{0, 0, 0, 0};
    return Create(kPicDemoTemplate, &centred);
}

bool CPicDemoDlg::OnInitDialog()
{
    ScopedPixelBuffer loaded;
    if (!LoadBgra8Image(loaded, picturePath))
        return false;
    const int pw = loaded->width, ph = loaded->height;
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        std::swap(*picture.get(), *loaded.get());
    }

    // The dialog takes the picture's size and keeps its centre.
    const int newWidth = pw + 20;
    const int newHeight = ph + (explanation ? 100 : 80);
    const RECT old = rect.Load();
    const int cx = (old.left + old.right) / 2, cy = (old.top + old.bottom) / 2;
    width = newWidth;
    height = newHeight;
    SetRect(cx - newWidth / 2, cy - newHeight / 2, newWidth, newHeight);

    // The title is rendered for the dialog's new width.
    if (!SetTitle(titleText ? titleText : u"", false))
        return false;
    if (explanation) {
        const RECT line{10, newHeight - 50, 10 + pw, newHeight - 30};
        if (!explanationLine.Create(this, kPicDemoExplanationId, &line, explanation))
            return false;
        AddChild(&explanationLine);
    }
    for (ControlDescriptor& d : descriptors)
        if (d.controlId == 1 && d.sprite) {
            d.rect = {newWidth / 2 - 50, newHeight - 30, newWidth / 2 + 50, newHeight - 10};
            d.sprite->SetRect(d.rect.left, d.rect.top, 100, 20);
        }
    closeButton.SetRect(pw - 7, 7, 20, 20);
    RECT whole{0, 0, 0, 0};
    InvalidateRect(&whole, 1);
    return true;
}

bool CPicDemoDlg::Draw(DWORD now)
{
    if (!CDialogSprite::Draw(now))
        return false;
    // The picture is shown as it is: opaque even where the dialog itself is see-through.
    const PixelBuffer* source = picture.get();
    if (!source->data || !backBuffer.data)
        return true;
    const int rows = std::min(source->height, backBuffer.height - kPicDemoPictureY);
    const int columns = std::min(source->width, backBuffer.width - kPicDemoPictureX);
    for (int y = 0; y < rows; ++y) {
        const uint8_t* s = Bgra8PixelAddress(source, 0, y);
        uint8_t* d = Bgra8PixelAddress(&backBuffer, kPicDemoPictureX, kPicDemoPictureY + y);
        for (int x = 0; x < columns; ++x, s += 4, d += 4) {
            d[0] = s[0];
            d[1] = s[1];
            d[2] = s[2];
            d[3] = 255;
        }
    }
    return true;
}

int ShowDemoPicture(const std::filesystem::path& picturePath, const char16_t* titleText, const char16_t* explanation)
{
    CPicDemoDlg dialog;
    if (!dialog.Init(picturePath, titleText, explanation))
        return 0;
    return dialog.DoModal();
}
