#include "formats/codecs/wmf/metafile_player.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/byte_io.h"
#include "core/pixel_buffer.h"
#include "formats/codecs/bmp/raster_image_bmp.h"
#include "formats/codecs/raster_file.h"

namespace {

using Polygon = std::vector<MetafilePoint>;

constexpr double kPi = 3.14159265358979323846;
constexpr size_t kMaxObjects = 65536;
constexpr size_t kMaxSavedStates = 1024;
// Reference screen of the player: what a 96-dpi display measures.
constexpr double kScreenDpi = 96.0;

enum PenStyle : uint32_t { kPenNull = 5 };
enum BrushStyle : uint32_t { kBrushSolid = 0, kBrushNull = 1, kBrushHatched = 2 };

struct Pen {
    uint32_t style = 0;
    double width = 0;  // logical units; 0 draws one pixel wide
    MetafileColour colour{0, 0, 0};
};

struct Brush {
    uint32_t style = kBrushSolid;
    MetafileColour colour{255, 255, 255};
};

struct Font {
    double height = 0;
    double escapement = 0;
    int32_t weight = 400;
    bool italic = false;
    std::u16string face;
};

enum class ObjectKind { kNone, kPen, kBrush, kFont, kOther };

struct GdiObject {
    ObjectKind kind = ObjectKind::kNone;
    Pen pen;
    Brush brush;
    Font font;
};

struct DcState {
    Pen pen;
    Brush brush;
    Font font;
    MetafileColour text{0, 0, 0};
    MetafileColour background{255, 255, 255};
    uint32_t backgroundMode = 2;  // opaque
    uint32_t textAlign = 0;
    uint32_t fillMode = 1;  // alternate
    uint32_t mapMode = 1;
    double windowX = 0, windowY = 0, windowW = 1, windowH = 1;
    double viewX = 0, viewY = 0, viewW = 1, viewH = 1;
    double world[6] = {1, 0, 0, 1, 0, 0};  // x' = m0 x + m2 y + m4, y' = m1 x + m3 y + m5
    MetafilePoint current{0, 0};
    bool clipped = false;
    double clip[4] = {0, 0, 0, 0};  // device rectangle
};

// A double from file arithmetic as an int within `low`..`high` (NaN gives `low`).
int32_t ClampToInt(double v, int32_t low, int32_t high)
{
    if (!(v >= low))
        return low;
    if (v > high)
        return high;
    return static_cast<int32_t>(v);
}

MetafileColour ColourRef(uint32_t v)
{
    return MetafileColour{static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16)};
}

// Decodes a device-independent bitmap (header, colour table, bits) into a Bgra8 buffer, rows top-down,
// through the BMP decoder's bare-bitmap path. `bottomUp` tells the caller how source rows count.
bool DecodeDib(const uint8_t* info, size_t infoSize, const uint8_t* bits, size_t bitsSize, PixelBuffer* out,
               bool* bottomUp, MetafileCanvas& canvas)
{
    if (infoSize < 12 || infoSize > (1u << 20) || bitsSize > (1u << 28))
        return false;
    std::vector<uint8_t> dib(info, info + infoSize);
    const uint32_t headerSize = LoadLE32(dib.data());
    if (headerSize >= 40 && infoSize >= 40) {
        const uint16_t bitCount = LoadLE16(dib.data() + 14);
        const uint32_t compression = LoadLE32(dib.data() + 16);
        // The colour table holds what the record gave it; the bits come right after.
        if (bitCount <= 8 && compression != 3 && infoSize > headerSize) {
            const uint32_t entries = static_cast<uint32_t>((infoSize - headerSize) / 4);
            if (entries > 0)
                StoreLE32(dib.data() + 32, entries);
        }
        *bottomUp = LoadLE32s(dib.data() + 8) > 0;
    } else {
        *bottomUp = true;
    }
    dib.insert(dib.end(), bits, bits + bitsSize);
    CRasterMemFile stream(dib.data(), static_cast<int32_t>(dib.size()));
    CRasterImageBMP image;
    if (!image.Decode(&stream))
        return false;
    const int32_t w = image.GetWidth(), h = image.GetHeight();
    if (!canvas.Spend(static_cast<int64_t>(w) * h) || static_cast<int64_t>(w) * h > (64 << 20) ||
        !AllocBgra8Buffer(out, w, h))
        return false;
    const RGBQUAD* palette = image.GetPalette();
    const uint32_t bpp = image.GetBpp();
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* row = image.RowAt(h - 1 - y);
        uint8_t* p = Bgra8PixelAddress(out, 0, y);
        for (int32_t x = 0; x < w; ++x, p += 4) {
            if (bpp == 24) {
                p[0] = row[3 * x];
                p[1] = row[3 * x + 1];
                p[2] = row[3 * x + 2];
            } else {
                uint32_t index = bpp == 8 ? row[x] : bpp == 4 ? (row[x / 2] >> ((x & 1) ? 0 : 4)) & 15
                                                              : (row[x / 8] >> (7 - x % 8)) & 1;
                index = std::min(index, image.header.biClrUsed - 1);
                p[0] = palette[index].rgbBlue;
                p[1] = palette[index].rgbGreen;
                p[2] = palette[index].rgbRed;
            }
            p[3] = 255;
        }
    }
    return true;
}

// The drawing state machine shared by both record formats.
class MetafilePlayer {
public:
    explicit MetafilePlayer(MetafileCanvas& canvas) : canvas_(canvas) {}

    // Device mapping after the page transform: canvas = scale * reference + offset.
    void SetDeviceMapping(double sx, double sy, double ox, double oy)
    {
        deviceScaleX_ = sx;
        deviceScaleY_ = sy;
        deviceOffsetX_ = ox;
        deviceOffsetY_ = oy;
    }
    void SetReferenceDpi(double dpiX, double dpiY)
    {
        dpiX_ = dpiX > 0 && std::isfinite(dpiX) ? dpiX : kScreenDpi;
        dpiY_ = dpiY > 0 && std::isfinite(dpiY) ? dpiY : kScreenDpi;
    }
    // WMF playback ignores the metafile's own viewport: the picture always fills the canvas.
    void SetFixedViewport(bool fixed) { fixedViewport_ = fixed; }

