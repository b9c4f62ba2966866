// Colour conversion between 8-bit sRGB (files, thumbnails, the screen) and the 16-bit working
// format (linear light, Adobe RGB (1998) primaries), and the in-place colour models the
// adjustments use. An 8-bit code v stands for v / 256 and a 16-bit value j for j / 65536.
//
// The transfer tables are built once by BuildGammaTables before any image exists and are only
// read afterwards, from any thread, without locks.
#pragma once

#include <cstdint>
#include <functional>

#include "core/pixel_buffer.h"

// Transfer tables (valid after BuildGammaTables).
extern uint16_t SrgbDecodeTable[256];     // 8-bit sRGB code -> 16-bit linear
extern uint8_t SrgbEncodeTable[65536];    // 16-bit linear -> 8-bit sRGB code
extern uint16_t AdobeDecodeTable[256];    // 8-bit Adobe RGB code (gamma 2.19921875) -> 16-bit linear

void BuildGammaTables();
bool GammaTablesBuilt();

// Colour spaces that opening passes: 1 sRGB data, 2 Adobe RGB data (no primaries mix).
constexpr int kColourSpaceSrgb = 1;
constexpr int kColourSpaceAdobe = 2;

// False when src8 is empty or dst16 cannot be allocated. Colour spaces other than 2 convert as sRGB.
bool ConvertToBgra16(PixelBuffer* dst16, const PixelBuffer* src8, int colourSpace);
// Per pixel of src8; dst16 is allocated by the caller at the same size.
void ConvertBgra8ToBgra16Srgb(const PixelBuffer* src8, PixelBuffer* dst16);

// False when src16 is empty or dst8 cannot be allocated.
bool ConvertToBgra8(const PixelBuffer* src16, PixelBuffer* dst8);
void ConvertBgra16ToBgra8(const PixelBuffer* src16, PixelBuffer* dst8);
void ConvertBgra16RunToBgra8(const Bgra16Pixel* src, uint8_t* dst, int count);

// Conversion with error diffusion, for every path on which a document leaves as 8-bit pixels.
// A large picture's rows run on the row workers that are free, each row a little behind the one
// above it, with the same bytes as one thread; on a busy machine, where a descheduled row holds up
// those below it, the workers drop out and the calling thread goes on alone. rowsReady and
// awaitSource are called on the calling thread only, in order. False when src16 is empty or dst8 or the working copy cannot be allocated.
bool DitherBgra16ToBgra8(const PixelBuffer* src16, PixelBuffer* dst8);
// The same, telling rowsReady(n) each time the first n rows of dst8 are final (at least every 16
// rows, and once with the height at the end), so that a consumer can follow the rows.
bool DitherBgra16ToBgra8(const PixelBuffer* src16, PixelBuffer* dst8, const std::function<void(int rowsDone)>& rowsReady);
// The same for a source still being filled from the top: awaitSource(n) returns once the first n
// rows of src16 are final, and is called before each row is first read. Its rows run on the
// calling thread alone: the workers are busy making the source.
bool DitherBgra16ToBgra8(const PixelBuffer* src16, PixelBuffer* dst8, const std::function<void(int rowsDone)>& rowsReady,
                         const std::function<void(int rows)>& awaitSource);

// Grey plane: encode((6 G + 3 R + B) / 10). False when src16 is empty or dst cannot be allocated.
bool MakeGrey8FromBgra16(const PixelBuffer* src16, PixelBuffer* dst);

// In place; Y, Cb, Cr go to the R, G, B slots; alpha is unchanged.
void RgbToYcc8(PixelBuffer* image);
void YccToRgb8(PixelBuffer* image);
void RgbToYcc16(PixelBuffer* image);
void YccToRgb16(PixelBuffer* image);
// RgbToYcc16, then the values of slot `slot` (0..2) copied out to plane (one per pixel).
void RgbToYcc16Extract(PixelBuffer* image, int slot, uint16_t* plane);
// Slot `slot` (0..2) takes plane's values, then YccToRgb16.
void YccToRgb16Insert(PixelBuffer* image, int slot, const uint16_t* plane);

// In place on count u16 B, G, R, A pixels; H, S, L go to the R, G, B slots.
void RgbToHsl16(uint16_t* pixels, int count);
void HslToRgb16(uint16_t* pixels, int count);
double HueToRgbComponent(double p, double q, double hue);

// In place on a Bgra8 image of Adobe RGB (1998) codes.
void AdobeRgbToSrgb8(PixelBuffer* image);

// Single-value helpers the algorithms share.
inline uint16_t SrgbDecode(uint8_t code) { return SrgbDecodeTable[code]; }
inline uint8_t SrgbEncode(uint16_t linear) { return SrgbEncodeTable[linear]; }
// The colour of one 8-bit sRGB pixel in the working format, as ConvertBgra8ToBgra16Srgb converts
// it; alpha is left 0 for the caller.
inline Bgra16Pixel SrgbToWorking16(uint8_t b, uint8_t g, uint8_t r)
{
    const int linearG = SrgbDecodeTable[g];
    return {static_cast<uint16_t>(SrgbDecodeTable[b] * 0.958839 + linearG * 0.041166), static_cast<uint16_t>(linearG),
            static_cast<uint16_t>(SrgbDecodeTable[r] * 0.715146 + linearG * 0.284856), 0};
}
