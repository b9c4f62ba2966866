// The process's user-interface event loop. The thread that calls InitUiApplication first becomes
// the user-interface thread: windows, timers and painting live there.
#pragma once

#include <functional>

// Creates the application object once (later calls do nothing). False when no display can be opened.
// The program draws at its own logical scale, so the platform's automatic high-density scaling is
// turned off before the display opens.
// With dialogs, the application also serves the system's file dialogs (platform/file_dialog.h).
bool InitUiApplication(int argc = 0, char** argv = nullptr, bool withDialogs = false);
bool IsUiThread();

// Delivers every pending event and posted window message, repeatedly, until nothing is left
// (at most maxRounds rounds, so a handler that keeps posting cannot hang the caller).
void PumpMessagesUntilIdle(int maxRounds = 1000);
// Delivers what is pending now, once.
void ProcessPendingMessages();
// Runs a nested loop that delivers events until done() is true, checking it after every batch.
// Returns false when timeoutMs (>= 0) passed first. Waits for events without spinning.
bool RunNestedLoop(const std::function<bool()>& done, int timeoutMs = -1);
// Window messages posted but not yet delivered, over all windows.
int PendingWindowMessages();

// Runs task on the user-interface thread from its event loop; any thread may post. Dropped when
// there is no application object.
void PostToUiThread(std::function<void()> task);
