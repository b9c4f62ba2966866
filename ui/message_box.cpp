#include "ui/message_box.h"

#include "core/name_shortening.h"
#include "ui/input_router.h"
#include "ui/render_window.h"
#include "ui/resource_manager.h"
#include "ui/skin_drawing.h"
#include "ui/sprite_message.h"
#include "ui/static_text.h"

namespace {

// Every control that sits below the message and moves down when it grows.
constexpr int kControlsBelowText[] = {1, kMessageYesId, kMessageNoId, kMessageCheckId};

}  // namespace

CSMessageDlg::~CSMessageDlg()
{
    DestroyImageList(&iconStrip);
}

bool CSMessageDlg::Init(const char16_t* message, int icon, int buttons, int defaultId)
{
    RECT centred{0, 0, 0, 0};
    if (!Create(kMessageBoxTemplate, &centred))
        return false;
    if (!LoadImageStrip(&iconStrip, Resources.painter.SkinPath(u"messagebox.png"), kMessageIconCellWidth))
        return false;
    CopyTextTruncated(text, kMessageTextCapacity, message);
    buttonSet = buttons;
    iconKind = icon;
    defaultButton = defaultId;
    showCheckBox = 0;
    return true;
}

bool CSMessageDlg::OnInitDialog()
{
    auto* message = dynamic_cast<CSStaticText*>(GetControl(kMessageTextId));
    if (!message)
        return false;
    message->SetText(text);
    if (buttonSet != kMessageButtonsOk)
        HideControl(1);
    if (buttonSet != kMessageButtonsYesNo) {
        HideControl(kMessageYesId);
        HideControl(kMessageNoId);
    }
    if (!showCheckBox)
        HideControl(kMessageCheckId);
    BindValue(kMessageCheckId, &checkState, kBindInt);
    if (buttonSet == kMessageButtonsYesNo && window) {
        // Shift is allowed too, so that "Y" and "N" answer as well as "y" and "n".
        InputRouter& router = InputRouterFor(window);
        for (UINT key : {UINT{'Y'}, UINT{'N'}}) {
            router.AddHotKey(this, key, false, false, false);
            router.AddHotKey(this, key, true, false, false);
        }
    }
    const int textHeight = message->TextHeight();
    const int staticHeight = message->Height();
    if (textHeight > staticHeight - 10) {
        const int d = textHeight - staticHeight + 10;
        height += d;
        const RECT r = rect.Load();
        SetRect(r.left, r.top, r.right - r.left, height);
        const RECT m = message->rect.Load();
        message->SetRect(m.left, m.top, m.right - m.left, staticHeight + d);
        for (int controlId : kControlsBelowText)
            MoveControl(controlId, 0, d);
    }
    return true;
}

bool CSMessageDlg::Draw(DWORD now)
{
    if (!CDialogSprite::Draw(now))
        return false;
    RECT clip{0, 0, 0, 0};
    if (iconKind >= 0 && iconKind < static_cast<int>(iconStrip.images.size()))
        BlendImage(&backBuffer, iconStrip.images[iconKind], 10, 40, true, &clip, 256);
    for (const ControlDescriptor& d : Descriptors())
        if (d.controlId == 1) {
            const int y = d.rect.top - 10;
            DrawGradientLine(&backBuffer, {10, y}, {width - 10, y}, 0x808080, 0, 1, 4.0);
            break;
        }
    return true;
}

int64_t CSMessageDlg::OnSpriteMessage(SpriteMessage* message)
{
    if (message && message->message == SM_BUTTON_CLICK) {
        const int clicked = static_cast<int>(message->wparam);
        if ((clicked == kMessageYesId || clicked == kMessageNoId) && UpdateData(true))
            endCode = clicked;
        CDialogSprite::OnCommand(clicked, message->wparam, message->lparam);
    }
    return CMessageSprite::OnSpriteMessage(message);
}

int CSMessageDlg::DefaultButtonId() const
{
    if (buttonSet == kMessageButtonsOk)
        return 1;
    if (buttonSet == kMessageButtonsYesNo)
        return defaultButton == kMessageNoId ? kMessageNoId : kMessageYesId;
    return 0;
}

void CSMessageDlg::SetDefaultFocus()
{
    if (!window)
        return;
    CSprite* button = GetControl(DefaultButtonId());
    InputRouterFor(window).SetFocusSprite(button && button->visible.load() ? button : this, false);
}

void CSMessageDlg::OnKeyDown(UINT key, UINT, UINT)
{
    // Escape answers as the close button does, which every caller takes as a refusal: never as
    // "No" to a question whose "No" throws work away.
    if (key == VK_ESCAPE) {
        OnCancel();
        return;
    }
    // The box itself has the focus (a click beside the buttons): Return still answers with the
    // default button, never with the OK of a box that shows none.
    if (key == VK_RETURN) {
        const int id = DefaultButtonId();
        if (id == 1)
            OnOK();
        else if (id != 0 && UpdateData(true))
            endCode = id;
        return;
    }
    if (buttonSet != kMessageButtonsYesNo)
        return;
    if (key == 'N' || key == 'n') {
        if (UpdateData(true))
            endCode = kMessageNoId;
    } else if (key == 'Y' || key == 'y') {
        if (UpdateData(true))
            endCode = kMessageYesId;
    }
}

int ShowMessageBox(const char16_t* text, int iconKind, int buttonSet, int defaultButton)
{
    CSMessageDlg box;
    if (!box.Init(text, iconKind, buttonSet, defaultButton))
        return -1;
    return box.DoModal();
}
