// Small pieces the album's dialogs share: their texts, their controls by id, the enabled look of a
// button, and the group rows of a property grid opening and closing on a click.
//
// Threads: the user-interface thread.
#pragma once

#include "ui/dialog_sprite.h"
#include "ui/property_list.h"

// The text of a text-table key, or the key itself when the table lacks it.
const char16_t* AlbumText(const char16_t* key);
// The dialog's control of that template id as a control with a text, or null.
CDialogControl* AlbumControl(CDialogSprite& dialog, int id);
// Enabled buttons are drawn opaque, disabled ones at 100 of 255.
void SetAlbumButtonEnabled(CDialogControl* button, bool enabled);
// A grid's expand toggle (message 2) or a click on a group row (message 3) opens or closes the
// group and lays the rows out again. True when the message was one of those.
bool ToggleGridGroup(CSPropertyList& grid, const SpriteMessage* message);
