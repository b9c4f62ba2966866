// Chroma key: cuts a foreground out of a coloured backdrop. From up to ten key colours picked on the
// backdrop it writes an alpha matte into channel 3 of a Bgra16 copy of the photo, replaces the
// colour of partly transparent pixels by their estimated foreground colour (the backdrop removed)
// and desaturates key-coloured spill on the foreground.
//
// Order of work: the reference key colour (the darkest key); a plain distance key when that colour
// is nearly grey; otherwise lookup tables, a whole-image alpha estimate, two band steps on the tile
// workers (colour unmixing, edge refinement), an optional Gaussian feather of the alpha, the matting
// refinement and, for batch runs, the level curve.
//
// Threads: Run on the algorithm thread; ProcessTile on the tile workers, which only read the
// tables, the estimate plane and the source and write their own band.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "algorithms/filters/matting_refine.h"
#include "core/algorithm.h"

constexpr int kChromaKeyMaxKeys = 10;
constexpr int kChromaKeyMaxRadius = 8;
constexpr int kChromaKeyMaxPercent = 100;
constexpr size_t kChromaKeyBlockSize = 360;

// The stored block of a chroma-key step: little-endian, kept unchanged in histories and schemes.
#pragma pack(push, 1)
struct ChromaKeyParams {
    uint16_t size;  // 360
    uint8_t reserved[6];
    Bgra16Pixel keyColors[kChromaKeyMaxKeys];
    uint8_t keyCount;  // 0..10
    uint8_t reserved2;
    uint16_t toleranceBelow;    // Gaussian width in hue units (65536 a turn) below the key hue; grey-key tolerance
    uint16_t toleranceAbove;    // the same above the key hue
    uint8_t relativeChroma;     // 0..100: share of the chroma distance taken relative to lightness
    uint8_t edgeRadius;         // 0..8 px; 0 = no edge refinement; also the band margin
    uint8_t reflectionRemoval;  // 0..100: removal of the key's colour cast
    uint8_t featherRadius;      // 0..8 px Gaussian sigma of the alpha feather; 0 = none
    uint8_t reserved3[2];
    uint32_t batchMode;  // 1: take the key from the image and apply levelCurve
    uint8_t levelCurve[256];  // point i maps alpha 257 i to 257 levelCurve[i]
};
#pragma pack(pop)
static_assert(sizeof(ChromaKeyParams) == kChromaKeyBlockSize);
static_assert(offsetof(ChromaKeyParams, reserved) == 2);
static_assert(offsetof(ChromaKeyParams, keyColors) == 8);
static_assert(offsetof(ChromaKeyParams, keyCount) == 88);
static_assert(offsetof(ChromaKeyParams, reserved2) == 89);
static_assert(offsetof(ChromaKeyParams, toleranceBelow) == 90);
static_assert(offsetof(ChromaKeyParams, toleranceAbove) == 92);
static_assert(offsetof(ChromaKeyParams, relativeChroma) == 94);
static_assert(offsetof(ChromaKeyParams, edgeRadius) == 95);
static_assert(offsetof(ChromaKeyParams, reflectionRemoval) == 96);
static_assert(offsetof(ChromaKeyParams, featherRadius) == 97);
static_assert(offsetof(ChromaKeyParams, reserved3) == 98);
static_assert(offsetof(ChromaKeyParams, batchMode) == 100);
static_assert(offsetof(ChromaKeyParams, levelCurve) == 104);

// A fresh block: size 360, tolerances 2000, edge radius 2, everything else 0.
ChromaKeyParams DefaultChromaKeyParams();

// Stored form, field by field (reserved bytes included, so a block round trips byte for byte).
// Reading needs at least kChromaKeyBlockSize bytes; false otherwise.
void ChromaKeyParamsToBytes(const ChromaKeyParams& block, uint8_t* bytes);
bool ChromaKeyParamsFromBytes(const uint8_t* bytes, size_t length, ChromaKeyParams* block);

// True when every value lies in the range the algorithm replays: keyCount <= 10, percentages <= 100,
// radii 0..8, batchMode 0 or 1. A radius of 255 would otherwise mean 511-wide windows.
bool ChromaKeyParamsInRange(const ChromaKeyParams& block);

// Grey value of a pixel: (3 R + 6 G + B) / 10.
inline int ChromaGrey(const Bgra16Pixel& p)
{
    return (3 * p.r + 6 * p.g + p.b) / 10;
}

