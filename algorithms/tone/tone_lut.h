// Tone tables: 65536 u16 entries, one output level for every 16-bit input level, applied to the
// B, G and R samples of a Bgra16 image (alpha is never changed by a table). The builders below
// work in place on a caller's table, cannot fail and may run on any thread.
#pragma once

#include <cstdint>
#include <vector>

#include "core/pixel_buffer.h"

constexpr int kToneLutSize = 65536;
constexpr int kCurvePointCount = 132;
constexpr int kCurvePointsBytes = kCurvePointCount * 2;

using ToneLut = std::vector<uint16_t>;

// A table mapping every level to itself.
void FillIdentityLut(uint16_t* table);
ToneLut MakeIdentityLut();

// Multiplies every entry by gain, sliding back to the unscaled entry across the top `knee` levels
// (so with a positive knee 65535 stays 65535); clamped at 65535.
void ApplyGainToLut(uint16_t* table, double gain, int knee);
// Scales every entry's distance from 32768 by factor, blending back to the unscaled distance within
// `knee` levels of both ends; outputs lie in 1..65535.
void ApplyContrastToLut(uint16_t* table, double factor, int knee);
// Adds a sine bend of the given amplitude; clamped to 0..65535.
void ApplySineToneToLut(uint16_t* table, double amount);
// Overwrites the table with a levels stretch from black to white in the sRGB-encoded domain.
void BuildLevelsLut(uint16_t* table, int black, int white);

// Input level of curve sample i (0..131).
int CurvePointPosition(int index);
// Samples the table at the 132 stored positions.
void LutToCurvePoints(const uint16_t* table, uint16_t* points);
// Rebuilds all entries by linear interpolation between the 132 samples (exact at the positions).
void CurvePointsToLut(uint16_t* table, const uint16_t* points);
// The stored form: 132 little-endian u16, 264 bytes.
void CurvePointsToBytes(const uint16_t* points, uint8_t* bytes);
void CurvePointsFromBytes(uint16_t* points, const uint8_t* bytes);

// Passes B, G and R of every pixel of `image` through one table (in place).
void ApplyLutToBgra16(PixelBuffer* image, const uint16_t* table);
// out becomes in with R, G and B passed through their own tables and alpha copied, in one pass
// (out is allocated at in's size). False for an empty input or a failed allocation.
bool MapLutsBgra16(const PixelBuffer* in, PixelBuffer* out, const uint16_t* red, const uint16_t* green,
                   const uint16_t* blue);
// out's pixels become in's with R, G and B passed through their own tables and alpha copied; both
// hold the same number of pixels (and may be the same memory). Nothing is allocated.
void MapLutRows(const PixelBuffer* in, PixelBuffer* out, const uint16_t* red, const uint16_t* green,
                const uint16_t* blue);
// dst becomes src with R, G and B passed through their own tables and alpha copied (src and dst may
// be one buffer; dst is kept when it has src's size, else allocated). Runs in row tiles on the tile
// workers when the caller may use them (see RunPointPass), else on the calling thread. False for an
// empty source or a destination that cannot be allocated.
bool MapLutsInTiles(const PixelBuffer* src, PixelBuffer* dst, const uint16_t* red, const uint16_t* green,
                    const uint16_t* blue);
// Passes R, G and B through their own tables (in place).
void ApplyLutsToBgra16(PixelBuffer* image, const uint16_t* red, const uint16_t* green, const uint16_t* blue);
// The 65536-entry table of a curve through points (x, y, smooth) the way the curve box builds it:
// cubic Hermite segments when smooth and more than two points, straight segments otherwise.
struct CurvePoint {
    int x, y;
};
void BuildCurveTable(const CurvePoint* points, int count, bool smooth, uint16_t* table);
