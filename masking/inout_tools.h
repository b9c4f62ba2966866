// The inside/outside page's own tools, which edit the workspace's region planes rather than the
// mask: the stroke brush (CStrokeTool) paints inside (3) or outside (1) strokes into the stroke
// plane and regrows the regions once both kinds exist, or (kind 2) edits the two region planes
// directly; the seed tool (CInjectTool) sets small plus-shaped marks in one region plane and brings
// back the untouched colours under them. While either is active the view shows the reference
// image. Neither adds undo entries: the planes are not part of the mask's history.
//
// Threads: UI thread. Planes are written under the workspace's plane lock, the working image under
// its image lock (the view reads both on the render thread).
#pragma once

#include <vector>

#include "masking/mask_tool.h"

class CInOutMaskPage;

// Cursor resources of the region tools (in the cut-out editor's own cursor range).
constexpr int kCursorSeedAllowed = kCutoutCursorBase + 193;
constexpr int kCursorSeedRefused = kCutoutCursorBase + 199;
constexpr int kCursorStrokeOutside = kCutoutCursorBase + 212;
constexpr int kCursorStrokeInside = kCutoutCursorBase + 213;
constexpr int kCursorStrokeRegions = kCutoutCursorBase + 214;

// Stroke kinds: the stroke plane's two values, and the kind that edits the region planes.
constexpr int kStrokeKindOutside = 1;
constexpr int kStrokeKindRegions = 2;
constexpr int kStrokeKindInside = 3;

// Which stroke values the workspace's stroke plane (plane 2) holds: 2 when any pixel is 1, plus 1
// when any is 3; 0 without planes or stroke data.
int StrokeKindsOf(MaskWorkspace* workspace);
// The stroke brush's size on an image: max(5, floor(0.4 max(w, h)) / 8) for kind 2, / 32 otherwise.
int StrokeBrushSize(int kind, int width, int height);

class CStrokeTool : public CMaskPaintTool {
public:
    CStrokeTool();
    ~CStrokeTool() override;

    bool Create(int toolId, const PixelBuffer* toolIcon, const char16_t* toolName) override;
    bool Activate() override;
    void Deactivate(CMaskTool* next) override;
    bool OnOptionsMessage(SpriteMessage* message) override;
    void ApplyStroke(const RECT& rect) override;
    void OnStrokeEnd() override;
    void UpdateCursor() override;

    int StrokeKinds() { return StrokeKindsOf(workspace); }
    // What the reset item does: kinds 1 and 3 drop every stroke; kind 2 regrows the regions from
    // the strokes (discarding direct region edits) when both stroke kinds exist.
    void Reset();

    // What the strokes mark (kStrokeKind...), and the page they belong to.
    int Kind() const { return kind; }
    void SetKind(int strokeKind) { kind = strokeKind; }
    void SetPage(CInOutMaskPage* owner) { page = owner; }

private:
    int kind = kStrokeKindOutside;
    CInOutMaskPage* page = nullptr;
    int savedMode = 1;

    void PlanesChanged();
};

class CInjectTool : public CMaskTool {
public:
    bool Activate() override;
    void Deactivate(CMaskTool* next) override;
    bool OnMouseMove(bool leftDown, POINT last, POINT point) override;
    bool OnMouseDown(bool left, POINT point, UINT flags) override;

    // The same on image points (the view maps its points to these): whether a seed may be set at
    // the point (kept in allowed), and a press there (false when refused).
    bool CheckAllowed(POINT image);
    bool Press(bool left, POINT image);

    // The region plane the seeds go into (0 inside, 1 outside) and the page they belong to.
    void SetPlane(int index, CInOutMaskPage* owner)
    {
        planeIndex = index;
        page = owner;
    }
    // The seeds set so far, in image pixels.
    const std::vector<POINT>& Seeds() const { return seeds; }

private:
    int planeIndex = 0;
    int allowed = 0;
    std::vector<POINT> seeds;
    int savedMode = 1;
    CInOutMaskPage* page = nullptr;

    POINT ImagePoint(POINT areaPoint) const;
    void SetCursor(int id);
};