    DcState& dc() { return dc_; }
    MetafileCanvas& canvas() { return canvas_; }

    MetafilePoint ToDevice(double x, double y) const
    {
        const double wx = dc_.world[0] * x + dc_.world[2] * y + dc_.world[4];
        const double wy = dc_.world[1] * x + dc_.world[3] * y + dc_.world[5];
        double px, py;
        PageScale(px, py);
        const double rx = (wx - dc_.windowX) * px + dc_.viewX;
        const double ry = (wy - dc_.windowY) * py + dc_.viewY;
        return {rx * deviceScaleX_ + deviceOffsetX_, ry * deviceScaleY_ + deviceOffsetY_};
    }

    // Length of a logical distance in device pixels (average of both axes).
    double ToDeviceLength(double length) const
    {
        const MetafilePoint o = ToDevice(0, 0), a = ToDevice(length, 0), b = ToDevice(0, length);
        return (std::hypot(a.x - o.x, a.y - o.y) + std::hypot(b.x - o.x, b.y - o.y)) / 2;
    }

    // ---- State --------------------------------------------------------------------------

    void SaveDc()
    {
        if (saved_.size() < kMaxSavedStates)
            saved_.push_back(dc_);
    }
    void RestoreDc(int32_t which)
    {
        // Negative: relative to the latest save; positive: the absolute save number.
        int64_t index = which < 0 ? static_cast<int64_t>(saved_.size()) + which : static_cast<int64_t>(which) - 1;
        if (index < 0 || index >= static_cast<int64_t>(saved_.size()))
            return;
        dc_ = saved_[static_cast<size_t>(index)];
        saved_.resize(static_cast<size_t>(index));
        ApplyClip();
    }
    void IntersectClip(double left, double top, double right, double bottom)
    {
        const MetafilePoint a = ToDevice(left, top), b = ToDevice(right, bottom);
        double r[4] = {std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y)};
        if (dc_.clipped) {
            r[0] = std::max(r[0], dc_.clip[0]);
            r[1] = std::max(r[1], dc_.clip[1]);
            r[2] = std::min(r[2], dc_.clip[2]);
            r[3] = std::min(r[3], dc_.clip[3]);
        }
        std::copy(r, r + 4, dc_.clip);
        dc_.clipped = true;
        ApplyClip();
    }
    void ApplyClip()
    {
        if (dc_.clipped)
            canvas_.SetClip(dc_.clip[0], dc_.clip[1], std::max(dc_.clip[0], dc_.clip[2]), std::max(dc_.clip[1], dc_.clip[3]));
        else
            canvas_.ResetClip();
    }

    std::vector<GdiObject>& objects() { return objects_; }
    void Select(const GdiObject& object)
    {
        switch (object.kind) {
        case ObjectKind::kPen: dc_.pen = object.pen; break;
        case ObjectKind::kBrush: dc_.brush = object.brush; break;
        case ObjectKind::kFont: dc_.font = object.font; break;
        default: break;
        }
    }

    // ---- Drawing ------------------------------------------------------------------------

    void MoveTo(double x, double y)
    {
        dc_.current = {x, y};
        if (inPath_)
            path_.push_back({{ToDevice(x, y)}, false});
    }

    void LineTo(double x, double y)
    {
        const MetafilePoint from = dc_.current;
        dc_.current = {x, y};
        if (inPath_) {
            if (path_.empty())
                path_.push_back({{ToDevice(from.x, from.y)}, false});
            path_.back().points.push_back(ToDevice(x, y));
            return;
        }
        Stroke({ToDevice(from.x, from.y), ToDevice(x, y)}, false);
    }

    // Logical points to device, then drawn: filled (closed shapes) and stroked.
    void Shape(const std::vector<MetafilePoint>& logical, bool closed, bool fill)
    {
        Polygon device;
        device.reserve(logical.size());
        for (const MetafilePoint& p : logical)
            device.push_back(ToDevice(p.x, p.y));
        if (inPath_) {
            path_.push_back({device, closed});
            return;
        }
        if (fill)
            Fill({device});
        Stroke(device, closed);
    }

    void PolyPolygon(const std::vector<std::vector<MetafilePoint>>& logical)
    {
        std::vector<Polygon> device;
        for (const auto& polygon : logical) {
            device.emplace_back();
            for (const MetafilePoint& p : polygon)
                device.back().push_back(ToDevice(p.x, p.y));
        }
        if (inPath_) {
            for (const Polygon& p : device)
                path_.push_back({p, true});
            return;
        }
        Fill(device);
        for (const Polygon& p : device)
            Stroke(p, true);
    }

    void Rectangle(double l, double t, double r, double b)
    {
        Shape({{l, t}, {r, t}, {r, b}, {l, b}}, true, true);
    }

    static std::vector<MetafilePoint> EllipsePoints(double l, double t, double r, double b, double from, double sweep,
                                                    int segments)
    {
        const double cx = (l + r) / 2, cy = (t + b) / 2, rx = std::fabs(r - l) / 2, ry = std::fabs(b - t) / 2;
        std::vector<MetafilePoint> points;
        for (int k = 0; k <= segments; ++k) {
            const double a = from + sweep * k / segments;
            points.push_back({cx + rx * std::cos(a), cy - ry * std::sin(a)});
        }
        return points;
    }

    int SegmentsFor(double l, double t, double r, double b) const
    {
        const double size = ToDeviceLength(std::max(std::fabs(r - l), std::fabs(b - t)));
        return ClampToInt(size, 16, 720);
    }

    void Ellipse(double l, double t, double r, double b)
    {
        auto points = EllipsePoints(l, t, r, b, 0, 2 * kPi, SegmentsFor(l, t, r, b));
        points.pop_back();
        Shape(points, true, true);
    }

    void RoundRect(double l, double t, double r, double b, double w, double h)
    {
        if (l > r)
            std::swap(l, r);
        if (t > b)
            std::swap(t, b);
        const double rx = std::min(std::fabs(w) / 2, (r - l) / 2), ry = std::min(std::fabs(h) / 2, (b - t) / 2);
        const int segments = std::clamp(SegmentsFor(0, 0, rx * 2, ry * 2) / 4, 4, 180);
        std::vector<MetafilePoint> points;
        auto corner = [&](double cx, double cy, double from) {
            for (int k = 0; k <= segments; ++k) {
                const double a = from + (kPi / 2) * k / segments;
                points.push_back({cx + rx * std::cos(a), cy - ry * std::sin(a)});
            }
        };
        corner(r - rx, t + ry, 0);
        corner(l + rx, t + ry, kPi / 2);
        corner(l + rx, b - ry, kPi);
        corner(r - rx, b - ry, 3 * kPi / 2);
        Shape(points, true, true);
    }

    // kind 0 arc, 1 chord, 2 pie. GDI draws counter-clockwise from the start radial to the end one.
    void Arc(int kind, double l, double t, double r, double b, double xs, double ys, double xe, double ye)
    {
        const double cx = (l + r) / 2, cy = (t + b) / 2;
        const double rx = std::max(std::fabs(r - l) / 2, 1e-9), ry = std::max(std::fabs(b - t) / 2, 1e-9);
        const double start = std::atan2(-(ys - cy) / ry, (xs - cx) / rx);
        double end = std::atan2(-(ye - cy) / ry, (xe - cx) / rx);
        if (end <= start)
            end += 2 * kPi;
        auto points = EllipsePoints(l, t, r, b, start, end - start, SegmentsFor(l, t, r, b));
        if (kind == 0) {
            Shape(points, false, false);
            return;
        }
        if (kind == 2)
            points.push_back({cx, cy});
        Shape(points, true, true);
    }

    static void AppendBezier(std::vector<MetafilePoint>& out, MetafilePoint p0, MetafilePoint p1, MetafilePoint p2,
                             MetafilePoint p3)
    {
        constexpr int kSteps = 16;
        for (int k = 1; k <= kSteps; ++k) {
            const double t = static_cast<double>(k) / kSteps, u = 1 - t;
            out.push_back({u * u * u * p0.x + 3 * u * u * t * p1.x + 3 * u * t * t * p2.x + t * t * t * p3.x,
                           u * u * u * p0.y + 3 * u * u * t * p1.y + 3 * u * t * t * p2.y + t * t * t * p3.y});
        }
    }

    // Points: start, then groups of three (two controls and an end). With `fromCurrent` the
    // current position is the start and all points are groups.
    void PolyBezier(const std::vector<MetafilePoint>& logical, bool fromCurrent)
    {
        std::vector<MetafilePoint> points;
        size_t i = 0;
        MetafilePoint start = dc_.current;
        if (!fromCurrent) {
            if (logical.empty())
                return;
            start = logical[0];
            i = 1;
        }
        points.push_back(start);
        for (; i + 2 < logical.size(); i += 3)
            AppendBezier(points, points.back(), logical[i], logical[i + 1], logical[i + 2]);
        if (fromCurrent && !points.empty())
            dc_.current = points.back();
        if (inPath_ && fromCurrent && !path_.empty()) {
            for (size_t k = 1; k < points.size(); ++k)
                path_.back().points.push_back(ToDevice(points[k].x, points[k].y));
            return;
        }
        Shape(points, false, false);
    }

    void PolylineTo(const std::vector<MetafilePoint>& logical)
    {
        for (const MetafilePoint& p : logical)
            LineTo(p.x, p.y);
    }

    void BeginPath()
    {
        inPath_ = true;
        path_.clear();
    }
    void EndPath() { inPath_ = false; }
    void CloseFigure()
    {
        if (!path_.empty())
            path_.back().closed = true;
    }
    void DrawPath(bool fill, bool stroke)
    {
        inPath_ = false;
        if (fill) {
            std::vector<Polygon> polygons;
            for (const Figure& f : path_)
                polygons.push_back(f.points);
            Fill(polygons);
        }
        if (stroke)
            for (const Figure& f : path_)
                Stroke(f.points, f.closed);
        path_.clear();
    }

    void Text(double x, double y, std::u16string text, const std::vector<double>& logicalAdvances)
    {
        if (text.empty())
            return;
        MetafileTextRun run;
        if (dc_.textAlign & 1) {  // update the current position
            x = dc_.current.x;
            y = dc_.current.y;
        }
        run.text = std::move(text);
        run.origin = ToDevice(x, y);
        const double logicalHeight = std::fabs(dc_.font.height);
        run.height = logicalHeight > 0 ? ToDeviceLength(logicalHeight) : 16.0;
        run.angle = dc_.font.escapement / 10.0;
        run.weight = dc_.font.weight;
        run.italic = dc_.font.italic;
        run.face = dc_.font.face;
        run.colour = dc_.text;
        run.alignment = dc_.textAlign & 30;
        run.opaque = dc_.backgroundMode == 2;
        run.background = dc_.background;
        for (double a : logicalAdvances)
            run.advances.push_back(ToDeviceLength(a));
        canvas_.DrawText(run);
        if (dc_.textAlign & 1) {
            double total = 0;
            for (double a : logicalAdvances)
                total += a;
            dc_.current.x += total;
        }
    }

    void SetPixel(double x, double y, MetafileColour colour)
    {
        const MetafilePoint p = ToDevice(x, y);
        if (std::isfinite(p.x) && std::isfinite(p.y) && std::fabs(p.x) < 1e7 && std::fabs(p.y) < 1e7)
            canvas_.SetPixel(static_cast<int32_t>(std::floor(p.x)), static_cast<int32_t>(std::floor(p.y)), colour);
    }

    // Draws the source rectangle (sx, sy, sw, sh in the bitmap's rows from the top) of `image` into
    // the logical destination rectangle.
    void Bitmap(const PixelBuffer* image, double sx, double sy, double sw, double sh, double dx, double dy, double dw,
                double dh, uint32_t rop)
    {
        if (!image || !image->data)
            return;
        ScopedPixelBuffer part;
        const int32_t x0 = ClampToInt(std::floor(std::min(sx, sx + sw)), 0, image->width);
        const int32_t x1 = ClampToInt(std::ceil(std::max(sx, sx + sw)), 0, image->width);
        const int32_t y0 = ClampToInt(std::floor(std::min(sy, sy + sh)), 0, image->height);
        const int32_t y1 = ClampToInt(std::ceil(std::max(sy, sy + sh)), 0, image->height);
        const PixelBuffer* source = image;
        if (x0 != 0 || y0 != 0 || x1 != image->width || y1 != image->height) {
            if (x1 <= x0 || y1 <= y0 || !AllocBgra8Buffer(part, x1 - x0, y1 - y0))
                return;
            for (int32_t y = y0; y < y1; ++y)
                std::memcpy(Bgra8PixelAddress(part, 0, y - y0), Bgra8PixelAddress(image, x0, y), (x1 - x0) * 4);
            source = part;
        }
        const MetafilePoint o = ToDevice(dx, dy), a = ToDevice(dx + dw, dy), b = ToDevice(dx, dy + dh);
        canvas_.DrawImage(source, o, {a.x - o.x, a.y - o.y}, {b.x - o.x, b.y - o.y}, rop);
    }

    // Pattern fills of the block-transfer records without a bitmap.
    void PatternBlt(double x, double y, double w, double h, uint32_t rop)
    {
        MetafileColour colour;
        if (rop == 0x00000042)
            colour = {0, 0, 0};
        else if (rop == 0x00FF0062)
            colour = {255, 255, 255};
        else if (rop == 0x00F00021 && dc_.brush.style != kBrushNull)
            colour = dc_.brush.colour;
        else
            return;
        const MetafilePoint a = ToDevice(x, y), b = ToDevice(x + w, y), c = ToDevice(x + w, y + h), d = ToDevice(x, y + h);
        canvas_.FillPolygons({{a, b, c, d}}, colour, true);
    }

