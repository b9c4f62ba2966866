#include "dialogs/content_resize_dialog.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "app/contracts/command_ids.h"
#include "app/contracts/history_store.h"
#include "app/contracts/mask_planes.h"
#include "app/contracts/services.h"
#include "core/algorithm_thread.h"
#include "core/colour.h"
#include "core/document.h"
#include "core/resample8.h"
#include "dialogs/dialog_helpers.h"
#include "dialogs/pending_layer_change.h"
#include "dialogs/rotate_dialogs.h"
#include "platform/window_types.h"
#include "ui/button.h"
#include "ui/input_router.h"
#include "ui/message_box.h"
#include "ui/render_window.h"
#include "ui/resource_manager.h"
#include "ui/skin_drawing.h"
#include "ui/skin_image_loader.h"
#include "ui/sprite_message.h"

namespace {

constexpr int kFrameColour = 0xE6E6E6;

bool Inside(const RECT& r, POINT p)
{
    return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
}

RECT HotSquare(POINT handle)
{
    return {handle.x - kContentHandleSize, handle.y - kContentHandleSize, handle.x, handle.y};
}

}  // namespace

std::vector<RatioPreset> OfferedRatioPresets(const std::vector<RatioPreset>& all, int width, int height)
{
    std::vector<RatioPreset> out;
    for (const RatioPreset& p : all) {
        if (p.width <= 0 || p.height <= 0)
            continue;
        const bool fits = width == height || (width > height ? p.width >= p.height : p.height >= p.width);
        if (fits)
            out.push_back(p);
    }
    return out;
}

void ContentTargetFromFrame(const RECT& f, POINT h, int sw, int sh, int* width, int* height)
{
    const int64_t fw = f.right - f.left;
    const int64_t fh = f.bottom - f.top;
    int64_t tw = sw, th = sh;
    if (fw > 0 && fh > 0) {
        tw = ((h.x - f.left) * int64_t{sw} + fw / 2) / fw;
        th = ((h.y - f.top) * int64_t{sh} + fh / 2) / fh;
    }
    // A handle at or beyond the frame's left or top edge must not ask for an empty picture.
    *width = static_cast<int>(std::clamp<int64_t>(tw, 1, sw));
    *height = static_cast<int>(std::clamp<int64_t>(th, 1, sh));
}

POINT ContentHandleForPointer(const RECT& f, POINT p)
{
    POINT h = (f.bottom - p.y >= f.right - p.x) ? POINT{f.right, p.y} : POINT{p.x, f.bottom};
    h.x = std::min<int>(h.x, f.right);
    h.y = std::min<int>(h.y, f.bottom);
    return h;
}

CContentResizeDlg::CContentResizeDlg()
{
    block.size = sizeof(ContentAwareScaleParams);
}

CContentResizeDlg::~CContentResizeDlg()
{
    ClosePopupIfOpen(window, &menu);
}

RECT CContentResizeDlg::Frame()
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    return frame;
}

POINT CContentResizeDlg::Handle()
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    return handle;
}

void CContentResizeDlg::SetRect(int x, int y, int w, int h)
{
    CAlgorithmDialog::SetRect(x, y, w, h);
    CSprite* separator = GetControl(1057);
    if (!separator)
        return;
    RECT sep = separator->rect.Load();
    if (CSprite* ok = GetControl(1))
        ok->SetRect(sep.left - 160, h - 35, 70, 25);
    if (CSprite* cancel = GetControl(2))
        cancel->SetRect(sep.left - 80, h - 35, 70, 25);
    closeButton.SetRect(w - 27, 7, 20, 20);
    separator->SetRect(sep.left, sep.top, sep.right - sep.left, h - 40 - sep.top);
    if (CSprite* status = GetControl(kContentAnalysingStatic))
        status->SetRect(10, h - 90, sep.left - 20, 20);
    SetProgressRect({10, h - 60, sep.left - 10, h - 45});
    std::lock_guard<std::recursive_mutex> guard(lock);
    previewArea = {sep.right + 10, 40, w - 10, h - 10};
    if (handle.x >= 0)
        LayOutFrame();
}

