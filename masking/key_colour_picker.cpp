#include "masking/key_colour_picker.h"

#include "masking/mask_common.h"
#include "masking/mask_view.h"
#include "ui/render_window.h"
#include "ui/sprite_message.h"

bool CColorPicker::OnMouseDown(bool left, POINT point, UINT)
{
    if (!left || !view || !page)
        return false;
    const RECT area = view->ImageArea();
    const POINT at{point.x + area.left, point.y + area.top};
    const RECT display = view->DisplayRect();
    const POINT image = view->ViewToImage(at, false);
    // A press beside the picture picks nothing (it must not become a pick of the corner).
    if (at.x < display.left || at.x >= display.right || at.y < display.top || at.y >= display.bottom ||
        image.x < 0 || image.y < 0 || image.x >= view->ImageWidth() || image.y >= view->ImageHeight())
        return true;
    PostSpriteMessage(page, SM_MASK_KEY_POINT, 0, static_cast<int64_t>(image.y) * 65536 + image.x, page);
    return true;
}

bool CColorPicker::OnMouseMove(bool, POINT, POINT)
{
    if (view && view->window)
        view->window->SetCursorId(kCursorMaskPicker);
    return true;
}

void CColorPicker::Deactivate(CMaskTool*)
{
    if (view)
        view->SetMode(rememberedMode);
}
