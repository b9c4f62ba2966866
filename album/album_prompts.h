// The program's answers to the questions of the album's data code, which asks through interfaces
// and never shows anything itself: message boxes for the file operations' responder and the string
// prompt for a place's name.
//
// Threads: the user-interface thread (both show modal dialogs).
#pragma once

#include <string>

#include "album/file_operations.h"

// Asks and reports through message boxes.
FileOperationResponder* MessageBoxResponder();
// The place-name asker the search page uses (PlaceNameAsker, album/gps_places.h): the string prompt
// with "RenameGPS" and "RenameGPSTip". False when the question was cancelled.
bool AskPlaceName(std::u16string* text, int maximumLength);
