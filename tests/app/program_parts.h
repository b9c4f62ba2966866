// The program's own command table: its parts installed as main() installs them, then the
// application object's own hooks. Tests that need the commands' real openers install these, never
// stand-ins (ProgramMenus.TheTestStartsTheProgramAsMainDoes keeps the list in step with main.cpp).
#pragma once

#include "album/album.h"
#include "app/application.h"
#include "dialogs/dialogs.h"
#include "masking/masking.h"
#include "output/output.h"
#include "tools/tools.h"
#include "ui/engine_bridge.h"

// main()'s start-up calls, in its order.
struct ProgramPart {
    const char* name;
    void (*install)();
};
inline constexpr ProgramPart kProgramParts[] = {
    {"InstallToolkitEngineHost", InstallToolkitEngineHost},
    {"InstallDialogs", InstallDialogs},
    {"InstallTools", InstallTools},
    {"InstallOutput", InstallOutput},
    {"InstallMasking", InstallMasking},
    {"InstallAlbum", InstallAlbum},
};

// Every part, then the application's hooks (InstallStartupHooks), as a run of the program has them.
inline void InstallProgramAsMainDoes()
{
    for (const ProgramPart& part : kProgramParts)
        part.install();
    InstallStartupHooks();
}
