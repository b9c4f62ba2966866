#include "dialogs/canvas_size_dialog.h"

#include <cstring>
#include <mutex>

#include "app/contracts/command_ids.h"
#include "app/contracts/history_store.h"
#include "app/contracts/services.h"
#include "core/colour.h"
#include "core/document.h"
#include "core/geometry.h"
#include "core/name_shortening.h"
#include "dialogs/algorithm_dialog.h"
#include "ui/colour_picker.h"
#include "ui/edit_sprite.h"
#include "ui/message_box.h"
#include "ui/number_input.h"
#include "ui/resource_manager.h"
#include "ui/sprite_message.h"

namespace {

constexpr int kArrowCell = 16;
constexpr int kEmptyCell = 4;
constexpr int kSwatchCell = 5;
constexpr int kGridItem = 25;
constexpr int kArrowLeft = 0, kArrowUp = 1, kArrowRight = 2, kArrowDown = 3;

// Item id at each grid position, row by row; the id is the anchor value.
constexpr int kGrid[3][3] = {{1, 2, 3}, {4, 0, 6}, {5, 8, 7}};

struct ArrowMark {
    int item, cell;
};
// The items next to each anchor show arrows pointing away from it.
constexpr ArrowMark kArrows[9][4] = {
    {{4, kArrowLeft}, {2, kArrowUp}, {6, kArrowRight}, {8, kArrowDown}},
    {{2, kArrowRight}, {4, kArrowDown}, {-1, 0}, {-1, 0}},
    {{1, kArrowLeft}, {3, kArrowRight}, {0, kArrowDown}, {-1, 0}},
    {{2, kArrowLeft}, {6, kArrowDown}, {-1, 0}, {-1, 0}},
    {{1, kArrowUp}, {0, kArrowRight}, {5, kArrowDown}, {-1, 0}},
    {{4, kArrowUp}, {8, kArrowRight}, {-1, 0}, {-1, 0}},
    {{3, kArrowUp}, {0, kArrowLeft}, {7, kArrowDown}, {-1, 0}},
    {{6, kArrowUp}, {8, kArrowLeft}, {-1, 0}, {-1, 0}},
    {{0, kArrowUp}, {5, kArrowLeft}, {7, kArrowRight}, {-1, 0}},
};

constexpr int64_t kLayerRecordMin = INT16_MIN;
constexpr int64_t kLayerRecordMax = INT16_MAX;

void SetUpNumberEdit(CDialogSprite* dialog, int id)
{
    if (auto* edit = dynamic_cast<CEditSprite*>(dialog->GetControl(id))) {
        edit->maxLength = 7;
        edit->filterMode = kEditFilterAllowed;
        // The separators are taken too, so that the size check refuses "320,5" in words.
        CopyTextTruncated(edit->allowedChars, kEditAllowedCharsCapacity, kWholeFieldChars);
    }
}

bool FitsLayerRecord(int64_t v)
{
    return v >= kLayerRecordMin && v <= kLayerRecordMax;
}

}  // namespace

void CanvasOffset(uint32_t anchor, int64_t dx, int64_t dy, int64_t* x, int64_t* y)
{
    switch (anchor) {
    case 0: *x = dx / 2; *y = dy / 2; break;
    case 1: *x = 0; *y = 0; break;
    case 2: *x = dx / 2; *y = 0; break;
    case 3: *x = dx; *y = 0; break;
    case 4: *x = 0; *y = dy / 2; break;
    case 5: *x = 0; *y = dy; break;
    case 6: *x = dx; *y = dy / 2; break;
    case 7: *x = dx; *y = dy; break;
    case 8: *x = dx / 2; *y = dy; break;
    default: *x = 0; *y = 0; break;
    }
}

uint64_t PackFillPixel(const Bgra16Pixel& c)
{
    return uint64_t{c.b} | (uint64_t{c.g} << 16) | (uint64_t{c.r} << 32) | (uint64_t{c.a} << 48);
}

CCavasSizeDlg::CCavasSizeDlg() = default;

CCavasSizeDlg::~CCavasSizeDlg()
{
    RemoveChild(&anchorPanel);
    RemoveChild(&colourPanel);
    DestroyImageList(&images);
}

