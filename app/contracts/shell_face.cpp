#include "app/contracts/shell_face.h"

namespace {

ShellFace* mainShell = nullptr;

}  // namespace

ShellFace* MainShell()
{
    return mainShell;
}

void SetMainShell(ShellFace* shell)
{
    mainShell = shell;
}
