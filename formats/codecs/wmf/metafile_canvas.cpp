#include "formats/codecs/wmf/metafile_canvas.h"

#include <algorithm>
#include <cstring>
#include <atomic>
#include <cmath>
#include <vector>

namespace {

std::atomic<MetafileTextRenderer*> g_textRenderer{nullptr};

// Largest coordinate we rasterise; metafile values beyond it are clamped first so that no double
// to integer conversion can overflow.
constexpr double kCoordinateLimit = 1e7;

double Clamp(double v)
{
    if (!std::isfinite(v))
        return 0;
    return std::clamp(v, -kCoordinateLimit, kCoordinateLimit);
}

}  // namespace

void SetMetafileTextRenderer(MetafileTextRenderer* renderer)
{
    g_textRenderer.store(renderer);
}

MetafileTextRenderer* GetMetafileTextRenderer()
{
    return g_textRenderer.load();
}

MetafileCanvas::MetafileCanvas(PixelBuffer* target, size_t inputBytes)
    : target_(target),
      budget_(static_cast<int64_t>(std::min<uint64_t>(64, 2 + inputBytes / 256)) * target->width * target->height +
              static_cast<int64_t>(std::min<uint64_t>(64'000'000, 4096 * static_cast<uint64_t>(inputBytes))))
{
    ResetClip();
}

bool MetafileCanvas::Spend(int64_t work)
{
    budget_ -= std::max<int64_t>(work, 1);
    return budget_ > 0;
}

void MetafileCanvas::ResetClip()
{
    clipLeft_ = 0;
    clipTop_ = 0;
    clipRight_ = target_->width;
    clipBottom_ = target_->height;
}

void MetafileCanvas::SetClip(double left, double top, double right, double bottom)
{
    auto round = [](double v) { return static_cast<int32_t>(std::floor(Clamp(v) + 0.5)); };
    clipLeft_ = std::clamp(round(std::min(left, right)), 0, target_->width);
    clipRight_ = std::clamp(round(std::max(left, right)), 0, target_->width);
    clipTop_ = std::clamp(round(std::min(top, bottom)), 0, target_->height);
    clipBottom_ = std::clamp(round(std::max(top, bottom)), 0, target_->height);
}

void MetafileCanvas::Clear(MetafileColour c)
{
    if (target_->width <= 0 || target_->height <= 0)
        return;
    const uint8_t pixel[4] = {c.blue, c.green, c.red, 255};
    // One row is filled pixel by pixel, the others copied from it.
    uint8_t* first = Bgra8PixelAddress(target_, 0, 0);
    for (int32_t x = 0; x < target_->width; ++x)
        std::memcpy(first + 4 * static_cast<size_t>(x), pixel, 4);
    for (int32_t y = 1; y < target_->height; ++y)
        std::memcpy(Bgra8PixelAddress(target_, 0, y), first, 4 * static_cast<size_t>(target_->width));
}

void MetafileCanvas::Plot(int32_t x, int32_t y, MetafileColour c)
{
    if (x < clipLeft_ || x >= clipRight_ || y < clipTop_ || y >= clipBottom_)
        return;
    uint8_t* p = Bgra8PixelAddress(target_, x, y);
    p[0] = c.blue;
    p[1] = c.green;
    p[2] = c.red;
    p[3] = 255;
}

void MetafileCanvas::SetPixel(int32_t x, int32_t y, MetafileColour colour)
{
    Plot(x, y, colour);
}

void MetafileCanvas::FillSpan(int32_t y, int32_t x0, int32_t x1, MetafileColour c)
{
    if (y < clipTop_ || y >= clipBottom_)
        return;
    x0 = std::max(x0, clipLeft_);
    x1 = std::min(x1, clipRight_);
    if (x1 <= x0 || !Spend(x1 - x0))
        return;
    for (int32_t x = x0; x < x1; ++x) {
        uint8_t* p = Bgra8PixelAddress(target_, x, y);
        p[0] = c.blue;
        p[1] = c.green;
        p[2] = c.red;
        p[3] = 255;
    }
}

