// Test helper: a second process that loads the command library and prints on one device index.
// Usage: usbcmd_child <device index>; the exit code is 0 when the print succeeded, 1 otherwise,
// and the result code is written to standard output.
#include <cstdio>
#include <cstdlib>

#include "qvcmd.h"

int main(int argc, char** argv)
{
    if (argc != 2) return 2;
    const PrinterResultCode result = QVCMD_Print(0, std::atoi(argv[1]), 1, 0, 1);
    std::printf("%08X\n", unsigned(result));
    return result == ResultSuccess ? 0 : 1;
}
