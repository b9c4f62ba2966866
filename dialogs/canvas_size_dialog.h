// The canvas size dialog: a larger width and height, where the old picture sits on a 3 x 3 grid
// (the anchor) and the colour of the new area. OK grows the document through ResizeCanvas and
// records a whole-document step that does not replay.
//
// Threads: UI thread; the panels draw on the render thread under their own locks.
#pragma once

#include <cstdint>

#include "core/pixel_buffer.h"
#include "formats/image_list.h"
#include "ui/dialog_sprite.h"
#include "ui/panel.h"

struct AppServices;

class COVDoc;
class HistoryStore;

constexpr int kCanvasTemplateId = 143;
constexpr int kCanvasAnchorPanelId = 9999;
constexpr int kCanvasColourPanelId = 9998;
constexpr int kCanvasColourItem = 100;

// Offset of the old picture in the new canvas for an anchor (0 centre, 1..8 clockwise-ish as the
// grid shows them; halves rounded down). Any other anchor gives (0, 0).
void CanvasOffset(uint32_t anchor, int64_t dx, int64_t dy, int64_t* x, int64_t* y);
// The fill pixel as ResizeCanvas takes it: B in bits 0-15, then G, R and A.
uint64_t PackFillPixel(const Bgra16Pixel& colour);

class CCavasSizeDlg : public CDialogSprite {
public:
    CCavasSizeDlg();
    ~CCavasSizeDlg() override;

    bool OnInitDialog() override;
    int64_t OnSpriteMessage(SpriteMessage* message) override;
    void OnOK() override;

    void RefreshAnchor();
    void RefreshSwatch();
    // Runs the colour picker on the fill colour; a cancelled picker keeps it.
    void PickColour();
    // Moves the anchor (0..8) and checks its grid item, as a click on the grid does.
    void SetAnchor(uint32_t newAnchor);
    // Sets the colour of the new area and redraws the swatch, as a chosen colour does.
    void SetFill(const Bgra16Pixel& colour);

    // The size OK gives the canvas, as last read from the edits.
    int32_t NewWidth() const { return newWidth; }
    int32_t NewHeight() const { return newHeight; }
    uint32_t Anchor() const { return anchor; }
    const Bgra16Pixel& Fill() const { return fill; }
    CPanelSprite& AnchorPanel() { return anchorPanel; }
    CPanelSprite& ColourPanel() { return colourPanel; }

private:
    CPanelSprite anchorPanel;
    CPanelSprite colourPanel;
    ImageList images;
    int32_t newWidth = 0;
    int32_t newHeight = 0;
    uint32_t anchor = 0;
    Bgra16Pixel fill{0, 0, 0, 65535};
    COVDoc* document = nullptr;
    HistoryStore* history = nullptr;
    int32_t presentWidth = 0;
    int32_t presentHeight = 0;
};

void RegisterCanvasSizeDialog(AppServices& services);