private:
    struct Figure {
        Polygon points;
        bool closed;
    };

    void PageScale(double& sx, double& sy) const
    {
        auto units = [&](double perInch) {
            sx = dpiX_ / perInch;
            sy = -dpiY_ / perInch;
        };
        switch (dc_.mapMode) {
        case 2: units(254); break;     // 0.1 mm
        case 3: units(2540); break;    // 0.01 mm
        case 4: units(100); break;     // 0.01 inch
        case 5: units(1000); break;    // 0.001 inch
        case 6: units(1440); break;    // twips
        case 7:
        case 8: {
            sx = dc_.windowW != 0 ? dc_.viewW / dc_.windowW : 1;
            sy = dc_.windowH != 0 ? dc_.viewH / dc_.windowH : 1;
            if (dc_.mapMode == 7 && !fixedViewport_) {
                const double s = std::min(std::fabs(sx), std::fabs(sy));
                sx = std::copysign(s, sx);
                sy = std::copysign(s, sy);
            }
            break;
        }
        default:
            sx = sy = 1;
            break;
        }
    }

    void Fill(const std::vector<Polygon>& polygons)
    {
        if (dc_.brush.style == kBrushNull)
            return;
        canvas_.FillPolygons(polygons, dc_.brush.colour, dc_.fillMode == 2);
    }

    void Stroke(const Polygon& points, bool closed)
    {
        if ((dc_.pen.style & 0x0F) == kPenNull || points.empty())
            return;
        const double width = dc_.pen.width <= 1 ? 1 : ToDeviceLength(dc_.pen.width);
        canvas_.StrokePolyline(points, closed, dc_.pen.colour, width);
    }

    MetafileCanvas& canvas_;
    DcState dc_;
    std::vector<DcState> saved_;
    std::vector<GdiObject> objects_;
    std::vector<Figure> path_;
    bool inPath_ = false;
    bool fixedViewport_ = false;
    double deviceScaleX_ = 1, deviceScaleY_ = 1, deviceOffsetX_ = 0, deviceOffsetY_ = 0;
    double dpiX_ = kScreenDpi, dpiY_ = kScreenDpi;
};

