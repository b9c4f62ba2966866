// The editor canvas: shows the page's document at a zoom factor under a 40-px top bar (zoom
// buttons, page commands, histogram, zoom read-out), scrolls over it with two scroll bars, draws the
// selection's marching ants and carries the current tool's overlay and brush cursor.
//
// Coordinates: view (the sprite's own), canvas (view minus (0, 40); what tools receive) and image
// (the base layer's pixel grid). `sourceRect` is the shown part of the image, `imageRect` where it
// lies in view coordinates.
//
// Ownership: the view owns its pictures, panels, menus, bars, overlay and cursor sprite; it never
// owns the document, the history, the page or the tools.
//
// Threads: Draw runs on the render thread under the frame lock; everything else on the UI thread.
// The sprite lock guards imageRect, displayImage and outlinePlane while they are replaced; rendering
// holds the document lock for the whole layer loop and each layer's lock while it is blended
// (document before layer), and releases the document lock before taking the sprite lock again.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>

#include "app/contracts/edit_view_face.h"
#include "core/pixel_buffer.h"
#include "formats/image_list.h"
#include "platform/window_types.h"
#include "ui/menu.h"
#include "ui/overlay.h"
#include "ui/panel.h"
#include "ui/scroll_bar.h"
#include "ui/sprite.h"

class CAlgorithm;
class COVDoc;
class COVLayer;
class EditPageFace;
class ImageMetadata;
class CTool;
class HistoryStore;

// Ids of the view's sub-sprites.
constexpr int kEditViewPanelId = 1;
constexpr int kEditViewSelectionPanelId = 2;
constexpr int kEditViewVScrollId = 101;
constexpr int kEditViewHScrollId = 102;
constexpr int kEditViewOverlayId = 103;
constexpr int kEditViewCursorId = 104;
constexpr int kEditViewZoomMenuId = 200;
constexpr int kEditViewSelectionMenuId = 201;
constexpr int kEditViewSelectionSubMenuId = 202;

// The zoom ladder of ZoomStep, smallest first.
constexpr int kZoomLadderSteps = 16;
extern const double kZoomLadder[kZoomLadderSteps];

// The histogram's picture width (one column per bin).
constexpr int kHistogramBins = 128;

struct ImagePoint {
    int x;
    int y;
};

class CSEditView : public EditViewFace {
public:
    CSEditView();
    ~CSEditView() override;

    bool OnCreate() override;
    void SetRect(int x, int y, int w, int h) override;
    bool Draw(DWORD now) override;
    void ReleaseBuffers(bool release) override;
    bool CanFocus() override { return true; }
    bool ShowsFocusFrame() override { return false; }
    int64_t OnSpriteMessage(SpriteMessage* message) override;
    void OnMouseWheel(POINT point, short delta) override;
    void OnMouseMove(POINT point, UINT flags) override;
    void OnLButtonDown(POINT point, UINT flags) override;
    void OnLButtonUp(POINT point, UINT flags) override;
    void OnRButtonDown(POINT point, UINT flags) override;
    void OnLButtonDblClk(POINT point, UINT flags) override;
    void OnChar(UINT key, UINT repeat, UINT flags) override;
    void OnKeyDown(UINT key, UINT repeat, UINT flags) override;
    void OnKeyUp(UINT key, UINT flags) override;
    void OnCaptureLost(int reason) override;
    bool OnSetCursor(POINT point) override;

    // The page's pointers (none owned; each may stay null). SetHostPage before Create chooses the
    // host layout of the top bar.
    void SetDocument(COVDoc* doc) { document = doc; }
    void SetHistory(HistoryStore* store) { history = store; }
    void SetPage(EditPageFace* owner) { page = owner; }
    void SetHostPage(bool host) { hostLayout = host ? 1 : 0; }

    // Hooks the page installs: after a re-render the page refreshes its mask and layer lists; the
    // mask page stores a selection under a name (false when it could not). Unset hooks do nothing
    // (storing then fails, so a selection is never dropped unsaved).
    std::function<void()> onRefreshPanels;
    std::function<bool(COVDoc*, const char16_t* name)> storeDocMask;
    // Panel and menu commands that belong to the page and its dialogs (save, wizard, selection
    // commands...): called with the command id; unset, they do nothing.
    std::function<void(int id)> onPageCommand;
    // Escape with a tool: the page drops it (through its tool page); unset, the view clears its tool.
    std::function<void()> onDropTool;

    // docWidth, docHeight from the base layer; false (both 0) without a document, layers or pixels.
    bool UpdateDocSize();
    // Makes the point the top-left of sourceRect as far as the document allows and re-renders;
    // false, with nothing changed, when the document has no pixels.
    bool ScrollTo(int x, int y);
    void ZoomStep(bool in, ImagePoint anchor);
    void ZoomTo(double z);
    // The largest zoom, at most 1, at which the document fits the canvas less 10 px.
    void ZoomToFit() override;
    // View point to image point; with clamp a point outside imageRect gives (0, 0).
    ImagePoint ViewToImage(POINT p, bool clamp) const;
    // Recomposes displayImage from the document; frees it when the document has no pixels.
    void RenderComposite() override;
    void UpdateScrollBars();
    void BuildSelectionOutline();
    void DrawSelectionOutline();
    void DrawHistogram();
    void MakeTabPreview();
    // Frees the cached pictures (display, tab preview, outline) while the page's document is swapped
    // out; the next render or draw rebuilds them.
    void FreeDisplayImages();