void CContentResizeDlg::LayOutFrame()
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    if (!display->data || !source)
        return;
    RECT inner{previewArea.left + 10, previewArea.top + 10, previewArea.right - 10, previewArea.bottom - 10};
    const RECT fitted = FitPreviewRect(RECT{inner.left - 10, inner.top - 10, inner.right + 10, inner.bottom + 10},
                                       source->width, source->height);
    frame = fitted;
    imageRect = fitted;
    handle = {frame.right, frame.bottom};
}

bool CContentResizeDlg::OnInitDialog()
{
    AttachDocument();
    PlaceBesideView(50);
    COVDoc* doc = GetDocument();
    COVLayer* layer = doc ? doc->GetCurrentLayer() : nullptr;
    source = layer && layer->pixels.data ? &layer->pixels : nullptr;
    if (!source)
        return false;
    if (allPresets.Load())
        offered = OfferedRatioPresets(allPresets.Presets(), doc->width, doc->height);
    RECT menuRect{0, 0, 0, 0};
    if (!menu.Create(nullptr, window, 200, &menuRect, 201) ||
        !LoadSkinImage(handleImage, Resources.painter.SkinPath(u"corner.png")))
        return false;
    if (CSprite* status = GetControl(kContentAnalysingStatic))
        status->visible = 0;
    targetWidth = source->width;
    targetHeight = source->height;
    for (int id : {kContentProtectButton, kContentPresetButton})
        if (auto* button = dynamic_cast<CSButton*>(GetControl(id)))
            button->arrow = 1;
    StartAnalysis();
    return true;
}

void CContentResizeDlg::EnableChoices(bool enable)
{
    for (int id : {kContentProtectButton, kContentPresetButton})
        if (auto* button = dynamic_cast<CMessageSprite*>(GetControl(id))) {
            button->enabled = enable ? 1 : 0;
            button->opacity = enable ? 255 : 100;
            button->dirty = 1;
        }
}

void CContentResizeDlg::SetButtonText(int id, const char16_t* text)
{
    if (auto* button = dynamic_cast<CSButton*>(GetControl(id)))
        button->SetText(text);
}

void CContentResizeDlg::StartAnalysis()
{
    analysing = 1;
    if (RunInFlight() || !AlgorithmThread.IsIdle()) {
        // The pass in flight ends as superseded: not shown, no failure message, and no resize
        // starts from its completion while the analysis is due.
        SupersedeRuns();
        SettleRuns();
        DropRestart();
    }
    if (CSprite* status = GetControl(kContentAnalysingStatic)) {
        status->visible = 1;
        status->dirty = 1;
    }
    EnableChoices(false);
    block.protect = protect;
    block.prepareOnly = 1;
    block.targetWidth = 0;
    block.targetHeight = 0;
    if (!StartRun(&algorithm, source, result, &block, kContentAnalysisJob)) {
        analysing = 0;
        EnableChoices(true);
    }
}

bool CContentResizeDlg::Compute()
{
    if (Closing() || analysing)
        return false;
    block.prepareOnly = 0;
    block.protect = protect;
    block.targetWidth = std::max(targetWidth, 1);
    block.targetHeight = std::max(targetHeight, 1);
    return StartRun(&algorithm, source, result, &block, kContentResizeJob);
}

void CContentResizeDlg::TargetFromFrame()
{
    const bool laidOut = Handle().x >= 0 && display->data;
    if (laidOut)
        ContentTargetFromFrame(Frame(), Handle(), source->width, source->height, &targetWidth, &targetHeight);
    else {
        targetWidth = source->width;
        targetHeight = source->height;
    }
    UpdateData(true);
    Recompute();
}

void CContentResizeDlg::ResizeTo(int width, int height)
{
    targetWidth = width;
    targetHeight = height;
    Recompute();
}

void CContentResizeDlg::ApplyPresetRatio(int a, int b)
{
    if (a <= 0 || b <= 0)
        return;
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        const int64_t fw = frame.right - frame.left;
        const int64_t fh = frame.bottom - frame.top;
        if (int64_t{a} * fh < fw * b)
            handle = {static_cast<int>(frame.left + a * fh / b), frame.bottom};
        else
            handle = {frame.right, static_cast<int>(frame.top + fw * b / a)};
    }
    dirty = 1;
    TargetFromFrame();
}

