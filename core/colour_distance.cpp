#include "core/colour_distance.h"

#include <algorithm>
#include <cmath>

#include "core/colour.h"

namespace {

struct Opponent {
    double c1, c2, c3;
};

Opponent ToOpponent(const Bgra16Pixel& p)
{
    const double r = SrgbEncode(p.r);
    const double g = SrgbEncode(p.g);
    const double b = SrgbEncode(p.b);
    return Opponent{0.33 * r - 0.5 * g + 0.17 * b, (0.2126 * r + 0.7152 * g + 0.0722 * b) / 2,
                    0.12 * r + 0.38 * g - 0.5 * b};
}

uint16_t ClampChannel(double v)
{
    if (!(v > 0))
        return 0;
    return static_cast<uint16_t>(std::clamp(v, 0.0, 65535.0));
}

}  // namespace

double ColorDistance16(const Bgra16Pixel& a, const Bgra16Pixel& b)
{
    const Opponent p = ToOpponent(a);
    const Opponent q = ToOpponent(b);
    const double d1 = p.c1 - q.c1;
    const double d2 = p.c2 - q.c2;
    const double d3 = p.c3 - q.c3;
    return std::sqrt(d1 * d1 + d2 * d2 + d3 * d3);
}

Bgra16Pixel UnmixForegroundColor(const Bgra16Pixel& k, const Bgra16Pixel& o, double alpha)
{
    const auto newAlpha = ClampChannel(alpha * 65535);
    Bgra16Pixel observedColour = o;
    observedColour.a = newAlpha;
    if (!(alpha >= 0.05))
        return observedColour;
    if (alpha > 0.95)
        return o;
    const double fb = (int32_t{o.b} - k.b) / alpha + k.b;
    const double fg = (int32_t{o.g} - k.g) / alpha + k.g;
    const double fr = (int32_t{o.r} - k.r) / alpha + k.r;
    const double db = fb - o.b, dg = fg - o.g, dr = fr - o.r;
    const double q = 2 * (db * db + dg * dg + dr * dr - db * dg - dg * dr - dr * db);
    const double p = (o.b * dg + o.b * dr + o.g * db + o.g * dr + o.r * db + o.r * dg) -
                     2 * (o.b * db + o.g * dg + o.r * dr);
    if (p == 0)
        return observedColour;
    const double l = q / p;
    if (l < 0)
        return observedColour;
    if (l > 1)
        return Bgra16Pixel{ClampChannel(fb), ClampChannel(fg), ClampChannel(fr), newAlpha};
    return Bgra16Pixel{ClampChannel((1 - l) * o.b + l * fb), ClampChannel((1 - l) * o.g + l * fg),
                       ClampChannel((1 - l) * o.r + l * fr), newAlpha};
}
