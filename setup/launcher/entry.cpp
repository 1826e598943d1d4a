// The setup launcher's entry: command-line arguments are not interpreted.
#include "launcher.h"
#include "qvwinmain.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE /*previous*/, LPWSTR /*arguments*/, int /*show*/)
{
    return launcher::RunLauncher(instance, GetCommandLineW());
}
