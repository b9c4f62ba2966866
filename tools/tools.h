// The editing tools' entry: describes the tool set and fills the services' tool members (creating
// the tools at start-up, the free transform after a background change, the colour range's target)
// and the commands that select a tool.
#pragma once

struct AppServices;

void InstallTools(AppServices& services);
