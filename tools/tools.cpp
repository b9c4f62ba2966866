#include "tools/tools.h"

#include "tools/transform_tool.h"

void InstallTools()
{
    InstallTransformToolHook();
}
