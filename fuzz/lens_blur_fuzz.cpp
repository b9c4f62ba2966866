// Lens blur and starlight on tiny pictures with blocks taken from arbitrary bytes: any radius,
// angle and boost (refused ones included), depth maps of any diameters and of the wrong size,
// apertures and star shapes of any content.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "algorithms/filters/lens_blur.h"
#include "algorithms/filters/starlight.h"

namespace {

class ByteReader {
public:
    ByteReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint8_t Byte() { return position_ < size_ ? data_[position_++] : 0; }
    template <typename T>
    T Value()
    {
        T value{};
        uint8_t bytes[sizeof(T)] = {};
        for (uint8_t& b : bytes)
            b = Byte();
        std::memcpy(&value, bytes, sizeof(T));
        return value;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t position_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ByteReader in(data, size);
    const int width = 1 + in.Byte() % 40;
    const int height = 1 + in.Byte() % 40;
    const uint8_t flags = in.Byte();
    const uint8_t seed = in.Byte();

    ScopedPixelBuffer image, out, shape, depth;
    if (!AllocBgra16Buffer(image, width, height))
        return 0;
    uint32_t state = seed;
    uint16_t* samples = reinterpret_cast<uint16_t*>(image->data);
    for (int32_t i = 0; i < image->pixelCount * 4; ++i) {
        state = state * 1664525u + 1013904223u;
        samples[i] = (flags & 1) ? static_cast<uint16_t>(state >> 16) : static_cast<uint16_t>(in.Byte() * 257);
    }
    const int shapeSide = (flags & 2) ? 1 + in.Byte() : kApertureSide;
    if (!AllocPlane8Buffer(shape, shapeSide, shapeSide))
        return 0;
    const uint8_t shapeKind = in.Byte();
    for (int y = 0; y < shapeSide; ++y)
        for (int x = 0; x < shapeSide; ++x) {
            const int dx = x - shapeSide / 2, dy = y - shapeSide / 2;
            shape->data[y * shapeSide + x] =
                static_cast<uint8_t>((dx * dx + dy * dy) * (shapeKind + 1) / (shapeSide + 1) < 4096 ? shapeKind : 0);
        }
    const bool withDepth = (flags & 4) != 0;
    if (withDepth) {
        const int depthWidth = (flags & 8) ? 1 + in.Byte() % 40 : width;
        if (!AllocPlane8Buffer(depth, depthWidth, height))
            return 0;
        for (int i = 0; i < depthWidth * height; ++i)
            depth->data[i] = in.Byte();
    }

    LensBlurParams lens{};
    lens.depthMap = withDepth ? depth.get() : nullptr;
    lens.apertureShape = shape;
    lens.radius = (flags & 16) ? in.Value<double>() : in.Byte() % 70;
    lens.angle = (flags & 32) ? in.Value<double>() : in.Byte() / 40.0;
    lens.highlightBoost = (flags & 64) ? in.Value<int32_t>() : in.Byte() % 101;
    {
        CLensBlur blur;
        blur.source = image;
        blur.destination = out;
        blur.params = &lens;
        blur.Run();
    }

    // Starlight searches a copy whose longer side is 1024 pixels whatever the input: the enlargement
    // and its blur depend on no byte but the two sides and cost seconds under the sanitizers. A
    // block it refuses goes through Run (refused before the copy); an accepted one runs the stages
    // after the copy on the picture itself, so spots, thinning, stamping and adding see the bytes.
    if ((seed & 1) == 0)
        return 0;
    StarlightParams star{};
    star.rayLength = (flags & 128) ? in.Value<int32_t>() : 1 + in.Byte() % 64;
    star.intensity = in.Byte() % 101;
    star.threshold = in.Byte() % 101;
    star.angle = lens.angle;
    star.colourful = in.Byte() & 1;
    star.starShape = shape;
    if (!CopyBgra16Buffer(out, image))
        return 0;
    CStarlight starlight;
    starlight.source = image;
    starlight.destination = out;
    starlight.params = &star;
    const bool accepted = shapeSide == kApertureSide && star.rayLength >= 1 && star.rayLength <= 64 &&
                          std::isfinite(star.angle);
    if (!accepted) {
        if (starlight.Run())
            __builtin_trap();
        return 0;
    }
    starlight.block = star;
    if (!starlight.FindStars(image))
        return 0;
    for (const Star& s : starlight.stars)
        if (s.x < 0 || s.y < 0 || s.x >= width || s.y >= height || s.strength == 0)
            __builtin_trap();
    ScopedPixelBuffer rays;
    if (!starlight.DrawStarRays(rays))
        return 0;
    starlight.AddStarRays(rays);
    return 0;
}