bool CContentResizeDlg::Draw(DWORD now)
{
    const bool drawn = CAlgorithmDialog::Draw(now);
    if (!drawn || !backBuffer.data)
        return drawn;
    std::lock_guard<std::recursive_mutex> guard(lock);
    FillRectBlend(&backBuffer, &previewArea, 0x000000, 255);
    if (display->data && handle.x >= 0) {
        const int rw = display->width, rh = display->height;
        const int fw = handle.x - frame.left, fh = handle.y - frame.top;
        RECT ir{frame.left, frame.top, frame.left, frame.top};
        if (int64_t{fw} * rh < int64_t{rw} * fh) {
            ir.right += fw;
            ir.bottom += static_cast<int>(int64_t{fw} * rh / rw);
        } else {
            ir.bottom += fh;
            ir.right += static_cast<int>(int64_t{fh} * rw / rh);
        }
        imageRect = ir;
        ScopedPixelBuffer scaled;
        if (ir.right > ir.left && ir.bottom > ir.top &&
            ScaleBgra8Buffer(display, scaled, ir.right - ir.left, ir.bottom - ir.top, 2, nullptr)) {
            RECT clip{0, 0, 0, 0};
            BlendImage(&backBuffer, scaled, ir.left, ir.top, true, &clip, 256);
        }
        SkinPainter& painter = Resources.painter;
        std::lock_guard<std::recursive_mutex> paint(painter.lock);
        RECT outer{frame.left - 5, frame.top - 5, frame.right + 5, frame.bottom + 5};
        painter.DrawRectLines(&backBuffer, &outer, kFrameColour, 5, true);
        RECT chosen{frame.left, frame.top, handle.x, handle.y};
        painter.DrawRectLines(&backBuffer, &chosen, kFrameColour, 10, false);
        RECT inside{chosen.left + 1, chosen.top + 1, chosen.right - 1, chosen.bottom - 1};
        painter.DrawRectLines(&backBuffer, &inside, 0x000000, 5, false);
        RECT clip{0, 0, 0, 0};
        BlendImage(&backBuffer, handleImage, handle.x - kContentHandleSize, handle.y - kContentHandleSize, true, &clip,
                   256);
    }
    RECT all{0, 0, 0, 0};
    InvalidateRect(&all, 1);
    return drawn;
}

void CContentResizeDlg::OnLButtonDown(POINT point, UINT flags)
{
    const POINT h = Handle();
    if (h.x < 0 || !Inside(HotSquare(h), point) || analysing || drag) {
        CAlgorithmDialog::OnLButtonDown(point, flags);
        return;
    }
    drag = 1;
    if (window) {
        window->SetCursorId(IDC_SIZENWSE);
        InputRouterFor(window).CaptureMouse(this);
    }
}

void CContentResizeDlg::OnMouseMove(POINT point, UINT flags)
{
    if (drag) {
        if (analysing)
            return;
        {
            std::lock_guard<std::recursive_mutex> guard(lock);
            handle = ContentHandleForPointer(frame, point);
        }
        dirty = 1;
        if (window)
            window->SetCursorId(IDC_SIZENWSE);
        return;
    }
    const POINT h = Handle();
    if (h.x < 0 || !Inside(HotSquare(h), point)) {
        CAlgorithmDialog::OnMouseMove(point, flags);
        return;
    }
    if (window)
        window->SetCursorId(IDC_SIZENWSE);
}

void CContentResizeDlg::OnLButtonUp(POINT point, UINT flags)
{
    if (!drag) {
        CAlgorithmDialog::OnLButtonUp(point, flags);
        return;
    }
    if (analysing)
        return;
    drag = 0;
    if (window)
        InputRouterFor(window).ReleaseMouse(this);
    TargetFromFrame();
}

void CContentResizeDlg::OnCaptureLost(int)
{
    if (!drag)
        return;
    drag = 0;
    TargetFromFrame();
}

void CContentResizeDlg::ProtectChanged()
{
    SetButtonText(kContentPresetButton, DialogText(u"dlgCustom"));
    dirty = 1;
    StartAnalysis();
}

