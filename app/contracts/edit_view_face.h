// The editor canvas as the tools, dialogs and savers see it: the document and history it shows,
// where the picture lies on the canvas, the current tool and the few operations a tool asks of the
// view. The editor's view (app/edit_view.h) is the one implementation; the fields here are its own
// state, read and written by the view and, while they are current, its tools.
//
// Coordinates: view (the sprite's own), canvas (view minus (0, kEditViewBarHeight); what tools
// receive) and image (the base layer's pixel grid). `sourceRect` is the shown part of the image,
// `imageRect` where it lies in view coordinates.
//
// Ownership: the view never owns the document, the history, the page or the tools.
//
// Threads: UI thread, except that the render thread reads imageRect under the sprite lock while it
// draws (ImageRectNow takes a copy under that lock).
#pragma once

#include <cstdint>

#include "platform/window_types.h"
#include "ui/overlay.h"
#include "ui/sprite.h"

class COVDoc;
class CTool;
class EditPageFace;
class HistoryStore;

// Message the view posts to itself to re-render (no sender, both parameters 0).
constexpr int32_t SM_EDIT_VIEW_REFRESH = 10003;

// Height of the top bar; the canvas lies below it.
constexpr int kEditViewBarHeight = 40;
constexpr int kEditViewScrollBarSize = 17;

// Top-bar items and selection-panel items.
enum EditViewItem : int {
    kItemZoomIn = 1,
    kItemZoomOut = 2,
    kItemBestFit = 3,
    kItemRealSize = 4,
    kItemSave = 11,
    kItemInfo = 12,
    kItemWizard = 13,
    kItemAddImage = 15,
    kItemHistogram = 21,
    kItemPrint = 22,
    kItemZoomReadout = 31,
    kItemPluginApply = 99,
    kItemSelectionDelete = 101,
    kItemSelectionFeather = 102,
    kItemSelectionInpaint = 103,
    kItemSelectionMore = 104,
};

class EditViewFace : public CMessageSprite {
public:
    // Makes the tool current (null: none); the view neither activates nor owns it.
    virtual void SetTool(CTool* tool) = 0;
    // The page drops its tool (the view clears its own without a page).
    virtual void DropTool() = 0;
    // The largest zoom, at most 1, at which the document fits the canvas less 10 px.
    virtual void ZoomToFit() = 0;
    // Whether a view point lies over the floating selection panel.
    virtual bool IsOverPanel(POINT p) = 0;
    // Scrolls when a drag reaches past the canvas's edge.
    virtual void AutoScroll(POINT p) = 0;
    // Recomposes the shown picture from the document; frees it when the document has no pixels.
    virtual void RenderComposite() = 0;
    // Stores the selection as the "Lastarea" mask and frees it; the document, or null without one.
    // A selection the masks panel could not store is kept.
    virtual COVDoc* DropSelection() = 0;
    // Places the floating selection panel by the selection and the current tool.
    virtual void PlaceSelectionPanel() = 0;
    // Whether the view's top bar or selection panel shows the item (a host page's shows fewer).
    virtual bool OffersItem(int item) = 0;
    // imageRect, copied under the sprite lock.
    virtual RECT ImageRectNow() = 0;
    // The tool overlay drawn over the canvas.
    virtual CSOverlay& Overlay() = 0;

    int CanvasWidth() const { return canvasRect.right - canvasRect.left; }
    int CanvasHeight() const { return canvasRect.bottom - canvasRect.top; }

    COVDoc* document = nullptr;
    HistoryStore* history = nullptr;
    EditPageFace* page = nullptr;
    CTool* currentTool = nullptr;
    double zoom = 1.0;
    RECT canvasRect{0, kEditViewBarHeight, 0, kEditViewBarHeight};
    RECT imageRect{0, 0, 0, 0};
    RECT sourceRect{0, 0, 0, 0};
};
