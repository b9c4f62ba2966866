#include "dialogs/rotate_dialogs.h"

#include <algorithm>
#include <climits>
#include <mutex>

#include "algorithms/resample/geometry_steps.h"
#include "app/contracts/command_ids.h"
#include "app/contracts/history_store.h"
#include "app/contracts/services.h"
#include "core/algorithm_thread.h"
#include "core/colour.h"
#include "core/document.h"
#include "core/resample8.h"
#include "dialogs/dialog_helpers.h"
#include "dialogs/pending_layer_change.h"
#include "platform/window_types.h"
#include "ui/input_router.h"
#include "ui/message_box.h"
#include "ui/render_window.h"
#include "ui/resource_manager.h"
#include "ui/skin_drawing.h"
#include "ui/slider_sprite.h"
#include "ui/sprite_message.h"

namespace {

constexpr int kIconCell = 24;
constexpr int kGuideGrab = 5;
constexpr int kGuideHover = 4;
constexpr int kGuideColour = 0xE6E6E6;
constexpr int kGuideGlyph = 12;

bool RotateInside(const RECT& r, POINT p)
{
    return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
}

}  // namespace

RECT FitPreviewRect(const RECT& area, int rw, int rh)
{
    const int aw = area.right - area.left;
    const int ah = area.bottom - area.top;
    if (rw <= 0 || rh <= 0 || aw <= 0 || ah <= 0)
        return {0, 0, 0, 0};
    int64_t fw = 0, fh = 0;
    if (int64_t{rh} * aw < int64_t{rw} * ah) {
        fw = aw;
        fh = int64_t{rh} * aw / rw;
    } else {
        fw = int64_t{rw} * ah / rh;
        fh = ah;
    }
    const int left = area.left + static_cast<int>((aw - fw) / 2);
    const int top = area.top + static_cast<int>((ah - fh) / 2);
    return {left + 10, top + 10, left + static_cast<int>(fw) - 10, top + static_cast<int>(fh) - 10};
}

RotateParams RotateBlockFromSlider(int degrees, bool crop)
{
    return MakeRotateParams(degrees / 1 * 3.1415926 / 180, crop);
}

BarrelDistortParams BarrelBlockFromSlider(int value, bool crop)
{
    return MakeBarrelDistortParams(value / 1 / -100.0, crop);
}

// ---- CFreeRotateDlg -----------------------------------------------------------------------------

CFreeRotateDlg::CFreeRotateDlg()
{
    block = RotateBlockFromSlider(0, false);
}

CFreeRotateDlg::~CFreeRotateDlg()
{
    DestroyImageList(&icons);
}

int CFreeRotateDlg::SliderValue() const
{
    return slider ? slider->Value() : 0;
}

RECT CFreeRotateDlg::ImageRect()
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    return imageRect;
}

POINT CFreeRotateDlg::Guides()
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    return {guideX, guideY};
}

void CFreeRotateDlg::SetRect(int x, int y, int w, int h)
{
    CAlgorithmDialog::SetRect(x, y, w, h);
    const int third = w * 2 / 3;
    const int margin = (w - third) / 2;
    RECT sliderRect{margin, h - 70, margin + third - 250, h - 50};
    if (CSprite* s = GetControl(kRotateSliderId))
        s->SetRect(sliderRect.left, sliderRect.top, third - 250, 20);
    if (CSprite* box = GetControl(kRotateAutoCropId))
        box->SetRect(w - margin - 200, h - 70, 200, 25);
    if (CSprite* line = GetControl(kRotateSeparatorId))
        line->SetRect(10, h - 40, w - 20, 2);
    progressRect = {sliderRect.left, sliderRect.top + 25, sliderRect.right - 40, sliderRect.bottom - 16 + 25};
    if (CSprite* ok = GetControl(1))
        ok->SetRect((w - 220) / 2, h - 30, 100, 20);
    if (CSprite* cancel = GetControl(2))
        cancel->SetRect((w - 220) / 2 + 110, h - 30, 100, 20);
    closeButton.SetRect(w - 27, 7, 20, 20);
    std::lock_guard<std::recursive_mutex> guard(lock);
    previewArea = {10, 40, w - 10, h - 80};
    guideX = (2 * (w / 2) + 10) / 3;
    guideY = (2 * ((h - 40) / 2) + 40) / 3;
    RefitImage();
}

