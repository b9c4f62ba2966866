// Replayed geometry steps from arbitrary bytes: the first byte chooses a free rotation, a lens
// correction (both read through their step entries), a shape transform or a mesh warp; the next
// bytes are its block (or corners, or nodes) and the size of a small image (up to 64 x 64) to run
// it on.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "algorithms/resample/free_rotation.h"
#include "algorithms/resample/geometry_steps.h"
#include "algorithms/resample/mesh_transform.h"
#include "core/pixel_buffer.h"

namespace {

class ByteReader {
public:
    ByteReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint8_t Byte()
    {
        return at_ < size_ ? data_[at_++] : 0;
    }
    void Bytes(void* out, size_t count)
    {
        auto* bytes = static_cast<uint8_t*>(out);
        for (size_t i = 0; i < count; ++i)
            bytes[i] = Byte();
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

bool MakeImage(ByteReader& in, PixelBuffer* image)
{
    const int width = 1 + in.Byte() % 64;
    const int height = 1 + in.Byte() % 64;
    if (!AllocBgra16Buffer(image, width, height))
        return false;
    const uint8_t seed = in.Byte();
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const auto v = static_cast<uint16_t>((x * 1031 + y * 517 + seed * 97) & 0xffff);
            // Some pictures carry transparent areas, which the crop search must cope with.
            const uint16_t alpha = (seed & 1) && ((x + y + seed) % 5 == 0) ? 0 : 65535;
            Bgra16Row(image, y)[x] = {v, static_cast<uint16_t>(v ^ 0x5a5a), static_cast<uint16_t>(~v), alpha};
        }
    return true;
}

void Touch(const PixelBuffer* image)
{
    if (!image->data)
        return;
    uint32_t sum = 0;
    for (int32_t i = 0; i < image->byteCount; i += 61)
        sum += image->data[i];
    volatile uint32_t sink = sum;
    (void)sink;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ByteReader in(data, size);
    const uint8_t choice = in.Byte() % 4;
    uint8_t block[sizeof(ShapeTransformParams)] = {};
    ScopedPixelBuffer source, destination;
    switch (choice) {
    case 0:
    case 1: {
        in.Bytes(block, 24);
        if (!MakeImage(in, source))
            return 0;
        // Stored bytes go through the step's entry; what it refuses still reaches the algorithm
        // raw, whose own checks must hold too.
        const StepEntry& entry = choice == 0 ? static_cast<const StepEntry&>(kFreeRotateStep) : kLensDistortionStep;
        StepArgs args;
        if (entry.read(block, 24, &args, nullptr)) {
            StepRun run;
            run.source = source;
            run.destination = destination;
            if (!entry.run(args, run))
                return 0;
        } else if (choice == 0) {
            CRotate rotate;
            rotate.source = source;
            rotate.destination = destination;
            rotate.params = block;
            rotate.Run();
        } else {
            CBarrelDistort barrel;
            barrel.source = source;
            barrel.destination = destination;
            barrel.params = block;
            barrel.Run();
        }
        break;
    }
    case 2: {
        ShapeTransformParams shape{};
        in.Bytes(&shape, 45);
        // Corners anywhere, but a canvas small enough to map quickly.
        shape.outputWidth = 1 + static_cast<int32_t>(static_cast<uint32_t>(shape.outputWidth) % 96);
        shape.outputHeight = 1 + static_cast<int32_t>(static_cast<uint32_t>(shape.outputHeight) % 96);
        std::memcpy(block, &shape, sizeof shape);
        if (!MakeImage(in, source))
            return 0;
        CShapeTransform transform;
        transform.source = source;
        transform.destination = destination;
        transform.params = block;
        transform.Run();
        break;
    }
    default: {
        const int cell = static_cast<int8_t>(in.Byte());
        const int columns = in.Byte() % 12;
        const int rows = in.Byte() % 12;
        std::vector<MeshNode> nodes(static_cast<size_t>(columns) * rows);
        for (MeshNode& node : nodes)
            in.Bytes(&node, sizeof node);
        if (!MakeImage(in, source))
            return 0;
        CMeshTransform mesh;
        if (!mesh.SetMesh(nodes.data(), cell, columns, rows))
            return 0;
        mesh.source = source;
        mesh.destination = destination;
        mesh.Run();
        break;
    }
    }
    Touch(destination);
    return 0;
}
