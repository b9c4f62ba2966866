#include "dialogs/algorithm_dialog.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <system_error>

#include "app/contracts/history_store.h"
#include "app/contracts/mask_planes.h"
#include "app/contracts/services.h"
#include "app/contracts/temp_files.h"
#include "core/algorithm_thread.h"
#include "core/byte_io.h"
#include "core/document.h"
#include "core/engine_host.h"
#include "core/parallel_rows.h"
#include "dialogs/blend_dialog.h"
#include "dialogs/dialog_helpers.h"
#include "dialogs/filter_mixing.h"
#include "platform/ui_application.h"
#include "ui/input_router.h"
#include "ui/message_box.h"
#include "ui/render_window.h"
#include "ui/resource_manager.h"
#include "ui/skin_drawing.h"
#include "ui/sprite_message.h"
#include "ui/sprite_registry.h"

namespace {

// How long a change waits for another owner's run to leave the thread.
constexpr int kSettleTimeoutMs = 60000;
constexpr int kViewButtonCells = 16;

// The raw pixels of the layer as the dialog opened it, flushed to disk before Apply goes on: the
// packed project block would round the colours, and Cancel must give the layer back exactly.
bool WriteRawImage(const std::filesystem::path& path, const PixelBuffer* image)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    uint8_t header[8];
    StoreLE32(header, static_cast<uint32_t>(image->width));
    StoreLE32(header + 4, static_cast<uint32_t>(image->height));
    const size_t bytes = static_cast<size_t>(image->width) * image->height * 8;
    bool ok = std::fwrite(header, 1, 8, file) == 8 && std::fwrite(image->data, 1, bytes, file) == bytes &&
              std::fflush(file) == 0 && fsync(fileno(file)) == 0;
    ok = std::fclose(file) == 0 && ok;
    return ok;
}

bool ReadRawImage(const std::filesystem::path& path, PixelBuffer* image)
{
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return false;
    uint8_t header[8];
    bool ok = std::fread(header, 1, 8, file) == 8 && LoadLE32(header) == static_cast<uint32_t>(image->width) &&
              LoadLE32(header + 4) == static_cast<uint32_t>(image->height);
    const size_t bytes = static_cast<size_t>(image->width) * image->height * 8;
    ok = ok && std::fread(image->data, 1, bytes, file) == bytes;
    std::fclose(file);
    return ok;
}

}  // namespace

const char16_t* DialogText(const char16_t* key)
{
    const char16_t* text = Resources.Text(key);
    return text ? text : key;
}

// ---- CAlgorithmDialog ---------------------------------------------------------------------------

// The run controller lets go of the thread's reports when the dialog goes.
CAlgorithmDialog::~CAlgorithmDialog() = default;

COVDoc* CAlgorithmDialog::GetDocument()
{
    const auto& workspace = Services().dialogWorkspace;
    return workspace ? workspace().doc : nullptr;
}

bool CAlgorithmDialog::AttachDocument()
{
    DialogWorkspace workspace;
    if (Services().dialogWorkspace)
        workspace = Services().dialogWorkspace();
    document = GetDocument();
    history = recordHistory == 1 ? workspace.history : nullptr;
    pageArea_ = workspace.pageArea;
    return true;
}

void CAlgorithmDialog::PlaceBesideView(int margin)
{
    RECT area = pageArea_;
    if (area.right <= area.left || area.bottom <= area.top) {
        area = {0, 0, window ? window->LogicalWidth() : Width(), window ? window->LogicalHeight() : Height()};
    }
    const int w = (area.right - area.left) - 2 * margin;
    const int h = (area.bottom - area.top) - margin;
    if (w <= 0 || h <= 0)
        return;
    SetRect(area.left + margin, area.top + margin / 2, w, h);
    width = w;
    height = h;
    closeButton.SetRect(w - 27, 7, 20, 20);
}

bool CAlgorithmDialog::StartRun(CAlgorithm* algorithm, PixelBuffer* source, PixelBuffer* destination, void* params,
                                int job)
{
    if (!PrepareRun())
        return false;
    return run_.Start(algorithm, source, destination, params, job);
}

