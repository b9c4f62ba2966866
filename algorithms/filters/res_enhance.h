// Resolution enhancement: steepens soft edges without halos by pushing each luma value away from
// the middle of its small neighbourhood's range and clamping it back into that range, more strongly
// where the image has edges. The parameter is one f64 strength without a size word.
//
// Threads: Run on the algorithm thread or nested in an algorithm's Run; tiles on the tile workers.
// The window and k are written before the tiles start and only read afterwards.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/algorithm.h"

// Neighbourhood of a pixel: columns x - left .. x + right, rows y - up .. y + down.
struct EnhanceWindow {
    int32_t left, right, up, down;
};

// Window size k for a strength: floor(2 s s) limited to 3..8.
int EnhanceWindowSize(double strength);
// The window for k (3: 2 x 2, 4-5: 2 wide x 3 high, 6-8: 3 x 3).
EnhanceWindow EnhanceWindowFor(int k);

class CResEnhance : public CAlgorithm {
public:
    // Nonzero when every tile was enhanced; 0 on a failed tile, a missing image or a cancel request.
    int Run() override;
    // Edge strength 0..253 per pixel of the tile's input strip (0 on the strip's border) sets how
    // far each luma value moves.
    int ProcessTile(AlgorithmTile* tile) override;

    // Rows per tile: 0 the automatic rule; a value at least the image height keeps the whole image
    // one tile on the calling thread (for callers that already run on a tile worker). Such a run
    // may enhance in place: a destination buffer that shows the source's pixels.
    int32_t rowsPerTile = 0;
    double strength = 0.0;
    int32_t windowSize = 3;
    EnhanceWindow window{1, 0, 1, 0};
    std::atomic<int> tilesDone{0};
};

// The enhancement of one picture as its rows arrive, in strips: Advance(rows) enhances every strip
// whose reads lie in the first `rows` rows of in, so rows fresh in the cache are worked before they
// leave it. Once Advance has seen every row, out holds what CResEnhance makes of in (out may show
// in's pixels). The buffers must outlive the object; one thread at a time.
class ResEnhanceRows {
public:
    // False when the window is invalid or the working rows cannot be had.
    bool Start(const PixelBuffer* in, PixelBuffer* out, const EnhanceWindow& window);
    void Advance(int rows);

private:
    const PixelBuffer* in_ = nullptr;
    PixelBuffer* out_ = nullptr;
    int w_ = 0, h_ = 0, ringRows_ = 0;
    EnhanceWindow win_{1, 0, 1, 0};
    int made_ = 0;  // rows of grey and Y made so far
    int next_ = 0;  // first row of the next strip
    std::unique_ptr<uint16_t[]> words_;
    std::unique_ptr<uint8_t[]> bytes_;
    std::vector<const uint16_t*> windowRows_;
};