// Signed hue difference of h from a key hue k on the 65535-period circle, the shorter way round.
int ChromaHueDifference(int h, int k);

class CChromakey : public CAlgorithm {
public:
    CChromakey();
    ~CChromakey() override;

    // source: Bgra16 photo; destination: Bgra16 buffer for the result (colours = foreground, alpha
    // = matte); params: a ChromaKeyParams block (as many bytes copied as its size word says).
    // Returns 1 on success. 0 when the block is missing or out of range, the source is empty or is
    // the destination (nothing is touched then), or when memory or the matting refinement fails.
    int Run() override;
    // Estimate bands make the raw estimates of their rows and count them, stretch bands map
    // them through the stretch, matte bands carry the alpha to and from the refinement; key bands
    // unmix, then refine the edges
    // when edgeRadius is not 0.
    int ProcessTile(AlgorithmTile* tile) override;
    // Estimate and stretch bands work on the planes in place and store nothing; key bands inside
    // the photo work on it and on the result in place, those at its top and bottom edges use the
    // framework's band copies.
    int PrepareTile(AlgorithmTile* tile, PixelBuffer* inBuf, PixelBuffer* outBuf) override;
    void StoreTile(PixelBuffer* band, int firstRow, int endRow, int bandRow) override;

    void PickKeyFromImage();
    int GreyKey();
    bool BuildTables();
    bool EstimateAlpha();
    bool RefineWithMatting();
    void ApplyLevelCurve();
    void UnmixTile(AlgorithmTile* tile);
    void RefineEdgesTile(AlgorithmTile* tile);

    // Alpha that the unmixing gives a pixel of estimate e.
    uint16_t AlphaOfEstimate(uint16_t e) const;
    // Estimate of a source pixel before the stretch: 65535 off the key hues, else 257 x (255 - its
    // weighted chroma), at least 0.
    uint16_t RawEstimate(const Bgra16Pixel& pixel) const;

    ChromaKeyParams block{};
    Bgra16Pixel keyColour{};  // the reference key colour of the last run
    int greyKey = 0;          // 1 after a run that took the grey-key path
    PixelBuffer estimate{};   // Plane16, source size
    std::vector<uint16_t> partialAlpha;  // 65536 entries
    std::vector<uint16_t> hueWeights;    // 65536 entries
    std::vector<uint16_t> tableR, tableG, tableB;

private:
    static constexpr int kKeyPhase = 0;
    static constexpr int kEstimatePhase = 1;
    static constexpr int kStretchPhase = 2;
    static constexpr int kMatteOutPhase = 3;  // the result's alpha into the refinement's planes
    static constexpr int kMatteInPhase = 4;   // the refined matte back into the result

    // False when the band's counts cannot be allocated.
    bool EstimateRows(int first, int end);
    void StretchRows(int first, int end);
    // One pass of bands over the planes (no band buffers) on the tile workers, its progress within
    // low .. high percent of the run's; false when a band failed.
    bool PlanePass(int phase, int low, int high);
    void MatteRows(int first, int end, bool out);
    uint16_t EstimateAt(int x, int row) const;

    int phase_ = kKeyPhase;
    // The refinement and its planes live as long as the object, so that repeated runs on one
    // photo reuse their memory.
    CLaplasianMattingOptimize refine_;
    PixelBuffer alpha8_{};
    PixelBuffer known_{};
    std::vector<uint8_t> rowEstimated_;
    std::vector<uint16_t> stretchTable_;  // the stretched estimate of each raw estimate
    // The raw estimates' histogram: each estimate band counts its own rows, then adds them here.
    std::mutex histogramLock_;
    std::vector<uint32_t> histogram_;
    // Key bands whose rows, margins included, lie inside the photo read the photo and write the
    // result in place: two row windows per tile (source, result) and whether the tile took them.
    std::vector<PixelBuffer> keyWindows_;
    std::vector<uint8_t> keyWindowed_;
    // The edge refinement's window sums, handed from band to band.
    struct EdgeScratch {
        std::vector<int32_t> counts;
        std::vector<int64_t> columns;
    };
    std::mutex edgeScratchLock_;
    std::vector<std::unique_ptr<EdgeScratch>> spareEdgeScratch_;
    int HueOf(const Bgra16Pixel& p) const;
};
