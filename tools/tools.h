// The editing tools' entry: builds the tool set and hands it to the editor's tool page.
#pragma once

void InstallTools();