void CAlgorithmDialog::RestartRun()
{
    run_.Claim();
    Compute();
}

void CAlgorithmDialog::Recompute()
{
    if (Closing())
        return;
    UpdateData(true);
    // A run counts as busy from its posting until its completion was handled here (the controller
    // keeps that state): while one is, it is cancelled and one restart follows its completion.
    if (run_.Supersede())
        return;
    // The thread posts its report just before it lets go of the finished run, so a change handled
    // right after that report can find it still busy; no further report would then come to take up
    // a pending restart. The rest of that run (or a run of another owner, which is cancelled) is
    // waited for instead.
    if (!run_.ClearThread(kSettleTimeoutMs))
        return;
    RestartRun();
}

std::u16string CAlgorithmDialog::RunFailureText(int)
{
    return DialogText(u"algorithmerror");
}

void CAlgorithmDialog::OnComputeDone(int job, int64_t result)
{
    if (result == 0 && !RestartPending() && !Closing())
        ShowMessageBox(RunFailureText(job).c_str(), kMessageIconInfo, kMessageButtonsOk);
    if (Closing())
        DropRestart();
    else if (TakeRestart())
        RestartRun();
    dirty = 1;
}

bool CAlgorithmDialog::SettleRuns()
{
    return run_.Settle(window, settleTimeoutMs_, [this] { return !Closing(); }, [this] { Compute(); });
}

int64_t CAlgorithmDialog::OnSpriteMessage(SpriteMessage* message)
{
    if (message->message == SM_ALGORITHM) {
        const RunController::Report report = run_.Read(message->wparam, message->lparam);
        if (report.finished)
            OnComputeDone(report.job, report.result);
        // A run's end takes the bar away even when it never moved from 0 %.
        if (run_.MoveProgress(report.percent) || report.finished) {
            dirty = 1;
            RECT bar = progressRect_;
            if (bar.right > bar.left)
                InvalidateRect(&bar, 1);
        }
        return 0;
    }
    return CDialogSprite::OnSpriteMessage(message);
}

void CAlgorithmDialog::DrawProgress()
{
    const RECT r = progressRect_;
    PixelBuffer* pixels = &backBuffer;
    if (r.right <= r.left || r.bottom <= r.top || !pixels->data || r.left < 0 || r.top < 0 ||
        r.right > pixels->width || r.bottom > pixels->height)
        return;
    // Between runs the bar has nothing to show: at 0 % it would be an empty black box over the
    // dialog's frame, which the redraw at a run's end has already put back.
    if (!run_.InFlight()) {
        run_.TakeProgressChanged();
        return;
    }
    const bool horizontal = (r.right - r.left) > (r.bottom - r.top);
    const int length = horizontal ? r.right - r.left : r.bottom - r.top;
    const int filled = run_.Progress() * length / 100;
    auto paint = [&](int x, int y, int d) {
        int g = d * 128 / length + 64;
        if (filled < d)
            g = 0;
        else if (d % 5 == 0)
            g /= 2;
        uint8_t* p = pixels->data + (static_cast<int64_t>(y) * pixels->width + x) * 4;
        p[0] = p[1] = p[2] = static_cast<uint8_t>(g);
    };
    for (int y = r.top; y < r.bottom; ++y)
        for (int x = r.left; x < r.right; ++x)
            paint(x, y, horizontal ? x - r.left : r.bottom - y);
    run_.TakeProgressChanged();
    RECT copy = r;
    InvalidateRect(&copy, 1);
}

bool CAlgorithmDialog::Draw(DWORD now)
{
    const bool drawn = CDialogSprite::Draw(now);
    // Only a redrawn dialog or a moved bar: a bar painted on every frame would have the window
    // recompose the dialog for ever.
    if (drawn || ProgressChanged())
        DrawProgress();
    return drawn;
}

void CAlgorithmDialog::OnOK()
{
    if (!SettleRuns()) {
        ShowMessageBox(DialogText(u"algorithmbusy"), kMessageIconInfo, kMessageButtonsOk);
        return;
    }
    SetClosing(true);
    run_.Detach();
    if (UpdateData(true))
        endCode = 1;
    else
        SetClosing(false);
}