// ---- WMF ---------------------------------------------------------------------------------------

// One record's parameters as 16-bit words; reads past the record give 0.
class WmfParams {
public:
    WmfParams(const uint8_t* p, size_t words) : p_(p), words_(words) {}
    int16_t s(size_t i) const { return i < words_ ? LoadLE16s(p_ + 2 * i) : 0; }
    uint16_t u(size_t i) const { return i < words_ ? LoadLE16(p_ + 2 * i) : 0; }
    uint32_t u32(size_t i) const { return static_cast<uint32_t>(u(i)) | static_cast<uint32_t>(u(i + 1)) << 16; }
    size_t words() const { return words_; }
    const uint8_t* bytes(size_t word) const { return p_ + 2 * word; }

private:
    const uint8_t* p_;
    size_t words_;
};

std::u16string Latin1(const uint8_t* p, size_t n)
{
    std::u16string text;
    for (size_t i = 0; i < n; ++i)
        text.push_back(static_cast<char16_t>(p[i]));
    return text;
}

void CreateWmfObject(MetafilePlayer& player, const GdiObject& object)
{
    auto& table = player.objects();
    for (GdiObject& slot : table)
        if (slot.kind == ObjectKind::kNone) {
            slot = object;
            return;
        }
}

void PlayWmfDib(MetafilePlayer& player, const WmfParams& w, size_t dibWord, double sx, double sy, double sw, double sh,
                double dx, double dy, double dw, double dh, uint32_t rop)
{
    if (w.words() <= dibWord)
        return;
    const size_t bytes = (w.words() - dibWord) * 2;
    const uint8_t* dib = w.bytes(dibWord);
    if (bytes < 12)
        return;
    const uint32_t headerSize = LoadLE32(dib);
    if (headerSize != 12 && (headerSize < 40 || headerSize > bytes))
        return;
    // The colour table's length follows from the header; the bits follow it.
    uint32_t bitCount, colours = 0, compression = 0;
    size_t entryBytes = 4;
    if (headerSize == 12) {
        bitCount = LoadLE16(dib + 10);
        entryBytes = 3;
    } else {
        bitCount = LoadLE16(dib + 14);
        compression = LoadLE32(dib + 16);
        colours = LoadLE32(dib + 32);
    }
    if (bitCount <= 8)
        colours = colours == 0 || colours > (1u << bitCount) ? (1u << bitCount) : colours;
    else
        colours = 0;
    size_t infoSize = headerSize + colours * entryBytes + (compression == 3 && headerSize == 40 ? 12 : 0);
    if (infoSize > bytes)
        return;
    ScopedPixelBuffer image;
    bool bottomUp = true;
    if (!DecodeDib(dib, infoSize, dib + infoSize, bytes - infoSize, image, &bottomUp, player.canvas()))
        return;
    const double top = bottomUp ? image->height - sy - sh : sy;
    player.Bitmap(image, sx, top, sw, sh, dx, dy, dw, dh, rop);
}

}  // namespace

