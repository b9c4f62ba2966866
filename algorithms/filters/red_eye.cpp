#include "algorithms/filters/red_eye.h"

#include <algorithm>
#include <vector>

#include "algorithms/filters/filter_support.h"
#include "algorithms/filters/gauss_blur.h"
#include "core/colour.h"

namespace {

constexpr double kWeightCube = 16581375.0;  // 255^3
constexpr double kRednessSigma = 1.0;

}  // namespace

CRedEye::~CRedEye()
{
    FreePixelBuffer(&redness_);
}

uint8_t CRedEye::HueWeight(int hue)
{
    const int c = std::min(hue, 65536 - hue);
    if (c < 8000)
        return 255;
    if (c < 12000)
        return static_cast<uint8_t>(255 - (c - 8000) * 255 / 4000);
    return 0;
}

uint8_t CRedEye::SaturationWeight(int saturation)
{
    if (saturation < 12000)
        return 0;
    return static_cast<uint8_t>(255.0 * std::min(1.0, (saturation - 12000) / 10000.0));
}

uint8_t CRedEye::LightnessWeight(int lightness)
{
    if (lightness < 1000)
        return 0;
    if (lightness < 3000)
        return static_cast<uint8_t>((255 * lightness - 255000) / 3000);
    if (lightness < 20000)
        return 255;
    return static_cast<uint8_t>(255.0 * std::max(0.0, (35000 - lightness) / 15000.0));
}

bool CRedEye::FindEyeBox(const PixelBuffer* mask)
{
    const int width = mask->width;
    const int height = mask->height;
    int left = width, top = height, right = 0, bottom = 0;
    for (int y = 0; y < height; ++y) {
        const uint8_t* row = mask->data + static_cast<size_t>(y) * width;
        for (int x = 0; x < width; ++x) {
            if (!row[x])
                continue;
            left = std::min(left, x);
            right = std::max(right, x + 1);
            top = std::min(top, y);
            bottom = std::max(bottom, y + 1);
        }
    }
    boxLeft = left;
    boxTop = top;
    boxRight = right;
    boxBottom = bottom;
    const int boxWidth = right - left;
    const int boxHeight = bottom - top;
    return boxWidth >= 4 && boxHeight >= 4 && boxWidth <= width / 2 && boxHeight <= height / 2;
}

bool CRedEye::BuildRednessMap(const PixelBuffer* mask)
{
    std::vector<uint8_t> hue(65536), saturation(65536), lightness(65536);
    for (int i = 0; i < 65536; ++i) {
        hue[i] = HueWeight(i);
        saturation[i] = SaturationWeight(i);
        lightness[i] = LightnessWeight(i);
    }
    const int boxWidth = boxRight - boxLeft;
    const int boxHeight = boxBottom - boxTop;
    if (!AllocPlane8Buffer(&redness_, boxWidth, boxHeight))
        return false;
    for (int y = 0; y < boxHeight; ++y) {
        const uint8_t* maskRow = mask->data + static_cast<size_t>(y + boxTop) * mask->width + boxLeft;
        const Bgra16Pixel* pixels = Bgra16Row(source, y + boxTop) + boxLeft;
        uint8_t* out = redness_.data + static_cast<size_t>(y) * boxWidth;
        for (int x = 0; x < boxWidth; ++x) {
            const int m = maskRow[x];
            if (m == 0) {
                out[x] = 0;
                continue;
            }
            uint16_t hsl[4] = {pixels[x].b, pixels[x].g, pixels[x].r, pixels[x].a};
            RgbToHsl16(hsl, 1);
            const double product =
                static_cast<double>(hue[hsl[2]]) * m * saturation[hsl[1]] * lightness[hsl[0]];
            out[x] = static_cast<uint8_t>(product / kWeightCube);
        }
    }
    return true;
}

void CRedEye::RemoveRed()
{
    const int boxWidth = boxRight - boxLeft;
    for (int y = boxTop; y < boxBottom; ++y) {
        const uint8_t* map = redness_.data + static_cast<size_t>(y - boxTop) * boxWidth;
        Bgra16Pixel* row = Bgra16Row(destination, y) + boxLeft;
        for (int x = 0; x < boxWidth; ++x) {
            if (!map[x])
                continue;
            const uint32_t c = std::min(255, 2 * map[x]);
            const uint32_t target = std::max(row[x].b, row[x].g);
            row[x].r = static_cast<uint16_t>((c * target + (255 - c) * row[x].r) / 255);
        }
    }
}

int CRedEye::Run()
{
    const auto* mask = static_cast<const PixelBuffer*>(params);
    if (!filters::HasPixels(source) || !destination || !mask || !mask->data || mask->width != source->width ||
        mask->height != source->height)
        return 0;
    if (!FindEyeBox(mask))
        return 0;
    if (!BuildRednessMap(mask))
        return 0;
    SetProgress(20);

    CGaussBlur blur;
    ScopedPixelBuffer blurred;
    if (!blur.BlurMask(&redness_, blurred, kRednessSigma))
        return 0;
    std::swap(redness_, *blurred.get());
    SetProgress(60);

    if (!CopyBgra16Buffer(destination, source))
        return 0;
    RemoveRed();
    return 1;
}