bool CCavasSizeDlg::OnInitDialog()
{
    if (!document && Services().dialogWorkspace) {
        const DialogWorkspace workspace = Services().dialogWorkspace();
        document = workspace.doc;
        history = workspace.history;
        if (document) {
            newWidth = document->width;
            newHeight = document->height;
        }
    }
    if (!document)
        return false;
    presentWidth = document->width;
    presentHeight = document->height;
    ClearImageList(&images);
    if (!LoadImageStrip(&images, Resources.painter.SkinPath(u"Arrow.png"), kArrowCell) || images.images.size() < 4)
        return false;
    while (images.images.size() > 4) {
        FreePixelBuffer(images.images.back());
        delete images.images.back();
        images.images.pop_back();
    }
    ScopedPixelBuffer empty;
    if (!AllocBgra8Buffer(empty, 16, 16))
        return false;
    std::memset(empty->data, 0, static_cast<size_t>(empty->byteCount));
    for (int i = 0; i < 16; ++i)
        for (int e : {0, 15}) {
            for (uint8_t* p : {Bgra8PixelAddress(empty, i, e), Bgra8PixelAddress(empty, e, i)}) {
                p[0] = p[1] = p[2] = 200;
                p[3] = 255;
            }
        }
    if (!AppendImageCopy(&images, empty))
        return false;

    SetUpNumberEdit(this, 1001);
    SetUpNumberEdit(this, 1002);
    if (!BindValue(1001, &newWidth, kBindRange, 32768, presentWidth) ||
        !BindValue(1002, &newHeight, kBindRange, 32768, presentHeight))
        return false;

    CSprite* separator = GetControl(1057);
    if (!separator)
        return false;
    const RECT sep = separator->rect.Load();
    const int left = sep.left + 10;
    const int right = width - 10;
    RECT grid{left + (right - left - 75) / 2, sep.top + (sep.bottom - sep.top - 75) / 2, 0, 0};
    grid.right = grid.left + 75;
    grid.bottom = grid.top + 75;
    if (!anchorPanel.Create(this, window, kCanvasAnchorPanelId, &grid, 2))
        return false;
    AddChild(&anchorPanel);
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 3; ++column) {
            RECT r{column * kGridItem, row * kGridItem, (column + 1) * kGridItem, (row + 1) * kGridItem};
            if (!anchorPanel.AddItem(kGrid[row][column], &r, 2, u"", u"", images.images[kEmptyCell]))
                return false;
        }

    ScopedPixelBuffer swatch;
    if (!AllocBgra8Buffer(swatch, 32, 32) || !AppendImageCopy(&images, swatch))
        return false;
    fill = {0, 0, 0, 65535};
    CSprite* label = GetControl(1063);
    const int labelBottom = label ? label->rect.Load().bottom : sep.top;
    RECT colourRect{sep.left / 2 - 20, labelBottom + 10, sep.left / 2 + 20, labelBottom + 50};
    if (!colourPanel.Create(this, window, kCanvasColourPanelId, &colourRect, 2))
        return false;
    AddChild(&colourPanel);
    RECT item{0, 0, 40, 40};
    if (!colourPanel.AddItem(kCanvasColourItem, &item, 1, u"", DialogText(u"colorpicker"), images.images[kSwatchCell]))
        return false;
    RefreshAnchor();
    RefreshSwatch();
    return UpdateData(false);
}

void CCavasSizeDlg::RefreshAnchor()
{
    for (int id = 0; id < 9; ++id) {
        anchorPanel.SetItemImage(id, images.images[kEmptyCell]);
        anchorPanel.SetItemChecked(id, false);
    }
    anchorPanel.SetItemChecked(static_cast<int>(anchor), true);
    if (anchor < 9)
        for (const ArrowMark& mark : kArrows[anchor])
            if (mark.item >= 0)
                anchorPanel.SetItemImage(mark.item, images.images[static_cast<size_t>(mark.cell)]);
    anchorPanel.dirty = 1;
}

void CCavasSizeDlg::RefreshSwatch()
{
    PixelBuffer* swatch = images.images[kSwatchCell];
    {
        std::lock_guard<std::recursive_mutex> guard(colourPanel.lock);
        uint8_t colour[4] = {0, 0, 0, 255};
        ConvertBgra16RunToBgra8(&fill, colour, 1);
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x) {
                uint8_t* p = Bgra8PixelAddress(swatch, x, y);
                const bool edge = x == 0 || y == 0 || x == 31 || y == 31;
                p[0] = edge ? 230 : colour[0];
                p[1] = edge ? 230 : colour[1];
                p[2] = edge ? 230 : colour[2];
                p[3] = 255;
            }
    }
    colourPanel.SetItemImage(kCanvasColourItem, swatch);
    colourPanel.dirty = 1;
}

