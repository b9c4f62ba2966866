// The synthetic depth map of the lens blur: per pixel the blur diameter, from a uniform depth, a
// tunnel around a point or a ground plane below a horizon, and the depth that stays in focus.
#pragma once

#include "core/pixel_buffer.h"

constexpr int kDepthPlain = 0;
constexpr int kDepthTunnel = 1;
constexpr int kDepthHorizon = 2;

// The depth plane of a width x height picture: per pixel the blur diameter the lens blur uses.
// The depth d (0..1) is the distance from the tunnel centre (in thousandths of the picture, each
// side scaled to reach 1 at its edge) or below the horizon; d x 255 turns into a diameter through
// the focus (-10..100): the farther the depth byte from the focused one, the larger, up to twice
// the radius. False for the plain mode, an empty size or a failed allocation.
bool BuildDepthPlane(PixelBuffer* plane, int width, int height, int mode, int centreX, int centreY, int horizon,
                     int focus, double radius);
