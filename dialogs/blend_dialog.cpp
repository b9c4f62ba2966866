#include "dialogs/blend_dialog.h"

#include <algorithm>
#include <cstring>

#include "app/contracts/command_ids.h"
#include "app/contracts/services.h"
#include "core/algorithm_thread.h"
#include "core/document.h"
#include "dialogs/dialog_helpers.h"
#include "dialogs/filter_mixing.h"
#include "ui/input_router.h"
#include "ui/render_window.h"
#include "ui/resource_manager.h"
#include "ui/sprite_message.h"
#include "ui/sprite_registry.h"

// ---- Progress dialog ----------------------------------------------------------------------------

CProgDlg::CProgDlg(CAlgorithm* algorithm_, void* params_, const char16_t* title_, PixelBuffer* image)
    : algorithm(algorithm_), params(params_), titleText(title_), givenImage(image)
{
}

bool CProgDlg::OnInitDialog()
{
    AttachDocument();
    const RECT r = rect.Load();
    const int x = (r.left + r.right) / 2 - 150;
    const int y = (r.top + r.bottom) / 2 - 40;
    SetRect(x, y, 300, 70);
    width = 300;
    height = 70;
    closeButton.SetRect(273, 7, 20, 20);
    HideControl(1);
    HideControl(2);
    progressRect = {10, 40, 290, 60};
    if (titleText && !SetTitle(titleText, false))
        return false;
    if (intoDestination) {
        Recompute();
        return true;
    }
    target = givenImage;
    if (!target && document) {
        COVLayer* layer = document->GetCurrentLayer();
        target = layer && layer->pixels.data ? &layer->pixels : nullptr;
    }
    if (target && !CopyBgra16Buffer(savedCopy, target))
        return false;
    Recompute();
    return true;
}

bool CProgDlg::Compute()
{
    if (!algorithm)
        return false;
    if (intoDestination)
        return StartRun(algorithm, intoSource, intoDestination, params, 0);
    return StartRun(algorithm, target ? savedCopy.get() : nullptr, target, params, 0);
}

void CProgDlg::RestoreTarget()
{
    if (target && savedCopy->data && target->byteCount == savedCopy->byteCount)
        std::memcpy(target->data, savedCopy->data, static_cast<size_t>(target->byteCount));
}

void CProgDlg::OnComputeDone(int job, int64_t result)
{
    if (closing_)
        return;
    if (intoDestination) {
        if (result == 0)
            CAlgorithmDialog::OnCancel();
        else
            CAlgorithmDialog::OnOK();
        return;
    }
    if (result == 0) {
        RestoreTarget();
        CAlgorithmDialog::OnCancel();
        return;
    }
    if (document && document->selection.data && target) {
        int x = 0, y = 0;
        const int index = document->FindLayerByImage(target);
        if (index >= 0) {
            x = document->GetLayer(index)->x;
            y = document->GetLayer(index)->y;
        }
        RestrictFilterResult(target, savedCopy, &document->selection, document->width, document->height, x, y);
    }
    if (document)
        document->dirty = 1;
    CAlgorithmDialog::OnOK();
}

void CProgDlg::OnCancel()
{
    closing_ = true;
    AlgorithmThread.Cancel();
    SettleRuns();
    RestoreTarget();
    endCode = 2;
    CSprite* self = this;
    AlgorithmNotifySprite.compare_exchange_strong(self, nullptr);
}

bool CProgDlg::Run(CAlgorithm* algorithm, void* params, const char16_t* title, PixelBuffer* image)
{
    CProgDlg dialog(algorithm, params, title, image);
    RECT r{0, 0, 0, 0};
    if (!dialog.Create(kProgressTemplateId, &r))
        return false;
    return dialog.DoModal() == 1;
}

bool CProgDlg::RunInto(CAlgorithm* algorithm, void* params, const char16_t* title, PixelBuffer* source,
                       PixelBuffer* destination)
{
    CProgDlg dialog(algorithm, params, title, nullptr);
    dialog.intoSource = source;
    dialog.intoDestination = destination;
    RECT r{0, 0, 0, 0};
    if (!destination || !dialog.Create(kProgressTemplateId, &r))
        return false;
    return dialog.DoModal() == 1;
}

// ---- Blend dialog -------------------------------------------------------------------------------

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
    dialog.blendMode = *mode;
    dialog.opacity = *opacity;
    RECT r{0, 0, 0, 0};
    if (!dialog.Create(kBlendTemplateId, &r))
        return false;
    if (dialog.DoModal() != 1)
        return false;
    *mode = dialog.blendMode;
    *opacity = dialog.opacity;
    return true;
}
