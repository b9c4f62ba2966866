#include "dialogs/blend_dialog.h"

#include <algorithm>
#include <cstring>

#include "app/contracts/command_ids.h"
#include "app/contracts/services.h"
#include "dialogs/algorithm_dialog.h"
#include "dialogs/dialog_helpers.h"
#include "ui/input_router.h"
#include "ui/render_window.h"
#include "ui/resource_manager.h"
#include "ui/sprite_message.h"
#include "ui/sprite_registry.h"

const char16_t* BlendModeKey(int mode)
{
    switch (mode) {
    case 1: return u"bmdarken";
    case 2: return u"bmlighten";
    case 5: return u"bmmul";
    case 6: return u"bmscreen";
    case 7: return u"bmoverlay";
    case 8: return u"bmhardlight";
    case 9: return u"bmsoftlight";
    case 10: return u"bmdif";
    default: return u"bmnormal";
    }
}

CFilterBlendDlg::~CFilterBlendDlg()
{
    ClosePopupIfOpen(window, &menu);
}

void CFilterBlendDlg::UpdateModeText()
{
    if (modeButton)
        modeButton->SetText(DialogText(BlendModeKey(blendMode)));
}

bool CFilterBlendDlg::OnInitDialog()
{
    if (!BindValue(kBlendOpacitySliderId, &opacity, kBindRange, 100, 0))
        return false;
    modeButton = dynamic_cast<CSButton*>(GetControl(kBlendModeButtonId));
    if (!modeButton)
        return false;
    modeButton->arrow = 1;
    RECT menuRect{0, 0, 0, 0};
    if (!menu.Create(nullptr, window, 200, &menuRect, 201))
        return false;
    if (!UpdateData(false))
        return false;
    UpdateModeText();
    return true;
}

int64_t CFilterBlendDlg::OnSpriteMessage(SpriteMessage* message)
{
    if (message->message == SM_BUTTON_CLICK && message->wparam == kBlendModeButtonId && modeButton && window) {
        auto& stack = window->popupStack;
        if (std::find(stack.begin(), stack.end(), &menu) == stack.end())
            menu.ReleaseBuffers(false);
        if (Services().buildEditorMenu)
            Services().buildEditorMenu(&menu, kMenuBlendModes);
        const RECT r = modeButton->rect.Load();
        POINT corner;
        PointToWindow(&corner, POINT{r.right, r.top});
        InputRouterFor(window).TrackPopupMenu(&menu, corner, true, false, this);
        return 0;
    }
    if (message->message == SM_MENU_CHOICE) {
        const int64_t mode = message->wparam - cmd::kBlendBase;
        if (mode >= 0 && mode < 100) {
            blendMode = static_cast<int>(mode);
            UpdateModeText();
            return 0;
        }
    }
    return CDialogSprite::OnSpriteMessage(message);
}

bool RunFilterBlendDialog(int* mode, int* opacity)
{
    CFilterBlendDlg dialog;
    dialog.SetBlend(*mode, *opacity);
    RECT r{0, 0, 0, 0};
    if (!dialog.Create(kBlendTemplateId, &r))
        return false;
    if (dialog.DoModal() != 1)
        return false;
    *mode = dialog.BlendMode();
    *opacity = dialog.Opacity();
    return true;
}
