#include "dialogs/click_dialogs.h"

#include <cmath>

#include "app/contracts/command_ids.h"
#include "app/contracts/history_store.h"
#include "app/contracts/services.h"
#include "dialogs/dialog_helpers.h"
#include "ui/settings_store.h"
#include "ui/sprite_message.h"
#include "ui/static_text.h"

namespace {

// On-screen radii of the sampled disc: one pixel for a grey point, a spot for metering.
constexpr double kWhiteBalanceScreenRadius = 1.0;
constexpr double kSpotMeteringScreenRadius = 16.0;
constexpr int kUndoKind = 12;

POINT PickedPoint(uint64_t point)
{
    return POINT{static_cast<int32_t>(point & 0xffffffffu), static_cast<int32_t>(point >> 32)};
}


}  // namespace

GreyPointParams SampleImageDisc(const PixelBuffer* image, int x, int y, int radius)
{
    GreyPointParams none{0, 0, 0, 0};
    if (!image || !image->data)
        return none;
    const int64_t r = radius < 1 ? 1 : radius;
    // sqrt(d) < r is d < r * r for whole numbers.
    const int64_t limit = r * r;
    int64_t sum[4] = {0, 0, 0, 0};
    int64_t count = 0;
    const auto* pixels = reinterpret_cast<const Bgra16Pixel*>(image->data);
    for (int64_t i = y - r; i < y + r; ++i) {
        const int64_t dy = i - y;
        for (int64_t j = x - r; j < x + r; ++j) {
            const int64_t dx = j - x;
            if (dx * dx + dy * dy >= limit)
                continue;
            ++count;
            if (i < 0 || j < 0 || i >= image->height || j >= image->width)
                continue;  // outside the image: four zeros
            const Bgra16Pixel& p = pixels[i * image->width + j];
            sum[0] += p.b;
            sum[1] += p.g;
            sum[2] += p.r;
            sum[3] += p.a;
        }
    }
    if (count == 0 || sum[3] / count == 0)
        return none;
    return GreyPointParams{static_cast<uint16_t>(sum[0] / count), static_cast<uint16_t>(sum[1] / count),
                           static_cast<uint16_t>(sum[2] / count), static_cast<uint16_t>(sum[3] / count)};
}

// ---- CClickDlg ----------------------------------------------------------------------------------

bool CClickDlg::InitClickDialog(const char16_t* tipKey, const char16_t* titleKey)
{
    CopyTextTruncated(tipText, kClickTipCapacity, DialogText(tipKey));
    return CClickDlg::OnInitDialog() && SetTitle(titleKey);
}

bool CClickDlg::OnInitDialog()
{
    if (!CFilterDialog::OnInitDialog())
        return false;
    tipControl = dynamic_cast<CSStaticText*>(GetControl(kClickTipControlId));
    if (tipControl)
        tipControl->SetText(tipText);
    SetViewMode(kViewBefore);
    beforeView.cursorId = kPickCursorId;
    beforeView.pickMode = 1;
    // Nothing runs before the first click: the after view shows the layer unchanged.
    return true;
}

GreyPointParams CClickDlg::SampleDisc(POINT point, int radius)
{
    // The saved copy, so that repeated clicks always meter the image as it was before this dialog
    // changed it (or as Apply left it).
    return SampleImageDisc(savedCopy, point.x, point.y, radius);
}

int CClickDlg::PickRadius(double screenPixels)
{
    const double zoom = beforeView.Zoom();
    if (!(zoom > 0))
        return 1;
    const double r = std::trunc(screenPixels / zoom);
    // Far beyond any image: the view's zoom has a floor well above this.
    return r > 1e6 ? 1000000 : static_cast<int>(r);
}

int64_t CClickDlg::OnSpriteMessage(SpriteMessage* message)
{
    if (message->message == SM_PICVIEW_NOTIFY && message->wparam == kPicViewPicked &&
        message->sender == &beforeView) {
        const uint64_t l = static_cast<uint64_t>(message->lparam);
        const uint64_t x = l & 0xffff;
        const uint64_t y = (l >> 16) & 0xffff;
        OnPickPoint(x | y << 32);
    }
    return CFilterDialog::OnSpriteMessage(message);
}

void CClickDlg::OnComputeDone(int job, int64_t result)
{
    CFilterDialog::OnComputeDone(job, result);
    if (result == 1 && !closing_ && viewMode == kViewBefore)
        SetViewMode(kViewSideBySide);
}

void CClickDlg::RecordStep(const char16_t* labelKey)
{
    if (endCode != 1 || recordHistory == 0 || !history)
        return;
    // Undoable, but the sampled colour is not a setting a scheme could replay on another photo.
    RecordOrTakeBack(kUndoKind, DialogText(labelKey), false, 0, nullptr, 0);
}

// ---- White balance ------------------------------------------------------------------------------

bool CWBDlg::OnInitDialog()
{
    return InitClickDialog(u"WBTip", u"WhiteBalance");
}

bool CWBDlg::Compute()
{
    runBlock = block;
    return StartRun(&algorithm, savedCopy, liveImage, &runBlock, 0);
}

void CWBDlg::OnPickPoint(uint64_t point)
{
    block = SampleDisc(PickedPoint(point), PickRadius(kWhiteBalanceScreenRadius));
    // A sample of image pixels is the grey point; one that sampled nothing leaves mode 0, the
    // automatic balance.
    if (block.mode != 0)
        block.mode = kWhiteBalanceManual;
    Recompute();
}

void CWBDlg::OnOK()
{
    CFilterDialog::OnOK();
    RecordStep(u"WhiteBalance");
}

// ---- Spot metering ------------------------------------------------------------------------------

bool CSpotMeteringDlg::OnInitDialog()
{
    return InitClickDialog(u"SpotMeteringTip", u"SpotMetering");
}

bool CSpotMeteringDlg::Compute()
{
    // Mode 0 would be the automatic levels, which this dialog never asks for.
    if (block.mode == 0)
        return false;
    runBlock = block;
    return StartRun(&algorithm, savedCopy, liveImage, &runBlock, 0);
}

void CSpotMeteringDlg::OnPickPoint(uint64_t point)
{
    const GreyPointParams spot = SampleDisc(PickedPoint(point), PickRadius(kSpotMeteringScreenRadius));
    // Nothing but transparency or the outside under the spot: the click is ignored, and the block
    // of a run still waiting to restart stays as it was.
    if (spot.mode == 0)
        return;
    block = spot;
    Recompute();
}

void CSpotMeteringDlg::OnOK()
{
    CFilterDialog::OnOK();
    RecordStep(u"SpotMetering");
}

void RegisterClickDialogs(AppServices& services)
{
    services.RegisterEditorDialog(cmd::kClickWhiteBalance, [](EditorCommandContext&) {
        RunModalDialog<CWBDlg>(kClickTemplateId);
    });
    services.RegisterEditorDialog(cmd::kSpotMetering, [](EditorCommandContext&) {
        RunModalDialog<CSpotMeteringDlg>(kClickTemplateId);
    });
}