bool CAlgorithmDialog::StopRunsForCancel()
{
    SetClosing(true);
    run_.Abandon();
    if (SettleRuns())
        return true;
    // The run still reads and writes the dialog's buffers and the layer: nothing is restored or
    // freed under it. The dialog stays, cancelling, until a later Cancel finds the run gone.
    ShowMessageBox(DialogText(u"algorithmbusy"), kMessageIconInfo, kMessageButtonsOk);
    return false;
}

void CAlgorithmDialog::OnCancel()
{
    if (!StopRunsForCancel())
        return;
    endCode = 2;
    run_.Detach();
}

// ---- CFilterDialog ------------------------------------------------------------------------------

CFilterDialog::CFilterDialog() = default;

CFilterDialog::~CFilterDialog()
{
    DropSavedCopyThread();
    if (applied && !tempPath.empty()) {
        std::error_code ec;
        std::filesystem::remove(tempPath, ec);
    }
    ClosePopupIfOpen(window, &maskMenu);
    DestroyImageList(&viewStrip);
}

bool CFilterDialog::SetSource(COVDoc* doc)
{
    DropSavedCopyThread();
    if (savedCopyShared_) {
        InitPixelBuffer(savedCopy);
        savedCopyShared_ = false;
    }
    if (!doc) {
        liveImage = nullptr;
        mask = nullptr;
        return true;
    }
    document = doc;
    COVLayer* layer = doc->GetCurrentLayer();
    if (!layer || !layer->pixels.data)
        return false;
    liveImage = &layer->pixels;
    FreePixelBuffer(savedCopy);
    if (keepsSavedCopy) {
        // A photo's copy is hundreds of megabytes of fresh pages: the dialog shows the layer at once
        // and the copy is made meanwhile, second to whatever the user waits for on the workers.
        *savedCopy.get() = PixelBuffer{nullptr, liveImage->data, liveImage->width, liveImage->height,
                                       liveImage->byteCount, liveImage->pixelCount};
        savedCopyShared_ = true;
        copyMade_ = false;
        const PixelBuffer* live = liveImage;
        PixelBuffer* target = ownCopy_.get();
        try {
            copyThread_ = std::thread([this, live, target] {
                BackgroundBandsScope background;
                copyMade_ = CopyBgra16Buffer(target, live);
            });
        } catch (const std::system_error&) {
            // Made when the first run needs it.
        }
    }
    mask = doc->selection.data && doc->selection.width > 0 ? &doc->selection : nullptr;
    return true;
}

void CFilterDialog::DropSavedCopyThread()
{
    if (copyThread_.joinable())
        copyThread_.join();
    if (savedCopyShared_) {
        FreePixelBuffer(ownCopy_);
        copyMade_ = false;
    }
}

bool CFilterDialog::OwnSavedCopy()
{
    if (!savedCopyShared_)
        return true;
    if (copyThread_.joinable())
        copyThread_.join();
    // The layer is as the dialog opened it until a run starts: the copy can still be made now.
    if (!copyMade_ && (!liveImage || !CopyBgra16Buffer(ownCopy_, liveImage)))
        return false;
    {
        // The before view may be drawing from the record right now.
        std::lock_guard<std::recursive_mutex> guard(beforeView.lock);
        *savedCopy.get() = *ownCopy_.get();
        InitPixelBuffer(ownCopy_);
        savedCopyShared_ = false;
    }
    return true;
}

bool CFilterDialog::PrepareRun()
{
    return OwnSavedCopy();
}

bool CFilterDialog::ApplyButtonPresent()
{
    return GetControl(kApplyButtonId) != nullptr;
}

void CFilterDialog::EnableApply(bool enable)
{
    if (auto* button = dynamic_cast<CMessageSprite*>(GetControl(kApplyButtonId))) {
        button->enabled = enable ? 1 : 0;
        button->dirty = 1;
    }
}

