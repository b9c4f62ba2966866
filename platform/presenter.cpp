#include "platform/presenter.h"

#include <algorithm>
#include <cstring>

namespace {
// Damage lists longer than this collapse into one bounding rectangle: painting a few extra pixels
// is cheaper than a region of thousands of cells.
constexpr size_t kMaxDamageRects = 256;
}

Presenter::Presenter(std::function<void()> requestPaint) : requestPaint_(std::move(requestPaint)) {}

void Presenter::SetFrameSize(int width, int height)
{
    std::lock_guard<std::mutex> guard(mutex_);
    width = std::max(width, 0);
    height = std::max(height, 0);
    if (width == width_ && height == height_)
        return;
    frame_.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0xFF000000u);
    width_ = width;
    height_ = height;
    damage_.clear();
    damage_.push_back({0, 0, width, height});
}

void Presenter::PutCell(int x, int y, const uint8_t* pixels, int strideBytes, int w, int h)
{
    std::lock_guard<std::mutex> guard(mutex_);
    int sx = 0, sy = 0;
    if (x < 0) { sx = -x; w += x; x = 0; }
    if (y < 0) { sy = -y; h += y; y = 0; }
    w = std::min(w, width_ - x);
    h = std::min(h, height_ - y);
    if (w <= 0 || h <= 0 || !pixels)
        return;
    for (int row = 0; row < h; ++row) {
        const uint8_t* src = pixels + static_cast<size_t>(sy + row) * strideBytes + static_cast<size_t>(sx) * 4;
        uint32_t* dst = frame_.data() + static_cast<size_t>(y + row) * width_ + x;
        std::memcpy(dst, src, static_cast<size_t>(w) * 4);
        for (int i = 0; i < w; ++i)
            dst[i] |= 0xFF000000u;
    }
    const RECT rect{x, y, x + w, y + h};
    if (damage_.size() < kMaxDamageRects) {
        damage_.push_back(rect);
    } else {
        RECT& all = damage_.front();
        for (const RECT& r : damage_) {
            all.left = std::min(all.left, r.left);
            all.top = std::min(all.top, r.top);
            all.right = std::max(all.right, r.right);
            all.bottom = std::max(all.bottom, r.bottom);
        }
        all.left = std::min(all.left, rect.left);
        all.top = std::min(all.top, rect.top);
        all.right = std::max(all.right, rect.right);
        all.bottom = std::max(all.bottom, rect.bottom);
        damage_.erase(damage_.begin() + 1, damage_.end());
    }
}

void Presenter::Commit()
{
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (damage_.empty())
            return;
    }
    if (!paintRequested_.exchange(true) && requestPaint_)
        requestPaint_();
}

void Presenter::Paint(const std::function<void(const uint32_t*, int, int, const std::vector<RECT>&)>& paint,
                      bool wholeFrame)
{
    std::lock_guard<std::mutex> guard(mutex_);
    paintRequested_ = false;
    std::vector<RECT> damage;
    if (wholeFrame)
        damage.push_back({0, 0, width_, height_});
    else
        damage.swap(damage_);
    damage_.clear();
    if (width_ > 0 && height_ > 0 && !damage.empty())
        paint(frame_.data(), width_, height_, damage);
    ++paintCount_;
}

bool Presenter::CopyFrame(PixelBuffer* out) const
{
    std::lock_guard<std::mutex> guard(mutex_);
    if (width_ <= 0 || height_ <= 0 || !AllocBgra8Buffer(out, width_, height_))
        return false;
    std::memcpy(out->data, frame_.data(), frame_.size() * 4);
    return true;
}

int Presenter::FrameWidth() const
{
    std::lock_guard<std::mutex> guard(mutex_);
    return width_;
}

int Presenter::FrameHeight() const
{
    std::lock_guard<std::mutex> guard(mutex_);
    return height_;
}
