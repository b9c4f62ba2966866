// The cut-out editor's outline tools. Both collect an outline in image pixels (clicked corners, or
// with the area tool a freehand lasso), draw it as the tool overlay and turn the closed outline
// into a coverage plane with the polygon rasteriser:
// - CModifySelectTool cuts the enclosed area out of the mask (Shift held when the outline starts:
//   adds it back, optionally bringing back the untouched colours);
// - CMaskInOutPolygon writes the enclosed area into one of the inside/outside page's region planes
//   (Shift: union, Ctrl: subtract, neither: replace).
// The mode is read while no outline is being drawn, so it holds for a whole outline.
//
// Threads: UI thread, except Draw (the render thread, under the overlay's lock); the outline's
// points change only under that lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "core/pixel_buffer.h"
#include "masking/mask_tool.h"
#include "ui/check_box.h"
#include "ui/panel.h"

class CInOutParamPageBase;

// Cursor resources of the outline tools, in the cut-out editor's range of the cursor table. The
// lasso tools use the mask brush's 194 (add) and 195 (cut).
constexpr int kCursorOutlineReplace = kCutoutCursorBase + 145;
constexpr int kCursorOutlineAdd = kCutoutCursorBase + 146;
constexpr int kCursorOutlineCut = kCutoutCursorBase + 147;
constexpr int kCursorOutlineClose = kCutoutCursorBase + 148;

// Registers the outline tools' cursors (once).
void RegisterOutlineCursors();

// How near (image pixels, in x and in y) the pointer must come to the first corner to close the
// outline at a view scale: max(3, (int)(3 / scale)), about three screen pixels.
int OutlineClosingDistance(double scale);

class CMaskSelectTool : public CMaskTool {
public:
    void Draw(PixelBuffer* overlay, DWORD now) override;
    bool OnMouseDown(bool left, POINT point, UINT flags) override;
    bool OnDoubleClick(bool left, POINT point, UINT flags) override;
    bool OnMouseMove(bool leftDown, POINT last, POINT point) override;
    bool OnModifierKey(UINT key) override;
    bool Activate() override;
    void Deactivate(CMaskTool* next) override;

    // Starts an outline (points emptied, mouse captured).
    virtual void BeginPolygon();
    // Ends the outline: closes it, rasterises it and applies it when it has at least two points
    // and the rasteriser takes it; drops the points either way.
    virtual void EndPolygon();

    // Points in image pixels, copied under the overlay's lock (tests).
    std::vector<POINT> Points();
    bool Drawing() const { return drawing.load() != 0; }

protected:
    // Writes the rasterised outline (polygonPlane) into the mask or plane.
    virtual void ApplyPolygon() = 0;
    // Reads Shift and Ctrl into the mode.
    virtual void ReadModifiers() = 0;
    virtual void UpdateCursor() = 0;
    virtual bool Lasso() const { return false; }
    POINT ImagePoint(POINT areaPoint) const;
    void AppendPoint(POINT imagePoint);
    void StopDrawing();

    std::vector<POINT> points_;
    // Whether the last EndPolygon applied an outline.
    bool applied_ = false;
    std::atomic<int32_t> drawing{0};
    // Set while the pointer is near the first corner.
    int closing = 0;
    // The rasterised outline EndPolygon hands to ApplyPolygon.
    ScopedPixelBuffer polygonPlane;

private:
    POINT current{0, 0};
};

// The area tool of the palette (3020): cuts an outlined area out of the mask or adds it back.
class CModifySelectTool : public CMaskSelectTool {
public:
    CModifySelectTool();
    ~CModifySelectTool() override;

    bool OnMouseUp(bool left, POINT point, UINT flags) override;
    bool Activate() override;
    bool Create(int toolId, const PixelBuffer* toolIcon, const char16_t* toolName) override;

    // Applies a closed outline (image pixels) as if it had been drawn: the tests' and scripts' way
    // in. False when the rasteriser refuses it; nothing then changes.
    bool ApplyOutline(const std::vector<POINT>& outline);

    // Whether an outline adds the area back (Shift held when it began) or cuts it out.
    bool Adds() const { return add != 0; }
    void SetAdds(bool adds) { add = adds ? 1 : 0; }
    // Whether the outline is drawn freehand (Ctrl held when it began) rather than corner by corner.
    bool Lasso() const override { return lasso != 0; }
    // The options' check box: an added area takes the original colours back.
    bool RestoresColours() const { return restoreBox.checked.load() != 0; }
    void SetRestoresColours(bool restores) { restoreBox.checked = restores ? 1 : 0; }

protected:
    void ApplyPolygon() override;
    void ReadModifiers() override;
    void UpdateCursor() override;

private:
    int add = 1;
    int lasso = 0;
    // The options: a host panel holding the restore-colour check box.
    CPanelSprite optionsHost;
    CSCheckBox restoreBox;
};

// A region-plane outline of the inside/outside parameter page.
class CMaskInOutPolygon : public CMaskSelectTool {
public:
    bool Activate() override;
    void Deactivate(CMaskTool* next) override;

    // The region plane (0 or 1) the outline writes, and the page told when a plane changed (its
    // buttons follow the planes; may be null).
    void SetPlane(int plane, CInOutParamPageBase* page)
    {
        planeIndex = plane;
        params = page;
    }
    int PlaneIndex() const { return planeIndex; }
    CInOutParamPageBase* Params() const { return params; }
    // 1 union, -1 subtract, 0 replace (read from Shift and Ctrl as an outline begins).
    int Mode() const { return mode; }

protected:
    void ApplyPolygon() override;
    void ReadModifiers() override;
    void UpdateCursor() override;

private:
    int planeIndex = 0;
    int mode = 0;
    int savedMode = 1;
    CInOutParamPageBase* params = nullptr;
};
