#include "dialogs/curve_box.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "algorithms/tone/tone_lut.h"
#include "app/contracts/command_ids.h"
#include "core/colour.h"
#include "core/parallel_rows.h"
#include "ui/input_router.h"
#include "ui/render_window.h"
#include "ui/sprite_message.h"

namespace {

// The cursor offered where a click inserts a point.
constexpr int kInsertCursor = IDC_CROSS;

void CurveBoxPutPixel(PixelBuffer* image, int x, int y, uint32_t bgra)
{
    if (x < 0 || y < 0 || x >= image->width || y >= image->height)
        return;
    uint8_t* p = Bgra8PixelAddress(image, x, y);
    p[0] = static_cast<uint8_t>(bgra);
    p[1] = static_cast<uint8_t>(bgra >> 8);
    p[2] = static_cast<uint8_t>(bgra >> 16);
    p[3] = static_cast<uint8_t>(bgra >> 24);
}

uint32_t Grey(int level)
{
    const uint32_t g = static_cast<uint32_t>(std::clamp(level, 0, 255));
    return 0xFF000000u | g << 16 | g << 8 | g;
}

bool CurveBoxInside(const RECT& r, POINT p)
{
    return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
}

RECT Inflated(const RECT& r, int by)
{
    return {r.left - by, r.top - by, r.right + by, r.bottom + by};
}

double SrgbEncode(double c)
{
    return c < 0.0031308 ? 12.92 * c : 1.055 * std::pow(c, 1.0 / 2.4) - 0.055;
}

double SrgbDecode(double x)
{
    return x < 0.0404499 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
}

// Difference quotient of a Hermite slope; points sharing an x contribute a flat slope instead of
// an infinite one.
double Quotient(double dy, double dx)
{
    return dx == 0 ? 0.0 : dy / dx;
}

}  // namespace

CCurveBox::CCurveBox() : table_(kCurveBoxTableSize, 0)
{
    flags = 3;
}

RECT CCurveBox::PlotRect() const
{
    return {12, 7, Width() - 8, Height() - 13};
}

void CCurveBox::ValueLimits(int* lo, int* hi) const
{
    if (valueRange_ == 1)
        *lo = 0, *hi = 255;
    else if (valueRange_ == 3)
        *lo = rangeMin_, *hi = rangeMax_;
    else
        *lo = 0, *hi = 65535;
}

void CCurveBox::PositionToValues(POINT point, int* x, int* y) const
{
    const RECT plot = PlotRect();
    int lo = 0, hi = 0;
    ValueLimits(&lo, &hi);
    const int64_t w = std::max<int64_t>(1, plot.right - plot.left);
    const int64_t h = std::max<int64_t>(1, plot.bottom - plot.top);
    int64_t vx = lo + ((point.x - plot.left) * int64_t{hi - lo} + w / 2) / w;
    int64_t vy = lo + ((plot.bottom - point.y) * int64_t{hi - lo} + h / 2) / h;
    vx = std::clamp<int64_t>(vx, lo, hi);
    vy = std::clamp<int64_t>(vy, lo, hi);
    if (bitMode_ == 1) {
        vx = SrgbDecodeTable[std::clamp<int64_t>(vx, 0, 255)];
        vy = SrgbDecodeTable[std::clamp<int64_t>(vy, 0, 255)];
    }
    *x = static_cast<int>(vx);
    *y = static_cast<int>(vy);
}

POINT CCurveBox::ValuesToPosition(int x, int y) const
{
    const RECT plot = PlotRect();
    int lo = 0, hi = 0;
    ValueLimits(&lo, &hi);
    int64_t vx = x, vy = y;
    if (bitMode_ == 1) {
        vx = SrgbEncodeTable[std::clamp(x, 0, 65535)];
        vy = SrgbEncodeTable[std::clamp(y, 0, 65535)];
    }
    const int64_t span = std::max(1, hi - lo);
    return {static_cast<int32_t>(plot.left + (vx - lo) * (plot.right - plot.left) / span),
            static_cast<int32_t>(plot.bottom - (vy - lo) * (plot.bottom - plot.top) / span)};
}

