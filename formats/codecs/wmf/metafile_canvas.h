// The drawing surface that metafiles are played into: a Bgra8 pixel buffer (rows top-down) with
// the few primitives that the metafile records need. All coordinates are device pixels as floats;
// pixel (x, y) covers [x, x + 1) x [y, y + 1) and is painted when its centre is inside a shape.
// Everything is clipped to the buffer and to an optional clip rectangle. No anti-aliasing: the
// result is what the screen device of the original program would show.
//
// Text goes through a MetafileTextRenderer that the platform layer installs (with a real font
// engine); without one, text is drawn as solid boxes the size of the characters, so the picture
// keeps its layout.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/pixel_buffer.h"

struct MetafilePoint {
    double x, y;
};

struct MetafileColour {
    uint8_t red, green, blue;
};

// One text output in device pixels. `origin` is the reference point; `alignment` carries the
// horizontal (0 left, 2 right, 6 centre) and vertical (0 top, 8 bottom, 24 baseline) flags.
struct MetafileTextRun {
    std::u16string text;
    MetafilePoint origin;
    double height;      // character height in pixels
    double angle;       // escapement, degrees counter-clockwise
    int32_t weight;     // 400 normal, 700 bold
    bool italic;
    std::u16string face;
    MetafileColour colour;
    uint32_t alignment;
    bool opaque;        // fill the text's box with `background` first
    MetafileColour background;
    std::vector<double> advances;  // optional per-character advances in pixels
};

class MetafileTextRenderer {
public:
    virtual ~MetafileTextRenderer() = default;
    // Draws the run into the Bgra8 buffer, clipped to [clipLeft, clipRight) x [clipTop, clipBottom).
    // False when it could not (the canvas then falls back to boxes).
    virtual bool DrawText(PixelBuffer* target, const MetafileTextRun& run, int32_t clipLeft, int32_t clipTop,
                          int32_t clipRight, int32_t clipBottom) = 0;
};

// Installs the renderer used by every later metafile decode (null: the box fallback). The caller
// keeps it alive; set it once at start-up, before decoding starts on any thread.
void SetMetafileTextRenderer(MetafileTextRenderer* renderer);
MetafileTextRenderer* GetMetafileTextRenderer();

class MetafileCanvas {
public:
    // Draws into `target` (a Bgra8 buffer the caller owns) the records of a file of `inputBytes`.
    // The drawing budget is what the picture and the file can justify: two fills of the picture and
    // one more for every 256 bytes of the file (64 at most), plus 4096 units of work a byte (64
    // million at most), so a tiny file cannot keep the player busy with endless strokes or fills
    // however large it claims its picture to be. Drawing past the budget is skipped.
    MetafileCanvas(PixelBuffer* target, size_t inputBytes);

    int32_t width() const { return target_->width; }
    int32_t height() const { return target_->height; }

    void Clear(MetafileColour colour);
    // Limits later drawing to the rectangle (intersected with the buffer); ResetClip lifts it.
    void SetClip(double left, double top, double right, double bottom);
    void ResetClip();

    // Fills polygons together (holes by the fill rule): non-zero winding or even-odd.
    void FillPolygons(const std::vector<std::vector<MetafilePoint>>& polygons, MetafileColour colour, bool winding);
    // Strokes a polyline of the given pen width in pixels (1 or less: a one-pixel line).
    void StrokePolyline(const std::vector<MetafilePoint>& points, bool closed, MetafileColour colour, double width);
    void SetPixel(int32_t x, int32_t y, MetafileColour colour);
    // Draws a Bgra8 source image (rows top-down) stretched to the device parallelogram with
    // corners `origin`, `origin + xAxis` and `origin + yAxis` (nearest sample). `op` is a raster
    // operation: 0xCC0020 copy, 0x8800C6 and, 0xEE0086 or, 0x660046 xor; others copy.
    void DrawImage(const PixelBuffer* source, MetafilePoint origin, MetafilePoint xAxis, MetafilePoint yAxis,
                   uint32_t op);
    void DrawText(const MetafileTextRun& run);

    // True while the drawing budget lasts, after taking `work` from it. A hostile file can ask for
    // endless wide strokes, huge polygons and bitmaps; once the budget is spent the rest of the
    // drawing is skipped.
    bool Spend(int64_t work);

private:
    void Plot(int32_t x, int32_t y, MetafileColour colour);
    void FillSpan(int32_t y, int32_t x0, int32_t x1, MetafileColour colour);

    PixelBuffer* target_;
    int32_t clipLeft_, clipTop_, clipRight_, clipBottom_;
    int64_t budget_;
};
