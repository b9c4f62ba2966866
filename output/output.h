// The output entry: saving, schemes, printing, batch work and the merge dialogs.
#pragma once

// Fills the editor's save, scheme and print entries and registers the output commands.
void InstallOutput();
