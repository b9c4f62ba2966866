// The adjustment dialogs' entry: registers every built dialog with the editor's command table and
// installs the progress dialog as the runner of the editor's one-shot algorithms.
#pragma once

void InstallDialogs();
