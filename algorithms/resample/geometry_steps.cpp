#include "algorithms/resample/geometry_steps.h"

#include "core/byte_io.h"

namespace {

// The shared shape of the rotation and lens blocks: size, a float64 at 8, an int32 at 16.
std::array<uint8_t, 24> TwentyFourBytes(double value, int32_t crop)
{
    std::array<uint8_t, 24> out{};
    StoreLE16(out.data(), 24);
    StoreLEDouble(out.data() + 8, value);
    StoreLE32(out.data() + 16, static_cast<uint32_t>(crop));
    return out;
}

bool ReadTwentyFour(const uint8_t* bytes, size_t size, double* value, int32_t* crop)
{
    if (!bytes || size != 24 || LoadLE16(bytes) != 24)
        return false;
    *value = LoadLEDouble(bytes + 8);
    *crop = LoadLE32s(bytes + 16);
    return true;
}

}  // namespace

std::array<uint8_t, 24> RotateStepBytes(const RotateParams& block)
{
    return TwentyFourBytes(block.angle, block.crop);
}

std::array<uint8_t, 24> BarrelDistortStepBytes(const BarrelDistortParams& block)
{
    return TwentyFourBytes(block.amount, block.crop);
}

std::array<uint8_t, 48> ImageSizeStepBytes(const ImageSizeParams& block)
{
    std::array<uint8_t, 48> out{};
    StoreLE16(out.data(), 48);
    StoreLE32(out.data() + 4, static_cast<uint32_t>(block.width));
    StoreLE32(out.data() + 8, static_cast<uint32_t>(block.height));
    StoreLE32(out.data() + 12, static_cast<uint32_t>(block.kernel));
    StoreLE32(out.data() + 24, static_cast<uint32_t>(block.edgeEnhance));
    StoreLE32(out.data() + 28, static_cast<uint32_t>(block.sharpness));
    StoreLE32(out.data() + 32, static_cast<uint32_t>(block.detail));
    StoreLE32(out.data() + 40, static_cast<uint32_t>(block.sizeRule));
    return out;
}

bool ReadRotateStep(const uint8_t* bytes, size_t size, RotateParams* out)
{
    double angle = 0.0;
    int32_t crop = 0;
    if (!ReadTwentyFour(bytes, size, &angle, &crop))
        return false;
    const RotateParams block = MakeRotateParams(angle, crop != 0);
    if (!RotateParamsValid(block))
        return false;
    *out = block;
    return true;
}

bool ReadBarrelDistortStep(const uint8_t* bytes, size_t size, BarrelDistortParams* out)
{
    double amount = 0.0;
    int32_t crop = 0;
    if (!ReadTwentyFour(bytes, size, &amount, &crop))
        return false;
    const BarrelDistortParams block = MakeBarrelDistortParams(amount, crop != 0);
    if (!BarrelDistortParamsValid(block))
        return false;
    *out = block;
    return true;
}

bool ReadImageSizeStep(const uint8_t* bytes, size_t size, ImageSizeParams* out)
{
    if (!bytes || size != 48 || LoadLE16(bytes) != 48)
        return false;
    ImageSizeParams block = DefaultImageSizeParams();
    block.size = 48;
    block.width = LoadLE32s(bytes + 4);
    block.height = LoadLE32s(bytes + 8);
    block.kernel = LoadLE32s(bytes + 12);
    block.document = nullptr;
    block.edgeEnhance = LoadLE32s(bytes + 24);
    block.sharpness = LoadLE32s(bytes + 28);
    block.detail = LoadLE32s(bytes + 32);
    block.reserved1 = 0;
    block.sizeRule = LoadLE32s(bytes + 40);
    block.reserved2 = 0;
    auto within = [](int32_t v, int32_t lo, int32_t hi) { return v >= lo && v <= hi; };
    if (!within(block.width, 1, kImageSizeMaxSide) || !within(block.height, 1, kImageSizeMaxSide) ||
        !within(block.kernel, kResampleNearest, kResampleExactDouble) || !within(block.edgeEnhance, 0, 1) ||
        !within(block.sharpness, 0, 100) || !within(block.detail, 0, 100) || !within(block.sizeRule, 0, 4))
        return false;
    *out = block;
    return true;
}
