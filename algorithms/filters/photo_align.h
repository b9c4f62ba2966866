// Photo alignment: how a second shot of a scene lies against a reference shot, as a 2 x 3 affine
// matrix. CShakeMap finds one global shift on edge maps, then the shifts of up to a hundred textured
// blocks, and fits slopes and a translation to them by least squares. The samplers read a photo
// through such a matrix; IsSameScene is the cheap check the album runs before HDR and stereo jobs.
// Pixels clipped to white in either photo take part in none of the comparisons, so that a strongly
// bracketed shot aligns by what it still shows. Noisy shots that fail so are aligned again by the
// edges of smoothed copies, so that noise the shots do not share is not taken for movement.
//
// CShakeMap runs wholly on the calling thread (the algorithm thread, or directly); no tiles.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "core/algorithm.h"

// A point (x, y) of the reference lies at (m0 x + m1 y + m2, m3 x + m4 y + m5) in the moving photo.
struct AlignmentMatrix {
    int32_t valid = 1;
    double m0 = 1.0, m1 = 0.0, m2 = 0.0;
    double m3 = 0.0, m4 = 1.0, m5 = 0.0;
};

// The album's block: 16 reserved bytes (not read), then the two Bgra8 photos of one size. Their alpha
// channels are overwritten with edge strengths by the run.
struct ShakeMapParams {
    int32_t reserved[4];
    PixelBuffer* reference;
    PixelBuffer* moving;
};
static_assert(sizeof(ShakeMapParams) == 32);

// The shortest side a reference photo may have to be aligned with another.
constexpr int kMinAlignSide = 1024;

// Why CShakeMap::Run could not align two photos.
enum class AlignFailure : uint8_t {
    kNone,
    kMissingOrSizesDiffer,  // a photo is missing, or the two are not the same size
    kTooSmall,              // the reference is smaller than kMinAlignSide on a side
    kTooLittleDetail,       // too few blocks with detail in both photos to fit the movement
    kNoCommonMovement,      // fewer than half of the blocks agree with the fitted movement
};

class CShakeMap : public CAlgorithm {
public:
    struct Block {
        int column, row;
        int left, top, right, bottom;  // in the reference; right and bottom exclusive
        int sx, sy;                    // where the block lies in the moving photo, relative
    };

    // 1 with `matrix` filled. 0 when a photo is missing, the photos differ in size, the reference is
    // smaller than 1024 x 1024, too few textured blocks were found, or fewer than half of the blocks
    // agree with the fitted matrix; `matrix` is then the identity with valid 0. Blocks that disagree
    // with the fit by more than two pixels are dropped from `blocks` and the fit is made again.
    // When the edges of the photos as they are fail and either photo is noisy (NoiseLevel), the
    // search runs once more on the edges of copies smoothed by SmoothingFor that noise, silently
    // (progress then jumps to 100); `failure` and `smoothed` tell the pass that decided.
    int Run() override;

    // Grey (6 G + 3 R + B) / 10 of every pixel, with `smoothing` > 0 blurred twice by a box of
    // 2 smoothing + 1 pixels, then alpha = min(255, Prewitt magnitude) inside and 0 on the
    // outermost rows and columns.
    static void EdgeStrengthToAlpha(PixelBuffer* image, int smoothing = 0);
    // The deviation in grey levels of the noise of a Bgra8 photo, estimated from what a kernel that
    // cancels planes and ramps leaves of its grey (fine texture counts a little too); 0 for photos
    // smaller than 3 x 3.
    static double NoiseLevel(const PixelBuffer* image);
    // The box radius that smooths noise of that deviation out of the edges; 0 for photos clean
    // enough that smoothing would only blur their detail.
    static int SmoothingFor(double noise);

    AlignmentMatrix matrix;
    // After Run returned 0: why.
    AlignFailure failure = AlignFailure::kNone;
    int globalDx = 0, globalDy = 0;
    std::vector<Block> blocks;
    // The smoothing of the edges of the last pass Run made (0: the photos as they are).
    int smoothed = 0;

private:
    // Edge strengths as compared: the weaker photo's are scaled to the stronger one's mean, so that
    // differently exposed shots compare like for like. The identity when the means agree.
    std::array<int, 256> comparedA{}, comparedB{};

    bool reportsProgress = true;

    // One search on edge maps made with that smoothing; false with `failure` set.
    bool AlignEdges(PixelBuffer* a, PixelBuffer* b, int smoothing, bool reportProgress);
    void Report(int percent);
    void MatchEdgeGains(const PixelBuffer* a, const PixelBuffer* b);
    void FindGlobalShift(const PixelBuffer* a, const PixelBuffer* b);
    void PlaceBlocks(const PixelBuffer* a, const PixelBuffer* b);
    bool BlockHasTexture(const PixelBuffer* a, const PixelBuffer* b, const Block& block) const;
    void RefineBlocks(const PixelBuffer* a, const PixelBuffer* b);
    bool FitMatrix();
    bool DropStrayBlocks();
    void Fail();
};

// False when the photos differ in height or width; true at once with skip; otherwise the left/right
// and top/bottom brightness differences of the two photos must agree.
bool IsSameScene(const PixelBuffer* a, const PixelBuffer* b, int skip);

// The pixel of `image` at the aligned position of (x, y), bilinear with 8-bit fractions. False when
// that position is not inside [0, W - 1) x [0, H - 1) (out is then untouched). The 8-bit sampler
// writes alpha 255, the 16-bit one alpha 0.
bool SampleAffineBilinear(const PixelBuffer* image, int x, int y, const AlignmentMatrix* matrix, uint8_t out[4]);
bool SampleAffineBilinear16(const PixelBuffer* image, int x, int y, const AlignmentMatrix* matrix, Bgra16Pixel* out);