bool CFilterDialog::OnInitDialog()
{
    AttachDocument();
    baseWidth = width;
    baseHeight = height;
    if (!SetSource(GetDocument()))
        return false;
    PlaceBesideView(0);
    const int w = width;
    const int h = height;
    if (CSprite* ok = GetControl(1))
        ok->SetRect(5, h - 40, 60, 25);
    if (CSprite* cancel = GetControl(2))
        cancel->SetRect(70, h - 40, 90, 25);
    if (CSprite* apply = GetControl(kApplyButtonId)) {
        int chars = 0;
        for (const ControlDescriptor& d : descriptors)
            if (d.controlId == kApplyButtonId)
                chars = static_cast<int>(std::char_traits<char16_t>::length(DialogText(d.caption)));
        // 14 px a character, but never across the line that divides the column from the views.
        const int wide = chars <= 5 ? 70 : 14 * chars;
        apply->SetRect(165, h - 40, std::min(wide, std::max(70, baseWidth + 25 - 165)), 25);
    }

    RECT panelRect{baseWidth + 10, 50, baseWidth + 30, 220};
    if (!viewPanel.Create(this, window, kViewPanelId, &panelRect, 2))
        return false;
    // Created under the dialog, but only children are drawn and reached by the mouse.
    AddChild(&viewPanel);
    if (!LoadImageStrip(&viewStrip, Resources.painter.BasicPath(u"viewmode.png"), kViewButtonCells) ||
        viewStrip.images.size() < 8)
        return false;
    const bool editor = document != nullptr;
    const bool masks = document && (document->selection.data || !document->masks.empty());
    struct Item {
        int id, y, kind;
        const char16_t* tip;
        int cell;
        bool present;
    } items[] = {
        {10001, 0, 2, u"viewBefore", 0, true},
        {10002, 20, 2, u"viewAfter", 1, true},
        {10003, 40, 2, u"viewCompH", 3, true},
        {10004, 60, 2, u"viewCompV", 2, true},
        {10005, 80, 2, u"viewPreview", 4, editor},
        {10006, 120, 1, u"viewBlendMode", 5, editor},
        {10007, 140, 1, u"viewMask", mask ? 6 : 7, masks},
    };
    for (const Item& item : items) {
        if (!item.present)
            continue;
        RECT r{0, item.y, 20, item.y + 20};
        if (!viewPanel.AddItem(item.id, &r, item.kind, u"", DialogText(item.tip), viewStrip.images[item.cell]))
            return false;
    }

    viewArea = {baseWidth + 35, 30, w - 5, h - 5};
    SetProgressRect({baseWidth + 5, 250, baseWidth + 20, h - 50});
    if (!beforeView.Create(this, window, kBeforeViewId, &viewArea, 2) ||
        !afterView.Create(this, window, kAfterViewId, &viewArea, 2))
        return false;
    AddChild(&beforeView);
    AddChild(&afterView);
    static_cast<CSprite&>(beforeView).visible = 0;
    beforeView.SetImage16(savedCopy, DialogText(u"viewBefore"));
    if (liveImage)
        afterView.SetImage16(liveImage, DialogText(u"viewAfter"));
    RECT menuRect{0, 0, 0, 0};
    if (!maskMenu.Create(nullptr, window, kMaskMenuId, &menuRect, 201))
        return false;
    SetViewMode(kViewAfter);
    EnableApply(false);
    return true;
}

