// Program entry: the process-wide objects first, then the user interface, the engine's host, the
// program's services (checked before anything opens), and the application object around the main
// window's modal loop.
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "album/album.h"
#include "app/application.h"
#include "app/contracts/services.h"
#include "app/editor_hooks.h"
#include "core/engine_host.h"
#include "core/text16.h"
#include "dialogs/dialogs.h"
#include "masking/masking.h"
#include "output/output.h"
#include "platform/ui_application.h"
#include "tools/tools.h"
#include "ui/engine_bridge.h"
#include "ui/resource_manager.h"

int main(int argc, char** argv)
{
    ProcessObjects objects;
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    StartCommand command = ParseCommandLine(args);
    // A host waits for the exit code: a line it cannot have meant ends the run before any window.
    if (!command.refusal.empty()) {
        std::fprintf(stderr, "Dorvantis Pro: %s\n", command.refusal.c_str());
        return 1;
    }
    if (!InitUiApplication(argc, argv, true)) {
        std::fprintf(stderr, "Dorvantis Pro: no display could be opened\n");
        return 1;
    }
    // From here on what the program tells with no window to show it over has a box of its own.
    UseSystemMessageBox();
    InstallToolkitEngineHost();
    // The program's wiring: the shell's own part first, then each folder's (tests build the same
    // through tests/support/program_services.h: keep the two in step).
    AppServices services;
    InstallShell(services);
    InstallDialogs(services);
    InstallTools(services);
    InstallOutput(services);
    InstallMasking(services);
    InstallAlbum(services);
    if (const std::vector<std::string> missing = MissingServices(services); !missing.empty()) {
        std::string names;
        for (const std::string& name : missing)
            names += (names.empty() ? "" : ", ") + name;
        Resources.ShowMessage(Utf8ToUtf16("start-up error: parts of the program were not installed: " + names));
        InstallEngineHost(nullptr);
        return 1;
    }
    ServicesScope installed(services);
    COrvelleApp app;
    app.command = std::move(command);
    for (const std::string& arg : app.command.ignored)
        std::fprintf(stderr, "Dorvantis Pro: command-line argument ignored: %s\n", arg.c_str());
    const int ran = app.InitInstance();
    const int code = app.ExitInstance();
    InstallEngineHost(nullptr);
    return ran ? code : 1;
}
