// The help page: the address the settings hold ("Version" "Help"), else the "helppage" text the main
// window puts in the text table, opened in the desktop's browser.
//
// Threads: UI thread only.
#pragma once

// Opens the help page in the desktop's browser (http and https addresses only); anything else, or
// a browser that cannot be started, is told to the user. Returns 1.
int ShowHelp();