void CCurveBox::BuildLut(bool lockBox)
{
    std::unique_lock<std::recursive_mutex> guard(lock, std::defer_lock);
    if (lockBox)
        guard.lock();
    table_.assign(kCurveBoxTableSize, 0);
    std::vector<CurveBoxPoint> sorted(points_);
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const CurveBoxPoint& a, const CurveBoxPoint& b) { return a.x < b.x; });
    if (sorted.size() >= 2) {
        if (bitMode_ == 1) {
            Build8Bit(sorted);
        } else {
            std::vector<CurvePoint> xy;
            for (const CurveBoxPoint& p : sorted)
                xy.push_back({p.x, p.y});
            BuildCurveTable(xy.data(), static_cast<int>(xy.size()), smooth_ != 0, table_.data());
        }
    }
    if (lockBox)
        dirty = 1;
}

void CCurveBox::Build8Bit(const std::vector<CurveBoxPoint>& sorted)
{
    const int n = static_cast<int>(sorted.size());
    std::vector<double> X(n), Y(n), slope(n, 1.0);
    for (int i = 0; i < n; ++i) {
        X[i] = SrgbEncodeTable[std::clamp(sorted[i].x, 0, 65535)];
        Y[i] = SrgbEncodeTable[std::clamp(sorted[i].y, 0, 65535)];
    }
    double curve[256] = {};
    if (smooth_ && n > 2) {
        auto d = [&](int a, int b) { return Quotient(Y[b] - Y[a], X[b] - X[a]); };
        slope[0] = 1.5 * d(0, 1) - 0.5 * d(0, 2);
        slope[n - 1] = 1.5 * d(n - 2, n - 1) - 0.5 * d(n - 3, n - 1);
        for (int i = 1; i < n - 1; ++i)
            slope[i] = d(i - 1, i + 1);
        for (int i = 0; i + 1 < n; ++i) {
            const double x0 = X[i], x1 = X[i + 1], y0 = Y[i], y1 = Y[i + 1];
            if (x0 == x1)
                continue;  // points on one code: nothing lies between them
            for (int j = static_cast<int>(x0); j < static_cast<int>(x1); ++j) {
                const double a = (j - x1) / (x0 - x1);
                const double b = (j - x0) / (x1 - x0);
                curve[j] = (2 * (j - x0) / (x1 - x0) + 1) * a * a * y0 + a * a * (j - x0) * slope[i] +
                           (2 * (j - x1) / (x0 - x1) + 1) * b * b * y1 + b * b * (j - x1) * slope[i + 1];
            }
        }
        for (int i = 0; i < n; ++i)
            curve[static_cast<int>(X[i])] = Y[i];
        for (int j = static_cast<int>(X[n - 1]); j < 256; ++j)
            curve[j] = Y[n - 1];
    } else {
        for (int j = static_cast<int>(X[n - 1]); j < 256; ++j)
            curve[j] = 255;
        for (int i = 0; i + 1 < n; ++i) {
            if (X[i] == X[i + 1]) {
                // Nothing to interpolate on one code: it takes the later point's level, as in the
                // spline where each point's code holds its own level.
                curve[static_cast<int>(X[i])] = Y[i + 1];
                continue;
            }
            for (int j = static_cast<int>(X[i]); j <= static_cast<int>(X[i + 1]); ++j) {
                const double c = (j - X[i]) / (X[i + 1] - X[i]);
                curve[j] = (1 - c) * Y[i] + c * Y[i + 1];
            }
        }
    }
    for (int i = 0; i < n; ++i)
        for (CurveBoxPoint& p : points_)
            if (p.x == sorted[i].x && p.y == sorted[i].y)
                p.slope = slope[i];
    for (int j = 0; j < kCurveBoxTableSize; ++j) {
        const double P = SrgbEncode(j / 65535.0) * 256.0;
        // The top input lands on code 256 or just below it, by the rounding of the encoding: either
        // way it takes the last code and never reads past the curve.
        const int k = std::min(static_cast<int>(P), 255);
        const double v = k < 255 ? (1 - (P - k)) * curve[k] + (P - k) * curve[k + 1] : curve[255];
        const double out = std::trunc(SrgbDecode(v / 255.0) * 65535.0 + 0.5);
        table_[j] = static_cast<uint16_t>(std::clamp(out, 0.0, 65535.0));
    }
}