void PlayWmf(const uint8_t* data, size_t size, const PlaceableWmfBounds& bounds, MetafileCanvas& canvas)
{
    if (!data || size < 18)
        return;
    const size_t headerWords = LoadLE16(data + 2);
    const uint16_t objectCount = LoadLE16(data + 10);
    MetafilePlayer player(canvas);
    player.SetFixedViewport(true);
    player.objects().resize(objectCount);
    DcState& dc = player.dc();
    dc.mapMode = 8;
    dc.windowX = bounds.left;
    dc.windowY = bounds.top;
    dc.windowW = bounds.right - bounds.left;
    dc.windowH = bounds.bottom - bounds.top;
    dc.viewX = 0;
    dc.viewY = 0;
    dc.viewW = canvas.width();
    dc.viewH = canvas.height();

    size_t at = std::max<size_t>(headerWords * 2, 18);
    while (at + 6 <= size) {
        const uint64_t recordWords = LoadLE32(data + at);
        const uint16_t function = LoadLE16(data + at + 4);
        if (recordWords < 3 || recordWords * 2 > size - at)
            break;
        const WmfParams w(data + at + 6, static_cast<size_t>(recordWords - 3));
        at += static_cast<size_t>(recordWords * 2);
        DcState& s = player.dc();
        switch (function) {
        case 0x0000: return;  // end of file
        case 0x0201: s.background = ColourRef(w.u32(0)); break;
        case 0x0102: s.backgroundMode = w.u(0); break;
        case 0x0103: break;  // the picture's own mapping always applies
        case 0x0106: s.fillMode = w.u(0); break;
        case 0x0209: s.text = ColourRef(w.u32(0)); break;
        case 0x012E: s.textAlign = w.u(0); break;
        case 0x020B: s.windowY = w.s(0); s.windowX = w.s(1); break;
        case 0x020C: s.windowH = w.s(0); s.windowW = w.s(1); break;
        case 0x020F: s.windowY += w.s(0); s.windowX += w.s(1); break;
        case 0x0410:  // scale window extents: yDenom, yNum, xDenom, xNum
            if (w.s(0) != 0 && w.s(2) != 0) {
                s.windowH = s.windowH * w.s(1) / w.s(0);
                s.windowW = s.windowW * w.s(3) / w.s(2);
            }
            break;
        case 0x020D:
        case 0x020E:
        case 0x0211:
        case 0x0412: break;  // viewport records: the player's viewport is the picture
        case 0x001E: player.SaveDc(); break;
        case 0x0127: player.RestoreDc(w.s(0)); break;
        case 0x0416: player.IntersectClip(w.s(3), w.s(2), w.s(1), w.s(0)); break;
        case 0x0214: player.MoveTo(w.s(1), w.s(0)); break;
        case 0x0213: player.LineTo(w.s(1), w.s(0)); break;
        case 0x041B: player.Rectangle(w.s(3), w.s(2), w.s(1), w.s(0)); break;
        case 0x061C: player.RoundRect(w.s(5), w.s(4), w.s(3), w.s(2), w.s(1), w.s(0)); break;
        case 0x0418: player.Ellipse(w.s(3), w.s(2), w.s(1), w.s(0)); break;
        case 0x0817:
        case 0x0830:
        case 0x081A:
            player.Arc(function == 0x0817 ? 0 : function == 0x0830 ? 1 : 2, w.s(7), w.s(6), w.s(5), w.s(4), w.s(3),
                       w.s(2), w.s(1), w.s(0));
            break;
        case 0x0324:
        case 0x0325: {
            const size_t n = std::min<size_t>(w.u(0), (w.words() - std::min<size_t>(w.words(), 1)) / 2);
            std::vector<MetafilePoint> points;
            for (size_t i = 0; i < n; ++i)
                points.push_back({static_cast<double>(w.s(1 + 2 * i)), static_cast<double>(w.s(2 + 2 * i))});
            player.Shape(points, function == 0x0324, function == 0x0324);
            break;
        }
        case 0x0538: {
            const size_t polygons = w.u(0);
            size_t point = 1 + polygons;
            std::vector<std::vector<MetafilePoint>> all;
            for (size_t k = 0; k < polygons && point <= w.words(); ++k) {
                const size_t n = w.u(1 + k);
                all.emplace_back();
                for (size_t i = 0; i < n && point + 1 < w.words() + 1; ++i, point += 2)
                    all.back().push_back({static_cast<double>(w.s(point)), static_cast<double>(w.s(point + 1))});
            }
            player.PolyPolygon(all);
            break;
        }
        case 0x041F: player.SetPixel(w.s(3), w.s(2), ColourRef(w.u32(0))); break;
        case 0x0521: {
            const size_t n = std::min<size_t>(w.u(0), (w.words() - std::min<size_t>(w.words(), 1)) * 2);
            const size_t stringWords = (n + 1) / 2;
            player.Text(w.s(2 + stringWords), w.s(1 + stringWords), Latin1(w.bytes(1), n), {});
            break;
        }
        case 0x0A32: {
            const uint16_t options = w.u(3);
            size_t word = 4 + ((options & 0x0006) ? 4 : 0);
            if (word > w.words())
                break;
            const size_t n = std::min<size_t>(w.u(2), (w.words() - word) * 2);
            std::vector<double> advances;
            const size_t dxWord = word + (n + 1) / 2;
            if (w.words() >= dxWord + n)
                for (size_t i = 0; i < n; ++i)
                    advances.push_back(w.s(dxWord + i));
            if ((options & 0x0002) && s.backgroundMode != 0) {
                // An opaque rectangle behind the text.
                const Brush saved = s.brush;
                const Pen savedPen = s.pen;
                s.brush = Brush{kBrushSolid, s.background};
                s.pen.style = kPenNull;
                player.Rectangle(w.s(4), w.s(5), w.s(6), w.s(7));
                s.brush = saved;
                s.pen = savedPen;
            }
            player.Text(w.s(1), w.s(0), Latin1(w.bytes(word), n), advances);
            break;
        }
        case 0x02FA: {
            GdiObject object;
            object.kind = ObjectKind::kPen;
            object.pen.style = w.u(0);
            object.pen.width = w.s(1);
            object.pen.colour = ColourRef(w.u32(3));
            CreateWmfObject(player, object);
            break;
        }
        case 0x02FC: {
            GdiObject object;
            object.kind = ObjectKind::kBrush;
            object.brush.style = w.u(0) == kBrushHatched ? static_cast<uint32_t>(kBrushSolid) : w.u(0);
            object.brush.colour = ColourRef(w.u32(1));
            CreateWmfObject(player, object);
            break;
        }
        case 0x02FB: {
            GdiObject object;
            object.kind = ObjectKind::kFont;
            object.font.height = w.s(0);
            object.font.escapement = w.s(2);
            object.font.weight = w.s(4);
            object.font.italic = (w.u(5) & 0xFF) != 0;
            for (size_t i = 0; i < 32 && 18 + i < w.words() * 2; ++i) {
                const uint8_t c = w.bytes(9)[i];
                if (!c)
                    break;
                object.font.face.push_back(c);
            }
            CreateWmfObject(player, object);
            break;
        }
        case 0x0142:  // pattern brushes: drawn in a neutral grey
        case 0x01F9: {
            GdiObject object;
            object.kind = ObjectKind::kBrush;
            object.brush.colour = {128, 128, 128};
            CreateWmfObject(player, object);
            break;
        }
        case 0x00F7:
        case 0x06FF: {
            GdiObject object;
            object.kind = ObjectKind::kOther;
            CreateWmfObject(player, object);
            break;
        }
        case 0x012D: {
            const size_t index = w.u(0);
            if (index < player.objects().size())
                player.Select(player.objects()[index]);
            break;
        }
        case 0x01F0: {
            const size_t index = w.u(0);
            if (index < player.objects().size())
                player.objects()[index] = GdiObject{};
            break;
        }
        case 0x061D:
            player.PatternBlt(w.s(5), w.s(4), w.s(3), w.s(2), w.u32(0));
            break;
        case 0x0F43:  // stretch DIB: rop, usage, srcH, srcW, ySrc, xSrc, destH, destW, yDest, xDest, DIB
            PlayWmfDib(player, w, 11, w.s(6), w.s(5), w.s(4), w.s(3), w.s(10), w.s(9), w.s(8), w.s(7), w.u32(0));
            break;
        case 0x0B41:  // DIB stretch blit: rop, srcH, srcW, ySrc, xSrc, destH, destW, yDest, xDest, DIB
            if (w.words() > 10)
                PlayWmfDib(player, w, 10, w.s(5), w.s(4), w.s(3), w.s(2), w.s(9), w.s(8), w.s(7), w.s(6), w.u32(0));
            else
                player.PatternBlt(w.s(9), w.s(8), w.s(7), w.s(6), w.u32(0));
            break;
        case 0x0940:  // DIB blit: rop, ySrc, xSrc, height, width, yDest, xDest, DIB
            if (w.words() > 9)
                PlayWmfDib(player, w, 8, w.s(3), w.s(2), w.s(5), w.s(4), w.s(7), w.s(6), w.s(5), w.s(4), w.u32(0));
            else
                player.PatternBlt(w.s(8), w.s(7), w.s(6), w.s(5), w.u32(0));
            break;
        default:
            break;  // escapes and everything else that does not draw
        }
    }
}

