// Opening a JPEG straight into the 16-bit working format.
//
// The result is bit for bit what decoding to Bgra8 (full-size decode, replicated chroma), making it
// opaque, SmoothJpegChroma, ConvertBgra8ToSrgb (for a picture with a profile to convert from) and
// ConvertToBgra16 give one after the other, but without the full-size 8-bit image: the decoder
// writes its BGRX rows band by band into a small ring, and while it decodes the next band, other
// threads run the chroma smoothing and the conversions, fused, from the ring straight into the
// destination's rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "core/pixel_buffer.h"
#include "formats/colour_profile.h"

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
// `profile` (when given and ready) converts the decoded pixels from the file's embedded RGB or grey
// profile to sRGB before the working format is made of them; colourSpace is then sRGB's.
int DecodeJpegToWorking(const uint8_t* bytes, size_t length, int colourSpace, PixelBuffer* out16, int threads,
                        bool* dataMissing = nullptr, const SrgbConversion* profile = nullptr);

// The longest side libjpeg decodes: a frame header may declare up to 65535.
constexpr int64_t kMaxJpegSide = 65500;

// The picture size a JPEG's frame header declares, from its bytes in memory, which may stop after
// the header. False when no frame header comes before the first scan or the end of the bytes.
bool ReadJpegPictureSize(const uint8_t* bytes, size_t length, int* width, int* height);
// Whether the frame header gives a layout whose decode replicates the chroma over 2 x 2 pixel
// quads (chroma sampled 2 x 2), or has no chroma (grey): the only pictures whose chroma the open
// re-interpolates (SmoothJpegChroma). False for other layouts and when no frame header is found.
bool JpegChromaReplicated(const uint8_t* bytes, size_t length);
// The sampling factors of a JPEG that the system codec refuses for its sampling alone (legal but
// uncommon layouts, such as 3x1 or per-component factors it has no name for), one "HxV" per
// component, comma-separated; empty for every other file, whole or damaged.
std::string JpegUnreadSampling(const uint8_t* bytes, size_t length);
// The same from the first bytes of a file (its headers), for a caller that holds no bytes of it.
std::string JpegFileUnreadSampling(const std::filesystem::path& path);
// The same from the first bytes of a file (a few MiB at most), for a file too large to read whole.
bool ReadJpegFilePictureSize(const std::filesystem::path& path, int* width, int* height);

// A whole file's bytes in a block of their own, read without zeroing the block first (the read
// fills all of it) and with huge pages asked for: on a photo-sized file that halves the read.
class JpegFileBytes {
public:
    // False when the file cannot be opened or read whole, is no regular file, or is larger than
    // maxBytes; the bytes are then empty.
    bool Read(const std::filesystem::path& path, uint64_t maxBytes);
    const uint8_t* data() const { return block_.get(); }
    size_t size() const { return size_; }

private:
    std::unique_ptr<uint8_t[]> block_;
    size_t size_ = 0;
};

// Transparent huge pages for the whole 2 MB pages of a fresh block not yet touched; only advice.
void AdviseHugePages(void* start, size_t bytes);

// Processor threads the fused pass uses by default.
int DefaultJpegOpenThreads();
