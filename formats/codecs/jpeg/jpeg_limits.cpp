#include "formats/codecs/jpeg/jpeg_limits.h"

#include <algorithm>
#include <cstring>

JpegScanSurvey SurveyJpegScans(const uint8_t* bytes, size_t length, int limit)
{
    JpegScanSurvey survey;
    if (!bytes || length < 4 || bytes[0] != 0xFF || bytes[1] != 0xD8)
        return survey;
    size_t at = 2;
    while (at < length) {
        // The next marker: libjpeg skips anything before it, entropy-coded data included.
        const void* mark = std::memchr(bytes + at, 0xFF, length - at);
        if (!mark)
            break;
        at = static_cast<size_t>(static_cast<const uint8_t*>(mark) - bytes);
        while (at < length && bytes[at] == 0xFF)
            ++at;
        if (at >= length)
            break;
        const uint8_t code = bytes[at++];
        // A stuffed zero, a restart or TEM: still inside the data, or a marker without a segment.
        if (code == 0x00 || code == 0x01 || (code >= 0xD0 && code <= 0xD7))
            continue;
        if (code == 0xD9 || code == 0xD8 || at + 2 > length)
            break;  // the end of the image, or where libjpeg gives up
        const size_t segment = static_cast<size_t>(bytes[at]) << 8 | bytes[at + 1];
        if (segment < 2)
            break;
        if (code == 0xDA) {
            if (++survey.scans > limit)
                break;
            if (survey.firstScan == 0)
                survey.firstScan = std::min(at + segment, length);
        }
        at += segment;
    }
    return survey;
}

const char* JpegBoundsError(const uint8_t* bytes, size_t length, int64_t width, int64_t height)
{
    const JpegScanSurvey survey = SurveyJpegScans(bytes, length, kMaxJpegScans);
    if (survey.scans > kMaxJpegScans)
        return kJpegTooManyScansError;
    const int64_t data = survey.firstScan > 0 ? static_cast<int64_t>(length - survey.firstScan) : 0;
    if (!JpegDataCanDescribe(width, height, data))
        return kJpegTooLargeForDataError;
    return nullptr;
}
