// Opening a JPEG straight into the 16-bit working format.
//
// The result is bit for bit what decoding to Bgra8 (full-size decode, replicated chroma), making it
// opaque, SmoothJpegChroma and ConvertToBgra16 give one after the other, but without the full-size
// 8-bit image: the decoder writes its BGRX rows into the upper half of the destination and a
// temporary of about half the 8-bit image, and the chroma smoothing and the conversion run fused,
// row pair by row pair, on `threads` threads.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/pixel_buffer.h"

// Results of DecodeJpegToWorking.
constexpr int kJpegWorkingFailed = 0;     // not a readable JPEG, too large, damaged past the
                                          // bounds of jpeg_limits.h, or out of memory
constexpr int kJpegWorkingDone = 1;
constexpr int kJpegWorkingNotHandled = 2; // not JPEG data, CMYK/YCCK, or a header the system
                                          // codec refuses: take the general path

// A JPEG file beyond this is refused rather than read into memory, as by the codec layer.
constexpr uint64_t kMaxJpegOpenFileBytes = 1ULL << 30;

// `out16` receives the image; on any result but kJpegWorkingDone it is left as it was.
// colourSpace as ConvertToBgra16 takes it; threads < 1 means one per processor, at most 8.
// *dataMissing (when given) tells whether the file ended, or a scan's data did, before the last
// rows: the image is then whole in size, with the rows the file lacks in grey.
int DecodeJpegToWorking(const uint8_t* bytes, size_t length, int colourSpace, PixelBuffer* out16, int threads,
                        bool* dataMissing = nullptr);

// Transparent huge pages for the whole 2 MB pages of a fresh block not yet touched; only advice.
void AdviseHugePages(void* start, size_t bytes);

// Processor threads the fused pass uses by default.
int DefaultJpegOpenThreads();
