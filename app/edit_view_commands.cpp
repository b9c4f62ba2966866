// The edit view's commands that reach beyond the canvas: saving, properties, the wizard, printing,
// adding a file as a layer, deleting and inpainting the selected pixels.
#include "app/edit_view.h"

#include <algorithm>
#include <cstring>

#include "app/album_page.h"
#include "algorithms/filters/inpaint.h"
#include "app/contracts/edit_page_face.h"
#include "app/contracts/history_store.h"
#include "app/contracts/mask_planes.h"
#include "app/contracts/save_outcome.h"
#include "app/contracts/services.h"
#include "app/contracts/shell_face.h"
#include "app/editor_commands.h"
#include "app/editor_pages.h"
#include "app/layer_page.h"
#include "core/algorithm.h"
#include "core/algorithm_thread.h"
#include "core/colour.h"
#include "core/document.h"
#include "core/text16.h"
#include "formats/image_codec.h"
#include "formats/image_metadata.h"
#include "formats/open_document.h"
#include "ui/input_router.h"
#include "ui/message_box.h"
#include "ui/render_window.h"
#include "ui/resource_manager.h"
#include "ui/settings_store.h"
#include "ui/sprite.h"
#include "ui/sprite_message.h"
#include "ui/sprite_registry.h"

namespace {

const char16_t* ViewCommandText(const char16_t* key)
{
    const char16_t* text = Resources.Text(key);
    return text ? text : key;
}

void ViewCommandTell(const char16_t* key, int icon)
{
    ShowMessageBox(ViewCommandText(key), icon, kMessageButtonsOk);
}

// Records the change made; one that no step can hold stays, and the page tells the user.
bool Record(HistoryStore* history, int kind, const char16_t* labelKey)
{
    if (!history)
        return false;
    if (AddHistoryStep(history, kind, -1, ViewCommandText(labelKey), false, 0, nullptr, 0))
        return true;
    history->KeepUnrecordedChange();
    return false;
}

}  // namespace

// ---- Hooks ----------------------------------------------------------------------------------

// ---- Commands -------------------------------------------------------------------------------

void CSEditView::DropTool()
{
    if (onDropTool)
        onDropTool();
    else if (currentTool)
        SetTool(nullptr);
}

void CSEditView::RunPageFunction(int command)
{
    bool offered;
    {
        std::scoped_lock guard(viewPanel.lock, selectionPanel.lock);
        const int item = command == cmd::kWizard ? kItemWizard : command == cmd::kPrint ? kItemPrint : 0;
        offered = item == 0 || viewPanel.FindItem(item) || selectionPanel.FindItem(item);
    }
    switch (command) {
    case cmd::kWizard:
        if (!offered)
            return;
        RunWizard();
        DropTool();
        break;
    case cmd::kPhotoProperties:
        OnPanelCommand(kItemInfo);
        return;
    case cmd::kSave:
        OnPanelCommand(kItemSave);
        return;
    case cmd::kPrint:
        if (!offered)
            return;
        DropTool();
        PrintDocument();
        break;
    default:
        return;
    }
    if (IsSpriteAlive(&viewPanel)) {
        viewPanel.OnCaptureLost(0);
        viewPanel.dirty = 1;
    }
}

void CSEditView::SaveDocument()
{
    const auto& dialog = Services().saveDialog;
    if (!dialog) {
        // No way to save is built in yet: the user must not take the photo for saved.
        ViewCommandTell(u"cannotsavephoto", kMessageIconError);
        return;
    }
    const bool proposal = document && document->pathIsProposal;
    const int outcome = dialog(*this);
    if (outcome != kSaveWhole && outcome != kSavePart)
        return;
    // A file of one layer of several is not the page: closing it still asks.
    if (outcome == kSaveWhole && page)
        page->MarkSaved();
    // Saved over at the name it proposed, the page holds its file now, and comes back so after a
    // crash.
    if (proposal && !document->pathIsProposal && Services().saveRecoveryFile)
        Services().saveRecoveryFile();
    if (ShellFace* shell = MainShell(); shell && shell->Album())
        static_cast<CSAlbumPage*>(shell->Album())->PhotoSaved();
}

void CSEditView::ShowExif()
{
    if (!document)
        return;
    const auto& dialog = Services().exifDialog;
    // A page that no file holds yet has a record of its own (from the photo it was made from, or
    // none), which the dialog shows and edits; a file at the name it proposes is someone else's.
    if (document->pathIsProposal) {
        if (page && dialog)
            dialog(*this, page->Metadata());
        return;
    }
    const std::filesystem::path path = PathFromUtf16(document->path);
    // A page opened from a project carries the project's path, and one never saved has none: there
    // is no photo file to read.
    if (GetImageFileType(path) == -1) {
        ViewCommandTell(u"exifNoPhotoFile", kMessageIconInfo);
        return;
    }
    ImageMetadata record;
    if (!record.ReadFromFile(path)) {
        ViewCommandTell(u"cannotloadexif", kMessageIconError);
        return;
    }
    if (!dialog)
        return;
    dialog(*this, record);
    // The dialog may have written the file: the page's copy follows it.
    if (page)
        page->Metadata().ReadForDecodedPicture(path);
}

