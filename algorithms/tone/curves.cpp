#include "algorithms/tone/curves.h"

#include <algorithm>
#include <cstring>

#include "algorithms/tone/colour_runs.h"
#include "algorithms/tone/point_rows.h"
#include "algorithms/tone/tone_params.h"
#include "core/algorithm_thread.h"
#include "core/colour.h"

uint32_t CurveEntryCount(int32_t channelMode)
{
    switch (channelMode) {
    case kCurveAll:
    case kCurveLuminance:
        return kToneLutSize;
    case kCurveRed:
    case kCurveGreen:
    case kCurveBlue:
        return 3 * kToneLutSize;
    default:
        return 0;
    }
}

int CCurve::Run()
{
    if (!CopyParamBlock(&block, params))
        return 0;
    const uint32_t needed = CurveEntryCount(block.channelMode);
    if (needed == 0)
        return CopyBgra16Buffer(destination, source) ? 1 : 0;
    if (!block.tables || block.entryCount != needed)
        return 0;
    pointTiles = true;
    MakeTiles(0, 0);
    RunTiles(this);
    return success.load();
}

int CCurve::ProcessTile(AlgorithmTile* tile)
{
    if (!PointTileReady(tile))
        return 0;
    PixelBuffer* out = tile->outBuf;
    const uint16_t* t = block.tables;
    switch (block.channelMode) {
    case kCurveAll:
        MapLutRows(tile->inBuf, out, t, t, t);
        return 1;
    case kCurveRed:
    case kCurveGreen:
    case kCurveBlue:
        MapLutRows(tile->inBuf, out, t, t + kToneLutSize, t + 2 * kToneLutSize);
        return 1;
    case kCurveLuminance:
        ForEachPointRun(tile->inBuf, out, [t](Bgra16Pixel* run, const Bgra16Pixel*, int count) {
            RgbToYccRun(run, count);
            for (int i = 0; i < count; ++i)
                run[i].r = t[run[i].r];
            YccToRgbRun(run, count);
        });
        return 1;
    default:
        std::memmove(out->data, tile->inBuf->data, static_cast<size_t>(out->byteCount));
        return 1;
    }
}

int CHSBCurve::Run()
{
    if (!params)
        return 0;
    pointTiles = true;
    MakeTiles(0, 0);
    RunTiles(this);
    return success.load();
}

int CHSBCurve::ProcessTile(AlgorithmTile* tile)
{
    if (!PointTileReady(tile))
        return 0;
    const uint16_t* hueTable = static_cast<const uint16_t*>(params);
    const uint16_t* satTable = hueTable + kToneLutSize;
    const uint16_t* briTable = hueTable + 2 * kToneLutSize;
    ForEachPointRun(tile->inBuf, tile->outBuf, [&](Bgra16Pixel* run, const Bgra16Pixel*, int count) {
        ApplyHsbCurves(run, count, hueTable, satTable, briTable);
    });
    return 1;
}

void CHSBCurve::ApplyHsbCurves(Bgra16Pixel* run, int count, const uint16_t* hueTable, const uint16_t* satTable,
                               const uint16_t* briTable)
{
    RgbToHslRun(run, count);
    uint16_t* p = reinterpret_cast<uint16_t*>(run);
    for (int32_t i = 0; i < count; ++i, p += 4) {
        const int h = p[2];
        int s = p[1];
        const int l = p[0];
        const int d = hueTable[h];
        const int sp = satTable[h] * 100 / 32768;
        const int bp = briTable[h] * 100 / 32768;
        if (d != 32768)
            p[2] = static_cast<uint16_t>((h + d - 32768) & 0xffff);
        if (sp != 100) {
            s = std::min(65535, s * sp / 100);
            p[1] = static_cast<uint16_t>(s);
        }
        if (bp != 100) {
            const int g = std::min(65535, l * bp / 100);
            const int w = std::clamp((s - 5000) * 256 / 40000, 0, 255);
            p[0] = static_cast<uint16_t>(l + (g - l) * w / 255);
        }
    }
    HslToRgbRun(run, count);
}

namespace {

void AppendCurveBlock(std::vector<uint8_t>& bytes, const uint16_t* table)
{
    uint16_t points[kCurvePointCount];
    LutToCurvePoints(table, points);
    const size_t at = bytes.size();
    bytes.resize(at + kCurvePointsBytes);
    CurvePointsToBytes(points, bytes.data() + at);
}

void ExpandCurveBlocks(const uint8_t* bytes, int count, std::vector<uint16_t>* tables)
{
    tables->assign(static_cast<size_t>(count) * kToneLutSize, 0);
    for (int i = 0; i < count; ++i) {
        uint16_t points[kCurvePointCount];
        CurvePointsFromBytes(points, bytes + static_cast<size_t>(i) * kCurvePointsBytes);
        CurvePointsToLut(tables->data() + static_cast<size_t>(i) * kToneLutSize, points);
    }
}

}  // namespace

std::vector<uint8_t> EncodeCurvesStep(int32_t channelMode, const uint16_t* tables)
{
    const int count = static_cast<int>(CurveEntryCount(channelMode) / kToneLutSize);
    std::vector<uint8_t> bytes;
    if (count == 0 || !tables)
        return bytes;
    bytes.push_back(static_cast<uint8_t>(channelMode));
    for (int i = 0; i < count; ++i)
        AppendCurveBlock(bytes, tables + static_cast<size_t>(i) * kToneLutSize);
    return bytes;
}

bool DecodeCurvesStep(const uint8_t* bytes, size_t length, int32_t* channelMode, std::vector<uint16_t>* tables)
{
    if (!bytes || length < 1)
        return false;
    const int32_t mode = bytes[0];
    const int count = static_cast<int>(CurveEntryCount(mode) / kToneLutSize);
    if (count == 0 || length != 1 + static_cast<size_t>(count) * kCurvePointsBytes)
        return false;
    *channelMode = mode;
    ExpandCurveBlocks(bytes + 1, count, tables);
    return true;
}

std::vector<uint8_t> EncodeHsbCurvesStep(const uint16_t* tables)
{
    std::vector<uint8_t> bytes;
    if (!tables)
        return bytes;
    for (int i = 0; i < 3; ++i)
        AppendCurveBlock(bytes, tables + static_cast<size_t>(i) * kToneLutSize);
    return bytes;
}

bool DecodeHsbCurvesStep(const uint8_t* bytes, size_t length, std::vector<uint16_t>* tables)
{
    if (!bytes || length != kHsbCurvesStepBytes)
        return false;
    ExpandCurveBlocks(bytes, 3, tables);
    return true;
}
