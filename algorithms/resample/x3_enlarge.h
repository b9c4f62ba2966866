// Three-times enlargement with sharp, stair-free edges. Each source pixel becomes a 3 x 3 block: a
// bilinear tripling, then per colour channel every block is rebuilt from the pixel and its
// neighbours with gains that depend on where the pixel sits between its local extremes, the
// junctions of four blocks are re-interpolated along the cell's orientation, and every output pixel
// is smoothed along the edge direction of its source pixel. Optional finishing passes follow
// (peaks, final smoothing, two-tone crispening, deblurring, grain).
//
// One object is used by one thread at a time; its users construct it on their own stack.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "algorithms/filters/iter_anti_blur.h"
#include "algorithms/filters/system_block.h"
#include "core/algorithm.h"

// The 24-byte block.
struct X3EnlargeParams {
    uint16_t size;
    uint16_t reserved;
    int32_t grain;        // 0: no grain pass
    int32_t deblur;       // 0: no deblur pass; the pass iterates deblur / 30 times
    int32_t peakPasses;   // boost peak block centres before, soften peak blocks after
    int32_t twoTonePass;  // crispen two-tone areas
    int32_t finalSmooth;  // a final 3 x 3 smoothing
};
static_assert(sizeof(X3EnlargeParams) == 24);
static_assert(offsetof(X3EnlargeParams, grain) == 4 && offsetof(X3EnlargeParams, finalSmooth) == 20);

// Fields of one EdgeClassMap entry.
inline int EdgeDirection(uint16_t entry) { return entry & 0x0f; }
inline int EdgeDiagonal(uint16_t entry) { return (entry >> 8) & 0x03; }
inline int EdgeOrientation(uint16_t entry) { return (entry >> 10) & 0x03; }
inline int EdgePeak(uint16_t entry) { return (entry >> 12) & 0x0f; }

// Where an enlargement hands its output rows: Row(y) is the memory for row y (3W whole pixels),
// Done(y) says that row y is final. Rows come in order.
class X3RowSink {
public:
    virtual Bgra16Pixel* Row(int y) = 0;
    virtual void Done(int y) = 0;

protected:
    ~X3RowSink() = default;
};

// Lends the deblur its working planes for one tripled image: a caller that runs several
// enlargements at once can share fewer sets of planes than it has enlargements (the deblur is only
// part of each). Take may wait until a set is free; null when none can be made, which fails the
// deblur. Every set taken is given back.
class X3DeblurPlanes {
public:
    virtual CIterAntiBlur::ImageWork* Take(int width3, int height3) = 0;
    virtual void GiveBack(CIterAntiBlur::ImageWork* work) = 0;

protected:
    ~X3DeblurPlanes() = default;
};

// Bilinear tripling at offsets -1/3, 0, +1/3; border pixels are replicated into their whole block.
void TriplePlane(const PixelBuffer* src, PixelBuffer* dst);
float PeakRatio(const int source[9], const int centres[9]);
float EdgeGain(float r0, float r1, int c0, int c1, int e, int f);
// The two-tone weight table floor((n / 256)^1.5 x 200); the index is clamped to 0..255.
int TwoToneWeight(int index);

class CX3Enlarge : public CAlgorithm {
public:
    CX3Enlarge();
    ~CX3Enlarge() override;

    // Copies the caller's block (at most 24 bytes; none keeps the current one) and enlarges the
    // source into the destination. Nonzero on success.
    int Run() override;

    // Enlarges src to exactly 3W x 3H into dst. False when a buffer cannot be allocated or a
    // finishing pass fails; dst then holds partial work and is discarded by callers.
    bool Enlarge(const PixelBuffer* src, PixelBuffer* dst);

    // The rows [first, end) of the enlargement, each handed to the sink as soon as it is final: no
    // tripled image is held, and rows outside the range are not smoothed. False on a bad range, when
    // the block asks for finishing passes (they need the whole image) or when a buffer cannot be
    // allocated.
    bool EnlargeRows(const PixelBuffer* src, int first, int end, X3RowSink& sink);

    // Fills the class map for src: direction, diagonal, orientation and peak per pixel. False when
    // the map cannot be allocated.
    bool ClassifyEdges(const PixelBuffer* src);
    // The same for the entries of rows [first, end) alone, as the whole map has them; the other
    // rows are 0.
    bool ClassifyEdgeRows(const PixelBuffer* src, int first, int end);

