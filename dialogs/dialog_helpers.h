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

// Closes a popup (a menu the dialog owns) when it is still open in the window.
inline void ClosePopupIfOpen(CRenderWindow* window, CPopupSprite* popup)
{
    if (!window || !IsSpriteAlive(popup))
        return;
    auto& stack = window->popupStack;
    if (std::find(stack.begin(), stack.end(), popup) != stack.end())
        InputRouterFor(window).ClosePopup(popup);
}
