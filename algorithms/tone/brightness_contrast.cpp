#include "algorithms/tone/brightness_contrast.h"

#include <algorithm>

#include "algorithms/tone/tone_lut.h"
#include "algorithms/tone/tone_params.h"
#include "core/colour.h"

ColorMixerParams IdentityMixerParams()
{
    ColorMixerParams p{};
    p.size = sizeof(ColorMixerParams);
    p.red = {100, 0, 0, 0};
    p.green = {0, 100, 0, 0};
    p.blue = {0, 0, 100, 0};
    p.luminance = {30, 60, 10, 0};
    return p;
}

void CBrightnessContrast::BuildTable(uint16_t* table, int brightness, int contrast)
{
    FillIdentityLut(table);
    if (brightness > 0)
        ApplyGainToLut(table, 1.0 + brightness / 100.0, 20000);
    else
        ApplyGainToLut(table, 1.0 + brightness / 200.0, 0);
    ApplyContrastToLut(table, (contrast + 100) / 100.0, 20000);
}

int CBrightnessContrast::Run()
{
    if (!CopyParamBlock(&block, params))
        return 0;
    if (!InRange(block.brightness, -100, 100) || !InRange(block.contrast, -100, 100))
        return 0;
    if (!CopyBgra16Buffer(destination, source))
        return 0;
    if (block.brightness == 0 && block.contrast == 0)
        return 1;
    ToneLut table(kToneLutSize);
    BuildTable(table.data(), block.brightness, block.contrast);
    for (int y = 0; y < destination->height; ++y) {
        if (CancelledAtRow(y))
            break;
        Bgra16Pixel* row = Bgra16Row(destination, y);
        for (int x = 0; x < destination->width; ++x) {
            row[x].b = table[row[x].b];
            row[x].g = table[row[x].g];
            row[x].r = table[row[x].r];
        }
    }
    return 1;
}

namespace {

bool RowInRange(const MixerRow& row)
{
    return InRange(row.weightR, -kMixerPercentLimit, kMixerPercentLimit) &&
           InRange(row.weightG, -kMixerPercentLimit, kMixerPercentLimit) &&
           InRange(row.weightB, -kMixerPercentLimit, kMixerPercentLimit) &&
           InRange(row.constant, -kMixerPercentLimit, kMixerPercentLimit);
}

inline uint16_t Mix(const MixerRow& row, int r, int g, int b)
{
    const int32_t value = (r * row.weightR + g * row.weightG + b * row.weightB) / 100 + row.constant * 65535 / 100;
    return static_cast<uint16_t>(std::clamp<int32_t>(value, 0, 65535));
}

}  // namespace

int CColorMixer::Run()
{
    if (!CopyParamBlock(&block, params))
        return 0;
    if (!RowInRange(block.red) || !RowInRange(block.green) || !RowInRange(block.blue) || !RowInRange(block.luminance))
        return 0;
    if (!CopyBgra16Buffer(destination, source))
        return 0;
    const bool luminanceMode = block.luminanceMode != 0;
    for (int y = 0; y < destination->height; ++y) {
        if (CancelledAtRow(y))
            return 1;
        const Bgra16Pixel* in = Bgra16Row(source, y);
        Bgra16Pixel* out = Bgra16Row(destination, y);
        if (!luminanceMode) {
            for (int x = 0; x < destination->width; ++x) {
                const int r = in[x].r, g = in[x].g, b = in[x].b;
                out[x].r = Mix(block.red, r, g, b);
                out[x].g = Mix(block.green, r, g, b);
                out[x].b = Mix(block.blue, r, g, b);
            }
        } else {
            // YCbCr of this row in place (luminance in the R slot), new luminance from the source.
            PixelBuffer row{nullptr, reinterpret_cast<uint8_t*>(out), destination->width, 1,
                            destination->width * 8, destination->width};
            RgbToYcc16(&row);
            for (int x = 0; x < destination->width; ++x)
                out[x].r = Mix(block.luminance, in[x].r, in[x].g, in[x].b);
            YccToRgb16(&row);
        }
    }
    SetProgress(100);
    return 1;
}
