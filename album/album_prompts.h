// The program's answers to the questions of the album's data code, which asks through interfaces
// and never shows anything itself: message boxes for the file operations' responder and the string
// prompt for a place's name.
//
// Threads: the user-interface thread (both show modal dialogs).
#pragma once

#include <string>
#include <string_view>

#include "album/file_operations.h"

// Asks and reports through message boxes.
FileOperationResponder* MessageBoxResponder();
// The place-name asker the search page uses (PlaceNameAsker, album/gps_places.h): the string prompt
// with "RenameGPS" and "RenameGPSTip". False when the question was cancelled.
bool AskPlaceName(std::u16string* text, int maximumLength);
// Why a typed name cannot become a folder's name, in the user's words, or empty when it can: text
// that is not one name (told by badNameKey, or as a control code where it holds one) or a name longer
// than the disk keeps, told with the limit.
std::u16string FolderNameRefusal(std::u16string_view typed, const char16_t* badNameKey);
