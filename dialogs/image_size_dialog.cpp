#include "dialogs/image_size_dialog.h"

#include <algorithm>
#include <cstring>

#include "algorithms/resample/geometry_steps.h"
#include "app/contracts/command_ids.h"
#include "app/contracts/history_store.h"
#include "app/contracts/services.h"
#include "core/algorithm_thread.h"
#include "core/byte_io.h"
#include "core/document.h"
#include "core/name_shortening.h"
#include "dialogs/dialog_helpers.h"
#include "ui/button.h"
#include "ui/check_box.h"
#include "ui/edit_sprite.h"
#include "ui/input_router.h"
#include "ui/message_box.h"
#include "ui/number_input.h"
#include "ui/render_window.h"
#include "ui/resource_manager.h"
#include "ui/sprite_message.h"
#include "ui/text_format.h"

namespace {

constexpr const char16_t* kKernelKeys[5] = {u"Nearest Neighbor", u"Biliner", u"BiCubic", u"Advanced", u"ISX2"};
constexpr int kWidthEdit = 1001;
constexpr int kHeightEdit = 1002;

void SizeSetUpNumberEdit(CDialogSprite* dialog, int id)
{
    if (auto* edit = dynamic_cast<CEditSprite*>(dialog->GetControl(id))) {
        edit->maxLength = 7;
        edit->filterMode = kEditFilterAllowed;
        // The separators are taken too, so that the size check refuses "320,5" in words.
        CopyTextTruncated(edit->allowedChars, kEditAllowedCharsCapacity, kWholeFieldChars);
    }
}

std::u16string ControlText(CSprite* control)
{
    char16_t buffer[64] = {};
    if (auto* text = dynamic_cast<CDialogControl*>(control))
        text->GetText(buffer, 64, 0);
    return buffer;
}

}  // namespace

int ProportionalSide(int64_t typed, double aspect, bool typedWidth)
{
    if (typed < 11 || typed > 32767 || !(aspect > 0.0))
        return -1;
    const double n = static_cast<double>(typed);
    return static_cast<int>(typedWidth ? n / aspect + 0.5 : n * aspect + 0.5);
}

CImageSizeDlg::CImageSizeDlg()
{
    block = DefaultImageSizeParams();
    block.size = 48;
}

CImageSizeDlg::~CImageSizeDlg()
{
    ClosePopupIfOpen(window, &menu);
}

bool CImageSizeDlg::OnInitDialog()
{
    AttachDocument();
    doc = GetDocument();
    if (!doc || doc->width < 1 || doc->height < 1)
        return false;
    SizeSetUpNumberEdit(this, kWidthEdit);
    SizeSetUpNumberEdit(this, kHeightEdit);
    newWidth = doc->width;
    newHeight = doc->height;
    if (!BindValue(kWidthEdit, &newWidth, kBindRange, kImageSizeMaxSide, 1) ||
        !BindValue(kHeightEdit, &newHeight, kBindRange, kImageSizeMaxSide, 1))
        return false;
    aspect = static_cast<double>(doc->width) / doc->height;
    BindValue(1011, &keepProportion, kBindUnsigned);
    kernelButton = dynamic_cast<CSButton*>(GetControl(kImageSizeKernelButton));
    if (kernelButton) {
        kernelButton->arrow = 1;
        kernelButton->SetText(DialogText(u"Advanced"));
    }
    kernel = kResampleAdvanced;
    RECT menuRect{0, 0, 0, 0};
    if (!menu.Create(nullptr, window, 200, &menuRect, 201))
        return false;
    if (kernelButton) {
        const RECT r = kernelButton->rect.Load();
        SetProgressRect({r.left, r.top + 30, r.right, r.top + 45});
    }
    BindValue(1071, &details, kBindUnsigned);
    BindValue(1072, &sharpen, kBindUnsigned);
    BindValue(1076, &clearEdge, kBindUnsigned);
    fullRect = rect.Load();
    fullWidth = width;
    return UpdateData(false);
}

void CImageSizeDlg::SetDefaultFocus()
{
    if (CSprite* edit = GetControl(kWidthEdit); edit && window)
        InputRouterFor(window).SetFocusSprite(edit, false);
}

void CImageSizeDlg::ChooseKernel(int id)
{
    if (id < 1 || id > 5)
        return;
    kernel = id;
    if (kernelButton)
        kernelButton->SetText(DialogText(kKernelKeys[id - 1]));
    const RECT here = rect.Load();
    if (id == kResampleAdvanced) {
        if (width < fullWidth) {
            SetRect(here.left, here.top, fullWidth, here.bottom - here.top);
            width = fullWidth;
        }
    } else if (width >= fullWidth) {
        if (CSprite* separator = GetControl(1057)) {
            const int narrow = separator->rect.Load().left - 1;
            SetRect(here.left, here.top, narrow, here.bottom - here.top);
            width = narrow;
        }
    }
    if (id == kResampleExactDouble && doc) {
        newWidth = doc->width * 2;
        newHeight = doc->height * 2;
        UpdateData(false);
    }
    dirty = 1;
    RECT all{0, 0, 0, 0};
    InvalidateRect(&all, 1);
}