void MetafileCanvas::FillPolygons(const std::vector<std::vector<MetafilePoint>>& polygons, MetafileColour colour,
                                  bool winding)
{
    struct Edge {
        double x0, y0, x1, y1;
        int direction;
    };
    std::vector<Edge> edges;
    double top = kCoordinateLimit, bottom = -kCoordinateLimit;
    for (const auto& polygon : polygons) {
        const size_t n = polygon.size();
        for (size_t i = 0; i < n; ++i) {
            MetafilePoint a{Clamp(polygon[i].x), Clamp(polygon[i].y)};
            MetafilePoint b{Clamp(polygon[(i + 1) % n].x), Clamp(polygon[(i + 1) % n].y)};
            if (a.y == b.y)
                continue;
            const int direction = a.y < b.y ? 1 : -1;
            if (a.y > b.y)
                std::swap(a, b);
            edges.push_back({a.x, a.y, b.x, b.y, direction});
            top = std::min(top, a.y);
            bottom = std::max(bottom, b.y);
        }
    }
    if (edges.empty() || !Spend(static_cast<int64_t>(edges.size())))
        return;
    std::sort(edges.begin(), edges.end(), [](const Edge& l, const Edge& r) { return l.y0 < r.y0; });
    const int32_t yStart = std::max<int32_t>(clipTop_, static_cast<int32_t>(std::floor(top)));
    const int32_t yEnd = std::min<int32_t>(clipBottom_, static_cast<int32_t>(std::ceil(bottom)) + 1);
    std::vector<std::pair<double, int>> crossings;
    std::vector<const Edge*> active;
    size_t nextEdge = 0;
    for (int32_t y = yStart; y < yEnd; ++y) {
        const double sampleY = y + 0.5;
        while (nextEdge < edges.size() && edges[nextEdge].y0 <= sampleY)
            active.push_back(&edges[nextEdge++]);
        active.erase(std::remove_if(active.begin(), active.end(), [&](const Edge* e) { return e->y1 <= sampleY; }),
                     active.end());
        if (!Spend(static_cast<int64_t>(active.size())))
            return;
        crossings.clear();
        for (const Edge* e : active)
            crossings.emplace_back(e->x0 + (sampleY - e->y0) * (e->x1 - e->x0) / (e->y1 - e->y0), e->direction);
        std::sort(crossings.begin(), crossings.end());
        int count = 0;
        for (size_t i = 0; i + 1 < crossings.size(); ++i) {
            count += winding ? crossings[i].second : 1;
            const bool inside = winding ? count != 0 : (count & 1) != 0;
            if (!inside)
                continue;
            // Pixels whose centre lies in [left, right).
            const double left = std::ceil(crossings[i].first - 0.5);
            const double right = std::ceil(crossings[i + 1].first - 0.5);
            FillSpan(y, static_cast<int32_t>(std::max(left, -1.0)),
                     static_cast<int32_t>(std::min(right, static_cast<double>(target_->width) + 1)), colour);
        }
    }
}

// Clips the segment a-b to the rectangle; false when nothing of it is inside.
static bool ClipSegment(MetafilePoint& a, MetafilePoint& b, double left, double top, double right, double bottom)
{
    double t0 = 0, t1 = 1;
    const double dx = b.x - a.x, dy = b.y - a.y;
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {a.x - left, right - a.x, a.y - top, bottom - a.y};
    for (int i = 0; i < 4; ++i) {
        if (p[i] == 0) {
            if (q[i] < 0)
                return false;
            continue;
        }
        const double t = q[i] / p[i];
        if (p[i] < 0)
            t0 = std::max(t0, t);
        else
            t1 = std::min(t1, t);
        if (t0 > t1)
            return false;
    }
    const MetafilePoint start{a.x + t0 * dx, a.y + t0 * dy}, end{a.x + t1 * dx, a.y + t1 * dy};
    a = start;
    b = end;
    return true;
}

