// Program entry. Builds the engine's start-up state; the main window takes over from here once
// the user interface is linked in.
#include <cstdio>

#include "core/algorithm_thread.h"
#include "core/colour.h"

int main(int argc, char** argv)
{
    BuildGammaTables();
    if (!AlgorithmThread.Start()) {
        std::fprintf(stderr, "Dorvantis Pro: the algorithm thread could not be started\n");
        return 1;
    }
    std::printf("Dorvantis Pro: image engine ready with %d tile workers\n", AlgorithmThread.WorkerCount());
    AlgorithmThread.Shutdown();
    return 0;
}
