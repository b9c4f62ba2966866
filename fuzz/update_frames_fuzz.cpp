// Replies of the update server from arbitrary bytes: the frame reader fed in pieces of varying
// size, then the kept version reply and notice read back from whatever payload it accepted.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "app/update_frames.h"

namespace {

// Texts read from kept bytes never run past them and never hold a terminator.
template <typename Text>
void CheckText(const Text& text, size_t maxUnits)
{
    if (text.size() > maxUnits || std::find(text.begin(), text.end(), u'\0') != text.end())
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    // The first byte picks the size of the pieces the bytes arrive in (1..256).
    const size_t piece = static_cast<size_t>(data[0]) + 1;
    ++data;
    --size;

    FrameReader reader;
    size_t fed = 0;
    while (fed < size && reader.status() == FrameReader::Status::NeedMore) {
        const size_t take = std::min(piece, size - fed);
        reader.Feed(data + fed, take);
        fed += take;
    }
    // The same bytes in one piece reach the same verdict.
    FrameReader whole;
    whole.Feed(data, size);
    if (whole.status() != reader.status())
        __builtin_trap();
    if (reader.status() != FrameReader::Status::Complete)
        return 0;

    const std::vector<uint8_t>& payload = reader.payload();
    if (payload.size() > kFrameBufferSize || payload.size() + kFrameHeaderSize > size ||
        (!payload.empty() && std::memcmp(payload.data(), data + kFrameHeaderSize, payload.size()) != 0) ||
        whole.payload() != payload ||
        whole.command() != reader.command())
        __builtin_trap();

    std::array<uint8_t, kVersionReplySize> reply{};
    std::copy_n(payload.begin(), std::min(payload.size(), reply.size()), reply.begin());
    const VersionOffer offer = ParseVersionReply(reply);
    CheckText(offer.text, kVersionReplySize / 2 - 2);

    std::array<uint8_t, kServerNewsSize> news{};
    std::copy_n(payload.begin(), std::min(payload.size(), news.size()), news.begin());
    const ServerNews notice = ParseServerNews(news);
    CheckText(notice.headline, kServerNewsSize / 2 - 1);
    CheckText(notice.message, kServerNewsSize / 2 - 1);
    CheckText(notice.link, kServerNewsSize / 2 - 1);
    if (notice.headline.size() + notice.message.size() + notice.link.size() > kServerNewsSize / 2 - 1)
        __builtin_trap();

    // A payload the client could send frames back to the same command and bytes.
    const std::vector<uint8_t> frame = BuildFrame(reader.command(), payload.data(), payload.size());
    if (payload.size() + kFrameHeaderSize <= kFrameBufferSize) {
        FrameReader again;
        if (frame.size() != kFrameHeaderSize + payload.size() ||
            again.Feed(frame.data(), frame.size()) != FrameReader::Status::Complete || again.payload() != payload ||
            again.command() != reader.command())
            __builtin_trap();
    } else if (!frame.empty()) {
        __builtin_trap();
    }
    return 0;
}