void MetafileCanvas::StrokePolyline(const std::vector<MetafilePoint>& input, bool closed, MetafileColour colour,
                                    double width)
{
    std::vector<MetafilePoint> points;
    points.reserve(input.size() + 1);
    for (const MetafilePoint& p : input)
        points.push_back({Clamp(p.x), Clamp(p.y)});
    if (closed && points.size() > 2)
        points.push_back(points.front());
    if (points.empty())
        return;
    if (!(width > 1.5)) {
        // One-pixel lines through the pixel centres, last point excluded as the screen draws them.
        for (size_t i = 0; i + 1 < points.size(); ++i) {
            MetafilePoint a = points[i], b = points[i + 1];
            if (!ClipSegment(a, b, -2, -2, target_->width + 2.0, target_->height + 2.0))
                continue;
            const double x0 = std::floor(a.x), y0 = std::floor(a.y);
            const double x1 = std::floor(b.x), y1 = std::floor(b.y);
            const double steps = std::max(std::fabs(x1 - x0), std::fabs(y1 - y0));
            const int64_t n = static_cast<int64_t>(steps);
            if (!Spend(n))
                return;
            for (int64_t k = 0; k < n; ++k) {
                const double t = static_cast<double>(k) / static_cast<double>(n);
                const double x = x0 + (x1 - x0) * t, y = y0 + (y1 - y0) * t;
                if (x < -1 || y < -1 || x > target_->width || y > target_->height)
                    continue;
                Plot(static_cast<int32_t>(std::floor(x + 0.5)), static_cast<int32_t>(std::floor(y + 0.5)), colour);
            }
            if (n == 0)
                Plot(static_cast<int32_t>(x0), static_cast<int32_t>(y0), colour);
        }
        return;
    }
    // No pen is wider than the picture.
    const double half = std::min(width, 2.0 * (target_->width + target_->height)) / 2;
    std::vector<std::vector<MetafilePoint>> pieces(1);
    for (size_t i = 0; i + 1 < points.size(); ++i) {
        const MetafilePoint a = points[i], b = points[i + 1];
        const double dx = b.x - a.x, dy = b.y - a.y;
        const double length = std::hypot(dx, dy);
        if (length > 0) {
            const double nx = -dy / length * half, ny = dx / length * half;
            pieces[0] = {{a.x + nx, a.y + ny}, {b.x + nx, b.y + ny}, {b.x - nx, b.y - ny}, {a.x - nx, a.y - ny}};
            FillPolygons(pieces, colour, true);
        }
    }
    // Round joins and caps.
    const int segments = std::clamp(static_cast<int>(std::min(half * 4, 64.0)), 8, 64);
    for (const MetafilePoint& p : points) {
        pieces[0].clear();
        for (int k = 0; k < segments; ++k) {
            const double t = 2 * M_PI * k / segments;
            pieces[0].push_back({p.x + half * std::cos(t), p.y + half * std::sin(t)});
        }
        FillPolygons(pieces, colour, true);
    }
}

void MetafileCanvas::DrawImage(const PixelBuffer* source, MetafilePoint origin, MetafilePoint xAxis,
                               MetafilePoint yAxis, uint32_t op)
{
    if (!source || !source->data || source->width <= 0 || source->height <= 0)
        return;
    // Inverse of the affine map from source unit square to the device parallelogram.
    const double a = xAxis.x, b = yAxis.x, c = xAxis.y, d = yAxis.y;
    const double det = a * d - b * c;
    if (!std::isfinite(det) || std::fabs(det) < 1e-9)
        return;
    double minX = origin.x, maxX = origin.x, minY = origin.y, maxY = origin.y;
    for (const MetafilePoint& corner : {MetafilePoint{origin.x + a, origin.y + c}, MetafilePoint{origin.x + b, origin.y + d},
                                        MetafilePoint{origin.x + a + b, origin.y + c + d}}) {
        minX = std::min(minX, corner.x);
        maxX = std::max(maxX, corner.x);
        minY = std::min(minY, corner.y);
        maxY = std::max(maxY, corner.y);
    }
    const int32_t x0 = std::max<int32_t>(clipLeft_, static_cast<int32_t>(std::floor(Clamp(minX))));
    const int32_t x1 = std::min<int32_t>(clipRight_, static_cast<int32_t>(std::ceil(Clamp(maxX))));
    const int32_t y0 = std::max<int32_t>(clipTop_, static_cast<int32_t>(std::floor(Clamp(minY))));
    const int32_t y1 = std::min<int32_t>(clipBottom_, static_cast<int32_t>(std::ceil(Clamp(maxY))));
    if (x1 <= x0 || y1 <= y0 || !Spend(static_cast<int64_t>(x1 - x0) * (y1 - y0)))
        return;
    // The raster operation is chosen once, outside the pixel loop.
    const auto stretch = [&](auto combine, bool copies) {
        if (b == 0 && c == 0) {
            // An unrotated stretch (every StretchDIBits without a rotating world transform): u
            // depends on x alone and v on y alone, so each column's and row's source index is found
            // once. The expressions are those of the general path with the zero terms dropped,
            // which leaves every result bit for bit the same.
            std::vector<int32_t> columnIndex(static_cast<size_t>(x1 - x0));
            int32_t* columns = columnIndex.data();
            const size_t count = columnIndex.size();
            for (int32_t x = x0; x < x1; ++x) {
                const double u = (d * (x + 0.5 - origin.x)) / det;
                columns[x - x0] =
                    u < 0 || u >= 1 ? -1 : std::min(source->width - 1, static_cast<int32_t>(u * source->width));
            }
            // u is linear in x, so the columns inside the source are one run.
            size_t first = 0, end = count;
            while (first < end && columns[first] < 0)
                ++first;
            while (end > first && columns[end - 1] < 0)
                --end;
            // A plain copy gives rows of the same source row the same pixels: the first is drawn,
            // the others copied from it.
            const uint8_t* drawnRow = nullptr;
            int32_t drawnSource = -1;
            for (int32_t y = y0; y < y1 && first < end; ++y) {
                const double v = (a * (y + 0.5 - origin.y)) / det;
                if (v < 0 || v >= 1)
                    continue;
                const int32_t sy = std::min(source->height - 1, static_cast<int32_t>(v * source->height));
                uint8_t* t = Bgra8PixelAddress(target_, x0, y);
                if (copies && sy == drawnSource) {
                    std::memcpy(t + 4 * first, drawnRow + 4 * first, 4 * (end - first));
                    continue;
                }
                const uint8_t* sourceRow = Bgra8PixelAddress(source, 0, sy);
                for (size_t i = first; i < end; ++i) {
                    const uint8_t* sp = sourceRow + 4 * static_cast<size_t>(columns[i]);
                    uint8_t* tp = t + 4 * i;
                    tp[0] = combine(tp[0], sp[0]);
                    tp[1] = combine(tp[1], sp[1]);
                    tp[2] = combine(tp[2], sp[2]);
                    tp[3] = 255;
                }
                drawnRow = t;
                drawnSource = sy;
            }
            return;
        }
        for (int32_t y = y0; y < y1; ++y)
            for (int32_t x = x0; x < x1; ++x) {
                const double px = x + 0.5 - origin.x, py = y + 0.5 - origin.y;
                const double u = (d * px - b * py) / det, v = (-c * px + a * py) / det;
                if (u < 0 || u >= 1 || v < 0 || v >= 1)
                    continue;
                const int32_t sx = std::min(source->width - 1, static_cast<int32_t>(u * source->width));
                const int32_t sy = std::min(source->height - 1, static_cast<int32_t>(v * source->height));
                const uint8_t* sp = Bgra8PixelAddress(source, sx, sy);
                uint8_t* tp = Bgra8PixelAddress(target_, x, y);
                tp[0] = combine(tp[0], sp[0]);
                tp[1] = combine(tp[1], sp[1]);
                tp[2] = combine(tp[2], sp[2]);
                tp[3] = 255;
            }
    };
    switch (op) {
    case 0x8800C6: stretch([](uint8_t t, uint8_t s) { return static_cast<uint8_t>(t & s); }, false); break;
    case 0xEE0086: stretch([](uint8_t t, uint8_t s) { return static_cast<uint8_t>(t | s); }, false); break;
    case 0x660046: stretch([](uint8_t t, uint8_t s) { return static_cast<uint8_t>(t ^ s); }, false); break;
    default: stretch([](uint8_t, uint8_t s) { return s; }, true); break;
    }
}