void CContentResizeDlg::ChooseMenu(int id)
{
    COVDoc* doc = GetDocument();
    if (id == kMaskMenuAll) {
        if (!protect)
            return;
        protect = nullptr;
        FreePixelBuffer(protectCopy);
        maskIndex = -1;
        SetButtonText(kContentProtectButton, DialogText(u"dlgNone"));
        ProtectChanged();
    } else if (id == kMaskMenuSelection) {
        // A selection left at an older picture size (the user kept it when the size changed)
        // does not cover this layer: it protects nothing.
        const bool fits = doc && doc->selection.data && doc->selection.width == source->width &&
                          doc->selection.height == source->height;
        protect = fits ? &doc->selection : nullptr;
        FreePixelBuffer(protectCopy);
        maskIndex = -1;
        SetButtonText(kContentProtectButton, DialogText(u"menuMaskSelCur"));
        ProtectChanged();
    } else if (id >= kMaskMenuStoredFirst && id < kMaskMenuStoredFirst + kMaskMenuStoredCount) {
        const int i = id - kMaskMenuStoredFirst;
        if (!doc || i >= static_cast<int>(doc->masks.size()) || doc->width != source->width ||
            doc->height != source->height)
            return;
        ScopedPixelBuffer plane;
        if (!AllocPlane8Buffer(plane, doc->width, doc->height))
            return;
        std::memset(plane->data, 0, static_cast<size_t>(doc->width) * doc->height);
        const DocMask& stored = *doc->masks[static_cast<size_t>(i)];
        DocMaskToPlane(&stored.mask, stored.x, stored.y, plane);
        FreePixelBuffer(protectCopy);
        std::swap(*protectCopy.get(), *plane.get());
        protect = protectCopy;
        maskIndex = i;
        std::u16string name(stored.name);
        if (name.size() > 254)
            name = name.substr(0, 253) + u"..";
        SetButtonText(kContentProtectButton, name.c_str());
        ProtectChanged();
    } else if (id == kContentPresetCustom) {
        SetButtonText(kContentPresetButton, DialogText(u"dlgCustom"));
    } else if (id >= kContentPresetFirst && id < kContentPresetFirst + static_cast<int>(offered.size())) {
        const RatioPreset& preset = offered[static_cast<size_t>(id - kContentPresetFirst)];
        ratioA = preset.width;
        ratioB = preset.height;
        ApplyPresetRatio(ratioA, ratioB);
        SetButtonText(kContentPresetButton, preset.name);
    }
}

