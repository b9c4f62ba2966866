// The frames of the update protocol and the replies kept from them. A frame is a 17-byte header
// ("SENT", the command, the payload length, 0, the payload length again, 0; little-endian) and the
// payload. A reply is believed only when its header is sound: the magic, both lengths equal and at
// most 4096 bytes. Texts read from kept replies end at their terminator or at the end of the kept
// bytes, whichever comes first.
//
// Threads: pure functions; a FrameReader belongs to one thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/contracts/server_news.h"

// Both directions: a request to the client (wParam the request code) and a report to the window.
constexpr unsigned WM_SERVER_NOTIFY = 0xC28;
constexpr uint16_t kVersionCheckRequest = 201;
constexpr uint16_t kNoticeRequest = 205;
constexpr uint64_t kServerOfferedVersion = 0;
constexpr uint64_t kServerNoticeArrived = 1;

constexpr uint16_t kProgramVersion = 868;
// Declined versions below this one (or none at all) are sent as this one.
constexpr uint16_t kMinDeclinedVersion = 810;
constexpr uint16_t kDefaultUpdatePort = 1480;

constexpr size_t kFrameHeaderSize = 17;
constexpr size_t kFrameBufferSize = 4096;
constexpr size_t kVersionRequestPayloadSize = 68;
constexpr size_t kVersionReplySize = 402;
constexpr size_t kServerNewsSize = 1675;

// The 17-byte header and the payload in one buffer; empty when the frame would not fit the
// 4096-byte buffer.
std::vector<uint8_t> BuildFrame(uint16_t command, const uint8_t* payload, size_t length);
// The 68-byte payload of request 201: the program's version, the last declined version, zeros.
std::vector<uint8_t> BuildVersionRequest(uint16_t lastDeclined);
// The last declined version as it is sent: a missing or stored value below 810 gives 810; values
// beyond 16 bits give the largest one.
uint16_t DeclinedVersionToSend(std::optional<uint32_t> stored);

// Collects a reply frame from the bytes as they arrive.
class FrameReader {
public:
    enum class Status { NeedMore, Complete, Bad };
    // Takes the next bytes; Bad as soon as the header is wrong (magic, lengths differ, payload over
    // 4096 bytes). Bytes after a complete frame are ignored.
    Status Feed(const uint8_t* data, size_t size);
    Status status() const { return status_; }
    uint16_t command() const { return command_; }
    // The payload of a complete frame.
    const std::vector<uint8_t>& payload() const { return payload_; }

private:
    Status status_ = Status::NeedMore;
    uint8_t header_[kFrameHeaderSize] = {};
    size_t headerBytes_ = 0;
    uint16_t command_ = 0;
    uint32_t length_ = 0;
    std::vector<uint8_t> payload_;
};

// The offer read from the kept 402 bytes of a reply 201: the version and the text after it (UTF-16,
// ending at its terminator or at the end of the kept bytes, whichever comes first).
struct VersionOffer {
    uint16_t version = 0;
    std::u16string text;
};
VersionOffer ParseVersionReply(const std::array<uint8_t, kVersionReplySize>& kept);

// The notice kept from a reply 205: three UTF-16 texts one after another, each ending at its
// terminator (the headline, the message, the link); whatever the bytes do not hold is empty.
ServerNews ParseServerNews(const std::array<uint8_t, kServerNewsSize>& kept);
