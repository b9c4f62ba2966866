// A Bgra8 picture encoded as a baseline JPEG with optimised Huffman tables on all cores, byte for
// byte the stream libjpeg-turbo writes for the same settings (fast integer DCT, 4:2:0 or 4:4:4,
// JFIF density): the library still converts the colours and subsamples the chroma, in bands of
// whole MCU rows, but the DCT, the quantisation and the entropy coding are done here, band by band.
//
// The DCT's output does not depend on the quality: a JpegRawCoefficients made once serves every
// quality and table, so that a search for a file size re-quantises instead of encoding anew.
//
// Threads: any thread; the bands run on the ParallelRows workers.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/pixel_buffer.h"

struct JpegBufferSettings;

// The unquantised fast-integer DCT of every block, in the order the blocks are coded: MCU after
// MCU, in each the luminance blocks (2 x 2 when subsampled, row by row) and then Cb and Cr; 64
// values per block in row order. The right and bottom padding blocks of partial MCUs are included
// as the library makes them (zero AC, the DC of the block before).
struct JpegRawCoefficients {
    int width = 0, height = 0;
    bool subsampled = true;
    int mcuColumns = 0, mcuRows = 0, blocksPerMcu = 0;
    // Not zeroed when made: every value is written by the DCT of its band.
    std::unique_ptr<int16_t[]> values;

    size_t McuValues() const { return static_cast<size_t>(blocksPerMcu) * 64; }
    size_t Count() const { return McuValues() * static_cast<size_t>(mcuColumns) * static_cast<size_t>(mcuRows); }
};

// Colour conversion, subsampling and DCT of the picture (alpha ignored). False with the library's
// message (or ours) in error.
bool ComputeJpegRawCoefficients(const PixelBuffer* image, bool subsampled, JpegRawCoefficients* out,
                                std::string* error);

// The same in steps, for a picture whose rows arrive in order: Prepare sizes raw (nothing computed
// yet), and each Band call computes MCU rows [firstMcuRow, endMcuRow) from the image, whose rows
// up to the end of those MCU rows (or its last row) must be final. Bands may run on different
// threads at once.
bool PrepareJpegRawCoefficients(int width, int height, bool subsampled, JpegRawCoefficients* raw, std::string* error);
bool ComputeJpegRawBand(const PixelBuffer* image, JpegRawCoefficients* raw, int firstMcuRow, int endMcuRow,
                        std::string* error);

// The encoding's first pass (quantisation and symbol counts, for one quality with the library's
// tables) made ahead, range by range of MCU rows, while later rows are still being transformed: a
// save counts just behind its DCT. The encoding then builds its Huffman tables from these counts
// instead of counting again; the counts are the same whatever ranges they were made in.
class JpegSymbolCountsAhead {
public:
    JpegSymbolCountsAhead();
    ~JpegSymbolCountsAhead();
    JpegSymbolCountsAhead(const JpegSymbolCountsAhead&) = delete;
    JpegSymbolCountsAhead& operator=(const JpegSymbolCountsAhead&) = delete;

    // For raw's size and sampling and settings' quality; false (nothing to count) with a table of
    // the caller's own, or with the library's message.
    bool Prepare(const JpegRawCoefficients& raw, const JpegBufferSettings& settings, std::string* error);
    // Counts MCU rows [firstMcuRow, endMcuRow), whose coefficients must be made, as must those of
    // the MCU row before firstMcuRow. Ranges may be counted on different threads at once; each MCU
    // row is counted once.
    void Count(const JpegRawCoefficients& raw, int firstMcuRow, int endMcuRow);
    // Whether the counts are those the encoding of raw with settings would make: same quality, no
    // table of the caller's, the same picture's sampling and every MCU row counted.
    bool Covers(const JpegRawCoefficients& raw, const JpegBufferSettings& settings) const;
private:
    friend bool EncodeJpegFromRawCoefficients(const JpegRawCoefficients&, const JpegBufferSettings&,
                                              std::vector<uint8_t>*, std::string*, const JpegSymbolCountsAhead*,
                                              PixelBuffer*);

    struct State;
    std::unique_ptr<State> state_;
};

// Quantises, builds the optimal Huffman tables and writes the whole file. The sampling comes from
// raw; settings.subsampled is not read. With `ahead` covering this encoding (Covers), its counts
// stand for the first pass. out is unchanged on failure.
//
// With decoded, it also receives the picture the stream decodes to, as the codec class decodes it
// (accurate integer inverse DCT, smooth chroma upsampling, alpha 255), without a decode of the
// whole stream on one core: each band of MCU rows is coded as a stream of its own, with one MCU
// row of the picture above and below it so the chroma upsampling sees the same neighbours, and
// decoded on a worker while the file is put together; the context rows are left out. The
// coefficients are quantised alike whatever rows are coded together, so every pixel is the one
// the whole stream gives. A buffer of the picture's size is reused (every row is written); after a failure it
// holds no usable picture.
bool EncodeJpegFromRawCoefficients(const JpegRawCoefficients& raw, const JpegBufferSettings& settings,
                                   std::vector<uint8_t>* out, std::string* error,
                                   const JpegSymbolCountsAhead* ahead = nullptr, PixelBuffer* decoded = nullptr);

