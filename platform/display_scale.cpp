#include "platform/display_scale.h"

double ScaleForDpi(int logicalDpi)
{
    if (logicalDpi >= 180)
        return 2.0;
    if (logicalDpi >= 140)
        return 1.5;
    return 1.0;
}
