// The mesh-warp tool: pushes image content along the pointer like a finger in wet paint. A coarse
// grid of displacements covers the document; each mouse movement of a stroke adds displacement to
// the nodes under a soft round brush, and the grid warp is recomputed from the image as it was when
// the stroke began, on the algorithm thread, while the user keeps dragging. It warps the base
// layer's pixels directly, or a document-size copy of a positioned layer that is written back into
// the layer after each warp. Everything warped between activation and deactivation becomes one
// "hisShape" layer step.
//
// Completion: the algorithm thread posts its message to the view, which hands it to the tool. A
// warp is "in flight" from its start until its completion has been handled; whoever needs the
// target settled (a new stroke, the panel buttons, deactivation) waits for the thread and handles
// the completion itself, so a message that arrives later finds nothing in flight and is ignored.
//
// Threads: UI thread; the warp runs on the algorithm thread and writes the target under the warped
// layer's lock (the base layer) at its end. Draw runs on the render thread under the overlay's
// lock and reads the cursor picture and the brush's mask under cursorLock_.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "algorithms/resample/mesh_transform.h"
#include "app/contracts/edit_tool.h"
#include "core/pixel_buffer.h"
#include "formats/image_list.h"
#include "tools/paint_brush.h"
#include "ui/panel.h"

class COVDoc;
class COVLayer;

constexpr int kMeshWarpToolId = 7;
constexpr int kMeshBrushItem = 30001;
constexpr int kMeshUndoRedoItem = 30002;
constexpr int kMeshResetItem = 30003;
// The job code of a warp; the completion message carries it plus 1000.
constexpr int kMeshWarpJobCode = 1;

// The mesh warp as the tool runs it: CMeshTransform's cells from the stroke's source, written into
// the target at the end under the given lock (null: nobody else reads the target).
class CMeshWarpRun : public CMeshTransform {
public:
    int Run() override;

    // The lock the target is written under (null: nobody else reads the target).
    void SetTargetLock(std::recursive_mutex* lock) { targetLock_ = lock; }
    std::recursive_mutex* TargetLock() const { return targetLock_; }
    // Whether the last run wrote its result (read on the UI thread once the run is done).
    bool Succeeded() const { return lastResult_.load() != 0; }

private:
    std::recursive_mutex* targetLock_ = nullptr;
    std::atomic<int> lastResult_{0};
};

// The brush sizes of the tool for a document of width x height: the first size (not capped), the
// largest the brush dialog offers and the cap of a size step up.
int MeshFirstBrushSize(int width, int height);
int MeshLargestBrushSize(int width, int height);
int MeshSteppedBrushSize(int size, bool enlarge, int width, int height);

class CShapeChangeTool : public CTool {
public:
    CShapeChangeTool();
    ~CShapeChangeTool() override;

    // Builds the panel with the brush, undo/redo and reset buttons. 0 without icon pixels, without
    // "undoreset.png" or when an item cannot be added.
    int Create(int id, const PixelBuffer* icon, const char16_t* tip) override;
    // Refuses when a positioned current layer cannot be copied to the canvas or the brush's mask or
    // the grid cannot be made.
    int Activate() override;
    // Waits for a running warp and completes it, then records "hisShape" when anything was warped.
    void Deactivate() override;
    int OnMouseDown(int left, POINT p, UINT flags) override;
    int OnMouseUp(int left, POINT p, UINT flags) override;
    int OnMouseMove(int leftHeld, POINT last, POINT now) override;
    int OnKey(UINT key, int press, UINT flags) override;
    void OnCaptureLost(int) override;
    int OnMessage(SpriteMessage* message) override;
    void Draw(PixelBuffer* overlay, DWORD now) override;

    // The stroke from canvas point a to b: pushes along it, then a warp.
    void StrokeSegment(POINT a, POINT b);
    // Adds the motion (dx, dy) under the brush centred on document pixel (x, y) to the interior nodes.
    void PushMesh(int x, int y, double dx, double dy);
    // Starts a warp of the current grid, or marks one pending while a warp is in flight.
    void RunWarp();
    // (Re)allocates the grid for the target with spacing max(4, size / 4). False without memory.
    bool InitMeshGrid();
    void MakeBrushCursor(bool lockHeld);
    // One-level undo and redo of the last stroke.
    void SwapStroke();
    void ResizeBrush(int direction);
    void OpenBrushDialog();
    // The panel's reset: back to the document's current undo step, then the target taken again.
    void ResetToHistoryStep();
    // Waits for the algorithm thread and handles every completion still due, pending warps included.
    void SettleWarps();

    // The layer whose pixels are warped (looked up by id), or null when it has gone.
    COVLayer* WarpedLayer() const;

    // The tool's options panel, for clicks as the user makes them.
    CPanelSprite& Panel() { return panel; }
    const PaintBrush& Brush() const { return brush; }
    // The mesh: its nodes row by row, their spacing in pixels and the grid's size in nodes.
    const std::vector<MeshNode>& Grid() const { return grid; }
    int32_t Spacing() const { return spacing; }
    int32_t Columns() const { return columns; }
    int32_t Rows() const { return rows; }
    // The pixels the tool warps (the current layer's, or the canvas copy), and the copy of them the
    // stroke under way warps from.
    const PixelBuffer* Target() const { return target; }
    const PixelBuffer& StrokeSource() const { return strokeSource; }
    // Something was warped since activation; a warp runs on the algorithm thread.
    bool Modified() const { return modified != 0; }
    bool WarpInFlight() const { return warpInFlight != 0; }

private:
    CPanelSprite panel;
    PaintBrush brush;
    ImageList buttonIcons;
    std::vector<MeshNode> grid;
    int32_t spacing = 4;
    int32_t columns = 0;
    int32_t rows = 0;
    PixelBuffer canvasCopy{};
    PixelBuffer* target = nullptr;
    PixelBuffer strokeSource{};
    int32_t stroking = 0;
    POINT cursorPoint{-1, -1};
    PixelBuffer cursorImage{};
    double cursorZoom = 0;
    CMeshWarpRun meshTransform;
    int32_t warpPending = 0;
    int32_t modified = 0;
    int32_t warpInFlight = 0;

    COVDoc* Document() const;
    // Activation's step 2: the target for the current layer. False when it cannot be copied.
    bool TakeTarget();
    // The handling of a finished warp: write-back, then a pending warp.
    void CompleteWarp();
    void WriteBack();
    void SetChanged();
    void RebuildBrush(bool capSize);
    void ReleaseCapture();

    uint32_t warpedLayerId_ = 0;
    int32_t hasWarpedLayer_ = 0;
    int32_t active_ = 0;
    std::mutex cursorLock_;
};

// The program's mesh-warp tool (lives until exit; the tool set registers it).
CShapeChangeTool& ShapeChangeTool();
