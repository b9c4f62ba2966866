// The replay of a listed page's history at a recovery, apart from the windows it opens in: the
// same walk runs under the fuzzing of step tables and history bytes.
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/crash_recovery.h"
#include "core/document.h"
#include "core/scoped_fd.h"

size_t StepsTheFileHolds(const CrashPage& page, std::string* why, HistoryFault* fault)
{
    HistoryFault ignored = HistoryFault::kNone;
    if (!fault)
        fault = &ignored;
    *fault = HistoryFault::kNone;
    ScopedFd fd(::open(page.historyPath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    const int openError = errno;
    struct stat info;
    if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        *why = "the history file " + page.historyPath.string() + " cannot be opened as a file";
        if (fd.get() < 0) {
            *why += std::string(": ") + std::strerror(openError);
            *fault = openError == ENOENT   ? HistoryFault::kMissing
                     : openError == EACCES || openError == EPERM ? HistoryFault::kUnreadable
                                                                  : HistoryFault::kDamaged;
        } else {
            *fault = HistoryFault::kDamaged;
        }
        return 0;
    }
    const uint64_t size = static_cast<uint64_t>(info.st_size);
    for (size_t i = 0; i < page.steps.size(); ++i) {
        const HistoryStep& step = page.steps[i];
        if (static_cast<uint64_t>(step.dataOffset) + step.dataSize > size) {
            *why = "step " + std::to_string(i) + " of " + page.historyPath.string() +
                   " lies beyond the end of its file";
            if (i == 0)
                *fault = HistoryFault::kDamaged;
            return i;
        }
    }
    return page.steps.size();
}

int RebuildAtLastGoodStep(const CrashPage& page, size_t usable, std::unique_ptr<COVDoc>* doc, std::string* why)
{
    int target = static_cast<int>(usable) - 1;
    while (target >= 0) {
        *doc = std::make_unique<COVDoc>();
        HistoryStore store;
        store.Adopt(page.historyPath, doc->get(),
                    std::vector<HistoryStep>(page.steps.begin(), page.steps.begin() + target + 1));
        if (store.GoToHistoryStep(target, false))
            return target;
        *why = store.Error();
        // The steps before the failing one replayed: the nearest of them is the next try. When the
        // whole-document step the replay began at failed, only the steps before it are left.
        const int reached = store.CurrentIndex();
        if (reached >= 0 && reached < target) {
            target = reached;
        } else {
            int start = target;
            while (start > 0 && page.steps[static_cast<size_t>(start)].kind != kStepDocument)
                --start;
            target = start - 1;
        }
    }
    doc->reset();
    return -1;
}