void CFreeRotateDlg::RefitImage()
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    imageRect = display->data ? FitPreviewRect(previewArea, result->width, result->height) : RECT{0, 0, 0, 0};
}

bool CFreeRotateDlg::BaseInit()
{
    if (!AttachDocument())
        return false;
    PlaceBesideView(50);
    COVDoc* doc = GetDocument();
    COVLayer* layer = doc ? doc->GetCurrentLayer() : nullptr;
    source = layer && layer->pixels.data ? &layer->pixels : nullptr;
    if (!source || !CopyBgra16Buffer(result, source))
        return false;
    ClearImageList(&icons);
    if (!LoadImageStrip(&icons, Resources.painter.SkinPath(u"rotateandbarrel.png"), kIconCell) ||
        static_cast<int>(icons.images.size()) < iconIndex + 2)
        return false;
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        if (!ConvertToBgra8(result, display))
            return false;
        RefitImage();
    }
    slider = DialogSlider(this, kRotateSliderId);
    if (!slider)
        return false;
    SetUpSlider(-180, 180);
    BindValue(kRotateAutoCropId, &autoCrop, kBindUnsigned);
    UpdateData(false);
    return true;
}

void CFreeRotateDlg::SetUpSlider(int minimum, int maximum)
{
    slider->SetRange(minimum, maximum, 0, 1, nullptr);
    slider->UpdateValueText();
    slider->dirty = 1;
}

bool CFreeRotateDlg::OnInitDialog()
{
    iconIndex = 0;
    return BaseInit();
}

bool CFreeRotateDlg::Draw(DWORD now)
{
    const bool drawn = CAlgorithmDialog::Draw(now);
    if (!drawn || !backBuffer.data)
        return drawn;
    std::lock_guard<std::recursive_mutex> guard(lock);
    FillRectBlend(&backBuffer, &previewArea, 0x000000, 255);
    if (CSprite* s = GetControl(kRotateSliderId)) {
        const RECT r = s->rect.Load();
        RECT clip{0, 0, 0, 0};
        if (static_cast<int>(icons.images.size()) >= iconIndex + 2) {
            BlendImage(&backBuffer, icons.images[iconIndex], r.left - 30, r.top - 2, true, &clip, 256);
            BlendImage(&backBuffer, icons.images[iconIndex + 1], r.right + 6, r.top - 2, true, &clip, 256);
        }
    }
    const RECT ir = imageRect;
    if (display->data && ir.right > ir.left && ir.bottom > ir.top) {
        ScopedPixelBuffer scaled;
        if (ScaleBgra8Buffer(display, scaled, ir.right - ir.left, ir.bottom - ir.top, 2, nullptr)) {
            RECT clip{0, 0, 0, 0};
            BlendImage(&backBuffer, scaled, ir.left, ir.top, true, &clip, 256);
        }
        SkinPainter& painter = Resources.painter;
        std::lock_guard<std::recursive_mutex> paint(painter.lock);
        painter.MoveTo({guideX, ir.top});
        painter.LineTo(&backBuffer, {guideX, ir.bottom}, kGuideColour, 10, true, 255);
        painter.MoveTo({ir.left, guideY});
        painter.LineTo(&backBuffer, {ir.right, guideY}, kGuideColour, 10, true, 255);
        if (const PixelBuffer* mark = painter.Glyph(kGuideGlyph)) {
            RECT clip{0, 0, 0, 0};
            BlendImage(&backBuffer, mark, guideX - 5, (ir.top + ir.bottom) / 2 - 5, true, &clip, 256);
            BlendImage(&backBuffer, mark, (ir.left + ir.right) / 2 - 5, guideY - 5, true, &clip, 256);
        }
    }
    RECT all{0, 0, 0, 0};
    InvalidateRect(&all, 1);
    return drawn;
}

