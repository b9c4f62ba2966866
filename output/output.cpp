#include "output/output.h"

void InstallOutput()
{
}
