// Small pieces every dialog of this folder shares: running a dialog from its template, finding a
// slider control, and closing a popup the dialog owns before the dialog goes.
//
// Threads: UI thread.
#pragma once

#include <algorithm>

#include "ui/dialog_sprite.h"
#include "ui/input_router.h"
#include "ui/popup_sprite.h"
#include "ui/render_window.h"
#include "ui/slider_sprite.h"
#include "ui/sprite_registry.h"

// Builds the dialog on the stack from its template and runs it modally; nothing when the template
// cannot be built.
template <typename Dialog>
void RunModalDialog(int templateId)
{
    Dialog dialog;
    RECT r{0, 0, 0, 0};
    if (dialog.Create(templateId, &r))
        dialog.DoModal();
}

// The slider built for a template control, or null.
inline CSliderSprite* DialogSlider(CDialogSprite* dialog, int id)
{
    return dynamic_cast<CSliderSprite*>(dialog->GetControl(id));
}

// True while the popup (a menu the dialog owns) is open in the window, so that a second click on
// the button that opened it does not stack it again.
inline bool PopupIsOpen(CRenderWindow* window, const CSprite* popup)
{
    if (!window)
        return false;
    const auto& stack = window->popupStack;
    return std::find(stack.begin(), stack.end(), popup) != stack.end();
}

// Opens the dialog's menu down and to the right from the lower-left corner of anchor, one of the
// dialog's controls; the menu's commands come back to the dialog.
inline void TrackPopupBelow(CDialogSprite* dialog, CPopupSprite* menu, const CSprite* anchor)
{
    if (!dialog->window || !anchor)
        return;
    const RECT r = anchor->rect.Load();
    POINT corner;
    dialog->PointToWindow(&corner, POINT{r.left, r.bottom});
    InputRouterFor(dialog->window).TrackPopupMenu(menu, corner, true, true, dialog);
}

// Closes a popup (a menu the dialog owns) when it is still open in the window.
inline void ClosePopupIfOpen(CRenderWindow* window, CPopupSprite* popup)
{
    if (!window || !IsSpriteAlive(popup))
        return;
    if (PopupIsOpen(window, popup))
        InputRouterFor(window).ClosePopup(popup);
}
