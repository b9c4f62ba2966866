// The message box that the program's main window shows and waits on, for tests that answer it.
#pragma once

#include "app/main_window.h"
#include "ui/message_box.h"

// The main window's message box waiting for an answer; null when there is none (or no window).
inline CSMessageDlg* OpenMainWindowBox()
{
    COrvelleDlg* window = MainWindow();
    auto* box = window && !window->popupStack.empty() ? dynamic_cast<CSMessageDlg*>(window->popupStack.back())
                                                      : nullptr;
    return box && box->EndCode() == 0 ? box : nullptr;
}
