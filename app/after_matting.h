// What the editor does with a finished cut-out: the after-cut-out question (delete the background,
// separate, duplicate, change the background, blur the background, optionally with the cut-out as
// the selection; the cut-out can also be saved as a file from it) and the actions on the source
// page's document, each recorded as one whole-document undo step. Also the editor commands that
// open a cut-out page on the current layer.
//
// Threads: UI thread only. The actions change the document under its lock (and a layer's lock when
// they replace its pixels), so that the render thread never draws a half-changed document.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "core/document.h"
#include "core/pixel_buffer.h"
#include "formats/image_list.h"
#include "ui/dialog_sprite.h"
#include "ui/panel.h"

class CMaskPage;
class CSEditPage;
struct AppServices;

// Template 200 and its controls. The action tiles carry the action codes as their ids.
constexpr int kAfterMattingTemplateId = 200;
constexpr int kMattingDeleteBackground = 10;
constexpr int kMattingSeparate = 11;
constexpr int kMattingDuplicate = 12;
constexpr int kMattingChangeBackground = 101;
constexpr int kMattingBlurBackground = 102;
constexpr int kMattingPanelPlaceId = 1121;
constexpr int kMattingMaskAsSelectionId = 1208;
constexpr int kMattingSaveButtonId = 1230;
constexpr int kMattingPanelId = 9999;
// "aftermat.png": the tiles' pictures, in the order change, blur, delete, separate, duplicate.
constexpr int kMattingTileCell = 80;

// The after-cut-out question, run modally with the source document (or none) and the cut-out
// image: five action tiles, the mask-as-selection box, a button that saves the cut-out as a file
// and Discard. A clicked tile ends the dialog with 1, `action` holding its code and
// `maskAsSelection` the box; a confirmed Discard ends it with 2. Deleting and separating are
// greyed while the document's current layer is its base layer.
class CAfterMattingDlg : public CDialogSprite {
public:
    CAfterMattingDlg(const COVDoc* doc, const PixelBuffer* cutout) : doc_(doc), cutout_(cutout) {}
    ~CAfterMattingDlg() override;

    bool OnInitDialog() override;
    int64_t OnSpriteMessage(SpriteMessage* message) override;
    // Enter chooses nothing: only a tile ends the dialog with an action.
    void OnOK() override {}
    // Asks "cancelmatwar"; Yes ends the dialog with 2, No keeps it open.
    void OnCancel() override;
    // The box takes the focus (also after the Discard question): with the focus on the dialog
    // itself, Escape would reach it twice (as its hot key and as the focused sprite's key) and
    // ask twice.
    void SetDefaultFocus() override;

    // Lays the five tiles out over the panel; false at the first picture or item that cannot be made.
    bool BuildActions();

    // The save button writes the cut-out through the services' saveCutout (the output library's);
    // while it is empty the button is greyed.

    // The action of the question before (a background change whose picture choice was cancelled):
    // its tile is shown checked.
    int32_t action = 0;
    int32_t maskAsSelection = 0;
    CMetroPanel actions;
    ImageList tileImages;

private:
    const COVDoc* doc_;
    const PixelBuffer* cutout_;
};

// The page's result callback of the editor. 1 when the cut-out page may be left, 0 when it has no
// source editor page (or the source page cannot be shown again; the user is told). Asks the
// question on the source page and runs the chosen action; a cut-out that removed nothing, a
// cancelled question and a cut-out that no longer fits the current layer change nothing.
int RunAfterMatting(CMaskPage* page);

// Replaces the document with a picture the user chooses, with the cut-out as a new top layer named
// like the document's current layer ("matLayer" without one); with maskAsSelection the cut-out's
// mask becomes the selection. The document keeps its own path and stored masks. 1 done, 0 failed
// (the document unchanged; an unreadable picture, or one too large for the program, is told to the
// user), -1 the user cancelled the file choice.
int ReplaceBackground(COVDoc* doc, const PixelBuffer* cutout, bool maskAsSelection);
// Adds the cut-out as a new top layer ("matLayer") over the current layer, at that layer's place,
// trimmed to its content; with invert the current layer keeps only what was cut away (its alpha
// becomes 0xFFFF minus the cut-out's). Returns the layer that was current before; null (the
// document unchanged) when the cut-out does not have the current layer's size, the document holds
// the most layers it can or memory runs out.
COVLayer* SplitMatte(COVDoc* doc, const PixelBuffer* cutout, bool invert);
// Fills the pixels under the mask (8-bit, the image's size) from their surroundings, the mask grown
// by 2 pixels first. False, the image unchanged, when the mask cannot be grown (missing, of another
// size, or out of memory); false too when the fill leaves hole pixels, the image then holding what
// was filled (callers fill a copy).
bool InpaintBehindMatte(PixelBuffer* image, const PixelBuffer* mask);
// Replaces the current layer's pixels with the cut-out, trimmed to its content. False (nothing
// changed) when the cut-out does not have the current layer's size or cannot be copied.
bool DeleteBackground(COVDoc* doc, const PixelBuffer* cutout);

// Registers the chroma-key (23001) and inside/outside (23002) cut-out commands in the services'
// opener table: each opens a cut-out page on the current layer's image with RunAfterMatting. After
// a background change the services' selectFreeTransformTool places the cut-out.
void RegisterCutoutCommands(AppServices& services);