void CCurveBox::BuildHistograms()
{
    for (auto& h : histograms_)
        std::fill(std::begin(h), std::end(h), 0u);
    if (!source_ || !source_->data)
        return;
    const Bgra16Pixel* px = Bgra16Pixels(source_);
    const int64_t count = static_cast<int64_t>(source_->width) * source_->height;
    // A photo's histograms are counted in bands on the row workers and added up: the dialog opens
    // with them, and one thread over 24 megapixels took most of its opening.
    std::mutex sum;
    ParallelRows(count, int64_t{1} << 18, [&](int64_t first, int64_t end) {
        std::vector<uint32_t> band(4 * 4096, 0u);
        uint32_t* luma = band.data();
        uint32_t* red = luma + 4096;
        uint32_t* green = red + 4096;
        uint32_t* blue = green + 4096;
        for (int64_t i = first; i < end; ++i) {
            const Bgra16Pixel p = px[i];
            ++luma[(6 * p.g + 3 * p.r + p.b) / 160];
            ++red[p.r / 16];
            ++green[p.g / 16];
            ++blue[p.b / 16];
        }
        std::lock_guard<std::mutex> guard(sum);
        for (int h = 0; h < 4; ++h)
            for (int i = 0; i < 4096; ++i)
                histograms_[h][i] += band[static_cast<size_t>(h) * 4096 + static_cast<size_t>(i)];
    });
}

void CCurveBox::MovePoint(int index, POINT point)
{
    if (index < 0 || index >= static_cast<int>(points_.size()))
        return;
    int X = 0, Y = 0;
    PositionToValues(point, &X, &Y);
    Y = std::clamp(Y, 0, 65535);
    const int lower = index > 0 ? points_[index - 1].x + 100 : 0;
    const int upper = index + 1 < static_cast<int>(points_.size()) ? points_[index + 1].x - 100 : 65535;
    const int m = std::max(lower, std::min(X, upper));
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        CurveBoxPoint& p = points_[index];
        switch (p.kind) {
        case kCurvePointHorizontal:
            p.x = m;
            break;
        case kCurvePointVertical:
            p.y = Y;
            break;
        case kCurvePointEnd:
            if (index == 0) {
                if (Y < m)
                    p.x = m, p.y = 0;
                else
                    p.x = 0, p.y = Y;
            } else if (m < Y) {
                p.x = m, p.y = 65535;
            } else {
                p.x = 65535, p.y = Y;
            }
            break;
        case kCurvePointFree:
            p.x = m, p.y = Y;
            break;
        default:
            break;
        }
    }
    BuildLut(true);
}

void CCurveBox::EndEdit()
{
    if (parent)
        PostSpriteMessage(parent, SM_CURVE_CHANGED, 0, 0, this);
}

void CCurveBox::OnMouseMove(POINT point, UINT flags)
{
    int vx = 0, vy = 0;
    PositionToValues(point, &vx, &vy);
    if (dragging_) {
        MovePoint(hover_, point);
        return;
    }
    int found = kCurveHoverNone;
    if (CurveBoxInside(Inflated(PlotRect(), 5), point)) {
        std::lock_guard<std::recursive_mutex> guard(lock);
        for (size_t i = 0; i < points_.size() && found == kCurveHoverNone; ++i)
            if (CurveBoxInside(Inflated(points_[i].marker, 4), point))
                found = static_cast<int>(i);
        if (found == kCurveHoverNone && points_.size() < kCurveBoxMaxPoints) {
            const int limit = bitMode_ == 1 && vx < 30000 ? 400 : 2000;
            if (std::abs(vy - static_cast<int>(table_[vx])) < limit)
                found = kCurveHoverInsert;
        }
    }
    hover_ = found;
    if (window)
        window->SetCursorId(found == kCurveHoverInsert ? kInsertCursor : found >= 0 ? IDC_SIZEALL : IDC_ARROW);
    POINT childPoint{};
    if (CMessageSprite* child = ForwardTarget(point, &childPoint))
        child->OnMouseMove(childPoint, flags);
}

void CCurveBox::OnLButtonDown(POINT point, UINT)
{
    if (dragging_)
        return;
    if (hover_ >= 0 && hover_ < static_cast<int>(points_.size())) {
        dragging_ = 1;
        if (window)
            InputRouterFor(window).CaptureMouse(this);
    } else if (hover_ == kCurveHoverInsert) {
        pressPosition_ = point;
    }
}