void CFilterDialog::SetViewMode(int mode)
{
    if (mode < 0 || mode > kViewLivePreview || mode == viewMode_)
        return;
    viewPanel.UncheckAll();
    viewPanel.SetItemChecked(kViewBeforeItem + mode, true);
    const RECT here = rect.Load();
    if (viewMode_ == kViewLivePreview) {
        const int full = baseWidth + (viewArea.right - viewArea.left) + 40;
        SetRect(here.left, here.top, full, here.bottom - here.top);
        width = full;
    }
    viewMode_ = mode;
    const RECT a = viewArea;
    const int halfW = (a.right - a.left) / 2;
    const int halfH = (a.bottom - a.top) / 2;
    auto show = [](CSPicView& view, bool on) {
        static_cast<CSprite&>(view).visible = on ? 1 : 0;
        if (on)
            view.dirty = 1;
        else
            view.FreeBackBuffers();
    };
    switch (mode) {
    case kViewBefore:
        beforeView.SetRect(a.left, a.top, a.right - a.left, a.bottom - a.top);
        show(beforeView, true);
        show(afterView, false);
        break;
    case kViewAfter:
        afterView.SetRect(a.left, a.top, a.right - a.left, a.bottom - a.top);
        show(afterView, true);
        show(beforeView, false);
        break;
    case kViewSideBySide:
        beforeView.SetRect(a.left, a.top, halfW, a.bottom - a.top);
        afterView.SetRect(a.left + halfW, a.top, halfW, a.bottom - a.top);
        show(beforeView, true);
        show(afterView, true);
        break;
    case kViewAboveBelow:
        beforeView.SetRect(a.left, a.top, a.right - a.left, halfH);
        afterView.SetRect(a.left, a.top + halfH, a.right - a.left, halfH);
        show(beforeView, true);
        show(afterView, true);
        break;
    case kViewLivePreview:
        show(beforeView, false);
        show(afterView, false);
        SetRect(here.left, here.top, baseWidth + 35, here.bottom - here.top);
        width = baseWidth + 35;
        if (document)
            document->dirty = 1;
        break;
    }
    dirty = 1;
    RECT all{0, 0, 0, 0};
    InvalidateRect(&all, 1);
}

bool CFilterDialog::Draw(DWORD now)
{
    const bool drawn = CDialogSprite::Draw(now);
    if (drawn && backBuffer.data && baseWidth > 0) {
        const int w = baseWidth;
        DrawGradientLine(&backBuffer, POINT{w, 220}, POINT{w, 40}, 0x808080, 0, 0, 1.0);
        for (int i = 0; i < 30; ++i) {
            const int x = w + i, y = 220 + i;
            if (x < backBuffer.width && y < backBuffer.height) {
                uint8_t* p = backBuffer.data + (static_cast<int64_t>(y) * backBuffer.width + x) * 4;
                p[0] = p[1] = p[2] = 0x80;
                p[3] = 0xFF;
            }
        }
        DrawGradientLine(&backBuffer, POINT{w + 30, 250}, POINT{w + 30, height - 10}, 0x808080, 0, 0, 1.0);
    }
    if (drawn || ProgressChanged())
        DrawProgress();
    return drawn;
}

void CFilterDialog::BlendResult()
{
    if (liveImage)
        BlendFilterResult(liveImage, savedCopy, blendMode, opacity);
}

void CFilterDialog::RestrictToMask()
{
    if (!mask || !liveImage || !document || mask->width != document->width || mask->height != document->height)
        return;
    int x = 0, y = 0;
    const int index = document->FindLayerByImage(liveImage);
    if (index >= 0) {
        x = document->GetLayer(index)->x;
        y = document->GetLayer(index)->y;
    }
    RestrictFilterResult(liveImage, savedCopy, mask, document->width, document->height, x, y);
}

void CFilterDialog::OnComputeDone(int job, int64_t result)
{
    // A run cancelled for a restart is neither blended nor masked: the next run replaces it.
    if (job == 0 && !RestartPending() && !Closing() && result != 0 && liveImage &&
        liveImage->width == savedCopy->width && liveImage->height == savedCopy->height) {
        BlendResult();
        RestrictToMask();
        ++resultsMixed_;
    }
    afterView.SetImage16(liveImage, DialogText(u"viewAfter"));
    afterView.dirty = 1;
    if (viewMode_ == kViewLivePreview && document)
        document->dirty = 1;
    if (!Closing())
        EnableApply(true);
    CAlgorithmDialog::OnComputeDone(job, result);
}

