// The application object: the process-wide objects, the command line, and the road from start to
// exit around the main window's modal loop.
//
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
#include <string_view>
#include <vector>

#include "formats/image_list.h"
#include "ui/render_window.h"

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
    // Install...(): the teardown's "thumbnail loader locks" step waits for each holder to let go,
    // the last added first, before the resource manager goes.
    void AddWorkerLock(std::recursive_mutex* lock);

private:
    std::vector<std::recursive_mutex*> workerLocks_;
};

// The owner while it exists (null before main() made it and after it went).
ProcessObjects* CurrentProcessObjects();
// The menu-icon list of the owner; an empty list of its own when there is none.
ImageList& MenuIcons();

// What the command line asks for: a file to open ("o PATH", or a lone file argument), a host
// plug-in mode with its exchange file, and the arguments that were not understood, for a line on
// standard error each.
//
// The arguments are read as one line joined by blanks, the way a host hands it over: "i" and a
// digit 0 to 4 select plug-in modes 1 to 5, "i" and any other character the mode of that
// character's code - 47 ("i/" is the normal start), and a line that starts with a double quote
// mode 10. The exchange path is the rest of the line after the blanks; a path that starts with a
// double quote ends at the next one. A path longer than 511 units is refused (refusal says why):
// the program must not start then.
struct StartCommand {
    std::u16string fileToOpen;
    int pluginMode = 0;
    std::u16string pluginPath;
    std::string refusal;
    std::vector<std::string> ignored;
};
// args without the program name.
StartCommand ParseCommandLine(const std::vector<std::string>& args);

// What the application object installs at start-up, before the main window: the editor's menus,
// commands and panels reach the clipboard, the file dialog and the wizard; crash recovery and the
// host plug-in modes hook into opening pages. The folders above app/ install their own parts first
// (main.cpp).
void InstallStartupHooks();

class COrvelleApp {
public:
    // 1 when the main window ran, 0 when start-up failed before it (the reason was shown).
    int InitInstance();
    // The exit code: 0 after a normal run, 1 when the main window could not start (its start-up
    // failure was shown).
    int ExitInstance() { return windowFailed ? 1 : 0; }

    StartCommand command;
    bool windowFailed = false;
    RenderWindowOptions windowOptions;
};

// Shown when InitApplicationData fails.
constexpr char16_t kInitDataFailedText[] = u"Init application data failed";
