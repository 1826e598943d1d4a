// The library entry: nothing to set up or tear down (a connection carries all the state).
#include "windows.h"

extern "C" DLLEXPORT BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
