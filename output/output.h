// The output entry: saving, schemes, printing, batch work and the merge dialogs.
#pragma once

struct AppServices;

// Fills the services' save, scheme, print, layer-export and cut-out-save members and registers the
// output commands.
void InstallOutput(AppServices& services);
