#include "tools/brush_dialog.h"

#include <algorithm>
#include <cstring>

#include "ui/resource_manager.h"
#include "ui/sprite_message.h"
#include "ui/skin_drawing.h"
#include "ui/slider_sprite.h"

namespace {

CSliderSprite* Slider(CDialogSprite* dialog, int id)
{
    return dynamic_cast<CSliderSprite*>(dialog->GetControl(id));
}

}  // namespace

CBrushDlg::CBrushDlg(const PaintBrush& start, int largestSize, POINT position)
    : brush(start), largest(std::clamp(largestSize, kBrushSizeMin, kBrushSizeMax)), openAt(position)
{
}

bool CBrushDlg::OnInitDialog()
{
    CSliderSprite* size = Slider(this, kBrushSizeSliderId);
    CSliderSprite* softness = Slider(this, kBrushSoftnessSliderId);
    CSliderSprite* opacity = Slider(this, kBrushOpacitySliderId);
    CSprite* line = GetControl(kBrushPreviewLineId);
    if (!size || !softness || !opacity || !line)
        return false;
    brush.Clamp();
    size->SetRange(1, largest, std::min(brush.size, largest), 1, nullptr);
    softness->SetRange(0, kBrushSoftnessMax, brush.softness, 1, nullptr);
    opacity->SetRange(kBrushOpacityMin, kBrushOpacityMax, brush.opacity, 1, nullptr);
    if (openAt.x != -1 || openAt.y != -1) {
        const RECT r = rect.Load();
        SetRect(openAt.x, openAt.y, r.right - r.left, r.bottom - r.top);
    }
    const RECT own = rect.Load();
    const int w = own.right - own.left;
    const int bottom = line->rect.Load().top - 10;
    const int areaW = std::max(0, w - 20);
    const int areaH = std::max(0, bottom - 40);
    const int side = std::min(areaW, areaH);
    previewSquare = {10 + (areaW - side) / 2, 40 + (areaH - side) / 2, 10 + (areaW - side) / 2 + side,
                     40 + (areaH - side) / 2 + side};
    ReadSliders();
    return true;
}

void CBrushDlg::ReadSliders()
{
    auto read = [this](int id, int32_t* out) {
        if (CSliderSprite* s = Slider(this, id))
            *out = s->Value() / std::max(1, s->divisor.load());
    };
    read(kBrushSizeSliderId, &brush.size);
    read(kBrushSoftnessSliderId, &brush.softness);
    read(kBrushOpacitySliderId, &brush.opacity);
    brush.BuildMask();
    brush.MakePreview(std::max(1, previewSquare.right - previewSquare.left));
    dirty = 1;
}

int64_t CBrushDlg::OnSpriteMessage(SpriteMessage* message)
{
    if (message && message->message == SM_SLIDER_CHANGED) {
        std::lock_guard<std::recursive_mutex> guard(lock);
        ReadSliders();
    }
    return CDialogSprite::OnSpriteMessage(message);
}

bool CBrushDlg::Draw(DWORD now)
{
    const bool wasDirty = dirty.load() != 0;
    const bool drawn = CDialogSprite::Draw(now);
    if (!wasDirty || !backBuffer.data)
        return drawn;
    RECT square = previewSquare;
    for (int y = std::max<int>(0, square.top); y < std::min<int>(backBuffer.height, square.bottom); ++y)
        for (int x = std::max<int>(0, square.left); x < std::min<int>(backBuffer.width, square.right); ++x) {
            uint8_t* p = Bgra8PixelAddress(&backBuffer, x, y);
            p[0] = p[1] = p[2] = 0;
            p[3] = 255;
        }
    if (brush.preview.data) {
        RECT clip{0, 0, 0, 0};
        BlendImage(&backBuffer, &brush.preview, square.left, square.top, true, &clip, 256);
    }
    InvalidateRect(&square, 1);
    return true;
}

bool PaintBrush::RunBrushDialog(int largestSize, POINT position)
{
    CBrushDlg dialog(*this, std::min(largestSize, kBrushSizeMax), position);
    RECT r{0, 0, 0, 0};
    if (!dialog.Create(kBrushDialogTemplateId, &r) || dialog.DoModal() != 1)
        return false;
    size = dialog.Brush().size;
    softness = dialog.Brush().softness;
    opacity = dialog.Brush().opacity;
    Clamp();
    BuildMask();
    return true;
}