void MetafileCanvas::DrawText(const MetafileTextRun& run)
{
    if (run.text.empty())
        return;
    if (MetafileTextRenderer* renderer = GetMetafileTextRenderer())
        if (renderer->DrawText(target_, run, clipLeft_, clipTop_, clipRight_, clipBottom_))
            return;
    // Fallback: one box per visible character, on the baseline, the width of an average glyph.
    const double h = std::clamp(std::fabs(run.height), 1.0, 4096.0);
    double total = 0;
    std::vector<double> advance(run.text.size());
    for (size_t i = 0; i < run.text.size(); ++i) {
        advance[i] = i < run.advances.size() && run.advances[i] > 0 ? run.advances[i] : h * 0.55;
        total += advance[i];
    }
    double x = run.origin.x;
    const uint32_t horizontal = run.alignment & 6;
    if (horizontal == 6)
        x -= total / 2;
    else if (horizontal == 2)
        x -= total;
    double baseline = run.origin.y;
    const uint32_t vertical = run.alignment & 24;
    if (vertical == 0)
        baseline += h * 0.8;  // top alignment: the reference point is the top of the cell
    else if (vertical == 8)
        baseline -= h * 0.2;
    std::vector<std::vector<MetafilePoint>> box(1);
    if (run.opaque) {
        box[0] = {{x, baseline - h * 0.8}, {x + total, baseline - h * 0.8}, {x + total, baseline + h * 0.2},
                  {x, baseline + h * 0.2}};
        FillPolygons(box, run.background, true);
    }
    for (size_t i = 0; i < run.text.size(); ++i) {
        const char16_t ch = run.text[i];
        if (ch > u' ') {
            const double left = x + advance[i] * 0.1, right = x + advance[i] * 0.9;
            box[0] = {{left, baseline - h * 0.7}, {right, baseline - h * 0.7}, {right, baseline}, {left, baseline}};
            FillPolygons(box, run.colour, true);
        }
        x += advance[i];
    }
}
