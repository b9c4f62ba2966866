// The 3D photo dialog: two photos of one scene taken side by side become a stereo pair. It finds
// the offset that puts a chosen part of the scene at zero depth, shows the pair as a red/cyan
// anaglyph or side by side, swaps the views, takes a click as the new zero-depth point and writes
// the pair, both views cropped to their overlap, as an MPO file.
//
// Threads: UI thread. The offset search runs on a helper thread under the busy indicator while the
// UI thread keeps presenting; the render thread draws the preview, which is replaced under the
// dialog's lock.
#pragma once

#include <filesystem>
#include <string>

#include "core/pixel_buffer.h"
#include "core/rect.h"
#include "formats/image_list.h"
#include "output/stereo_search.h"
#include "ui/dialog_sprite.h"
#include "ui/panel.h"

constexpr int kStereoTemplateId = 203;
constexpr int kStereoPanelControl = 1121;
constexpr int kStereoPreviewControl = 1099;
constexpr int kStereoSwapItem = 101;
constexpr int kStereoSideBySideItem = 102;
constexpr int kStereoAnaglyphItem = 103;
constexpr int kStereoAlignItem = 104;
constexpr int kStereoSideBySide = 0;
constexpr int kStereoAnaglyph = 1;

// The rectangle of aspect ow x oh fitted into pw x ph and centred (integer arithmetic), relative
// to the area's top-left corner.
RectI32 FitStereoPreview(int pw, int ph, int ow, int oh);

class C3DMergeDlg : public CDialogSprite {
public:
    C3DMergeDlg();
    ~C3DMergeDlg() override;

    // Decodes both photos, which must be of one size, and searches the offset around the centre.
    // False when a photo cannot be decoded or the sizes differ.
    bool LoadViews(const std::filesystem::path& leftPath, const std::filesystem::path& rightPath);

    bool OnInitDialog() override;
    bool Draw(DWORD now) override;
    bool OnSetCursor(POINT point) override;
    void OnLButtonDown(POINT point, UINT flags) override;
    int64_t OnSpriteMessage(SpriteMessage* message) override;
    void OnOK() override;

    void Swap();
    void SetMode(int mode);
    void UpdateModeButtons();
    // Renders the preview for the current views, offset and mode; an empty preview when scaling fails.
    void RenderPreview();
    // Moves the window to a point of the display rectangle (dialog coordinates) and searches again
    // under the busy indicator.
    void AlignAt(POINT point);
    // The display rectangle shrunk by a tenth on every side: where clicks align.
    RECT InnerDisplayRect() const;
    // The preview image (a copy, taken under the lock).
    bool CopyPreview(PixelBuffer* out);

    ScopedPixelBuffer views[2];
    PixelBuffer* left = nullptr;
    PixelBuffer* right = nullptr;
    ImageList iconStrip;
    CPanelSprite panel;
    RECT previewArea{0, 0, 0, 0};
    RECT displayRect{0, 0, 0, 0};
    RectI32 overlap{0, 0, 0, 0};
    RectI32 searchWindow{0, 0, 0, 0};
    int halfWindow = 4;
    StereoOffset offset;
    int mode = kStereoAnaglyph;
    std::filesystem::path outputPath;
    std::filesystem::path templatePath;
    // Searches run (tests).
    int searches = 0;

private:
    void Search();
    ScopedPixelBuffer preview_;
};

// The 3D command (Make3DPhoto, output/multi_photo.h) over the two views with the program's host:
// checks them, loads them and runs the dialog. True when the dialog ran.
bool RunStereoPhoto(const std::filesystem::path& leftPath, const std::filesystem::path& rightPath);
