// A library whose only content is its resources.
#include "windows.h"

extern "C" DLLEXPORT int QvUiTestModule() { return 1; }
