// Crash files from arbitrary bytes: whatever the parser accepts is bounded, inside its folder, and
// an undamaged list comes out of the writer again as the same pages.
#include <cstdint>
#include <cstring>
#include <vector>

#include "app/crash_recovery.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::filesystem::path folder = "/tmp/dv-crash-fuzz/instance";
    const CrashFileContents contents = ParseCrashFile(data, size, folder);
    if (contents.rejected && !contents.pages.empty())
        __builtin_trap();
    if (contents.pages.size() > kCrashMaxPages)
        __builtin_trap();
    std::vector<CrashPageSource> sources;
    for (const CrashPage& page : contents.pages) {
        if (page.steps.empty() || page.steps.size() > kCrashMaxSteps || page.historyPath.parent_path() != folder ||
            page.current >= page.steps.size())
            __builtin_trap();
        for (const HistoryStep& step : page.steps) {
            if (step.paramSize < 0 || static_cast<size_t>(step.paramSize) > kStepParamBytes)
                __builtin_trap();
            if (step.label[kStepLabelUnits - 1] != 0)
                __builtin_trap();
        }
        sources.push_back({page.historyPath, &page.steps, page.pathIsProposal, page.recordSource, &page.storedMasks,
                           static_cast<int>(page.current), page.documentPath});
    }
    for (const LostCrashPage& lost : contents.lostPages)
        if (!lost.historyPath.empty() && lost.historyPath.parent_path() != folder)
            __builtin_trap();
    // A whole file read back is written again as the same pages.
    if (!contents.rejected && !contents.damaged && !sources.empty()) {
        const std::vector<uint8_t> again = EncodeCrashFile(sources);
        const CrashFileContents reread = ParseCrashFile(again.data(), again.size(), folder);
        if (reread.rejected || reread.pages.size() != contents.pages.size())
            __builtin_trap();
        for (size_t p = 0; p < reread.pages.size(); ++p) {
            if (reread.pages[p].historyPath != contents.pages[p].historyPath ||
                reread.pages[p].steps.size() != contents.pages[p].steps.size() ||
                reread.pages[p].pathIsProposal != contents.pages[p].pathIsProposal ||
                reread.pages[p].recordSource != contents.pages[p].recordSource ||
                reread.pages[p].current != contents.pages[p].current ||
                reread.pages[p].documentPath != contents.pages[p].documentPath ||
                reread.pages[p].storedMasks != contents.pages[p].storedMasks)
                __builtin_trap();
        }
    }
    return 0;
}
