#include "algorithms/filters/sharpen.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "algorithms/filters/filter_support.h"
#include "core/algorithm_thread.h"
#include "algorithms/filters/gauss_blur.h"
#include "algorithms/tone/tone_lut.h"
#include "core/byte_io.h"

CSharpen::CSharpen()
{
    block.size = sizeof(SharpenParams);
    block.sigma = 0.5;
    block.amount = 50;
}

bool SharpenImage(CAlgorithm* owner, const PixelBuffer* src, PixelBuffer* dst, const SharpenParams& block)
{
    if (!filters::HasPixels(src) || !dst || !block.gainTable)
        return false;
    if (!CopyBgra16Buffer(dst, src))
        return false;
    CGaussBlur blur;
    filters::SilenceAsStepOf(blur, owner);
    ScopedPixelBuffer blurred;
    if (!blur.BlurImage(src, blurred, block.sigma))
        return false;

    const uint16_t* gain = block.gainTable;
    const int amount = block.amount;
    auto push = [gain, amount](uint16_t o, uint16_t b) -> uint16_t {
        const int d = static_cast<int>(o) - static_cast<int>(b);
        int q = gain[d < 0 ? -d : d] * amount / 50;
        if (d < 0)
            q = -(q / 2);
        return static_cast<uint16_t>(std::clamp(o + q, 0, 65535));
    };
    for (int y = 0; y < src->height; ++y) {
        const Bgra16Pixel* in = Bgra16Row(src, y);
        const Bgra16Pixel* soft = Bgra16Row(blurred, y);
        Bgra16Pixel* out = Bgra16Row(dst, y);
        for (int x = 0; x < src->width; ++x) {
            out[x].b = push(in[x].b, soft[x].b);
            out[x].g = push(in[x].g, soft[x].g);
            out[x].r = push(in[x].r, soft[x].r);
        }
    }
    return true;
}

int CSharpen::Run()
{
    SharpenParams copy{};
    if (!CAlgorithm::CopySizedParams(&copy, sizeof(copy), params))
        return 0;
    if (!copy.gainTable || !filters::SigmaInRange(copy.sigma) || !filters::InRange(copy.amount, 0, 100))
        return 0;
    if (!filters::PrepareDestination(source, destination))
        return 0;
    block = copy;
    MakeTiles(filters::BlurTileMargin(block.sigma), 0);
    RunTiles(this);
    return success ? 1 : 0;
}

int CSharpen::ProcessTile(AlgorithmTile* tile)
{
    return SharpenImage(this, tile->inBuf, tile->outBuf, block) ? 1 : 0;
}

void EncodeSharpenStep(const SharpenParams& block, const uint16_t* curvePoints, uint8_t* bytes)
{
    std::memset(bytes, 0, sizeof(SharpenParams));
    StoreLE16(bytes, sizeof(SharpenParams));
    StoreLEDouble(bytes + offsetof(SharpenParams, sigma), block.sigma);
    StoreLE32(bytes + offsetof(SharpenParams, amount), static_cast<uint32_t>(block.amount));
    // The table address is never stored; a replay rebuilds the table from the points.
    CurvePointsToBytes(curvePoints, bytes + sizeof(SharpenParams));
}

bool DecodeSharpenStep(const uint8_t* bytes, size_t length, SharpenParams* block, std::vector<uint16_t>* table)
{
    if (!bytes || !block || !table || length < 2)
        return false;
    const size_t blockBytes = std::max<size_t>(LoadLE16(bytes), sizeof(SharpenParams));
    if (length < blockBytes + kCurvePointsBytes)
        return false;
    *block = SharpenParams{};
    block->size = sizeof(SharpenParams);
    block->sigma = LoadLEDouble(bytes + offsetof(SharpenParams, sigma));
    block->amount = LoadLE32s(bytes + offsetof(SharpenParams, amount));
    uint16_t points[kCurvePointCount];
    CurvePointsFromBytes(points, bytes + blockBytes);
    table->assign(kToneLutSize, 0);
    CurvePointsToLut(table->data(), points);
    block->gainTable = table->data();
    return true;
}