void CCavasSizeDlg::PickColour()
{
    const Bgra16Pixel chosen = ShowColorPicker(fill);
    // A cancelled picker hands the colour back with alpha 0; storing that would fill the canvas
    // with transparency under the opaque swatch the user sees.
    SetFill(chosen.a != 0 ? chosen : fill);
}

void CCavasSizeDlg::SetAnchor(uint32_t newAnchor)
{
    anchor = newAnchor;
    RefreshAnchor();
}

void CCavasSizeDlg::SetFill(const Bgra16Pixel& colour)
{
    fill = colour;
    RefreshSwatch();
}

int64_t CCavasSizeDlg::OnSpriteMessage(SpriteMessage* message)
{
    if (message->message == SM_PANEL_CLICK && message->sender == &anchorPanel) {
        if (message->wparam >= 0 && message->wparam < 9) {
            SetAnchor(static_cast<uint32_t>(message->wparam));
        }
        return 0;
    }
    if (message->message == SM_PANEL_CLICK && message->sender == &colourPanel) {
        PickColour();
        return 0;
    }
    return CDialogSprite::OnSpriteMessage(message);
}

void CCavasSizeDlg::OnOK()
{
    if (!UpdateData(true))
        return;
    const int64_t dx = int64_t{newWidth} - presentWidth;
    const int64_t dy = int64_t{newHeight} - presentHeight;
    int64_t x = 0, y = 0;
    CanvasOffset(anchor, dx, dy, &x, &y);
    // Layer and mask positions are stored in 16 bits: a canvas that would push one past that
    // could not be saved or undone.
    bool fits = FitsLayerRecord(x) && FitsLayerRecord(y);
    for (size_t i = 1; fits && i < document->layers.size(); ++i)
        fits = FitsLayerRecord(document->layers[i]->x + x) && FitsLayerRecord(document->layers[i]->y + y);
    for (size_t i = 0; fits && i < document->masks.size(); ++i)
        fits = FitsLayerRecord(document->masks[i]->x + x) && FitsLayerRecord(document->masks[i]->y + y);
    if (!fits) {
        ShowMessageBox(DialogText(u"dlgCanvasOffsetTooFar"), kMessageIconInfo, kMessageButtonsOk);
        return;
    }
    const int dirtyBefore = document->dirty;
    if (!history || !ResizeCanvas(document, newWidth, newHeight, static_cast<int>(x), static_cast<int>(y),
                                  PackFillPixel(fill))) {
        ShowMessageBox(DialogText(u"unexpect"), kMessageIconInfo, kMessageButtonsOk);
        return;
    }
    if (!history->AddHistoryStep(kStepDocument, 0, DialogText(u"hisCavasSize"), false, 0, nullptr, 0)) {
        // Nothing may change without its undo step. The canvas only grew, so cutting the old size
        // back out at the same offset gives every layer, mask and the selection back exactly.
        const bool undone = ResizeCanvas(document, presentWidth, presentHeight, static_cast<int>(-x),
                                         static_cast<int>(-y), PackFillPixel(fill));
        if (undone)
            document->dirty = dirtyBefore;
        ShowMessageBox(DialogText(undone ? u"errorStepUndone" : u"errorHistoryStep"), kMessageIconWarning,
                       kMessageButtonsOk);
        // When even that fails the bigger canvas stays: the dialog ends, as after a change, rather
        // than let a second OK grow it again from a size it no longer has.
        if (!undone)
            endCode = 1;
        return;
    }
    if (UpdateData(true))
        endCode = 1;
}

void RegisterCanvasSizeDialog(AppServices& services)
{
    services.RegisterEditorDialog(cmd::kCanvasSize, [](EditorCommandContext& commands) {
        CCavasSizeDlg dialog;
        RECT r{0, 0, 0, 0};
        if (dialog.Create(kCanvasTemplateId, &r) && dialog.DoModal() == 1 && commands.changed)
            commands.changed();
    });
}
