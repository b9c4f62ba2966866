// The control factory of sprite dialogs: one sprite per template control, chosen by the control's
// kind and sub-kind. Adding a kind of control is one line in the table of dialog_controls.cpp.
#pragma once

#include <cstddef>

class CSprite;
class CDialogSprite;
struct ControlDescriptor;

// Creates the control for descriptor `index` of the dialog (not yet appended to the dialog's
// children). Null when the kind has no entry or the control cannot be created; nothing is left
// behind then.
CSprite* CreateDialogControl(CDialogSprite& dialog, const ControlDescriptor& descriptor, size_t index);
