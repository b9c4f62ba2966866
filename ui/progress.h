// The busy indicator: three concentric rings turning with time and, optionally, a two-digit
// percentage in the middle. The render window owns one, shows it over long operations and hides it
// again; those operations report their percentage with SetPercent.
//
// Threads: SetPercent on the user-interface thread, replacing the number's image under the
// sprite's lock; Draw on the render thread under that lock, every frame while visible.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/pixel_buffer.h"
#include "ui/sprite.h"

// Size of the image the number is painted into before it is scaled to the indicator.
constexpr int kProgressNumberWidth = 42;
constexpr int kProgressNumberHeight = 27;
// Indicators whose side x 16 / 100 is above this show the number unscaled.
constexpr int kProgressUnscaledAbove = 53;

// The rings' coverage (0, 96, 144 or 192) at (x, y) from the centre of an indicator of radius c at
// time now (ms). The pattern repeats every 180 degrees.
int ProgressRingValue(double x, double y, int c, uint32_t now);
// Paints the percentage text (the value as "%02d") into a new 42 x 27 image from the digit strip.
// False when the image cannot be allocated.
bool PaintProgressNumber(int value, PixelBuffer* out);

class CSProgress : public CDialogControl {
public:
    CSProgress();
    ~CSProgress() override;

    // Redraws the rings (and the number) over the whole square; true (the indicator changes every
    // frame).
    bool Draw(DWORD now) override;
    // Frees the spare image only.
    void ReleaseBuffers(bool release) override;
    bool CanFocus() override { return false; }

    // Shows the value as a number. Nothing when it equals the last value or the indicator is hidden;
    // a number that cannot be painted leaves the rings alone.
    void SetPercent(int value);

    // Frees the number and forgets the last value (the indicator is being hidden).
    void ForgetPercent();

    int Value() const { return value.load(); }
    const PixelBuffer* NumberImage() const { return &numberImage; }

    std::atomic<int32_t> below100{0};
    PixelBuffer spareImage;
    PixelBuffer numberImage;
    std::atomic<int32_t> value{-1};
};
