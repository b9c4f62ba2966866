// The program's parts installed exactly as app/main.cpp installs them: the engine's host, then the
// shell's part of the services and each folder's Install...() in the same order. A test that wants
// the real program's wiring (every command, dialog and tool it ships) builds it here into its own
// AppServices and installs that with a ServicesScope; a test target using this links every source
// folder, as the program does. ProgramServices.TheTableFollowsMain keeps the table in step with
// main().
#pragma once

#include "album/album.h"
#include "app/contracts/services.h"
#include "app/editor_hooks.h"
#include "dialogs/dialogs.h"
#include "masking/masking.h"
#include "output/output.h"
#include "tools/tools.h"
#include "ui/engine_bridge.h"

// One start-up call of main(), by its name there.
struct ProgramPart {
    const char* name;
    void (*install)(AppServices& services);
};
inline const ProgramPart kProgramParts[] = {
    {"InstallToolkitEngineHost", [](AppServices&) { InstallToolkitEngineHost(); }},
    {"InstallShell", InstallShell},
    {"InstallDialogs", InstallDialogs},
    {"InstallTools", InstallTools},
    {"InstallOutput", InstallOutput},
    {"InstallMasking", InstallMasking},
    {"InstallAlbum", InstallAlbum},
};

inline void InstallProgramServices(AppServices& services)
{
    for (const ProgramPart& part : kProgramParts)
        part.install(services);
}
