#include "masking/masking.h"

void InstallMasking()
{
}
