// The application object: the process-wide objects, the command line, and the road from start to
// exit around the main window's modal loop.
//
// The process-wide objects and their owner are in app/process_objects.h.
//
// Threads: UI thread.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "app/main_window.h"
#include "app/process_objects.h"
#include "ui/render_window.h"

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

class COrvelleApp {
public:
    // 1 when the main window ran, 0 when start-up failed before it (the reason was shown).
    int InitInstance();
    // The exit code: 0 after a normal run, 1 when the main window could not start (its start-up
    // failure was shown) or a host's exchange file could not be read (the host finds its own file
    // as it wrote it, which is no result), 2 when a plug-in run ends with something at the
    // host's result path that the program did not write (COrvelleDlg::PluginExitCode).
    int ExitInstance() { return pluginExitCode != 0 ? pluginExitCode : windowFailed ? 1 : 0; }

    StartCommand command;
    bool windowFailed = false;
    bool exchangeFileUnread = false;
    int pluginExitCode = 0;
    RenderWindowOptions windowOptions;
    // Free bytes the temporary folder must offer for the main window to start.
    uint64_t requiredTempBytes = kMinTempFreeBytes;
};

// Has what the program tells through Resources.ShowMessage shown in the system's message box, a
// window of its own, and written on standard error: those are the failures told before the main
// window shows or after it has gone, with no window of the program to show a box over.
void UseSystemMessageBox();

// Shown when InitApplicationData fails.
constexpr char16_t kInitDataFailedText[] = u"Init application data failed";
