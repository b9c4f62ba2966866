// The program-wide animation switch: dialogs fade, menus fade and unfold and tab frames play their
// transitions only while it is nonzero. The main window sets it from the "Animation" setting at
// start-up and the settings dialog changes it.
//
// Threads: written on the user-interface thread, read by the render thread (atomic).
#pragma once

#include <atomic>

extern std::atomic<int> AnimationsEnabled;