    void SetTool(CTool* tool) override;
    void AutoScroll(POINT p) override;
    void PlaceSelectionPanel() override;
    // Stores the selection as the "Lastarea" mask and frees it; the document, or null without one.
    // A selection the mask page could not store is kept.
    COVDoc* DropSelection() override;
    bool IsOverPanel(POINT p) override;
    void OnPanelCommand(int itemId);
    void ShowZoomMenu();
    void ShowSelectionMenu();

    // The commands of the top bar, the selection panel and the page's menus (edit_view_commands.cpp).
    // Save: the save dialog; when it saved, the page's current step becomes the saved one. Without
    // a save dialog it says "cannotsavephoto".
    void SaveDocument();
    // EXIF of the document's file in the properties dialog; the page re-reads its metadata after. A
    // document that no file holds yet shows and edits the page's own record.
    void ShowExif();
    // The photo-fix wizard; its choice goes to the page as an editor command.
    void RunWizard();
    // The document composited over black and dithered to 8 bits, in the print dialog.
    void PrintDocument();
    // Asks for a file and adds its picture as the new top layer.
    void AddImageAsLayer();
    // The file's picture as the new top layer, recorded as "hisaddimage"; "Cannotopenfile" (the
    // layer limit's message, or that the picture is too large for the program, with its size) and
    // false when it cannot be added.
    bool AddImageFileAsLayer(const std::filesystem::path& path);
    // Fills the selected area of the current layer from its surroundings; a null plane does nothing
    // and counts as success. "smarterasefaild" after a failed or cancelled run.
    bool InpaintSelection(const PixelBuffer* selection);
    // Delete: the base layer is filled with a chosen colour under the selection, other layers lose
    // alpha under it; one "hisdelsel" step. A cancelled colour choice changes nothing.
    void DeleteSelectionContents();
    // The page's commands 18001, 18002, 20001 and 20002 (wizard, properties, save, print).
    void RunPageFunction(int command);
    // The page drops its tool (the view clears its own without a page).
    void DropTool() override;
    bool OffersItem(int item) override;
    CSOverlay& Overlay() override { return overlay; }

    // The page functions reach the dialogs of other folders through the services (saveDialog,
    // exifDialog, wizardDialog, sharpenDialog, printDialog, progressRunner, fillColourPicker);
    // an empty one leaves its command doing nothing (the menus grey it).

    // Image point at the centre of imageRect (unclamped).
    ImagePoint CentreImagePoint() const;
    // Copies of the state the render thread may replace, taken under the sprite lock.
    RECT ImageRectNow() override;
    bool CopyDisplayImage(PixelBuffer* out);

    int hostLayout = 0;
    int hasTool = 0;
    ImageList viewIcons;
    ImageList selectionIcons;
    int panning = 0;
    ImagePoint panAnchor{0, 0};
    CSprite* toolPanel = nullptr;
    PixelBuffer outlinePlane;
    int outlineStrength = 0;
    int docWidth = 0;
    int docHeight = 0;
    // The zoom the last best fit chose; a new size fits again while the zoom is still that.
    double fittedZoom_ = 0;
    CPanelSprite viewPanel;
    CPanelSprite selectionPanel;
    CSMenu zoomMenu;
    CSMenu selectionMenu;
    CSMenu selectionSubMenu;
    PixelBuffer displayImage;
    CSOverlay overlay;
    CCursorSprite cursorSprite;
    POINT cursorHotSpot{0, 0};
    int docSizeSnapshot[2] = {0, 0};
    PixelBuffer tabPreview;
    CSScrollBar hScrollBar;
    CSScrollBar vScrollBar;
    POINT lastToolPoint{0, 0};
    int buttonHeld = 0;
    std::atomic<uint32_t> lastSecond{0};

private:
    bool BuildPanels();
    // Places the bar, canvas, overlay and scroll bars for a view of w x h and scrolls to the old corner.
    void Layout(int w, int h);
    void SetZoomReadout();
    bool HasSelection() const;
    // Whether the current tool takes an event at p (the space bar hands it to scrolling, except for
    // the right button and double clicks); canvas coordinates of a view point.
    bool ToolEngaged(POINT p, bool spaceMatters);
    POINT ToCanvas(POINT p) const;
    bool HandScrollMode() const;
    bool PartlyShown() const;
    // ScrollTo for a zoom or scroll of the view alone: the document is unchanged, so the
    // histogram of the current layer (a pass over its pixels) is kept.
    bool MoveView(int x, int y);

    bool keepHistogram_ = false;
};

// The command a photo-fix wizard choice runs (0: none; fix 32 opens the sharpen dialog instead).
int WizardFixCommand(int fix, bool hasSelection);

// The zoomed layer blending and display conversion of RenderComposite, free of the sprite so that
// benchmarks and tools can run it: the visible layers of doc over the checkerboard, sourceRect
// resampled to W x H, converted to 8-bit display values. False when an image cannot be allocated.
bool RenderDocumentView(const COVDoc& doc, const RECT& sourceRect, double zoom, int W, int H, PixelBuffer* out8);
