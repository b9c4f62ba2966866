// The move tool: moves the selection outline, the whole current layer, or the selected content of
// the current layer, chosen once when the tool is selected. Moves are live (the document changes
// during the drag); the arrow keys nudge. Leaving the tool records one "hisMove" step for a moved
// layer or moved content.
//
// Selected content is cut into a layer "Temp" above the current layer at activation, with its
// alpha scaled by the selection; leaving merges it back down. The tool finds that layer by its id
// each time, never through a kept pointer, since the layer list may be rebuilt meanwhile.
//
// Threads: UI thread. The document's selection is rewritten only under the render window's frame
// lock, so that a frame being composed never sees it half-shifted.
#pragma once

#include <cstdint>

#include "app/contracts/edit_tool.h"
#include "core/pixel_buffer.h"
#include "platform/window_types.h"

class COVDoc;
class COVLayer;

constexpr int kMoveToolId = 10;

// What an activation moves.
enum MoveKind : int32_t {
    kMoveNothing = 0,
    kMoveSelection = 1,
    kMoveLayer = 2,
    kMoveContent = 3,
};

// dst cleared to 0, then every pixel (x, y) of dst whose source (x - offset.x, y - offset.y) lies in
// src takes that source value. dst keeps its size. Nothing when either plane is empty.
void ShiftPlane8(const PixelBuffer* src, PixelBuffer* dst, POINT offset);

class CMoveTool : public CTool {
public:
    CMoveTool();
    ~CMoveTool() override;

    // Refuses with "toolMoveNothing" when there is nothing to move.
    int Activate() override;
    // Merges cut content back and records the step.
    void Deactivate() override;
    int OnMouseDown(int left, POINT p, UINT flags) override;
    int OnMouseUp(int left, POINT p, UINT flags) override;
    int OnMouseMove(int leftHeld, POINT last, POINT now) override;
    int OnKey(UINT key, int press, UINT flags) override;
    void OnCaptureLost(int) override;

    // The move kind for the document as it is; for kind 3 the "Temp" layer is already made.
    int PrepareMove();
    // Cuts the selected content of the current layer into a new layer above it. False (the
    // document unchanged) without a selection, a positioned current layer, selected content or
    // memory.
    bool CutToTempLayer();
    // Drags to the document point p: the selection (kinds 1, 3) and the cut layer (kind 3).
    void MoveSelection(POINT p);
    void MoveCutContent(POINT p);
    void Nudge(int dx, int dy);

    // The layer being moved (current layer or "Temp"), looked up by id; null when it has gone.
    COVLayer* MovedLayer() const;
    int MovedLayerIndex() const;
    // What this activation moves (a kMove... kind).
    int32_t MoveKind() const { return moveKind; }

private:
    COVDoc* document = nullptr;
    int32_t moveKind = kMoveNothing;
    PixelBuffer cutPixels{};        // Bgra16, freed once the cut layer exists
    PixelBuffer remainderPixels{};  // Bgra16, freed after use
    POINT cutOrigin{0, 0};
    POINT offset{0, 0};
    POINT dragStart{0, 0};
    PixelBuffer savedSelection{};   // Plane8 copy taken at activation (kinds 1 and 3)
    POINT startOffset{0, 0};
    POINT layerStart{0, 0};
    int32_t dragging = 0;
    uint32_t movedLayerId = 0;
    int32_t hasMovedLayer = 0;

    bool HasDocumentSelection() const;
    void ApplyShiftedSelection();
    void SetChanged();
    void ReleaseDrag();
    // Kind 3 on leaving: the cut layer back into the layer below. Unmoved, the cut alpha is added
    // back (merging would blend it over the remainder and lose alpha under a soft selection).
    // Returns the index of the layer that now holds the content, or -1.
    int PutContentBack();

    uint32_t sourceLayerId_ = 0;  // the layer the content was cut from
};

// The program's move tool (lives until exit; the tool set registers it).
CMoveTool& MoveTool();
