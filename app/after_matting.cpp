#include "app/after_matting.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>

#include "algorithms/filters/inpaint.h"
#include "app/contracts/history_store.h"
#include "app/contracts/services.h"
#include "app/cutout_opening.h"
#include "app/edit_page.h"
#include "app/editor_commands.h"
#include "app/editor_pages.h"
#include "app/main_window.h"
#include "core/morphology.h"
#include "core/text16.h"
#include "formats/open_document.h"
#include "ui/busy_ring.h"
#include "ui/input_router.h"
#include "ui/message_box.h"
#include "ui/render_window.h"
#include "ui/resource_manager.h"
#include "ui/skin_drawing.h"
#include "ui/sprite_message.h"
#include "ui/sprite_registry.h"

namespace {

// The action tiles: the change of background spans two thirds of the top row, the others fill a
// third of the panel each.
struct ActionTile {
    int id;
    int cell;
    int column, row;
    const char16_t* title;
    const char16_t* tip;
};
constexpr ActionTile kTiles[] = {
    {kMattingChangeBackground, 0, 0, 0, u"matChangeBack", u"matChangeBackTip"},
    {kMattingBlurBackground, 1, 2, 0, u"matBlurBack", u"matBlurBackTip"},
    {kMattingDeleteBackground, 2, 0, 1, u"matDelete", u"matDeleteTip"},
    {kMattingSeparate, 3, 1, 1, u"matSeperate", u"matSepTip"},
    {kMattingDuplicate, 4, 2, 1, u"matduplicate", u"matDupTip"},
};
constexpr int kTileTitleGrey = 0xE6E6E6;  // grey 230
constexpr int kTileTipGrey = 200;
constexpr int kWideTitleSize = 24;
constexpr int kWideTitleSmallest = 16;

// The wide tile's title at size 24, or the largest size down to 16 that fits the width: the
// painter's own fallback for a long line is size 12, small beside the tip text. At 16 a title
// still too wide is cut.
bool RenderTitle(const std::u16string& title, int width, PixelBuffer* out)
{
    TextFont font;
    font.face = u"Tahoma";  // the painter's face for every other text
    for (font.size = kWideTitleSize; font.size > kWideTitleSmallest; font.size -= 2) {
        if (!Resources.painter.RenderTextWithFont(font, title, out, 0))
            return false;
        if (out->width <= width)
            return true;
    }
    return Resources.painter.RenderTextWithFont(font, title, out, width);
}
// The mask is grown this far before the hole behind the cut-out is filled, so that the fringe of
// the subject does not stay behind.
constexpr int kInpaintGrowRadius = 2;
constexpr int32_t kInpaintPatchSize = 32;

std::u16string TextOf(std::u16string_view key)
{
    const char16_t* text = Resources.Text(key);
    return text && *text ? std::u16string(text) : std::u16string(key);
}

void Tell(std::u16string_view key)
{
    const std::u16string text = TextOf(key);
    ShowMessageBox(text.c_str(), kMessageIconInfo, kMessageButtonsOk);
}

bool IsBgra16Image(const PixelBuffer* image)
{
    return image && image->data && image->width > 0 && image->height > 0 &&
           static_cast<int64_t>(image->byteCount) == PixelBufferBytes(image->width, image->height, 8);
}

// Sizes are compared side by side: 20 x 10 and 10 x 20 hold as many pixels and are not the same.
bool SameSize(const PixelBuffer* a, const PixelBuffer* b)
{
    return a && b && a->data && b->data && a->width == b->width && a->height == b->height;
}

// The cut-out page's source page while it is still an open editor page.
CSEditPage* SourceEditPage(const CMaskPage* page)
{
    CSTabPage* source = page->sourcePage;
    if (!source || !IsSpriteKeyAliveFor(page->sourcePageKey, source) || !(source->flags.load() & kEditPageFlag))
        return nullptr;
    return static_cast<CSEditPage*>(source);
}

bool NothingCutAway(const PixelBuffer* image)
{
    const Bgra16Pixel* pixels = Bgra16Pixels(image);
    const size_t count = static_cast<size_t>(image->width) * static_cast<size_t>(image->height);
    return std::all_of(pixels, pixels + count, [](const Bgra16Pixel& p) { return p.a == 0xFFFF; });
}

// The cut-out mask as an 8-bit plane: the high byte of each alpha.
bool MakeMask8(const PixelBuffer* image, PixelBuffer* mask)
{
    if (!AllocPlane8Buffer(mask, image->width, image->height))
        return false;
    const Bgra16Pixel* pixels = Bgra16Pixels(image);
    const size_t count = static_cast<size_t>(image->width) * static_cast<size_t>(image->height);
    for (size_t i = 0; i < count; ++i)
        mask->data[i] = static_cast<uint8_t>(pixels[i].a >> 8);
    return true;
}

void RecordStep(CSEditPage* page, std::u16string_view labelKey)
{
    const std::u16string label = TextOf(labelKey);
    // The document changed but no step holds it: no saved state matches it any more, and the page
    // tells the user.
    if (!AddHistoryStep(&page->History(), kStepDocument, -1, label.c_str(), false, 0, nullptr, 0)) {
        page->savedStepIndex = -1;
        page->History().KeepUnrecordedChange();
    }
}

void OpenCutoutPage(EditorCommandContext& commands, int kind)
{
    COVLayer* layer = commands.doc ? commands.doc->GetCurrentLayer() : nullptr;
    if (!layer || !layer->pixels.data)
        return;
    if (commands.dropTool)
        commands.dropTool();
    const std::u16string path = ClampedText16(commands.doc->path, kDocPathLength);
    OpenMaskPage(layer->pixels, kind, RunAfterMatting, path.c_str(), commands.doc->pathIsProposal != 0);
}

}  // namespace

