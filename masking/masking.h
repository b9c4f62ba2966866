// The cut-out editor's entry: cut-out pages, the mask view, its tools and undo.
#pragma once

struct AppServices;

// Fills the services' cut-out members: the page maker, the parameter pages, the palette's tools,
// the inside/outside polygon tool, batch keying and the brushes' colour picker.
void InstallMasking(AppServices& services);
