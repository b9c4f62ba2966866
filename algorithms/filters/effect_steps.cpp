#include "algorithms/filters/effect_steps.h"

#include <cmath>

#include "core/byte_io.h"

namespace {

bool RadiusInRange(double radius, bool zeroAllowed)
{
    return std::isfinite(radius) && (zeroAllowed ? radius >= 0.0 : radius > 0.0) && radius <= kLargestStepRadius;
}

bool Percent(int32_t v)
{
    return v >= 0 && v <= 100;
}

void StoreColour(uint8_t* p, const Bgra16Pixel& c)
{
    StoreLE16(p, c.b);
    StoreLE16(p + 2, c.g);
    StoreLE16(p + 4, c.r);
    StoreLE16(p + 6, c.a);
}

Bgra16Pixel LoadColour(const uint8_t* p)
{
    return Bgra16Pixel{LoadLE16(p), LoadLE16(p + 2), LoadLE16(p + 4), LoadLE16(p + 6)};
}

}  // namespace

std::array<uint8_t, 8> GaussBlurStepBytes(double radius)
{
    std::array<uint8_t, 8> out{};
    StoreLEDouble(out.data(), radius);
    return out;
}

bool GaussBlurStepFromBytes(const uint8_t* bytes, size_t length, double* radius)
{
    if (!bytes || length != 8)
        return false;
    const double r = LoadLEDouble(bytes);
    if (!RadiusInRange(r, false))
        return false;
    *radius = r;
    return true;
}

std::array<uint8_t, 32> DiffuseStepBytes(const DiffuseParams& b)
{
    std::array<uint8_t, 32> out{};
    StoreLE16(out.data(), 32);
    out[2] = b.glowMode;
    StoreLEDouble(out.data() + 8, b.sigma);
    StoreLE32(out.data() + 16, static_cast<uint32_t>(b.amount));
    StoreLE32(out.data() + 20, static_cast<uint32_t>(b.highlight));
    StoreLE32(out.data() + 24, static_cast<uint32_t>(b.shadow));
    return out;
}

bool DiffuseStepFromBytes(const uint8_t* bytes, size_t length, DiffuseParams* block)
{
    if (!bytes || length != 32 || LoadLE16(bytes) != 32)
        return false;
    DiffuseParams b{};
    b.size = 32;
    b.glowMode = bytes[2];
    b.sigma = LoadLEDouble(bytes + 8);
    b.amount = LoadLE32s(bytes + 16);
    b.highlight = LoadLE32s(bytes + 20);
    b.shadow = LoadLE32s(bytes + 24);
    if (b.glowMode > 1 || !RadiusInRange(b.sigma, true) || !Percent(b.amount) || !Percent(b.highlight) ||
        !Percent(b.shadow))
        return false;
    *block = b;
    return true;
}

std::array<uint8_t, 48> GradientStepBytes(const GradientFilterParams& b)
{
    std::array<uint8_t, 48> out{};
    StoreLE16(out.data(), 48);
    StoreLE32(out.data() + 4, static_cast<uint32_t>(b.gradientMode));
    StoreLEDouble(out.data() + 8, b.exposureBias);
    StoreColour(out.data() + 16, b.fromColour);
    StoreColour(out.data() + 24, b.toColour);
    StoreLE32(out.data() + 32, static_cast<uint32_t>(b.amount));
    StoreLE32(out.data() + 36, static_cast<uint32_t>(b.angle));
    StoreLE32(out.data() + 40, static_cast<uint32_t>(b.transitionStart));
    StoreLE32(out.data() + 44, static_cast<uint32_t>(b.transitionEnd));
    return out;
}

bool GradientStepFromBytes(const uint8_t* bytes, size_t length, GradientFilterParams* block)
{
    if (!bytes || length != 48 || LoadLE16(bytes) != 48)
        return false;
    GradientFilterParams b{};
    b.size = 48;
    b.gradientMode = LoadLE32s(bytes + 4);
    b.exposureBias = LoadLEDouble(bytes + 8);
    b.fromColour = LoadColour(bytes + 16);
    b.toColour = LoadColour(bytes + 24);
    b.amount = LoadLE32s(bytes + 32);
    b.angle = LoadLE32s(bytes + 36);
    b.transitionStart = LoadLE32s(bytes + 40);
    b.transitionEnd = LoadLE32s(bytes + 44);
    if ((b.gradientMode != 0 && b.gradientMode != 1) || !std::isfinite(b.exposureBias) || b.exposureBias < -1.0 ||
        b.exposureBias > 1.0 || !Percent(b.amount) || b.angle < 0 || b.angle > 360 || !Percent(b.transitionStart) ||
        !Percent(b.transitionEnd) || b.transitionEnd < b.transitionStart)
        return false;
    *block = b;
    return true;
}