// ---- EMF ---------------------------------------------------------------------------------------

namespace {

class EmfRecord {
public:
    EmfRecord(const uint8_t* p, size_t size) : p_(p), size_(size) {}
    bool has(size_t offset, size_t bytes) const { return offset <= size_ && bytes <= size_ - offset; }
    int32_t i32(size_t offset) const { return has(offset, 4) ? LoadLE32s(p_ + offset) : 0; }
    uint32_t u32(size_t offset) const { return has(offset, 4) ? LoadLE32(p_ + offset) : 0; }
    int16_t i16(size_t offset) const { return has(offset, 2) ? LoadLE16s(p_ + offset) : 0; }
    float f32(size_t offset) const { return has(offset, 4) ? LoadLEFloat(p_ + offset) : 0.0f; }
    const uint8_t* at(size_t offset) const { return p_ + offset; }
    size_t size() const { return size_; }

private:
    const uint8_t* p_;
    size_t size_;
};

// Points of the POLY* records: 32-bit POINTL or 16-bit POINTS from `offset`, at most what fits.
std::vector<MetafilePoint> EmfPoints(const EmfRecord& r, size_t offset, size_t count, bool small)
{
    const size_t step = small ? 4 : 8;
    std::vector<MetafilePoint> points;
    if (offset > r.size())
        return points;
    count = std::min(count, (r.size() - offset) / step);
    points.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        const size_t o = offset + i * step;
        if (small)
            points.push_back({static_cast<double>(r.i16(o)), static_cast<double>(r.i16(o + 2))});
        else
            points.push_back({static_cast<double>(r.i32(o)), static_cast<double>(r.i32(o + 4))});
    }
    return points;
}

bool ValidTransform(const double m[6])
{
    for (int i = 0; i < 6; ++i)
        if (!std::isfinite(m[i]) || std::fabs(m[i]) > 1e9)
            return false;
    return true;
}

GdiObject StockObject(uint32_t index)
{
    GdiObject object;
    switch (index) {
    case 0: case 1: case 2: case 3: case 4: case 18: {
        static const uint8_t levels[] = {255, 192, 128, 64, 0};
        object.kind = ObjectKind::kBrush;
        const uint8_t level = index < 5 ? levels[index] : 255;
        object.brush.colour = {level, level, level};
        break;
    }
    case 5:
        object.kind = ObjectKind::kBrush;
        object.brush.style = kBrushNull;
        break;
    case 6: case 7: case 19:
        object.kind = ObjectKind::kPen;
        object.pen.colour = index == 6 ? MetafileColour{255, 255, 255} : MetafileColour{0, 0, 0};
        break;
    case 8:
        object.kind = ObjectKind::kPen;
        object.pen.style = kPenNull;
        break;
    default:
        if (index >= 10 && index <= 17)
            object.kind = ObjectKind::kFont;
        break;
    }
    return object;
}

