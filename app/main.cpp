// Program entry: the user interface, the engine's host, and the main window's modal loop.
#include <cstdio>

#include "app/start_window.h"
#include "core/algorithm_thread.h"
#include "platform/ui_application.h"
#include "ui/engine_bridge.h"

int main(int argc, char** argv)
{
    if (!InitUiApplication(argc, argv)) {
        std::fprintf(stderr, "Dorvantis Pro: no display could be opened\n");
        return 1;
    }
    InstallToolkitEngineHost();
    int result = 0;
    {
        StartWindow window{RenderWindowOptions{}};
        // The window takes its title from the text table once the resources are loaded.
        if (window.DoModal(u"Dorvantis Pro") < 0)
            result = 1;
    }
    AlgorithmThread.Shutdown();
    InstallEngineHost(nullptr);
    return result;
}