// ---- The question ----------------------------------------------------------------------------

CAfterMattingDlg::~CAfterMattingDlg()
{
    DestroyImageList(&tileImages);
}

bool CAfterMattingDlg::OnInitDialog()
{
    ClearImageList(&tileImages);
    if (!LoadImageStrip(&tileImages, Resources.painter.SkinPath(u"aftermat.png"), kMattingTileCell) ||
        tileImages.images.size() < std::size(kTiles))
        return false;
    const ControlDescriptor* place = nullptr;
    for (const ControlDescriptor& d : descriptors)
        if (d.controlId == kMattingPanelPlaceId)
            place = &d;
    if (!place)
        return false;
    const RECT area = place->rect;
    if (!actions.Create(this, window, kMattingPanelId, &area, 2))
        return false;
    if (!BuildActions())
        return false;
    AddChild(&actions);
    // Saving needs both a writer and something to write.
    if (auto* save = dynamic_cast<CMessageSprite*>(GetControl(kMattingSaveButtonId));
        save && (!Services().saveCutout || !IsBgra16Image(cutout_))) {
        save->enabled = 0;
        save->dirty = 1;
    }
    maskAsSelection = 0;
    if (!BindValue(kMattingMaskAsSelectionId, &maskAsSelection, kBindInt))
        return false;
    return UpdateData(false);
}