void CImageSizeDlg::SyncProportion(int changedId)
{
    if (!keepProportion)
        return;
    const bool typedWidth = changedId == kWidthEdit;
    CSprite* changed = GetControl(changedId);
    CSprite* other = GetControl(typedWidth ? kHeightEdit : kWidthEdit);
    if (!changed || !other)
        return;
    const std::u16string text = ControlText(changed);
    const int side = ProportionalSide(ParseInteger32(text.c_str()), aspect, typedWidth);
    if (side < 0)
        return;
    const std::u16string value = FormatText(u"%d", {side});
    // Written without a change note, so the other edit does not answer back.
    if (auto* edit = dynamic_cast<CDialogControl*>(other))
        edit->SetText(value.c_str());
}

int64_t CImageSizeDlg::OnSpriteMessage(SpriteMessage* message)
{
    if (message->message == SM_BUTTON_CLICK && message->wparam == kImageSizeKernelButton && kernelButton && window) {
        auto& stack = window->popupStack;
        if (std::find(stack.begin(), stack.end(), &menu) == stack.end())
            menu.ReleaseBuffers(false);
        for (int i = 0; i < 5; ++i)
            menu.AddItem(nullptr, i + 1, DialogText(kKernelKeys[i]), nullptr, nullptr, nullptr, nullptr);
        const RECT r = kernelButton->rect.Load();
        POINT corner;
        PointToWindow(&corner, POINT{r.right, r.top});
        InputRouterFor(window).TrackPopupMenu(&menu, corner, true, true, this);
        return 0;
    }
    if (message->message == SM_MENU_CHOICE) {
        ChooseKernel(static_cast<int>(message->wparam));
        return 0;
    }
    if (message->message == SM_TEXT_CHANGED && message->sender) {
        if (message->sender == GetControl(kWidthEdit))
            SyncProportion(kWidthEdit);
        else if (message->sender == GetControl(kHeightEdit))
            SyncProportion(kHeightEdit);
        return 0;
    }
    if (message->message == SM_CHECK_CHANGED) {
        UpdateData(true);
        return 0;
    }
    return CAlgorithmDialog::OnSpriteMessage(message);
}

void CImageSizeDlg::EnableOk(bool enable)
{
    if (auto* ok = dynamic_cast<CMessageSprite*>(GetControl(1))) {
        ok->enabled = enable ? 1 : 0;
        ok->opacity = enable ? 255 : 100;
        ok->dirty = 1;
    }
}

void CImageSizeDlg::OnOK()
{
    if (Closing() || !UpdateData(true))
        return;
    if (int64_t{newWidth} * newHeight > kImageSizeLargePixels &&
        ShowMessageBox(DialogText(u"toolarge"), kMessageIconWarning, kMessageButtonsYesNo) != kMessageYesId)
        return;
    EnableOk(false);
    UpdateData(true);
    FreePixelBuffer(selectionBefore_);
    if (doc && doc->selection.data && AllocPlane8Buffer(selectionBefore_, doc->selection.width, doc->selection.height))
        std::memcpy(selectionBefore_->data, doc->selection.data,
                    static_cast<size_t>(doc->selection.width) * doc->selection.height);
    Recompute();
}

bool CImageSizeDlg::Compute()
{
    block = DefaultImageSizeParams();
    block.size = 48;
    block.width = newWidth;
    block.height = newHeight;
    block.kernel = kernel;
    block.document = doc;
    block.edgeEnhance = static_cast<int32_t>(clearEdge);
    block.sharpness = static_cast<int32_t>(details);
    block.detail = static_cast<int32_t>(sharpen);
    AlgorithmNotifySprite = this;
    AlgorithmThread.WaitUntilIdle(60000);
    // A photo-sized exact double is stored in a step the user would wait for: it is packed while
    // the run's last tiles leave threads idle.
    algorithm.rowsObserver.reset();
    if (kernel == kResampleExactDouble && recordHistory == 1 && history && doc)
        algorithm.rowsObserver = history->PrepareStepAhead(2 * doc->width, 2 * doc->height);
    if (StartRun(&algorithm, nullptr, nullptr, &block, kImageSizeJob))
        return true;
    if (algorithm.rowsObserver) {
        algorithm.rowsObserver.reset();
        history->DropStepAhead();
    }
    return false;
}