int64_t CFilterDialog::OnSpriteMessage(SpriteMessage* message)
{
    switch (message->message) {
    case SM_BUTTON_CLICK:
        if (message->wparam == kApplyButtonId) {
            Apply();
            return 0;
        }
        break;
    case SM_MENU_CHOICE: {
        const int id = static_cast<int>(message->wparam);
        if (id == kMaskMenuAll || id == kMaskMenuSelection ||
            (id >= kMaskMenuStoredFirst && id < kMaskMenuStoredFirst + kMaskMenuStoredCount)) {
            ChooseMask(id);
            return 0;
        }
        break;
    }
    case SM_PANEL_CLICK: {
        const int id = static_cast<int>(message->wparam);
        if (id == kViewBlendItem)
            ChooseBlend();
        else if (id == kViewMaskItem)
            ShowMaskMenu();
        else if (id >= kViewBeforeItem && id <= kViewBeforeItem + 8)
            SetViewMode(id - kViewBeforeItem);
        return 0;
    }
    case SM_PICVIEW_NOTIFY:
        if (message->wparam == 0) {
            if (message->sender == &beforeView && static_cast<CSprite&>(afterView).visible)
                afterView.MatchView(&beforeView);
            else if (message->sender == &afterView && static_cast<CSprite&>(beforeView).visible)
                beforeView.MatchView(&afterView);
            return 0;
        }
        break;
    default:
        break;
    }
    return CAlgorithmDialog::OnSpriteMessage(message);
}

void CFilterDialog::UpdateMaskIcon()
{
    if (viewStrip.images.size() >= 8)
        viewPanel.SetItemImage(kViewMaskItem, viewStrip.images[mask ? 6 : 7]);
}

void CFilterDialog::ChooseMask(int command)
{
    if (command == kMaskMenuAll) {
        mask = nullptr;
        FreePixelBuffer(storedMaskPlane);
        storedMaskIndex = -1;
    } else if (command == kMaskMenuSelection) {
        mask = document && document->selection.data ? &document->selection : nullptr;
        FreePixelBuffer(storedMaskPlane);
        storedMaskIndex = -1;
    } else {
        const int i = command - kMaskMenuStoredFirst;
        if (!document || i < 0 || i >= kMaskMenuStoredCount || i >= static_cast<int>(document->masks.size()))
            return;
        ScopedPixelBuffer plane;
        if (!AllocPlane8Buffer(plane, document->width, document->height))
            return;
        std::memset(plane->data, 0, static_cast<size_t>(document->width) * document->height);
        const DocMask& stored = *document->masks[i];
        DocMaskToPlane(&stored.mask, stored.x, stored.y, plane);
        FreePixelBuffer(storedMaskPlane);
        *storedMaskPlane.get() = *plane.get();
        InitPixelBuffer(plane);
        mask = storedMaskPlane;
        storedMaskIndex = i;
    }
    UpdateMaskIcon();
    Recompute();
}