bool CAfterMattingDlg::BuildActions()
{
    const int b = actions.Width() / 3;
    const int c = 2 * b;
    const int d = actions.Height() / 2;
    if (b < 3 || d < 3)
        return false;
    for (const ActionTile& tile : kTiles) {
        const bool wide = tile.id == kMattingChangeBackground;
        const RECT r = wide ? RECT{0, 0, c, d}
                            : RECT{tile.column * b, tile.row * d, (tile.column + 1) * b, (tile.row + 1) * d};
        const int w = r.right - r.left - 2, h = r.bottom - r.top - 2;
        ScopedPixelBuffer picture;
        if (!AllocBgra8Buffer(picture, w, h))
            return false;
        std::memset(picture->data, 0, static_cast<size_t>(picture->byteCount));
        const PixelBuffer* icon = tileImages.images[static_cast<size_t>(tile.cell)];
        RECT clip{0, 0, 0, 0};
        const std::u16string title = TextOf(tile.title);
        if (wide) {
            const int top = (d - 85) / 2;
            BlendImage(picture, icon, 5, top, true, &clip, 256);
            ScopedPixelBuffer titleImage;
            if (!RenderTitle(title, w - 90, titleImage))
                return false;
            RECT titleClip{90, top, w, std::min(h, top + 30)};
            BlendColorByMask(picture, titleImage, 90, top, &titleClip, kTileTitleGrey & 0xFF, kTileTitleGrey >> 8 & 0xFF,
                             kTileTitleGrey >> 16 & 0xFF);
            ScopedPixelBuffer text;
            if (!Resources.painter.RenderMultilineText(text, TextOf(tile.tip), std::max(c - 100, 20), 0))
                return false;
            RECT textClip{0, 0, w, h};
            BlendColorByMask(picture, text, 90, top + 30, &textClip, kTileTipGrey, kTileTipGrey, kTileTipGrey);
        } else {
            const int top = (d - 115) / 2;
            BlendImage(picture, icon, (b - 80) / 2, top, true, &clip, 256);
            const RECT titleRect{0, top + 85, std::min(w, b), std::min(h, top + 85 + 24)};
            if (!Resources.painter.DrawTextAligned(picture, title, 16, &titleRect, kTileTitleGrey, 1, 0))
                return false;
        }
        const std::u16string tip = TextOf(tile.tip);
        if (!actions.AddFramedImageItem(tile.id, &r, picture, wide ? nullptr : tip.c_str()))
            return false;
    }
    // The base layer cannot lose its background or give its cut-out away: it fixes the canvas.
    if (doc_) {
        const bool baseLayer = doc_->currentLayer <= 0 || !doc_->GetCurrentLayer();
        actions.EnableItem(kMattingDeleteBackground, !baseLayer);
        actions.EnableItem(kMattingSeparate, !baseLayer);
    }
    if (actions.FindItem(action))
        actions.SetItemChecked(action, true);
    actions.dirty = 1;
    return true;
}

int64_t CAfterMattingDlg::OnSpriteMessage(SpriteMessage* message)
{
    if (message && message->message == SM_PANEL_CLICK && message->sender == &actions) {
        action = static_cast<int32_t>(message->wparam);
        if (UpdateData(true))
            endCode = 1;
    }
    if (message && message->message == SM_BUTTON_CLICK && message->wparam == kMattingSaveButtonId) {
        // The dialog stays open: the user still chooses what becomes of the cut-out.
        if (Services().saveCutout && IsBgra16Image(cutout_)) {
            // Proposed as the other saves do: the opened file's folder and name; a document that
            // was never saved offers its layer's name.
            std::u16string name = doc_ ? ClampedText16(doc_->path, kDocPathLength) : std::u16string();
            const COVLayer* layer = doc_ ? doc_->GetCurrentLayer() : nullptr;
            if (name.empty() && layer)
                name = ClampedText16(layer->name, kLayerNameLength);
            Services().saveCutout(name, cutout_);
        }
    }
    return CDialogSprite::OnSpriteMessage(message);
}

void CAfterMattingDlg::SetDefaultFocus()
{
    if (CSprite* box = GetControl(kMattingMaskAsSelectionId); box && window)
        InputRouterFor(window).SetFocusSprite(box, false);
}