void CFreeRotateDlg::OnLButtonDown(POINT point, UINT flags)
{
    const RECT ir = ImageRect();
    if (!RotateInside(ir, point)) {
        CAlgorithmDialog::OnLButtonDown(point, flags);
        return;
    }
    if (drag != kGuideDragNone)
        return;
    const POINT g = Guides();
    int started = kGuideDragNone;
    if (std::abs(point.x - g.x) < kGuideGrab)
        started = kGuideDragVertical;
    if (std::abs(point.y - g.y) < kGuideGrab)
        started = kGuideDragHorizontal;  // where both guides cross the horizontal one wins
    if (started == kGuideDragNone)
        return;
    drag = started;
    if (window)
        InputRouterFor(window).CaptureMouse(this);
}

void CFreeRotateDlg::OnMouseMove(POINT point, UINT flags)
{
    const RECT ir = ImageRect();
    if (drag != kGuideDragNone) {
        {
            std::lock_guard<std::recursive_mutex> guard(lock);
            if (drag == kGuideDragVertical)
                guideX = std::clamp<int>(point.x, ir.left, ir.right);
            else
                guideY = std::clamp<int>(point.y, ir.top, ir.bottom);
        }
        dirty = 1;
        if (window)
            window->SetCursorId(drag == kGuideDragVertical ? IDC_SIZEWE : IDC_SIZENS);
        return;
    }
    if (!RotateInside(ir, point)) {
        CAlgorithmDialog::OnMouseMove(point, flags);
        return;
    }
    const POINT g = Guides();
    int cursor = IDC_ARROW;
    if (std::abs(point.y - g.y) <= kGuideHover)
        cursor = IDC_SIZENS;
    else if (std::abs(point.x - g.x) <= kGuideHover)
        cursor = IDC_SIZEWE;
    if (window)
        window->SetCursorId(cursor);
}

void CFreeRotateDlg::OnLButtonUp(POINT point, UINT flags)
{
    if (drag == kGuideDragNone) {
        CAlgorithmDialog::OnLButtonUp(point, flags);
        return;
    }
    drag = kGuideDragNone;
    if (window)
        InputRouterFor(window).ReleaseMouse(this);
}

void CFreeRotateDlg::OnCaptureLost(int)
{
    drag = kGuideDragNone;
}

int64_t CFreeRotateDlg::OnSpriteMessage(SpriteMessage* message)
{
    if (message->message == SM_SLIDER_CHANGED) {
        // A pass in flight is cancelled and the latest value runs once it has stopped; nothing
        // starts once OK began the final run, which writes the same result buffer.
        Recompute();
        return 0;
    }
    return CAlgorithmDialog::OnSpriteMessage(message);
}

bool CFreeRotateDlg::StartPass(int job, bool final)
{
    block = RotateBlockFromSlider(SliderValue(), final && autoCrop != 0);
    return StartRun(&rotate, source, result, &block, job);
}

bool CBarrelDistortDlg::StartPass(int job, bool final)
{
    barrelBlock = BarrelBlockFromSlider(SliderValue(), final && autoCrop != 0);
    return StartRun(&barrel, source, result, &barrelBlock, job);
}

bool CFreeRotateDlg::Compute()
{
    UpdateData(true);
    if (closing_ || !source)
        return false;
    return StartPass(kRotatePreviewJob, false);
}

void CFreeRotateDlg::EnableOk(bool enable)
{
    if (auto* ok = dynamic_cast<CMessageSprite*>(GetControl(1))) {
        ok->enabled = enable ? 1 : 0;
        ok->opacity = enable ? 255 : 100;
        ok->dirty = 1;
    }
}

void CFreeRotateDlg::OnOK()
{
    if (finalRunStarted || closing_ || !UpdateData(true))
        return;
    EnableOk(false);
    // The latest slider value has been previewed once this returns.
    SettleRuns();
    if (SliderValue() == 0) {
        CAlgorithmDialog::OnCancel();
        return;
    }
    closing_ = true;
    finalRunStarted = true;
    if (!StartPass(kRotateFinalJob, true))
        ShowMessageBox(DialogText(u"algorithmerror"), kMessageIconInfo, kMessageButtonsOk);
}

