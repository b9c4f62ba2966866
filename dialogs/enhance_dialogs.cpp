#include "dialogs/enhance_dialogs.h"

#include <cstring>

#include "algorithms/resample/bicubic.h"
#include "algorithms/resample/image_size.h"
#include "app/contracts/command_ids.h"
#include "app/contracts/history_store.h"
#include "app/contracts/services.h"
#include "core/algorithm_thread.h"
#include "core/document.h"
#include "core/engine_host.h"
#include "dialogs/pending_layer_change.h"
#include "platform/ui_application.h"
#include "ui/busy_ring.h"
#include "ui/message_box.h"
#include "ui/render_window.h"
#include "ui/resource_manager.h"
#include "ui/skin_image_loader.h"
#include "ui/sprite_message.h"

namespace {

constexpr int kWholeDocumentStep = 255;
constexpr int kCheckSide = 64;
constexpr float kThumbnailB = 0.33f;
constexpr float kThumbnailC = 0.73f;
const char16_t* const kViewTitleKeys[kCompareVariants + 1] = {u"Original", u"ColorContrasty", u"SaturateImprove",
                                                              u"PaintRGB"};

}  // namespace

void CompareThumbnailSize(int width, int height, int* thumbWidth, int* thumbHeight)
{
    *thumbWidth = width;
    *thumbHeight = height;
    if (width <= kCompareThumbnailSide && height <= kCompareThumbnailSide)
        return;
    const int64_t larger = width > height ? width : height;
    const int64_t w = static_cast<int64_t>(width) * kCompareThumbnailSide / larger;
    const int64_t h = static_cast<int64_t>(height) * kCompareThumbnailSide / larger;
    *thumbWidth = w < 1 ? 1 : static_cast<int>(w);
    *thumbHeight = h < 1 ? 1 : static_cast<int>(h);
}

FilmAdjustParams ColourEnhanceFilmBlock()
{
    FilmAdjustParams p{};
    p.size = sizeof(FilmAdjustParams);
    p.colourBoost = 20;
    return p;
}

ColorAdjustParams ColourEnhanceSaturationBlock()
{
    ColorAdjustParams p{};
    p.size = sizeof(ColorAdjustParams);
    p.mode = 0;
    p.saturation = 25;
    return p;
}

ColorContrastParams ColourEnhanceContrastBlock()
{
    ColorContrastParams p{};
    p.size = sizeof(ColorContrastParams);
    p.amount = 150;
    return p;
}

const char16_t* ColourEnhanceLabelKey(int variant)
{
    return variant >= 1 && variant <= kCompareVariants ? kViewTitleKeys[variant] : nullptr;
}

// ---- CCompareDlg --------------------------------------------------------------------------------

PixelBuffer* CCompareDlg::LayerPixels()
{
    COVLayer* layer = document ? document->GetCurrentLayer() : nullptr;
    return layer && layer->pixels.data ? &layer->pixels : nullptr;
}

bool CCompareDlg::OnInitDialog()
{
    AttachDocument();
    PixelBuffer* layer = LayerPixels();
    if (!layer)
        return false;
    PlaceBesideView(50);
    const int w = width;
    const int h = height;
    SetTitle(u"dlgVividColor");
    if (CSprite* ok = GetControl(1))
        ok->SetRect(w / 2 - 110, h - 35, 100, 25);
    if (CSprite* cancel = GetControl(2))
        cancel->SetRect(w / 2 + 10, h - 35, 100, 25);
    progressRect = {10, h - 45, w - 10, h - 40};

    const int viewW = (w - 20) / 2 - 40;
    const int viewH = (h - 80) / 2 - 30;
    const POINT corners[kCompareVariants + 1] = {
        {30, 50}, {w / 2 + 20, 50}, {30, (h - 10) / 2 + 15}, {w / 2 + 20, (h - 10) / 2 + 15}};
    for (int i = 0; i <= kCompareVariants; ++i) {
        viewRects[i] = {corners[i].x, corners[i].y, corners[i].x + viewW, corners[i].y + viewH};
        if (!views[i].Create(this, window, kCompareViewFirstId + i, &viewRects[i], 2))
            return false;
        AddChild(&views[i]);
    }

    {
        ScopedBusyRing busy(window);
        int tw = 0, th = 0;
        CompareThumbnailSize(layer->width, layer->height, &tw, &th);
        if (tw != layer->width || th != layer->height) {
            CImageSize sizer;
            if (!ResampleBicubic(&sizer, layer, thumbnails[0], tw, th, kThumbnailB, kThumbnailC))
                return false;
        } else if (!CopyBgra16Buffer(thumbnails[0], layer)) {
            return false;
        }
        for (int i = 1; i <= kCompareVariants; ++i)
            if (!CopyBgra16Buffer(thumbnails[i], thumbnails[0]))
                return false;
    }
    for (int i = 0; i <= kCompareVariants; ++i)
        views[i].SetImage16(thumbnails[i], DialogText(kViewTitleKeys[i]));

    RECT checkRect{0, 0, kCheckSide, kCheckSide};
    if (!checkMark.Create(this, window, kCompareCheckId, &checkRect, 3))
        return false;
    AddChild(&checkMark);
    if (!LoadSkinImage(checkImage, Resources.painter.SkinPath(u"bigcheck.png")))
        return false;
    checkMark.SetContent(checkImage, nullptr);

    for (CSPicView& view : views) {
        view.cursorId = IDC_HAND;
        view.pickMode = 1;
    }
    Choose(chosen);
    Recompute();
    return true;
}

void CCompareDlg::Choose(int variant)
{
    if (variant < 0 || variant > kCompareVariants)
        return;
    chosen = variant;
    const RECT& r = viewRects[variant];
    checkMark.SetRect(r.left + 30, r.top + 60, kCheckSide, kCheckSide);
    checkMark.dirty = 1;
    dirty = 1;
}

