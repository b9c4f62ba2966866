// A recovered page's step table and history bytes from arbitrary bytes, replayed by the recovery's
// own walk back to the last step that replays: whatever it shows is a step it had the data for,
// with a document of sane layers, and what it refuses leaves no document.
//
// Input: a step count (1 to 16), that many 1120-byte step records as a crash file lists them, then
// the history file's bytes.
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/contracts/history_store.h"
#include "app/crash_recovery.h"
#include "core/document.h"

namespace {

constexpr size_t kMostSteps = 16;

// The history file's folder, one per process, removed when the process ends.
struct ReplayFolder {
    ReplayFolder() { std::filesystem::create_directories(path); }
    ~ReplayFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    const std::filesystem::path path = "/tmp/dv-history-replay-fuzz-" + std::to_string(getpid());
};

const std::filesystem::path& Folder()
{
    static const ReplayFolder folder;
    return folder.path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const size_t count = data[0];
    if (count < 1 || count > kMostSteps || size < 1 + count * kHistoryStepBytes)
        return 0;
    CrashPage page;
    page.historyPath = Folder() / "his1.ovtmp";
    for (size_t i = 0; i < count; ++i)
        page.steps.push_back(DecodeHistoryStep(data + 1 + i * kHistoryStepBytes));
    const uint8_t* history = data + 1 + count * kHistoryStepBytes;
    const size_t historySize = size - 1 - count * kHistoryStepBytes;
    {
        std::ofstream out(page.historyPath, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(history), static_cast<std::streamsize>(historySize));
        if (!out)
            __builtin_trap();
    }
    std::string why;
    const size_t usable = StepsTheFileHolds(page, &why);
    if (usable > page.steps.size())
        __builtin_trap();
    for (size_t i = 0; i < usable; ++i)
        if (static_cast<uint64_t>(page.steps[i].dataOffset) + page.steps[i].dataSize > historySize)
            __builtin_trap();
    if (usable == 0)
        return 0;
    std::unique_ptr<COVDoc> doc;
    const int shown = RebuildAtLastGoodStep(page, usable, &doc, &why);
    if (shown < -1 || shown >= static_cast<int>(usable))
        __builtin_trap();
    if (shown < 0) {
        if (doc)
            __builtin_trap();
        return 0;
    }
    if (!doc)
        __builtin_trap();
    // The rebuilt document is whole: each layer's pixels are as large as it says.
    for (const auto& layer : doc->layers) {
        const PixelBuffer& pixels = layer->pixels;
        if (pixels.width < 0 || pixels.height < 0 || (pixels.width > 0 && pixels.height > 0 && !pixels.data))
            __builtin_trap();
    }
    return 0;
}