void PlayEmfBitmap(MetafilePlayer& player, const EmfRecord& r, size_t offBmi, size_t cbBmi, size_t offBits,
                   size_t cbBits, double sx, double sy, double sw, double sh, double dx, double dy, double dw, double dh,
                   uint32_t rop)
{
    if (!r.has(offBmi, cbBmi) || !r.has(offBits, cbBits) || cbBmi < 12)
        return;
    ScopedPixelBuffer image;
    bool bottomUp = true;
    if (!DecodeDib(r.at(offBmi), cbBmi, r.at(offBits), cbBits, image, &bottomUp, player.canvas()))
        return;
    const double top = bottomUp ? image->height - sy - sh : sy;
    player.Bitmap(image, sx, top, sw, sh, dx, dy, dw, dh, rop);
}

}  // namespace

void PlayEmf(const uint8_t* data, size_t size, MetafileCanvas& canvas)
{
    if (!data || size < 88 || LoadLE32(data) != 1)
        return;
    MetafilePlayer player(canvas);
    const EmfRecord header(data, std::min<size_t>(LoadLE32(data + 4), size));
    const double frameLeft = header.i32(24), frameTop = header.i32(28);
    const double frameRight = header.i32(32), frameBottom = header.i32(36);
    const double deviceW = header.i32(72), deviceH = header.i32(76);
    const double mmW = header.i32(80), mmH = header.i32(84);
    const uint32_t handles = std::min<uint32_t>(LoadLE16(data + 56), kMaxObjects);
    player.objects().resize(handles);

    // Reference pixels per 0.01 mm; the frame (in 0.01 mm) in reference pixels fills the canvas.
    double pxPerUnitX = mmW > 0 && deviceW > 0 ? deviceW / (mmW * 100) : kScreenDpi / 2540;
    double pxPerUnitY = mmH > 0 && deviceH > 0 ? deviceH / (mmH * 100) : kScreenDpi / 2540;
    player.SetReferenceDpi(pxPerUnitX * 2540, pxPerUnitY * 2540);
    double left = frameLeft * pxPerUnitX, top = frameTop * pxPerUnitY;
    double width = (frameRight - frameLeft) * pxPerUnitX, height = (frameBottom - frameTop) * pxPerUnitY;
    if (!(std::fabs(width) > 1e-9) || !(std::fabs(height) > 1e-9)) {
        left = header.i32(8);
        top = header.i32(12);
        width = static_cast<double>(header.i32(16)) - left;
        height = static_cast<double>(header.i32(20)) - top;
    }
    if (!(std::fabs(width) > 1e-9) || !(std::fabs(height) > 1e-9))
        return;
    const double sx = canvas.width() / width, sy = canvas.height() / height;
    player.SetDeviceMapping(sx, sy, -left * sx, -top * sy);

    size_t at = 0;
    while (at + 8 <= size) {
        const uint32_t type = LoadLE32(data + at);
        const uint32_t recordSize = LoadLE32(data + at + 4);
        if (recordSize < 8 || recordSize % 4 != 0 || recordSize > size - at)
            break;
        const EmfRecord r(data + at, recordSize);
        at += recordSize;
        DcState& s = player.dc();
        switch (type) {
        case 14: return;  // end of file
        case 2:
        case 85:
            player.PolyBezier(EmfPoints(r, 28, r.u32(24), type == 85), false);
            break;
        case 5:
        case 88:
            player.PolyBezier(EmfPoints(r, 28, r.u32(24), type == 88), true);
            break;
        case 3:
        case 86:
            player.Shape(EmfPoints(r, 28, r.u32(24), type == 86), true, true);
            break;
        case 4:
        case 87:
            player.Shape(EmfPoints(r, 28, r.u32(24), type == 87), false, false);
            break;
        case 6:
        case 89:
            player.PolylineTo(EmfPoints(r, 28, r.u32(24), type == 89));
            break;
        case 7:
        case 8:
        case 90:
        case 91: {
            const bool small = type >= 90;
            const size_t polygons = r.u32(24);
            if (!r.has(32, polygons * 4))
                break;
            size_t point = 32 + polygons * 4;
            std::vector<std::vector<MetafilePoint>> all;
            for (size_t k = 0; k < polygons; ++k) {
                const size_t n = r.u32(32 + 4 * k);
                all.push_back(EmfPoints(r, point, n, small));
                if (all.back().size() < n)
                    break;
                point += n * (small ? 4 : 8);
            }
            if (type == 8 || type == 91)
                player.PolyPolygon(all);
            else
                for (const auto& line : all)
                    player.Shape(line, false, false);
            break;
        }
        case 9: s.windowW = r.i32(8); s.windowH = r.i32(12); break;
        case 10: s.windowX = r.i32(8); s.windowY = r.i32(12); break;
        case 11: s.viewW = r.i32(8); s.viewH = r.i32(12); break;
        case 12: s.viewX = r.i32(8); s.viewY = r.i32(12); break;
        case 15: player.SetPixel(r.i32(8), r.i32(12), ColourRef(r.u32(16))); break;
        case 17: s.mapMode = r.u32(8); break;
        case 18: s.backgroundMode = r.u32(8); break;
        case 19: s.fillMode = r.u32(8); break;
        case 22: s.textAlign = r.u32(8); break;
        case 24: s.text = ColourRef(r.u32(8)); break;
        case 25: s.background = ColourRef(r.u32(8)); break;
        case 27: player.MoveTo(r.i32(8), r.i32(12)); break;
        case 30: player.IntersectClip(r.i32(8), r.i32(12), r.i32(16), r.i32(20)); break;
        case 33: player.SaveDc(); break;
        case 34: player.RestoreDc(r.i32(8)); break;
        case 35:
        case 36: {
            const double m[6] = {r.f32(8), r.f32(12), r.f32(16), r.f32(20), r.f32(24), r.f32(28)};
            const uint32_t mode = type == 35 ? 4 : r.u32(32);
            if (mode == 1) {
                const double identity[6] = {1, 0, 0, 1, 0, 0};
                std::copy(identity, identity + 6, s.world);
                break;
            }
            if (!ValidTransform(m))
                break;
            double result[6];
            const double* a = m;        // applied first for left multiplication
            const double* b = s.world;
            if (mode == 3)
                std::swap(a, b);
            if (mode == 4) {
                std::copy(m, m + 6, result);
            } else {
                result[0] = a[0] * b[0] + a[1] * b[2];
                result[1] = a[0] * b[1] + a[1] * b[3];
                result[2] = a[2] * b[0] + a[3] * b[2];
                result[3] = a[2] * b[1] + a[3] * b[3];
                result[4] = a[4] * b[0] + a[5] * b[2] + b[4];
                result[5] = a[4] * b[1] + a[5] * b[3] + b[5];
            }
            if (ValidTransform(result))
                std::copy(result, result + 6, s.world);
            break;
        }
        case 37: {
            const uint32_t index = r.u32(8);
            if (index & 0x80000000u)
                player.Select(StockObject(index & 0x7FFFFFFFu));
            else if (index < player.objects().size())
                player.Select(player.objects()[index]);
            break;
        }
        case 38:
        case 39:
        case 82:
        case 95: {
            const uint32_t index = r.u32(8);
            if (index >= player.objects().size()) {
                if (index >= kMaxObjects)
                    break;
                player.objects().resize(index + 1);
            }
            GdiObject object;
            if (type == 38) {
                object.kind = ObjectKind::kPen;
                object.pen.style = r.u32(12);
                object.pen.width = r.i32(16);
                object.pen.colour = ColourRef(r.u32(24));
            } else if (type == 95) {
                object.kind = ObjectKind::kPen;
                object.pen.style = r.u32(28);
                object.pen.width = r.u32(32) & 0x7FFFFFFF;
                object.pen.colour = ColourRef(r.u32(40));
                if (r.u32(36) == kBrushNull)
                    object.pen.style = kPenNull;
            } else if (type == 39) {
                object.kind = ObjectKind::kBrush;
                const uint32_t style = r.u32(12);
                object.brush.style = style == kBrushNull ? kBrushNull : kBrushSolid;
                object.brush.colour = ColourRef(r.u32(16));
            } else {
                object.kind = ObjectKind::kFont;
                object.font.height = r.i32(12);
                object.font.escapement = r.i32(20);
                object.font.weight = r.i32(28);
                object.font.italic = r.has(32, 1) && *r.at(32) != 0;
                for (size_t i = 0; i < 32 && r.has(40 + 2 * i, 2); ++i) {
                    const char16_t c = static_cast<char16_t>(LoadLE16(r.at(40 + 2 * i)));
                    if (!c)
                        break;
                    object.font.face.push_back(c);
                }
            }
            player.objects()[index] = object;
            break;
        }
        case 40: {
            const uint32_t index = r.u32(8);
            if (index < player.objects().size())
                player.objects()[index] = GdiObject{};
            break;
        }
        case 42: player.Ellipse(r.i32(8), r.i32(12), r.i32(16), r.i32(20)); break;
        case 43: player.Rectangle(r.i32(8), r.i32(12), r.i32(16), r.i32(20)); break;
        case 44: player.RoundRect(r.i32(8), r.i32(12), r.i32(16), r.i32(20), r.i32(24), r.i32(28)); break;
        case 45:
        case 46:
        case 47:
        case 55:
            player.Arc(type == 46 ? 1 : type == 47 ? 2 : 0, r.i32(8), r.i32(12), r.i32(16), r.i32(20), r.i32(24),
                       r.i32(28), r.i32(32), r.i32(36));
            break;
        case 54: player.LineTo(r.i32(8), r.i32(12)); break;
        case 59: player.BeginPath(); break;
        case 60: player.EndPath(); break;
        case 61: player.CloseFigure(); break;
        case 62: player.DrawPath(true, false); break;
        case 63: player.DrawPath(true, true); break;
        case 64: player.DrawPath(false, true); break;
        case 68: player.BeginPath(); player.EndPath(); break;
        case 76:
        case 77: {
            const double dx = r.i32(24), dy = r.i32(28), dw = r.i32(32), dh = r.i32(36);
            const uint32_t rop = r.u32(40);
            const size_t cbBmi = r.u32(88);
            if (cbBmi == 0) {
                player.PatternBlt(dx, dy, dw, dh, rop);
                break;
            }
            const double sw = type == 77 ? r.i32(100) : dw, sh = type == 77 ? r.i32(104) : dh;
            PlayEmfBitmap(player, r, r.u32(84), cbBmi, r.u32(92), r.u32(96), r.i32(44), r.i32(48), sw, sh, dx, dy, dw,
                          dh, rop);
            break;
        }
        case 81:
            PlayEmfBitmap(player, r, r.u32(48), r.u32(52), r.u32(56), r.u32(60), r.i32(32), r.i32(36), r.i32(40),
                          r.i32(44), r.i32(24), r.i32(28), r.i32(72), r.i32(76), r.u32(68));
            break;
        case 83:
        case 84: {
            const double x = r.i32(36), y = r.i32(40);
            const size_t n = std::min<size_t>(r.u32(44), 1u << 16);
            const size_t offString = r.u32(48);
            const uint32_t options = r.u32(52);
            const size_t offDx = r.u32(72);
            const size_t unit = type == 84 ? 2 : 1;
            if (!r.has(offString, n * unit))
                break;
            std::u16string text;
            for (size_t i = 0; i < n; ++i)
                text.push_back(unit == 2 ? static_cast<char16_t>(LoadLE16(r.at(offString + 2 * i)))
                                         : static_cast<char16_t>(*r.at(offString + i)));
            std::vector<double> advances;
            if (offDx != 0 && r.has(offDx, n * 4))
                for (size_t i = 0; i < n; ++i)
                    advances.push_back(r.i32(offDx + 4 * i));
            if ((options & 0x0002) && s.backgroundMode != 0) {
                const Brush saved = s.brush;
                const Pen savedPen = s.pen;
                s.brush = Brush{kBrushSolid, s.background};
                s.pen.style = kPenNull;
                player.Rectangle(r.i32(56), r.i32(60), r.i32(64), r.i32(68));
                s.brush = saved;
                s.pen = savedPen;
            }
            player.Text(x, y, text, advances);
            break;
        }
        default:
            break;  // comments, escapes, palettes, colour management and the rest
        }
    }
}
