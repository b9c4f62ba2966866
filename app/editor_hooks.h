// The live answers the editor's menus and panels ask for: whether the clipboard holds something a
// paste can turn into a layer, and the open-file dialog for pictures. Tests replace the hooks with
// their own; the program installs these at start-up.
//
// Threads: UI thread only.
#pragma once

// True when the clipboard offers a bitmap block (either version) or a file list. Answered from
// the offered formats' sizes, so a large picture is never decoded just to grey a menu row.
bool ClipboardOffersPicture();

// Points the edit menu's and the layer panel's clipboard checks at the real clipboard, and
// registers the clipboard and load-layer commands with the editor's dispatcher.
void InstallEditorHooks();
