#include "tools/tools.h"

void InstallTools()
{
}