void CImageSizeDlg::OnComputeDone(int job, int64_t outcome)
{
    if (job == kImageSizeJob)
        algorithm.rowsObserver.reset();
    // Any other outcome leaves the dialog open with OK disabled; Cancel still ends it.
    if (job != kImageSizeJob || outcome != 1 || Closing()) {
        if (job == kImageSizeJob && history)
            history->DropStepAhead();
        return;
    }
    if (recordHistory == 1 && history) {
        if (!RecordEntryStep(kStepDocument, kImageSizeStep, block)) {
            // Every layer and mask was resized in place; the current step still holds the document
            // as it was, so going to it again takes the change back. The dialog stays for another OK.
            const int current = history->CurrentIndex();
            const bool back = current >= 0 && history->GoToHistoryStep(current, false);
            if (back && doc && selectionBefore_->data) {
                std::lock_guard<std::recursive_mutex> guard(doc->lock);
                std::swap(doc->selection, *selectionBefore_.get());
            }
            ShowMessageBox(DialogText(back ? u"errorStepUndone" : u"errorHistoryStep"), kMessageIconWarning,
                           kMessageButtonsOk);
            if (back) {
                EnableOk(true);
                return;
            }
        }
    }
    CAlgorithmDialog::OnOK();
}

// ---- The size question --------------------------------------------------------------------------

bool CAskImageSizeTypeDlg::OnInitDialog()
{
    if (!block)
        return false;
    const int w = static_cast<int>(LoadLE32s(block + 4));
    const int h = static_cast<int>(LoadLE32s(block + 8));
    const unsigned long pixels = static_cast<unsigned long>(static_cast<uint32_t>(w) * static_cast<uint32_t>(h));
    if (auto* tip = dynamic_cast<CDialogControl*>(GetControl(1002)))
        tip->SetText(FormatText(DialogText(u"ISTypeTip"), {w, h}).substr(0, 256).c_str());
    const struct {
        int id;
        const char16_t* key;
        FormatArg value;
    } radios[] = {{1150, u"ISResizetowidth", w},
                  {1151, u"ISResizetoheight", h},
                  {1155, u"ISResizetolong", std::max(w, h)},
                  {1152, u"ISResizetopixel", pixels}};
    for (const auto& radio : radios)
        if (auto* box = dynamic_cast<CSCheckBox*>(GetControl(radio.id))) {
            const std::u16string text = FormatText(DialogText(radio.key), {radio.value});
            ScopedPixelBuffer laid;
            if (!Resources.painter.RenderMultilineText(laid, text, std::max(box->Width() - kCheckCaptionInset, 1), 0))
                return false;
            std::lock_guard<std::recursive_mutex> guard(box->lock);
            box->caption = text;
            std::swap(*box->captionImage.get(), *laid.get());
            box->dirty = 1;
        }
    UpdateChoice();
    return true;
}

namespace {

constexpr struct {
    int id, type;
} kSizeTypes[] = {{1150, 1}, {1151, 2}, {1155, 3}, {1152, 4}};

}  // namespace

int64_t CAskImageSizeTypeDlg::OnSpriteMessage(SpriteMessage* message)
{
    if (message->message == SM_CHECK_CHANGED && block)
        for (const auto& t : kSizeTypes)
            if (message->sender && message->sender == GetControl(t.id)) {
                StoreLE32(block + 40, static_cast<uint32_t>(t.type));
                UpdateChoice();
                return 0;
            }
    return CDialogSprite::OnSpriteMessage(message);
}

void CAskImageSizeTypeDlg::UpdateChoice()
{
    const int32_t type = block ? LoadLE32s(block + 40) : 0;
    for (const auto& t : kSizeTypes)
        if (auto* box = dynamic_cast<CSCheckBox*>(GetControl(t.id))) {
            box->checked = type == t.type ? 1 : 0;
            box->dirty = 1;
        }
    if (auto* ok = dynamic_cast<CMessageSprite*>(GetControl(1))) {
        ok->enabled = type != 0 ? 1 : 0;
        ok->opacity = type != 0 ? 255 : 100;
        ok->dirty = 1;
    }
}

bool AskImageSizeType(uint8_t* block)
{
    CAskImageSizeTypeDlg dialog;
    dialog.SetBlock(block);
    RECT r{0, 0, 0, 0};
    return dialog.Create(kImageSizeTypeTemplateId, &r) && dialog.DoModal() == 1;
}

void RegisterImageSizeDialog(AppServices& services)
{
    services.RegisterEditorDialog(cmd::kImageSize, [](EditorCommandContext& commands) {
        CImageSizeDlg dialog;
        RECT r{0, 0, 0, 0};
        if (dialog.Create(kImageSizeTemplateId, &r) && dialog.DoModal() == 1 && commands.changed)
            commands.changed();
    });
    services.imageSizeQuestion = [](HistoryStep* step) {
        return step && step->stepId == kImageSizeStep.id && step->paramSize == static_cast<int32_t>(kImageSizeStep.blockBytes) &&
               AskImageSizeType(step->params);
    };
}