void CAfterMattingDlg::OnCancel()
{
    // Already leaving: a second Escape of the same press asks nothing.
    if (endCode.load() != 0)
        return;
    const std::u16string text = TextOf(u"cancelmatwar");
    const bool leave =
        ShowMessageBox(text.c_str(), kMessageIconQuestion, kMessageButtonsYesNo, kMessageNoId) == kMessageYesId;
    // The closed box handed the focus back to the dialog itself: back to the box, as on opening.
    SetDefaultFocus();
    if (leave)
        endCode = 2;
}

// ---- The actions -----------------------------------------------------------------------------

bool DeleteBackground(COVDoc* doc, const PixelBuffer* cutout)
{
    COVLayer* layer = doc ? doc->GetCurrentLayer() : nullptr;
    if (!layer || !IsBgra16Image(cutout) || !SameSize(&layer->pixels, cutout))
        return false;
    ScopedPixelBuffer copy;
    if (!CopyBgra16Buffer(copy, cutout))
        return false;
    {
        std::lock_guard<std::recursive_mutex> documentGuard(doc->lock);
        std::lock_guard<std::recursive_mutex> layerGuard(layer->lock);
        std::swap(layer->pixels, *copy.get());
        // Trimming only saves memory: a layer it cannot shrink keeps its cut-out whole.
        layer->TrimToContent();
    }
    doc->dirty = 1;
    return true;
}

COVLayer* SplitMatte(COVDoc* doc, const PixelBuffer* cutout, bool invert)
{
    COVLayer* current = doc ? doc->GetCurrentLayer() : nullptr;
    if (!current || !IsBgra16Image(cutout) || !SameSize(&current->pixels, cutout))
        return nullptr;
    // Steps keep layer indices in one byte.
    if (doc->LayerCount() >= kMaxDocumentLayers) {
        Tell(u"layerlimit");
        return nullptr;
    }
    const std::u16string name = TextOf(u"matLayer");
    std::lock_guard<std::recursive_mutex> documentGuard(doc->lock);
    const int previousIndex = doc->currentLayer;
    // The new layer is made first: when it cannot be, the current layer is still untouched.
    if (!doc->AddLayer(cutout, name.c_str(), -1))
        return nullptr;
    COVLayer* added = doc->GetLayer(doc->LayerCount() - 1);
    // Over the layer it was cut from, wherever that lies, not centred on the canvas.
    added->x = current->x;
    added->y = current->y;
    if (!added->TrimToContent()) {
        doc->DeleteLayer(doc->LayerCount() - 1);
        doc->currentLayer = previousIndex;
        return nullptr;
    }
    if (invert) {
        std::lock_guard<std::recursive_mutex> layerGuard(current->lock);
        Bgra16Pixel* pixels = Bgra16Pixels(&current->pixels);
        const Bgra16Pixel* cut = Bgra16Pixels(cutout);
        const size_t count = static_cast<size_t>(cutout->width) * static_cast<size_t>(cutout->height);
        for (size_t i = 0; i < count; ++i)
            pixels[i].a = static_cast<uint16_t>(0xFFFF - cut[i].a);
    }
    doc->dirty = 1;
    return current;
}

bool InpaintBehindMatte(PixelBuffer* image, const PixelBuffer* mask)
{
    if (!IsBgra16Image(image) || !SameSize(image, mask))
        return false;
    ScopedPixelBuffer source;
    if (!CopyBgra16Buffer(source, image))
        return false;
    ScopedBusyRing busy;
    ScopedPixelBuffer grown;
    CChannelOP grow;
    if (!grow.GrowPlane8(mask, grown, kInpaintGrowRadius) || !grown->data)
        return false;
    InpaintParams params{grown, kInpaintPatchSize, 1, 1, 0};
    CImageInpainting inpainting;
    inpainting.source = source;
    inpainting.destination = image;
    inpainting.params = &params;
    inpainting.ResetProgress(0);
    // A hole left partly unfilled is a failure: the caller keeps the background as it was.
    return inpainting.Run() != 0;
}