void CCurveBox::OnLButtonUp(POINT point, UINT)
{
    if (dragging_) {
        dragging_ = 0;
        if (window)
            InputRouterFor(window).ReleaseMouse(this);
        EndEdit();
        return;
    }
    const POINT press = pressPosition_;
    pressPosition_ = {-1000, -1000};
    if (std::abs(point.x - press.x) > 3 || std::abs(point.y - press.y) > 3 ||
        points_.size() > kCurveBoxMaxPoints - 1)
        return;
    int vx = 0, vy = 0;
    PositionToValues(point, &vx, &vy);
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        auto at = std::find_if(points_.begin(), points_.end(),
                               [&](const CurveBoxPoint& p) { return p.marker.right >= point.x; });
        if (at == points_.end())
            return;
        CurveBoxPoint added;
        added.x = vx;
        added.y = table_[vx];
        added.kind = kCurvePointFree;
        added.slope = 1.0;
        // The pointer rests on the new point: a press without a move grabs it. The index is taken
        // before the insertion, which may move the points elsewhere in memory.
        const int index = static_cast<int>(at - points_.begin());
        points_.insert(at, added);
        hover_ = index;
    }
    BuildLut(true);
}

void CCurveBox::OnRButtonDown(POINT, UINT)
{
    // The hover index may be left over from before the points were replaced.
    if (hover_ < 1 || hover_ >= static_cast<int>(points_.size()) || points_[hover_].kind == kCurvePointEnd)
        return;
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        points_.erase(points_.begin() + hover_);
        hover_ = kCurveHoverNone;
    }
    BuildLut(true);
    EndEdit();
}

void CCurveBox::OnCaptureLost(int)
{
    if (!dragging_)
        return;
    dragging_ = 0;
    EndEdit();
}

void CCurveBox::DrawHistogram()
{
    if (!source_ || !source_->data)
        return;
    const int64_t pixels = static_cast<int64_t>(source_->width) * source_->height;
    if (pixels <= 0)
        return;
    const uint32_t* bins = histograms_[channel_ >= 1 && channel_ <= 3 ? channel_ : 0];
    const RECT plot = PlotRect();
    const int64_t pw = plot.right - plot.left, ph = plot.bottom - plot.top;
    if (pw <= 0 || ph <= 0)
        return;
    int lo = 0, hi = 0;
    ValueLimits(&lo, &hi);
    for (int64_t c = 0; c < pw; ++c) {
        int64_t v0 = lo + c * (hi - lo + 1) / pw, v1 = lo + (c + 1) * (hi - lo + 1) / pw;
        if (bitMode_ == 1) {
            v0 = SrgbDecodeTable[std::clamp<int64_t>(v0, 0, 255)];
            v1 = v1 > 255 ? 65536 : SrgbDecodeTable[std::clamp<int64_t>(v1, 0, 255)];
        }
        const int64_t b0 = std::clamp<int64_t>(v0 / 16, 0, 4095);
        const int64_t b1 = std::clamp<int64_t>(std::max(v1 / 16, b0 + 1), 1, 4096);
        int64_t sum = 0;
        for (int64_t b = b0; b < b1; ++b)
            sum += bins[b];
        // Large images and wide boxes overflow 32 bits here.
        const int64_t height = std::min(ph, sum * ph * pw / (10 * pixels));
        for (int64_t y = 0; y < height; ++y)
            CurveBoxPutPixel(&backBuffer, static_cast<int>(plot.left + c), static_cast<int>(plot.bottom - 1 - y), curveColour_);
    }
}

void CCurveBox::DrawCurve(const uint16_t* curve, uint32_t colour)
{
    const RECT plot = PlotRect();
    const int pw = plot.right - plot.left;
    if (pw <= 0)
        return;
    int lo = 0, hi = 0;
    ValueLimits(&lo, &hi);
    int previousY = 0;
    for (int c = 0; c < pw; ++c) {
        int64_t v = lo + static_cast<int64_t>(c) * (hi - lo) / std::max(1, pw - 1);
        if (bitMode_ == 1)
            v = SrgbDecodeTable[std::clamp<int64_t>(v, 0, 255)];
        v = std::clamp<int64_t>(v, 0, 65535);
        const int y = ValuesToPosition(0, curve[v]).y;
        const int from = c == 0 ? y : std::min(previousY, y), to = c == 0 ? y : std::max(previousY, y);
        for (int yy = from; yy <= to; ++yy)
            CurveBoxPutPixel(&backBuffer, plot.left + c, std::clamp(yy, static_cast<int>(plot.top), static_cast<int>(plot.bottom)),
                     colour);
        previousY = y;
    }
}

void CCurveBox::DrawBackground()
{
    const int w = backBuffer.width, h = backBuffer.height;
    for (int y = 0; y < h; ++y)
        for (int x = 1; x + 1 < w; ++x) {
            uint8_t* p = Bgra8PixelAddress(&backBuffer, x, y);
            const int alpha = p[3];
            for (int k = 0; k < 3; ++k)
                p[k] = static_cast<uint8_t>(p[k] * (255 - alpha) / 255);
            if (alpha == 0)
                p[3] = 255;
        }
}

