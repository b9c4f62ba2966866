// The toolkit draws at logical resolution and enlarges by a fixed factor chosen from the screen's
// density, so that skins and text keep their pixel sizes on dense screens.
#pragma once

// 1.0 up to 139 logical pixels per inch, 1.5 from 140 to 179, 2.0 from 180.
double ScaleForDpi(int logicalDpi);