void CFreeRotateDlg::OnCancel()
{
    cancelling_ = true;
    CAlgorithmDialog::OnCancel();
}

bool CFreeRotateDlg::RecordStep()
{
    return RecordEntryStep(kStepLayer, kFreeRotateStep, block);
}

bool CBarrelDistortDlg::RecordStep()
{
    return RecordEntryStep(kStepDocument, kLensDistortionStep, barrelBlock);
}

void CFreeRotateDlg::OnComputeDone(int job, int64_t outcome)
{
    if (job == kRotateFinalJob) {
        // After Cancel the run's end changes nothing.
        if (cancelling_ || endCode.load() != 0)
            return;
        COVDoc* doc = GetDocument();
        COVLayer* layer = doc ? doc->GetCurrentLayer() : nullptr;
        ScopedPixelBuffer copy;
        if (outcome != 1 || !layer || &layer->pixels != source || !CopyBgra16Buffer(copy, result)) {
            // The layer stays as it was; OK stays disabled and Cancel ends the dialog.
            ShowMessageBox(DialogText(u"algorithmerror"), kMessageIconInfo, kMessageButtonsOk);
            return;
        }
        Bgra16Pixel* px = Bgra16Pixels(copy);
        const int64_t count = int64_t{copy->width} * copy->height;
        for (int64_t i = 0; i < count; ++i)
            px[i].a = 65535;
        PendingLayerChange change;
        change.Make(doc, layer, copy, true, true);
        source = &layer->pixels;
        if (recordHistory == 1 && history && !RecordStep()) {
            // Without its undo step the turn is taken back; the dialog stays open for another OK.
            change.Revert();
            source = &layer->pixels;
            ShowMessageBox(DialogText(u"errorStepUndone"), kMessageIconWarning, kMessageButtonsOk);
            finalRunStarted = false;
            closing_ = false;
            EnableOk(true);
            return;
        }
        AlgorithmThread.WaitUntilIdle(60000);
        CSprite* self = this;
        AlgorithmNotifySprite.compare_exchange_strong(self, nullptr);
        if (UpdateData(true))
            endCode = 1;
        return;
    }
    if (closing_) {
        restartPending = 0;
        return;
    }
    if (restartPending) {
        // The pass was cancelled by a newer value: whatever it reported, its bands may be
        // unwritten. It is never shown; the newer value runs now.
        restartPending = 0;
        AlgorithmNotifySprite = this;
        Compute();
        return;
    }
    if (outcome == 1) {
        std::lock_guard<std::recursive_mutex> guard(lock);
        ScopedPixelBuffer fresh;
        if (AllocBgra8Buffer(fresh, result->width, result->height)) {
            ConvertBgra16ToBgra8(result, fresh);
            std::swap(*display.get(), *fresh.get());
            shownValue = SliderValue();
            ++previewsShown;
            RefitImage();
        }
    }
    dirty = 1;
}

// ---- CBarrelDistortDlg --------------------------------------------------------------------------

bool CBarrelDistortDlg::OnInitDialog()
{
    iconIndex = 2;
    barrelBlock = BarrelBlockFromSlider(0, false);
    if (!BaseInit())
        return false;
    SetUpSlider(-100, 100);
    return SetTitle(u"Correct Barrel Distort");
}

void RegisterRotateDialogs(AppServices& services)
{
    services.RegisterEditorDialog(cmd::kRotateFree, [](EditorCommandContext& commands) {
        CFreeRotateDlg dialog;
        RECT r{0, 0, 0, 0};
        if (dialog.Create(kRotateTemplateId, &r) && dialog.DoModal() == 1 && commands.changed)
            commands.changed();
    });
    services.RegisterEditorDialog(cmd::kLensDistortion, [](EditorCommandContext& commands) {
        CBarrelDistortDlg dialog;
        RECT r{0, 0, 0, 0};
        if (dialog.Create(kRotateTemplateId, &r) && dialog.DoModal() == 1 && commands.changed)
            commands.changed();
    });
}
