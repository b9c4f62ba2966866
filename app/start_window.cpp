#include "app/start_window.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/algorithm_thread.h"
#include "core/colour.h"
#include "ui/resource_manager.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// A sprite that repaints itself every frame from the render thread's clock.
class AnimatedSprite : public CMessageSprite {
public:
    bool CanFocus() override { return false; }
    bool Draw(DWORD now) override
    {
        if (!backBuffer.data)
            return false;
        Paint(now);
        RECT whole{0, 0, 0, 0};
        InvalidateRect(&whole, 1);
        redrawAgain = 1;
        return true;
    }

protected:
    virtual void Paint(DWORD now) = 0;
    void Put(int x, int y, int b, int g, int r, int a)
    {
        uint8_t* p = Bgra8PixelAddress(&backBuffer, x, y);
        p[0] = static_cast<uint8_t>(b);
        p[1] = static_cast<uint8_t>(g);
        p[2] = static_cast<uint8_t>(r);
        p[3] = static_cast<uint8_t>(a);
    }
};

// The backdrop: a vertical gradient drawn once.
class Backdrop : public CMessageSprite {
public:
    bool CanFocus() override { return false; }
    bool Draw(DWORD) override
    {
        if (!dirty.load() || !backBuffer.data)
            return false;
        for (int y = 0; y < backBuffer.height; ++y) {
            const int shade = 24 + 40 * y / std::max(backBuffer.height, 1);
            for (int x = 0; x < backBuffer.width; ++x) {
                uint8_t* p = Bgra8PixelAddress(&backBuffer, x, y);
                p[0] = static_cast<uint8_t>(shade + 18);
                p[1] = static_cast<uint8_t>(shade + 6);
                p[2] = static_cast<uint8_t>(shade);
                p[3] = 255;
            }
        }
        RECT whole{0, 0, 0, 0};
        InvalidateRect(&whole, 1);
        return true;
    }
};

// A rounded tile whose colour and opacity pulse with its own phase.
class PulsingTile : public AnimatedSprite {
public:
    explicit PulsingTile(double phase) : phase_(phase) {}

protected:
    void Paint(DWORD now) override
    {
        const double t = now / 1000.0 * 2 * kPi / 3 + phase_;
        const int r = static_cast<int>(128 + 120 * std::sin(t));
        const int g = static_cast<int>(128 + 120 * std::sin(t + 2.1));
        const int b = static_cast<int>(128 + 120 * std::sin(t + 4.2));
        const int w = backBuffer.width, h = backBuffer.height;
        const int radius = std::min(w, h) / 6;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const int dx = std::max({radius - x, x - (w - 1 - radius), 0});
                const int dy = std::max({radius - y, y - (h - 1 - radius), 0});
                const bool inside = dx * dx + dy * dy <= radius * radius;
                Put(x, y, b, g, r, inside ? 255 : 0);
            }
        opacity = static_cast<int32_t>(150 + 105 * std::sin(t * 0.5));
    }

private:
    double phase_;
};

// A light bar sweeping across a dark track: the busy look while the engine starts.
class SweepBar : public AnimatedSprite {
protected:
    void Paint(DWORD now) override
    {
        const int w = backBuffer.width, h = backBuffer.height;
        const int centre = static_cast<int>((now / 4) % static_cast<DWORD>(w + 120)) - 60;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const int d = std::abs(x - centre);
                const int light = d < 60 ? 255 - d * 3 : 60;
                Put(x, y, light, light * 3 / 4, light / 3, 255);
            }
    }
};

}  // namespace

StartWindow::StartWindow(const RenderWindowOptions& options) : CRenderWindow(options) {}

StartWindow::~StartWindow()
{
    // The scene goes before the window's own parts, and never in the middle of a frame.
    std::lock_guard<std::recursive_mutex> guard(frameLock);
    while (!scene_.empty())
        scene_.pop_back();  // children before the backdrop that holds them
}

bool StartWindow::OnInitDialog()
{
    if (!CRenderWindow::OnInitDialog())
        return false;
    if (const char16_t* title = Resources.Text(u"title"))
        host().SetTitle(title);
    // A backdrop at the top level with the animated sprites as its children.
    auto add = [this](std::unique_ptr<CSprite> sprite, CSprite* parent, RECT rect) {
        if (!sprite->Create(parent, parent ? nullptr : this, 0, &rect, 1))
            return false;
        if (parent)
            parent->AddChild(sprite.get());
        else
            AddTopLevel(sprite.get());
        scene_.push_back(std::move(sprite));
        return true;
    };
    bool ok = add(std::make_unique<Backdrop>(), nullptr, {0, 0, 100, 100});
    for (int i = 0; ok && i < 3; ++i)
        ok = add(std::make_unique<PulsingTile>(i * 2 * kPi / 3), scene_[0].get(), {0, 0, 10, 10});
    ok = ok && add(std::make_unique<SweepBar>(), scene_[0].get(), {0, 0, 10, 10});
    if (!ok)
        return false;
    host().SetTimer(kDeferredStartTimerId, 100);
    ready = 1;
    return true;
}

void StartWindow::Layout(int width, int height)
{
    CRenderWindow::Layout(width, height);
    if (scene_.size() < 5)
        return;
    scene_[0]->SetRect(0, 0, width, height);
    const int side = std::max(std::min(width, height) / 5, 16);
    const int gap = side / 4;
    const int left = (width - 3 * side - 2 * gap) / 2;
    const int top = (height - side) / 2 - side / 3;
    for (int i = 0; i < 3; ++i)
        scene_[1 + i]->SetRect(left + i * (side + gap), top, side, side);
    scene_[4]->SetRect(left, top + side + gap, 3 * side + 2 * gap, std::max(side / 8, 4));
}

void StartWindow::OnTimer(UINT id)
{
    if (id != kDeferredStartTimerId)
        return;
    host().KillTimer(kDeferredStartTimerId);
    BuildGammaTables();
    engineStarted = AlgorithmThread.Start();
    if (!engineStarted)
        std::fprintf(stderr, "Dorvantis Pro: the algorithm thread could not be started\n");
}

