#include "app/update_frames.h"

#include <algorithm>
#include <cstring>

#include "core/byte_io.h"

namespace {

constexpr char kFrameMagic[4] = {'S', 'E', 'N', 'T'};
// Reads UTF-16LE units from bytes [begin, end) up to the first terminator; *next is the byte
// after the terminator (end when there was none).
std::u16string ReadText16(const uint8_t* begin, const uint8_t* end, const uint8_t** next)
{
    std::u16string text;
    const uint8_t* p = begin;
    while (end - p >= 2) {
        const char16_t unit = static_cast<char16_t>(p[0] | (p[1] << 8));
        p += 2;
        if (unit == 0) {
            *next = p;
            return text;
        }
        text.push_back(unit);
    }
    *next = end;
    return text;
}

}  // namespace

std::vector<uint8_t> BuildFrame(uint16_t command, const uint8_t* payload, size_t length)
{
    if (length > kFrameBufferSize - kFrameHeaderSize)
        return {};
    std::vector<uint8_t> frame(kFrameHeaderSize + length, 0);
    std::memcpy(frame.data(), kFrameMagic, 4);
    StoreLE16(frame.data() + 4, command);
    StoreLE32(frame.data() + 6, static_cast<uint32_t>(length));
    frame[10] = 0;
    StoreLE32(frame.data() + 11, static_cast<uint32_t>(length));
    if (length)
        std::memcpy(frame.data() + kFrameHeaderSize, payload, length);
    return frame;
}

std::vector<uint8_t> BuildVersionRequest(uint16_t lastDeclined)
{
    std::vector<uint8_t> payload(kVersionRequestPayloadSize, 0);
    StoreLE16(payload.data(), kProgramVersion);
    StoreLE16(payload.data() + 2, lastDeclined);
    return payload;
}

uint16_t DeclinedVersionToSend(std::optional<uint32_t> stored)
{
    if (!stored || *stored < kMinDeclinedVersion)
        return kMinDeclinedVersion;
    return static_cast<uint16_t>(std::min<uint32_t>(*stored, 0xFFFF));
}

FrameReader::Status FrameReader::Feed(const uint8_t* data, size_t size)
{
    while (status_ == Status::NeedMore && size > 0) {
        if (headerBytes_ < kFrameHeaderSize) {
            const size_t take = std::min(size, kFrameHeaderSize - headerBytes_);
            std::memcpy(header_ + headerBytes_, data, take);
            headerBytes_ += take;
            data += take;
            size -= take;
            if (headerBytes_ < kFrameHeaderSize)
                break;
            // Judge the header before taking the payload: a length that disagrees with itself or
            // exceeds the buffer is never believed, however many bytes would follow.
            const uint32_t first = LoadLE32(header_ + 6);
            const uint32_t second = LoadLE32(header_ + 11);
            if (std::memcmp(header_, kFrameMagic, 4) != 0 || first != second || first > kFrameBufferSize) {
                status_ = Status::Bad;
                break;
            }
            command_ = LoadLE16(header_ + 4);
            length_ = first;
            payload_.reserve(length_);
        }
        const size_t take = std::min<size_t>(size, length_ - payload_.size());
        payload_.insert(payload_.end(), data, data + take);
        data += take;
        size -= take;
        if (payload_.size() == length_)
            status_ = Status::Complete;
    }
    if (status_ == Status::NeedMore && headerBytes_ == kFrameHeaderSize && payload_.size() == length_)
        status_ = Status::Complete;
    return status_;
}

VersionOffer ParseVersionReply(const std::array<uint8_t, kVersionReplySize>& kept)
{
    VersionOffer offer;
    offer.version = LoadLE16(kept.data());
    // The last unit of the kept bytes is the terminator of a text that has none of its own.
    const uint8_t* next = nullptr;
    offer.text = ReadText16(kept.data() + 2, kept.data() + kept.size() - 2, &next);
    return offer;
}

ServerNews ParseServerNews(const std::array<uint8_t, kServerNewsSize>& kept)
{
    // 1675 bytes hold 837 units; the last whole unit ends any text still open.
    const uint8_t* end = kept.data() + (kept.size() / 2 - 1) * 2;
    const uint8_t* p = kept.data();
    ServerNews notice;
    notice.headline = ReadText16(p, end, &p);
    notice.message = ReadText16(p, end, &p);
    notice.link = ReadText16(p, end, &p);
    return notice;
}