    // Rebuilds the blocks of one tripled colour plane from its source plane (which it overwrites with
    // the block centres) and re-interpolates the junctions of four blocks.
    bool InterpolateEdges(PixelBuffer* source, PixelBuffer* tripled);

    void BoostPeaks(const PixelBuffer* source, PixelBuffer* tripled) const;
    bool SoftenPeaks(PixelBuffer* tripled) const;
    bool FinalSmooth(PixelBuffer* tripled) const;
    bool CrispenTwoTone(const PixelBuffer* src, PixelBuffer* tripled) const;
    static bool MakeTwoToneMap(const PixelBuffer* grey, PixelBuffer* map);
    bool Deblur(PixelBuffer* tripled);
    bool MakeGrainPlane(PixelBuffer* plane) const;
    bool AddGrain(const PixelBuffer* src, PixelBuffer* tripled) const;

    // The same passes in bands of rows that may run at once, for a caller that splits one image's
    // work over several threads. Block rows [first, end) of the tripled image; `above` is row
    // 3 first - 1 and `below` row 3 end as they were before the pass (null: read from the image,
    // which then must not change meanwhile). False when a buffer cannot be made.
    bool SoftenPeakRows(PixelBuffer* tripled, int first, int end, const Bgra16Pixel* above,
                        const Bgra16Pixel* below) const;
    // The two-tone map of the source (the whole source at once), and the crispening of block rows
    // [first, end) with it. The map's working memory comes from `memory` when given, kept there for
    // the next map.
    static bool MakeCrispenMap(const PixelBuffer* src, PixelBuffer* map, SystemBlock* memory = nullptr);
    bool CrispenTwoToneRows(const PixelBuffer* map, PixelBuffer* tripled, int first, int end,
                            const Bgra16Pixel* above, const Bgra16Pixel* below) const;
    // Sets up the deblur as Deblur runs it (params must outlive the deblur's use of them).
    void PrepareDeblur(CIterAntiBlur* deblur, DeblurParams* params);
    // Grain on rows [first, end) of a tripled image, as AddGrain adds it to the whole image with the
    // generator at `state` when it starts; the thread's generator is not touched.
    bool AddGrainRows(PixelBuffer* tripled, int first, int end, uint32_t state) const;
    // The grain values that AddGrainRows adds to the luma of row y of a tripled image width3 wide,
    // in values[0 .. width3).
    bool GrainOfRow(int width3, int y, uint32_t state, int32_t* values) const;
    // The tripling alone (with the peak boost when the block asks for it): rows [first, end) of
    // the tripled image into the sink. False on a bad range or a failed allocation.
    bool TripleRows(const PixelBuffer* src, int first, int end, X3RowSink& sink);

    uint16_t ClassAt(int y, int x) const;
    // Gives back the planes and rows the tripling keeps from run to run (the next run makes them
    // again); the class map stays.
    void ReleaseTriplingMemory();
    // The block of the planes and rows ReleaseTriplingMemory gave back, made again at its size (still
    // to be faulted in), so that the next run finds it ready: *data and *bytes. False when nothing
    // was given back since, or the system has no memory to give.
    bool RemakeTriplingMemory(uint8_t** data, size_t* bytes);

    X3EnlargeParams block;
    int32_t width = 0;
    int32_t height = 0;
    int32_t width3 = 0;
    int32_t height3 = 0;
    PixelBuffer classMap;
    // Where the deblur takes its planes from; null: the object's own, kept from run to run.
    X3DeblurPlanes* deblurPlanes = nullptr;

private:
    bool Start(const PixelBuffer* src);
    // ClassifyEdgeRows, reading B, G and R from the planes `channels` (the source's, whole) when
    // given instead of taking its own copies of the rows.
    bool ClassifyRows(const PixelBuffer* src, const PixelBuffer* const* channels, int first, int end);
    bool SmoothInto(const PixelBuffer* src, int first, int end, X3RowSink& sink);

    // Planes and rows of the enlargement, kept from run to run: an object that enlarges band after
    // band of one size allocates (and faults in) its working memory once. The deblur's planes are
    // kept the same way (null when the scratch cannot be made).
    struct Scratch;
    CIterAntiBlur::ImageWork* DeblurWork();
    std::unique_ptr<Scratch> scratch_;
    // The size of the block ReleaseTriplingMemory gave back, until RemakeTriplingMemory makes it.
    size_t givenBack_ = 0;
    // The edge classification's row rings, kept the same way.
    std::vector<int32_t> classifyRows_;
    std::vector<uint16_t> classifyRows16_;
    std::vector<uint8_t> classifyDirections_;
};