int ReplaceBackground(COVDoc* doc, const PixelBuffer* cutout, bool maskAsSelection)
{
    if (!doc || !IsBgra16Image(cutout))
        return 0;
    const auto& choose = Services().openImageFile;
    const std::filesystem::path path = choose ? choose(TextOf(u"AllSupportFile")) : std::filesystem::path();
    if (path.empty())
        return -1;
    COVDoc picture;
    int opened;
    OpenImageRefusal refusal;
    {
        ScopedBusyRing busy;
        opened = OpenImageFile(&picture, path, nullptr, &refusal);
    }
    if (refusal.tooLarge) {
        ShowMessageBox(PictureTooLargeText(refusal).c_str(), kMessageIconInfo, kMessageButtonsOk);
        return 0;
    }
    if (opened == kOpenFailed || picture.LayerCount() == 0 || picture.width <= 0 || picture.height <= 0) {
        ShowMessageBox(OpenFailureText(path, refusal).c_str(), kMessageIconInfo, kMessageButtonsOk);
        return 0;
    }
    const COVLayer* named = doc->GetCurrentLayer();
    const std::u16string name = named ? ClampedText16(named->name, kLayerNameLength) : TextOf(u"matLayer");
    if (!picture.AddLayer(cutout, name.c_str(), -1)) {
        Tell(u"unexpect");
        return 0;
    }
    if (maskAsSelection) {
        const COVLayer* layer = picture.GetLayer(picture.LayerCount() - 1);
        if (!AllocPlane8Buffer(&picture.selection, picture.width, picture.height)) {
            Tell(u"unexpect");
            return 0;
        }
        std::memset(picture.selection.data, 0, static_cast<size_t>(picture.width) * static_cast<size_t>(picture.height));
        for (int y = 0; y < layer->pixels.height; ++y) {
            const int py = layer->y + y;
            if (py < 0 || py >= picture.height)
                continue;
            const Bgra16Pixel* row = Bgra16Row(&layer->pixels, y);
            uint8_t* out = picture.selection.data + static_cast<size_t>(py) * static_cast<size_t>(picture.width);
            for (int x = 0; x < layer->pixels.width; ++x) {
                const int px = layer->x + x;
                if (px >= 0 && px < picture.width)
                    out[px] = static_cast<uint8_t>(row[x].a >> 8);
            }
        }
    }
    // The picture takes the document's place whole, or not at all. The document keeps its own
    // path, so that saving never writes over the background photo, and its stored masks, which no
    // undo step could bring back.
    {
        std::lock_guard<std::recursive_mutex> guard(doc->lock);
        std::swap(doc->layers, picture.layers);
        std::swap(doc->selection, picture.selection);
        doc->width = picture.width;
        doc->height = picture.height;
        doc->currentLayer = picture.currentLayer;
        doc->dirty = 1;
    }
    return 1;
}

// ---- The callback ----------------------------------------------------------------------------

