// The brush dialog: size, softness and opacity sliders over a live picture of the brush.
//
// Threads: UI thread; Draw on the render thread under the dialog's lock.
#pragma once

#include "tools/paint_brush.h"
#include "ui/dialog_sprite.h"

constexpr int kBrushDialogTemplateId = 142;
constexpr int kBrushSizeSliderId = 1060;
constexpr int kBrushSoftnessSliderId = 1061;
constexpr int kBrushOpacitySliderId = 1062;
constexpr int kBrushPreviewLineId = 1057;

class CBrushDlg : public CDialogSprite {
public:
    CBrushDlg(const PaintBrush& start, int largestSize, POINT position);

    bool OnInitDialog() override;
    int64_t OnSpriteMessage(SpriteMessage* message) override;
    bool Draw(DWORD now) override;

    // Reads the three sliders into the brush and rebuilds its mask and picture.
    void ReadSliders();
    // The brush as the sliders set it.
    const PaintBrush& Brush() const { return brush; }

private:
    PaintBrush brush;
    int largest = kBrushSizeMax;
    POINT openAt{-1, -1};
    RECT previewSquare{0, 0, 0, 0};
};
