// Purple-fringe removal, two methods. Mode 0 ("purple fringing") takes the saturation away from
// pixels near high-contrast edges whose hue lies near a chosen fringe colour or its complementary
// hue. Mode 1 ("chromatic aberration") scales the red and the blue channel radially about the image
// centre so that they line up with green, then pulls pixels on strong edges toward grey.
//
// Threads: Run on the algorithm thread; in mode 0 ProcessTile runs on the tile workers, each reading
// and writing only its own rows of the destination and the mask. Mode 1 runs on the algorithm thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "core/algorithm.h"

#pragma pack(push, 1)
// The 24-byte block of history step 34, stored byte for byte (the padding bytes are kept as given).
struct PurpleFringeParams {
    uint16_t size;  // 24
    uint8_t padding[2];
    int32_t fringeMode;       // 0 purple fringing, nonzero chromatic aberration
    int32_t redScale;         // -100..100, radial scale of red in 1/10000 (mode 1)
    int32_t blueScale;        // -100..100, radial scale of blue in 1/10000 (mode 1)
    uint16_t fringeColour[4];  // B, G, R, A (mode 0)
};
#pragma pack(pop)
static_assert(sizeof(PurpleFringeParams) == 24);
static_assert(offsetof(PurpleFringeParams, fringeMode) == 4);
static_assert(offsetof(PurpleFringeParams, redScale) == 8);
static_assert(offsetof(PurpleFringeParams, blueScale) == 12);
static_assert(offsetof(PurpleFringeParams, fringeColour) == 16);

constexpr uint16_t kPurpleFringeStepId = 34;

// The dialog's values: mode 0, scales 0, fringe colour B 40000, G 0, R 20000, A 65535.
PurpleFringeParams DefaultPurpleFringeParams();
// True when a stored block may be replayed: both scales within -100..100.
bool PurpleFringeParamsValid(const PurpleFringeParams& p);

class CPurpleFringe : public CAlgorithm {
public:
    CPurpleFringe();
    ~CPurpleFringe() override;

    // 0 when the block is missing or out of range (destination untouched), when a buffer cannot be
    // allocated, or when a stop request ended the run before every row was finished.
    int Run() override;
    int ProcessTile(AlgorithmTile* tile) override;

    // Mode 0: edge map, dilation, blur, hue table; leaves the destination as the source in HSL and
    // the mask filled. False on a failed allocation or a stop request.
    bool BuildFringeMask();
    // Mode 1: resamples the destination's red and blue from the source. False when stopped.
    bool AlignRedBlueChannels();
    // Mode 1: pulls the destination toward grey along the source's strong edges. False on a failed
    // allocation.
    bool DesaturateEdges();

    PurpleFringeParams block{};
    PixelBuffer fringeMask{};  // Plane8, source size

private:
    std::atomic<int32_t> tilesProcessed_{0};
};

// Edge map of a Plane8 grey plane (MakeGrey8FromBgra16): max of the 3 x 3 column and row differences, divided by divisor
// (truncated) and limited to 255; the one-pixel border is 0. False on a failed allocation.
bool FringeEdgeMap(const PixelBuffer* grey, PixelBuffer* edges, double divisor);

// Weight 0..255 of every hue (65536 entries) by its distance t to the fringe hue or its complement:
// 255 below 4000, falling linearly to 0 at 8000.
void BuildFringeHueTable(uint16_t fringeHue, uint8_t* table);

// Radial factor s = 1 + k * rho^0.6 of the channel alignment at pixel (x, y), with rho the distance
// to the centre in units of the full diagonal.
double ChannelScaleFactor(double x, double y, int width, int height, double k);
