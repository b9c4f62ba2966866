// The shell's part of the program's wiring: the live answers the editor's menus and panels ask for
// (whether the clipboard holds something a paste can turn into a layer, the open-file dialog for
// pictures, the installed translations), the shell's own commands, and the rest of what app/ fills
// in the services. app/main.cpp calls InstallShell before the other folders' Install...().
//
// Threads: UI thread only.
#pragma once

#include <filesystem>
#include <string>

struct AppServices;

// True when the clipboard offers a bitmap block (either version) or a file list. Answered from
// the offered formats' sizes, so a large picture is never decoded just to grey a menu row.
bool ClipboardOffersPicture();

// The open-file dialog for one picture: the filter is the name given with every extension the
// codecs read. Empty when cancelled, or when this session cannot show the dialog (said on stderr).
std::filesystem::path AskForImageFile(const std::u16string& filterName);

// Fills the services' app/ members: the menus' sources, the layer panel's clipboard question,
// file dialog and name prompt, the fill colour of Delete (the colour picker), the page's save
// command (its view's save dialog), the dialogs' workspace (the main window's current page), the
// about, settings, copy, paste, load-layer and cut-out commands and the photo-fix wizard.
void InstallEditorHooks(AppServices& services);
// All that app/ fills: InstallEditorHooks, crash recovery (the recovery file, the offer at start-up)
// and the plug-in run.
void InstallShell(AppServices& services);
