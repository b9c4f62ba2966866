// The bounds every JPEG decoder of the program applies before it does the work a file asks for:
// the codec class (through a libjpeg progress monitor and its header check), the direct open and
// the TurboJPEG decodes (through SurveyJpegScans over the bytes in memory).
#pragma once

#include <cstddef>
#include <cstdint>

// Every scan of a progressive (or multi-scan) file makes the decoder walk every block the scan
// covers, however few bytes the scan holds. Encoders and cameras write 10 to 20 scans; a file with
// a hundred times the blocks' work in a few bytes each is damaged or made to stall its reader.
constexpr int kMaxJpegScans = 100;

// Huffman data spends at least one bit per 8 x 8 block of the first component on its DC level (two
// on a flat block of a sequential file), so one byte of a whole file codes at most 512 pixels;
// flat pictures from optimising encoders reach about 340 and photos stay under 60. Twice the
// Huffman limit lets every real file through and refuses headers that claim more than their data
// can describe: the decoder would fill empty blocks, and allocate for them, for seconds. Small
// pictures pass whatever their data.
constexpr int64_t kJpegPixelsPerDataByte = 1024;
constexpr int64_t kJpegPixelFloor = int64_t{1} << 16;

// The errors the decoders give for files past the bounds.
inline constexpr const char* kJpegTooManyScansError = "Damaged JPEG file: more scans than any encoder writes";
inline constexpr const char* kJpegTooLargeForDataError = "Damaged JPEG file: image larger than its data can describe";

// True when `dataBytes` of scan data (from the first scan to the end of the file) can describe a
// width x height picture.
inline bool JpegDataCanDescribe(int64_t width, int64_t height, int64_t dataBytes)
{
    if (width <= 0 || height <= 0)
        return true;  // the decoders refuse these on their own terms
    if (dataBytes < 0)
        dataBytes = 0;
    const int64_t allowed = kJpegPixelFloor + dataBytes * kJpegPixelsPerDataByte;
    return width <= allowed / height;
}

struct JpegScanSurvey {
    int scans = 0;           // start-of-scan markers before the end-of-image marker (counting stops past the limit)
    size_t firstScan = 0;    // offset of the first scan's data (just after its header); 0 without a scan
};

// Walks the markers of a JPEG file in memory as libjpeg reads them (segments skipped by their
// length, entropy-coded data up to the next marker other than a restart or a stuffed byte), up to
// the end-of-image marker, the end of the bytes or a malformed segment, and stops counting scans
// past `limit`.
JpegScanSurvey SurveyJpegScans(const uint8_t* bytes, size_t length, int limit = kMaxJpegScans);

// Null when a width x height file of these bytes is within both bounds; else the error above.
const char* JpegBoundsError(const uint8_t* bytes, size_t length, int64_t width, int64_t height);
