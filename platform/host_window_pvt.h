// Platform-internal pieces shared by the host window, the event loop and the platform's tests.
#pragma once

#include <atomic>

#include "platform/window_types.h"

// Window messages posted and not yet delivered or discarded, over all host windows.
extern std::atomic<int> WindowMessagesInFlight;

// Under ThreadSanitizer, marks the arrival of every event the user-interface thread takes, for the
// posted events' hand-off (see host_window.cpp); called once the application exists. Nothing in
// other builds.
void InstallEventArrivalMark();

// Virtual key for a Qt key code; 0 when the key has none.
UINT VirtualKeyForQtKey(int qtKey);
// MK_* flags for Qt mouse buttons and keyboard modifiers (their integer values).
UINT MouseFlagsFor(unsigned qtButtons, unsigned qtModifiers);

// WM_CHAR code of a key pressed with Ctrl (and without Alt): 1..26 for the letters A..Z, taken from
// the key or, on layouts whose keys are not Latin letters, from the key's place on the keyboard
// (X11 scan code). 0 when the key has no such code: Ctrl+Backspace is a key, not a character.
UINT ControlCharacterForKey(int qtKey, unsigned qtModifiers, unsigned nativeScanCode);
