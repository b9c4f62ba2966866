// The system's message box: a window of its own, for what the program must tell while it has no
// window to show its own box over (before the main window shows, after it has gone). It needs the
// widget application (InitUiApplication with dialogs on).
//
// Threads: UI thread only.
#pragma once

#include <string>

// Shows text with an error icon and OK, and returns once the user has closed it. False, with
// nothing shown, without the widget application or off the UI thread.
bool ShowSystemMessageBox(const std::u16string& title, const std::u16string& text);
