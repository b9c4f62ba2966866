#include "app/process_objects.h"

#include <mutex>

#include "app/contracts/application_data.h"
#include "core/algorithm_thread.h"
#include "formats/raw_develop.h"
#include "ui/resource_manager.h"

namespace {

ProcessObjects* currentObjects = nullptr;

// Waits for whoever holds the lock to let go: nothing may be inside a LibRaw call or writing a
// thumbnail while the objects after it in the teardown go away.
void DrainLock(std::recursive_mutex& lock)
{
    std::lock_guard<std::recursive_mutex> hold(lock);
}

}  // namespace

ProcessObjects::ProcessObjects()
{
    // Built in the order of their teardown's reverse; the locks are function statics, made here so
    // that they exist before any thread may take them.
    AppData();
    (void)LibRawLock();
    currentObjects = this;
}

ProcessObjects::~ProcessObjects()
{
    auto step = [this](const char* name) {
        if (teardownLog)
            teardownLog->push_back(name);
    };
    step("algorithm thread");
    AlgorithmThread.Shutdown();
    step("thumbnail loader locks");
    for (auto lock = workerLocks_.rbegin(); lock != workerLocks_.rend(); ++lock)
        DrainLock(**lock);
    step("resource manager");
    Resources.resourceText.clear();
    Resources.resourceText.shrink_to_fit();
    Resources.textTable.Clear();
    step("LibRaw lock");
    DrainLock(LibRawLock());
    step("menu icons");
    DestroyImageList(&menuIcons);
    step("application data");
    FreeApplicationData();
    if (currentObjects == this)
        currentObjects = nullptr;
}

void ProcessObjects::AddWorkerLock(std::recursive_mutex* lock)
{
    if (lock)
        workerLocks_.push_back(lock);
}

ProcessObjects* CurrentProcessObjects()
{
    return currentObjects;
}

ImageList& MenuIcons()
{
    if (currentObjects)
        return currentObjects->menuIcons;
    static ImageList spare;
    return spare;
}
