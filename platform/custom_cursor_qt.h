// The Qt side of custom cursors, for the window that shows them.
#pragma once

#include <QCursor>

// The registered cursor of that id; false when none is registered.
bool FindCustomCursor(int id, QCursor* out);
