// The adjustment dialogs' entry: registers every built dialog in the services' command table, and
// makes the progress dialog the services' runner of the editor's one-shot algorithms, the sharpen
// dialog the view's and the image-size question the history robot's.
#pragma once

struct AppServices;

void InstallDialogs(AppServices& services);