bool CCompareDlg::StartVariant(CAlgorithm* algorithm, void* params, int step)
{
    AlgorithmNotifySprite = this;
    if (step == kCompareFullSizeJob) {
        PixelBuffer* layer = LayerPixels();
        FreePixelBuffer(fullResult);
        if (!layer || !CopyBgra16Buffer(fullResult, layer))
            return false;
        return StartRun(algorithm, layer, fullResult, params, step);
    }
    if (step < 1 || step > kCompareVariants)
        return false;
    return StartRun(algorithm, thumbnails[0], thumbnails[step], params, step);
}

bool CCompareDlg::Compute()
{
    return OnApplied(1);
}

void CCompareDlg::OnComputeDone(int job, int64_t result)
{
    // A thumbnail run stopped by OK is no failure the user needs to hear of.
    const bool stoppedThumbnail = job != kCompareFullSizeJob && chainStopped;
    if (result == 0 && !closing_ && !stoppedThumbnail)
        ShowMessageBox(DialogText(u"algorithmerror"), kMessageIconInfo, kMessageButtonsOk);
    if (restartPending && !closing_ && !chainStopped) {
        restartPending = 0;
        Compute();
    } else {
        restartPending = 0;
    }
    dirty = 1;
    if (job >= 1 && job <= kCompareVariants) {
        ++variantsDone;
        views[job].SetImage16(thumbnails[job], DialogText(kViewTitleKeys[job]));
        views[job].dirty = 1;
        if ((job == 1 || job == 2) && !chainStopped && !closing_)
            OnApplied(job + 1);
        return;
    }
    if (job != kCompareFullSizeJob || closing_)
        return;
    // A failed full-size run leaves the layer as it was and records nothing.
    PixelBuffer* layer = LayerPixels();
    if (result == 0 || !layer || !fullResult->data || fullResult->byteCount != layer->byteCount) {
        CAlgorithmDialog::OnCancel();
        return;
    }
    PendingLayerChange change;
    change.Make(document, document->GetCurrentLayer(), fullResult, false, false);
    FreePixelBuffer(fullResult);
    if (!Apply()) {
        change.Revert();
        ShowMessageBox(DialogText(u"errorStepUndone"), kMessageIconWarning, kMessageButtonsOk);
        CAlgorithmDialog::OnCancel();
    }
}

int64_t CCompareDlg::OnSpriteMessage(SpriteMessage* message)
{
    if (message->message == SM_PICVIEW_NOTIFY) {
        for (int i = 0; i <= kCompareVariants; ++i) {
            if (message->sender != &views[i])
                continue;
            if (message->wparam == kPicViewPicked) {
                Choose(i);
            } else if (message->wparam == kPicViewChanging) {
                for (int j = 0; j <= kCompareVariants; ++j)
                    if (j != i)
                        views[j].MatchView(&views[i]);
            }
            return 0;
        }
    }
    return CAlgorithmDialog::OnSpriteMessage(message);
}

void CCompareDlg::OnOK()
{
    if (closing_ || chainStopped)
        return;
    if (auto* ok = dynamic_cast<CMessageSprite*>(GetControl(1))) {
        ok->enabled = 0;
        ok->dirty = 1;
    }
    // The thumbnails are of no further use: the variant still computing is dropped.
    chainStopped = true;
    restartPending = 0;
    AlgorithmThread.Cancel();
    if (!SettleRuns()) {
        ShowMessageBox(DialogText(u"algorithmerror"), kMessageIconInfo, kMessageButtonsOk);
        CAlgorithmDialog::OnCancel();
        return;
    }
    if (chosen == 0) {
        CAlgorithmDialog::OnCancel();
        return;
    }
    if (!OnApplied(kCompareFullSizeJob)) {
        ShowMessageBox(DialogText(u"algorithmerror"), kMessageIconInfo, kMessageButtonsOk);
        CAlgorithmDialog::OnCancel();
    }
}

// ---- CColorEnhanceDlg ---------------------------------------------------------------------------

bool CColorEnhanceDlg::OnApplied(int step)
{
    int variant = step;
    if (step == kCompareFullSizeJob) {
        if (chosen == 0) {
            CAlgorithmDialog::OnCancel();
            return true;
        }
        variant = chosen;
    }
    switch (variant) {
    case 1:
        filmBlock = ColourEnhanceFilmBlock();
        return StartVariant(&filmAlgorithm, &filmBlock, step);
    case 2:
        adjustBlock = ColourEnhanceSaturationBlock();
        return StartVariant(&adjustAlgorithm, &adjustBlock, step);
    case 3:
        contrastBlock = ColourEnhanceContrastBlock();
        return StartVariant(&contrastAlgorithm, &contrastBlock, step);
    default:
        return false;
    }
}

bool CColorEnhanceDlg::Apply()
{
    SettleRuns();
    if (document)
        document->dirty = 1;
    if (recordHistory == 1 && history &&
        !history->AddHistoryStep(kWholeDocumentStep, -1, DialogText(ColourEnhanceLabelKey(chosen)), false, 0, nullptr,
                                 0))
        return false;
    closing_ = true;
    CSprite* self = this;
    AlgorithmNotifySprite.compare_exchange_strong(self, nullptr);
    UpdateData(true);
    endCode = 1;
    return true;
}

void RegisterEnhanceDialogs(AppServices& services)
{
    services.RegisterEditorDialog(cmd::kColourEnhance, [](EditorCommandContext&) {
        CColorEnhanceDlg dialog;
        RECT r{0, 0, 0, 0};
        if (dialog.Create(kColourEnhanceTemplateId, &r))
            dialog.DoModal();
    });
}
