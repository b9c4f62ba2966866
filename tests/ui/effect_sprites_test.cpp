// Effect sprites in a headless window with the shipped skin: the grey dim layer, the ripple's
// ring, the after-image's glow and steps, and the keyboard-focus marker, checked against the
// design's formulas computed here the slow way.
#include "ui/effect_sprites.h"

#include <cmath>
#include <vector>

#include "core/resample8.h"
#include "ui/flat_simple_list.h"
#include "ui/popup_sprite.h"
#include "ui/skin_image_loader.h"
#include "widget_test_window.h"

namespace effect_sprites_test {
namespace {

template <typename T>
std::vector<T*> TopLevelOf(CRenderWindow& window)
{
    std::vector<T*> found;
    for (CSprite* sprite : window.TopLevelSnapshot())
        if (auto* typed = dynamic_cast<T*>(sprite))
            found.push_back(typed);
    return found;
}

// A source with every channel varying, alpha included.
void FillPattern(PixelBuffer* image, int w, int h)
{
    ASSERT_TRUE(AllocBgra8Buffer(image, w, h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = Bgra8PixelAddress(image, x, y);
            p[0] = static_cast<uint8_t>(x * 37 + y);
            p[1] = static_cast<uint8_t>(y * 53 + 7 * x);
            p[2] = static_cast<uint8_t>((x + y) * 29);
            p[3] = static_cast<uint8_t>(x % 2 ? 255 : 90 + y);
        }
}

using EffectSpritesTest = WidgetTest;

TEST_F(EffectSpritesTest, GreyBackgroundIsHalfTheWeightedGreyAndDimsTheWindowBehindADialog)
{
    ScopedPixelBuffer source;
    FillPattern(source, 64, 40);
    ColourSprite layer;
    AddChild(background, layer, {0, 0, 70, 45});  // larger than the source: the rest is black
    layer.visible = 0;
    ASSERT_TRUE(MakeGreyBackground(&layer, source));
    for (int y = 0; y < 45; ++y)
        for (int x = 0; x < 70; ++x) {
            int grey = 0;
            if (x < 64 && y < 40) {
                const Bgra s = PixelAt(source, x, y);
                grey = (6 * s.g + 3 * s.r + s.b) / 20;
            }
            const auto g = static_cast<uint8_t>(grey);
            ASSERT_EQ(PixelAt(&layer.backBuffer, x, y), (Bgra{g, g, g, 255})) << x << "," << y;
        }
    ScopedPixelBuffer empty;
    EXPECT_FALSE(MakeGreyBackground(&layer, empty));
    background.RemoveChild(&layer);

    // A dimming dialog: the window behind it turns grey; closing the last popup shows it again.
    ColourSprite patch({30, 60, 200, 255}, false);
    AddChild(background, patch, {0, 0, 50, 50});
    Frame();
    CPopupSprite dialog;
    dialog.flags = dialog.flags.load() | kSpriteDialog;
    dialog.dimBackground = 1;
    AddTopLevel(*window, dialog, {150, 120, 250, 170}, 200);
    window->router.OpenPopup(&dialog);
    EXPECT_EQ(window->rootLayer.visible.load(), 1);
    Frame();
    const uint8_t patchGrey = (6 * 60 + 3 * 200 + 30) / 20;
    const uint8_t backgroundGrey = (6 * 40 + 3 * 40 + 40) / 20;
    EXPECT_EQ(Presented(*window, 10, 10), (Bgra{patchGrey, patchGrey, patchGrey, 255}));
    EXPECT_EQ(Presented(*window, 100, 100), (Bgra{backgroundGrey, backgroundGrey, backgroundGrey, 255}));
    window->router.ClosePopup(&dialog);
    EXPECT_EQ(window->rootLayer.visible.load(), 0);
    Frame();
    EXPECT_EQ(Presented(*window, 100, 100), (Bgra{40, 40, 40, 255}));
    window->ForgetTopLevel(&dialog);
    background.RemoveChild(&patch);
}

TEST_F(EffectSpritesTest, RippleRingGrowsAndFadesAsDesigned)
{
    CClickWave wave;
    const RECT area{0, 0, kClickWaveSide, kClickWaveSide};
    const uint32_t start = clock.now.load();
    ASSERT_TRUE(wave.Create(nullptr, window.get(), 0, &area, kClickWaveZOrder));
    for (uint32_t elapsed : {0u, 1u, 120u, 250u, 499u, 500u}) {
        ASSERT_TRUE(wave.Render(start + elapsed));
        const double t = std::min(1.0, elapsed / 500.0);
        const int m = elapsed >= 500 ? 0 : static_cast<uint8_t>(255 - static_cast<int>(t * 256));
        const double outer = (255 - m) * 90.0 / 256.0 + 10.0;
        // Along a row, a column and a diagonal through the centre (100, 100).
        for (int i = 0; i < kClickWaveSide; ++i)
            for (POINT p : {POINT{i, 100}, POINT{100, i}, POINT{i, i}}) {
                const double d = std::hypot(p.x - 100.0, p.y - 100.0);
                const bool ring = d > outer - 20 && d < outer;
                const Bgra got = PixelAt(&wave.backBuffer, p.x, p.y);
                EXPECT_EQ(got.a, ring ? m >> 2 : 0) << elapsed << " at " << p.x << "," << p.y;
                if (ring) {
                    EXPECT_EQ(got.r, 255);
                }
            }
    }
    // At the start the ring's outer radius is 10: alpha 63 inside it, nothing at 10.
    ASSERT_TRUE(wave.Render(start));
    EXPECT_EQ(PixelAt(&wave.backBuffer, 109, 100).a, 63);
    EXPECT_EQ(PixelAt(&wave.backBuffer, 110, 100).a, 0);

    // Through the window: centred on the point, gone 500 ms later.
    window->ShowClickWave(POINT{150, 100});
    auto waves = TopLevelOf<CClickWave>(*window);
    ASSERT_EQ(waves.size(), 1u);
    const RECT r = waves[0]->rect.Load();
    EXPECT_EQ(r.left, 50);
    EXPECT_EQ(r.top, 0);
    EXPECT_EQ(r.right - r.left, 200);
    EXPECT_EQ(waves[0]->zOrder.load(), kClickWaveZOrder);
    int frames = 0;
    while (!TopLevelOf<CClickWave>(*window).empty() && frames < 50) {
        Frame();
        ++frames;
    }
    EXPECT_EQ(frames, 10);  // 50 ms a frame

    // A click on a list row starts a ripple on the pointer.
    CFlatSimpleList list;
    AddChild(background, list, {10, 10, 210, 110});
    list.AddItem(u"one", nullptr);
    Frame();
    Move(60, 20);
    Click(60, 20);
    waves = TopLevelOf<CClickWave>(*window);
    ASSERT_EQ(waves.size(), 1u);
    const RECT at = waves[0]->rect.Load();
    EXPECT_EQ((at.left + at.right) / 2, 60);
    EXPECT_EQ((at.top + at.bottom) / 2, 20);
    list.clickWave = 0;
    list.SelectRow(-1, false, false);
    Frames(12);
    Click(60, 20);
    EXPECT_TRUE(TopLevelOf<CClickWave>(*window).empty());
    background.RemoveChild(&list);
}

TEST_F(EffectSpritesTest, AfterImageGlowsBlursAndFadesWithinTwelveFrames)
{
    ScopedPixelBuffer source;
    FillPattern(source, 8, 6);
    for (bool opaque : {false, true}) {
        CSFadeEffect effect;
        effect.PrepareGlow(source, opaque);
        const PixelBuffer* glow = effect.glowImage;
        ASSERT_EQ(glow->width, 28);
        ASSERT_EQ(glow->height, 26);
        for (POINT p : {POINT{0, 0}, POINT{9, 9}, POINT{18, 9}, POINT{27, 25}, POINT{10, 16}})
            EXPECT_EQ(PixelAt(glow, p.x, p.y), (Bgra{0, 0, 0, 0})) << p.x << "," << p.y;
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 8; ++x) {
                const Bgra s = PixelAt(source, x, y);
                const auto up = [](uint8_t c) { return static_cast<uint8_t>((3 * c + 255) >> 2); };
                const Bgra want{up(s.b), up(s.g), up(s.r), opaque ? uint8_t{255} : up(s.a)};
                ASSERT_EQ(PixelAt(glow, x + 10, y + 10), want) << x << "," << y;
            }
    }

    // Through the window: a snapshot of the rectangle, 10 px larger on every side.
    Frame();
    const RECT closing{100, 50, 160, 90};
    window->FadeOutRect(&closing, nullptr);
    auto effects = TopLevelOf<CSFadeEffect>(*window);
    ASSERT_EQ(effects.size(), 1u);
    CSFadeEffect* effect = effects[0];
    const RECT r = effect->rect.Load();
    EXPECT_EQ(r.left, 90);
    EXPECT_EQ(r.top, 40);
    EXPECT_EQ(r.right, 170);
    EXPECT_EQ(r.bottom, 100);
    EXPECT_EQ(effect->zOrder.load(), kFadeEffectZOrder);
    // Snapshot of grey 40, made opaque: (3 * 40 + 255) >> 2 = 93 inside, transparent margin.
    EXPECT_EQ(PixelAt(effect->glowImage, 30, 30), (Bgra{93, 93, 93, 255}));

    // First step: blurred with radius 1, channels below 86 tripled, the rest 255.
    ScopedPixelBuffer expected;
    ASSERT_TRUE(GaussianBlurBgra8(effect->glowImage, expected, 1));
    Frame();
    EXPECT_EQ(effect->opacity.load(), 254);
    for (POINT p : {POINT{0, 0}, POINT{9, 9}, POINT{10, 10}, POINT{11, 30}, POINT{40, 30}, POINT{79, 59}}) {
        Bgra want = PixelAt(expected, p.x, p.y);
        for (uint8_t* c : {&want.b, &want.g, &want.r})
            *c = *c < 86 ? static_cast<uint8_t>(*c * 3) : 255;
        EXPECT_EQ(PixelAt(&effect->backBuffer, p.x, p.y), want) << p.x << "," << p.y;
    }
    int frames = 1;
    int lastOpacity = 254;
    while (!TopLevelOf<CSFadeEffect>(*window).empty() && frames < 40) {
        Frame();
        ++frames;
        if (!TopLevelOf<CSFadeEffect>(*window).empty()) {
            EXPECT_EQ(effect->opacity.load(), lastOpacity - 24);
            lastOpacity = effect->opacity.load();
        }
    }
    EXPECT_LE(frames, 12);
    EXPECT_EQ(lastOpacity, 14);

    // A given image of exactly the rectangle's size is used as it is (its own alpha kept).
    ScopedPixelBuffer picture;
    FillPattern(picture, 60, 40);
    window->FadeOutRect(&closing, picture);
    effects = TopLevelOf<CSFadeEffect>(*window);
    ASSERT_EQ(effects.size(), 1u);
    const Bgra s = PixelAt(picture, 4, 2);
    EXPECT_EQ(PixelAt(effects[0]->glowImage, 14, 12).a, (3 * s.a + 255) >> 2);
    EXPECT_EQ(PixelAt(effects[0]->glowImage, 14, 12).r, (3 * s.r + 255) >> 2);
}

TEST_F(EffectSpritesTest, FocusMarkerShowsOnLargeControlsFadesAndHidesWithItsControl)
{
    ColourSprite small({90, 90, 90, 255});
    ColourSprite large({90, 90, 90, 255});
    AddChild(background, small, {20, 20, 50, 50});
    AddChild(background, large, {100, 20, 160, 80});
    Frame();
    CSFocusIndicate& marker = window->focusIndicator;

    // The window's own frame buttons may come first in the Tab order.
    for (int presses = 0; presses < 8 && window->focus.load() != &small; ++presses)
        Key(Qt::Key_Tab);
    ASSERT_EQ(window->focus.load(), &small);
    EXPECT_EQ(marker.focusSprite.load(), &small);
    EXPECT_EQ(marker.opacity.load(), 255);
    Frame();
    ASSERT_NE(marker.backBuffer.data, nullptr);
    for (int i = 0; i < marker.backBuffer.pixelCount; ++i)
        ASSERT_EQ(marker.backBuffer.data[4 * i + 3], 0) << i;  // 30 x 30: no badge

    Key(Qt::Key_Tab);
    ASSERT_EQ(window->focus.load(), &large);
    EXPECT_EQ(marker.opacity.load(), 255);
    const RECT r = marker.rect.Load();
    EXPECT_EQ(r.left, 100);
    EXPECT_EQ(r.right - r.left, 60);
    // Strength falls by 12 a frame and settles at 32 on the 19th frame.
    for (int frame = 1; frame <= 19; ++frame) {
        Frame();
        EXPECT_EQ(marker.opacity.load(), std::max(32, 255 - 12 * frame)) << frame;
    }
    Frame();
    EXPECT_EQ(marker.opacity.load(), 32);
    // The badge lies at (1, 1); the rest of the marker is clear.
    ScopedPixelBuffer badge;
    ASSERT_TRUE(LoadSkinImage(badge, std::filesystem::path(DV_PROGRAM_DATA) / "basic" / "kbd.png"));
    int opaque = 0;
    for (int y = 0; y < badge->height; ++y)
        for (int x = 0; x < badge->width; ++x)
            if (PixelAt(badge, x, y).a == 255) {
                ++opaque;
                ASSERT_EQ(PixelAt(&marker.backBuffer, x + 1, y + 1), PixelAt(badge, x, y)) << x << "," << y;
            }
    EXPECT_GT(opaque, 20);
    EXPECT_EQ(PixelAt(&marker.backBuffer, 30, 30).a, 0);
    EXPECT_EQ(PixelAt(&marker.backBuffer, 0, 0).a, 0);

    // Hiding the focused control hides the marker on the next frame.
    large.visible = 0;
    Frame();
    EXPECT_EQ(marker.visible.load(), 0);
    EXPECT_EQ(marker.opacity.load(), 0);
    window->focus = nullptr;
    background.RemoveChild(&small);
    background.RemoveChild(&large);
}

}  // namespace
}  // namespace effect_sprites_test
