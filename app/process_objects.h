// ProcessObjects is the one owner of the long-lived objects of the process. main() creates it
// before anything else and it goes last; its destructor tears the objects down in the reverse of
// the order they are listed in (application data, menu icons, LibRaw lock, resource manager,
// thumbnail loader locks, algorithm thread), so that nothing is freed while a later object may
// still use it.
//
// Threads: UI thread. The teardown runs after the main window and every worker it waited for are
// gone.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "formats/image_list.h"

class ProcessObjects {
public:
    ProcessObjects();
    ~ProcessObjects();
    ProcessObjects(const ProcessObjects&) = delete;
    ProcessObjects& operator=(const ProcessObjects&) = delete;

    // The menu icons, cells of "menuicon.png", loaded by the main window's deferred start-up.
    ImageList menuIcons;
    // When set, each teardown step appends its object's name here as it runs.
    std::vector<std::string>* teardownLog = nullptr;

    // A lock of the workers of the folders above (the album's thumbnail loaders), added by their
    // Install...() through the services' addWorkerLock: the teardown's "thumbnail loader locks"
    // step waits for each holder to let go, the last added first, before the resource manager goes.
    void AddWorkerLock(std::recursive_mutex* lock);

private:
    std::vector<std::recursive_mutex*> workerLocks_;
};

// The owner while it exists (null before main() made it and after it went).
ProcessObjects* CurrentProcessObjects();
// The menu-icon list of the owner; an empty list of its own when there is none.
ImageList& MenuIcons();
