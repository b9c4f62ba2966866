// The live answers the editor's menus and panels ask for: whether the clipboard holds something a
// paste can turn into a layer, and the open-file dialog for pictures. Tests replace the hooks with
// their own; the program installs these at start-up.
//
// Threads: UI thread only.
#pragma once

#include <filesystem>
#include <string>

// True when the clipboard offers a bitmap block (either version) or a file list. Answered from
// the offered formats' sizes, so a large picture is never decoded just to grey a menu row.
bool ClipboardOffersPicture();

// The open-file dialog for one picture: the filter is the name given with every extension the
// codecs read. Empty when cancelled, or when this session cannot show the dialog (said on stderr).
std::filesystem::path AskForImageFile(const std::u16string& filterName);

// Points the edit menu's and the layer panel's clipboard checks at the real clipboard, the layer
// panel's file dialog at AskForImageFile and the fill colour of Delete at the colour picker,
// gives the menus the installed translations, and registers the clipboard, load-layer, about and
// settings commands and the two cut-out commands with the editor's dispatcher, and installs the
// photo-fix wizard.
void InstallEditorHooks();
