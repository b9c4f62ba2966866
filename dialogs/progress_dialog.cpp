#include "dialogs/progress_dialog.h"

#include <algorithm>
#include <cstring>

#include "core/algorithm_thread.h"
#include "core/document.h"
#include "dialogs/filter_mixing.h"
#include "ui/render_window.h"
#include "ui/resource_manager.h"
#include "ui/sprite_message.h"
#include "ui/sprite_registry.h"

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
