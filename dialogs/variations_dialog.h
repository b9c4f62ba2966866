// The variations dialog: a thumbnail of the photo in the middle of a dark area, surrounded by
// variants one step away along the two exposure axes (exposure mode) or the red, green and blue
// axes (colour mode). Clicking a variant glides the grid until it is in the middle; the chosen
// position accumulates. OK applies it to the layer and records the whole document.
//
// Threads: the UI thread, except Draw (render thread). Draw makes the thumbnails it is missing
// while the mouse handlers may rebuild the source thumbnail (pan, zoom): both hold the dialog's
// lock whenever they touch the source thumbnail, the caches or the hot spots.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "algorithms/filters/variations.h"
#include "dialogs/algorithm_dialog.h"
#include "formats/image_list.h"
#include "ui/panel.h"

struct AppServices;

constexpr int kVisualTemplateId = 160;
constexpr int kVisualPanelId = 9990;
constexpr int kVisualExposureItem = 1;
constexpr int kVisualColourItem = 2;
constexpr int kVisualPictureItem = 3;
constexpr int kVisualZoomInItem = 4;
constexpr int kVisualZoomOutItem = 5;
constexpr int kVisualResetItem = 6;
constexpr int kVisualTipItem = 7;
// The width the tip under the panel's buttons wraps to.
constexpr int kVisualTipWidth = 140;
constexpr int32_t SM_VISUAL_MODE_SWITCHED = 10007;

// The colour step of a source thumbnail (Bgra16): 50 plus a tenth of a thousandth of its summed
// colourfulness, 100 from a sum above 500000, 50 for an empty thumbnail.
int VisualColourStep(const PixelBuffer* thumbnail);

// One grid cell as drawn: its five coordinates (exposure x, exposure y, red, green, blue), its
// screen centre and its opacity (0..255).
struct VisualCell {
    int value[5];
    double x, y;
    int opacity;
    bool centre;  // the cell at (or within 0.2 of) the position
};

// The cells of the exposure grid around position (five coordinates) with centre (cx, cy), the
// cell pitch and zoom; cells that are not drawn are left out.
std::vector<VisualCell> ExposureGridCells(const double position[5], double cx, double cy, int cellSize, double zoom);
// The same for the colour grid (axes 120 degrees apart).
std::vector<VisualCell> ColourGridCells(const double position[5], double cx, double cy, int cellSize, double zoom);
// One frame of the glide toward target: each coordinate moves at most 0.15; true when all arrived.
bool GlideStep(double position[5], const double target[5]);

class CVisualDlg : public CAlgorithmDialog {
public:
    CVisualDlg();
    ~CVisualDlg() override;

    bool Compute() override { return false; }  // the thumbnails are made synchronously
    bool OnInitDialog() override;
    bool Draw(DWORD now) override;
    void ReleaseBuffers(bool release) override;
    void OnMouseWheel(POINT point, short delta) override;
    void OnMouseMove(POINT point, UINT flags) override;
    void OnLButtonDown(POINT point, UINT flags) override;
    void OnLButtonUp(POINT point, UINT flags) override;
    void OnCaptureLost(int) override;
    bool OnSetCursor(POINT point) override;
    int64_t OnSpriteMessage(SpriteMessage* message) override;
    void OnOK() override;

    // Rebuilds the source thumbnail from the source rectangle and empties the caches.
    bool RebuildSource();
    void ZoomIn();
    void ZoomOut();
    void Reset();
    // The mode switch's panel state (message 10007).
    void ShowMode();
    bool InView(POINT point) const;
    const PixelBuffer* LayerPixels() const;

    // The grid the dialog opens on: 0 exposure, 1 colour (the two menu commands). Before Create.
    void SetOpeningMode(int openingMode) { mode = openingMode; }
    // Starts the glide that brings the cell with these five coordinates to the middle, as a click
    // on it does. False while a glide or a mode switch is under way.
    bool GlideTo(const int value[5]);

    struct HotSpot {
        int value[5];
        RECT rect;
    };
    // 0 exposure, 1 colour.
    int Mode() const { return mode; }
    // 0 idle, 101 gliding, 201 switching to exposure, 202 to colour.
    int Animation() const { return animation; }
    // The accumulated position along axis 0..4 (exposure x, exposure y, red, green, blue).
    double Position(int axis) const { return position[axis]; }
    // The clickable cells as last drawn, each with the part of it the view shows (copied under the
    // lock).
    std::vector<HotSpot> HotSpots();
    int ColourStep() const { return colourStep; }
    // The source rectangle in layer pixels and the area the grid is drawn in.
    RECT Source() const { return source; }
    RECT View() const { return view; }
    // The grid's pitch in pixels (a third of the view's width).
    int CellSize() const { return cellSize; }
    CPanelSprite& Panel() { return panel; }
    // Thumbnails made so far (diagnostics).
    int ThumbnailsMade() const { return thumbnailsMade; }

private:
    struct CachedThumbnail {
        int a, b, c;
        ScopedPixelBuffer image;  // Bgra8
    };
    // The thumbnail of a cell (under the lock); null when it cannot be made.
    const PixelBuffer* Thumbnail(const int value[5]);
    void DrawGrid();

    int cellSize = 0;
    RECT view{0, 0, 0, 0};
    RECT source{0, 0, 0, 0};
    ScopedPixelBuffer sourceThumbnail;
    ImageList pictures;
    std::vector<std::unique_ptr<CachedThumbnail>> exposureCache;
    std::vector<std::unique_ptr<CachedThumbnail>> colourCache;
    int colourStep = 50;
    double position[5] = {0, 0, 0, 0, 0};
    double target[5] = {0, 0, 0, 0, 0};
    std::vector<HotSpot> hotSpots;
    int hover = -1;
    int panning = 0;
    POINT pressPoint{0, 0};
    RECT sourceAtPress{0, 0, 0, 0};
    int redraw = 1;
    int animation = 0;  // 0 idle, 101 gliding, 201 to exposure, 202 to colour
    double exposureZoom = 1.0;
    double colourZoom = 1.0;
    CPanelSprite panel;
    int mode = 0;  // 0 exposure, 1 colour
    int cursor = 0;
    int thumbnailsMade = 0;
};

void RegisterVariationsDialog(AppServices& services);