void CFilterDialog::ShowMaskMenu()
{
    if (!document || !window)
        return;
    auto& stack = window->popupStack;
    if (std::find(stack.begin(), stack.end(), &maskMenu) == stack.end())
        maskMenu.ReleaseBuffers(false);
    const bool all = mask == nullptr && storedMaskIndex < 0;
    maskMenu.AddItem(u"A", kMaskMenuAll, DialogText(u"menuMaskSelAll"), nullptr, nullptr, nullptr, nullptr);
    maskMenu.CheckItem(kMaskMenuAll, all);
    if (document->selection.data) {
        maskMenu.AddItem(u"C", kMaskMenuSelection, DialogText(u"menuMaskSelCur"), nullptr, nullptr, nullptr, nullptr);
        maskMenu.CheckItem(kMaskMenuSelection, storedMaskIndex < 0 && mask == &document->selection);
    }
    if (!document->masks.empty()) {
        maskMenu.AddItem(nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
        for (size_t i = 0; i < document->masks.size(); ++i) {
            const int id = kMaskMenuStoredFirst + static_cast<int>(i);
            maskMenu.AddItem(nullptr, id, document->masks[i]->name, nullptr, nullptr, nullptr, nullptr);
            maskMenu.CheckItem(id, storedMaskIndex == static_cast<int>(i));
        }
    }
    POINT corner;
    viewPanel.PointToWindow(&corner, POINT{20, 140});
    InputRouterFor(window).TrackPopupMenu(&maskMenu, corner, true, true, this);
}

void CFilterDialog::ChooseBlend()
{
    int mode = blendMode;
    int amount = opacity;
    if (RunFilterBlendDialog(&mode, &amount) && (mode != blendMode || amount != opacity)) {
        blendMode = static_cast<uint16_t>(mode);
        opacity = static_cast<uint16_t>(amount);
        Recompute();
    }
}

void CFilterDialog::Apply()
{
    if (Closing() || !liveImage)
        return;
    // A pass in flight or waiting to restart ends, blended and masked, before it is kept.
    if (!SettleRuns())
        return;
    if (!OwnSavedCopy()) {
        ShowMessageBox(DialogText(u"errorApply"), kMessageIconError, kMessageButtonsOk);
        return;
    }
    if (!applied) {
        if (tempPath.empty())
            tempPath = MakeTempFileName(u"filter");
        // A copy that could not be kept on disk would leave Cancel unable to restore the layer:
        // Apply stops as it does when the file cannot be made.
        if (tempPath.empty() || !WriteRawImage(tempPath, savedCopy)) {
            ShowMessageBox(DialogText(u"errorApply"), kMessageIconError, kMessageButtonsOk);
            return;
        }
        applied = 1;
    }
    ScopedPixelBuffer copy;
    if (!CopyBgra16Buffer(copy, liveImage)) {
        ShowMessageBox(DialogText(u"errorApply"), kMessageIconError, kMessageButtonsOk);
        return;
    }
    FreePixelBuffer(savedCopy);
    *savedCopy.get() = *copy.get();
    InitPixelBuffer(copy);
    beforeView.SetImage16(savedCopy, DialogText(u"viewBefore"));
    OnApplied();
    EnableApply(false);
}

void CFilterDialog::OnOK()
{
    // After a Cancel that found its run still going the layer holds a cancelled pass: OK cancels.
    if (Closing()) {
        OnCancel();
        return;
    }
    if (!SettleRuns())
        return;
    if (document)
        document->dirty = 1;
    // The temp file stays until the dialog goes: a step that cannot be recorded still needs it to
    // give the layer back as it was when the dialog opened.
    CAlgorithmDialog::OnOK();
    // Nothing reads the layer once the dialog has ended.
    if (endCode.load() != 0)
        DropSavedCopyThread();
}

void CFilterDialog::RestoreLayer()
{
    if (!liveImage)
        return;
    bool restored = false;
    if (applied && !tempPath.empty() && liveImage->width > 0)
        restored = ReadRawImage(tempPath, liveImage);
    // A saved copy that still reads the layer means no run has written it.
    if (!restored && !savedCopyShared_ && savedCopy->data && savedCopy->byteCount == liveImage->byteCount)
        std::memcpy(liveImage->data, savedCopy->data, static_cast<size_t>(liveImage->byteCount));
    if (applied && !tempPath.empty()) {
        std::error_code ec;
        std::filesystem::remove(tempPath, ec);
    }
    applied = 0;
}

void CFilterDialog::OnCancel()
{
    if (!StopRunsForCancel())
        return;
    RestoreLayer();
    if (document)
        document->dirty = 1;
    CAlgorithmDialog::OnCancel();
    DropSavedCopyThread();
}

bool CAlgorithmDialog::RecordEntryStepBytes(int kind, const StepEntry& step, const StepBytes& bytes)
{
    return history && history->AddHistoryStep(kind, -1, DialogText(step.labelKey), true, step.id, bytes.data(),
                                              static_cast<int32_t>(bytes.size()));
}

bool CFilterDialog::Replayable() const
{
    return mask == nullptr && !applied && blendMode == 0 && opacity >= 100;
}

bool CFilterDialog::AddHistory(const StepEntry& step, const StepBytes& bytes)
{
    return RecordOrTakeBack(12, DialogText(step.labelKey), Replayable(), step.id, bytes.data(),
                            static_cast<int32_t>(bytes.size()));
}

bool CFilterDialog::RecordOrTakeBack(int kind, const char16_t* label, bool replayable, uint16_t stepId,
                                     const void* params, int32_t size)
{
    if (recordHistory == 0 || !history)
        return true;
    if (history->AddHistoryStep(kind, -1, label, replayable, stepId, params, size))
        return true;
    // Nothing may stay changed without its undo step: the layer goes back as the dialog found it.
    RestoreLayer();
    if (document)
        document->dirty = 1;
    ShowMessageBox(DialogText(u"errorStepUndone"), kMessageIconWarning, kMessageButtonsOk);
    endCode = 2;
    return false;
}
