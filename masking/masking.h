// The cut-out editor's entry: cut-out pages, the mask view, its tools and undo.
#pragma once

// Fills the workspace's cut-out page entries and registers the cut-out commands.
void InstallMasking();