bool CCurveBox::Draw(DWORD)
{
    if (!dirty.load() || !backBuffer.data)
        return false;
    std::lock_guard<std::recursive_mutex> guard(lock);
    const int w = backBuffer.width, h = backBuffer.height;
    DrawBackground();
    for (int x = 0; x <= w - 6; ++x) {
        CurveBoxPutPixel(&backBuffer, x, 5, 0xFFC8C8C8u);
        CurveBoxPutPixel(&backBuffer, x, h - 1, 0xFFC8C8C8u);
    }
    for (int y = 5; y < h; ++y) {
        CurveBoxPutPixel(&backBuffer, 0, y, 0xFFC8C8C8u);
        CurveBoxPutPixel(&backBuffer, w - 6, y, 0xFFC8C8C8u);
    }
    const RECT plot = PlotRect();
    const int pw = plot.right - plot.left, ph = plot.bottom - plot.top;
    int lo = 0, hi = 0;
    ValueLimits(&lo, &hi);
    auto level = [&](int64_t v) {
        if (valueRange_ == 1)
            return static_cast<int>(v);
        return static_cast<int>(SrgbEncodeTable[std::clamp<int64_t>(v, 0, 65535)]);
    };
    if (ph > 0 && pw > 0) {
        for (int y = 6; y <= h - 19; ++y) {
            const int64_t v = hi - static_cast<int64_t>(std::clamp<int>(y - plot.top, 0, ph)) * (hi - lo) / ph;
            for (int x = 1; x <= 10; ++x)
                CurveBoxPutPixel(&backBuffer, x, y, Grey(level(v)));
        }
        for (int x = 11; x <= w - 7; ++x) {
            const int64_t v = lo + static_cast<int64_t>(std::clamp<int>(x - plot.left, 0, pw)) * (hi - lo) / pw;
            for (int y = h - 11; y <= h - 2; ++y)
                CurveBoxPutPixel(&backBuffer, x, y, Grey(level(v)));
        }
        for (int q = 1; q <= 3; ++q) {
            const int gx = plot.left + pw * q / 4, gy = plot.top + ph * q / 4;
            for (int t = 0; t < std::max(pw, ph); ++t) {
                if (q != 2 && (t & 2))
                    continue;  // the outer lines dashed
                if (t < ph)
                    CurveBoxPutPixel(&backBuffer, gx, plot.top + t, Grey(128));
                if (t < pw)
                    CurveBoxPutPixel(&backBuffer, plot.left + t, gy, Grey(128));
            }
        }
        DrawHistogram();
        if (channelTables_ && channel_ >= 1 && channel_ <= 3) {
            static const uint32_t kOthers[4][4] = {
                {},
                {0, 0xFFF00000u, 0xFF008000u, 0xFF000080u},
                {0, 0xFF800000u, 0xFF00F000u, 0xFF0000C0u},
                {0, 0xFF800000u, 0xFF008000u, 0xFF4040FFu},
            };
            for (int c = 1; c <= 3; ++c)
                if (c != channel_)
                    DrawCurve(channelTables_ + static_cast<size_t>(c) * kCurveBoxTableSize, kOthers[channel_][c]);
            DrawCurve(table_.data(), kOthers[channel_][channel_]);
        } else {
            DrawCurve(table_.data(), 0xFFE6E6E6u);
        }
    }
    for (CurveBoxPoint& p : points_) {
        const POINT centre = ValuesToPosition(p.x, p.y);
        p.marker = {centre.x - 5, centre.y - 5, centre.x + 5, centre.y + 5};
        for (int y = p.marker.top; y < p.marker.bottom; ++y)
            for (int x = p.marker.left; x < p.marker.right; ++x) {
                const bool edge = x == p.marker.left || y == p.marker.top || x == p.marker.right - 1 ||
                                  y == p.marker.bottom - 1;
                if (edge)
                    CurveBoxPutPixel(&backBuffer, x, y, 0xFFE6E6E6u);
                else if (p.kind == kCurvePointEnd)
                    CurveBoxPutPixel(&backBuffer, x, y, 0xFF808080u);
            }
    }
    dirty = 0;
    RECT whole{0, 0, 0, 0};
    InvalidateRect(&whole, 1);
    return true;
}
