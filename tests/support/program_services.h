// The program's services built exactly as app/main.cpp builds them: the shell's own part, then each
// folder's Install...() in the same order. A test that wants the real program's wiring (every
// command, dialog and tool it ships) builds it here into its own AppServices and installs that with
// a ServicesScope; a test target using this links every source folder, as the program does.
#pragma once

#include "album/album.h"
#include "app/contracts/services.h"
#include "app/editor_hooks.h"
#include "dialogs/dialogs.h"
#include "masking/masking.h"
#include "output/output.h"
#include "tools/tools.h"

// Keep in step with main() in app/main.cpp.
inline void InstallProgramServices(AppServices& services)
{
    InstallShell(services);
    InstallDialogs(services);
    InstallTools(services);
    InstallOutput(services);
    InstallMasking(services);
    InstallAlbum(services);
}
