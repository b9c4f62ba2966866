// Replays undo files of the cut-out editor from arbitrary bytes: an entry list (count byte, then
// per entry a kind byte and 32-bit offset and size) followed by the file's bytes. Every rebuild
// must either succeed or leave the working image exactly as it was.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/byte_io.h"
#include "masking/mask_undo_log.h"

namespace {

constexpr int kWidth = 8;
constexpr int kHeight = 6;

std::filesystem::path ReplayPath()
{
    static const std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("dv-mask-undo-fuzz-" + std::to_string(getpid()) + ".ovtmp");
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const size_t count = data[0] % 12;
    const size_t tableBytes = 1 + count * 9;
    if (size < tableBytes)
        return 0;
    std::vector<MaskUndoEntry> entries;
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* e = data + 1 + i * 9;
        entries.push_back({e[0], LoadLE32(e + 1), LoadLE32(e + 5)});
    }
    {
        std::FILE* file = std::fopen(ReplayPath().c_str(), "wb");
        if (!file)
            return 0;
        std::fwrite(data + tableBytes, 1, size - tableBytes, file);
        std::fclose(file);
    }
    ScopedPixelBuffer image;
    if (!AllocBgra16Buffer(image, kWidth, kHeight))
        return 0;
    for (int i = 0; i < kWidth * kHeight * 4; ++i)
        reinterpret_cast<uint16_t*>(image->data)[i] = static_cast<uint16_t>(i * 977);
    MaskWorkspace space;
    if (!space.SetImage(image))
        return 0;
    MaskUndoLog log;
    log.AdoptForReplay(&space, ReplayPath(), entries, 0);
    std::vector<uint8_t> before(space.Working()->data, space.Working()->data + space.Working()->byteCount);
    for (int i = -1; i <= static_cast<int>(count); ++i) {
        const bool ok = log.GoTo(i);
        const PixelBuffer* working = space.Working();
        if (working->width != kWidth || working->height != kHeight)
            __builtin_trap();  // never reallocated
        if (!ok && std::memcmp(before.data(), working->data, before.size()) != 0)
            __builtin_trap();  // a failed rebuild left a changed image
        before.assign(working->data, working->data + working->byteCount);
    }
    log.Undo();
    log.Redo();
    return 0;
}