int RunAfterMatting(CMaskPage* page)
{
    if (!page)
        return 1;
    // Cancelling the file choice of a background change asks the question again, that tile marked.
    int lastAction = 0;
    for (;;) {
        CSEditPage* source = SourceEditPage(page);
        if (!source)
            return 0;
        const PixelBuffer* cutout = page->WorkingImage();
        if (!cutout || NothingCutAway(cutout))
            return 1;
        COrvelleDlg* window = MainWindow();
        // A page whose document cannot be brought back cannot take the cut-out: the cut-out page
        // stays, so that the work is not lost.
        if (!window || !window->mainTabs.SelectPage(source, true) || source->IsSwappedOut()) {
            Tell(u"unexpect");
            return 0;
        }
        COVDoc* doc = &source->Document();
        int action = 0;
        bool maskAsSelection = false;
        {
            CAfterMattingDlg dialog(doc, cutout);
            dialog.action = lastAction;
            RECT centred{0, 0, 0, 0};
            if (!dialog.Create(kAfterMattingTemplateId, &centred)) {
                Tell(u"unexpect");
                return 0;
            }
            if (dialog.DoModal() != 1)
                return 1;
            action = dialog.action;
            maskAsSelection = dialog.maskAsSelection != 0;
            lastAction = action;
        }
        ScopedPixelBuffer mask;
        if (!MakeMask8(cutout, mask))
            FreePixelBuffer(mask);

        // The layer was changed since the cut-out was taken from it: the cut-out no longer fits.
        COVLayer* current = doc->GetCurrentLayer();
        if (!current || !SameSize(&current->pixels, cutout)) {
            Tell(u"matLayerChanged");
            return 1;
        }
        source->DropActiveTool();
        bool done = false;
        const char16_t* labelKey = nullptr;
        switch (action) {
        case kMattingDeleteBackground:
            done = DeleteBackground(doc, cutout);
            labelKey = u"matDelete";
            break;
        case kMattingSeparate:
            done = SplitMatte(doc, cutout, true) != nullptr;
            labelKey = u"matSeperate";
            break;
        case kMattingDuplicate:
            done = SplitMatte(doc, cutout, false) != nullptr;
            labelKey = u"matduplicate";
            break;
        case kMattingChangeBackground: {
            const int replaced = ReplaceBackground(doc, cutout, maskAsSelection);
            if (replaced < 0)
                continue;
            if (replaced == 0)
                return 1;
            doc->dirty = 1;
            RecordStep(source, u"matChangeBack");
            source->RefreshView();
            if (Services().selectFreeTransformTool)
                Services().selectFreeTransformTool(source);
            return 1;
        }
        case kMattingBlurBackground: {
            COVLayer* background = SplitMatte(doc, cutout, false);
            if (!background)
                break;  // nothing changed: only the selection below
            bool filled = false;
            if (mask->data) {
                // Filled on a copy, so that the layer never shows a half-filled hole.
                ScopedPixelBuffer copy;
                if (CopyBgra16Buffer(copy, &background->pixels) && InpaintBehindMatte(copy, mask) &&
                    SameSize(copy, &background->pixels)) {
                    std::lock_guard<std::recursive_mutex> documentGuard(doc->lock);
                    std::lock_guard<std::recursive_mutex> layerGuard(background->lock);
                    std::swap(background->pixels, *copy.get());
                    filled = true;
                }
            }
            doc->SetCurrentLayer(doc->FindLayerByImage(&background->pixels));
            // Recorded once the hole is filled and the background is current, so that redo brings
            // back the document the user sees.
            RecordStep(source, u"matduplicate");
            if (filled) {
                source->RefreshView();
                PostSpriteMessage(source, kPageCommandMessage, cmd::kLensBlur, 0);
                return 1;
            }
            // Blurring a background that still holds the subject would smear it around the copy:
            // the user gets the copy and, when asked for, the selection to go on by hand.
            Tell(u"afterMatFillFailed");
            done = true;
            break;
        }
        default:
            return 1;
        }
        // A failed delete, separation or copy changes nothing; a background blur that did not get
        // as far as the blur still gives the selection asked for.
        if (!done && action != kMattingBlurBackground)
            return 1;
        if (done && labelKey)
            RecordStep(source, labelKey);
        if (maskAsSelection && mask->data && mask->width == doc->width && mask->height == doc->height) {
            std::lock_guard<std::recursive_mutex> guard(doc->lock);
            std::swap(doc->selection, *mask.get());
            doc->dirty = 1;
        }
        source->RefreshView();
        return 1;
    }
}

void RegisterCutoutCommands(AppServices& services)
{
    services.RegisterEditorDialog(cmd::kChromaCutout, [](EditorCommandContext& c) {
        OpenCutoutPage(c, kMaskPageChromaKey);
    });
    services.RegisterEditorDialog(cmd::kInOutCutout, [](EditorCommandContext& c) {
        OpenCutoutPage(c, kMaskPageInsideOutside);
    });
}