int WizardFixCommand(int fix, bool hasSelection)
{
    static constexpr int kFixes[][2] = {
        {11, cmd::kSpotMetering},   {12, cmd::kVisualExposure},  {13, cmd::kEnhanceDynamic},
        {21, cmd::kClickWhiteBalance}, {22, cmd::kVisualColour}, {23, cmd::kAutoWhiteBalance},
        {31, cmd::kQuickSharpen},   {33, cmd::kDefog},           {41, cmd::kNoiseReduction},
        {42, cmd::kDescreen},       {51, cmd::kRotateFree},      {52, cmd::kLensDistortion},
        {53, cmd::kFreeCrop},       {54, cmd::kPurpleFringe},    {61, cmd::kSkinClean},
        {62, cmd::kRepairTool},     {63, cmd::kShape},           {64, cmd::kRedEyeTool},
        {70, cmd::kColourEnhance},  {90, cmd::kFilterGallery},
    };
    if (fix == 80)
        return hasSelection ? cmd::kSmartErase : cmd::kRepairTool;
    for (const auto& entry : kFixes)
        if (entry[0] == fix)
            return entry[1];
    return 0;
}

void CSEditView::RunWizard()
{
    const auto& dialog = Services().wizardDialog;
    int fix = 0;
    if (!dialog || dialog(*this, &fix) != 1)
        return;
    if (fix == 32) {
        // Sharpening for contrast: the sharpen dialog opens with its contrast preset.
        if (const auto& sharpen = Services().sharpenDialog)
            sharpen(*this, 1);
        return;
    }
    const int command = WizardFixCommand(fix, HasSelection());
    if (command != 0 && page)
        PostSpriteMessage(page, SM_MENU_CHOICE, command, 0, this);
}

void CSEditView::PrintDocument()
{
    const auto& dialog = Services().printDialog;
    if (!document || !dialog)
        return;
    ScopedPixelBuffer composite;
    ScopedPixelBuffer picture;
    {
        std::lock_guard<std::recursive_mutex> guard(document->lock);
        if (!document->Composite(composite, 0xFFFF000000000000ull))
            return;
    }
    if (!DitherBgra16ToBgra8(composite, picture))
        return;
    dialog(*this, *picture.get());
}

void CSEditView::AddImageAsLayer()
{
    const auto& choose = Services().openImageFile;
    if (!document || !choose)
        return;
    const std::filesystem::path path = choose(ViewCommandText(u"AllSupportFile"));
    if (!path.empty())
        AddImageFileAsLayer(path);
}

bool CSEditView::AddImageFileAsLayer(const std::filesystem::path& path)
{
    if (!document || document->LayerCount() == 0)
        return false;
    // The step's one-byte layer indices hold 255 layers.
    if (document->LayerCount() >= kMaxDocumentLayers) {
        ViewCommandTell(u"layerlimit", kMessageIconInfo);
        return false;
    }
    COVDoc opened;
    COVLayer* source = nullptr;
    OpenImageRefusal refusal;
    if (OpenImageFile(&opened, path, nullptr, &refusal) != kOpenFailed)
        source = opened.GetCurrentLayer();
    if (refusal.tooLarge) {
        ShowMessageBox(PictureTooLargeText(refusal).c_str(), kMessageIconError, kMessageButtonsOk);
        return false;
    }
    if (!source || !source->pixels.data) {
        ShowMessageBox(OpenFailureText(path, refusal).c_str(), kMessageIconError, kMessageButtonsOk);
        return false;
    }
    {
        std::lock_guard<std::recursive_mutex> guard(document->lock);
        if (!document->AddLayer(&source->pixels, source->name, -1)) {
            ViewCommandTell(u"Cannotopenfile", kMessageIconError);
            return false;
        }
    }
    document->dirty = 1;
    Record(history, kStepDocument, u"hisaddimage");
    PostSpriteMessage(this, SM_EDIT_VIEW_REFRESH, 0, 0);
    return true;
}

