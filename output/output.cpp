#include "output/output.h"

#include "output/save_dialog.h"

void InstallOutput()
{
    InstallSaveDialog();
}