int64_t CContentResizeDlg::OnSpriteMessage(SpriteMessage* message)
{
    if (message->message == SM_BUTTON_CLICK && window &&
        (message->wparam == kContentPresetButton || message->wparam == kContentProtectButton)) {
        COVDoc* doc = GetDocument();
        auto& stack = window->popupStack;
        if (std::find(stack.begin(), stack.end(), &menu) == stack.end())
            menu.ReleaseBuffers(false);
        if (message->wparam == kContentPresetButton) {
            menu.AddItem(nullptr, kContentPresetCustom, DialogText(u"dlgCustom"), nullptr, nullptr, nullptr, nullptr);
            if (!offered.empty())
                menu.AddItem(nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
            for (size_t i = 0; i < offered.size(); ++i)
                menu.AddItem(nullptr, kContentPresetFirst + static_cast<int>(i), offered[i].name, nullptr, nullptr,
                             nullptr, nullptr);
        } else {
            if (!doc || (!doc->selection.data && doc->masks.empty())) {
                ShowMessageBox(DialogText(u"nomasktoselect"), kMessageIconInfo, kMessageButtonsOk);
                return 0;
            }
            menu.AddItem(u"A", kMaskMenuAll, DialogText(u"menuMaskSelAll"), nullptr, nullptr, nullptr, nullptr);
            if (doc->selection.data)
                menu.AddItem(u"C", kMaskMenuSelection, DialogText(u"menuMaskSelCur"), nullptr, nullptr, nullptr,
                             nullptr);
            if (!doc->masks.empty()) {
                menu.AddItem(nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
                for (size_t i = 0; i < doc->masks.size() && i < kMaskMenuStoredCount; ++i)
                    menu.AddItem(nullptr, kMaskMenuStoredFirst + static_cast<int>(i), doc->masks[i]->name, nullptr,
                                 nullptr, nullptr, nullptr);
            }
        }
        if (CSprite* button = GetControl(static_cast<int>(message->wparam))) {
            const RECT r = button->rect.Load();
            POINT corner;
            PointToWindow(&corner, POINT{r.right, r.top});
            InputRouterFor(window).TrackPopupMenu(&menu, corner, true, true, this);
        }
        return 0;
    }
    if (message->message == SM_MENU_CHOICE) {
        ChooseMenu(static_cast<int>(message->wparam));
        return 0;
    }
    return CAlgorithmDialog::OnSpriteMessage(message);
}

void CContentResizeDlg::OnComputeDone(int job, int64_t outcome)
{
    // The algorithm's failures are not all 0: only 1 is success.
    const bool ok = outcome == 1;
    const bool superseded = RestartPending();
    if (job == kContentAnalysisJob) {
        analysing = 0;
        if (CSprite* status = GetControl(kContentAnalysingStatic)) {
            status->visible = 0;
            status->dirty = 1;
        }
        EnableChoices(true);
    } else if (ok && !superseded && !Closing()) {
        std::lock_guard<std::recursive_mutex> guard(lock);
        ScopedPixelBuffer fresh;
        if (AllocBgra8Buffer(fresh, result->width, result->height)) {
            ConvertBgra16ToBgra8(result, fresh);
            const bool first = !display->data;
            std::swap(*display.get(), *fresh.get());
            shownWidth = block.targetWidth;
            shownHeight = block.targetHeight;
            if (first)
                LayOutFrame();
        }
    }
    dirty = 1;
    if (Closing()) {
        DropRestart();
        return;
    }
    if (!ok && !superseded)
        ShowMessageBox(DialogText(u"algorithmerror"), kMessageIconInfo, kMessageButtonsOk);
    if (job == kContentAnalysisJob && ok && !display->data) {
        DropRestart();
        TargetFromFrame();  // the first preview
        return;
    }
    if (TakeRestart())
        RestartRun();
}

void CContentResizeDlg::OnOK()
{
    if (Closing())
        return;
    if (!SettleRuns())
        return;
    if (targetWidth == source->width && targetHeight == source->height) {
        SetClosing(true);
        AlgorithmThread.Cancel();
        SettleRuns();
        endCode = 2;
        ReleaseReports();
        return;
    }
    // The result must be the carve of the size asked for; a failed last pass left an older one.
    if (shownWidth != targetWidth || shownHeight != targetHeight || result->width != targetWidth ||
        result->height != targetHeight) {
        ShowMessageBox(DialogText(u"algorithmerror"), kMessageIconInfo, kMessageButtonsOk);
        return;
    }
    COVDoc* doc = GetDocument();
    COVLayer* layer = doc ? doc->GetCurrentLayer() : nullptr;
    ScopedPixelBuffer copy;
    if (!layer || &layer->pixels != source || !CopyBgra16Buffer(copy, result)) {
        ShowMessageBox(DialogText(u"unexpect"), kMessageIconInfo, kMessageButtonsOk);
        return;
    }
    SetClosing(true);
    bool dropMasks = false;
    if (doc->currentLayer == 0 && (doc->selection.data || !doc->masks.empty()))
        dropMasks = ShowMessageBox(DialogText(u"CavasChangeToDeleteMask"), kMessageIconQuestion,
                                   kMessageButtonsYesNo, kMessageNoId) == kMessageYesId;
    const bool firstLayer = doc->currentLayer == 0;
    const PixelBuffer* protectBefore = protect;
    PendingLayerChange change;
    change.Make(doc, layer, copy, firstLayer, firstLayer && dropMasks);
    source = &layer->pixels;
    if (firstLayer && dropMasks && protect == &doc->selection)
        protect = nullptr;
    if (recordHistory == 1 && history &&
        !history->AddHistoryStep(kStepDocument, -1, DialogText(u"CAR"), false, 0, nullptr, 0)) {
        // Without its undo step the carve is taken back; the result stays for another OK.
        change.Revert();
        source = &layer->pixels;
        protect = protectBefore;
        SetClosing(false);
        ShowMessageBox(DialogText(u"errorStepUndone"), kMessageIconWarning, kMessageButtonsOk);
        return;
    }
    AlgorithmThread.WaitUntilIdle(60000);
    ReleaseReports();
    if (UpdateData(true))
        endCode = 1;
}

void RegisterContentResizeDialog(AppServices& services)
{
    services.RegisterEditorDialog(cmd::kContentResize, [](EditorCommandContext& commands) {
        CContentResizeDlg dialog;
        RECT r{0, 0, 0, 0};
        if (dialog.Create(kContentResizeTemplateId, &r) && dialog.DoModal() == 1 && commands.changed)
            commands.changed();
    });
}