void CSEditView::DeleteSelectionContents()
{
    if (!document || !HasSelection())
        return;
    COVLayer* layer = document->GetCurrentLayer();
    if (!layer || !layer->pixels.data)
        return;
    const PixelBuffer& sel = document->selection;
    const bool base = layer->positioned == 0;
    uint16_t fill[3] = {0, 0, 0};
    if (base) {
        fill[0] = static_cast<uint16_t>(ReadSettingDword("Editor", "FillR", 0));
        fill[1] = static_cast<uint16_t>(ReadSettingDword("Editor", "FillG", 0));
        fill[2] = static_cast<uint16_t>(ReadSettingDword("Editor", "FillB", 0));
        const auto& picker = Services().fillColourPicker;
        if (!picker || !picker(fill))
            return;
        WriteSettingDword("Editor", "FillR", fill[0]);
        WriteSettingDword("Editor", "FillG", fill[1]);
        WriteSettingDword("Editor", "FillB", fill[2]);
    }
    {
        std::lock_guard<std::recursive_mutex> docGuard(document->lock);
        std::lock_guard<std::recursive_mutex> layerGuard(layer->lock);
        for (int y = 0; y < layer->pixels.height; ++y) {
            const int64_t sy = static_cast<int64_t>(layer->y) + y;
            if (sy < 0 || sy >= sel.height)
                continue;
            Bgra16Pixel* row = Bgra16Row(&layer->pixels, y);
            const uint8_t* weights = sel.data + sy * sel.width;
            for (int x = 0; x < layer->pixels.width; ++x) {
                const int64_t sx = static_cast<int64_t>(layer->x) + x;
                if (sx < 0 || sx >= sel.width)
                    continue;
                const uint32_t w = weights[sx];
                if (w == 0)
                    continue;
                Bgra16Pixel& p = row[x];
                if (base) {
                    p.b = static_cast<uint16_t>((fill[2] * w + p.b * (255 - w)) / 255);
                    p.g = static_cast<uint16_t>((fill[1] * w + p.g * (255 - w)) / 255);
                    p.r = static_cast<uint16_t>((fill[0] * w + p.r * (255 - w)) / 255);
                } else {
                    p.a = static_cast<uint16_t>((255 - w) * p.a / 255);
                }
            }
        }
    }
    Record(history, kStepLayer, u"hisdelsel");
    document->dirty = 1;
    PostSpriteMessage(this, SM_EDIT_VIEW_REFRESH, 0, 0);
}

void CSEditView::ShowSelectionMenu()
{
    if (!window || !IsSpriteAlive(&selectionMenu))
        return;
    auto& stack = window->popupStack;
    if (std::find(stack.begin(), stack.end(), &selectionMenu) != stack.end())
        return;
    CSMenu* nested[1] = {&selectionSubMenu};
    BuildEditorMenu(&selectionMenu, kMenuSelection, nested, document, page);
    RECT item{};
    {
        std::lock_guard<std::recursive_mutex> guard(selectionPanel.lock);
        const PanelItem* more = selectionPanel.FindItem(kItemSelectionMore);
        if (!more)
            return;
        item = more->rect;
    }
    POINT corner;
    selectionPanel.PointToWindow(&corner, {item.right, item.top});
    InputRouterFor(window).TrackPopupMenu(&selectionMenu, corner, true, true, this);
}

bool CSEditView::InpaintSelection(const PixelBuffer* selection)
{
    if (!selection || !selection->data)
        return true;
    COVLayer* layer = document ? document->GetCurrentLayer() : nullptr;
    if (!layer || !layer->pixels.data)
        return false;
    CRenderWindow* busyWindow = CurrentRenderWindow.created.load();
    if (busyWindow) {
        RECT centred{0, 0, 0, 0};
        busyWindow->ShowBusy(&centred);
    }
    const int patchSize = EstimateInpaintPatchSize(selection);
    if (busyWindow)
        busyWindow->HideBusy();

    // The algorithm softens the mask it is given in place: the selection itself on the base layer (it
    // is kept as "Lastarea" afterwards), a copy cut to a positioned layer otherwise.
    ScopedPixelBuffer cut;
    PixelBuffer* mask = const_cast<PixelBuffer*>(selection);
    if (layer->positioned) {
        if (!CutMaskToLayer(layer, cut, selection))
            return false;
        mask = cut;
    }
    InpaintParams params{mask, patchSize, 0, 1, 1};
    CImageInpainting inpainting;
    ScopedPixelBuffer result;
    inpainting.source = &layer->pixels;
    inpainting.destination = result;
    inpainting.params = &params;
    inpainting.ResetProgress(0);
    bool finished;
    if (const auto& runner = Services().progressRunner) {
        finished = runner(inpainting, ViewCommandText(u"selinpaint"));
    } else {
        if (busyWindow) {
            RECT centred{0, 0, 0, 0};
            busyWindow->ShowBusy(&centred);
        }
        finished = inpainting.Run() != 0 && !IsAlgorithmCancelled();
        if (busyWindow)
            busyWindow->HideBusy();
    }
    finished = finished && result->data && result->width == layer->pixels.width &&
               result->height == layer->pixels.height;
    if (!finished) {
        ViewCommandTell(u"smarterasefaild", kMessageIconInfo);
        return false;
    }
    {
        std::lock_guard<std::recursive_mutex> docGuard(document->lock);
        std::lock_guard<std::recursive_mutex> layerGuard(layer->lock);
        std::swap(layer->pixels, *result.get());
    }
    Record(history, kStepLayer, u"hismarterase");
    DropSelection();
    document->dirty = 1;
    PostSpriteMessage(this, SM_EDIT_VIEW_REFRESH, 0, 0);
    return true;
}
