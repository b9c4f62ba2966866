#include "output/output.h"

#include "output/scheme_maker.h"

void InstallOutput()
{
    InstallSchemeMaker();
}
