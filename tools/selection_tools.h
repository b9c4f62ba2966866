// The selection tools: polygon (vertex by vertex), lasso (free-hand), rectangle and ellipse. Each
// draws its outline in document pixels and, when the shape is finished, merges the shape's plane
// into the document's selection in the mode chosen with Shift (add) and Ctrl (subtract) before the
// shape started. Changing the selection records no undo step: a shape started in new mode first
// stores the previous selection as the "Lastarea" mask.
//
// Threads: UI thread; Draw runs on the render thread and reads the outline under drawLock.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "app/contracts/edit_tool.h"
#include "core/pixel_buffer.h"

// How a new shape or mask combines with the selection S (N the new plane, per byte, integers):
// new S = N; add S + (255 - S) * N / 255; subtract S - S * N / 255. Add and subtract make S a copy
// of N when S is empty or of another size.
enum SelectionMode : int32_t {
    kSelectionNew = 0,
    kSelectionAdd = 1,
    kSelectionSubtract = 2,
};

// Merges shape into selection by mode; false (selection unchanged) when shape is empty or a copy
// cannot be allocated.
bool MergeSelectionPlane(PixelBuffer* selection, const PixelBuffer* shape, int mode);

// The ellipse inscribed in the rectangle [left, right] x [top, bottom] (document pixels) as a
// width x height plane: each pixel counts which of nine samples, spaced half a pixel apart around
// its centre, fall inside, and holds count * 255 / 9. False when a side is under 1 or the plane
// cannot be allocated.
bool BuildEllipsePlane(PixelBuffer* out, int width, int height, RECT ellipse);

// Cursor resources: the mode cursors of the polygon (new, add, subtract), the polygon's closing
// cursor, and the mode cursors of the lasso, rectangle and ellipse.
constexpr int IDC_POLYGON_NEW = 145;
constexpr int IDC_POLYGON_ADD = 146;
constexpr int IDC_POLYGON_SUBTRACT = 147;
constexpr int IDC_POLYGON_CLOSE = 148;
constexpr int IDC_SHAPE_NEW = 193;
constexpr int IDC_SHAPE_ADD = 194;
constexpr int IDC_SHAPE_SUBTRACT = 195;

// Registers the cursors above from basic/cursorNNN.png; false when a picture is missing (the
// tools then show the standard arrow).
bool RegisterSelectionCursors();

class CSelectTool : public CTool {
public:
    int GetKind() override { return kToolKindSelection; }
    // Both start from no outline: a switch of tools abandons an unfinished one.
    int Activate() override;
    void Deactivate() override;
    int OnMouseMove(int leftHeld, POINT previous, POINT point) override;
    int OnModifierKey(UINT key, UINT repeat, UINT flags) override;
    // Losing the mouse while a shape is drawn commits it; a loss caused by the commit's own release
    // finds nothing being drawn and does nothing.
    void OnCaptureLost(int) override;
    void Draw(PixelBuffer* overlay, DWORD now) override;

    // The shape's plane at the document's size; 0 when there is no shape to build.
    virtual int BuildMask(PixelBuffer* out) { return 0; }
    // Stores the mode unless a shape is being drawn.
    virtual void SetMode(int newMode);
    virtual void ShowModeCursor();

    // Ends the shape and merges it into the selection; a shape that cannot be built leaves the
    // selection alone.
    void CommitSelection();

    // How the shape merges into the selection (kSelection...).
    int32_t Mode() const { return mode; }
    // A shape is being drawn; its outline so far and the pointer's last place, in image pixels.
    bool Drawing() const { return drawing != 0; }
    std::vector<POINT> Points()
    {
        std::lock_guard<std::mutex> guard(drawLock);
        return points;
    }
    POINT CursorPoint()
    {
        std::lock_guard<std::mutex> guard(drawLock);
        return cursorPoint;
    }

protected:
    int32_t mode = kSelectionNew;
    POINT cursorPoint{0, 0};
    int32_t drawing = 0;
    std::vector<POINT> points;
    std::mutex drawLock;  // guards points and cursorPoint against Draw

    // Converts the point, drops the selection in new mode, captures the mouse and marks drawing.
    POINT StartShape(POINT canvasPoint);
    POINT ToImage(POINT canvasPoint) const;
    void SetPoints(std::vector<POINT> outline, POINT cursor);
    // Rasterises the outline (closed first when it is not) into a document-size plane.
    int BuildPolygonMask(PixelBuffer* out);
    bool DocumentSize(int* width, int* height) const;
};

class CPolygonSelTool : public CSelectTool {
public:
    int OnMouseDown(int left, POINT point, UINT flags) override;
    int OnMouseUp(int left, POINT point, UINT flags) override { return 1; }
    int OnDoubleClick(int left, POINT point, UINT flags) override;
    int OnMouseMove(int leftHeld, POINT previous, POINT point) override;
    void Reset() override;
    int BuildMask(PixelBuffer* out) override { return BuildPolygonMask(out); }

    // With Shift held and a vertex present: the edge from the last vertex snaps to horizontal,
    // vertical or 45 degrees.
    POINT ConstrainPoint(POINT in) const;

protected:
    // Whether a canvas point lies within 2 canvas pixels of the first vertex.
    bool NearFirstVertex(POINT canvasPoint) const;
};

class CFreeSelTool : public CPolygonSelTool {
public:
    int OnMouseDown(int left, POINT point, UINT flags) override;
    int OnMouseUp(int left, POINT point, UINT flags) override;
    int OnDoubleClick(int left, POINT point, UINT flags) override { return 1; }
    int OnMouseMove(int leftHeld, POINT previous, POINT point) override;
    void ShowModeCursor() override;
};

class CRectSelTool : public CPolygonSelTool {
public:
    int OnMouseDown(int left, POINT point, UINT flags) override;
    int OnMouseUp(int left, POINT point, UINT flags) override;
    int OnDoubleClick(int left, POINT point, UINT flags) override { return 1; }
    int OnMouseMove(int leftHeld, POINT previous, POINT point) override;
    void ShowModeCursor() override;
    // The outline of the shape from the anchor to the point (document pixels).
    virtual void DragTo(POINT imagePoint);

    // With Shift held and no selection in the document: the point moves so that the shape from the
    // anchor is a square of the smaller extent.
    void ConstrainSquare(POINT* point) const;

protected:
    POINT anchor{0, 0};

    // Normalises anchor..point into r; false when the point equals the anchor.
    bool DragRect(POINT* point, RECT* r);
};

class CRoundSelTool : public CRectSelTool {
public:
    void DragTo(POINT imagePoint) override;
    int BuildMask(PixelBuffer* out) override;
    // The ellipse's box of the shape being drawn (or the last one), in image pixels.
    RECT EllipseRect() const { return ellipseRect; }

private:
    RECT ellipseRect{0, 0, 0, 0};
};

// The four tools, made on first use and kept for the whole run.
CPolygonSelTool& PolygonSelTool();
CFreeSelTool& FreeSelTool();
CRectSelTool& RectSelTool();
CRoundSelTool& RoundSelTool();
